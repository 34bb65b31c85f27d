#pragma once
// Mono waveshaping distortion with three voicings ("Heavy", "Tube", "Clean"): pre-filter, drive (with
// an input-driven bias for "Tube" and "Clean"), second pre-filter, hard clip, a 4x oversampled tanh
// table with two half-band decimator stages, and two post-filters. In place.
//
// Precision: the four sections and the bias run in double. Their low corners (40..130 Hz, and a
// 1000 Hz peak at +12 dB) keep state thousands of times larger than their input (about 3e4 times for
// the 40 Hz high-pass at 44.1 kHz, a hundred times more at 384 kHz). In float their rounding was a
// noise at about -57 dB of the output at 44.1 kHz and -20 dB at 384 kHz, and merely reordering a sum
// moved the sound that much; in double a reordering moves it by less than -160 dB. The clip, the
// shaper and the decimators stay in float: their values stay within about +-1 and their rounding is
// the float's own.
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
    // The same one sample at a time, section after section: the form process() is held to.
    void processReference(float* buffer, int frames);
    // Audio thread, in place of process() for frames of silence the loop skips: the bias decays and the
    // drive glides on as they would have; the sections and the decimators stay as they are.
    void skip(int frames);

    int voicing() const { return modeFlags & 3; }

    float drive = 0.25f;
    float driveTarget = 0.25f;
    float lastSample = 0.0f;
    double bias = 0.0;
    double biasRiseCoef = 0.0;
    double biasFallCoef = 0.0;
    // The three voicings' tables hold the same curve, tanh(-4 + k/512); one copy serves them all.
    float shapeTable[kTableSize];
    // The same curve as pairs of a value and the step to the next one (0 after the last), so that a
    // lookup with its interpolation is one load.
    float shapePairs[2 * kTableSize];
    int modeFlags = 0; // bits 0-1 voicing, bit 2 drive gliding
    // Four sections per voicing: pre 1, pre 2, post 1, post 2.
    PreciseBiquad sections[3][4];
    HalfBandDecimator stage1, stage2;

private:
    template <int V> void run(float* buffer, int frames);
};

} // namespace brondel
