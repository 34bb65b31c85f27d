#include "effects/Compressor.h"

#include "effects/Bounds.h"
#include "effects/Glide.h"
#include "effects/Simd.h"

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

// State in locals for the block: stores to the buffer could otherwise alias it. The detector and the
// make-up steps v + (t - v) c run as v (1 - c) + t c, one multiply and one add on the
// sample-to-sample path. The gain falls by the attack coefficient and rises by the release one:
// whichever of the two is the slower, its step is the smaller one for a rise and the larger one for a
// fall, so the step taken is always the smaller result (release slower) or always the larger one
// (attack slower), and the sign test leaves the loop's recurrence.
void Compressor::process(float* buffer, int frames) {
    using simd::squareRoot;
    float env = envelope, g = gain, mk = makeup;
    float level = levelReading, out = outputReading, lowest = gainReading;
    const float envCoef = envelopeCoef, envKeep = 1.0f - envelopeCoef;
    const float mkStep = makeupTarget * makeupCoef, mkKeep = 1.0f - makeupCoef;
    const float release = static_cast<float>(releaseCoef), attack = static_cast<float>(attackCoef);
    const bool releaseSlower = releaseCoef <= attackCoef;
    for (int i = 0; i < frames; ++i) {
        const float x = buffer[i];
        const float s = std::max(x * x, 0.0001f);
        env = env * envKeep + s * envCoef;
        const float r = squareRoot(env);
        level = std::max(level, r);
        // r is at least 0.01; the bound keeps a runaway level (or NaN) inside the table.
        const float t =
            gainTable[static_cast<int>(bounded(r * 512.0f, 0.0f, static_cast<float>(kTableSize - 1)))];
        // (An attack of 1 lands on the curve's value exactly, as a plain step does.)
        const float d = t - g;
        const float byRelease = g + d * release, byAttack = g + d * attack;
        g = releaseSlower ? std::min(byRelease, byAttack) : std::max(byRelease, byAttack);
        mk = mk * mkKeep + mkStep;
        const float y = x * g * mk;
        buffer[i] = y;
        out = std::max(out, std::fabs(y));
        lowest = std::min(lowest, g);
    }
    envelope = env;
    gain = g;
    makeup = mk;
    levelReading = levelReadingCopy = level;
    outputReading = outputReadingCopy = out;
    gainReading = lowest;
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
