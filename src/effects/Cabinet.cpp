#include "effects/Cabinet.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace brondel {

namespace {
constexpr double kOneConeTimes[6] = {0.00081632653, 0.0016553288, 0.0028798187,
                                     0.0033106576,  0.0044671204, 0.0078684809};
constexpr float kOneConeGains[6] = {0.17535071f, 0.15030061f, 0.15030061f,
                                    0.15030061f, 0.15030061f, 0.1252505f};
constexpr double kFourConeTimes[6] = {0.0015079365, 0.0024603175, 0.004484127,
                                      0.0053968253, 0.007896826,  0.009365079};
constexpr float kFourConeGains[6] = {0.225f, 0.225f, 0.15f, 0.15f, 0.015f, 0.015f};
} // namespace

Cabinet::Cabinet() {
    std::fill(std::begin(history), std::end(history), 0.0f);
    initStereoBiquad(highPass);
    initStereoBiquad(lowPass);
}

void Cabinet::configure(bool fourCones, float size, float sr) {
    coneType = fourCones ? 1 : 0;
    for (int t = 0; t < kTaps; ++t) {
        const double d = fourCones ? size * sr * kFourConeTimes[t] : sr * kOneConeTimes[t] * size * 0.8333;
        // Within the history whatever the size; a tap never reads the sample being written.
        taps[t].tapDelay = std::clamp(static_cast<int>(std::fmin(d, kHistorySize)), 1, kHistoryMask);
        taps[t].tapGain = fourCones ? kFourConeGains[t] : kOneConeGains[t];
    }
    const double s = size;
    if (s <= 1.0) {
        highPassHz = (1.0 / s - 1.0) * 0.25 * 2.6666667 * 250.0 + 50.0;
        const double q = (1.0 / s - 1.0) * 0.25;
        lowPassHz = q * q * 10000.0 + 5500.0;
    } else {
        highPassHz = 50.0 - std::pow(10.0, s - 1.0);
        lowPassHz = 5500.0 - std::pow(1000.0, s - 1.0);
    }
    designButterworthHighPass(highPass, highPassHz, sr);
    designButterworthLowPass(lowPass, lowPassHz, sr);
    writePos = 0;
}

void Cabinet::clear() {
    std::fill(std::begin(history), std::end(history), 0.0f);
    clearStereoBiquad(highPass);
    clearStereoBiquad(lowPass);
    writePos = 0;
}

void Cabinet::process(float* buffer, int frames) {
    StereoBiquad hp = highPass, lp = lowPass;
    Tap t[kTaps];
    std::copy(std::begin(taps), std::end(taps), t);
    int pos = writePos;
    for (int i = 0; i < frames; ++i) {
        const float x = buffer[i];
        float r = 0.0f;
        for (const Tap& tap : t) r += tap.tapGain * history[(pos - tap.tapDelay) & kHistoryMask];
        history[pos] = x;
        pos = (pos + 1) & kHistoryMask;
        const float y = (1.2f * r + 0.8f * x) * 0.75f;
        buffer[i] = runDirectForm1(lp, runDirectForm1(hp, y));
    }
    highPass = hp;
    lowPass = lp;
    writePos = pos;
}

} // namespace brondel
