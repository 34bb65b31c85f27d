// The chain under stress: every effect at every supported rate, bad values, refused rates, and the
// audio path's heap calls.
#include "ChainRig.h"
#include "platform/Platform.h"
#include "support/HeapCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>

using namespace brondel;
using namespace effecttest;

namespace {

struct EffectSetup {
    const char* name;
    std::uint32_t bits;
    float mode; // "Pha.Mode" for the modulation section, "Dist.Mode" for the distortion
};

const EffectSetup kEffects[] = {
    {"compressor", kSectionCompressor, 0.0f},
    {"heavy", kSectionDistortion, 0.0f},
    {"tube", kSectionDistortion, 0.5f},
    {"clean", kSectionDistortion, 1.0f},
    {"equaliser", kSectionEqualiser, 0.0f},
    {"cabinet", kSectionAmplifier, 0.0f},
    {"phaserMono", kSectionModulation, 0.0f},
    {"phaserStereo", kSectionModulation, 0.2f},
    {"chorusDual", kSectionModulation, 0.4f},
    {"chorusQuad", kSectionModulation, 0.6f},
    {"flanger", kSectionModulation, 0.8f},
    {"flangerStereo", kSectionModulation, 1.0f},
    {"echo", kSectionEcho, 0.0f},
    {"limiter", kSectionLimiter, 0.0f},
};

const float kRates[] = {8000.0f,  11025.0f, 22050.0f,  32000.0f, 44100.0f,
                        48000.0f, 96000.0f, 192000.0f, 384000.0f};

// Settings that push every effect: strong boosts, deep sweeps, high feedback.
void pushSettings(ChainRig& rig, const EffectSetup& e) {
    rig.params[kParamOverdriveType] = e.bits == kSectionDistortion ? e.mode : 0.0f;
    rig.params[kParamPhaserStages] = e.bits == kSectionModulation ? e.mode : 0.0f;
    rig.params[kParamOverdriveBoost] = 1.0f;
    rig.params[kParamEqLow] = 1.0f;
    rig.params[kParamEqMid] = 1.0f;
    rig.params[kParamEqHigh] = 1.0f;
    rig.params[kParamCompressorGain] = 1.0f;
    rig.params[kParamPhaserDepth] = 1.0f;
    rig.params[kParamPhaserRate] = 1.0f;
    rig.params[kParamPhaserFeedback] = 1.0f;
    rig.params[kParamPhaserFrequency] = 1.0f;
    rig.params[kParamEchoFeedback] = 0.6f;
    rig.params[kParamEchoTime] = 0.1f;
    rig.params[kParamEchoStereo] = 0.3f;
    rig.params[kParamEchoMode] = 1.0f;
    rig.params[kParamEchoDryWet] = 0.5f;
    rig.params[kParamAmpliSize] = 0.0f;
}

} // namespace

class EffectAtRate : public testing::TestWithParam<std::tuple<EffectSetup, float>> {};

// Every effect at every supported rate: loud noise stays finite and bounded, and once the input
// stops the output dies away.
TEST_P(EffectAtRate, StaysBoundedAndDiesAway) {
    platform::ScopedFlushToZero ftz;
    const EffectSetup& e = std::get<0>(GetParam());
    const float sr = std::get<1>(GetParam());
    ChainRig rig;
    pushSettings(rig, e);
    rig.start(sr);
    ASSERT_EQ(rig.chain.effectSampleRate(), sr);
    const int n = static_cast<int>(sr * 0.5f);
    auto loud = rig.run(noise(n, 1.0f), e.bits);
    ASSERT_TRUE(allFinite(loud.l.data(), n) && allFinite(loud.r.data(), n));
    EXPECT_LT(peak(loud.l.data(), n), 40.0f);
    EXPECT_LT(peak(loud.r.data(), n), 40.0f);
    const int quiet = static_cast<int>(sr * 3.0f);
    auto after = rig.run(std::vector<float>(static_cast<size_t>(quiet), 0.0f), e.bits);
    const int last = static_cast<int>(sr * 0.1f);
    EXPECT_LT(peak(after.l.data() + quiet - last, last), 2e-3f);
    EXPECT_LT(peak(after.r.data() + quiet - last, last), 2e-3f);
}

INSTANTIATE_TEST_SUITE_P(EveryEffect, EffectAtRate,
                         testing::Combine(testing::ValuesIn(kEffects), testing::ValuesIn(kRates)),
                         [](const testing::TestParamInfo<EffectAtRate::ParamType>& p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    std::to_string(static_cast<int>(std::get<1>(p.param)));
                         });

// Rates outside 8000..384000 are refused: the effects keep the last rate and stay usable.
TEST(MasterChainSafety, RefusedRatesKeepTheChainUsable) {
    for (float bad : {4000.0f, 400000.0f, 0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity()}) {
        ChainRig rig;
        rig.start(48000.0f);
        rig.chain.setSampleRate(bad, rig.params);
        rig.chain.applyProgram(rig.params);
        EXPECT_EQ(rig.chain.effectSampleRate(), 48000.0f) << bad;
        auto out = rig.run(noise(8192, 1.0f), kAllEffects);
        EXPECT_TRUE(allFinite(out.l.data(), 8192) && allFinite(out.r.data(), 8192)) << bad;
    }
}

// Values outside 0..1, huge, infinite or not a number never make an effect leave its tables or lines.
TEST(MasterChainSafety, BadParameterValues) {
    platform::ScopedFlushToZero ftz;
    const float bad[] = {-1.0f,
                         2.0f,
                         1e30f,
                         -1e30f,
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(),
                         1.5f,
                         -0.3f};
    for (float v : bad) {
        ChainRig rig;
        rig.start();
        for (int i = 0; i < kNumParams; ++i) rig.chain.parameterChanged(i, v);
        rig.chain.parameterChanged(-1, v);
        rig.chain.parameterChanged(kNumParams, v);
        auto out = rig.run(noise(8192, 1.0f), kAllEffects);
        EXPECT_TRUE(allFinite(out.l.data(), 8192) && allFinite(out.r.data(), 8192)) << v;

        // A whole program of bad values, and bad values in the program the loop reads.
        for (float& p : rig.params) p = v;
        rig.chain.applyProgram(rig.params);
        rig.chain.setSampleRate(44100.0f, rig.params);
        rig.chain.resume(rig.params);
        rig.chain.echoTempoSync(120.0);
        out = rig.run(noise(8192, 1.0f), kAllEffects);
        EXPECT_TRUE(allFinite(out.l.data(), 8192) && allFinite(out.r.data(), 8192)) << v;
        EXPECT_GE(rig.chain.echoTail(), 0);
    }
}

// A choice outside its table changes nothing: the mode in use stays.
TEST(MasterChainSafety, ChoiceOutsideItsTableChangesNothing) {
    ChainRig a, b;
    for (ChainRig* r : {&a, &b}) {
        r->params[kParamPhaserStages] = 0.2f; // stereo phaser
        r->start();
    }
    b.set(kParamPhaserStages, 1.5f); // index 8: no such mode
    b.set(kParamEchoSync, 1.3f);
    b.set(kParamOverdriveType, 1.4f);
    auto x = noise(8192, 0.5f);
    auto oa = a.run(x, kSectionModulation | kSectionEcho | kSectionDistortion);
    auto ob = b.run(x, kSectionModulation | kSectionEcho | kSectionDistortion);
    EXPECT_EQ(oa.l, ob.l);
    EXPECT_EQ(oa.r, ob.r);
}

// With every section on, a block makes no heap call, including the one that applies a program change
// and the switch-on resets.
TEST(MasterChainSafety, AudioPathMakesNoHeapCalls) {
    ChainRig rig;
    rig.start();
    auto x = noise(ChainRig::kBlock, 0.5f);
    std::vector<float> l(ChainRig::kBlock), r(ChainRig::kBlock);
    for (int i = 0; i < 8; ++i) rig.run(x.data(), l.data(), r.data(), ChainRig::kBlock, kAllEffects);
    testsupport::HeapCallScope heap;
    for (float mode : {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f}) {
        rig.params[kParamPhaserStages] = mode;
        rig.chain.applyProgram(rig.params);
        rig.chain.resetModulation();
        rig.chain.resetEcho();
        rig.chain.resetLimiter();
        rig.chain.parameterChanged(kParamEchoSync, 0.4f);
        rig.chain.echoTempoSync(100.0);
        for (int i = 0; i < 40; ++i) {
            rig.chain.controlTick(false);
            rig.run(x.data(), l.data(), r.data(), ChainRig::kBlock, kAllEffects);
        }
        rig.chain.echoTail();
        rig.chain.takePeak();
    }
    EXPECT_EQ(heap.stop().total(), 0u);
}

// Regression: a hot signal into the echo (the compressor's make-up at +24 dB after a boosted
// equaliser) with "Echo mode" 1 and regen 0.6 ran the echo's feedback away to infinity and NaN.
TEST(MasterChainSafety, HotSignalIntoTheEchoStaysFinite) {
    platform::ScopedFlushToZero ftz;
    ChainRig rig;
    rig.params[kParamCompPostEq] = 1.0f;
    rig.params[kParamCompressorThreshold] = 1.0f;
    rig.params[kParamCompressorGain] = 1.0f;
    rig.params[kParamCompressorRatio] = 0.0f;
    rig.params[kParamEqHigh] = 1.0f;
    rig.params[kParamEchoMode] = 1.0f;
    rig.params[kParamEchoFeedback] = 0.6f;
    rig.params[kParamEchoDryWet] = 0.5f;
    rig.start();
    const int n = 44100 * 4;
    auto x = sine(55.0, 44100.0, n, 0.5);
    const auto burst = noise(n, 0.5f, 4);
    for (int i = 0; i < n; ++i) x[i] += burst[i];
    const auto out = rig.run(x, kSectionCompressor | kSectionEqualiser | kSectionEcho);
    EXPECT_TRUE(allFinite(out.l.data(), n) && allFinite(out.r.data(), n));
    // The dry path alone reaches about 30; the saturated echo adds at most 0.94 / tone of its own.
    EXPECT_LT(peak(out.l.data(), n), 100.0f);
    EXPECT_LT(peak(out.r.data(), n), 100.0f);
}
