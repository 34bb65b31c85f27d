// Chorus and flanger: dry/wet, the chorus taps, the flanger's comb and its settings.
#include "EffectTestUtil.h"
#include "effects/Chorus.h"
#include "effects/KivFlanger.h"

#include <gtest/gtest.h>

using namespace brondel;
using namespace effecttest;

namespace {
constexpr float kRate = 44100.0f;
}

TEST(Chorus, DryAndWet) {
    for (int mode : {0, 1}) {
        Chorus c;
        c.setMode(mode);
        c.setMix(0.0f);
        auto x = noise(4096, 0.8f);
        std::vector<float> l(4096), r(4096);
        c.process(x.data(), l.data(), r.data(), 4096);
        EXPECT_EQ(l, x) << mode;
        EXPECT_EQ(r, x) << mode;

        // Fully wet on silence: the stored offset of 1 comes out removed.
        Chorus w;
        w.setMode(mode);
        w.setMix(1.0f);
        std::vector<float> z(4096, 0.0f);
        w.process(z.data(), l.data(), r.data(), 4096);
        EXPECT_LT(peak(l.data(), 4096), 2e-5f) << mode; // float rounding of the offset through the sections
        EXPECT_LT(peak(r.data(), 4096), 2e-5f) << mode;
    }
}

// Fully wet, the dual chorus is the input delayed by about 28 ms (plus the sweep), in both channels.
TEST(Chorus, WetSignalIsTheDelayedInput) {
    Chorus c;
    c.setMix(1.0f);
    c.setDepth(0.0f);
    std::vector<float> l(8192), r(8192);
    auto x = impulse(8192);
    c.process(x.data(), l.data(), r.data(), 8192);
    const int arrival = static_cast<int>(std::max_element(l.begin(), l.end()) - l.begin());
    // The depth glides down from its start value one sample per sample; the tap centre is base + depth/2.
    EXPECT_NEAR(arrival, 0.028 * kRate, 0.0025 * kRate);
    EXPECT_GT(peak(r.data(), 8192), 0.3f);
}

// The depth target is inversely proportional to the rate, so the pitch deviation stays the same.
TEST(Chorus, DepthFollowsTheRate) {
    Chorus c;
    c.setDepth(0.6f);
    c.setRate(0.2f);
    const float slow = c.depthTarget * c.rateHz;
    c.setRate(0.9f);
    EXPECT_NEAR(c.depthTarget * c.rateHz, slow, slow * 1e-5f);
    EXPECT_NEAR(c.depthTarget, kRate * 0.6f * 0.13333334f / (c.rateHz * 10.0f), 1e-3f);
    // Glides one sample per sample.
    std::vector<float> z(1, 0.0f), l(1), r(1);
    const float before = c.depth;
    c.process(z.data(), l.data(), r.data(), 1);
    EXPECT_NEAR(std::fabs(c.depth - before), 1.0f, 1e-4f);
}

// Quad with cross 0: wA = w1 = 0.5, wB = 0, so left = 0.5 (a + b + d) and right = 0.5 (a + b + c) of
// the taps; with a constant input all four taps read it, so both sides give 1.5 times it.
TEST(Chorus, QuadWeightsWithoutCross) {
    Chorus c;
    c.setMode(1);
    c.setMix(1.0f);
    std::vector<float> x(8192, 0.25f), l(8192), r(8192);
    c.process(x.data(), l.data(), r.data(), 8192);
    EXPECT_NEAR(l.back(), 1.5f * 0.25f, 0.01f);
    EXPECT_NEAR(r.back(), 1.5f * 0.25f, 0.01f);
}

// Regression: once a cross-mix glide arrived inside a block, the rest of the block still weighed the
// taps by the value before the glide's last step. One long block and blocks of one sample give the
// same samples.
TEST(Chorus, CrossMixGlideArrivingMidBlockWeighsByItsTarget) {
    for (int mode : {0, 1}) {
        Chorus whole, single;
        for (Chorus* c : {&whole, &single}) {
            c->setMode(mode);
            c->setMix(1.0f);
            c->setCross(0.05f); // five steps of 0.01
        }
        auto x = noise(2000, 0.5f);
        std::vector<float> l1(2000), r1(2000), l2(2000), r2(2000);
        whole.process(x.data(), l1.data(), r1.data(), 2000);
        for (int i = 0; i < 2000; ++i) single.process(&x[i], &l2[i], &r2[i], 1);
        EXPECT_EQ(l1, l2) << mode;
        EXPECT_EQ(r1, r2) << mode;
    }
}

TEST(KivFlanger, SettingsFromTheParameters) {
    KivFlanger f;
    ASSERT_TRUE(f.init(1, 2, kRate));
    EXPECT_NEAR(f.delay.current, kRate / (80.0 * std::pow(96.0, 0.3)), 1e-3);
    EXPECT_NEAR(f.depth.current, 0.95f * 0.3f + 0.1f, 1e-6f); // the start formula
    f.setFlangerParam(KivFlanger::kDepth, 0.3f);
    EXPECT_NEAR(f.depth.target, 0.95f * 0.3f + 0.04f, 1e-6f); // the setter's
    f.setFlangerParam(KivFlanger::kFrequency, 0.0f);
    EXPECT_NEAR(f.delay.target, 551.25f, 1e-3f);
    f.setFlangerParam(KivFlanger::kFrequency, 1.0f);
    EXPECT_NEAR(f.delay.target, kRate / 7680.0f, 1e-4f);
    f.setFlangerParam(KivFlanger::kFeedback, 1.0f); // N = 147
    EXPECT_NEAR(f.feedback.target, std::pow(0.001, 1.0 / 147.0), 1e-6);
    EXPECT_NEAR(f.feedback.target, 0.954f, 0.001f);
    f.setFlangerParam(KivFlanger::kFeedback, 0.25f); // N = 2.3
    EXPECT_NEAR(f.feedback.target, std::pow(0.001, 1.0 / (kRate * 0.015625 / 300.0)), 1e-6);
    EXPECT_NEAR(f.feedback.target, 0.05f, 0.01f);
    f.setFlangerParam(KivFlanger::kFeedback, 0.1f); // N < 1
    EXPECT_EQ(f.feedback.target, 0.0001f);
    EXPECT_TRUE(f.smoothing);
    f.setFlangerParam(6, 1.0f); // no such slot
    f.setFlangerParam(-1, 1.0f);
    EXPECT_EQ(f.slots[5], 0.5f);
}

// Mix 0.5, no feedback, a nearly standing sweep: y = (x + x delayed by D) / 2, a comb whose notches
// sit at odd multiples of sr / 2D and whose peaks at multiples of sr / D = 80 * 96^x Hz.
TEST(KivFlanger, CombFrequency) {
    for (float x : {0.0f, 0.4f}) {
        KivFlanger f;
        ASSERT_TRUE(f.init(1, 2, kRate));
        f.setFlangerParam(KivFlanger::kRate, 0.0f);     // 0.1 Hz
        f.setFlangerParam(KivFlanger::kDepth, 0.0f);    // 4 % of the delay
        f.setFlangerParam(KivFlanger::kFeedback, 0.0f); // 0.0001
        f.setFlangerParam(KivFlanger::kFrequency, x);
        f.reset(); // the values jump to their targets
        const double comb = 80.0 * std::pow(96.0, x);
        auto level = [&](double hz) {
            f.reset();
            auto in = sine(hz, kRate, 4410);
            std::vector<float> l(in.size()), r(in.size());
            const float* ins[1] = {in.data()};
            float* outs[2] = {l.data(), r.data()};
            f.process(ins, outs, 4410);
            EXPECT_EQ(l, r);
            return rms(l.data() + 2205, 2205) * std::sqrt(2.0);
        };
        EXPECT_NEAR(level(comb), 1.0, 0.05) << x;
        EXPECT_LT(level(comb * 0.5), 0.1) << x;
        EXPECT_LT(level(comb * 1.5), 0.1) << x;
    }
}

TEST(KivFlanger, DryWetAndStereo) {
    KivFlanger f;
    ASSERT_TRUE(f.init(1, 2, kRate));
    f.setFlangerParam(KivFlanger::kMix, 1.0f); // all dry (mix weighs the input)
    f.reset();
    auto x = noise(4096, 0.5f);
    std::vector<float> l(4096), r(4096);
    const float* ins[1] = {x.data()};
    float* outs[2] = {l.data(), r.data()};
    f.process(ins, outs, 4096);
    for (int i = 0; i < 4096; ++i) ASSERT_NEAR(l[i], x[i], 1e-6f);

    // Stereo: the right side sweeps on the cosine, so the two sides differ.
    f.setFlangerParam(KivFlanger::kMix, 0.5f);
    f.setFlangerParam(KivFlanger::kStereo, 1.0f);
    f.reset();
    f.process(ins, outs, 4096);
    double diff = 0.0;
    for (int i = 0; i < 4096; ++i) diff += std::fabs(l[i] - r[i]);
    EXPECT_GT(diff, 1.0);
}

// The rotor keeps a unit amplitude over a long run thanks to the re-anchoring.
TEST(KivFlanger, RotorStaysOnTheUnitCircle) {
    KivFlanger f;
    ASSERT_TRUE(f.init(1, 2, kRate));
    f.setFlangerParam(KivFlanger::kRate, 1.0f);
    std::vector<float> z(64, 0.0f), l(64), r(64);
    const float* ins[1] = {z.data()};
    float* outs[2] = {l.data(), r.data()};
    for (int block = 0; block < 44100 * 60 / 64; ++block) f.process(ins, outs, 64);
    EXPECT_NEAR(f.cosValue * f.cosValue + f.sinValue * f.sinValue, 1.0f, 1e-4f);
    EXPECT_LT(f.rotorCount, 2000 + 64);
}

// Two inputs: each side through its own line; interleaved frames give the same as separate ones.
TEST(KivFlanger, TwoInputConfigurationIsProcessed) {
    KivFlanger a, b;
    ASSERT_TRUE(a.init(2, 2, kRate));
    ASSERT_TRUE(b.init(2, 2, kRate));
    auto xl = noise(2048, 0.5f, 1), xr = noise(2048, 0.5f, 2);
    std::vector<float> l(2048), r(2048);
    const float* ins[2] = {xl.data(), xr.data()};
    float* outs[2] = {l.data(), r.data()};
    ASSERT_TRUE(a.process(ins, outs, 2048));
    std::vector<float> inter(4096), out(4096);
    for (int i = 0; i < 2048; ++i) {
        inter[2 * i] = xl[i];
        inter[2 * i + 1] = xr[i];
    }
    ASSERT_TRUE(b.processInterleaved(inter.data(), out.data(), 2048));
    for (int i = 0; i < 2048; ++i) {
        ASSERT_NEAR(out[2 * i], l[i], 1e-6f);
        ASSERT_NEAR(out[2 * i + 1], r[i], 1e-6f);
    }
    // The right output is the right input's flanging, not the left's.
    KivFlanger c;
    ASSERT_TRUE(c.init(2, 2, kRate));
    std::vector<float> silent(2048, 0.0f), l2(2048), r2(2048);
    const float* ins2[2] = {xl.data(), silent.data()};
    float* outs2[2] = {l2.data(), r2.data()};
    c.process(ins2, outs2, 2048);
    EXPECT_EQ(peak(r2.data(), 2048), 0.0f);
}

// Regression: a deep sweep of the shortest delay brought the read closer than one sample to the write,
// onto the slot about to be overwritten, and the sound of a whole line ago came back.
TEST(KivFlanger, DeepSweepNeverReadsAWholeLineBack) {
    KivFlanger f;
    ASSERT_TRUE(f.init(1, 2, kRate));
    f.setFlangerParam(KivFlanger::kFrequency, 1.0f); // 5.7 samples
    f.setFlangerParam(KivFlanger::kDepth, 1.0f);     // down to 1 % of it
    f.setFlangerParam(KivFlanger::kRate, 1.0f);
    f.setFlangerParam(KivFlanger::kFeedback, 0.0f);
    f.reset();
    // A line's worth of noise, then a line's worth of silence: the silence must stay silent once the
    // few samples of delay have passed.
    const int n = 2 * KivFlanger::kLineSize;
    auto x = noise(KivFlanger::kLineSize, 0.5f);
    x.resize(static_cast<size_t>(n), 0.0f);
    std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    const float* ins[1] = {x.data()};
    float* outs[2] = {l.data(), r.data()};
    f.process(ins, outs, n);
    EXPECT_GT(peak(l.data(), KivFlanger::kLineSize), 0.2f);
    EXPECT_EQ(peak(l.data() + KivFlanger::kLineSize + 100, KivFlanger::kLineSize - 100), 0.0f);
}
