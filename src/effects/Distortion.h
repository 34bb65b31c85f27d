#pragma once
// Mono waveshaping distortion with three voicings ("Heavy", "Tube", "Clean"): pre-filter, drive (with
// an input-driven bias for "Tube" and "Clean"), second pre-filter, hard clip, a 4x oversampled tanh
// table with two half-band decimator stages, and two post-filters. In place.
#include "effects/Biquad.h"
#include "effects/HalfBandDecimator.h"

namespace brondel {

class Distortion {
public:
    static constexpr int kTableSize = 4096;
    enum Voicing { kHeavy = 0, kTube = 1, kClean = 2 };

    Distortion();

    // Construction (44100) and every sample-rate change: tables, coefficients, fixed filters.
    void prepare(float sr);
    void setMode(float x);  // voicing index trunc(2x + 0.5) into bits 0-1
    void setBoost(float x); // drive 2^(4x^2), 1..16
    // After a program change: bias, last sample and the filter states (decimators and drive stay).
    void clearState();
    void process(float* buffer, int frames);

    int voicing() const { return modeFlags & 3; }

    float drive = 0.25f;
    float driveTarget = 0.25f;
    float lastSample = 0.0f;
    float bias = 0.0f;
    double biasRiseCoef = 0.0;
    double biasFallCoef = 0.0;
    // The three voicings' tables hold the same curve, tanh(-4 + k/512); one copy serves them all.
    float shapeTable[kTableSize];
    // The same curve as pairs of a value and the step to the next one (0 after the last), so that a
    // lookup with its interpolation is one load.
    float shapePairs[2 * kTableSize];
    int modeFlags = 0; // bits 0-1 voicing, bit 2 drive gliding
    // Four sections per voicing: pre 1, pre 2, post 1, post 2.
    Biquad sections[3][4];
    HalfBandDecimator stage1, stage2;

private:
    template <int V> void run(float* buffer, int frames);
};

} // namespace brondel
