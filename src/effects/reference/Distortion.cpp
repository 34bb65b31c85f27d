// The distortion one sample at a time: pre-filters with the drive and the bias, clip, four shaped
// sub-samples, the two decimator stages pair by pair, post-filters, drive glide.
#include "effects/Distortion.h"

#include "effects/Bounds.h"
#include "effects/Glide.h"

#include <algorithm>

namespace brondel {

namespace {
// Direct form II, the sums in the order the vector form uses.
double directForm2(PreciseBiquad& s, double x) {
    double& w1 = s.state[0];
    double& w2 = s.state[2];
    const double w = x - (s.a2 * w2 + s.a1 * w1);
    const double y = (s.b1 * w1 + s.b2 * w2) + s.b0 * w;
    w2 = w1;
    w1 = w;
    return y;
}
} // namespace

void Distortion::processReference(float* buffer, int frames) {
    const int v = voicing();
    if (v == 3) return;
    const double k1 = v == kHeavy ? 1.0 : v == kTube ? 0.25 : 0.1;
    const double k2 = v == kTube ? 0.3 : 0.2;
    PreciseBiquad* s = sections[v];
    for (int i = 0; i < frames; ++i) {
        const double y1 = directForm2(s[0], buffer[i]);
        const double u = v == kHeavy ? drive * y1 : drive * y1 * k1 + k2 * bias;
        const double y2 = directForm2(s[1], u);
        if (v != kHeavy) {
            // The bias follows (y2 / 5)^2, rising by one coefficient and falling by the other.
            const double e = (0.2 * y2) * (0.2 * y2) - bias;
            bias = std::min(bias + e * (e > 0.0 ? biasRiseCoef : biasFallCoef), 1.0);
        }
        const float d = bounded(static_cast<float>(y2), -1.0f, 1.0f);
        const float p = lastSample;
        lastSample = d;
        const float positions[4] = {p * 1.0f + d * 0.0f, p * 0.75f + d * 0.25f, p * 0.5f + d * 0.5f,
                                    p * 0.25f + d * 0.75f};
        float shaped[4];
        for (int k = 0; k < 4; ++k) {
            const float at = bounded(positions[k] * 2047.0f + 2048.0f, 0.0f, 4095.0f);
            const int j = static_cast<int>(at);
            const float next = j < kTableSize - 1 ? shapeTable[j + 1] : shapeTable[j];
            shaped[k] = shapeTable[j] + (next - shapeTable[j]) * (at - static_cast<float>(j));
        }
        const float a = stage1.processPair(shaped[0], shaped[1]);
        const float b = stage1.processPair(shaped[2], shaped[3]);
        const float z = stage2.processPair(a, b);
        buffer[i] = static_cast<float>(directForm2(s[3], directForm2(s[2], z)));
        if (modeFlags & 4) {
            drive = onePoleStep(drive, driveTarget, biasFallCoef);
            if (driveTarget > 0.99f * drive && driveTarget < 1.01f * drive) {
                drive = driveTarget;
                modeFlags &= ~4;
            }
        }
    }
}

} // namespace brondel
