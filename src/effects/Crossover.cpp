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
    for (int i = 0; i < frames; ++i) {
        noiseSeed = noiseSeed * 214013u + 2531011u;
        const float x =
            buffer[i] +
            3.7252905e-12f * static_cast<float>(static_cast<int>((noiseSeed >> 16) & 0x7FFF) - 16384);
        low[i] = runDirectForm2(lowPass2, runDirectForm2(lowPass1, x));
        buffer[i] = runDirectForm2(highPass2, runDirectForm2(highPass1, x));
    }
}

} // namespace brondel
