// The compressor's static curve, its make-up gain and its time constants, measured on signals.
#include "effects/Compressor.h"
#include "EffectTestUtil.h"

#include <gtest/gtest.h>

using namespace brondel;
using namespace effecttest;

namespace {

constexpr float kRate = 44100.0f;

Compressor makeCompressor(float threshold, float ratio, float makeup, float attack = 0.1f,
                          float release = 0.3f) {
    Compressor c;
    c.setAttack(attack, kRate);
    c.setRelease(release, kRate);
    c.setMakeupGain(makeup);
    c.setThreshold(threshold);
    c.setRatio(ratio);
    return c;
}

// The gain the compressor settles on for a constant level (DC has RMS equal to its value).
float settledGain(Compressor& c, float level) {
    std::vector<float> x(static_cast<size_t>(kRate) * 3, level);
    c.process(x.data(), static_cast<int>(x.size()));
    return x.back() / level;
}

} // namespace

// Above the threshold the output level follows the ratio: gain = (L/T)^(1/R - 1).
TEST(Compressor, StaticCurve) {
    struct Case {
        float threshold, ratio, level;
    } cases[] = {{0.5f, 0.0f, 0.503f}, {0.5f, 1.0f, 0.503f},  {0.75f, 3.0f / 19.0f, 0.803f},
                 {1.0f, 1.0f, 1.503f}, {0.5f, 1.0f, 0.0101f}, {0.9f, 0.5f, 1.903f}};
    for (const auto& k : cases) {
        Compressor c = makeCompressor(k.threshold, k.ratio, 0.2f); // make-up 0 dB
        const double T = std::pow(10.0, (48.0 * k.threshold - 48.0) / 20.0);
        const double p = 1.0 / (1.0 + 19.0 * k.ratio) - 1.0;
        // The table is indexed by trunc(level * 512).
        const double L = std::floor(k.level * 512.0) / 512.0;
        const double expected = L > T ? std::pow(L / T, p) : 1.0;
        EXPECT_NEAR(settledGain(c, k.level), expected, 2e-3 * expected)
            << "threshold " << k.threshold << " ratio " << k.ratio << " level " << k.level;
    }
}

TEST(Compressor, TableEdges) {
    Compressor c = makeCompressor(0.0f, 0.0f, 0.2f); // 1:1
    for (float g : c.gainTable) EXPECT_EQ(g, 1.0f);
    c.setThreshold(1.0f);
    c.setRatio(1.0f);                  // 0 dB, 20:1
    EXPECT_EQ(c.gainTable[512], 1.0f); // level 1.0 is not above the threshold
    EXPECT_NEAR(c.gainTable[768], std::pow(1.5, -0.95), 1e-6);
    // Levels of 2.0 and above use the last entry.
    Compressor d = makeCompressor(0.5f, 1.0f, 0.2f);
    EXPECT_NEAR(settledGain(d, 3.0f), d.gainTable[1023], 1e-4);
}

TEST(Compressor, MakeupGain) {
    struct Case {
        float x;
        double db;
    } cases[] = {{0.2f, 0.0}, {0.0f, -6.0}, {1.0f, 24.0}, {0.5f, 9.0}};
    for (const auto& k : cases) {
        Compressor c = makeCompressor(1.0f, 0.0f, k.x);
        EXPECT_NEAR(toDb(settledGain(c, 0.1f)), k.db, 0.01) << k.x;
    }
    Compressor c = makeCompressor(1.0f, 0.0f, 0.2f);
    EXPECT_EQ(c.makeupTarget, 1.0f);
}

// Attack 0 drops the gain to the curve in one sample; a longer attack takes its time.
TEST(Compressor, AttackAndRelease) {
    Compressor fast = makeCompressor(0.5f, 1.0f, 0.2f, 0.0f);
    EXPECT_EQ(fast.attackCoef, 1.0);
    Compressor slow = makeCompressor(0.5f, 1.0f, 0.2f, 0.4f); // 100 ms
    EXPECT_NEAR(slow.attackCoef, 1.0 - std::pow(0.001, 1.0 / 4410.0), 1e-9);
    EXPECT_NEAR(slow.releaseCoef, 1.0 - std::pow(0.001, 1.0 / ((2475.0 * 0.3 + 25.0) * 44.1)), 1e-9);

    // With attack 0 the gain is the curve's value at the detected level after every sample.
    std::vector<float> x(44100, 0.9f);
    for (int i = 0; i < 500; ++i) {
        float sample = 0.9f;
        fast.process(&sample, 1);
        ASSERT_EQ(fast.gain, fast.gainTable[static_cast<int>(std::sqrt(fast.envelope) * 512.0f)]) << i;
    }
    // 100 ms: after 10 ms the gain has come about half way down, after 300 ms it has arrived.
    slow.process(x.data(), 441);
    const float early = slow.gain;
    slow.process(x.data(), 13230);
    const float target = slow.gainTable[static_cast<int>(std::sqrt(slow.envelope) * 512.0f)];
    EXPECT_GT(early, 0.3f);
    EXPECT_LT(target, 0.1f);
    EXPECT_NEAR(slow.gain, target, 0.01f * target);
}

// Below -40 dB the detector floor holds the level at 0.01, so a low threshold still reduces silence.
TEST(Compressor, DetectorFloorAndReadings) {
    Compressor c = makeCompressor(0.0f, 1.0f, 0.2f); // -48 dB, 20:1
    std::vector<float> x(44100, 0.0f);
    c.process(x.data(), 44100);
    EXPECT_NEAR(std::sqrt(c.envelope), 0.01f, 1e-5f);
    EXPECT_NEAR(c.gain, std::pow((5.0 / 512.0) / std::pow(10.0, -48.0 / 20.0), -0.95), 1e-3); // entry 5
    EXPECT_LT(c.gain, 0.5f);

    c.resetReadings();
    std::vector<float> y(2000, 0.5f);
    c.process(y.data(), 2000);
    const CompressorReadings r = c.takeReadings();
    EXPECT_EQ(r.lowestGain, c.gain); // the gain only fell during this block
    EXPECT_GT(r.level, 0.4f);
    EXPECT_EQ(r.level, r.levelCopy);
    EXPECT_NEAR(r.output, peak(y.data(), 2000), 1e-7);
    EXPECT_EQ(c.levelReading, 0.0f);
    EXPECT_EQ(c.gainReading, 1.0f);
}

// Regression: the make-up gain four samples ahead came from rounded powers and sums, so it settled a
// little off its target (0.999988 for 0 dB, a constant 0.5 coming out as 0.49999404); its closed
// form from the target lands on it exactly. Through 1:1 with make-up 0 dB the signal is unchanged.
TEST(Compressor, UnityMakeupLeavesTheSignalExactlyAsItWas) {
    for (float attack : {0.0f, 0.1f, 1.0f}) {
        Compressor c = makeCompressor(0.5f, 0.0f, 0.2f, attack, 1.0f);
        std::vector<float> x(44100, 0.5f);
        for (int pos = 0, b = 0; pos < 44100; ++b) {
            const int n = std::min(1 + (b * 37) % 300, 44100 - pos); // odd sizes, groups of four cut anywhere
            c.process(x.data() + pos, n);
            pos += n;
        }
        for (int i = 0; i < 44100; ++i) ASSERT_EQ(x[i], 0.5f) << attack << " " << i;
        EXPECT_EQ(c.makeup, 1.0f);
    }
    // A make-up gain that moved settles exactly on its new target.
    Compressor c = makeCompressor(0.5f, 0.0f, 1.0f);
    std::vector<float> x(44100 * 2, 0.1f);
    c.process(x.data(), static_cast<int>(x.size()));
    EXPECT_EQ(c.makeup, c.makeupTarget);
}
