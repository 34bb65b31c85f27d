#include "effects/Crossover.h"

#include "effects/Glide.h"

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

void Crossover::process(float* buffer, float* low, int frames, std::uint32_t& noiseSeed) {
    Biquad lp1 = lowPass1, lp2 = lowPass2, hp1 = highPass1, hp2 = highPass2;
    std::uint32_t seed = noiseSeed;
    for (int i = 0; i < frames; ++i) {
        seed = seed * 214013u + 2531011u;
        const float x =
            buffer[i] + 3.7252905e-12f * static_cast<float>(static_cast<int>((seed >> 16) & 0x7FFF) - 16384);
        low[i] = runDirectForm2(lp2, runDirectForm2(lp1, x));
        buffer[i] = runDirectForm2(hp2, runDirectForm2(hp1, x));
    }
    lowPass1 = lp1;
    lowPass2 = lp2;
    highPass1 = hp1;
    highPass2 = hp2;
    noiseSeed = seed;
}

} // namespace brondel
