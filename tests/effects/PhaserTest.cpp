// The phaser's notches, its sweep, its feedback and its refusals.
#include "effects/Phaser.h"
#include "EffectTestUtil.h"
#include "effects/Biquad.h"

#include <gtest/gtest.h>

#include <complex>

using namespace brondel;
using namespace effecttest;

namespace {

constexpr float kRate = 44100.0f;

// |1 + H(f)| of the left chain at the current sweep position: the stereo output without feedback.
double predictedResponse(const Phaser& p, double hz) {
    const std::complex<double> z1 = std::polar(1.0, -kTwoPi * hz / kRate);
    std::complex<double> h = 1.0;
    const int pos = Phaser::integerPart(p.sweepPos);
    for (const auto& s : p.stages) {
        const double c = p.coefTable[pos + s.tableOffset].coef;
        h *= (c - z1) / (1.0 - c * z1);
    }
    return std::abs(1.0 + h);
}

// The lowest of the notches.
double predictedNotch(const Phaser& p) {
    double previous = predictedResponse(p, 20.0);
    for (double hz = 20.0 * 1.001; hz < 20000.0; hz *= 1.001) {
        const double here = predictedResponse(p, hz);
        if (here < 0.1 && here <= previous && here <= predictedResponse(p, hz * 1.001)) return hz;
        previous = here;
    }
    return 0.0;
}

double measuredLevel(Phaser& p, double hz) {
    auto x = sine(hz, kRate, 22050);
    std::vector<float> l(x.size()), r(x.size());
    p.process(x.data(), l.data(), r.data(), 22050);
    return rms(l.data() + 11025, 11025) * std::sqrt(2.0);
}

// A standing phaser (depth 0) in stereo mode at the given frequency parameter.
Phaser standing(float freq) {
    Phaser p;
    p.setMode(1);
    p.setFeedback(0.0f);
    p.setDepth(0.0f);
    p.setFreq(freq);
    std::vector<float> z(4, 0.0f), l(4), r(4);
    p.process(z.data(), l.data(), r.data(), 4); // hands the sweep over
    p.reset();
    return p;
}

} // namespace

// Dry plus allpass chain: a notch where the chain turns the phase by 180 degrees, and it moves up with
// "Pha.Freq" (1152 table entries of 1/256 octave over the range: 4.5 octaves).
TEST(Phaser, NotchSitsWhereTheChainPredictsAndMovesWithTheFrequency) {
    Phaser low = standing(0.2f), high = standing(0.8f);
    const double fLow = predictedNotch(low), fHigh = predictedNotch(high);
    EXPECT_NEAR(std::log2(fHigh / fLow), 0.6 * 4.5, 0.1);
    for (Phaser* p : {&low, &high}) {
        const double notch = predictedNotch(*p);
        EXPECT_LT(toDb(measuredLevel(*p, notch)), -30.0) << notch;
        for (double hz : {60.0, 1000.0, 5000.0})
            EXPECT_NEAR(measuredLevel(*p, hz), predictedResponse(*p, hz), 0.01) << hz;
    }
}

// The sweep runs as a triangle between centre -/+ 512 * depth entries and comes back.
TEST(Phaser, SweepCoversItsRangeAsATriangle) {
    Phaser p;
    p.setMode(0);
    p.setFreq(0.5f);
    p.setDepth(1.0f);
    p.setRate(0.5f);
    const double rateHz = 19.9 * 0.25 + 0.1;
    const int period = static_cast<int>(4.0 * kRate / rateHz); // up and down through 1024 entries
    std::vector<float> z(1, 0.0f), l(1), r(1);
    int lowest = 100000, highest = -1;
    for (int i = 0; i < period; ++i) {
        p.process(z.data(), l.data(), r.data(), 1);
        const int pos = Phaser::integerPart(p.sweepPos);
        lowest = std::min(lowest, pos);
        highest = std::max(highest, pos);
    }
    const int centre = static_cast<int>(1152 * 0.5 + 768);
    EXPECT_NEAR(lowest, centre - 512, 2);
    EXPECT_NEAR(highest, centre + 512, 2);
}

// Mono mode without feedback: both outputs the same allpass copy, flat in level.
TEST(Phaser, MonoModeIsAnAllpassOnBothSides) {
    Phaser p;
    p.setMode(0);
    auto x = sine(700, kRate, 22050, 0.5);
    std::vector<float> l(x.size()), r(x.size());
    p.process(x.data(), l.data(), r.data(), 22050);
    EXPECT_EQ(l, r);
    EXPECT_NEAR(rms(l.data() + 11025, 11025), rms(x.data() + 11025, 11025), 1e-3);
}

TEST(Phaser, FeedbackGainFromTheParameter) {
    Phaser p;
    p.setFeedback(0.14f); // N = 0
    EXPECT_EQ(p.feedbackTarget, 0.0f);
    p.setFeedback(1.0f); // N = 44
    EXPECT_NEAR(p.feedbackTarget, std::pow(0.001, 1.0 / 44), 1e-6);
    EXPECT_NEAR(p.feedbackTarget, 0.855f, 0.001f);
}

// Regression: a reset (every program change and every switch-on) or a mode change used to zero the
// feedback target, and the feedback the user set then faded away.
TEST(Phaser, ResetAndModeChangeKeepTheFeedback) {
    Phaser p;
    p.setMode(0);
    p.setFeedback(1.0f);
    std::vector<float> z(2000, 0.0f), l(2000), r(2000);
    p.process(z.data(), l.data(), r.data(), 2000);
    const float set = p.feedbackTarget;
    EXPECT_EQ(p.feedback, set);
    p.reset();
    p.process(z.data(), l.data(), r.data(), 2000);
    EXPECT_EQ(p.feedback, set);
    p.setMode(1);
    p.process(z.data(), l.data(), r.data(), 2000);
    EXPECT_EQ(p.feedback, set);
    EXPECT_EQ(p.feedbackTarget, set);
}

// Regression: with depth 0 the sweep stood still wherever it had been, so "Pha.Freq" did nothing.
TEST(Phaser, FrequencyMovesAStandingSweep) {
    Phaser p;
    p.setMode(0);
    p.setDepth(1.0f);
    std::vector<float> z(5000, 0.0f), l(5000), r(5000);
    p.process(z.data(), l.data(), r.data(), 5000);
    p.setDepth(0.0f);
    p.setFreq(0.9f);
    p.process(z.data(), l.data(), r.data(), 1);
    EXPECT_EQ(Phaser::integerPart(p.sweepPos), static_cast<int>(1152 * 0.9f + 768));
    p.process(z.data(), l.data(), r.data(), 5000);
    EXPECT_EQ(Phaser::integerPart(p.sweepPos), static_cast<int>(1152 * 0.9f + 768));
}

TEST(Phaser, RefusesRatesAndValuesOutOfRange) {
    Phaser p;
    EXPECT_TRUE(p.prepare(48000.0f, true));
    EXPECT_FALSE(p.prepare(4000.0f, true));
    EXPECT_FALSE(p.prepare(400000.0f, true));
    EXPECT_EQ(p.sampleRate, 48000.0f);
    EXPECT_TRUE(p.prepare(8000.0f, true));
    EXPECT_TRUE(p.prepare(384000.0f, true));
    EXPECT_EQ(p.coefTable[Phaser::kTableSize - 1].coef,
              static_cast<float>((1.0 - kPi * 20.0 * std::exp2(2815.0 / 256.0) / 384000.0) /
                                 (1.0 + kPi * 20.0 * std::exp2(2815.0 / 256.0) / 384000.0)));

    const float freq = p.freqParam;
    EXPECT_FALSE(p.setFreq(1.5f));
    EXPECT_FALSE(p.setDepth(-0.1f));
    EXPECT_FALSE(p.setRate(2.0f));
    EXPECT_FALSE(p.setFeedback(1.01f));
    EXPECT_FALSE(p.setFreq(std::nanf("")));
    EXPECT_FALSE(p.setMode(2));
    EXPECT_EQ(p.freqParam, freq);
    EXPECT_FALSE(p.sweepPending);
}

// The fixed-point numbers: integer part, then the fraction scaled by 2^32 - 1.
TEST(Phaser, FixedPoint) {
    EXPECT_EQ(Phaser::toFixed(1280.5), (std::int64_t(1280) << 32) + 2147483647);
    EXPECT_EQ(Phaser::integerPart(Phaser::toFixed(-0.25)), -1);
    EXPECT_EQ(Phaser::integerPart(-Phaser::toFixed(3.5)), -4);
}
