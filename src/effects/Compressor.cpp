#include "effects/Compressor.h"

#include "dsp/Simd.h"
#include "effects/Bounds.h"
#include "effects/Glide.h"

#include <algorithm>
#include <cmath>

namespace brondel {

Compressor::Compressor()
    : makeupCoef(static_cast<float>(onePoleCoef(11025.0))),
      envelopeCoef(static_cast<float>(onePoleCoef(4410.0))) {
    // The curve of the construction values, so that the compressor is usable before a program arrives.
    buildTable();
}

void Compressor::setThreshold(float x) {
    thresholdParam = x;
    buildTable();
}

void Compressor::setRatio(float x) {
    ratioParam = x;
    buildTable();
}

void Compressor::setCurve(float threshold, float ratio) {
    thresholdParam = threshold;
    ratioParam = ratio;
    buildTable();
}

void Compressor::setMakeupGain(float x) {
    gainParam = x;
    makeupTarget = std::max(static_cast<float>(std::pow(10.0, (30.0 * x - 6.0) / 20.0)), 0.0001f);
}

void Compressor::setAttack(float x, float sr) {
    attackParam = x;
    const double t = 250.0 * x * sr * 0.001;
    attackCoef = t >= 2.0 ? onePoleCoef(t) : 1.0;
    envelopeCoef = static_cast<float>(onePoleCoef(0.03, sr));
}

void Compressor::setRelease(float x, float sr) {
    releaseParam = x;
    const double t = (2475.0 * x + 25.0) * sr * 0.001;
    releaseCoef = onePoleCoef(t);
    envelopeCoef = static_cast<float>(onePoleCoef(0.03, sr));
}

void Compressor::buildTable() {
    const double T = std::pow(10.0, (48.0 * thresholdParam - 48.0) / 20.0);
    const double R = 1.0 + 19.0 * ratioParam;
    const double p = 1.0 / R - 1.0;
    double level = 0.0;
    for (int k = 0; k < kTableSize; ++k) {
        gainTable[k] = level > T ? static_cast<float>(std::pow(level / T, p)) : 1.0f;
        level += 1.0 / 512.0;
    }
}

// State in locals for the block: stores to the buffer could otherwise alias it. In stretches of
// kChunk samples and three loops: the detector's input four samples at a time, then one sample at a
// time the detector and the gain (two short recurrences side by side, each sample's table lookup
// between them), then the make-up gain four samples ahead with the output and the meters. The gain
// falls by the attack coefficient and rises by the release one; the choice is a mask beside the two
// results, off the gain's own path. The make-up follows the closed form of its one-pole glide,
// m = t + (m0 - t) k^j, with the distance (m0 - t) k^j kept in double: in float the glide would
// stall a couple of hundred steps of rounding short of its target, and from the target it drifted.
void Compressor::process(float* buffer, int frames) {
    using namespace simd;
    constexpr int kChunk = 64;
    float env = envelope, g = gain, mk = makeup, level = levelReading;
    F4 out = splat(outputReading), lowest = splat(gainReading);
    const float envCoef = envelopeCoef, envKeep = 1.0f - envelopeCoef;
    const double mkTarget = makeupTarget, mkKeep = 1.0 - static_cast<double>(makeupCoef);
    double distance = syncMakeupDistance();
    const D2 keep12 = set(mkKeep, mkKeep * mkKeep), keep34 = keep12 * splat(mkKeep * mkKeep);
    const double keep4 = (mkKeep * mkKeep) * (mkKeep * mkKeep);
    const F4 release = splat(static_cast<float>(releaseCoef)), attack = splat(static_cast<float>(attackCoef));
    const F4 releaseKeep = splat(static_cast<float>(1.0 - releaseCoef));
    const F4 attackKeep = splat(static_cast<float>(1.0 - attackCoef));
    const float highest = static_cast<float>(kTableSize - 1);
    alignas(16) float detected[kChunk], gains[kChunk];
    for (int start = 0; start < frames; start += kChunk) {
        const int n = std::min(kChunk, frames - start);
        float* const io = buffer + start;
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            const F4 x = load(io + i);
            store(detected + i, max(x * x, splat(0.0001f)) * envCoef);
        }
        for (; i < n; ++i) detected[i] = std::max(io[i] * io[i], 0.0001f) * envCoef;
        F4 gv = splat(g);
        for (i = 0; i < n; ++i) {
            env = env * envKeep + detected[i];
            const float r = squareRoot(env);
            level = std::max(r, level);
            // r is at least 0.01; the bound keeps a runaway level (or NaN) inside the table.
            const F4 t = splat(gainTable[static_cast<int>(bounded(r * 512.0f, 0.0f, highest))]);
            // (An attack of 1 lands on the curve's value exactly.)
            gv = select(greater(t, gv), gv * releaseKeep + t * release, gv * attackKeep + t * attack);
            gains[i] = lane0(gv);
        }
        g = lane0(gv);
        for (i = 0; i + 4 <= n; i += 4) {
            const F4 m = shuffle<0, 1, 0, 1>(narrow(splat(mkTarget) + splat(distance) * keep12),
                                             narrow(splat(mkTarget) + splat(distance) * keep34));
            distance *= keep4;
            mk = lane0(shuffle<3, 3, 3, 3>(m, m));
            const F4 gi = load(gains + i);
            const F4 y = load(io + i) * gi * m;
            store(io + i, y);
            out = max(out, abs(y));
            lowest = min(lowest, gi);
        }
        for (; i < n; ++i) {
            distance *= mkKeep;
            mk = static_cast<float>(mkTarget + distance);
            const float y = io[i] * gains[i] * mk;
            io[i] = y;
            out = max(out, splat(std::fabs(y)));
            lowest = min(lowest, splat(gains[i]));
        }
    }
    envelope = env;
    gain = g;
    makeup = mk;
    makeupDistance_ = distance;
    levelReading = levelReadingCopy = level;
    outputReading = outputReadingCopy = maxLanes(out);
    gainReading = minLanes(lowest);
}

double Compressor::syncMakeupDistance() {
    // The make-up or its target set from outside since the last block: the glide starts from there.
    if (static_cast<float>(makeupTarget + makeupDistance_) != makeup)
        makeupDistance_ = static_cast<double>(makeup) - makeupTarget;
    return makeupDistance_;
}

void Compressor::resetReadings() {
    levelReading = levelReadingCopy = outputReading = outputReadingCopy = 0.0f;
    gainReading = 1.0f;
}

CompressorReadings Compressor::readings() const {
    return {levelReading, levelReadingCopy, outputReadingCopy, gainReading};
}

CompressorReadings Compressor::takeReadings() {
    CompressorReadings r = readings();
    resetReadings();
    return r;
}

// Any level below 0.01 reaches the detector as its floor, so on silence the detector and the gain take
// the same steps whatever the samples were: they run until they rest (on one state, or alternating
// between two, where the parity of the steps left decides).
void Compressor::skip(int frames) {
    if (frames <= 0) return;
    const float envKeep = 1.0f - envelopeCoef, floorStep = 0.0001f * envelopeCoef;
    const float rise = static_cast<float>(releaseCoef), riseKeep = static_cast<float>(1.0 - releaseCoef);
    const float fall = static_cast<float>(attackCoef), fallKeep = static_cast<float>(1.0 - attackCoef);
    float env = envelope, g = gain, envBefore = -1.0f, gBefore = -1.0f;
    for (int i = 0; i < frames; ++i) {
        const float e = env * envKeep + floorStep;
        const float t =
            gainTable[static_cast<int>(bounded(simd::squareRoot(e) * 512.0f, 0.0f, kTableSize - 1.0f))];
        const float h = t > g ? g * riseKeep + t * rise : g * fallKeep + t * fall;
        if (e == env && h == g) break;
        if (e == envBefore && h == gBefore) {
            if ((frames - i - 1) % 2 == 0) env = e, g = h;
            break;
        }
        envBefore = env, gBefore = g;
        env = e, g = h;
    }
    envelope = env;
    gain = g;
    double distance = syncMakeupDistance();
    if (distance != 0.0) distance *= std::pow(1.0 - static_cast<double>(makeupCoef), frames);
    makeup = static_cast<float>(makeupTarget + distance);
    makeupDistance_ = distance;
}

} // namespace brondel
