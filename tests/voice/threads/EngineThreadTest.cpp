// The audio thread renders notes while the user-interface thread changes parameters, selects programs,
// reloads sound sets and idles: the voice list stays the audio thread's, and ThreadSanitizer sees no
// race.
#include "EngineRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace brondel;
using namespace fixtures;

namespace {

TEST(EngineThreads, RenderingWhileTheInterfaceChangesEverything) {
    Rig rig;
    const std::string a = rig.writeSet({loopedZone(constant(2000, 0.5f), 0, 1999)});
    const std::string b = rig.writeSet({zone(sine(3000, 50.0))});
    ASSERT_TRUE(rig.engine.layer(0).load(a.c_str()));
    // The set just loaded holds one zone, so this is the count without it, which the final unload
    // must bring back.
    const long before = liveZoneCount() - 1;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(64), r(64);
        std::vector<MidiMessage> events;
        // Even when stop comes early, at least 50 blocks are rendered.
        for (int n = 0; !stop.load() || n < 50; ++n) {
            events.clear();
            // Even steps send note-ons and odd ones note-offs, on keys 40 to 79. The window moves
            // up a key per block, so a key released in one block is struck in the next: block 0
            // releases key 41, block 1 strikes it.
            for (int i = 0; i < 6; ++i)
                events.push_back({i * 10,
                                  {static_cast<std::uint8_t>(i % 2 ? 0x80 : 0x90),
                                   static_cast<std::uint8_t>(40 + (n + i) % 40), 100}});
            events.push_back({3, {0xB0, 1, static_cast<std::uint8_t>(n % 128)}});
            rig.engine.processEvents(events.data(), static_cast<int>(events.size()));
            rig.engine.processBlock(l.data(), r.data(), 64, HostTime{true, true, false, 100.0 + n % 7});
            blocks.fetch_add(1);
        }
    });
    while (blocks.load() == 0) std::this_thread::yield();
    // Both limits must be met, so a slow audio thread still gets 100 blocks alongside the changes.
    for (int round = 0; round < 200 || blocks.load() < 100; ++round) {
        rig.set(kParamCutoff, (round % 10) / 10.0f);
        rig.set(kParamReso, (round % 7) / 7.0f);
        rig.set(kParamFilterType, (round % 3) / 2.0f);
        rig.set(kParamLfoRate, (round % 5) / 5.0f);
        rig.set(kParamMWLfoPitch, (round % 4) / 4.0f);
        rig.set(kParamMaxPoly, (round % 9) / 9.0f);
        // Every 20th round swaps the sound set under the sounding notes: b at rounds 0, 40, 80, a
        // at 20, 60, 100.
        if (round % 20 == 0) {
            rig.applyProgram();
            rig.engine.soundSetBusy = 1;
            rig.engine.layer(0).load(round % 40 ? a.c_str() : b.c_str());
            rig.engine.soundSetBusy = 0;
        }
        rig.engine.idle();
        std::this_thread::yield();
    }
    stop = true;
    // After the join this thread alone uses the engine, so the unload and the zone count meet no
    // running block.
    audio.join();
    EXPECT_GE(blocks.load(), 100);
    rig.engine.resume();
    rig.engine.layer(0).unload();
    EXPECT_EQ(liveZoneCount(), before);
}

} // namespace
