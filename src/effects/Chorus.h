#pragma once
// Two- and four-tap chorus ("Cho.Dual", "Cho.Quad") from the mono signal to two channels: taps swept
// by a sine LFO around a 28 ms delay, each coloured by a peaking section, cross-mixed by "Pha.Fbk".
// The line stores every sample with an offset of +1 so that a decaying tail never reaches denormal
// values; the offset is removed at the output.
#include "effects/Biquad.h"

#include <cstdint>
#include <memory>

namespace brondel {

class Chorus {
public:
    static constexpr int kLineSize = 65536;
    static constexpr int kLineMask = kLineSize - 1;

    Chorus();
    Chorus(const Chorus&) = delete;
    Chorus& operator=(const Chorus&) = delete;

    void prepare(float sr, bool keep);
    void setDepth(float x);
    void setRate(float x);
    void setMix(float x) { mix = x; }
    void setCross(float x);
    void setMode(int m) { mode = m; } // 0 dual, 1 quad
    void reset();
    void process(const float* input, float* left, float* right, int frames);
    // Audio thread, in place of process() for frames the loop skips: the LFO, the glides and the write
    // position move on as they would have, over silence; the sections stay as they are.
    void skip(int frames);
    // The same one sample at a time, tap after tap: the form process() is held to.
    void processReference(const float* input, float* left, float* right, int frames);

    int mode = 0;
    // kLineSize entries and one more that repeats the first, so that both points of an interpolated
    // read are one load wherever the tap falls.
    std::unique_ptr<float[]> delayLine;
    float depth = 0.0f, depthTarget = 0.0f;
    float baseDelay = 0.0f;
    int writePos = 0;
    float mix = 0.5f;
    float cross = 0.0f, crossTarget = 0.0f;
    float sampleRate = 44100.0f, rateHz = 1.0f, depthParam = 0.2f;
    Biquad p800, p2000, p3000, p7000;
    // One full cycle, sin(i pi / 128), then its first 66 entries again: the sine and the cosine a
    // quarter later are read as pairs without masking.
    float sineTable[256 + 66];
    // The LFO's phase and step in 2^-24 of a table entry (the 256 entries fill 2^32): the phase wraps
    // by itself, and moves on by any number of samples exactly.
    std::uint32_t lfoPhase = 0, lfoStep = 0;
    bool depthGliding = false, crossGliding = false;

private:
    // How many entries behind the write position are known to hold silence (skipped frames).
    int silentSpan_ = 0;

public:
private:
    void updateDepthTarget();
    template <bool Quad> void run(const float* input, float* left, float* right, int frames);
};

} // namespace brondel
