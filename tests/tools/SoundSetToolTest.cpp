// brondel-soundset run as a sound designer runs it.
#include "ToolRunner.h"
#include "common/AudioFile.h"
#include "common/FileIo.h"
#include "common/SoundSetFile.h"
#include "support/TempDir.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

using namespace toolstest;
namespace fs = std::filesystem;

namespace {

void recording(const testsupport::TempDir& dir, const std::string& name, double freq, int channels = 1) {
    std::vector<float> x(4000 * std::size_t(channels));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(0.5 * std::sin(2 * 3.14159265 * freq * double(i / channels) / 44100));
    tools::writeAudio(dir.str() + "/" + name, x, channels, 44100, tools::SampleFormat::Pcm24);
}

} // namespace

TEST(SoundSetTool, BuildInfoCheckExportAndBuildAgain) {
    testsupport::TempDir dir;
    recording(dir, "low.wav", 55);
    recording(dir, "high.aiff", 110, 2);
    dir.write("bass.sfz", "<group> loop_mode=no_loop\n<region> sample=low.wav hikey=a1 pitch_keycenter=a1\n"
                          "<region> sample=high.aiff lokey=34 pitch_keycenter=a2 loop_mode=loop_continuous "
                          "loop_start=500 loop_end=3999\n");
    std::string set = dir.str() + "/Bass.ZARNsnd";
    ToolRun r = run(BRONDEL_SOUNDSET_EXE, {"build", set, dir.str() + "/bass.sfz"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("high.aiff' has 2 channels"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(set));
    r = run(BRONDEL_SOUNDSET_EXE, {"build", set, dir.str() + "/bass.sfz", "--downmix"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("2 zones"), std::string::npos) << r.out;

    r = run(BRONDEL_SOUNDSET_EXE, {"info", set});
    ASSERT_EQ(r.code, 0) << r.err;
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
    std::vector<unsigned char> a = tools::readFileBytes(set), b = tools::readFileBytes(again);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "Zere") << "the Vazuv suffix gets the Vazuv magic";
    b[0] = 'Z', b[1] = 'A', b[2] = 'R', b[3] = 'N';
    EXPECT_EQ(a, b) << "export and build give the same file back";
}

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
    EXPECT_EQ(tools::readFileBytes(wav), original);
    EXPECT_EQ(tools::readFileText(sfz), "<region> sample=scratch/bass.wav key=40\n");
    std::string set = dir.str() + "/Bass.ZARNsnd";
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(run(BRONDEL_SOUNDSET_EXE, {"build", set, sfz}).code, 0) << "replaces a set";
}
