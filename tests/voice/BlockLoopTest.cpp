// The block loop: silence, block sizes, sample rates, program changes, the zone references voices give
// back, and no heap call on the audio path.
#include "EngineRig.h"
#include "support/HeapCounter.h"

#include <gtest/gtest.h>

using namespace brondel;
using namespace fixtures;

namespace {

void looped(Rig& rig, int layer = 0) {
    ASSERT_TRUE(rig.load(layer, {loopedZone(constant(1000, 1.0f), 0, 999)}));
}

TEST(BlockLoop, NoVoicesGivesExactSilence) {
    Rig rig;
    rig.render(4096);
    for (float x : rig.left) ASSERT_EQ(x, 0.0f);
    for (float x : rig.right) ASSERT_EQ(x, 0.0f);
}

TEST(BlockLoop, OutputsAreTheVoiceSumTimesTheMasterGain) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {loopedZone(constant(1000, 0.25f), 0, 999)}));
    rig.set(kParamMasterOutput, 26.0f / 38.0f); // -6 dB
    rig.on(60);
    rig.on(64);
    rig.render(44100);
    EXPECT_NEAR(rig.left.back(), 0.5f * std::pow(10.0f, -6.0f / 20.0f), 1e-4);
    EXPECT_EQ(rig.left.back(), rig.right.back());
}

TEST(BlockLoop, FramesBeyondTheBlockSizeAreSilentAndSafe) {
    Rig rig(44100.0f, 32);
    looped(rig);
    rig.on(60);
    std::vector<float> l(100, 7.0f), r(100, 7.0f);
    rig.engine.processEvents(rig.pending.data(), 1);
    rig.engine.processBlock(l.data(), r.data(), 100, rig.time);
    EXPECT_NEAR(l[31], 1.0f, 1e-4);
    for (int i = 32; i < 100; ++i) ASSERT_EQ(l[i], 0.0f) << i;

    // Before any block size: silence, and no write past what the host gave.
    MasterChain chain;
    RigHost host;
    ProgramRecord program;
    AudioEngine engine(chain, host);
    engine.setCurrentProgram(&program);
    engine.processBlock(l.data(), r.data(), 100, HostTime{});
    for (int i = 0; i < 100; ++i) ASSERT_EQ(l[i], 0.0f);
    engine.processBlock(l.data(), r.data(), 0, HostTime{});
    engine.processBlock(l.data(), r.data(), -5, HostTime{});
}

TEST(BlockLoop, VeryLowSampleRatesStillAdvance) {
    for (float rate : {1.0f, 150.0f, 199.0f}) {
        Rig rig(rate, 16);
        EXPECT_GE(rig.engine.tickLength(), 1) << rate;
        looped(rig);
        rig.on(60);
        rig.render(200);
        rig.off(60);
        rig.render(200);
        for (float x : rig.left) ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(BlockLoop, ProgramChangeReleasesTheVoicesInTheNextBlock) {
    Rig rig;
    looped(rig);
    rig.set(kParamAR, envelopeValue(4000));
    for (int k = 0; k < 6; ++k) rig.on(50 + k);
    rig.render(256);
    rig.applyProgram(); // the user-interface thread only posts the request
    EXPECT_NE(rig.voice().ampEnv.segment, SegmentEnvelope::kRelease);
    rig.on(70); // a note of the new program, at the start of that block, is not released
    rig.render(1);
    ASSERT_EQ(rig.engine.activeVoiceCount(), 7);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rig.voice(i).ampEnv.segment, SegmentEnvelope::kRelease) << i;
    EXPECT_NE(rig.voice(6).ampEnv.segment, SegmentEnvelope::kRelease);
    int samples = 1;
    while (rig.engine.activeVoiceCount() > 1) {
        rig.render(1);
        ++samples;
    }
    EXPECT_EQ(samples, 882) << "20 ms";
}

TEST(BlockLoop, FinishedVoicesLeaveAtTheEndOfTheirSubBlockInOrder) {
    Rig rig;
    ZoneSpec shortZone = zone(constant(20, 1.0f)), longZone = loopedZone(constant(1000, 1.0f), 0, 999);
    shortZone.keyHigh = 59;
    longZone.keyLow = 60;
    ASSERT_TRUE(rig.load(0, {shortZone, longZone}));
    rig.on(61);
    rig.on(50);
    rig.on(62);
    rig.on(63);
    rig.render(64);
    ASSERT_EQ(rig.engine.activeVoiceCount(), 3);
    EXPECT_EQ(rig.voice(0).key, 61);
    EXPECT_EQ(rig.voice(1).key, 62);
    EXPECT_EQ(rig.voice(2).key, 63);
}

// The renderer keeps the voices' per-sample state in its lanes from one block to the next, with what
// it takes from the voices once (the gain smoother's coefficient among it). A sample-rate change
// between blocks reaches the sounding voices all the same: the same notes with the lanes given back
// first (as reading a voice does) sound alike.
TEST(BlockLoop, ASampleRateChangeReachesTheVoicesTheLanesHold) {
    auto play = [](Rig& rig, bool giveBack) {
        EXPECT_TRUE(rig.load(0, {loopedZone(sine(4000, 97.3, 0.5f), 100, 3999)}));
        for (int k = 0; k < 6; ++k) rig.on(48 + 3 * k);
        rig.render(256);
        if (giveBack) (void)rig.voice(0);
        rig.engine.setSampleRate(22050.0f);
        rig.set(kParamLevel, 0.25f); // the gain smoother moves at the new rate's pace
        rig.render(1024);
        return rig.left;
    };
    Rig held, givenBack;
    const std::vector<float> got = play(held, false), expected = play(givenBack, true);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "sample " << i;
}

TEST(BlockLoop, AudioPathMakesNoHeapCalls) {
    Rig rig;
    looped(rig);
    ASSERT_TRUE(rig.load(1, {zone(constant(300, 0.5f))}));
    rig.set(kParamFilterActive, 1.0f);
    rig.set(kParamLfoActive, 1.0f);
    rig.set(kParamMaxPoly, 0.3f);
    std::vector<MidiMessage> events;
    events.reserve(64);
    std::vector<float> l(64), r(64);
    rig.time = HostTime{true, true, true, 128.0};
    rig.host.setCalls.reserve(1000); // the test host's own record of key switches
    testsupport::HeapCallScope scope;
    for (int b = 0; b < 400; ++b) {
        events.clear();
        for (int i = 0; i < 24; ++i) {
            const std::uint8_t key = static_cast<std::uint8_t>(30 + (b * 7 + i * 5) % 70);
            events.push_back({(i * 3) % 64, {static_cast<std::uint8_t>(i % 3 ? 0x90 : 0x80), key, 100}});
        }
        events.push_back({5, {0xB0, 1, static_cast<std::uint8_t>(b % 128)}});
        events.push_back({9, {0xE0, 0, static_cast<std::uint8_t>(b % 128)}});
        events.push_back({b % 64, {0x90, 38, 90}}); // a key switch: the parameter path too
        if (b % 50 == 0) events.push_back({0, {0xB0, 120, 0}});
        rig.engine.processEvents(events.data(), static_cast<int>(events.size()));
        rig.engine.processBlock(l.data(), r.data(), 64, rig.time);
    }
    const testsupport::HeapCalls calls = scope.stop();
    EXPECT_EQ(calls.total(), 0u);
    EXPECT_GT(rig.engine.activeVoiceCount(), 0);
}

// Hosts that never send the idle call: thousands of ended notes wait, none is lost or freed twice, and
// none is freed while rendering.
struct FreeCounter {
    int frees = 0;
    bool rendering = false;
    int freedWhileRendering = 0;
    static void record(void* user, const SampleZone*) {
        auto* c = static_cast<FreeCounter*>(user);
        ++c->frees;
        if (c->rendering) ++c->freedWhileRendering;
    }
};

TEST(ZoneLifetime, TenThousandNotesWithoutIdleLoseNoReference) {
    Rig rig;
    std::vector<ZoneSpec> zones;
    for (int i = 0; i < 4; ++i) {
        ZoneSpec z = zone(constant(24, 0.5f));
        z.keyLow = z.keyHigh = 60 + i;
        zones.push_back(z);
    }
    const long before = liveZoneCount();
    ASSERT_TRUE(rig.load(0, zones));
    ASSERT_EQ(liveZoneCount(), before + 4);
    FreeCounter counter;
    setZoneFreeObserver(&FreeCounter::record, &counter);
    int notes = 0;
    counter.rendering = true;
    while (notes < 10000) {
        for (int i = 0; i < 8; ++i, ++notes) rig.on(60 + notes % 4, 100, i * 8);
        rig.render(64);
    }
    rig.render(256);
    counter.rendering = false;
    EXPECT_EQ(rig.engine.activeVoiceCount(), 0);
    EXPECT_EQ(counter.frees, 0);
    rig.engine.layer(0).unload();
    EXPECT_EQ(counter.frees, 0) << "every zone is still referenced by the ended voices";
    rig.engine.idle();
    EXPECT_EQ(counter.frees, 4) << "each zone freed exactly once";
    EXPECT_EQ(counter.freedWhileRendering, 0);
    EXPECT_EQ(liveZoneCount(), before);
    setZoneFreeObserver(nullptr, nullptr);
}

TEST(ZoneLifetime, EngineGivesBackWhatItsVoicesHoldOnDestruction) {
    const long before = liveZoneCount();
    {
        Rig rig;
        looped(rig);
        for (int k = 0; k < 10; ++k) rig.on(50 + k);
        rig.render(64);
        rig.engine.layer(0).unload();
        EXPECT_EQ(liveZoneCount(), before + 1) << "held by the sounding voices";
    }
    EXPECT_EQ(liveZoneCount(), before);
}

TEST(ZoneLifetime, ResumeGivesBackEveryZoneAtOnce) {
    Rig rig;
    const long before = liveZoneCount();
    looped(rig);
    for (int k = 0; k < 10; ++k) rig.on(50 + k);
    rig.render(64);
    rig.engine.layer(0).unload();
    rig.engine.resume();
    EXPECT_EQ(liveZoneCount(), before);
}

TEST(SoundSetBusy, NotesAreIgnoredWhileASetLoads) {
    Rig rig;
    looped(rig);
    rig.engine.soundSetBusy = 1;
    rig.on(60);
    rig.render(64);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 0);
    EXPECT_EQ(rig.engine.heldNoteCount(), 0);
    rig.engine.soundSetBusy = 0;
    rig.on(60);
    rig.render(64);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 1);
}

} // namespace

namespace {

// The tail gates: once no voice has sounded for a second (counted in whole blocks) the effects are
// skipped and the outputs are exact zeros, tails or not; the echo keeps its own, longer hold.
TEST(TailGates, EffectsStopOneSecondAfterTheLastVoice) {
    Rig rig(44100.0f, 441);
    ASSERT_TRUE(rig.load(0, {zone(sine(2000, 30.0))}));
    rig.set(kParamAmpliActive, 1.0f); // the cabinet rings on after its input stops
    rig.on(60);
    int lastActiveEnd = 0; // end of the last block in which a voice sounded
    for (int b = 0; b < 300; ++b) {
        const bool sounding = b == 0 || rig.engine.activeVoiceCount() > 0;
        rig.render(441);
        if (sounding) lastActiveEnd = static_cast<int>(rig.left.size());
    }
    ASSERT_GT(lastActiveEnd, 1000);
    const int gateOpenUntil = lastActiveEnd + 44100;
    bool tailHeard = false;
    for (int i = gateOpenUntil - 2000; i < gateOpenUntil - 441; ++i) tailHeard |= rig.left[i] != 0.0f;
    EXPECT_TRUE(tailHeard) << "the effects still run (on their tail) until the second is over";
    for (std::size_t i = gateOpenUntil; i < rig.left.size(); ++i) {
        ASSERT_EQ(rig.left[i], 0.0f) << i;
        ASSERT_EQ(rig.right[i], 0.0f) << i;
    }
}

} // namespace

namespace {

TEST(TailGates, TheEchoKeepsItsTailLonger) {
    Rig rig(44100.0f, 441);
    ASSERT_TRUE(rig.load(0, {zone(sine(2000, 30.0))}));
    rig.set(kParamEchoEnabled, 1.0f);
    rig.set(kParamEchoFeedback, 0.6f);
    rig.set(kParamEchoTime, 0.8f);
    rig.on(60);
    rig.render(441);
    int lastActiveEnd = 441;
    int tail = rig.chain.echoTail(); // as the gate took it in the last block with a voice
    ASSERT_GT(tail, 441 * 4);
    const int blocks = (44100 + 2 * tail) / 441 + 60;
    for (int b = 0; b < blocks; ++b) {
        const bool sounding = rig.engine.activeVoiceCount() > 0;
        rig.render(441);
        if (sounding) {
            lastActiveEnd = static_cast<int>(rig.left.size());
            tail = rig.chain.echoTail();
        }
    }
    const int echoUntil = lastActiveEnd + 44100 + tail;
    ASSERT_LT(echoUntil, static_cast<int>(rig.left.size()));
    bool heardAfterASecond = false;
    for (int i = lastActiveEnd + 44100 + 441; i < echoUntil - 441; ++i)
        heardAfterASecond |= rig.left[i] != 0.0f;
    EXPECT_TRUE(heardAfterASecond);
    for (std::size_t i = echoUntil; i < rig.left.size(); ++i) ASSERT_EQ(rig.left[i], 0.0f) << i;
}

} // namespace
