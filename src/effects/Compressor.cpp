#include "effects/Compressor.h"

#include "effects/Bounds.h"
#include "effects/Glide.h"
#include "dsp/Simd.h"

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
// kChunk samples and three loops, so that only the gain's glide runs one sample at a time: the
// detector four samples at a time (its one-pole step v + (t - v) c as v (1 - c) + t c, four steps
// ahead from the value before them), the gain, then the make-up gain (the same way) with the output
// and the meters. The gain falls by the attack coefficient and rises by the release one; the choice is
// a mask beside the two results, off the gain's own path.
void Compressor::process(float* buffer, int frames) {
    using namespace simd;
    constexpr int kChunk = 64;
    float env = envelope, g = gain, mk = makeup;
    F4 level = splat(levelReading), out = splat(outputReading), lowest = splat(gainReading);
    const float envCoef = envelopeCoef, envKeep = 1.0f - envelopeCoef;
    const float mkStep = makeupTarget * makeupCoef, mkKeep = 1.0f - makeupCoef;
    // Powers of the keep factor for the steps ahead: k, k^2, k^3, k^4, and the sums 1 .. 1 + k + k^2 + k^3.
    const auto powers = [](float k) { return set(k, k * k, k * k * k, (k * k) * (k * k)); };
    const F4 envAhead = powers(envKeep), mkAhead = powers(mkKeep);
    const F4 mkSums = splat(mkStep) * set(1.0f, 1.0f + mkKeep, 1.0f + mkKeep + mkKeep * mkKeep,
                                          1.0f + mkKeep + mkKeep * mkKeep + mkKeep * mkKeep * mkKeep);
    // Each step's own input in the later lanes: lane j takes k^(j - m) of input m <= j.
    const F4 from0 = set(1.0f, envKeep, envKeep * envKeep, envKeep * envKeep * envKeep);
    const F4 from1 = set(0.0f, 1.0f, envKeep, envKeep * envKeep), from2 = set(0.0f, 0.0f, 1.0f, envKeep);
    const F4 from3 = set(0.0f, 0.0f, 0.0f, 1.0f);
    const F4 release = splat(static_cast<float>(releaseCoef)), attack = splat(static_cast<float>(attackCoef));
    const F4 releaseKeep = splat(static_cast<float>(1.0 - releaseCoef));
    const F4 attackKeep = splat(static_cast<float>(1.0 - attackCoef));
    const F4 highest = splat(static_cast<float>(kTableSize - 1));
    alignas(16) float curve[kChunk], gains[kChunk];
    for (int start = 0; start < frames; start += kChunk) {
        const int n = std::min(kChunk, frames - start);
        float* const io = buffer + start;
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            const F4 x = load(io + i);
            const F4 s = max(x * x, splat(0.0001f)) * splat(envCoef);
            const F4 e = (((shuffle<0, 0, 0, 0>(s, s) * from0 + shuffle<1, 1, 1, 1>(s, s) * from1) +
                           shuffle<2, 2, 2, 2>(s, s) * from2) +
                          shuffle<3, 3, 3, 3>(s, s) * from3) +
                         splat(env) * envAhead;
            env = lane0(shuffle<3, 3, 3, 3>(e, e));
            const F4 r = sqrt(e);
            level = max(level, r);
            // r is at least 0.01; the bound keeps a runaway level (or NaN) inside the table.
            std::uint32_t k[4];
            lowWords(truncate(min(max(r * splat(512.0f), zero()), highest)), k);
            store(curve + i, set(gainTable[k[0]], gainTable[k[1]], gainTable[k[2]], gainTable[k[3]]));
        }
        for (; i < n; ++i) {
            const float x = io[i];
            env = env * envKeep + std::max(x * x, 0.0001f) * envCoef;
            const float r = squareRoot(env);
            level = max(level, splat(r));
            curve[i] =
                gainTable[static_cast<int>(bounded(r * 512.0f, 0.0f, static_cast<float>(kTableSize - 1)))];
        }
        F4 gv = splat(g);
        for (i = 0; i < n; ++i) {
            // (An attack of 1 lands on the curve's value exactly.)
            const F4 t = splat(curve[i]);
            gv = select(greater(t, gv), gv * releaseKeep + t * release, gv * attackKeep + t * attack);
            gains[i] = lane0(gv);
        }
        g = lane0(gv);
        for (i = 0; i + 4 <= n; i += 4) {
            const F4 m = splat(mk) * mkAhead + mkSums;
            mk = lane0(shuffle<3, 3, 3, 3>(m, m));
            const F4 gi = load(gains + i);
            const F4 y = load(io + i) * gi * m;
            store(io + i, y);
            out = max(out, abs(y));
            lowest = min(lowest, gi);
        }
        for (; i < n; ++i) {
            mk = mk * mkKeep + mkStep;
            const float y = io[i] * gains[i] * mk;
            io[i] = y;
            out = max(out, splat(std::fabs(y)));
            lowest = min(lowest, splat(gains[i]));
        }
    }
    envelope = env;
    gain = g;
    makeup = mk;
    levelReading = levelReadingCopy = maxLanes(level);
    outputReading = outputReadingCopy = maxLanes(out);
    gainReading = minLanes(lowest);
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

} // namespace brondel
