// brondel-render run as a user runs it: a probe instrument shows what the host hands a plug-in, a
// Debian instrument shows it is a real host, the bundle's Brondel.so shows the main job.
#include "Render.h"
#include "ToolRunner.h"
#include "common/AudioFile.h"
#include "common/FileIo.h"
#include "common/FxBank.h"
#include "common/MidiFile.h"
#include "model/ProgramRecord.h"
#include "support/TempDir.h"
#include "vst/abi.h"

#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>

using namespace toolstest;
namespace fs = std::filesystem;

namespace {

// The test that uses this instrument skips itself when the file is absent.
const char* const kAmsynth = "/usr/lib/vst/amsynth_vst.so";

// 480 ticks per quarter; 120 BPM until tick 960 (one second), then 60 BPM.
std::vector<unsigned char> tempoMapMidi() {
    // The tempo changes sit in a track of their own, so the notes get their times only if the
    // tempo map applies across tracks.
    std::vector<tools::MidiWriterEvent> meta = {{0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20}},
                                                {960, {0xFF, 0x51, 3, 0x0F, 0x42, 0x40}}};
    // The three note-ons differ in channel and in velocity (127, 64, 32), so each can be told from
    // the others by its level. The last events are 540 ticks after the tempo change, 1.125 s at 60
    // BPM, which ends the song at 2.125 s.
    std::vector<tools::MidiWriterEvent> notes = {
        {100, {0x90, 40, 127}}, {101, {0x80, 40, 0}},  {960, {0x91, 45, 64}}, {1440, {0x92, 47, 32}},
        {1500, {0x82, 47, 0}},  {1500, {0x81, 45, 0}}, {1500, {0xB0, 7, 100}}};
    return tools::writeMidi(480, {meta, notes});
}

// The samples are interleaved. After a failed run `audio` is empty and `channels` and `rate` stay
// 0, so tests assert the exit code before they index into it.
struct Rendered {
    ToolRun run;
    std::vector<float> audio;
    int channels = 0, rate = 0;
};

// Runs the renderer on `midi` with the output at out.wav in `dir`. Each call replaces the output
// of the one before, so a test that compares two renders has to read the first file's bytes before
// it calls again.
Rendered render(const testsupport::TempDir& dir, const std::string& plugin, std::vector<std::string> extra,
                const std::string& midi, const std::string& env = "") {
    Rendered r;
    std::string out = dir.str() + "/out.wav";
    // Without this, a refused run would leave an earlier render in place, and the checks that
    // nothing was written could not tell the two apart.
    fs::remove(out);
    std::vector<std::string> args = {midi, "-o", out, "--plugin", plugin};
    args.insert(args.end(), extra.begin(), extra.end());
    r.run = run(BRONDEL_RENDER_EXE, args, env);
    if (r.run.code == 0) r.audio = tools::readInterleaved(out, r.channels, r.rate);
    return r;
}

// True when the directory holds exactly these names. A stranger ends the loop at once, and the
// count catches a name that is missing; this needs the names to be distinct. Hidden files are seen
// too, since directory_iterator leaves out only the dot and dot-dot entries.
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
    // Float output matters here: the probe sends its time information as small scaled numbers in
    // the right channel, which fixed-point rounding would blur.
    Rendered r =
        render(dir, BRONDEL_PROBE_PLUGIN, {"--format", "float", "--block", "512", "--tail", "0.5"}, midi);
    ASSERT_EQ(r.run.code, 0) << r.run.err;
    ASSERT_EQ(r.channels, 2);
    auto at = [&](std::int64_t frame, int ch) { return r.audio[std::size_t(frame) * 2 + ch]; };
    // Tick 100 at 120 BPM: 100/960 s; tick 960 is 1 s; tick 1440 at 60 BPM is 1.5 s later... 2 s.
    const std::int64_t first = std::llround(100.0 / 960.0 * 44100), second = 44100, third = 88200;
    // The probe answers a note-on with a click of velocity / 127 in the left channel, at the very
    // frame where the event arrives.
    EXPECT_FLOAT_EQ(at(first, 0), 1.0f);
    EXPECT_FLOAT_EQ(at(second, 0), 64 / 127.0f);
    EXPECT_FLOAT_EQ(at(third, 0), 32 / 127.0f);
    // Counts the left samples that are not zero. Three means that each note-on gave a single
    // sample, and that the note-offs and the controller gave none.
    int clicks = 0;
    for (std::size_t i = 0; i < r.audio.size(); i += 2) clicks += r.audio[i] != 0.f;
    EXPECT_EQ(clicks, 3);
    // Time information of the first block and of the block holding 1.5 s.
    EXPECT_FLOAT_EQ(at(0, 1) * 1000, 120.0f);
    // The first three right-hand samples of a block carry tempo / 1000, position in quarters /
    // 1000 and flags / 100000. Rounding brings the flags back to the integer that the scaling to
    // float disturbed.
    int flags = static_cast<int>(std::lround(double(at(2, 1)) * 100000));
    EXPECT_TRUE(flags & 1) << "transport changed on the first block";
    EXPECT_TRUE(flags & 2) << "playing";
    EXPECT_TRUE(flags & 1024) << "tempo valid";
    EXPECT_TRUE(flags & 512) << "ppq valid";
    // The integer division finds the block's start: 66150 / 512 is 129, and 129 * 512 is frame
    // 66048.
    const std::int64_t block = (66150 / 512) * 512; // the block that holds 1.5 s
    EXPECT_FLOAT_EQ(at(block, 1) * 1000, 60.0f);
    // One second in, two quarters have passed; from there a quarter lasts one second, so the
    // seconds since then are added directly. Frame 66048 is at 1.4977 s, which gives 2.4977
    // quarters.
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
    // The probe's bank chunk is its parameter values as raw floats, with Gain first.
    float values[2] = {0.5f, 0.25f};
    std::vector<unsigned char> chunk(reinterpret_cast<unsigned char*>(values),
                                     reinterpret_cast<unsigned char*>(values) + 8);
    std::string bank = dir.write("probe.fxb", tools::writeChunkBank(vst::fourCC("prob"), 1, 2, chunk));
    // The same chunk under another plug-in's identifier, so that only the identifier can be the
    // reason for the refusal.
    std::string other = dir.write("other.fxb", tools::writeChunkBank(vst::fourCC("brdl"), 1, 2, chunk));

    Rendered r = render(dir, BRONDEL_PROBE_PLUGIN, {"--format", "float", "--bank", bank}, midi);
    ASSERT_EQ(r.run.code, 0) << r.run.err;
    // The first note has velocity 127, so its click is exactly the gain.
    EXPECT_FLOAT_EQ(r.audio[std::size_t(std::llround(100.0 / 960.0 * 44100)) * 2],
                    0.5f); // Gain from the chunk
    // The setting has to be applied after the bank, or the bank's 0.5 would win. The lower-case
    // name also shows that case does not matter.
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
    // The earlier successful renders did write out.wav, but render() removes it before each run.
    // What is listed here is therefore what the last refused run left.
    EXPECT_TRUE(onlyOutputsIn(dir, {"map.mid", "probe.fxb", "other.fxb"}));
}

TEST(RenderTool, BadInputGivesAMessageNamingTheFileAndWritesNothing) {
    testsupport::TempDir dir;
    std::string good = dir.write("good.mid", tempoMapMidi());
    std::vector<unsigned char> cut = tempoMapMidi();
    // The last track now ends five bytes before its stated length does.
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
    // A wrong command line ends with 2, while bad input files end with 1.
    EXPECT_EQ(run(BRONDEL_RENDER_EXE, {"--bogus"}).code, 2);
    EXPECT_TRUE(onlyOutputsIn(dir, {"good.mid", "cut.mid", "text.so"}));
}

TEST(RenderTool, InfoDescribesDescriptorParametersAndPrograms) {
    // The setting is applied before the description is printed, so the listing shows the value
    // after the change and the text the plug-in gives for it.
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
    // HOME points into the temporary directory, so settings in the home folder of whoever runs the
    // test cannot change the sound.
    std::string env = foreignPluginEnv() + " HOME=" + quote(dir.str());
    Rendered a = render(dir, kAmsynth, {"--block", "256"}, midi, env);
    ASSERT_EQ(a.run.code, 0) << a.run.err;
    // Must be read before the second render, which deletes and rewrites the same file.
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
    // The bound counts samples of both channels: 4400 frames are 0.0998 s, just short of the first
    // note at frame 4594.
    for (std::size_t i = 0; i < 2 * 4400; ++i) early = std::max(early, double(std::fabs(a.audio[i])));
    EXPECT_LT(early, 1e-4);
}

TEST(RenderTool, PlaysTheBundlesPluginWithTheFactoryBank) {
    testsupport::TempDir dir;
    std::string plugin = std::string(BRONDEL_BUNDLE) + "/Brondel.so";
    // The folder is never created, so the plug-in finds no user bank there and falls back to the
    // one in its bundle.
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
    // Wide bounds on purpose: they catch a silent or overdriven program but leave room for changes
    // to the factory sounds. The exact repeat is checked by comparing bytes below.
    EXPECT_GT(tools::toDb(l.rms), -30.0);
    EXPECT_LT(tools::toDb(l.peak), -1.0);
    Rendered again = render(dir, plugin, {"--program", "0", "--tail", "1"}, BRONDEL_DEMO_MIDI_FILE, env);
    ASSERT_EQ(again.run.code, 0) << again.run.err;
    EXPECT_EQ(bytes, tools::readFileBytes(dir.str() + "/out.wav"));
}

namespace {

// One note on channel 1 from `at` quarters for `length` quarters, 480 ticks per quarter at 120 BPM.
std::vector<unsigned char> oneNote(double at, double length, int key = 40, int velocity = 110) {
    // Fractions of a tick are cut off. A length of 0.2 quarters is 96 ticks, or 0.1 s at this
    // tempo.
    auto tick = [](double q) { return static_cast<std::int64_t>(q * 480); };
    return tools::writeMidi(
        480, {{{0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20}}},
              {{tick(at), {0x90, static_cast<unsigned char>(key), static_cast<unsigned char>(velocity)}},
               {tick(at + length), {0x80, static_cast<unsigned char>(key), 0}}}});
}

// The largest absolute sample of both channels between two times in seconds. The factor 2 assumes
// a stereo render. A window past the end of the audio gives 0, so a check for silence also passes
// where the render has already stopped; pair it with one that expects sound later on.
double peakBetween(const Rendered& r, double from, double to) {
    double peak = 0;
    for (std::size_t i = std::size_t(from * r.rate) * 2;
         i < std::size_t(to * r.rate) * 2 && i < r.audio.size(); ++i)
        peak = std::max(peak, double(std::fabs(r.audio[i])));
    return peak;
}

// What the factory bank's first program plays on layer A: a recorded set when the build had the
// General MIDI font, a modelled one without it.
std::string factorySet0() {
    // The bank's chunk starts with program 0 in the same byte layout as ProgramRecord in memory,
    // so copying the first record's size is enough. The chunk must hold at least that many bytes.
    // The result has the form folder/sound, as the tool prints it.
    tools::FxFile bank = tools::readFxFile(std::string(BRONDEL_BUNDLE) + "/default.fxb");
    brondel::ProgramRecord rec;
    std::memcpy(static_cast<void*>(&rec), bank.chunk.data(), sizeof rec);
    return std::string(rec.layerFolder[0]) + "/" + rec.layerSound[0];
}

std::string brondelPlugin() {
    return std::string(BRONDEL_BUNDLE) + "/Brondel.so";
}

// An environment setting for a data folder that does not exist, which keeps banks and sound sets
// of the user's own out of the test.
std::string isolatedData(const testsupport::TempDir& dir) {
    return "BRONDEL_DATA_HOME=" + quote(dir.str() + "/nodata");
}

} // namespace

// A 2-second echo on a short note: the render used to stop at 0.37 s, in the silence before the first
// repeat, because a quarter of a second of silence ended the tail.
TEST(RenderTool, EchoRepeatsAfterLongSilencesAreNotCut) {
    testsupport::TempDir dir;
    // The note lasts 0.1 s, so what is heard from 1.9 s onwards can only come from the echo.
    std::string midi = dir.write("short.mid", oneNote(0, 0.2));
    Rendered r = render(dir, brondelPlugin(),
                        {"--program", "0", "--format", "float", "--tail", "40", "--set", "Echo act=1",
                         "--set", "Echo time=1", "--set", "Echo regen=0.5", "--set", "Echo dry/wet=0.5"},
                        midi, isolatedData(dir));
    ASSERT_EQ(r.run.code, 0) << r.run.err;
    EXPECT_LT(peakBetween(r, 0.6, 1.9), 1e-5) << "the silence between the note and its first repeat";
    EXPECT_GT(peakBetween(r, 1.9, 2.5), 0.01) << "the first repeat, 2 s later";
    EXPECT_GT(peakBetween(r, 3.9, 4.5), 0.005) << "the second repeat";
    // Every repeat plays out (about eleven at this feedback, two seconds apart), and the silence after
    // the last one is cut to a quarter of a second.
    EXPECT_GT(peakBetween(r, 15.9, 16.5), 1e-4) << "the eighth repeat";
    // Finds the time of the last sample at or above 1e-5. The integer division i / 2 turns a
    // sample index into a frame, whichever channel it belongs to.
    double last = 0;
    for (std::size_t i = 0; i < r.audio.size(); ++i)
        if (std::fabs(r.audio[i]) >= 1e-5) last = double(i / 2) / r.rate;
    // (The tool counts silence from its own, lower threshold: the last samples under 1e-5 stay.)
    EXPECT_NEAR(double(r.audio.size() / 2) / r.rate, last + 0.25, 0.05);
}

// A 37-byte file holding one note for 77 hours ended in std::bad_alloc after seconds of rendering
// into memory: the length is now told first and refused above --max-length.
TEST(RenderTool, SongsLongerThanTheMaximumAreRefusedBeforeRendering) {
    testsupport::TempDir dir;
    // Two quarters make a second at 120 BPM, hence the factor 2: 554400 quarters are 277200 s.
    std::string midi = dir.write("long.mid", oneNote(0, 77.0 * 3600 * 2));
    Rendered r = render(dir, BRONDEL_PROBE_PLUGIN, {}, midi);
    EXPECT_EQ(r.run.code, 1);
    EXPECT_NE(r.run.err.find("long.mid' plays for 77:00:00 (277200 s), longer than --max-length 1:00:00"),
              std::string::npos)
        << r.run.err;
    // Has to come before the next render, which adds minute.mid and an output of its own to the
    // directory.
    EXPECT_TRUE(onlyOutputsIn(dir, {"long.mid"}));
    // Under the limit the length is printed before the render starts.
    r = render(dir, BRONDEL_PROBE_PLUGIN, {"--tail", "0"}, dir.write("minute.mid", oneNote(0, 120)));
    ASSERT_EQ(r.run.code, 0) << r.run.err;
    EXPECT_NE(r.run.out.find("minute.mid: 1:00.0 (60 s) of MIDI, then up to 0.00 s of tail\n"),
              std::string::npos)
        << r.run.out;
}

// The render goes to its sink block by block: nothing of the song is kept in the renderer.
TEST(RenderTool, OutputIsHandedOnBlockByBlock) {
    // 60 quarters at 120 BPM are 30 s. This test calls the renderer in its own process instead of
    // starting the tool, because only then can it see the size of each piece handed on.
    tools::MidiFile midi = tools::parseMidi(oneNote(0, 60));
    tools::VstHost host;
    host.load(BRONDEL_PROBE_PLUGIN);
    host.setup(44100, 256);
    tools::RenderSettings s;
    // The same block size that the host was set up with two lines above.
    s.blockSize = 256;
    s.tailSeconds = 0;
    std::int64_t largest = 0, total = 0;
    tools::RenderResult r = tools::renderMidi(host, midi, s, [&](const float*, std::int64_t frames) {
        largest = std::max(largest, frames);
        total += frames;
    });
    EXPECT_EQ(largest, 256);
    EXPECT_EQ(total, r.frames);
    // 1323000 frames are not a multiple of 256, so an exact total also shows that the last block
    // is cut to the song's end and not padded to full size.
    EXPECT_EQ(total, 30 * 44100);
}

// A dense file reported "peak 5.2 dBFS" while the fixed-point file held 0 dBFS at most and nothing
// said that it clipped.
TEST(RenderTool, ClippingIsCountedAndThePeakIsWhatTheFileHolds) {
    testsupport::TempDir dir;
    std::string midi = dir.write("map.mid", tempoMapMidi()); // note-ons of velocity 127, 64 and 32
    // A gain of 6 dB is a factor of 1.995. The clicks become 1.995, 1.005 and 0.503, so two of the
    // three go over full scale, the middle one only just.
    Rendered r = render(dir, BRONDEL_PROBE_PLUGIN, {"--gain", "6", "--tail", "0.5"}, midi);
    ASSERT_EQ(r.run.code, 0) << r.run.err;
    EXPECT_NE(r.run.out.find("peak 0.0 dBFS"), std::string::npos) << r.run.out;
    EXPECT_NE(
        r.run.err.find("warning: 2 samples were clipped at 0 dBFS (the plug-in's peak was +6.0 dBFS); use "
                       "--format float to keep them, or lower the level with --gain -6"),
        std::string::npos)
        << r.run.err;
    EXPECT_NEAR(peakBetween(r, 0, 3), 1.0, 1e-6);
    r = render(dir, BRONDEL_PROBE_PLUGIN, {"--gain", "6", "--tail", "0.5", "--format", "float"}, midi);
    ASSERT_EQ(r.run.code, 0) << r.run.err;
    EXPECT_NE(r.run.out.find("peak 6.0 dBFS"), std::string::npos) << r.run.out;
    EXPECT_NE(r.run.err.find("2 samples are above full scale"), std::string::npos) << r.run.err;
    // The float file keeps the level above full scale that the fixed-point file had to cut to 1.0.
    EXPECT_NEAR(peakBetween(r, 0, 3), 1.995, 1e-3);
    // Without gain the loudest click is exactly 1.0, which must not count as clipped.
    r = render(dir, BRONDEL_PROBE_PLUGIN, {"--tail", "0.5"}, midi);
    ASSERT_EQ(r.run.code, 0) << r.run.err;
    EXPECT_EQ(r.run.err.find("clipped"), std::string::npos) << r.run.err;
}

// "brondel-render song.wav" with a MIDI file named song.wav wrote the render over the song.
TEST(RenderTool, NeverWritesOverItsInputsOrOverFilesThatAreNotAudio) {
    testsupport::TempDir dir;
    std::vector<unsigned char> song = oneNote(0, 1);
    // The content is MIDI although the name says audio, so a check by extension alone would take
    // it for an old render.
    std::string midiNamedWav = dir.write("song.wav", song);
    std::string text = dir.write("notes.flac", "my notes");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{midiNamedWav, "-o", midiNamedWav}, "song.wav' is one of the inputs: refusing to write over it"},
        {{midiNamedWav, "-o", text}, "notes.flac' exists and is not an audio file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--plugin", BRONDEL_PROBE_PLUGIN});
        ToolRun r = run(BRONDEL_RENDER_EXE, args);
        EXPECT_EQ(r.code, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A refusal message is not enough: both files must still hold their original bytes.
    EXPECT_EQ(tools::readFileBytes(midiNamedWav), song);
    EXPECT_EQ(tools::readFileText(text), "my notes");
    // An earlier render is replaced, and --force replaces anything.
    std::string out = dir.str() + "/out.wav";
    // The second pass finds the output of the first, which is real audio, and must replace it
    // without --force.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(run(BRONDEL_RENDER_EXE, {midiNamedWav, "-o", out, "--plugin", BRONDEL_PROBE_PLUGIN}).code,
                  0);
    ToolRun r =
        run(BRONDEL_RENDER_EXE, {midiNamedWav, "-o", text, "--plugin", BRONDEL_PROBE_PLUGIN, "--force"});
    EXPECT_EQ(r.code, 0) << r.err;
}

namespace {

// Starts the renderer as a child process, waits until its temporary output exists and sends `sig`.
// Answers how the child ended.
int interruptWhileWriting(const testsupport::TempDir& dir, const std::string& midi, int sig) {
    std::string out = dir.str() + "/out.wav";
    // The child discards its output and becomes the renderer; its --max-length is raised because
    // the two-hour song would otherwise be refused. If the exec fails it leaves through _exit with
    // 127, so that it never returns into the test program's own code.
    pid_t child = ::fork();
    if (child == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execl(BRONDEL_RENDER_EXE, BRONDEL_RENDER_EXE, midi.c_str(), "-o", out.c_str(), "--plugin",
                BRONDEL_PROBE_PLUGIN, "--max-length", "100000", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The temporary name ends in the process id of the renderer. That is the id fork returned,
    // since exec keeps it.
    std::string temp = dir.str() + "/.out.wav.tmp" + std::to_string(child);
    // Polls every half millisecond for about ten seconds at least, so a renderer that never starts
    // writing fails the check below instead of hanging the test.
    for (int i = 0; i < 20000 && !fs::exists(temp); ++i) ::usleep(500);
    EXPECT_TRUE(fs::exists(temp)) << "the renderer writes through a temporary file";
    ::usleep(20000); // well inside the render
    ::kill(child, sig);
    int status = 0;
    ::waitpid(child, &status, 0);
    // This is the raw wait status, to be taken apart with WIFSIGNALED and WTERMSIG. The child has
    // ended by now, so the caller can inspect the directory without racing its cleanup.
    return status;
}

} // namespace

// Ctrl-C or SIGTERM while the output was written left the hidden temporary behind (277 MB seen).
TEST(RenderTool, InterruptedRenderLeavesNoTemporaryFile) {
    for (int sig : {SIGINT, SIGTERM}) {
        testsupport::TempDir dir;
        // Long enough that the render is still going when the signal arrives; a finished one would
        // leave out.wav and an ordinary exit status.
        std::string midi = dir.write("long.mid", oneNote(0, 2 * 3600 * 2)); // two hours
        int status = interruptWhileWriting(dir, midi, sig);
        // The tool has to remove its temporary file and still end by the signal itself. An
        // ordinary exit, even with an error code, would not pass.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
            << "dies of the signal, as a shell expects";
        EXPECT_TRUE(onlyOutputsIn(dir, {"long.mid"})) << "signal " << sig;
    }
}

// "--program 5 --bank synth.fxp" wrote the program file into program 0 and then played program 5.
TEST(RenderTool, ProgramFileGoesIntoTheSelectedProgram) {
    testsupport::TempDir dir;
    // Only the name is set, which is enough to see in the listing where the record went.
    brondel::ProgramRecord rec;
    brondel::copyField(rec.name, brondel::kProgramNameSize, "From A File");
    std::vector<unsigned char> chunk(reinterpret_cast<unsigned char*>(&rec),
                                     reinterpret_cast<unsigned char*>(&rec) + sizeof rec);
    std::string fxp =
        dir.write("one.fxp", tools::writeChunkProgram(vst::fourCC("brdl"), 1, "From A File", chunk));
    ToolRun r =
        run(BRONDEL_RENDER_EXE, {"--info", "--plugin", brondelPlugin(), "--program", "5", "--bank", fxp},
            isolatedData(dir));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("programs (current 5)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   5  From A File"), std::string::npos) << r.out;
    // Program 0 must keep its factory name, which shows that the file did not land there as well.
    EXPECT_NE(r.out.find("   0  Finger Bass"), std::string::npos) << r.out;
}

// Each of these rendered silence and exited 0 without a word.
TEST(RenderTool, WarnsWhyAProgramWillBeSilentNamingEveryPlaceSearched) {
    testsupport::TempDir dir;
    std::string midi = dir.write("short.mid", oneNote(0, 0.5));
    // A copy of the plug-in alone, with no bank or sound sets beside it.
    fs::create_directories(dir.path() / "lonely");
    fs::copy_file(brondelPlugin(), dir.path() / "lonely" / "Brondel.so");
    std::string data = dir.str() + "/data";
    // A data folder that holds the bank but none of the sound sets it names. The bank is found
    // here first, so the plug-in looks for its sets here too and not in the bundle.
    fs::create_directories(data + "/Vestrin/BrondelDemo/Presets");
    fs::copy_file(std::string(BRONDEL_BUNDLE) + "/default.fxb",
                  data + "/Vestrin/BrondelDemo/Presets/default.fxb");
    struct Case {
        const char* what;
        std::string plugin, env;
        std::vector<std::string> args, messages;
    } cases[] = {
        {"an empty program",
         brondelPlugin(),
         isolatedData(dir),
         {"--program", "100"},
         {"program 100 \"Basic\" names no sound set on any layer"}},
        {"the plug-in file without its bundle",
         dir.str() + "/lonely/Brondel.so",
         isolatedData(dir),
         {},
         {"finds no default.fxb (it looks in '" + dir.str() + "/nodata/Vestrin/BrondelDemo/Presets', then '" +
          dir.str() + "/lonely')"}},
        {"a bank in the data folder without its sound sets",
         brondelPlugin(),
         "BRONDEL_DATA_HOME=" + quote(data),
         {},
         {"program 0 \"Finger Bass\", layer A: sound set '" + factorySet0() +
              "' not found; the plug-in tries\n    " + data + "/Vestrin/BrondelDemo/Presets/" +
              factorySet0() + "\n",
          "makes that folder the library"}},
    };
    // Silence is a warning and not an error: each run must exit with 0, give all of its own
    // messages and then the general one about the silent render.
    for (const auto& c : cases) {
        Rendered r = render(dir, c.plugin, c.args, midi, c.env);
        ASSERT_EQ(r.run.code, 0) << c.what << r.run.err;
        for (const auto& m : c.messages)
            EXPECT_NE(r.run.err.find(m), std::string::npos) << c.what << "\n" << r.run.err;
        EXPECT_NE(r.run.err.find("warning: the whole render is silent"), std::string::npos) << c.what;
    }
    // The counterpart to the cases above: the error output must be completely empty, so a warning
    // given too eagerly fails here.
    Rendered r = render(dir, brondelPlugin(), {"--program", "0"}, midi, isolatedData(dir));
    ASSERT_EQ(r.run.code, 0) << r.run.err;
    EXPECT_EQ(r.run.err, "") << "a program that plays says nothing";
}

// --set took only stored values 0..1, not what the host shows.
TEST(RenderTool, SetTakesDisplayTextsAsTheHostShowsThem) {
    testsupport::TempDir dir;
    // `line` is a piece of the --info listing: the name, the stored value, then the text the
    // plug-in shows for it. So "HP", the second of three filter types, must come out as 0.500000.
    // Where the piece stops early, as for Master out, the remaining digits are left open.
    struct Case {
        std::string set, line;
    } cases[] = {
        {"Poly Mode=Legato", "Poly Mode            1.000000  Legato"},
        {"Poly Mode=mono sample", "Poly Mode            0.500000  Mono Sample"},
        {"Flt.Type=HP", "Flt.Type             0.500000  HP"},
        {"Cutoff=50%", "Cutoff               0.500000  50.0%"},
        {"Cutoff=0.25", "Cutoff               0.250000  25.0%"},
        {"Master out=-6dB", "Master out           0.683"},
        {"KeySw1=E3", "KeySw1               0.500000  E3"},
        {"Echo time=500ms", "  500ms "},
        {"Max poly=64", "Max poly             0.888889  64"},
    };
    for (const auto& c : cases) {
        ToolRun r = run(BRONDEL_RENDER_EXE, {"--info", "--plugin", brondelPlugin(), "--set", c.set},
                        isolatedData(dir));
        ASSERT_EQ(r.code, 0) << c.set << ": " << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.set;
    }
    // A number with a unit is looked up among the shown texts, a bare number is taken as the
    // stored value. That is why 150% and 2 are refused with different messages.
    struct Bad {
        std::string set, message;
    } bad[] = {
        {"Flt.Type=XX", "'XX' is not a value it shows (its values are LP, HP, BP)"},
        {"Cutoff=150%", "'150%' is not a value it shows (it shows from 0.0% to 100.0%)"},
        {"Cutoff=2", "a plain number is the stored value, from 0 to 1"},
    };
    for (const auto& b : bad) {
        ToolRun r = run(BRONDEL_RENDER_EXE, {"--info", "--plugin", brondelPlugin(), "--set", b.set},
                        isolatedData(dir));
        EXPECT_EQ(r.code, 1) << b.set;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    }
}

// Nothing pointed a program's layer at a sound set of one's own, and --info did not tell which
// programs' sound sets exist.
TEST(RenderTool, LayerOptionPlaysASoundSetAndInfoTellsWhetherLayersAreFound) {
    testsupport::TempDir dir;
    // Outside the bundle and with a space in its name, so the option must take a full path and
    // keep it in one piece.
    std::string set = dir.str() + "/My Bass.ZARNsnd";
    fs::copy_file(std::string(BRONDEL_BUNDLE) + "/Factory/Sub Bass.ZARNsnd", set);
    std::string midi = dir.write("short.mid", oneNote(0, 0.5));
    Rendered silent = render(dir, brondelPlugin(), {"--program", "100"}, midi, isolatedData(dir));
    ASSERT_EQ(silent.run.code, 0);
    Rendered r =
        render(dir, brondelPlugin(), {"--program", "100", "--layer", "A=" + set}, midi, isolatedData(dir));
    ASSERT_EQ(r.run.code, 0) << r.run.err;
    // Program 100 names no sound set of its own, so without the option this run would warn of
    // silence. Empty error output shows that the layer was really filled.
    EXPECT_EQ(r.run.err, "");
    EXPECT_GT(peakBetween(r, 0, 0.5), 0.01);

    // The layer letter is given in lower case here and must be listed as B.
    ToolRun info = run(BRONDEL_RENDER_EXE,
                       {"--info", "--plugin", brondelPlugin(), "--program", "100", "--layer", "b=" + set},
                       isolatedData(dir));
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find(" 100  Basic\n        layer B  " + set + "  found: " + set), std::string::npos)
        << info.out;
    // The expected text stops after "found: " because the path that follows depends on where the
    // bundle was built.
    EXPECT_NE(info.out.find("   0  Finger Bass\n        layer A  " + factorySet0() + "  found: "),
              std::string::npos);
    EXPECT_NE(info.out.find("Flt.Type             0.000000  LP             [LP | HP | BP]"),
              std::string::npos);
    // With the set gone, the same option is an error with exit code 1. A set that a program names
    // itself and that cannot be found only gives a warning, as the test of silent programs shows.
    fs::remove(set);
    info = run(BRONDEL_RENDER_EXE, {"--info", "--plugin", brondelPlugin(), "--layer", "A=" + set},
               isolatedData(dir));
    EXPECT_EQ(info.code, 1);
    EXPECT_NE(info.err.find("sound set '" + set + "' does not exist"), std::string::npos) << info.err;
}
