// The limiter one sample pair at a time: the gain computer, the clip, two shaped sub-samples per
// channel and each channel's decimator.
#include "effects/Limiter.h"

#include "effects/Bounds.h"

#include <algorithm>

namespace brondel {

void Limiter::processReference(float* l, float* r, int frames) {
    // tanh through the table with linear interpolation, at index 256 v + 2048.
    const auto shape = [this](float v) {
        const float at = v * 256.0f + 2048.0f;
        const int k = static_cast<int>(at);
        return shapeTable[k] + (shapeTable[k + 1] - shapeTable[k]) * (at - static_cast<float>(k));
    };
    for (int i = 0; i < frames; ++i) {
        const float power = std::max(l[i] * l[i], r[i] * r[i]);
        const float t = gainTable[static_cast<int>(bounded(256.0f * power, 0.0f, kTableSize - 1.0f))];
        gain = std::min(gain * releaseKeep + t * releaseStep, gain * attackKeep + t * attackStep);
        const float cl = bounded(gain * l[i], -kLimit, kLimit), cr = bounded(gain * r[i], -kLimit, kLimit);
        l[i] = left.processPair(shape(prevLeft * 1.0f + cl * 0.0f), shape(prevLeft * 0.5f + cl * 0.5f));
        r[i] = right.processPair(shape(prevRight * 1.0f + cr * 0.0f), shape(prevRight * 0.5f + cr * 0.5f));
        prevLeft = cl;
        prevRight = cr;
    }
}

} // namespace brondel
