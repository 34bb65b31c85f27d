#include "effects/Limiter.h"

#include "effects/Bounds.h"
#include "effects/Glide.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace brondel {

Limiter::Limiter() {
    reset();
    prepare(44100.0f);
}

void Limiter::prepare(float sr) {
    gain = 1.0f;
    prevLeft = prevRight = 0.0f;
    releaseCoef = onePoleCoef(0.75, sr);
    attackCoef = onePoleCoef(0.025, sr);
    const double threshold = std::pow(10.0, -0.9);
    double level = 0.0;
    for (int k = 0; k < kTableSize; ++k) {
        gainTable[k] = level > threshold ? static_cast<float>(std::pow(level / threshold, -2.0 / 3.0)) : 1.0f;
        level += 1.0 / 256.0;
        shapeTable[k] = static_cast<float>(std::tanh(-8.0 + k / 256.0));
    }
}

void Limiter::reset() {
    left.reset();
    right.reset();
    gain = 1.0f;
}

// tanh(v) for v within +-kLimit, linearly interpolated.
inline float Limiter::shape(float v) const {
    const float i = 256.0f * v + 2048.0f;
    const int k = static_cast<int>(i);
    return shapeTable[k] + (shapeTable[k + 1] - shapeTable[k]) * (i - static_cast<float>(k));
}

// True when every sample is zero (of either sign): an or over the bits without the sign, which the
// compiler turns into vector code.
static bool isSilence(const float* l, const float* r, int frames) {
    std::uint32_t bits = 0;
    for (int i = 0; i < frames; ++i) {
        std::uint32_t a, b;
        std::memcpy(&a, l + i, 4);
        std::memcpy(&b, r + i, 4);
        bits |= (a | b) << 1;
    }
    return bits == 0;
}

bool Limiter::idleOnSilence() const {
    if (prevLeft != 0.0f || prevRight != 0.0f || !left.isSilent() || !right.isSilent()) return false;
    // The gain must also be where silence leaves it.
    const float d = gainTable[0] - gain;
    return static_cast<float>(gain + d * (d > 0.0f ? releaseCoef : attackCoef)) == gain;
}

void Limiter::process(float* l, float* r, int frames) {
    if (idleOnSilence() && isSilence(l, r, frames)) return; // zeros stay zeros, and no state would change
    // In stretches of kChunk samples and two passes, the gain computer and then the clipper with its
    // decimators, so that each loop is short enough for the processor to overlap its samples. The
    // state lives in locals meanwhile (see the distortion).
    constexpr int kChunk = 64;
    float cl[kChunk], cr[kChunk];
    HalfBandTwin decimators(left, right);
    float g = gain, pl = prevLeft, pr = prevRight;
    const double release = releaseCoef, attack = attackCoef;
    for (int start = 0; start < frames; start += kChunk) {
        const int n = std::min(kChunk, frames - start);
        float* const L = l + start;
        float* const R = r + start;
        for (int i = 0; i < n; ++i) {
            const float power = std::max(L[i] * L[i], R[i] * R[i]);
            // Bounded for any input, NaN included.
            const int k = static_cast<int>(bounded(256.0f * power, 0.0f, static_cast<float>(kTableSize - 1)));
            const float d = gainTable[k] - g;
            g = static_cast<float>(g + d * (d > 0.0f ? release : attack));
            cl[i] = bounded(g * L[i], -kLimit, kLimit);
            cr[i] = bounded(g * R[i], -kLimit, kLimit);
        }
        for (int i = 0; i < n; ++i) {
            const simd::F4 out = decimators.process(
                simd::set(shape(pl), shape(0.5f * (pl + cl[i])), shape(pr), shape(0.5f * (pr + cr[i]))));
            L[i] = simd::lane0(out);
            R[i] = simd::lane(out, 2);
            pl = cl[i];
            pr = cr[i];
        }
    }
    decimators.store(left, right);
    gain = g;
    prevLeft = pl;
    prevRight = pr;
}

} // namespace brondel
