// What a voice reads: pitch from the key table, linear interpolation, loops, the end of the sample,
// and the SSE path against the one-voice-at-a-time path.
#include "EngineRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace brondel;
using namespace fixtures;

namespace {

TEST(Playback, KeyTablePitchSetsTheReadSpeed) {
    struct Case {
        int key;
        double framesPerSample;
    } cases[] = {{60, 1.0}, {72, 2.0}, {48, 0.5}, {67, std::pow(2.0, 7.0 / 12.0)}};
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.load(0, {zone(ramp(100000))}));
        rig.on(c.key);
        rig.render(640);
        ASSERT_EQ(rig.engine.activeVoiceCount(), 1);
        EXPECT_NEAR(rig.voice().position, 640 * c.framesPerSample, 640 * c.framesPerSample * 1e-6) << c.key;
        // The ramp's value is the position read: sample k reads frame k * speed.
        EXPECT_NEAR(rig.left[400], 400 * c.framesPerSample, 0.01 * c.framesPerSample) << c.key;
    }
}

TEST(Playback, AnOctaveUpFinishesInHalfTheFrames) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {zone(constant(2000, 0.5f))}));
    rig.on(72);
    rig.render(1000);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 0) << "the last sample read starts at frame 1998";
    EXPECT_NEAR(rig.left[999], 0.5f, 1e-4);
    rig.render(10);
    EXPECT_EQ(rig.left[1000], 0.0f);
}

TEST(Playback, TuningTranposeAndFineTuneMoveThePitch) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {zone(ramp(100000), 69, 44100)}));
    rig.program.keyFrequencies[69] = 880.0f;  // a microtuned key
    rig.set(kParamTuneCoarse, 13.0f / 24.0f); // +1 semitone: key 69 plays key 70
    rig.program.keyFrequencies[70] = 660.0f;
    rig.set(kParamTuneFine, 1.0f); // +50 cents
    rig.on(69);
    rig.render(100);
    EXPECT_NEAR(rig.voice().position, 100 * 660.0 / 440.0 * std::pow(2.0, 50.0 / 1200.0), 1e-3);
}

TEST(Playback, LoopWrapsToItsStartAndInterpolatesAcrossTheSeam) {
    Rig rig;
    // 0.75 frames per sample: position 999.75 reads frame 999 and its partner across the seam, 800.
    ASSERT_TRUE(rig.load(0, {loopedZone(ramp(1200), 800, 999, 60, 33075)}));
    rig.on(60);
    rig.render(1400);
    const int k = 1333; // position 999.75
    // (Partner 1000 would read 999.75; the tolerance covers the key table's float rounding.)
    EXPECT_NEAR(rig.left[k], 999.0f + (800.0f - 999.0f) * 0.75f, 0.05);
    EXPECT_NEAR(rig.left[k + 1], 800.5f, 0.05) << "the position fell back by the loop length";
    EXPECT_EQ(rig.engine.activeVoiceCount(), 1);
}

TEST(Playback, LoopedSineHasNoStepAtTheSeam) {
    Rig rig;
    // 50 periods of 44 frames loop exactly; played a fifth up the seam must be as smooth as the rest.
    ASSERT_TRUE(rig.load(0, {loopedZone(sine(3000, 44.0), 400, 400 + 2200 - 1)}));
    rig.on(67);
    rig.render(44100 / 2);
    float largest = 0.0f;
    for (std::size_t i = 1; i < rig.left.size(); ++i)
        largest = std::fmax(largest, std::fabs(rig.left[i] - rig.left[i - 1]));
    const double speed = std::pow(2.0, 7.0 / 12.0);
    EXPECT_LT(largest, 2.0 * 3.14159265 / 44.0 * speed * 1.02) << "steepest slope of the sine itself";
}

TEST(Playback, StepLongerThanTheLoopStaysInsideTheData) {
    Rig rig;
    // A 3-frame loop played six octaves up: 64 frames per sample, wrapped as often as needed.
    ASSERT_TRUE(rig.load(0, {loopedZone(ramp(10), 2, 4)}));
    rig.on(127);
    rig.render(2000);
    ASSERT_EQ(rig.engine.activeVoiceCount(), 1);
    const Voice& v = rig.voice();
    EXPECT_GE(v.position, 2.0);
    EXPECT_LT(v.position, 5.0);
    for (std::size_t i = 100; i < rig.left.size(); ++i) ASSERT_LE(rig.left[i], 4.0f) << i;
}

TEST(Playback, AllNotesOnHighKeysAndOddRatesStayFinite) {
    Rig rig;
    ZoneSpec slow = zone(ramp(64), 0, 1), fast = loopedZone(ramp(64), 0, 63, 127, 0x7FFFFFFF);
    slow.keyHigh = 63;
    fast.keyLow = 64;
    ASSERT_TRUE(rig.load(0, {slow, fast}));
    rig.set(kParamTuneCoarse, 1.0f); // +12: keys up to 139, beyond the table
    for (int key = 0; key < 128; key += 5) rig.on(key);
    rig.render(4096);
    for (float x : rig.left) ASSERT_TRUE(std::isfinite(x));
}

// The SSE path renders what the plain path renders, with every feature that changes per sample on.
TEST(Playback, SideBySideRenderingMatchesOneByOne) {
    auto play = [](bool simd) {
        Rig rig;
        rig.engine.setSimdRendering(simd);
        // A long loop, a short one that wraps every few dozen samples, and a sample without loop.
        ZoneSpec longLoop = loopedZone(sine(5000, 37.3), 1000, 4499),
                 shortLoop = loopedZone(sine(300, 20.0), 100, 139), once = zone(ramp(3000));
        longLoop.keyHigh = 59;
        shortLoop.keyLow = 60;
        shortLoop.keyHigh = 75;
        once.keyLow = 76;
        EXPECT_TRUE(rig.load(0, {longLoop, shortLoop, once}));
        rig.set(kParamFilterActive, 1.0f);
        rig.set(kParamLfoActive, 1.0f);
        rig.set(kParamLfoRate, 0.8f);
        rig.set(kParamLfoDelay, 0.0f);
        rig.set(kParamLfoAttack, 0.1f);
        rig.set(kParamLfoAmp, 0.3f);
        rig.set(kParamReso, 0.6f);
        rig.set(kParamAA, envelopeValue(30));
        rig.set(kParamAR, envelopeValue(40));
        rig.set(kParamPolyMode, 0.5f); // Mono Sample: every note glides in
        rig.set(kParamGlide, 0.05f);
        for (int i = 0; i < 9; ++i) rig.on(40 + 7 * i, 30 + 10 * i, 5 * i);
        rig.render(3000);
        rig.set(kParamPolyMode, 0.0f);
        for (int i = 0; i < 13; ++i) rig.on(36 + 5 * i, 60 + 5 * i, 3 * i);
        rig.render(2000);
        for (int i = 0; i < 13; ++i) rig.off(36 + 5 * i, i);
        rig.bend(12000);
        rig.render(6000);
        return rig.left;
    };
    const std::vector<float> a = play(true), b = play(false);
    ASSERT_EQ(a.size(), b.size());
    double energy = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a[i], b[i], 1e-4f * (1.0f + std::fabs(b[i]))) << i;
        energy += b[i] * b[i];
    }
    EXPECT_GT(energy, 1.0);
}

} // namespace
