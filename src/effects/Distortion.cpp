#include "effects/Distortion.h"

#include "dsp/Simd.h"
#include "effects/Bounds.h"
#include "effects/Cascade.h"
#include "effects/Glide.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace brondel {

namespace {
constexpr int kDriveGliding = 4;

// Direct form II with the sums in the order the pair of lanes uses (see Cascade), so that both ways of
// running the pre-filters give the same values.
inline double preFilter(PreciseBiquad& s, double x) {
    const double w1 = s.state[0], w2 = s.state[2];
    const double w = x - (s.a2 * w2 + s.a1 * w1);
    const double y = (s.b1 * w1 + s.b2 * w2) + s.b0 * w;
    s.state[2] = w1;
    s.state[0] = w;
    return y;
}
constexpr float kShelfSlope = 1.4142137f;
} // namespace

Distortion::Distortion() {
    for (auto& voicingSections : sections)
        for (auto& s : voicingSections) s = PreciseBiquad{};
    stage1.reset();
    stage2.reset();
    prepare(44100.0f);
}

void Distortion::prepare(float sr) {
    for (int k = 0; k < kTableSize; ++k) shapeTable[k] = static_cast<float>(std::tanh(-4.0 + k / 512.0));
    for (int k = 0; k < kTableSize; ++k) {
        shapePairs[2 * k] = shapeTable[k];
        shapePairs[2 * k + 1] = k + 1 < kTableSize ? shapeTable[k + 1] - shapeTable[k] : 0.0f;
    }
    drive = driveTarget = 0.25f;
    bias = 0.0;
    lastSample = 0.0f;
    modeFlags = 0;
    biasRiseCoef = onePoleCoef(0.25, sr);
    biasFallCoef = onePoleCoef(0.2, sr);

    PreciseBiquad* h = sections[kHeavy];
    designPeaking(h[0], 100, 6, sr, 1);
    designPeaking(h[1], 1000, 12, sr, 1);
    designPeaking(h[2], 1000, 6, sr, 1);
    designHighPass(h[3], 40, sr, 1);
    PreciseBiquad* t = sections[kTube];
    designLowShelf(t[0], 130, 8, sr, kShelfSlope);
    designPeaking(t[1], 4000, 6, sr, 1);
    designPeaking(t[2], 4000, -14, sr, 1);
    designHighPass(t[3], 50, sr, 1);
    PreciseBiquad* c = sections[kClean];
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
    bias = 0.0;
    lastSample = 0.0f;
    for (auto& voicingSections : sections)
        for (auto& s : voicingSections) clearBiquad(s);
}

// In stretches of kChunk samples and three loops: the pre-filters with the clip and the shaper, the
// first decimator stage, and the second stage with the post-filters. Each loop is short enough for
// the processor to overlap its samples (one loop over the whole chain would keep a sample's long path
// through every filter in flight at a time), and a pair of filters in series runs in two lanes beside
// work that does not wait for it. The state lives in locals meanwhile, in registers rather than in
// memory that the buffer might alias. The four sub-samples are shaped side by side and run through
// the first stage as one vector; the second stage runs its two chains in two lanes.
template <int V> void Distortion::run(float* buffer, int frames) {
    using namespace simd;
    constexpr int kChunk = 64;
    constexpr double k1 = V == kHeavy ? 1.0 : V == kTube ? 0.25 : 0.1;
    constexpr double k2 = V == kTube ? 0.3 : 0.2;
    PreciseBiquad pre1 = sections[V][0], pre2 = sections[V][1], post1 = sections[V][2],
                  post2 = sections[V][3];
    HalfBandQuad first(stage1);
    HalfBandTwin second(stage2);
    F4 firstOut = splat(stage1.previousOdd); // lane 3: A1's output for the last fourth sub-sample
    float drv = drive;
    double b = bias;
    int flags = modeFlags;
    const float target = driveTarget;
    const double fall = biasFallCoef;
    // The bias glides toward (y2 / 5)^2 by the rise coefficient while it grows and the fall one while
    // it shrinks; since the fall coefficient is the larger, the right step is always the smaller result.
    const double riseKeep = 1.0 - biasRiseCoef, riseGain = 0.04 * biasRiseCoef;
    const double fallKeep = 1.0 - biasFallCoef, fallGain = 0.04 * biasFallCoef;
    const PreciseBiquad& p2 = sections[V][1];
    const double biasK = p2.b0 * k2;
    const double biasE1 = p2.b1 - static_cast<double>(p2.b0) * p2.a1;
    const double biasE2 = p2.b2 - static_cast<double>(p2.b0) * p2.a2;
    const F4 weightLast = set(1.0f, 0.75f, 0.5f, 0.25f), weightNew = set(0.0f, 0.25f, 0.5f, 0.75f);
    const float* const pairs = shapePairs;
    alignas(16) float clipped[kChunk];
    alignas(16) float shaped[4 * kChunk];
    alignas(16) float halves[2 * kChunk];
    float last = lastSample;
    // The four sub-samples between the previous clipped sample and d, through the table.
    const auto shapeSplat = [&](F4 d, float* out) { // d in every lane
        const F4 position = last * weightLast + d * weightNew;
        last = lane0(d);
        const F4 index = min(max(position * 2047.0f + 2048.0f, zero()), splat(4095.0f));
        store(out, lookupPairs(pairs, index));
    };
    const auto shape = [&](float d, float* out) { shapeSplat(splat(d), out); };
    const F4 lowest = splat(-1.0f), highest = splat(1.0f);
    for (int start = 0; start < frames; start += kChunk) {
        const int n = std::min(kChunk, frames - start);
        float* const io = buffer + start;
        // The bound (clip) also turns a NaN into a limit, so the table index stays in range.
        if (V == kHeavy && !(flags & kDriveGliding)) {
            // A steady drive is a fixed link between the two pre-filters, which then run as a pair
            // of lanes beside the shaper.
            SectionPair<Form::kDirect2, double> pre(pre1, pre2, drv);
            pre.start(io[0]);
            for (int i = 1; i < n; ++i)
                shapeSplat(min(max(pre.step(splat(io[i])), lowest), highest), shaped + 4 * (i - 1));
            shape(bounded(static_cast<float>(pre.finish()), -1.0f, 1.0f), shaped + 4 * (n - 1));
            pre.store();
        } else {
            for (int i = 0; i < n; ++i) {
                const double y1 = preFilter(pre1, io[i]);
                double y2;
                if (V == kHeavy) {
                    y2 = preFilter(pre2, drv * y1);
                } else {
                    // The second pre-filter with the bias term split off: its output is the part known
                    // before the bias plus b0 k2 times the bias, so the bias loop passes one multiply and
                    // one add of the filter instead of the whole section.
                    const double w1 = pre2.state[0], w2 = pre2.state[2];
                    const double driven = drv * y1 * k1;
                    const double known = (pre2.b0 * driven + biasE1 * w1) + biasE2 * w2;
                    y2 = known + biasK * b;
                    pre2.state[2] = w1;
                    pre2.state[0] = ((driven - pre2.a2 * w2) - pre2.a1 * w1) + k2 * b;
                    // b + (s - b) c as b (1 - c) + s c, for both coefficients.
                    const double s = y2 * y2;
                    b = std::min(std::min(b * riseKeep + s * riseGain, b * fallKeep + s * fallGain), 1.0);
                }
                clipped[i] = bounded(static_cast<float>(y2), -1.0f, 1.0f);
                if (flags & kDriveGliding) {
                    drv = onePoleStep(drv, target, fall);
                    if (target > 0.99f * drv && target < 1.01f * drv) {
                        drv = target;
                        flags &= ~kDriveGliding;
                    }
                }
            }
            // The shaper in a pass of its own: beside the bias loop the one loop would be too long.
            for (int i = 0; i < n; ++i) shape(clipped[i], shaped + 4 * i);
        }
        for (int i = 0; i < n; ++i) {
            const F4 y = first.process(load(shaped + 4 * i));
            // (A0 of the first + A1 of the fourth before) / 2, (A0 of the third + A1 of the second) / 2.
            const F4 odd = shuffle<3, 3, 1, 1>(firstOut, y);
            const F4 h = 0.5f * (shuffle<0, 2, 0, 2>(y, y) + shuffle<0, 2, 0, 2>(odd, odd));
            firstOut = y;
            storePair(halves + 2 * i, h);
        }
        // The second stage, with the post-filters as a pair of lanes beside it.
        SectionPair<Form::kDirect2, double> post(post1, post2, 1.0);
        post.start(lane0(second.process(loadPairTwice(halves))));
        for (int i = 1; i < n; ++i)
            io[i - 1] = lane0(post.step(second.process(loadPairTwice(halves + 2 * i))));
        io[n - 1] = static_cast<float>(post.finish());
        post.store();
    }
    sections[V][0] = pre1;
    sections[V][1] = pre2;
    sections[V][2] = post1;
    sections[V][3] = post2;
    first.store(stage1);
    stage1.previousOdd = lane(firstOut, 3);
    second.store(stage2);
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

// On silence the bias falls by its coefficient each sample (what it feeds back through the second
// pre-filter, about a tenth of itself squared, is far below audibility).
void Distortion::skip(int frames) {
    if (frames <= 0 || voicing() == 3) return;
    if (bias != 0.0) bias *= std::pow(1.0 - biasFallCoef, frames);
    for (int i = 0; i < frames && (modeFlags & kDriveGliding); ++i) {
        drive = onePoleStep(drive, driveTarget, biasFallCoef);
        if (driveTarget > 0.99f * drive && driveTarget < 1.01f * drive) {
            drive = driveTarget;
            modeFlags &= ~kDriveGliding;
        }
    }
}

} // namespace brondel
