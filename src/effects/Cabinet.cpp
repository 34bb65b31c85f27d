#include "effects/Cabinet.h"

#include "dsp/Simd.h"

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
        // Within the history whatever the size; a tap never reads the sample being written, nor one of
        // the three after it (processed together with it).
        taps[t].tapDelay = std::clamp(static_cast<int>(std::fmin(d, kHistorySize)), 1, kHistoryMask - 3);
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

// In stretches of kChunk samples and two passes, the reflections and then the speaker's band, so that
// each loop is short enough for the processor to overlap its samples. The reflections of four
// neighbouring samples are read side by side (each lane the same sum in the same order); the four
// samples are written to the history first, which is what their reads would see one by one, since a
// tap lies at least one sample back.
void Cabinet::process(float* buffer, int frames) {
    using namespace simd;
    constexpr int kChunk = 64;
    StereoBiquad hp = highPass, lp = lowPass;
    Tap t[kTaps];
    std::copy(std::begin(taps), std::end(taps), t);
    int pos = writePos;
    float* const h = history;
    const auto write = [h](int p, float x) {
        h[p] = x;
        if (p < 3) h[p + kHistorySize] = x;
    };
    alignas(16) float mixed[kChunk];
    for (int start = 0; start < frames; start += kChunk) {
        const int n = std::min(kChunk, frames - start);
        float* const io = buffer + start;
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            const F4 x = load(io + i);
            for (int k = 0; k < 4; ++k) write((pos + k) & kHistoryMask, io[i + k]);
            F4 r = zero();
            for (const Tap& tap : t) r = r + tap.tapGain * load(h + ((pos - tap.tapDelay) & kHistoryMask));
            store(mixed + i, (1.2f * r + 0.8f * x) * 0.75f);
            pos = (pos + 4) & kHistoryMask;
        }
        for (; i < n; ++i) {
            const float x = io[i];
            float r = 0.0f;
            for (const Tap& tap : t) r += tap.tapGain * h[(pos - tap.tapDelay) & kHistoryMask];
            write(pos, x);
            pos = (pos + 1) & kHistoryMask;
            mixed[i] = (1.2f * r + 0.8f * x) * 0.75f;
        }
        for (i = 0; i < n; ++i) io[i] = runDirectForm1(lp, runDirectForm1(hp, mixed[i]));
    }
    highPass = hp;
    lowPass = lp;
    writePos = pos;
}

} // namespace brondel
