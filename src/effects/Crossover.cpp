#include "effects/Crossover.h"

#include "effects/Glide.h"
#include "dsp/Simd.h"

#include <algorithm>
#include <cmath>

namespace brondel {

Crossover::Crossover() : coef(static_cast<float>(1.0 - std::pow(0.001, 0.0025))) {
    initBiquad(lowPass1);
    initBiquad(lowPass2);
    initBiquad(highPass1);
    initBiquad(highPass2);
}

float Crossover::cornerOf(float x) {
    return std::max(static_cast<float>(40.0 * std::pow(7.0, x)), 0.0001f);
}

void Crossover::setCorner(float hz, float sr) {
    sampleRate = sr;
    current = target = hz;
}

void Crossover::tick(bool force) {
    if (!force && !(std::fabs(current - target) >= 0.001f)) return;
    designButterworthLowPass(lowPass1, current, sampleRate);
    designButterworthHighPass(highPass1, current, sampleRate);
    static_cast<BiquadCoefs&>(lowPass2) = lowPass1;
    static_cast<BiquadCoefs&>(highPass2) = highPass1;
    current = onePoleStep(current, target, coef);
}

// Both bands side by side in two lanes (low-pass, high-pass), each lane the same arithmetic as a
// section run alone.
void Crossover::process(float* buffer, float* low, int frames, std::uint32_t& noiseSeed) {
    using namespace simd;
    const F4 a1A = set(lowPass1.a1, highPass1.a1, 0.0f, 0.0f),
             a2A = set(lowPass1.a2, highPass1.a2, 0.0f, 0.0f);
    const F4 b0A = set(lowPass1.b0, highPass1.b0, 0.0f, 0.0f),
             b1A = set(lowPass1.b1, highPass1.b1, 0.0f, 0.0f);
    const F4 b2A = set(lowPass1.b2, highPass1.b2, 0.0f, 0.0f);
    const F4 a1B = set(lowPass2.a1, highPass2.a1, 0.0f, 0.0f),
             a2B = set(lowPass2.a2, highPass2.a2, 0.0f, 0.0f);
    const F4 b0B = set(lowPass2.b0, highPass2.b0, 0.0f, 0.0f),
             b1B = set(lowPass2.b1, highPass2.b1, 0.0f, 0.0f);
    const F4 b2B = set(lowPass2.b2, highPass2.b2, 0.0f, 0.0f);
    F4 w1A = set(lowPass1.state[0], highPass1.state[0], 0.0f, 0.0f);
    F4 w2A = set(lowPass1.state[2], highPass1.state[2], 0.0f, 0.0f);
    F4 w1B = set(lowPass2.state[0], highPass2.state[0], 0.0f, 0.0f);
    F4 w2B = set(lowPass2.state[2], highPass2.state[2], 0.0f, 0.0f);
    std::uint32_t seed = noiseSeed;
    for (int i = 0; i < frames; ++i) {
        seed = seed * 214013u + 2531011u;
        const float x =
            buffer[i] + 3.7252905e-12f * static_cast<float>(static_cast<int>((seed >> 16) & 0x7FFF) - 16384);
        const F4 wA = (splat(x) - a2A * w2A) - a1A * w1A;
        const F4 yA = b0A * wA + b1A * w1A + b2A * w2A;
        w2A = w1A;
        w1A = wA;
        const F4 wB = (yA - a2B * w2B) - a1B * w1B;
        const F4 yB = b0B * wB + b1B * w1B + b2B * w2B;
        w2B = w1B;
        w1B = wB;
        low[i] = lane0(yB);
        buffer[i] = lane0(shuffle<1, 1, 1, 1>(yB, yB));
    }
    lowPass1.state[0] = lane0(w1A);
    highPass1.state[0] = lane(w1A, 1);
    lowPass1.state[2] = lane0(w2A);
    highPass1.state[2] = lane(w2A, 1);
    lowPass2.state[0] = lane0(w1B);
    highPass2.state[0] = lane(w1B, 1);
    lowPass2.state[2] = lane0(w2B);
    highPass2.state[2] = lane(w2B, 1);
    noiseSeed = seed;
}

} // namespace brondel
