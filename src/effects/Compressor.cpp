#include "effects/Compressor.h"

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

// State in locals for the block: stores to the buffer could otherwise alias it.
void Compressor::process(float* buffer, int frames) {
    float env = envelope, g = gain, mk = makeup;
    float level = levelReading, out = outputReading, lowest = gainReading;
    const float envCoef = envelopeCoef, mkTarget = makeupTarget, mkCoef = makeupCoef;
    const double release = releaseCoef, attack = attackCoef;
    for (int i = 0; i < frames; ++i) {
        const float x = buffer[i];
        const float s = std::max(x * x, 0.0001f);
        env += (s - env) * envCoef;
        const float r = std::sqrt(env);
        level = std::max(level, r);
        // r is at least 0.01; the bound keeps a runaway level (or NaN) inside the table.
        const int k = static_cast<int>(bounded(r * 512.0f, 0.0f, static_cast<float>(kTableSize - 1)));
        const float d = gainTable[k] - g;
        g = static_cast<float>(g + d * (d > 0.0f ? release : attack));
        mk += (mkTarget - mk) * mkCoef;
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
