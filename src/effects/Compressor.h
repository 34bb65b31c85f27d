#pragma once
// Feed-forward RMS compressor on the mono sum, in place: a 1024-entry static curve indexed by the RMS
// level, attack and release on the gain, and a smoothed make-up gain.
namespace brondel {

struct CompressorReadings {
    float level = 0.0f;     // largest detected RMS level
    float levelCopy = 0.0f; // the same
    float output = 0.0f;    // largest absolute output sample
    float lowestGain = 1.0f;
};

class Compressor {
public:
    static constexpr int kTableSize = 1024;

    Compressor();

    void setThreshold(float x); // -48..0 dB
    void setRatio(float x);     // 1:1..20:1
    // Both at once, with one rebuild of the curve.
    void setCurve(float threshold, float ratio);
    void setMakeupGain(float x); // -6..+24 dB
    void setAttack(float x, float sr);
    void setRelease(float x, float sr);

    void process(float* buffer, int frames);
    // The same one sample at a time, in the order of process()'s sums: the form process() is held to.
    void processReference(float* buffer, int frames);
    // Audio thread, in place of process() for frames of silence the loop skips: the detector, the
    // gain and the make-up move on as silence would move them.
    void skip(int frames);

    void resetReadings();
    CompressorReadings readings() const;
    CompressorReadings takeReadings();

    float gain = 1.0f;
    float makeup = 1.0f;
    float makeupTarget = 1.0f;
    float makeupCoef;
    float envelope = 0.0f;
    float envelopeCoef;
    double attackCoef = 1.0;
    double releaseCoef = 1.0;
    float gainTable[kTableSize];
    float levelReading = 0.0f, levelReadingCopy = 0.0f;
    float outputReading = 0.0f, outputReadingCopy = 0.0f;
    float gainReading = 1.0f;
    float attackParam = 0.1f, releaseParam = 0.1f, thresholdParam = 0.8f, ratioParam = 0.1f,
          gainParam = 0.25f;

private:
    void buildTable();
    // makeup - makeupTarget as the glide computes it (see process()).
    double syncMakeupDistance();
    double makeupDistance_ = 0.0;
};

} // namespace brondel
