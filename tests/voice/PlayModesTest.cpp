// Poly with stealing, Mono Sample and Legato with the held-note stack and both glide modes.
#include "EngineRig.h"

#include <gtest/gtest.h>

using namespace brondel;
using namespace fixtures;

namespace {

// Drives the engine through a Rig that each test builds for itself: load a zone, set parameters,
// send notes, render some samples, then read the voices' state. Rendering sits between the notes
// and the checks, so sample counts serve as the clock at 44100 Hz. A constant looped zone keeps a
// voice sounding until its envelope ends it, while a long ramp lets position show whether a sample
// restarted. The index given to voice() is not an age: a stolen voice is found at 0 in Poly, the
// newest one at 0 in Mono Sample.
void looped(Rig& rig) {
    ASSERT_TRUE(rig.load(0, {loopedZone(constant(1000, 1.0f), 0, 999)}));
}

TEST(PlayModes, PolyStealsTheOldestWithAFifteenMillisecondFade) {
    Rig rig;
    looped(rig);
    rig.set(kParamMaxPoly, 0.0f); // 4 voices
    for (int k = 0; k < 4; ++k) rig.on(60 + k);
    rig.render(64);
    rig.on(70);
    rig.render(1);
    ASSERT_EQ(rig.engine.activeVoiceCount(), 5) << "the stolen voice stays while it fades";
    // The stolen voice keeps its key but carries the largest 32-bit serial, whereas live serials
    // count up from 0.
    EXPECT_EQ(rig.voice(0).serial, 0xFFFFFFFFu);
    EXPECT_EQ(rig.voice(0).key, 60);
    EXPECT_EQ(rig.voice(0).ampEnv.segment, SegmentEnvelope::kRelease);
}

TEST(PlayModes, StolenVoiceFadesInExactlyFifteenMilliseconds) {
    Rig rig;
    looped(rig);
    rig.set(kParamMaxPoly, 0.0f);
    for (int k = 0; k < 5; ++k) rig.on(60 + k);
    rig.render(1);
    ASSERT_EQ(rig.engine.activeVoiceCount(), 5);
    // Starts at 1 because the render above already played the first sample of the fade. 44100 x
    // 0.015 is 661.5, cut to 661; the bound of 5000 ends the loop if the voice never goes away.
    int samples = 1;
    while (rig.engine.activeVoiceCount() == 5 && samples < 5000) {
        rig.render(1);
        ++samples;
    }
    EXPECT_EQ(samples, static_cast<int>(44100 * 0.015)) << "661 samples, then four voices";
    EXPECT_EQ(rig.engine.activeVoiceCount(), 4);
}

TEST(PlayModes, NoteOffForAStolenVoiceReleasesItFromItsLevel) {
    Rig rig;
    looped(rig);
    rig.set(kParamMaxPoly, 0.0f);
    rig.set(kParamAR, envelopeValue(500));
    for (int k = 0; k < 5; ++k) rig.on(60 + k);
    // 300 samples leave about 361 of the 661-sample fade, so a count above 10000 after the
    // note-off can come only from the longer release set through kParamAR.
    rig.render(300);
    const float level = rig.voice(0).ampEnv.level;
    rig.off(60);
    rig.render(1);
    EXPECT_EQ(rig.voice(0).key, 60);
    EXPECT_GT(rig.voice(0).ampEnv.count, 10000) << "the normal release, from " << level;
}

TEST(PlayModes, AllSlotsBusyNeverListsAVoiceTwice) {
    Rig rig;
    looped(rig);
    rig.set(kParamMaxPoly, 1.0f); // 100: stolen fades pile up past 128 slots
    for (int round = 0; round < 3; ++round) {
        // Keys 0 to 71 come twice a round and nothing is released, so voices from one round carry
        // into the next. The third argument stays below the 64 samples rendered.
        for (int i = 0; i < 200; ++i) rig.on(i % 128, 100, i % 60);
        rig.render(64);
        const int n = rig.engine.activeVoiceCount();
        ASSERT_LE(n, AudioEngine::kVoiceSlots);
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b) ASSERT_NE(&rig.voice(a), &rig.voice(b));
    }
}

TEST(PlayModes, LegatoMovesTheVoiceWithoutRestartingIt) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {zone(ramp(200000))}));
    rig.set(kParamPolyMode, 1.0f);
    rig.set(kParamGlide, 0.0f);
    rig.on(60);
    rig.render(1000);
    rig.on(64);
    rig.render(1000);
    ASSERT_EQ(rig.engine.activeVoiceCount(), 1);
    const Voice& v = rig.voice();
    EXPECT_EQ(v.key, 64);
    EXPECT_EQ(v.startKey, 60);
    // 1000 frames at ratio 1, then 1000 steps of about 1.26, give roughly 2260; a restarted sample
    // would stand near 1260.
    EXPECT_NEAR(v.position, 1000 + 1000 * std::pow(2.0, 4.0 / 12.0), 0.5) << "the sample went on playing";
    EXPECT_NE(v.ampEnv.segment, SegmentEnvelope::kAttack);
    rig.off(64);
    rig.render(10);
    EXPECT_EQ(rig.voice().key, 60) << "back to the key still held";
    // The ratio is measured from startKey, not from the last key, so returning to 60 gives exactly
    // 1.
    EXPECT_FLOAT_EQ(rig.voice().glideRatio, 1.0f);
    rig.off(60);
    rig.render(10);
    EXPECT_EQ(rig.voice().ampEnv.segment, SegmentEnvelope::kRelease);
}

TEST(PlayModes, LegatoGlideInBothModes) {
    struct Case {
        float mode;
        int from, to;
        int samples;
    } cases[] = {
        {0.0f, 60, 64, 11025}, // constant time: a quarter second whatever the interval
        {0.0f, 60, 84, 11025},
        {1.0f, 60, 72, 11025}, // constant speed: a quarter second per octave
        {1.0f, 60, 84, 22050},
    };
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.load(0, {loopedZone(constant(1000, 1.0f), 0, 999)}));
        rig.set(kParamPolyMode, 1.0f);
        // The glide time is the square of the value in seconds: 0.5 gives 0.25 s, or 11025
        // samples.
        rig.set(kParamGlide, 0.5f);
        rig.set(kParamGlideMode, c.mode);
        rig.on(c.from);
        rig.render(64);
        rig.on(c.to);
        rig.render(1);
        // One sample of the glide is already played. For 11025 the count reads 11024 here, 1 after
        // the next render and 0 after the last.
        EXPECT_EQ(rig.voice().glideCount, c.samples - 1) << c.mode << " " << c.to;
        rig.render(c.samples - 2);
        EXPECT_NE(rig.voice().glideCount, 0);
        rig.render(1);
        EXPECT_EQ(rig.voice().glideCount, 0);
        EXPECT_FLOAT_EQ(rig.voice().glideRatio, static_cast<float>(std::pow(2.0, (c.to - c.from) / 12.0)));
    }
}

TEST(PlayModes, LegatoGlideStopsThreeOctavesUp) {
    Rig rig;
    looped(rig);
    rig.set(kParamPolyMode, 1.0f);
    rig.set(kParamGlide, 0.1f);
    rig.on(30);
    rig.render(64);
    // 48 semitones would be a ratio of 16, but a glide stops at 8. The later jump to 79 without
    // glide reaches 2^(49/12), about 16.95.
    rig.on(78);
    rig.render(44100);
    EXPECT_FLOAT_EQ(rig.voice().glideRatio, 8.0f);
    rig.set(kParamGlide, 0.0f);
    rig.on(79);
    rig.render(64);
    EXPECT_NEAR(rig.voice().glideRatio, std::pow(2.0, 49.0 / 12.0), 1e-3) << "without glide the full ratio";
}

TEST(PlayModes, MonoSampleRestartsAndGlidesInFromThePreviousKey) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {zone(ramp(200000))}));
    rig.set(kParamPolyMode, 0.5f);
    rig.set(kParamGlide, 0.1f); // trunc(0.01 x 44100) = 441 samples
    rig.set(kParamGlideMode, 0.0f);
    rig.on(60);
    rig.render(1000);
    rig.on(67);
    rig.render(1);
    ASSERT_EQ(rig.engine.activeVoiceCount(), 2);
    const Voice& fresh = rig.voice(0);
    EXPECT_EQ(fresh.key, 67);
    EXPECT_LT(fresh.position, 2.0) << "a new voice from the start of the sample";
    EXPECT_NEAR(fresh.glideRatio, std::pow(2.0, -7.0 / 12.0), 0.01) << "gliding in from the previous key";
    EXPECT_EQ(rig.voice(1).ampEnv.segment, SegmentEnvelope::kRelease);
    // 700 samples outlast both the 661-sample fade and the 441-sample glide, so one voice remains
    // at ratio 1.
    rig.render(700);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 1) << "the previous voice faded in 15 ms";
    EXPECT_FLOAT_EQ(rig.voice().glideRatio, 1.0f);
}

TEST(PlayModes, LegatoAfterReleaseStartsAFreshVoice) {
    Rig rig;
    looped(rig);
    rig.set(kParamPolyMode, 1.0f);
    rig.set(kParamAR, envelopeValue(500));
    rig.on(60);
    rig.render(100);
    rig.off(60);
    rig.render(100);
    // The long release still sounds, so a second voice appears; startKey 62 shows it was started
    // new and not moved from 60.
    rig.on(62);
    rig.render(1);
    ASSERT_EQ(rig.engine.activeVoiceCount(), 2);
    EXPECT_EQ(rig.voice(0).key, 62);
    EXPECT_EQ(rig.voice(0).startKey, 62);
}

TEST(PlayModes, KeysWithoutZoneStayOnTheStack) {
    Rig rig;
    ZoneSpec z = loopedZone(constant(1000, 1.0f), 0, 999);
    z.keyHigh = 70;
    ASSERT_TRUE(rig.load(0, {z}));
    // Legato: a key without zone still moves the sounding voice.
    rig.set(kParamPolyMode, 1.0f);
    rig.on(60);
    rig.render(64);
    rig.on(90);
    rig.render(64);
    EXPECT_EQ(rig.voice().key, 90);
    rig.off(90);
    rig.off(60);
    rig.render(64);
    // Clears voices and held notes, so the Mono Sample half begins with an empty stack.
    rig.engine.resume();
    // Mono Sample: it starts nothing, but the voice goes to it when a later key is released.
    rig.set(kParamPolyMode, 0.5f);
    rig.on(60);
    rig.on(90, 127, 10);
    rig.on(62, 127, 20);
    rig.render(64);
    EXPECT_EQ(rig.engine.heldNoteCount(), 3);
    // The stack holds 60, 90, 62 in order of arrival. Releasing 62 uncovers 90, the latest key
    // still held, and not 60, which has a zone.
    rig.off(62);
    rig.render(64);
    EXPECT_EQ(rig.voice(0).key, 90);
}

TEST(PlayModes, ResumeSilencesAndRestartsSerials) {
    Rig rig;
    looped(rig);
    for (int k = 0; k < 5; ++k) rig.on(60 + k);
    rig.render(64);
    rig.engine.resume();
    EXPECT_EQ(rig.engine.activeVoiceCount(), 0);
    EXPECT_EQ(rig.engine.heldNoteCount(), 0);
    rig.render(64);
    // The left buffer grows with each render, so the last 64 samples are those played after
    // resume().
    for (std::size_t i = rig.left.size() - 64; i < rig.left.size(); ++i) ASSERT_EQ(rig.left[i], 0.0f);
    rig.on(60);
    rig.render(64);
    EXPECT_EQ(rig.voice().serial, 0u);
}

} // namespace
