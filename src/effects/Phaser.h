#pragma once
// Four-stage allpass phaser that turns the mono signal into two channels ("Pha.Mono", "Pha.Stereo").
// The sweep is a triangle through a table of allpass coefficients spaced 1/256 octave apart, kept in
// 32.32 fixed point. Sweep changes are handed over through pending numbers and a flag that the
// process loop picks up after the current sample, so the sweep keeps its position and direction.
//
// Threads: every operation runs on the audio thread, or while it is stopped; the master chain hands
// parameter changes over to it (the phaser takes no lock).
#include <cstdint>

namespace brondel {

class Phaser {
public:
    static constexpr int kTableSize = 2816;
    static constexpr int kStages = 4;

    Phaser();

    // False (and nothing changes) unless 8000 <= sr <= 384000.
    bool prepare(float sr, bool keepParams);
    // 0 mono, 1 stereo; false for anything else.
    bool setMode(int m);
    // Setters answer false and change nothing for an argument outside 0..1.
    bool setFreq(float x);
    bool setDepth(float x);
    bool setRate(float x);
    bool setFeedback(float x);
    // Clears the stages and the last outputs. The feedback target stays: the feedback the user set
    // keeps sounding after a program change or a switch-on.
    void reset();
    void process(const float* input, float* left, float* right, int frames);
    // Audio thread, in place of process() for frames the loop skips: the sweep (with a hand-over after
    // the first frame) and the feedback glide move on as they would have; the stages stay as they are.
    void skip(int frames);
    // The same one sample at a time, stage after stage: the form process() is held to.
    void processReference(const float* input, float* left, float* right, int frames);

    // Fixed point: integer part in the high 32 bits, fraction (scaled by 2^32 - 1) in the low ones.
    static std::int64_t toFixed(double v);
    static int integerPart(std::int64_t v) { return static_cast<int>(v >> 32); }

    struct Entry {
        float coef;
        float omega;
    } coefTable[kTableSize];
    std::int64_t sweepLow = 0, sweepHigh = 0, sweepStep = 0, sweepPos = 0;
    int mode = -1;
    struct Stage {
        int tableOffset;
        float leftX1, leftY1, rightX1, rightY1;
    } stages[kStages] = {};
    float feedback = 0.0f;
    float feedbackTarget = 0.0f;
    float lastLeft = 0.0f, lastRight = 0.0f;
    float sampleRate = 44100.0f;
    bool feedbackGliding = false;
    bool sweepPending = false;
    std::int64_t pendingLow = 0, pendingHigh = 0, pendingStep = 0;
    float freqParam = 0.5f, depthParam = 0.5f, rateParam = 0.1f, feedbackParam = 0.0f;

private:
    void buildTable();
    float feedbackGainOf(float x) const;
    // The sweep of the current parameters; rateFactor is 19.99 (19.9 when the rate changed).
    void computeSweep(double rateFactor, std::int64_t& low, std::int64_t& high, std::int64_t& step) const;
    void handOver();
    // n samples of the sweep's triangle at once.
    void advanceSweep(std::int64_t n);
    template <bool Stereo> void run(const float* input, float* left, float* right, int frames);
};

} // namespace brondel
