// brondel-soundset run as a sound designer runs it.
#include "ToolRunner.h"
#include "common/AudioFile.h"
#include "common/FileIo.h"
#include "common/MidiFile.h"
#include "common/SoundSetFile.h"
#include "support/TempDir.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

using namespace toolstest;
namespace fs = std::filesystem;

namespace {

// Fills an interleaved buffer of 4000 frames with a sine of amplitude 0.5. The integer division i
// / channels gives the channels of a frame the same value: with two channels, x[6] and x[7] both
// hold frame 3.
void recording(const testsupport::TempDir& dir, const std::string& name, double freq, int channels = 1) {
    std::vector<float> x(4000 * std::size_t(channels));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(0.5 * std::sin(2 * 3.14159265 * freq * double(i / channels) / 44100));
    tools::writeAudio(dir.str() + "/" + name, x, channels, 44100, tools::SampleFormat::Pcm24);
}

} // namespace

// Follows one set through a refused build, a good build, info, check, export and a second build.
// Each step reads what an earlier one left in the directory, so their order matters, and ASSERT
// stops the test where the next step would have nothing to work on.
TEST(SoundSetTool, BuildInfoCheckExportAndBuildAgain) {
    testsupport::TempDir dir;
    recording(dir, "low.wav", 55);
    recording(dir, "high.aiff", 110, 2);
    // The two regions meet without a gap: a1 is key 33 here and the second region starts at 34.
    // The region's own loop_mode overrides the group's no_loop, and loop_end=3999 is the last
    // frame of a 4000-frame recording.
    dir.write("bass.sfz", "<group> loop_mode=no_loop\n<region> sample=low.wav hikey=a1 pitch_keycenter=a1\n"
                          "<region> sample=high.aiff lokey=34 pitch_keycenter=a2 loop_mode=loop_continuous "
                          "loop_start=500 loop_end=3999\n");
    std::string set = dir.str() + "/Bass.ZARNsnd";
    ToolRun r = run(BRONDEL_SOUNDSET_EXE, {"build", set, dir.str() + "/bass.sfz"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("high.aiff' has 2 channels"), std::string::npos) << r.err;
    // The stereo sample must stop the build before the output appears, because the same path is
    // built next with --downmix.
    EXPECT_FALSE(fs::exists(set));
    r = run(BRONDEL_SOUNDSET_EXE, {"build", set, dir.str() + "/bass.sfz", "--downmix"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("2 zones"), std::string::npos) << r.out;

    r = run(BRONDEL_SOUNDSET_EXE, {"info", set});
    ASSERT_EQ(r.code, 0) << r.err;
    // The tool prints octaves counted from C-2 = key 0, so the key written as a1 in the .sfz comes
    // back as A0; the number 33 is the same in both.
    EXPECT_NE(r.out.find("C-2..A0 (0-33)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("500..3999"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("trailer: 7744 of 7744 bytes"), std::string::npos) << r.out;
    r = run(BRONDEL_SOUNDSET_EXE, {"check", set});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("reader: loads it; 2 zones answer as listed"), std::string::npos) << r.out;

    r = run(BRONDEL_SOUNDSET_EXE, {"export", set, dir.str() + "/out"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string again = dir.str() + "/Again.VazuvSND";
    r = run(BRONDEL_SOUNDSET_EXE, {"build", again, dir.str() + "/out/Bass.sfz"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The two files may differ in their first four bytes alone, since the second was built under
    // the other suffix. Those bytes are checked first and then overwritten with the first file's
    // magic, so that the comparison covers the whole of both files.
    std::vector<unsigned char> a = tools::readFileBytes(set), b = tools::readFileBytes(again);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "Zere") << "the Vazuv suffix gets the Vazuv magic";
    b[0] = 'Z', b[1] = 'A', b[2] = 'R', b[3] = 'N';
    EXPECT_EQ(a, b) << "export and build give the same file back";
}

// Every build here aims at the same out.ZARNsnd, so the one existence check after the last of them
// covers all four failures.
TEST(SoundSetTool, BadInputNamesTheFileAndTheProblemAndWritesNothing) {
    testsupport::TempDir dir;
    recording(dir, "a.wav", 55);
    dir.write("missing.sfz", "<region> sample=nothere.wav key=40\n");
    dir.write("range.sfz", "<region> sample=a.wav lokey=20 hikey=200\n");
    dir.write("notaudio.flac", "plain text");
    dir.write("format.sfz", "<region> sample=notaudio.flac\n");
    struct Case {
        std::string sfz, message;
    } cases[] = {
        {"missing.sfz",
         "missing.sfz', region at line 1: sample '" + dir.str() + "/nothere.wav' does not exist"},
        {"range.sfz", "range.sfz', line 1: hikey=200 is outside the keys 0..127"},
        {"format.sfz", "notaudio.flac' cannot be read"},
    };
    for (const auto& c : cases) {
        ToolRun r = run(BRONDEL_SOUNDSET_EXE, {"build", dir.str() + "/out.ZARNsnd", dir.str() + "/" + c.sfz});
        EXPECT_EQ(r.code, 1) << c.sfz;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The recording is given directly, with no .sfz to state a key for it, and the build has to
    // fail instead of assuming one.
    ToolRun r = run(BRONDEL_SOUNDSET_EXE, {"build", dir.str() + "/out.ZARNsnd", dir.str() + "/a.wav"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("a.wav' has no root key"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.str() + "/out.ZARNsnd"));

    // A damaged set: check explains, info says it does not load; both exit 1.
    tools::SoundSet s;
    tools::Zone z;
    z.samples.assign(100, 0.f);
    s.zones.push_back(z);
    std::vector<unsigned char> bytes = tools::encodeSoundSet(s);
    // Shortens the encoded set to 294 bytes, which leaves the zone's header readable but not all
    // of its 100 samples. That is why check can still name zone 1 and info can still print
    // something.
    bytes.resize(200 + 44 + 50);
    std::string cut = dir.write("cut.ZARNsnd", bytes);
    r = run(BRONDEL_SOUNDSET_EXE, {"check", cut});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("cut.ZARNsnd: zone 1: error: its 100 samples run past the end of the file"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("reader: refuses it too"), std::string::npos) << r.out;
    r = run(BRONDEL_SOUNDSET_EXE, {"info", cut});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("(cut short)"), std::string::npos) << r.out;
    // An unknown command exits with 2, which sets wrong usage apart from the 1 of a command that
    // ran and failed.
    EXPECT_EQ(run(BRONDEL_SOUNDSET_EXE, {"frobnicate"}).code, 2);
}

// "build scratch/bass_28_v80.wav scratch" replaced the recording with a sound set, and an .sfz given
// as the output went the same way.
TEST(SoundSetTool, NeverWritesOverItsInputsOrOverFilesThatAreNotSoundSets) {
    testsupport::TempDir dir;
    fs::create_directories(dir.path() / "scratch");
    recording(dir, "scratch/bass.wav", 55);
    std::string wav = dir.str() + "/scratch/bass.wav";
    std::vector<unsigned char> original = tools::readFileBytes(wav);
    std::string sfz = dir.write("bass.sfz", "<region> sample=scratch/bass.wav key=40\n");
    // The first case hits an input that is found only by looking into the folder given. In the
    // other two the output is an existing file of another kind, which is refused for that reason.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"build", wav, dir.str() + "/scratch"}, "bass.wav' is one of the inputs: refusing to write over it"},
        {{"build", wav, sfz}, "bass.wav' exists and is not a sound set"},
        {{"build", sfz, wav},
         "bass.sfz' exists and is not a sound set: refusing to write over it (--force does)"},
    };
    for (const auto& c : cases) {
        ToolRun r = run(BRONDEL_SOUNDSET_EXE, c.args);
        EXPECT_EQ(r.code, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The exit code alone would not show that the refusal came before any write, so both files are
    // compared with their contents from before the builds.
    EXPECT_EQ(tools::readFileBytes(wav), original);
    EXPECT_EQ(tools::readFileText(sfz), "<region> sample=scratch/bass.wav key=40\n");
    std::string set = dir.str() + "/Bass.ZARNsnd";
    // The first pass creates the set and the second finds it there: an existing sound set may be
    // replaced without --force.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(run(BRONDEL_SOUNDSET_EXE, {"build", set, sfz}).code, 0) << "replaces a set";
}

namespace {

// Two velocity layers over keys 40..45, a second of a sine each.
std::string smallSet(const testsupport::TempDir& dir) {
    tools::SoundSet s;
    for (int layer = 0; layer < 2; ++layer) {
        tools::Zone z;
        z.keyLow = 40;
        z.keyHigh = 45;
        z.rootKey = 40;
        // The layers share the border without overlapping: velocity 80 belongs to the quiet one
        // and 81 to the loud one. Their amplitudes, 0.2 and 0.5, let a test tell by level which
        // layer sounded.
        z.velLow = layer ? 81 : 1;
        z.velHigh = layer ? 127 : 80;
        for (int i = 0; i < 44100; ++i)
            z.samples.push_back(float((layer ? 0.5 : 0.2) * std::sin(2 * M_PI * 82.4 * i / 44100)));
        s.zones.push_back(z);
    }
    // The space in the name makes the tests that use this path depend on correct quoting, and it
    // has to survive into the installed file and the program name.
    std::string path = dir.str() + "/My Bass.ZARNsnd";
    tools::writeSoundSet(path, s);
    return path;
}

} // namespace

// From a built sound set to hearing it: nothing pointed a program at it.
TEST(SoundSetTool, InstallPutsTheSetInTheLibraryAndWritesAProgramThatPlaysIt) {
    testsupport::TempDir dir;
    std::string set = smallSet(dir);
    std::string presets = dir.str() + "/data/Vestrin/BrondelDemo/Presets";
    fs::create_directories(presets);
    fs::copy_file(std::string(BRONDEL_BUNDLE) + "/default.fxb", presets + "/default.fxb");
    // run() puts env in front of the command as it stands, without quoting it, so the value has to
    // be quoted here.
    std::string env = "BRONDEL_DATA_HOME=" + quote(dir.str() + "/data");
    std::string plugin = std::string(BRONDEL_BUNDLE) + "/Brondel.so";
    std::string fxp = dir.str() + "/My Bass.fxp";
    ToolRun r = run(BRONDEL_SOUNDSET_EXE, {"install", set, "--program-file", fxp, "--plugin", plugin}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(tools::readFileBytes(presets + "/User/My Bass.ZARNsnd"), tools::readFileBytes(set));
    EXPECT_NE(r.out.find("program \"My Bass\" plays it on layer A (User/My Bass.ZARNsnd)"), std::string::npos)
        << r.out;

    // Key 42 lies within the set's keys 40..45 and velocity 100 within its upper layer 81..127, so
    // the note falls on a zone of the set.
    std::string midi =
        dir.write("note.mid", tools::writeMidi(480, {{{0, {0x90, 42, 100}}, {480, {0x80, 42, 0}}}}));
    std::string wav = dir.str() + "/note.wav";
    r = run(BRONDEL_RENDER_EXE, {midi, "--plugin", plugin, "--bank", fxp, "-o", wav}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "") << "found, so no warning";
    int channels = 0, rate = 0;
    EXPECT_GT(tools::measure(tools::readInterleaved(wav, channels, rate)).peak, 0.01);

    // Audition: every key of the set once per velocity layer.
    std::string audition = dir.str() + "/audition.wav";
    r = run(BRONDEL_SOUNDSET_EXE, {"audition", set, "-o", audition, "--plugin", plugin}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("keys E1..A1 (40-45), 2 velocity layers"), std::string::npos) << r.out;
    // Sets rate anew for this file; the lambda below captures it by reference and so works with
    // the audition's rate.
    std::vector<float> a = tools::readInterleaved(audition, channels, rate);
    // Six notes of half a second, a second's rest, six more: the loud layer comes second.
    auto peak = [&](double from, double to) {
        double p = 0;
        // Turns seconds into an index of interleaved stereo samples: at 44100 Hz, second 4 starts
        // at 4 * 44100 * 2 = 352800. The test against a.size() ends the scan early if the file is
        // shorter than the span asked for.
        for (std::size_t i = std::size_t(from * rate) * 2; i < std::size_t(to * rate) * 2 && i < a.size();
             ++i)
            p = std::max(p, double(std::fabs(a[i])));
        return p;
    };
    // The quiet layer must be heard for the next comparison to mean anything, because 1.5 times a
    // silent peak would be beaten by any sound at all.
    EXPECT_GT(peak(0, 3), 0.01);
    // The recordings differ by 0.5 / 0.2 = 2.5 times; asking for 1.5 leaves room for what the
    // plug-in does to the level.
    EXPECT_GT(peak(4, 7), 1.5 * peak(0, 3));
}
