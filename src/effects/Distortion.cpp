#include "effects/Distortion.h"

#include "effects/Bounds.h"
#include "effects/Glide.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace brondel {

namespace {
constexpr int kDriveGliding = 4;
constexpr float kShelfSlope = 1.4142137f;
} // namespace

Distortion::Distortion() {
    for (auto& voicingSections : sections)
        for (auto& s : voicingSections) initBiquad(s);
    stage1.reset();
    stage2.reset();
    prepare(44100.0f);
}

void Distortion::prepare(float sr) {
    for (int k = 0; k < kTableSize; ++k) shapeTable[k] = static_cast<float>(std::tanh(-4.0 + k / 512.0));
    drive = driveTarget = 0.25f;
    bias = 0.0f;
    lastSample = 0.0f;
    modeFlags = 0;
    biasRiseCoef = onePoleCoef(0.25, sr);
    biasFallCoef = onePoleCoef(0.2, sr);

    Biquad* h = sections[kHeavy];
    designPeaking(h[0], 100, 6, sr, 1);
    designPeaking(h[1], 1000, 12, sr, 1);
    designPeaking(h[2], 1000, 6, sr, 1);
    designHighPass(h[3], 40, sr, 1);
    Biquad* t = sections[kTube];
    designLowShelf(t[0], 130, 8, sr, kShelfSlope);
    designPeaking(t[1], 4000, 6, sr, 1);
    designPeaking(t[2], 4000, -14, sr, 1);
    designHighPass(t[3], 50, sr, 1);
    Biquad* c = sections[kClean];
    designLowShelf(c[0], 130, 2, sr, kShelfSlope);
    designPeaking(c[1], 1250, 6, sr, 1);
    designPeaking(c[2], 1250, -6, sr, 1);
    designHighPass(c[3], 40, sr, 1);
    for (auto& voicingSections : sections)
        for (auto& s : voicingSections) clearBiquad(s);
}

void Distortion::setMode(float x) {
    const float v = bounded(x, -1.0f, 2.0f); // keeps the conversion defined
    modeFlags = (modeFlags & ~3) | (static_cast<int>(2.0f * v + 0.5f) & 3);
}

void Distortion::setBoost(float x) {
    driveTarget = static_cast<float>(std::exp2(4.0 * x * x));
    modeFlags |= kDriveGliding;
}

void Distortion::clearState() {
    bias = 0.0f;
    lastSample = 0.0f;
    for (auto& voicingSections : sections)
        for (auto& s : voicingSections) clearBiquad(s);
}

// tanh of about 4v through the table, linearly interpolated; v is within -1..1.
inline float Distortion::shape(float v) const {
    const float i = 2047.0f * v + 2048.0f;
    const int k = static_cast<int>(i);
    if (k >= kTableSize - 1) return shapeTable[kTableSize - 1];
    return shapeTable[k] + (shapeTable[k + 1] - shapeTable[k]) * (i - static_cast<float>(k));
}

// The state lives in locals for the block, in registers rather than in memory that the buffer might
// alias. (Splitting the loop into passes, or running the decimator's two chains in the lanes of a
// vector, were tried: both run slower, the bias loop of "Tube" and "Clean" and the chains' overlap
// being what bounds the speed.)
template <int V> void Distortion::run(float* buffer, int frames) {
    constexpr float k1 = V == kHeavy ? 1.0f : V == kTube ? 0.25f : 0.1f;
    constexpr float k2 = V == kTube ? 0.3f : 0.2f;
    Biquad pre1 = sections[V][0], pre2 = sections[V][1], post1 = sections[V][2], post2 = sections[V][3];
    HalfBandDecimator first = stage1, second = stage2;
    float drv = drive, b = bias, last = lastSample;
    int flags = modeFlags;
    const float target = driveTarget;
    const double rise = biasRiseCoef, fall = biasFallCoef;
    for (int i = 0; i < frames; ++i) {
        const float y1 = runDirectForm2(pre1, buffer[i]);
        const float u = V == kHeavy ? drv * y1 : drv * y1 * k1 + k2 * b;
        const float y2 = runDirectForm2(pre2, u);
        if (V != kHeavy) {
            const float e = (0.2f * y2) * (0.2f * y2) - b;
            b = static_cast<float>(b + e * (e > 0.0f ? rise : fall));
            b = std::min(b, 1.0f);
        }
        // The bound also turns a NaN into a limit, so the table index stays in range.
        const float d = bounded(y2, -1.0f, 1.0f);
        const float p = last;
        last = d;
        const float h0 = first.processPair(shape(p), shape(0.75f * p + 0.25f * d));
        const float h1 = first.processPair(shape(0.5f * (p + d)), shape(0.25f * p + 0.75f * d));
        const float z = second.processPair(h0, h1);
        buffer[i] = runDirectForm2(post2, runDirectForm2(post1, z));
        if (flags & kDriveGliding) {
            drv = onePoleStep(drv, target, fall);
            if (target > 0.99f * drv && target < 1.01f * drv) {
                drv = target;
                flags &= ~kDriveGliding;
            }
        }
    }
    sections[V][0] = pre1;
    sections[V][1] = pre2;
    sections[V][2] = post1;
    sections[V][3] = post2;
    stage1 = first;
    stage2 = second;
    drive = drv;
    bias = b;
    lastSample = last;
    modeFlags = flags;
}

void Distortion::process(float* buffer, int frames) {
    switch (voicing()) {
    case kHeavy:
        run<kHeavy>(buffer, frames);
        break;
    case kTube:
        run<kTube>(buffer, frames);
        break;
    case kClean:
        run<kClean>(buffer, frames);
        break;
    default:
        break; // index 3: no voicing, the buffer passes untouched
    }
}

} // namespace brondel
