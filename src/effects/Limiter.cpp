#include "effects/Limiter.h"

#include "dsp/Simd.h"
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
    for (int k = 0; k < kTableSize; ++k) {
        shapePairs[2 * k] = shapeTable[k];
        shapePairs[2 * k + 1] = k + 1 < kTableSize ? shapeTable[k + 1] - shapeTable[k] : 0.0f;
    }
    releaseStep = static_cast<float>(releaseCoef);
    attackStep = static_cast<float>(attackCoef);
    releaseKeep = static_cast<float>(1.0 - releaseCoef);
    attackKeep = static_cast<float>(1.0 - attackCoef);
}

void Limiter::reset() {
    left.reset();
    right.reset();
    gain = 1.0f;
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

// The gain falls by the attack coefficient and rises by the release one, g + (t - g) c as
// g (1 - c) + t c; since the release is the slower, the right step is always the smaller of the two
// results (for a rise the release gives the smaller one, for a fall the attack does).
inline float Limiter::glide(float g, float t) const {
    return std::min(g * releaseKeep + t * releaseStep, g * attackKeep + t * attackStep);
}

bool Limiter::idleOnSilence() const {
    if (prevLeft != 0.0f || prevRight != 0.0f || !left.isSilent() || !right.isSilent()) return false;
    // The gain must also be where silence leaves it.
    return glide(gain, gainTable[0]) == gain;
}

void Limiter::process(float* l, float* r, int frames) {
    using namespace simd;
    if (idleOnSilence() && isSilence(l, r, frames)) return; // zeros stay zeros, and no state would change
    // In stretches of kChunk samples and three loops, so that each is short enough for the processor to
    // overlap its samples: the gain computer's table lookups four samples at a time, then its glide
    // with the clipper, then the decimators. The state lives in locals meanwhile (see the distortion).
    // The clipper shapes its four sub-samples (two per channel) side by side and runs both decimators
    // in one vector.
    constexpr int kChunk = 64;
    alignas(16) float byRelease[kChunk], byAttack[kChunk]; // the target's part of each step
    alignas(16) float shaped[4 * kChunk];
    HalfBandTwin decimators(left, right);
    float g = gain;
    F4 previous = set(prevLeft, prevLeft, prevRight, prevRight);
    const F4 weightPrevious = set(1.0f, 0.5f, 1.0f, 0.5f), weightNew = set(0.0f, 0.5f, 0.0f, 0.5f);
    const float* const pairs = shapePairs;
    const float* const table = gainTable;
    const float rStep = releaseStep, aStep = attackStep, rKeep = releaseKeep, aKeep = attackKeep;
    const F4 highest = splat(static_cast<float>(kTableSize - 1));
    for (int start = 0; start < frames; start += kChunk) {
        const int n = std::min(kChunk, frames - start);
        float* const L = l + start;
        float* const R = r + start;
        int i = 0;
        // The table index of max(L^2, R^2) * 256, bounded for any input (NaN gives 0, as the scalar
        // form below does).
        for (; i + 4 <= n; i += 4) {
            const F4 left2 = load(L + i) * load(L + i), right2 = load(R + i) * load(R + i);
            const I4 whole = truncate(min(max(max(right2, left2) * 256.0f, zero()), highest));
            std::uint32_t k[4];
            lowWords(whole, k); // within 0..4095
            const F4 t = set(table[k[0]], table[k[1]], table[k[2]], table[k[3]]);
            store(byRelease + i, t * rStep);
            store(byAttack + i, t * aStep);
        }
        for (; i < n; ++i) {
            const float power = std::max(L[i] * L[i], R[i] * R[i]);
            const float t =
                table[static_cast<int>(bounded(256.0f * power, 0.0f, static_cast<float>(kTableSize - 1)))];
            byRelease[i] = t * rStep;
            byAttack[i] = t * aStep;
        }
        for (i = 0; i < n; ++i) {
            // The glide (see glide()), then the gain on both channels and the clip.
            g = std::min(g * rKeep + byRelease[i], g * aKeep + byAttack[i]);
            const F4 c =
                min(max(splat(g) * unpackLow(splat(L[i]), splat(R[i])), splat(-kLimit)), splat(kLimit));
            const F4 current = shuffle<0, 0, 1, 1>(c, c); // l l r r
            // p and (p + c) / 2 per channel, shaped through the table with linear interpolation; the
            // index stays within 2..4094 for values within the clip.
            const F4 index = (previous * weightPrevious + current * weightNew) * 256.0f + 2048.0f;
            store(shaped + 4 * i, lookupPairs(pairs, index));
            previous = current;
        }
        for (i = 0; i < n; ++i) {
            const F4 out = decimators.process(load(shaped + 4 * i));
            L[i] = lane0(out);
            R[i] = lane0(shuffle<2, 2, 2, 2>(out, out));
        }
    }
    decimators.store(left, right);
    gain = g;
    prevLeft = lane0(previous);
    prevRight = lane(previous, 2);
}

} // namespace brondel
