// brondel-render tells the plug-in it renders offline (an instrument that streams from disk then
// waits for its samples), and says so when a plug-in reports windows that still came too late.
#include "ToolRunner.h"
#include "common/AudioFile.h"
#include "common/MidiFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace toolstest;

namespace {

std::string oneNote(const testsupport::TempDir& dir) {
    return dir.write("n.mid", tools::writeMidi(480, {{{0, {0x90, 40, 100}}, {480, {0x80, 40, 0}}}}));
}

TEST(RenderStreaming, ThePlugInIsToldItRendersOffline) {
    testsupport::TempDir dir;
    const std::string out = dir.str() + "/o.wav";
    ToolRun r = run(BRONDEL_RENDER_EXE, {oneNote(dir), "-o", out, "--plugin", BRONDEL_PROBE_PLUGIN,
                                         "--format", "float", "--tail", "0"});
    ASSERT_EQ(r.code, 0) << r.err;
    int channels = 0, rate = 0;
    const std::vector<float> audio = tools::readInterleaved(out, channels, rate);
    ASSERT_GE(audio.size(), 12u);
    EXPECT_FLOAT_EQ(audio[5 * 2 + 1] * 10, 4.0f) << "process level 4, offline";
    EXPECT_EQ(r.err.find("too late"), std::string::npos);
}

TEST(RenderStreaming, DropoutsThePlugInReportsArePrinted) {
    testsupport::TempDir dir;
    const std::string midi = oneNote(dir), out = dir.str() + "/o.wav";
    for (auto [shape, text] :
         {std::pair{"0.3", "warning: 3 windows of samples"}, {"0.1", "warning: 1 window of samples"}}) {
        ToolRun r = run(BRONDEL_RENDER_EXE, {midi, "-o", out, "--plugin", BRONDEL_PROBE_PLUGIN, "--set",
                                             std::string("Shape=") + shape, "--tail", "0", "-q"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    }
}

} // namespace
