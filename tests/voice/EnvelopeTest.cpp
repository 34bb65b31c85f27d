// The amplitude envelope as a player hears it: attack and decay times, key scaling of times, release
// from a partial level, velocity and key scaling of the peak, the 15 ms steal fade and the re-attack.
#include "EngineRig.h"

#include <gtest/gtest.h>

using namespace brondel;
using namespace fixtures;

namespace {

TEST(Envelope, AttackDecayAndSustainTakeTheirTimes) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {loopedZone(constant(1000, 1.0f), 0, 999)}));
    rig.set(kParamAA, envelopeValue(100)); // 4410 samples
    rig.set(kParamAS, 0.5f);               // decay of 0 ms plus the fixed 15: 662 samples down to half
    rig.on(60);
    rig.render(4409);
    EXPECT_EQ(rig.voice().ampEnv.segment, SegmentEnvelope::kAttack);
    rig.render(1);
    EXPECT_EQ(rig.voice().ampEnv.segment, SegmentEnvelope::kDecay);
    EXPECT_NEAR(rig.voice().ampEnv.level, 1.0f, 1e-5);
    rig.render(661);
    EXPECT_EQ(rig.voice().ampEnv.segment, SegmentEnvelope::kDecay);
    rig.render(1);
    EXPECT_EQ(rig.voice().ampEnv.segment, SegmentEnvelope::kSustain);
    EXPECT_NEAR(rig.voice().ampEnv.level, 0.5f, 1e-6);
    // Output law (L + L^2) / 2: at half level the voice sounds at 0.375.
    rig.render(100);
    EXPECT_NEAR(rig.left.back(), 0.375f, 1e-4);
    EXPECT_NEAR(rig.left[2205], (0.5f + 0.25f) / 2.0f, 1e-3) << "half way up the attack";
}

TEST(Envelope, ReleaseFromAPartialLevelTakesThatShareOfTheReleaseTime) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {loopedZone(constant(1000, 1.0f), 0, 999)}));
    rig.set(kParamAA, envelopeValue(100));
    rig.set(kParamAR, envelopeValue(1000)); // 44100 samples from the peak
    rig.on(60);
    rig.render(1323); // 30 % of the attack
    EXPECT_NEAR(rig.voice().ampEnv.level, 0.3f, 1e-4);
    rig.off(60);
    const int took = rig.renderUntilSilent(50000);
    EXPECT_NEAR(took, 13230, 2);
}

TEST(Envelope, KeyRateScalesTheTimes) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {loopedZone(constant(1000, 1.0f), 0, 999)}));
    rig.set(kParamAA, envelopeValue(100));
    rig.set(kParamAmpKeyRate, 0.0f); // times double per octave above key 48
    rig.on(60);
    rig.render(64);
    EXPECT_EQ(rig.voice().ampEnv.segments[0].count, 8820);
}

TEST(Envelope, PeakFollowsVelocityAndKey) {
    struct Case {
        float sense, keytrack;
        int velocity, key;
        float peak;
    } cases[] = {
        {0.5f, 0.5f, 127, 60, 1.0f},
        {0.5f, 0.5f, 64, 60, 64.0f / 127.0f},
        {1.0f, 0.5f, 64, 60, 0.35774f},
        {0.0f, 0.5f, 10, 60, 1.0f}, // no sense: 1.27, limited to 1
        {0.0f, 0.25f, 10, 66, 1.27f * 0.5625f},
        {0.5f, 1.0f, 127, 30, 1.0f / 127.0f},
        {0.5f, 1.0f, 127, 66, 0.25f},
        {0.5f, 1.0f, 127, 100, 1.0f},
        {0.5f, 0.0f, 127, 100, 1.0f / 127.0f},
    };
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.load(0, {zone(constant(5000, 1.0f))}));
        rig.set(kParamAmpSense, c.sense);
        rig.set(kParamAmpKeytrack, c.keytrack);
        rig.on(c.key, c.velocity);
        rig.render(16);
        ASSERT_EQ(rig.engine.activeVoiceCount(), 1);
        EXPECT_NEAR(rig.voice().ampEnv.peak, c.peak, 1e-4)
            << c.sense << " " << c.keytrack << " " << c.velocity << " " << c.key;
    }
}

TEST(Envelope, NoVelocitySenseLooksUpTheZoneOfVelocity100) {
    Rig rig;
    ZoneSpec soft = zone(constant(5000, 0.25f)), hard = zone(constant(5000, 1.0f));
    soft.velocityHigh = 99;
    hard.velocityLow = 100;
    ASSERT_TRUE(rig.load(0, {soft, hard}));
    rig.set(kParamAmpSense, 0.0f);
    rig.on(60, 20);
    rig.render(32);
    ASSERT_EQ(rig.engine.activeVoiceCount(), 1);
    EXPECT_NEAR(rig.left.back(), 1.0f, 1e-4);
    EXPECT_EQ(rig.voice().velocity, 20) << "the voice keeps the velocity it received";
}

TEST(Envelope, FailedVoiceStartLeavesNoTrace) {
    // The note-on check finds the soft zone; the start, looking up velocity 100, finds nothing.
    Rig rig;
    ZoneSpec soft = zone(constant(5000, 0.25f));
    soft.velocityHigh = 50;
    ASSERT_TRUE(rig.load(0, {soft}));
    rig.set(kParamAmpSense, 0.0f);
    const long zones = liveZoneCount();
    for (int i = 0; i < 200; ++i) rig.on(60, 30);
    rig.render(64);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 0);
    for (float x : rig.left) ASSERT_EQ(x, 0.0f);
    rig.set(kParamAmpSense, 0.5f);
    rig.on(60, 30);
    rig.render(64);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 1) << "the slots are free again";
    EXPECT_EQ(liveZoneCount(), zones);
}

TEST(Envelope, ReleaseTimeZeroEndsInOneStep) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {loopedZone(constant(1000, 1.0f), 0, 999)}));
    rig.set(kParamAR, 0.0f);
    rig.on(60);
    rig.render(64);
    rig.off(60);
    EXPECT_LE(rig.renderUntilSilent(10), 2);
}

TEST(Envelope, FilterEnvelopeWithoutAmountStaysAtZeroThroughReleases) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {loopedZone(constant(1000, 1.0f), 0, 999)}));
    rig.set(kParamFilterActive, 1.0f);
    rig.set(kParamFilterEnv, 0.5f); // amount 0: peak 0, no release slope
    rig.set(kParamPolyMode, 1.0f);  // Legato, for the re-attack
    rig.on(60);
    rig.render(1000);
    rig.off(60);
    rig.render(10);
    rig.on(62);
    rig.render(1000);
    ASSERT_GE(rig.engine.activeVoiceCount(), 1);
    const Voice& v = rig.voice();
    EXPECT_EQ(v.filterEnv.level, 0.0f);
    for (float x : rig.left) ASSERT_TRUE(std::isfinite(x));
}

TEST(Envelope, ReattackNearThePeakGoesOnIntoTheDecay) {
    SegmentEnvelope env;
    setupEnvelope(env, 1.0f, 10.0f, 100.0f, 0.5f, 100.0f, 44100.0f);
    for (int i = 0; i < 441; ++i) env.step();
    ASSERT_EQ(env.segment, SegmentEnvelope::kDecay);
    releaseOver(env, 1000);
    env.step(); // a hair below the peak
    reattack(env, 220);
    EXPECT_EQ(env.segment, SegmentEnvelope::kDecay) << "no attack that holds the peak for ever";
    for (int i = 0; i < 5000; ++i) env.step();
    EXPECT_EQ(env.segment, SegmentEnvelope::kSustain);
    EXPECT_NEAR(env.level, 0.5f, 1e-6);

    // From half way down the attack slope brings it back in proportion.
    releaseOver(env, 100);
    for (int i = 0; i < 50; ++i) env.step();
    reattack(env, 220);
    EXPECT_EQ(env.segment, SegmentEnvelope::kAttack);
    EXPECT_EQ(env.count, 330) << "three quarters of the way up at 441 steps per peak";
}

} // namespace
