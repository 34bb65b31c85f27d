// The disk queue as the plug-in object keeps it: made at construction when the streaming setting is
// "0", told the host's processing level at every block, asked for its dropouts through the vendor
// call, and stopped with the plug-in while notes still stream.
#include "ShellFixtures.h"
#include "library/SampleZone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

using namespace shelltest;
using namespace brondel;

namespace {

TEST(ShellStreaming, TheSettingZeroAloneMakesTheDiskQueue) {
    struct Step {
        const char* stored; // null: the value is absent
        bool queue;
    };
    // An absent value keeps the process-wide choice: off at load, then whatever was read last.
    const Step steps[] = {{nullptr, false}, {"1", false},   {"0", true},  {nullptr, true},
                          {"00", true},     {"yes", false}, {"7", false}, {nullptr, false}};
    for (const Step& s : steps) {
        if (s.stored)
            ASSERT_TRUE(platform::writeSetting("ACT_DISABLE", s.stored));
        else
            std::filesystem::remove(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Quarrow" /
                                    "Brondel" / "settings");
        Instance p;
        EXPECT_EQ(p->diskQueue() != nullptr, s.queue) << (s.stored ? s.stored : "absent");
        EXPECT_EQ(p.dispatch(vst::effVendorSpecific, kUniqueId, kVendorDropouts), 0);
    }
}

TEST(ShellStreaming, NotesStreamOfflineWithoutDropoutsAndStopWithThePlugin) {
    ASSERT_TRUE(platform::writeSetting("ACT_DISABLE", "0"));
    const long before = liveZoneCount();
    {
        Player player(44100.0f, 512);
        ASSERT_NE(player->diskQueue(), nullptr);
        player.p.host.processLevel = kProcessLevelOffline;
        fixtures::ZoneSpec z;
        z.samples.resize(400000);
        for (std::size_t i = 0; i < z.samples.size(); ++i)
            z.samples[i] = 0.5f * static_cast<float>(std::sin(0.05 * i));
        player.library.write("Long.ZARNsnd", fixtures::soundSet({z}));
        copyRecord(player->program(0), Player::programWith("Long"));
        player->setProgram(0);
        SampleZone* zone = player->engine().layer(0).findZone(60, 100, false);
        ASSERT_NE(zone, nullptr);
        EXPECT_NE(zone->stream, nullptr) << "a zone far larger than its head blocks stays on disk";
        player.midi({{0x90, 60, 100}, {0x90, 67, 100}});
        const std::vector<float> out = player.render(600); // seven seconds, well past the head blocks
        EXPECT_TRUE(player->diskQueue()->offline());
        EXPECT_GT(player->diskQueue()->blocksRead(), 20);
        EXPECT_EQ(player.p.dispatch(vst::effVendorSpecific, kUniqueId, kVendorDropouts), 0);
        EXPECT_EQ(player->engine().activeVoiceCount(), 1)
            << "a fifth up, the recording ended after six seconds";
        float peak = 0.0f;
        for (std::size_t i = out.size() - 1000; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
        EXPECT_GT(peak, 0.01f) << "the notes still sound";
        // In real time a worker held up makes late windows: the host is told how many.
        player.p.host.processLevel = 2;
        player->diskQueue()->holdWorker(true);
        player.midi({{0x90, 62, 100}});
        player.render(200);
        const intptr_t late = player.p.dispatch(vst::effVendorSpecific, kUniqueId, kVendorDropouts);
        EXPECT_GE(late, 1);
        EXPECT_EQ(late, player->diskQueue()->dropouts());
        EXPECT_EQ(player.p.dispatch(vst::effVendorSpecific, 0, kVendorDropouts), 0)
            << "another vendor's call";
        player->diskQueue()->holdWorker(false);
        // Destroyed with notes streaming.
    }
    EXPECT_EQ(liveZoneCount(), before);
    ASSERT_TRUE(platform::writeSetting("ACT_DISABLE", "1"));
}

} // namespace
