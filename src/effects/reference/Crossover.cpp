// The crossover one sample at a time: the dither, then each band's two sections in turn.
#include "effects/Crossover.h"

#include "dsp/Dither.h"

namespace brondel {

namespace {
double directForm2(PreciseBiquad& s, double x) {
    double& w1 = s.state[0];
    double& w2 = s.state[2];
    const double w = (x - s.a2 * w2) - s.a1 * w1;
    const double y = s.b0 * w + s.b1 * w1 + s.b2 * w2;
    w2 = w1;
    w1 = w;
    return y;
}
} // namespace

void Crossover::processReference(float* buffer, float* low, int frames, std::uint32_t& noiseSeed) {
    for (int i = 0; i < frames; ++i) {
        const float x = buffer[i] + 3.7252905e-12f * static_cast<float>(nextDither(noiseSeed));
        low[i] = static_cast<float>(directForm2(lowPass2, directForm2(lowPass1, x)));
        buffer[i] = static_cast<float>(directForm2(highPass2, directForm2(highPass1, x)));
    }
}

} // namespace brondel
