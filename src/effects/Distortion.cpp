#include "effects/Distortion.h"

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
    const float bounded = std::fmin(std::fmax(x, -1.0f), 2.0f); // keeps the conversion defined
    modeFlags = (modeFlags & ~3) | (static_cast<int>(2.0f * bounded + 0.5f) & 3);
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

template <int V> void Distortion::run(float* buffer, int frames) {
    constexpr float k1 = V == kHeavy ? 1.0f : V == kTube ? 0.25f : 0.1f;
    constexpr float k2 = V == kTube ? 0.3f : 0.2f;
    Biquad* s = sections[V];
    for (int i = 0; i < frames; ++i) {
        const float y1 = runDirectForm2(s[0], buffer[i]);
        const float u = V == kHeavy ? drive * y1 : drive * y1 * k1 + k2 * bias;
        const float y2 = runDirectForm2(s[1], u);
        if (V != kHeavy) {
            const float e = (0.2f * y2) * (0.2f * y2) - bias;
            bias = static_cast<float>(bias + e * (e > 0.0f ? biasRiseCoef : biasFallCoef));
            bias = std::min(bias, 1.0f);
        }
        // fmin/fmax also turn a NaN into a limit, so the table index stays in range.
        const float d = std::fmin(std::fmax(y2, -1.0f), 1.0f);
        const float p = lastSample;
        lastSample = d;
        const float w0 = shape(p);
        const float w1 = shape(0.75f * p + 0.25f * d);
        const float w2 = shape(0.5f * (p + d));
        const float w3 = shape(0.25f * p + 0.75f * d);
        const float h0 = stage1.processPair(w0, w1);
        const float h1 = stage1.processPair(w2, w3);
        const float z = stage2.processPair(h0, h1);
        buffer[i] = runDirectForm2(s[3], runDirectForm2(s[2], z));
        if (modeFlags & kDriveGliding) {
            drive = onePoleStep(drive, driveTarget, biasFallCoef);
            if (driveTarget > 0.99f * drive && driveTarget < 1.01f * drive) {
                drive = driveTarget;
                modeFlags &= ~kDriveGliding;
            }
        }
    }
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
