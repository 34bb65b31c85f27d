#include "effects/Phaser.h"

#include "dsp/Simd.h"
#include "effects/Biquad.h"
#include "effects/Glide.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <type_traits>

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

namespace {

// One chain of four allpass stages with its coefficients, run so that the feedback loop is short.
// Stage k computes y_k = c_k y_(k-1) + h_k, where h_k = c_k y1 - x1 comes from its previous input and
// output (y_0 is the chain's input). Written out, y_k = P_k in + Q_k with P_k the product of the first
// k coefficients and Q_k a sum of the h's; the input reaches the output through one multiply and one
// add instead of four of each, and the feedback only waits for that.
// (With vectors for T the lanes are independent chains: the two of the stereo mode side by side.)
template <class T> struct Chain {
    T c1, c2, c3, c4;     // this sample's coefficients
    T p2, p3, p4;         // c1 c2, c1 c2 c3, c1 c2 c3 c4
    T c23, c34, c234;     // c2 c3, c3 c4, c2 c3 c4
    T h1, h2, h3, h4;     // the stages' history terms for this sample
    T in, y1, y2, y3, y4; // the last sample's input and stage outputs

    void setCoefficients(T a, T b, T c, T d) {
        c1 = a, c2 = b, c3 = c, c4 = d;
        p2 = c1 * c2, p3 = p2 * c3, p4 = p3 * c4;
        c23 = c2 * c3, c34 = c3 * c4, c234 = c2 * c34;
    }
    // From the stages' previous inputs and outputs, with this sample's coefficients.
    void setHistory(const T* x1, const T* yPrevious) {
        h1 = c1 * yPrevious[0] - x1[0];
        h2 = c2 * yPrevious[1] - x1[1];
        h3 = c3 * yPrevious[2] - x1[2];
        h4 = c4 * yPrevious[3] - x1[3];
    }
    T run(T input) {
        in = input;
        y1 = c1 * in + h1;
        y2 = p2 * in + (c2 * h1 + h2);
        y3 = p3 * in + ((c23 * h1 + c3 * h2) + h3);
        y4 = p4 * in + ((c234 * h1 + c34 * h2) + (c4 * h3 + h4));
        return y4;
    }
    // After the coefficients of the next sample are set: its history terms.
    void advance() {
        h1 = c1 * y1 - in;
        h2 = c2 * y2 - y1;
        h3 = c3 * y3 - y2;
        h4 = c4 * y4 - y3;
    }
};

} // namespace

// The state lives in locals for the block; the setters never run while a block is processed, so a
// pending hand-over can only be there at its start (it takes effect after the first sample). The
// stages' coefficients are looked up again only when the sweep's table index moves.
template <bool Stereo> void Phaser::run(const float* input, float* left, float* right, int frames) {
    float fb = feedback, lastL = lastLeft, lastR = lastRight;
    std::int64_t pos64 = sweepPos, step = sweepStep, low = sweepLow, high = sweepHigh;
    bool gliding = feedbackGliding;
    const float fbTarget = feedbackTarget;
    int offset[kStages];
    for (int k = 0; k < kStages; ++k) offset[k] = stages[k].tableOffset;
    const auto coef = [this](int index) { return coefTable[std::clamp(index, 0, kTableSize - 1)].coef; };
    using namespace simd;
    // Mono: one chain in scalars. Stereo: the left chain in lane 0, the right one in lane 1.
    using Value = std::conditional_t<Stereo, F4, float>;
    Chain<Value> ch{};
    int cachedPos = integerPart(pos64), cachedSum = integerPart(high) + integerPart(low);
    // The right chain's way: the sum of the ends minus the position.
    const auto lookUp = [&] {
        float c[kStages];
        for (int k = 0; k < kStages; ++k) c[k] = coef(cachedPos + offset[k]);
        if constexpr (Stereo) {
            float m[kStages];
            for (int k = 0; k < kStages; ++k) m[k] = coef(cachedSum - cachedPos - offset[k]);
            ch.setCoefficients(set(c[0], m[0], 0.0f, 0.0f), set(c[1], m[1], 0.0f, 0.0f),
                               set(c[2], m[2], 0.0f, 0.0f), set(c[3], m[3], 0.0f, 0.0f));
        } else {
            ch.setCoefficients(c[0], c[1], c[2], c[3]);
        }
    };
    lookUp();
    {
        Value x1[kStages], y1[kStages];
        for (int k = 0; k < kStages; ++k) {
            if constexpr (Stereo) {
                x1[k] = set(stages[k].leftX1, stages[k].rightX1, 0.0f, 0.0f);
                y1[k] = set(stages[k].leftY1, stages[k].rightY1, 0.0f, 0.0f);
            } else {
                x1[k] = stages[k].leftX1, y1[k] = stages[k].leftY1;
            }
        }
        ch.setHistory(x1, y1);
    }
    Value last;
    if constexpr (Stereo)
        last = set(lastL, lastR, 0.0f, 0.0f);
    else
        last = lastL;
    for (int i = 0; i < frames; ++i) {
        const float x = input[i];
        if constexpr (Stereo) {
            const F4 y = ch.run(splat(fb) * last + splat(x));
            last = y;
            const F4 out = splat(x) + y;
            left[i] = lane0(out);
            right[i] = lane0(shuffle<1, 1, 1, 1>(out, out));
        } else {
            // Both outputs are the one chain (both chains would see the same input and coefficients).
            const float y = ch.run(fb * last + x);
            last = y;
            left[i] = y;
            right[i] = y;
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
        const int pos = integerPart(pos64), sum = integerPart(high) + integerPart(low);
        if (pos != cachedPos || sum != cachedSum) {
            cachedPos = pos;
            cachedSum = sum;
            lookUp();
        }
        ch.advance();
        if (gliding && linearGlide(fb, fbTarget, 0.001f, 0.002f)) gliding = false;
    }
    if (frames > 0) {
        // Each stage's last input and output, as the plain form keeps them.
        const Value x1[kStages] = {ch.in, ch.y1, ch.y2, ch.y3}, y1[kStages] = {ch.y1, ch.y2, ch.y3, ch.y4};
        for (int k = 0; k < kStages; ++k) {
            if constexpr (Stereo) {
                stages[k].leftX1 = lane0(x1[k]), stages[k].rightX1 = lane(x1[k], 1);
                stages[k].leftY1 = lane0(y1[k]), stages[k].rightY1 = lane(y1[k], 1);
            } else {
                stages[k].leftX1 = x1[k], stages[k].leftY1 = y1[k];
            }
        }
    }
    if constexpr (Stereo) {
        lastL = lane0(last);
        lastR = lane(last, 1);
    } else {
        lastL = lastR = last;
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

// Each sample the position moves by the step, unless that move would reach the end it heads for: then
// the step turns round and the position stays. So a run of moves ends in one sample that only turns.
void Phaser::advanceSweep(std::int64_t n) {
    while (n > 0 && sweepStep != 0) { // (a step of 0 never moves, and turning it round changes nothing)
        const std::int64_t size = sweepStep > 0 ? sweepStep : -sweepStep;
        const std::int64_t room = sweepStep > 0 ? sweepHigh - sweepPos : sweepPos - sweepLow;
        const std::int64_t moves = room > 0 ? (room - 1) / size : 0; // before the turning sample
        if (n <= moves) {
            sweepPos += n * sweepStep;
            return;
        }
        sweepPos += moves * sweepStep;
        sweepStep = -sweepStep;
        n -= moves + 1;
    }
}

void Phaser::skip(int frames) {
    if (frames <= 0 || (mode != 0 && mode != 1)) return;
    advanceSweep(1);
    if (sweepPending) handOver();
    advanceSweep(frames - 1);
    for (int i = 0; i < frames && feedbackGliding; ++i)
        if (linearGlide(feedback, feedbackTarget, 0.001f, 0.002f)) feedbackGliding = false;
}

} // namespace brondel
