// MIDI intake: classification, ordering, the controllers the engine handles itself, pitch bend, key
// switches and the controller map.
#include "EngineRig.h"
#include "model/ControllerMap.h"

#include <gtest/gtest.h>

using namespace brondel;
using namespace fixtures;

namespace {

// A steady level of 1 that lasts until released. A failed ASSERT leaves just this helper, and the
// calling test runs on.
void looped(Rig& rig) {
    ASSERT_TRUE(rig.load(0, {loopedZone(constant(1000, 1.0f), 0, 999)}));
}

TEST(MidiIntake, NoteOnWithVelocityZeroIsANoteOff) {
    Rig rig;
    looped(rig);
    rig.on(60);
    rig.render(64);
    // Sent on channel 4 while the note began on channel 1, so the release must also ignore the
    // channel.
    rig.midi(0x93, 60, 0);
    // A single sample is enough to process the message and leaves the releasing voice there to be
    // inspected.
    rig.render(1);
    EXPECT_EQ(rig.voice().ampEnv.segment, SegmentEnvelope::kRelease);
}

TEST(MidiIntake, EqualOffsetsKeepArrivalOrderAlsoInLongCalls) {
    for (int filler : {0, 40, 200}) {
        Rig rig;
        looped(rig);
        // Unrelated controllers around, then on/off of one key and off/on of another, all at offset 30.
        for (int i = 0; i < filler; ++i) rig.cc(20, i & 0x7F, (i * 37) % 64);
        // Both pairs share one offset, so a sort that is not stable could swap them: key 60 would
        // then stay held and key 62 would end up released. The fillers, scattered over the block
        // by the factor 37, force real reordering.
        rig.on(60, 127, 30);
        rig.off(60, 30);
        rig.off(62, 30);
        rig.on(62, 127, 30);
        rig.render(64);
        ASSERT_EQ(rig.engine.activeVoiceCount(), 2) << filler;
        EXPECT_EQ(rig.voice(0).key, 60);
        EXPECT_EQ(rig.voice(0).ampEnv.segment, SegmentEnvelope::kRelease) << filler;
        EXPECT_EQ(rig.voice(1).key, 62);
        EXPECT_NE(rig.voice(1).ampEnv.segment, SegmentEnvelope::kRelease) << filler;
    }
}

TEST(MidiIntake, NoteStartsAtItsOffset) {
    Rig rig;
    looped(rig);
    rig.on(60, 127, 17);
    rig.render(64);
    for (int i = 0; i < 17; ++i) ASSERT_EQ(rig.left[i], 0.0f) << i;
    // Full level on the very first sample relies on the rig's starting program having no audible
    // attack.
    EXPECT_NEAR(rig.left[17], 1.0f, 1e-4);
}

TEST(MidiIntake, OnlyTheLastCallBeforeABlockCounts) {
    Rig rig;
    looped(rig);
    rig.on(60);
    // Goes straight to the engine, without a block. Clearing the queue makes render() issue a
    // second call holding key 64 alone, which must replace this one.
    rig.engine.processEvents(rig.pending.data(), 1);
    rig.pending.clear();
    rig.on(64);
    rig.render(64);
    ASSERT_EQ(rig.engine.activeVoiceCount(), 1);
    EXPECT_EQ(rig.voice().key, 64);
}

TEST(MidiIntake, OffsetsOutsideTheBlockNeverCrash) {
    Rig rig;
    looped(rig);
    rig.on(60, 127, -1);
    rig.on(61, 127, -1000);
    // The last index of a 64-sample block is 63, so this is the first offset beyond it.
    rig.on(62, 127, 64);
    rig.on(63, 127, 1 << 30);
    rig.render(64);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 2) << "below 0 counts as the block start";
    rig.block(64); // no new call: what lay beyond the block fires at its offset now
    // Offset 64 lies past the end of this block too. Were offsets reduced by the samples already
    // rendered, key 62 would start at 0 and the count would be 3.
    EXPECT_EQ(rig.engine.activeVoiceCount(), 2);
    rig.render(128);
}

TEST(MidiIntake, IgnoredMessagesChangeNothing) {
    Rig rig;
    looped(rig);
    rig.midi(0xC0, 5, 0);       // program change
    rig.midi(0xA0, 60, 90);     // polyphonic pressure
    rig.midi(0xF8, 0, 0);       // clock
    rig.midi(0x45, 60, 90);     // a stray data byte as status
    rig.midi(0x90, 0xBC, 0xFF); // data bytes keep 7 bits: key 60, velocity 127
    rig.render(64);
    ASSERT_EQ(rig.engine.activeVoiceCount(), 1);
    EXPECT_EQ(rig.voice().key, 60);
}

TEST(Controllers, SustainHoldsUntilThePedalLifts) {
    Rig rig;
    looped(rig);
    rig.set(kParamAR, envelopeValue(50));
    rig.cc(64, 127);
    rig.on(60);
    rig.render(64);
    rig.off(60);
    // 11025 samples, five times the 2205 of the release, so a voice released in spite of the pedal
    // would be gone by now.
    rig.render(44100 / 4);
    ASSERT_EQ(rig.engine.activeVoiceCount(), 1);
    EXPECT_NE(rig.voice().ampEnv.segment, SegmentEnvelope::kRelease);
    rig.cc(64, 0);
    rig.render(1);
    EXPECT_EQ(rig.voice().ampEnv.segment, SegmentEnvelope::kRelease);
    // About 2204 samples of the release remain after the one just rendered. Running past the limit
    // answers -1, which fails here as well.
    EXPECT_GE(rig.renderUntilSilent(5000), 2000);
}

TEST(Controllers, AllSoundOffFadesEverythingInTwentyMilliseconds) {
    Rig rig;
    looped(rig);
    // A release of 176400 samples, far beyond the limit below, so that a fade following the
    // release time could not pass.
    rig.set(kParamAR, envelopeValue(4000));
    for (int k = 0; k < 8; ++k) rig.on(50 + k);
    rig.render(640);
    rig.cc(120, 0);
    // 20 ms at 44100 Hz is 882 samples; the queued controller enters with the first sample
    // counted.
    EXPECT_EQ(rig.renderUntilSilent(5000), 882);
}

TEST(Controllers, AllNotesOffReleasesOverTheReleaseTime) {
    Rig rig;
    looped(rig);
    rig.set(kParamAR, envelopeValue(100));
    for (int k = 0; k < 8; ++k) rig.on(50 + k);
    rig.render(640);
    rig.cc(123, 0);
    // 100 ms is 4410 samples, the time from the full peak; voices at a partial level would finish
    // sooner.
    EXPECT_NEAR(rig.renderUntilSilent(10000), 4410, 2);
}

TEST(Controllers, PitchBendReachesItsRangeOverAFewTicks) {
    struct Case {
        // A fraction of an octave: 1 bends by 12 semitones, 1/6 by 2.
        float range;
        int value;
        double ratio;
    } cases[] = {{1.0f, 16383, 2.0},
                 {1.0f, 0, 0.5},
                 {1.0f / 6.0f, 16383, std::pow(2.0, 2.0 / 12.0)},
                 {0.0f, 16383, 1.0}};
    for (const Case& c : cases) {
        Rig rig;
        // Unlooped, so the position never wraps. Even at double speed the 5410 samples rendered
        // use up about 10820 of the 400000.
        ASSERT_TRUE(rig.load(0, {zone(ramp(400000))}));
        rig.set(kParamPbRange, c.range);
        rig.on(60);
        rig.bend(c.value);
        rig.render(44100 / 10);
        EXPECT_NEAR(rig.engine.modulation().pitchBendFactor, c.ratio, 1e-6) << c.range << " " << c.value;
        // Taken after the bend has settled, so the next 1000 samples advance at a constant ratio.
        // It has to be a copy, since voice() refers to the live voice.
        const double before = rig.voice().position;
        rig.render(1000);
        EXPECT_NEAR(rig.voice().position - before, 1000 * c.ratio, 1e-3 * c.ratio);
    }
}

TEST(KeySwitches, SelectTheLayerAndSoundNothing) {
    Rig rig;
    looped(rig);
    rig.set(kParamKeySwitch2, 0.3f); // key 38
    rig.on(38);
    rig.render(64);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 0);
    EXPECT_EQ(rig.engine.heldNoteCount(), 0);
    ASSERT_EQ(rig.host.setCalls.size(), 1u);
    EXPECT_EQ(rig.host.setCalls[0].first, kParamActiveLayer);
    // Four layers spread over 0 to 1 in steps of a third; the second switch selects the second
    // layer.
    EXPECT_FLOAT_EQ(rig.host.setCalls[0].second, 1.0f / 3.0f);
    // Both switches now sit on key 38. The active layer is 1/3 from the first press, so reading 0
    // afterwards proves a change.
    rig.set(kParamKeySwitch1, 0.3f);
    rig.on(38);
    rig.render(64);
    EXPECT_FLOAT_EQ(rig.program.params[kParamActiveLayer], 0.0f) << "the first matching switch wins";
}

TEST(KeySwitches, NotesPlayTheActiveLayer) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {loopedZone(constant(1000, 0.25f), 0, 999)}));
    ASSERT_TRUE(rig.load(3, {loopedZone(constant(1000, 1.0f), 0, 999)}));
    rig.on(39); // "KeySw4" by default: layer D
    // Ten samples after the switch in the same block, so the new layer must be in force before the
    // block ends. The levels 0.25 and 1 tell the layers apart.
    rig.on(60, 127, 10);
    rig.render(64);
    ASSERT_EQ(rig.engine.activeVoiceCount(), 1);
    EXPECT_NEAR(rig.left.back(), 1.0f, 1e-4);
}

// The map is global and outlives a test. Clearing it in the destructor too keeps assignments from
// leaking into later tests, even when an ASSERT returns early.
struct CcMapScope {
    CcMapScope() { ccMapClearAll(); }
    ~CcMapScope() { ccMapClearAll(); }
};

TEST(ControllerMap, MappedControllersDriveTheirParameters) {
    CcMapScope scope;
    ccMapAssign(ccMap[3], 74, kParamCutoff);
    ccMapAssign(ccMap[9], 74, kParamReso); // every entry of the controller, in table order
    ccMapAssign(ccMap[10], 75, kParamKeySwitch2);
    ccMapAssign(ccMap[11], 76, 200);        // no such parameter: a free entry
    ccMapAssign(ccMap[12], 1, kParamLevel); // the wheel never reaches the map
    Rig rig;
    rig.cc(74, 127);
    rig.cc(75, 0);
    rig.cc(76, 64);
    rig.cc(1, 64);
    rig.render(64);
    // Controller 74 makes two requests and 75 one; 76 and the wheel make none.
    ASSERT_EQ(rig.host.setCalls.size(), 3u);
    EXPECT_EQ(rig.host.setCalls[0], std::make_pair(int{kParamCutoff}, 1.0f));
    EXPECT_EQ(rig.host.setCalls[1], std::make_pair(int{kParamReso}, 1.0f));
    EXPECT_EQ(rig.host.setCalls[2].first, kParamActiveLayer);
    EXPECT_FLOAT_EQ(rig.host.setCalls[2].second, 1.0f / 3.0f)
        << "a key switch selects its layer on any value";
    EXPECT_EQ(rig.host.follows.size(), 2u) << "the editor follows the mapped parameters";
}

} // namespace
