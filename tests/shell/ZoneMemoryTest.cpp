// Sound sets swapped by program changes and chunk loads give their memory back although the host never
// sends the idle call (deprecated in VST 2.4, and many hosts never send it).
#include "ShellFixtures.h"
#include "library/SampleZone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace shelltest;
using namespace brondel;

// Zones that a finished voice had played were freed only by the idle call: with every change swapping
// sets, each note's zone stayed alive for good (gigabytes within seconds in a host that never idles).
TEST(ZoneMemory, FiveThousandSwapsWithoutIdleStayWithinTwiceTheStart) {
    struct Way {
        const char* name;
        std::function<void(Player&, int)> swapTo; // brings set i % 2 in
    };
    const ProgramRecord a = Player::programWith("A"), b = Player::programWith("B");
    const Way ways[] = {
        {"program change", [](Player& player, int i) { player->setProgram(i % 2); }},
        {"program chunk",
         [&](Player& player, int i) {
             const ProgramRecord& r = i % 2 ? b : a;
             player.p.dispatch(vst::effSetChunk, 1, sizeof r, const_cast<ProgramRecord*>(&r));
         }},
    };
    for (const Way& way : ways) {
        // A 20 ms release is 160 samples here: the voices of one set end within the next few blocks.
        Player player(8000.0f, 64);
        player.writeSet("A.ZARNsnd", 4);
        player.writeSet("B.ZARNsnd", 4);
        copyRecord(player->program(0), a);
        copyRecord(player->program(1), b);
        const long outside = liveZoneCount();
        player->setProgram(0);
        player.midi({{0x90, 60, 100}});
        player.render(4);
        ASSERT_EQ(player->engine().activeVoiceCount(), 1) << "the note plays a zone";
        const long start = liveZoneCount() - outside; // the four zones of set A, one of them playing
        long peak = start;
        for (int i = 1; i <= 5000; ++i) {
            way.swapTo(player, i);
            player.midi({{0x90, static_cast<unsigned char>(60 + i % 4), 100}});
            player.render(4);
            peak = std::max(peak, liveZoneCount() - outside);
            if (peak > 2 * start) break;
        }
        EXPECT_LE(peak, 2 * start) << way.name;
    }
}
