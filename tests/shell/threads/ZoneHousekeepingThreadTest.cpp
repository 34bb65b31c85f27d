// Zones that ended voices give back are freed off the audio thread even when the host never idles: by
// a housekeeping thread, alongside the user-interface paths that free them too.
#include "ShellFixtures.h"
#include "library/SampleZone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace shelltest;
using namespace brondel;

namespace {

// Which threads free zones.
struct FreeLog {
    std::atomic<int> frees{0}, onWatched{0};
    std::atomic<std::thread::id> watched{};
    FreeLog() { setZoneFreeObserver(&FreeLog::record, this); }
    ~FreeLog() { setZoneFreeObserver(nullptr, nullptr); }
    static void record(void* user, const SampleZone*) {
        auto* log = static_cast<FreeLog*>(user);
        log->frees.fetch_add(1);
        if (std::this_thread::get_id() == log->watched.load()) log->onWatched.fetch_add(1);
    }
};

// Sets A and B of four zones (keys 60 to 63) in programs 0 and 1.
struct TwoSets {
    Player player{8000.0f, 64}; // a 20 ms release is 160 samples
    TwoSets() {
        player.writeSet("A.ZARNsnd", 4);
        player.writeSet("B.ZARNsnd", 4);
        copyRecord(player->program(0), Player::programWith("A"));
        copyRecord(player->program(1), Player::programWith("B"));
    }
};

bool waitFor(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST(ZoneHousekeeping, FreesWhatEndedVoicesGaveBackWithoutAnyHostCall) {
    TwoSets t;
    Player& player = t.player;
    const long outside = liveZoneCount();
    player->setProgram(0);
    player.midi({{0x90, 60, 100}});
    player.render(4);
    player->setProgram(1); // set A goes; its playing zone stays with the voice
    FreeLog log;
    log.watched = std::this_thread::get_id();
    player.render(8); // the voice ends and gives its zone back; nothing more comes from the host
    EXPECT_EQ(liveZoneCount() - outside, 5);
    EXPECT_TRUE(waitFor([&] { return liveZoneCount() - outside == 4; })) << "set A's last zone is freed";
    EXPECT_EQ(log.frees.load(), 1);
    EXPECT_EQ(log.onWatched.load(), 0) << "by the housekeeping thread, not the one that renders";
}

// Program changes, chunk loads, idle and editor-idle calls free zones on the user-interface thread while
// the housekeeping thread frees them too and the audio thread keeps ending voices: every zone is freed
// exactly once, none on the audio thread, none while a voice still plays it.
TEST(ZoneHousekeeping, InterfaceAndHousekeepingFreeAtOnceWhileTheAudioThreadPlays) {
    TwoSets t;
    Player& player = t.player;
    const long outside = liveZoneCount();
    player->setProgram(0);
    FreeLog log;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        log.watched = std::this_thread::get_id();
        for (int n = 0; !stop; ++n) {
            const auto key = static_cast<unsigned char>(60 + n % 4);
            player.midi({{0x90, key, 100}, {0x80, static_cast<unsigned char>(60 + (n + 2) % 4), 0}});
            player.render(1);
            blocks.fetch_add(1);
        }
    });
    const ProgramRecord b = Player::programWith("B");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    for (int round = 0; std::chrono::steady_clock::now() < until || blocks.load() < 200; ++round) {
        switch (round % 4) {
        case 0:
            player->setProgram(round / 4 % 2);
            break;
        case 1:
            player.p.dispatch(vst::effIdle);
            break;
        case 2:
            player.p.dispatch(vst::effEditIdle);
            break;
        case 3:
            if (round % 8 == 3)
                player.p.dispatch(vst::effSetChunk, 1, sizeof b, const_cast<ProgramRecord*>(&b));
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    audio.join();
    player->resume(); // silences every voice and gives back every zone they held
    EXPECT_EQ(liveZoneCount() - outside, 4) << "only the loaded set's zones are left";
    EXPECT_GT(log.frees.load(), 0);
    EXPECT_EQ(log.onWatched.load(), 0) << "never on the audio thread";
}
