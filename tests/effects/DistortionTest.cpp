// The distortion's voicings on silence, DC and tones; its drive glide.
#include "effects/Distortion.h"
#include "EffectTestUtil.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

using namespace brondel;
using namespace effecttest;

namespace {

constexpr float kRate = 44100.0f;

Distortion makeDistortion(float mode, float boost) {
    Distortion d;
    d.setMode(mode);
    d.setBoost(boost);
    d.clearState();
    return d;
}

const float kModes[3] = {0.0f, 0.5f, 1.0f}; // Heavy, Tube, Clean

} // namespace

TEST(Distortion, SilenceStaysExactlyZero) {
    for (float mode : kModes) {
        Distortion d = makeDistortion(mode, 0.7f);
        std::vector<float> x(4096, 0.0f);
        d.process(x.data(), 4096);
        EXPECT_EQ(peak(x.data(), 4096), 0.0f) << mode;
    }
}

// Full-scale DC saturates at the end of the table and is then removed by the 40/50 Hz high-pass.
TEST(Distortion, DcSaturatesAndIsRemoved) {
    for (float mode : kModes) {
        Distortion d = makeDistortion(mode, 1.0f);
        std::vector<float> x(static_cast<size_t>(kRate), 1.0f);
        d.process(x.data(), static_cast<int>(x.size()));
        EXPECT_TRUE(allFinite(x.data(), static_cast<int>(x.size())));
        EXPECT_LT(peak(x.data(), 4410), 4.0f) << mode; // clipped before the post-filters
        // The float high-pass leaves a rounding residue of a few thousandths on a constant input.
        EXPECT_LT(std::fabs(x.back()), 5e-3f) << mode;
    }
    Distortion d;
    EXPECT_FLOAT_EQ(d.shapeTable[4095], static_cast<float>(std::tanh(3.998046875)));
    EXPECT_EQ(d.shapeTable[2048], 0.0f);
}

// The bias of "Tube" and "Clean" bends the curve: a sine gains a second harmonic there, while the
// symmetric "Heavy" adds odd harmonics only.
TEST(Distortion, AsymmetryOfTheBiasedVoicings) {
    const double f = 441.0;
    auto harmonics = [&](float mode) {
        Distortion d = makeDistortion(mode, 0.8f);
        auto x = sine(f, kRate, 44100, 0.5);
        d.process(x.data(), 44100);
        const float* tail = x.data() + 22000; // 220 whole periods
        const double h1 = magnitudeAt(tail, 22000, f, kRate);
        return std::pair(magnitudeAt(tail, 22000, 2 * f, kRate) / h1,
                         magnitudeAt(tail, 22000, 3 * f, kRate) / h1);
    };
    const auto heavy = harmonics(0.0f), tube = harmonics(0.5f), clean = harmonics(1.0f);
    EXPECT_LT(heavy.first, 1e-5);
    EXPECT_GT(heavy.second, 0.05);
    EXPECT_GT(tube.first, 100 * heavy.first);
    EXPECT_GT(clean.first, 100 * heavy.first);
    EXPECT_GT(tube.first, 1e-3); // the stronger bias
    EXPECT_GT(clean.first, 1e-4);
}

TEST(Distortion, DriveGlidesAndSnaps) {
    Distortion d;
    d.setBoost(0.0f);
    EXPECT_EQ(d.driveTarget, 1.0f);
    d.setBoost(1.0f);
    EXPECT_EQ(d.driveTarget, 16.0f);
    EXPECT_EQ(d.drive, 0.25f);
    const double coef = 1.0 - std::pow(0.001, 1.0 / (0.2 * kRate));
    std::vector<float> x(1, 0.0f);
    d.process(x.data(), 1);
    EXPECT_NEAR(d.drive, 0.25 + (16.0 - 0.25) * coef, 1e-6);
    // It snaps once within 1 %: roughly 0.2 s * log(1575/16)/log(1000) later.
    int samples = 1;
    while ((d.modeFlags & 4) && samples < 44100) {
        d.process(x.data(), 1);
        ++samples;
    }
    EXPECT_EQ(d.drive, 16.0f);
    EXPECT_NEAR(samples, 0.2 * kRate * std::log(15.75 / 0.16) / std::log(1000.0), 30);
}

TEST(Distortion, VoicingIndexThreeLeavesTheBufferAlone) {
    Distortion d;
    d.setMode(1.25f); // trunc(3.0): cannot come from a parameter in 0..1
    EXPECT_EQ(d.voicing(), 3);
    auto x = noise(256, 1.0f);
    const auto before = x;
    d.process(x.data(), 256);
    EXPECT_EQ(x, before);
}

// Clearing after a program change restarts the filters but keeps the drive where it is.
TEST(Distortion, ClearStateKeepsTheDrive) {
    Distortion d = makeDistortion(0.5f, 0.5f);
    auto x = sine(100, kRate, 4000, 0.9);
    d.process(x.data(), 4000);
    const float drive = d.drive;
    d.clearState();
    EXPECT_EQ(d.bias, 0.0f);
    EXPECT_EQ(d.lastSample, 0.0f);
    EXPECT_EQ(d.drive, drive);
    for (const auto& v : d.sections)
        for (const auto& s : v) EXPECT_EQ(s.state[0], 0.0f);
}

// Regression: the low sections ran in float, whose rounding against their state (thousands of times
// the input) was noise at -57 dB of the output at 44.1 kHz and -20 dB at 384 kHz. A steady input
// gives a steady output (a constant the high-pass then removes), so what is left is that noise.
TEST(Distortion, LowSectionsAddNoNoiseAtHighRates) {
    platform::ScopedFlushToZero ftz;
    for (float sr : {44100.0f, 384000.0f})
        for (float mode : kModes) {
            Distortion d;
            d.prepare(sr);
            d.setMode(mode);
            d.setBoost(0.5f);
            d.clearState();
            const int n = static_cast<int>(sr) * 2;
            std::vector<float> x(static_cast<size_t>(n), 0.25f);
            for (int pos = 0; pos < n; pos += 256) d.process(x.data() + pos, std::min(256, n - pos));
            const int last = static_cast<int>(sr * 0.1f);
            EXPECT_LT(peak(x.data() + n - last, last), 1e-5f) << sr << " " << mode;
        }
}
