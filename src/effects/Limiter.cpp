#include "effects/Limiter.h"

#include "effects/Glide.h"

#include <algorithm>
#include <cmath>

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

inline float Limiter::channel(float c, float& previous, HalfBandDecimator& decimator) const {
    const float p = previous;
    previous = c;
    return decimator.processPair(shape(p), shape(0.5f * (p + c)));
}

bool Limiter::idleOnSilence() const {
    if (prevLeft != 0.0f || prevRight != 0.0f || !left.isSilent() || !right.isSilent()) return false;
    // The gain must also be where silence leaves it.
    const float d = gainTable[0] - gain;
    return static_cast<float>(gain + d * (d > 0.0f ? releaseCoef : attackCoef)) == gain;
}

void Limiter::process(float* l, float* r, int frames) {
    if (idleOnSilence()) {
        bool silent = true;
        for (int i = 0; i < frames && silent; ++i) silent = l[i] == 0.0f && r[i] == 0.0f;
        if (silent) return; // zeros stay zeros, and no state would change
    }
    for (int i = 0; i < frames; ++i) {
        const float L = l[i], R = r[i];
        const float power = std::max(L * L, R * R);
        // fmin/fmax bound the index for any input, NaN included.
        const int k =
            static_cast<int>(std::fmin(std::fmax(256.0f * power, 0.0f), static_cast<float>(kTableSize - 1)));
        const float d = gainTable[k] - gain;
        gain = static_cast<float>(gain + d * (d > 0.0f ? releaseCoef : attackCoef));
        const float gl = std::fmin(std::fmax(gain * L, -kLimit), kLimit);
        const float gr = std::fmin(std::fmax(gain * R, -kLimit), kLimit);
        l[i] = channel(gl, prevLeft, left);
        r[i] = channel(gr, prevRight, right);
    }
}

} // namespace brondel
