#pragma once
// "FX XOver": a fourth-order Linkwitz-Riley split (two equal Butterworth sections per band) that keeps
// the bass below the corner out of the modulation effect. The corner glides at the control rate.
//
// The sections run in double: at corners of 40..280 Hz their direct-form-II state is up to about
// 1e5 times the input, and in float the high band carried that rounding as a noise at -54 dB at
// 44.1 kHz (-17 dB at 384 kHz).
#include "effects/Biquad.h"

#include <cstdint>

namespace brondel {

class Crossover {
public:
    Crossover();

    static float cornerOf(float x); // 40 * 7^x Hz, no lower than 0.0001
    void setTarget(float hz) { target = hz; }
    // Sample-rate change: current and target at once.
    void setCorner(float hz, float sr);
    // Control tick: when forced or still gliding, redesign at the current corner, then glide one step.
    void tick(bool force);
    // Adds the anti-denormal noise to `buffer`, writes the low band to `low`, leaves the high band in
    // `buffer`. `noiseSeed` is the chain's generator state.
    void process(float* buffer, float* low, int frames, std::uint32_t& noiseSeed);
    // The same one sample at a time, section after section: the form process() is held to.
    void processReference(float* buffer, float* low, int frames, std::uint32_t& noiseSeed);

    float current = 280.0f, target = 280.0f;
    float coef;
    float sampleRate = 44100.0f;
    PreciseBiquad lowPass1, lowPass2, highPass1, highPass2;
};

} // namespace brondel
