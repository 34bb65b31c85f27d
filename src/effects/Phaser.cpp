#include "effects/Phaser.h"

#include "effects/Biquad.h"
#include "effects/Glide.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace brondel {

namespace {
constexpr int kOffsets[Phaser::kStages] = {0, 1, 232, 233};
bool inUnitRange(float x) {
    return x >= 0.0f && x <= 1.0f;
}
} // namespace

Phaser::Phaser() {
    prepare(44100.0f, false);
}

std::int64_t Phaser::toFixed(double v) {
    const double whole = std::floor(v);
    const auto fraction = static_cast<std::uint32_t>((v - whole) * 4294967295.0);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(whole)) << 32) |
           fraction;
}

bool Phaser::prepare(float sr, bool keepParams) {
    if (!(sr >= 8000.0f && sr <= 384000.0f)) return false;
    sampleRate = sr;
    if (!keepParams) {
        freqParam = 0.5f;
        depthParam = 0.5f;
        rateParam = 0.1f;
        feedbackParam = 0.0f;
        for (int s = 0; s < kStages; ++s) stages[s].tableOffset = kOffsets[s];
        mode = -1;
        setMode(0);
    }
    buildTable();
    computeSweep(19.99, sweepLow, sweepHigh, sweepStep);
    pendingLow = sweepLow;
    pendingHigh = sweepHigh;
    pendingStep = sweepStep;
    sweepPos = toFixed(1152.0 * freqParam + 768.0);
    // Current and target feedback both from the parameter at the new rate (no glide to start with).
    feedback = feedbackTarget = feedbackGainOf(feedbackParam);
    sweepPending = false;
    feedbackGliding = false;
    reset();
    return true;
}

void Phaser::buildTable() {
    for (int i = 0; i < kTableSize; ++i) {
        const double f = std::min(20.0 * std::exp2(i / 256.0), sampleRate / 2.0);
        const double omega = kPi * f / sampleRate;
        coefTable[i].omega = static_cast<float>(omega);
        coefTable[i].coef = static_cast<float>((1.0 - omega) / (1.0 + omega));
    }
}

bool Phaser::setMode(int m) {
    if (m != 0 && m != 1) return false;
    if (m == mode) return true;
    mode = m;
    for (Stage& s : stages) s.leftX1 = s.leftY1 = s.rightX1 = s.rightY1 = 0.0f;
    lastLeft = lastRight = 0.0f;
    // The table depends on the rate only, and the feedback target is the user's: both stay.
    return true;
}

void Phaser::computeSweep(double rateFactor, std::int64_t& low, std::int64_t& high,
                          std::int64_t& step) const {
    const double centre = 1152.0 * freqParam + 768.0;
    const double span = 512.0 * depthParam;
    low = toFixed(centre - span);
    high = toFixed(centre + span);
    const double samplesPerSweep = 1000.0 / (rateFactor * rateParam * rateParam + 0.1) * sampleRate * 0.001;
    step = toFixed(span / samplesPerSweep);
}

bool Phaser::setFreq(float x) {
    if (!inUnitRange(x)) return false;
    freqParam = x;
    computeSweep(19.99, pendingLow, pendingHigh, pendingStep);
    sweepPending = true;
    return true;
}

bool Phaser::setDepth(float x) {
    if (!inUnitRange(x)) return false;
    depthParam = x;
    computeSweep(19.99, pendingLow, pendingHigh, pendingStep);
    sweepPending = true;
    return true;
}

bool Phaser::setRate(float x) {
    if (!inUnitRange(x)) return false;
    rateParam = x;
    computeSweep(19.9, pendingLow, pendingHigh, pendingStep);
    sweepPending = true;
    return true;
}

float Phaser::feedbackGainOf(float x) const {
    const int n = static_cast<int>(sampleRate * x * x * 0.001f + 0.0001f);
    return n == 0 ? 0.0f : static_cast<float>(std::pow(0.001, 1.0 / n));
}

bool Phaser::setFeedback(float x) {
    if (!inUnitRange(x)) return false;
    feedbackParam = x;
    feedbackTarget = feedbackGainOf(x);
    feedbackGliding = true;
    return true;
}

void Phaser::reset() {
    for (Stage& s : stages) s.leftX1 = s.leftY1 = s.rightX1 = s.rightY1 = 0.0f;
    lastLeft = lastRight = 0.0f;
}

void Phaser::handOver() {
    sweepLow = pendingLow;
    sweepHigh = pendingHigh;
    sweepStep = sweepStep < 0 ? -pendingStep : pendingStep;
    // A sweep that stands still would otherwise stay wherever the old one was, and "Pha.Freq" would
    // change nothing while the depth is 0.
    if (pendingStep == 0) sweepPos = sweepLow;
    sweepPending = false;
}

// One allpass stage, y = (x + y1) c - x1, arranged so that only one multiply and one add lie between
// its input and its output: the feedback loop runs through all four stages every sample.
static inline float allpass(float x, float c, float& x1, float& y1) {
    const float y = c * x + (c * y1 - x1);
    x1 = x;
    y1 = y;
    return y;
}

// The state lives in locals for the block; the setters never run while a block is processed, so a
// pending hand-over can only be there at its start (it takes effect after the first sample). The
// stages' coefficients are looked up again only when the sweep's table index moves.
template <bool Stereo> void Phaser::run(const float* input, float* left, float* right, int frames) {
    float lx[kStages], ly[kStages], rx[kStages], ry[kStages];
    int offset[kStages];
    for (int k = 0; k < kStages; ++k) {
        lx[k] = stages[k].leftX1, ly[k] = stages[k].leftY1;
        rx[k] = stages[k].rightX1, ry[k] = stages[k].rightY1;
        offset[k] = stages[k].tableOffset;
    }
    float fb = feedback, lastL = lastLeft, lastR = lastRight;
    std::int64_t pos64 = sweepPos, step = sweepStep, low = sweepLow, high = sweepHigh;
    bool gliding = feedbackGliding;
    const float fbTarget = feedbackTarget;
    float cl[kStages] = {}, cr[kStages] = {};
    int cachedPos = 0, cachedSum = 0;
    bool cached = false;
    for (int i = 0; i < frames; ++i) {
        const float x = input[i];
        float l = fb * lastL + x;
        float r = fb * lastR + x;
        const int pos = integerPart(pos64);
        const int sum = integerPart(high) + integerPart(low); // the right chain's way: sum - pos
        if (!cached || pos != cachedPos || sum != cachedSum) {
            cached = true;
            cachedPos = pos;
            cachedSum = sum;
            for (int k = 0; k < kStages; ++k) {
                cl[k] = coefTable[std::clamp(pos + offset[k], 0, kTableSize - 1)].coef;
                if (Stereo) cr[k] = coefTable[std::clamp(sum - pos - offset[k], 0, kTableSize - 1)].coef;
            }
        }
        for (int k = 0; k < kStages; ++k) {
            l = allpass(l, cl[k], lx[k], ly[k]);
            if (Stereo) r = allpass(r, cr[k], rx[k], ry[k]);
        }
        // In mono both chains see the same input and coefficients: one computes for both.
        if (!Stereo) r = l;
        lastL = l;
        lastR = r;
        if (Stereo) {
            left[i] = x + l;
            right[i] = x + r;
        } else {
            left[i] = l;
            right[i] = r;
        }

        const std::int64_t before = pos64;
        pos64 += step;
        if ((step > 0 && pos64 >= high) || (step <= 0 && pos64 <= low)) {
            step = -step;
            pos64 = before;
        }
        if (i == 0 && sweepPending) {
            sweepPos = pos64;
            sweepStep = step;
            handOver();
            pos64 = sweepPos;
            step = sweepStep;
            low = sweepLow;
            high = sweepHigh;
        }
        if (gliding && linearGlide(fb, fbTarget, 0.001f, 0.002f)) gliding = false;
    }
    for (int k = 0; k < kStages; ++k) {
        stages[k].leftX1 = lx[k], stages[k].leftY1 = ly[k];
        stages[k].rightX1 = rx[k], stages[k].rightY1 = ry[k];
    }
    feedback = fb;
    lastLeft = lastL;
    lastRight = lastR;
    sweepPos = pos64;
    sweepStep = step;
    feedbackGliding = gliding;
}

void Phaser::process(const float* input, float* left, float* right, int frames) {
    if (mode == 0)
        run<false>(input, left, right, frames);
    else if (mode == 1)
        run<true>(input, left, right, frames);
}

} // namespace brondel
