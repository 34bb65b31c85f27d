/*
 * Splits a buffer into a low and a high band. The setters only store a corner, tick() turns it
 * into coefficients, and process() reads those once per call, so a new corner is heard from the
 * next block on. Filter state stays in the four sections between blocks.
 */
#include "effects/Crossover.h"

#include "dsp/Dither.h"
#include "dsp/Simd.h"
#include "effects/Glide.h"

#include <algorithm>
#include <cmath>

namespace brondel {

namespace {
// The dither's step: 6.1e-8 at most.
constexpr float kDitherScale = 3.7252905e-12f;
} // namespace

// 0.001^0.0025 is the share of the distance kept per tick, so 400 ticks leave a thousandth of it.
Crossover::Crossover() : coef(static_cast<float>(1.0 - std::pow(0.001, 0.0025))) {}

float Crossover::cornerOf(float x) {
    return std::max(static_cast<float>(40.0 * std::pow(7.0, x)), 0.0001f);
}

// Designs nothing: with both corners equal an unforced tick() returns early, so the new rate needs
// tick(true) to reach the filters.
void Crossover::setCorner(float hz, float sr) {
    sampleRate = sr;
    current = target = hz;
}

void Crossover::tick(bool force) {
    if (!force && !(std::fabs(current - target) >= 0.001f)) return;
    designButterworthLowPass(lowPass1, current, sampleRate);
    designButterworthHighPass(highPass1, current, sampleRate);
    // Assigned through the base type so that the second sections take the coefficients but keep
    // their own running state.
    static_cast<BiquadCoefs&>(lowPass2) = lowPass1;
    static_cast<BiquadCoefs&>(highPass2) = highPass1;
    current = onePoleStep(current, target, coef);
}

// Both bands side by side in two lanes (low-pass, high-pass), each lane the same arithmetic as a
// section run alone.
void Crossover::process(float* buffer, float* low, int frames, std::uint32_t& noiseSeed) {
    using namespace simd;
    const auto lanes = [](const BiquadCoefs& l, const BiquadCoefs& h, float BiquadCoefs::*c) {
        return set(l.*c, h.*c);
    };
    const D2 a1A = lanes(lowPass1, highPass1, &BiquadCoefs::a1),
             a2A = lanes(lowPass1, highPass1, &BiquadCoefs::a2);
    const D2 b0A = lanes(lowPass1, highPass1, &BiquadCoefs::b0),
             b1A = lanes(lowPass1, highPass1, &BiquadCoefs::b1);
    const D2 b2A = lanes(lowPass1, highPass1, &BiquadCoefs::b2);
    const D2 a1B = lanes(lowPass2, highPass2, &BiquadCoefs::a1),
             a2B = lanes(lowPass2, highPass2, &BiquadCoefs::a2);
    const D2 b0B = lanes(lowPass2, highPass2, &BiquadCoefs::b0),
             b1B = lanes(lowPass2, highPass2, &BiquadCoefs::b1);
    const D2 b2B = lanes(lowPass2, highPass2, &BiquadCoefs::b2);
    // state[0] holds the newest value of the recursion and state[2] the one before it.
    D2 w1A = set(lowPass1.state[0], highPass1.state[0]), w2A = set(lowPass1.state[2], highPass1.state[2]);
    D2 w1B = set(lowPass2.state[0], highPass2.state[0]), w2B = set(lowPass2.state[2], highPass2.state[2]);
    std::uint32_t seed = noiseSeed;
    for (int i = 0; i < frames; ++i) {
        // The input is read before either output is written; `low` must be a separate buffer, or
        // the high band would overwrite it.
        const float x = buffer[i] + kDitherScale * static_cast<float>(nextDither(seed));
        const D2 wA = (splat(static_cast<double>(x)) - a2A * w2A) - a1A * w1A;
        const D2 yA = b0A * wA + b1A * w1A + b2A * w2A;
        w2A = w1A;
        w1A = wA;
        const D2 wB = (yA - a2B * w2B) - a1B * w1B;
        const D2 yB = b0B * wB + b1B * w1B + b2B * w2B;
        w2B = w1B;
        w1B = wB;
        const F4 bands = narrow(yB);
        low[i] = lane0(bands);
        // Moves lane 1, the high band, down to lane 0 for extraction.
        buffer[i] = lane0(shuffle<1, 1, 1, 1>(bands, bands));
    }
    lowPass1.state[0] = lane0(w1A);
    highPass1.state[0] = lane1(w1A);
    lowPass1.state[2] = lane0(w2A);
    highPass1.state[2] = lane1(w2A);
    lowPass2.state[0] = lane0(w1B);
    highPass2.state[0] = lane1(w1B);
    lowPass2.state[2] = lane0(w2B);
    highPass2.state[2] = lane1(w2B);
    noiseSeed = seed;
}

} // namespace brondel
