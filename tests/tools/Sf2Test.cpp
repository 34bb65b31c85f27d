// Sound sets from SoundFont 2 presets: what a region becomes, what is refused, damaged files.
#include "common/Sf2.h"
#include "Sf2Fixture.h"
#include "ToolRunner.h"
#include "common/AudioFile.h"
#include "common/SoundSetBuild.h"
#include "common/ToolError.h"
#include "support/TempDir.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

using namespace sf2test;
namespace fs = std::filesystem;

namespace {

// Generator numbers as the SoundFont format defines them. Fine tune and scale tuning count in
// cents, coarse tune in semitones, attenuation in tenths of a decibel, and pan runs from -500
// (left) to 500 (right).
constexpr std::uint16_t kKeyRange = 43, kVelRange = 44, kInstrument = 41, kSampleId = 53, kSampleModes = 54,
                        kCoarse = 51, kFine = 52, kRoot = 58, kAtten = 48, kScale = 56, kPan = 17,
                        kDecayVol = 36, kStartOffset = 0;

// Each point differs from its neighbour by 7, so a value tells which point it came from and a
// shifted start or end shows up at once. The callers keep within 16 bits: 1000 points from -3000
// end at 3993.
std::vector<std::int16_t> ramp(int n, int from) {
    std::vector<std::int16_t> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[std::size_t(i)] = static_cast<std::int16_t>(from + 7 * i);
    return v;
}

// Two mono samples and one instrument under one preset, with tuning at both levels.
FontBuilder twoZoneFont() {
    FontBuilder f;
    // The loop end of 700 is exclusive here, while a sound set stores the last looped sample, 699.
    // The second sample has no loop and starts at point 1046 of the pool.
    int low = f.sample("low", ramp(1000, -3000), 22050, 45, 10, 200, 700);
    int high = f.sample("high", ramp(800, 100), 44100, 57);
    // The first zone names no sample, so it is the global zone. Its fine tune of -20 reaches the
    // low zone, which sets none of its own, and its volume decay is there to cause a warning.
    f.instruments.push_back({"Bass",
                             {{{{kFine, amount(-20)}, {kDecayVol, amount(3000)}}},
                              {{{kKeyRange, range(0, 50)}, {kSampleModes, 1}, {kSampleId, amount(low)}}},
                              {{{kKeyRange, range(51, 127)},
                                {kVelRange, range(0, 100)},
                                {kCoarse, amount(1)},
                                {kFine, amount(30)},
                                {kRoot, 60},
                                {kAtten, 60},
                                {kStartOffset, 8},
                                {kSampleId, amount(high)}}}}});
    // The preset starts with a global zone too, which narrows the keys to 30-90. The trailing 1
    // gives the second zone one modulator, so the font holds both things the warning names.
    f.presets.push_back(
        {"Upright", 5, 0, {{{{kKeyRange, range(30, 90)}}}, {{{kFine, amount(5)}, {kInstrument, 0}}, 1}}});
    return f;
}

std::string write(const testsupport::TempDir& dir, const FontBuilder& f,
                  const std::string& name = "font.sf2") {
    return dir.write(name, f.bytes());
}

tools::BuildOptions channel(int c) {
    tools::BuildOptions o;
    o.channel = c;
    return o;
}

} // namespace

TEST(Sf2Build, RegionsBecomeZonesWithTheirRangesTuningLoopsAndLevel) {
    testsupport::TempDir dir;
    FontBuilder f = twoZoneFont();
    std::string path = write(dir, f);
    std::vector<std::string> warnings;
    tools::SoundSet s = tools::buildFromSf2(path, "0:5", {}, &warnings);
    ASSERT_EQ(s.zones.size(), 2u);

    // The preset's key range cuts the instrument's; its fine tune adds to the global zone's, and the
    // sample's correction adds to both: 10 - 20 + 5 = -5 cents, carried by the sample rate.
    const tools::Zone& a = s.zones[0];
    EXPECT_EQ(a.keyLow, 30);
    EXPECT_EQ(a.keyHigh, 50);
    EXPECT_EQ(a.velLow, 0);
    EXPECT_EQ(a.velHigh, 127);
    EXPECT_EQ(a.rootKey, 45);
    // Five cents down turns 22050 into 21986. The root key stays whole, so the cents have to go
    // into the rate.
    EXPECT_EQ(a.sampleRate, int(std::lround(22050 * std::pow(2.0, -5 / 1200.0))));
    EXPECT_EQ(a.loopStart, 200);
    EXPECT_EQ(a.loopEnd, 699) << "the font's loop end is exclusive";
    ASSERT_EQ(a.samples.size(), 700u) << "nothing after the loop is ever heard";
    EXPECT_FLOAT_EQ(a.samples[0], -3000 / 32768.f);
    // The last point kept is 699, with the value -3000 + 4893 = 1893. The 300 points after the
    // loop are gone.
    EXPECT_FLOAT_EQ(a.samples[699], (-3000 + 7 * 699) / 32768.f);

    // Overriding root 60, a semitone of coarse tune up: root 59; 30 + 5 cents on the rate; 6 dB of
    // attenuation in the samples; the start offset drops the first 8 points.
    const tools::Zone& b = s.zones[1];
    EXPECT_EQ(b.keyLow, 51);
    // The instrument zone reaches up to 127, but the preset stops at 90.
    EXPECT_EQ(b.keyHigh, 90);
    EXPECT_EQ(b.velHigh, 100);
    EXPECT_EQ(b.rootKey, 59);
    // 44100 raised by 35 cents rounds to 45001.
    EXPECT_EQ(b.sampleRate, int(std::lround(44100 * std::pow(2.0, 35 / 1200.0))));
    EXPECT_FALSE(b.loops());
    ASSERT_EQ(b.samples.size(), 792u);
    // Point 8 holds 100 + 56 = 156. An attenuation of 60 is 6 dB, a factor of about 0.501, so the
    // sample comes out near 0.002386.
    EXPECT_NEAR(b.samples[0], (100 + 7 * 8) / 32768.0 * std::pow(10.0, -60 / 200.0), 1e-7);

    // What only a player does is named once.
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find("its volume envelope and modulators are left out"), std::string::npos)
        << warnings[0];
}

TEST(Sf2Build, StereoPairsTakeTheChosenChannelOrTheMix) {
    testsupport::TempDir dir;
    FontBuilder f;
    // The link names the partner by index. It may point at sample 1 before that exists, because
    // sample() only stores the number. Type 4 marks the left half and type 2 the right.
    int left = f.sample("L", std::vector<std::int16_t>(100, 1000), 44100, 40, 0, 0, 0, 4, 1);
    f.sample("R", std::vector<std::int16_t>(100, 3000), 44100, 40, 0, 0, 0, 2, 0);
    f.instruments.push_back(
        {"Pair",
         {{{{kPan, amount(-500)}, {kSampleId, amount(left)}}}, {{{kPan, amount(500)}, {kSampleId, 1}}}}});
    f.presets.push_back({"Pair", 0, 0, {{{{kInstrument, 0}}}}});
    std::string path = write(dir, f);
    try {
        // The default options choose no channel, so the pair must be refused with a message that
        // names the options that would settle it.
        tools::buildFromSf2(path, "", {}, nullptr);
        FAIL() << "a stereo preset needs a choice";
    } catch (const tools::ToolError& e) {
        EXPECT_NE(
            std::string(e.what()).find("choose a channel with --channel 1 (left) or 2 (right), or mix them "
                                       "with --downmix"),
            std::string::npos)
            << e.what();
    }
    struct Case {
        int channel;
        // The channel counts from 0 here, while the --channel option counts from 1. The mix is the
        // mean of both halves: (1000 + 3000) / 2 = 2000.
        float value;
    } cases[] = {{0, 1000 / 32768.f}, {1, 3000 / 32768.f}, {tools::kDownmix, 2000 / 32768.f}};
    for (const auto& c : cases) {
        tools::SoundSet s = tools::buildFromSf2(path, "", channel(c.channel), nullptr);
        // Stops the test on a wrong count, since the next line reads the first zone.
        ASSERT_EQ(s.zones.size(), 1u) << "the two halves of a pair make one zone";
        EXPECT_FLOAT_EQ(s.zones[0].samples[50], c.value) << c.channel;
    }
}

TEST(Sf2Build, RefusesWhatASoundSetCannotHoldNamingTheZone) {
    testsupport::TempDir dir;
    // Each case makes one change to the font of twoZoneFont() and names a part of the refusal it
    // must cause. The expected keys are those left after the preset's cut, such as 30-50 for the
    // low zone. In the loop case the sample ends at 1000, so 10 more gives the 1010 in the
    // message.
    struct Case {
        const char* what;
        void (*change)(FontBuilder&);
        std::string preset, message;
    } cases[] = {
        {"scale tuning over a range",
         [](FontBuilder& f) {
             // Goes in at the front so that the sample number stays the zone's last generator.
             f.instruments[0].zones[1].gens.insert(f.instruments[0].zones[1].gens.begin(), {kScale, 50});
         },
         "0:5",
         "sample 'low' (keys F#0..D2 (30-50), velocities 0-127): scale tuning of 50 cents per key cannot be "
         "held"},
        {"a ROM sample", [](FontBuilder& f) { f.samples[1].type = 0x8001; }, "0:5",
         "sample 'high' (keys D#2..F#5 (51-90), velocities 0-100): the sample lives in a sound card's "
         "memory"},
        {"a loop outside the sample", [](FontBuilder& f) { f.samples[0].loopEnd = f.samples[0].end + 10; },
         "0:5", "its loop 200..1010 does not lie within the sample 0..1000"},
        {"compressed samples", [](FontBuilder& f) { f.major = 3; }, "0:5", "holds compressed samples"},
        {"no such preset", [](FontBuilder&) {}, "1:5", "has no preset 1:5"},
        {"several presets, none chosen",
         [](FontBuilder& f) {
             // With a second preset the font no longer has one obvious choice.
             f.presets.push_back({"Other", 6, 0, {{{{kInstrument, 0}}}}});
         },
         "", "holds 2 presets: choose one with --preset BANK:PROGRAM"},
        {"an instrument that is not there",
         [](FontBuilder& f) { f.presets[0].zones[1].gens.back().second = 7; }, "0:5",
         "preset 'Upright' names instrument 7, but the font has 1"},
    };
    for (const auto& c : cases) {
        // A new font for each case, so that no change carries over to the next one.
        FontBuilder f = twoZoneFont();
        c.change(f);
        std::string path = write(dir, f);
        try {
            tools::buildFromSf2(path, c.preset, {}, nullptr);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const tools::ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST(Sf2Read, DamagedFontsAreRefusedWithoutReadingPastTheirEnd) {
    const std::vector<unsigned char> good = twoZoneFont().bytes();
    // Every cut and every byte of a size or index field made large: a clear refusal or a font whose
    // regions still point inside it, never a read beyond the bytes.
    auto attempt = [](const std::vector<unsigned char>& bytes) {
        // The source is given exactly the bytes of this attempt, so a cut font has nothing after
        // its cut.
        auto src = tools::sf2::inMemory(bytes.data(), bytes.size());
        try {
            tools::sf2::Font font = tools::sf2::readFont(*src, "font");
            for (std::size_t p = 0; p < font.presets.size(); ++p)
                for (const auto& r : tools::sf2::resolvePreset(font, p))
                    if (r.start >= 0 && r.start < r.end && r.end <= std::int64_t(font.samplePoints))
                        tools::sf2::readPoints(*src, font, std::uint32_t(r.start), std::uint32_t(r.end));
            return true;
        } catch (const tools::ToolError&) {
            // Only a ToolError counts as a refusal. Any other exception leaves the lambda and
            // fails the test.
            return false;
        }
    };
    EXPECT_TRUE(attempt(good));
    int refused = 0;
    // Tries each length from 0 up to one byte short of the whole. Even a font that lacks only its
    // last byte must be refused.
    for (std::size_t n = 0; n < good.size(); ++n)
        refused += attempt({good.begin(), good.begin() + std::ptrdiff_t(n)}) ? 0 : 1;
    EXPECT_EQ(refused, int(good.size())) << "every cut font is refused";
    for (std::size_t i = 0; i < good.size(); ++i)
        for (unsigned char v : {0x7F, 0xFF}) {
            // Starts from the good bytes each time, so one byte is wrong at a time. The answer is
            // not checked, because a changed sample point still leaves a readable font; what
            // matters is that each attempt ends in a font or a ToolError.
            std::vector<unsigned char> bad = good;
            bad[i] = v;
            attempt(bad);
        }

    std::vector<unsigned char> bad = good;
    // This is the lowest byte of the size. The font has 4322 bytes after its RIFF header, 0x10E2,
    // so the header now promises 0x10FF = 4351, which is 29 too many.
    bad[4] = 0xFF; // the RIFF size
    auto src = tools::sf2::inMemory(bad.data(), bad.size());
    try {
        tools::sf2::readFont(*src, "font");
        ADD_FAILURE() << "a RIFF size past the end was accepted";
    } catch (const tools::ToolError& e) {
        EXPECT_NE(std::string(e.what()).find("font: cut short: its header promises"), std::string::npos)
            << e.what();
    }
}

TEST(Sf2Tool, InfoListsPresetsAndBuildTakesOne) {
    testsupport::TempDir dir;
    FontBuilder f = twoZoneFont();
    // Program 0 in bank 1, listed as 1:0 because the bank comes first. It sets no key range, so
    // the instrument's full 0-127 shows.
    f.presets.push_back({"Other", 0, 1, {{{{kInstrument, 0}}}}});
    // The upper-case ending makes the runs below also cover a font whose extension is not in lower
    // case.
    std::string path = write(dir, f, "bass.SF2");
    toolstest::ToolRun r = toolstest::run(BRONDEL_SOUNDSET_EXE, {"info", path});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("SoundFont 2.01 \"Test Font\", 2 presets, 1 instruments, 2 samples"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    0:5    Upright                   2  F#0..F#5 (30-90)     2"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    1:0    Other                     2  C-2..G8 (0-127)      2"), std::string::npos)
        << r.out;

    std::string set = dir.str() + "/Upright.ZARNsnd";
    r = toolstest::run(BRONDEL_SOUNDSET_EXE, {"build", set, path, "--preset", "0:5"});
    // Left-out features are warnings on the error stream and must not change the exit code.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("2 zones"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("warning: "), std::string::npos) << r.err;
    r = toolstest::run(BRONDEL_SOUNDSET_EXE, {"check", set});
    EXPECT_EQ(r.code, 0) << r.out;
    // Two presets and no choice: the tool must fail and leave no output file behind.
    r = toolstest::run(BRONDEL_SOUNDSET_EXE, {"build", dir.str() + "/x.ZARNsnd", path});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("choose one with --preset BANK:PROGRAM"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.str() + "/x.ZARNsnd"));
}
