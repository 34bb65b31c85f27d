#pragma once
// "Lim. act": output limiter on both channels. A gain computer over the squared peak (fast attack,
// slow release) feeds a 2x oversampled tanh soft clipper whose output a half-band decimator brings
// back to the sample rate.
#include "effects/HalfBandDecimator.h"

namespace brondel {

class Limiter {
public:
    static constexpr int kTableSize = 4096;
    static constexpr float kLimit = 7.9921875f;

    Limiter();

    void prepare(float sr);
    // Construction and switch-on: clears both decimators and the gain.
    void reset();
    void process(float* left, float* right, int frames);
    // The same one sample at a time, channel after channel: the form process() is held to.
    void processReference(float* left, float* right, int frames);

    float prevLeft = 0.0f, prevRight = 0.0f;
    float gain = 1.0f;
    double releaseCoef = 0.0, attackCoef = 0.0;
    float gainTable[kTableSize];
    float shapeTable[kTableSize];
    // The curve as pairs of a value and the step to the next one, so that a lookup with its
    // interpolation is one load.
    float shapePairs[2 * kTableSize];
    HalfBandDecimator left, right;
    // The coefficients as the gain computer runs them.
    float releaseStep = 0.0f, attackStep = 0.0f, releaseKeep = 1.0f, attackKeep = 1.0f;

private:
    float glide(float g, float target) const;
    // True when a block of silence would leave every state as it is and output silence.
    bool idleOnSilence() const;
};

} // namespace brondel
