// Zone references handed from an "audio" thread to a "user-interface" thread that drains at random
// moments: every reference is released exactly once, and only on the draining thread.
#include "SoundSetWriter.h"
#include "library/CZarnMultisample.h"
#include "library/ZoneReleaseRing.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace brondel;

namespace {

struct FreeLog {
    std::atomic<int> frees{0};
    std::atomic<int> foreignFrees{0};
    std::thread::id drainer;
    std::atomic<std::thread::id> poster{};
    static void record(void* user, const SampleZone*) {
        auto* log = static_cast<FreeLog*>(user);
        log->frees.fetch_add(1);
        if (std::this_thread::get_id() != log->drainer) log->foreignFrees.fetch_add(1);
    }
    // For several drainers: only the poster must never free.
    static void recordPoster(void* user, const SampleZone*) {
        auto* log = static_cast<FreeLog*>(user);
        log->frees.fetch_add(1);
        if (std::this_thread::get_id() == log->poster.load()) log->foreignFrees.fetch_add(1);
    }
};

TEST(ZoneReleaseRingThreads, ConcurrentPostsAndDrainsLoseNothing) {
    testsupport::TempDir dir;
    std::vector<fixtures::ZoneSpec> zones(8);
    for (int i = 0; i < 8; ++i) {
        zones[i].keyLow = zones[i].keyHigh = 60 + i;
        zones[i].samples = fixtures::constant(16, 0.1f);
    }
    CZarnMultisample set;
    ASSERT_TRUE(set.load(dir.write("r.ZARNsnd", fixtures::soundSet(zones)).c_str()));
    FreeLog log;
    log.drainer = std::this_thread::get_id();
    setZoneFreeObserver(&FreeLog::record, &log);

    ZoneReleaseRing ring;
    std::atomic<bool> done{false};
    constexpr int kNotes = 20000;
    std::thread audio([&] {
        for (int n = 0; n < kNotes; ++n) {
            SampleZone* z = set.findZone(60 + n % 8, 100, true);
            if (z)
                ring.post(z);
            else
                --n; // the lock was busy for a moment: try the note again
        }
        done = true;
    });
    long released = 0;
    while (!done.load()) released += ring.drain();
    audio.join();
    released += ring.drain();
    EXPECT_EQ(released, kNotes);
    EXPECT_EQ(log.frees.load(), 0) << "the set still holds every zone";
    set.unload();
    EXPECT_EQ(log.frees.load(), 8);
    EXPECT_EQ(log.foreignFrees.load(), 0);
    setZoneFreeObserver(nullptr, nullptr);
}

// Two non-audio threads drain at once (the user interface and the housekeeping thread) while the last
// references of an unloaded set come in: every reference is released exactly once and every zone
// freed exactly once, never on the posting thread.
TEST(ZoneReleaseRingThreads, TwoDrainersAtOnceReleaseEveryReferenceOnce) {
    testsupport::TempDir dir;
    std::vector<fixtures::ZoneSpec> zones(8);
    for (int i = 0; i < 8; ++i) {
        zones[i].keyLow = zones[i].keyHigh = 60 + i;
        zones[i].samples = fixtures::constant(16, 0.1f);
    }
    CZarnMultisample set;
    ASSERT_TRUE(set.load(dir.write("r.ZARNsnd", fixtures::soundSet(zones)).c_str()));
    constexpr int kHeld = 4000;
    std::vector<SampleZone*> held;
    while (static_cast<int>(held.size()) < kHeld)
        if (SampleZone* z = set.findZone(60 + static_cast<int>(held.size()) % 8, 100, true))
            held.push_back(z);
    set.unload(); // from here the held references alone keep the zones alive

    FreeLog log;
    setZoneFreeObserver(&FreeLog::recordPoster, &log);
    ZoneReleaseRing ring;
    std::atomic<bool> done{false};
    std::atomic<long> released{0};
    std::thread audio([&] {
        log.poster = std::this_thread::get_id();
        for (SampleZone* z : held) ring.post(z);
        done = true;
    });
    auto drainer = [&](bool waiting) {
        while (!done.load()) released += waiting ? ring.drainAll() : ring.drain();
    };
    std::thread ui(drainer, false), housekeeping(drainer, true);
    audio.join();
    ui.join();
    housekeeping.join();
    released += ring.drainAll();
    EXPECT_EQ(released.load(), kHeld);
    EXPECT_EQ(log.frees.load(), 8);
    EXPECT_EQ(log.foreignFrees.load(), 0);
    setZoneFreeObserver(nullptr, nullptr);
}

} // namespace
