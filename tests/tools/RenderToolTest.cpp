// brondel-render run as a user runs it: a probe instrument shows what the host hands a plug-in, a
// Debian instrument shows it is a real host, the bundle's Brondel.so shows the main job.
#include "ToolRunner.h"
#include "common/AudioFile.h"
#include "common/FileIo.h"
#include "common/FxBank.h"
#include "common/MidiFile.h"
#include "support/TempDir.h"
#include "vst/abi.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

using namespace toolstest;
namespace fs = std::filesystem;

namespace {

const char* const kAmsynth = "/usr/lib/vst/amsynth_vst.so";

// 480 ticks per quarter; 120 BPM until tick 960 (one second), then 60 BPM.
std::vector<unsigned char> tempoMapMidi() {
    std::vector<tools::MidiWriterEvent> meta = {{0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20}},
                                                {960, {0xFF, 0x51, 3, 0x0F, 0x42, 0x40}}};
    std::vector<tools::MidiWriterEvent> notes = {
        {100, {0x90, 40, 127}}, {101, {0x80, 40, 0}},  {960, {0x91, 45, 64}}, {1440, {0x92, 47, 32}},
        {1500, {0x82, 47, 0}},  {1500, {0x81, 45, 0}}, {1500, {0xB0, 7, 100}}};
    return tools::writeMidi(480, {meta, notes});
}

struct Rendered {
    ToolRun run;
    std::vector<float> audio;
    int channels = 0, rate = 0;
};

Rendered render(const testsupport::TempDir& dir, const std::string& plugin, std::vector<std::string> extra,
                const std::string& midi, const std::string& env = "") {
    Rendered r;
    std::string out = dir.str() + "/out.wav";
    fs::remove(out);
    std::vector<std::string> args = {midi, "-o", out, "--plugin", plugin};
    args.insert(args.end(), extra.begin(), extra.end());
    r.run = run(BRONDEL_RENDER_EXE, args, env);
    if (r.run.code == 0) r.audio = tools::readInterleaved(out, r.channels, r.rate);
    return r;
}

bool onlyOutputsIn(const testsupport::TempDir& dir, std::initializer_list<std::string> names) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        ++n;
        bool known = false;
        for (const auto& name : names) known |= e.path().filename() == name;
        if (!known) return false; // a temporary file left behind
    }
    return n == names.size();
}

} // namespace

TEST(RenderTool, EventsArriveAtTheirFramesWithTheTempoMapsTimeInfo) {
    testsupport::TempDir dir;
    std::string midi = dir.write("map.mid", tempoMapMidi());
    Rendered r =
        render(dir, BRONDEL_PROBE_PLUGIN, {"--format", "float", "--block", "512", "--tail", "0.5"}, midi);
    ASSERT_EQ(r.run.code, 0) << r.run.err;
    ASSERT_EQ(r.channels, 2);
    auto at = [&](std::int64_t frame, int ch) { return r.audio[std::size_t(frame) * 2 + ch]; };
    // Tick 100 at 120 BPM: 100/960 s; tick 960 is 1 s; tick 1440 at 60 BPM is 1.5 s later... 2 s.
    const std::int64_t first = std::llround(100.0 / 960.0 * 44100), second = 44100, third = 88200;
    EXPECT_FLOAT_EQ(at(first, 0), 1.0f);
    EXPECT_FLOAT_EQ(at(second, 0), 64 / 127.0f);
    EXPECT_FLOAT_EQ(at(third, 0), 32 / 127.0f);
    int clicks = 0;
    for (std::size_t i = 0; i < r.audio.size(); i += 2) clicks += r.audio[i] != 0.f;
    EXPECT_EQ(clicks, 3);
    // Time information of the first block and of the block holding 1.5 s.
    EXPECT_FLOAT_EQ(at(0, 1) * 1000, 120.0f);
    int flags = static_cast<int>(std::lround(double(at(2, 1)) * 100000));
    EXPECT_TRUE(flags & 1) << "transport changed on the first block";
    EXPECT_TRUE(flags & 2) << "playing";
    EXPECT_TRUE(flags & 1024) << "tempo valid";
    EXPECT_TRUE(flags & 512) << "ppq valid";
    const std::int64_t block = (66150 / 512) * 512; // the block that holds 1.5 s
    EXPECT_FLOAT_EQ(at(block, 1) * 1000, 60.0f);
    double expectedPpq = 2.0 + (double(block) / 44100 - 1.0);
    EXPECT_NEAR(at(block + 1, 1) * 1000, expectedPpq, 1e-3);
    int later = static_cast<int>(std::lround(double(at(block + 2, 1)) * 100000));
    EXPECT_FALSE(later & 1) << "no transport change in mid-song";
    // The file ends at tick 1500 (2.125 s); the probe's time output never falls silent, so the whole
    // half-second tail is rendered.
    EXPECT_EQ(r.audio.size(), std::size_t(std::llround(2.125 * 44100) + 22050) * 2);
}

TEST(RenderTool, BankProgramAndSettingsReachThePlugin) {
    testsupport::TempDir dir;
    std::string midi = dir.write("map.mid", tempoMapMidi());
    float values[2] = {0.5f, 0.25f};
    std::vector<unsigned char> chunk(reinterpret_cast<unsigned char*>(values),
                                     reinterpret_cast<unsigned char*>(values) + 8);
    std::string bank = dir.write("probe.fxb", tools::writeChunkBank(vst::fourCC("prob"), 1, 2, chunk));
    std::string other = dir.write("other.fxb", tools::writeChunkBank(vst::fourCC("brdl"), 1, 2, chunk));

    Rendered r = render(dir, BRONDEL_PROBE_PLUGIN, {"--format", "float", "--bank", bank}, midi);
    ASSERT_EQ(r.run.code, 0) << r.run.err;
    EXPECT_FLOAT_EQ(r.audio[std::size_t(std::llround(100.0 / 960.0 * 44100)) * 2],
                    0.5f); // Gain from the chunk
    r = render(dir, BRONDEL_PROBE_PLUGIN, {"--format", "float", "--bank", bank, "--set", "gain=0.125"}, midi);
    ASSERT_EQ(r.run.code, 0) << r.run.err;
    EXPECT_FLOAT_EQ(r.audio[std::size_t(std::llround(100.0 / 960.0 * 44100)) * 2], 0.125f);

    struct Bad {
        std::vector<std::string> args;
        const char* message;
    } bad[] = {
        {{"--bank", other}, "belongs to the plug-in 'brdl', not to 'prob'"},
        {{"--bank", dir.str() + "/none.fxb"}, "none.fxb"},
        {{"--set", "Volume=0.5"}, "no parameter 'Volume'"},
        {{"--set", "Gain=2"}, "from 0 to 1"},
        {{"--program", "5"}, "program 5 does not exist"},
    };
    for (const auto& b : bad) {
        r = render(dir, BRONDEL_PROBE_PLUGIN, b.args, midi);
        EXPECT_EQ(r.run.code, 1) << b.message;
        EXPECT_NE(r.run.err.find(b.message), std::string::npos) << r.run.err;
    }
    EXPECT_TRUE(onlyOutputsIn(dir, {"map.mid", "probe.fxb", "other.fxb"}));
}

TEST(RenderTool, BadInputGivesAMessageNamingTheFileAndWritesNothing) {
    testsupport::TempDir dir;
    std::string good = dir.write("good.mid", tempoMapMidi());
    std::vector<unsigned char> cut = tempoMapMidi();
    cut.resize(cut.size() - 5);
    std::string truncated = dir.write("cut.mid", cut);
    std::string text = dir.write("text.so", "not a library");
    struct Case {
        std::string midi, plugin;
        std::string message;
        int code;
    } cases[] = {
        {truncated, BRONDEL_PROBE_PLUGIN, "cut.mid': chunk 'MTrk'", 1},
        {dir.str() + "/absent.mid", BRONDEL_PROBE_PLUGIN, "absent.mid", 1},
        {good, dir.str() + "/absent.so", "plug-in '" + dir.str() + "/absent.so' does not exist", 1},
        {good, text, "text.so' cannot be loaded", 1},
        {good, "/bin/true", "cannot be loaded", 1},
    };
    for (const auto& c : cases) {
        Rendered r = render(dir, c.plugin, {}, c.midi);
        EXPECT_EQ(r.run.code, c.code) << c.message;
        EXPECT_NE(r.run.err.find(c.message), std::string::npos) << r.run.err;
    }
    EXPECT_EQ(run(BRONDEL_RENDER_EXE, {"--bogus"}).code, 2);
    EXPECT_TRUE(onlyOutputsIn(dir, {"good.mid", "cut.mid", "text.so"}));
}

TEST(RenderTool, InfoDescribesDescriptorParametersAndPrograms) {
    ToolRun r = run(BRONDEL_RENDER_EXE, {"--info", "--plugin", BRONDEL_PROBE_PLUGIN, "--set", "Shape=0.75"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("id       'prob'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 inputs, 2 outputs, 2 programs, 2 parameters"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Shape                0.750000  high"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   1  Two"), std::string::npos) << r.out;
}

TEST(RenderTool, PlaysAnotherVendorsInstrumentTheSameWayTwice) {
    if (!fs::exists(kAmsynth))
        GTEST_SKIP() << "amsynth's VST plug-in is not installed (scripts/setup installs it)";
    testsupport::TempDir dir;
    std::string midi = dir.write("map.mid", tempoMapMidi());
    std::string env = foreignPluginEnv() + " HOME=" + quote(dir.str());
    Rendered a = render(dir, kAmsynth, {"--block", "256"}, midi, env);
    ASSERT_EQ(a.run.code, 0) << a.run.err;
    auto bytes = tools::readFileBytes(dir.str() + "/out.wav");
    Rendered b = render(dir, kAmsynth, {"--block", "256"}, midi, env);
    ASSERT_EQ(b.run.code, 0) << b.run.err;
    EXPECT_EQ(bytes, tools::readFileBytes(dir.str() + "/out.wav")) << "the same inputs give the same bytes";
    tools::Levels l = tools::measure(a.audio);
    EXPECT_GT(l.peak, 0.01);
    // The release dies away, and the silence ends the render long before the ten-second tail.
    EXPECT_LT(double(a.audio.size()) / 2 / 44100, 2.125 + 5.0);
    // Nothing sounds before the first note (at about 0.104 s).
    double early = 0;
    for (std::size_t i = 0; i < 2 * 4400; ++i) early = std::max(early, double(std::fabs(a.audio[i])));
    EXPECT_LT(early, 1e-4);
}

TEST(RenderTool, PlaysTheBundlesPluginWithTheFactoryBank) {
    testsupport::TempDir dir;
    std::string plugin = std::string(BRONDEL_BUNDLE) + "/Brondel.so";
    std::string env = "BRONDEL_DATA_HOME=" + quote(dir.str() + "/nodata");
    ToolRun info = run(BRONDEL_RENDER_EXE, {"--info", "--plugin", plugin}, env);
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("id       'brdl'"), std::string::npos);
    EXPECT_NE(info.out.find("   0  Finger Bass"), std::string::npos)
        << "the factory bank is found beside the plug-in";
    Rendered r = render(dir, plugin, {"--program", "0", "--tail", "1"}, BRONDEL_DEMO_MIDI_FILE, env);
    ASSERT_EQ(r.run.code, 0) << r.run.err;
    auto bytes = tools::readFileBytes(dir.str() + "/out.wav");
    EXPECT_EQ(r.channels, 2);
    EXPECT_GT(double(r.audio.size()) / 2 / 44100, 29.0);
    // The factory program plays the line at a sensible level, the same way every time.
    tools::Levels l = tools::measure(r.audio);
    EXPECT_GT(tools::toDb(l.rms), -30.0);
    EXPECT_LT(tools::toDb(l.peak), -1.0);
    Rendered again = render(dir, plugin, {"--program", "0", "--tail", "1"}, BRONDEL_DEMO_MIDI_FILE, env);
    ASSERT_EQ(again.run.code, 0) << again.run.err;
    EXPECT_EQ(bytes, tools::readFileBytes(dir.str() + "/out.wav"));
}
