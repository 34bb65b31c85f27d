// The chain in its order: gates, hand-over, tail gates, stereo hand-over, meters and bad input.
#include "ChainRig.h"
#include "platform/Platform.h"
#include "support/HeapCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace brondel;
using namespace effecttest;

namespace {
float defaultGain() {
    return static_cast<float>(std::pow(10.0, (0.8 * 38.0 - 32.0) / 20.0));
}
} // namespace

TEST(MasterChain, WithEverySectionOffTheOutputIsTheMixTimesTheGain) {
    ChainRig rig;
    rig.start();
    auto x = noise(4096, 0.9f);
    auto out = rig.run(x, 0);
    for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_FLOAT_EQ(out.l[i], x[i] * defaultGain()) << i;
        ASSERT_EQ(out.r[i], out.l[i]);
    }
    // Gated sections do not run while skipped; the master gain still does.
    auto skipped = rig.run(x, kAllEffects & ~kSectionLimiter, true, true);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_FLOAT_EQ(skipped.l[i], x[i] * defaultGain()) << i;
}

// Once the hold times have passed the outputs are exact zeros, even where an effect still held a tail.
TEST(MasterChain, ExactZerosOnceTheHoldTimesHavePassed) {
    platform::ScopedFlushToZero ftz;
    ChainRig rig;
    rig.set(kParamPhaserStages, 0.4f); // chorus, which holds a tail in its line
    rig.start();
    auto x = noise(8192, 0.9f);
    rig.run(x, kAllEffects & ~kSectionLimiter);
    std::vector<float> silence(4096, 0.0f);
    auto tail = rig.run(silence, kAllEffects & ~kSectionLimiter);
    EXPECT_GT(peak(tail.l.data(), 4096), 1e-3f); // the effects still sound
    auto gated = rig.run(silence, kAllEffects & ~kSectionLimiter, true, true);
    EXPECT_EQ(peak(gated.l.data(), 4096), 0.0f);
    EXPECT_EQ(peak(gated.r.data(), 4096), 0.0f);

    // The echo keeps sounding until its own gate closes.
    rig.run(x, kAllEffects & ~kSectionLimiter);
    auto echoOnly = rig.run(silence, kAllEffects & ~kSectionLimiter, true, false);
    EXPECT_GT(peak(echoOnly.l.data(), 4096), 1e-4f);

    // The limiter runs even when skipped, and its output falls to exact zeros once its history decays.
    rig.run(x, kAllEffects);
    auto limited = rig.run(std::vector<float>(16384, 0.0f), kAllEffects, true, true);
    EXPECT_EQ(peak(limited.l.data() + 8192, 8192), 0.0f);
}

// The low band goes around the modulation effect into both outputs; above it the mode decides.
TEST(MasterChain, ModulationModesAndTheLowBand) {
    struct Case {
        float mode;
        bool sidesEqual;
    } cases[] = {{0.0f, true}, {0.2f, false}, {0.4f, false}, {0.6f, false}, {0.8f, true}, {1.0f, false}};
    for (const auto& c : cases) {
        ChainRig rig;
        rig.set(kParamPhaserStages, c.mode);
        rig.set(kParamPhaserDepth, 0.8f);
        rig.set(kParamPhaserFrequency, 0.5f);
        rig.start();
        auto x = noise(16384, 0.5f);
        auto out = rig.run(x, kSectionModulation);
        double diff = 0.0;
        for (size_t i = 0; i < x.size(); ++i) diff += std::fabs(out.l[i] - out.r[i]);
        if (c.sidesEqual)
            EXPECT_EQ(diff, 0.0) << c.mode;
        else
            EXPECT_GT(diff, 1.0) << c.mode;

        // 25 Hz sits far below the 65 Hz corner: it comes through nearly whole in every mode.
        ChainRig bass;
        bass.set(kParamPhaserStages, c.mode);
        bass.start();
        auto s = sine(25.0, 44100.0, 44100, 0.5);
        auto b = bass.run(s, kSectionModulation);
        EXPECT_NEAR(rms(b.l.data() + 22050, 22050) / defaultGain(), rms(s.data() + 22050, 22050), 0.05)
            << c.mode;
    }
}

// With m = 4 the output holds the flanger's channels plus the low band: a tone on the comb's peak
// passes at full level, one on its first notch is mostly gone (the low band there is small).
TEST(MasterChain, FlangerModeCombThroughTheChain) {
    ChainRig rig;
    rig.set(kParamPhaserStages, 0.8f);
    rig.set(kParamPhaserFrequency, 0.5f); // comb at 80 * 96^0.5 = 784 Hz
    rig.set(kParamPhaserDepth, 0.0f);
    rig.set(kParamPhaserRate, 0.0f);
    rig.set(kParamPhaserFeedback, 0.0f);
    rig.start();
    rig.chain.resetModulation();
    const double comb = 80.0 * std::sqrt(96.0);
    auto level = [&](double hz) {
        auto s = sine(hz, 44100.0, 8820);
        auto out = rig.run(s, kSectionModulation);
        return rms(out.l.data() + 4410, 4410) * std::sqrt(2.0) / defaultGain();
    };
    level(comb); // lets the flanger's smoothing arrive
    EXPECT_NEAR(level(comb), 1.0, 0.05);
    EXPECT_LT(level(comb * 1.5), 0.15);
}

TEST(MasterChain, EchoMakesAMonoSignalStereo) {
    ChainRig rig;
    rig.set(kParamEchoStereo, 0.2f);
    rig.set(kParamEchoDryWet, 0.5f);
    rig.start();
    auto x = noise(22050, 0.5f);
    auto out = rig.run(x, kSectionEcho);
    double diff = 0.0;
    for (size_t i = 0; i < x.size(); ++i) diff += std::fabs(out.l[i] - out.r[i]);
    EXPECT_GT(diff, 1.0);
    // The dry part; the wet share glides from its start value 0.25 toward the 0.5 set.
    EXPECT_FLOAT_EQ(out.l[0], 0.75f * x[0] * defaultGain());
}

// Tempo sync goes through the block-start calls the loop makes.
TEST(MasterChain, EchoTempoSyncThroughTheLoopCalls) {
    ChainRig rig;
    rig.set(kParamEchoFeedback, 0.0f);
    rig.set(kParamEchoStereo, 0.0f);
    rig.start();
    EXPECT_FALSE(rig.chain.echoSyncPending());
    rig.set(kParamEchoSync, 0.2f); // 1/8
    rig.set(kParamEchoTime, 0.0f); // 1X
    EXPECT_TRUE(rig.chain.echoSyncPending());
    rig.chain.echoTempoSync(120.0);
    EXPECT_FALSE(rig.chain.echoSyncPending());
    std::vector<float> z(44100 * 3, 0.0f);
    rig.run(z, kSectionEcho);
    EXPECT_EQ(rig.chain.echoTail(), 11025);
    // Back to free time, 2000 ms.
    rig.set(kParamEchoSync, 0.0f);
    rig.set(kParamEchoTime, 1.0f);
    rig.run(std::vector<float>(44100 * 20, 0.0f), kSectionEcho);
    EXPECT_EQ(rig.chain.echoTail(), 88200);
}

// Regression: a program change reset the phaser's feedback target, and the feedback set by the program
// faded to 0. The feedback makes the impulse ring longer.
TEST(MasterChain, ProgramChangeKeepsThePhaserFeedback) {
    auto ringing = [](float feedback) {
        ChainRig rig;
        rig.params[kParamPhaserStages] = 0.0f;
        rig.params[kParamPhaserDepth] = 0.0f;
        rig.params[kParamPhaserFeedback] = feedback;
        rig.params[kParamFxCrossover] = 0.0f;
        rig.start();
        rig.chain.applyProgram(rig.params); // and once more, as a second program change does
        std::vector<float> z(44100, 0.0f);
        rig.run(z, kSectionModulation);
        auto x = impulse(8192);
        auto out = rig.run(x, kSectionModulation);
        return rms(out.l.data() + 2000, 6000);
    };
    EXPECT_GT(ringing(1.0f), 10.0 * ringing(0.0f));
}

TEST(MasterChain, CompressorBeforeOrAfterTheEqualiser) {
    auto level = [](float postEq) {
        ChainRig rig;
        rig.params[kParamEqLow] = 1.0f; // +18 dB
        rig.params[kParamCompressorThreshold] = 0.5f;
        rig.params[kParamCompressorRatio] = 1.0f;
        rig.params[kParamCompPostEq] = postEq;
        rig.start();
        auto s = sine(50.0, 44100.0, 44100, 0.25);
        auto out = rig.run(s, kSectionCompressor | kSectionEqualiser);
        return rms(out.l.data() + 22050, 22050);
    };
    // Compressing first lets the boost through; compressing after catches it.
    EXPECT_GT(level(0.0f), 3.0 * level(1.0f));
}

TEST(MasterChain, PeakMeterAndCompressorMeters) {
    ChainRig rig;
    rig.start();
    auto x = noise(1024, 0.5f);
    x[100] = 0.9f;
    auto out = rig.run(x, kSectionCompressor);
    EXPECT_EQ(rig.chain.takePeak(), std::max(peak(out.l.data(), 1024), peak(out.r.data(), 1024)));
    EXPECT_EQ(rig.chain.takePeak(), 0.0f);
    const CompressorReadings r = rig.chain.takeCompressorReadings();
    EXPECT_GT(r.level, 0.0f);
    EXPECT_GT(r.output, 0.0f);
    EXPECT_EQ(rig.chain.takeCompressorReadings().level, 0.0f);
    rig.params[kParamMasterVu] = 0.0f;
    rig.run(x, 0);
    EXPECT_EQ(rig.chain.takePeak(), 0.0f);
}

TEST(MasterChain, MasterGainRampsAfterAChange) {
    ChainRig rig;
    rig.start();
    rig.set(kParamMasterOutput, 1.0f); // +6 dB
    std::vector<float> ones(44100, 1.0f);
    auto out = rig.run(ones, 0);
    EXPECT_NEAR(out.l[2205] - out.l[0], 0.8f, 0.001f); // 16 per second
    EXPECT_NEAR(out.l.back(), std::pow(10.0, 6.0 / 20.0), 1e-5);
}
