/*
 * Tests the sound set format and the ways of building one. Small sets made by twoZones() are
 * encoded, damaged byte by byte and inspected, and the check's verdict is compared with that of
 * the instrument's reader. Further tests parse note names and SFZ text, then build sets from SFZ
 * maps and recordings written to a temporary folder, and export one set to build it again. Many
 * expected numbers follow from the lengths, loops and key ranges in the helpers, so a change there
 * must be carried into the tests.
 */
#include "common/AudioFile.h"
#include "common/FileIo.h"
#include "common/Sfz.h"
#include "common/SoundSetBuild.h"
#include "common/SoundSetFile.h"
#include "common/ToolError.h"
#include "soundset/ReaderCheck.h"
#include "support/TempDir.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace tools;

namespace {

// Makes a zone without a loop. The default lowest velocity is 1, not 0.
Zone zone(int lo, int hi, int root, std::size_t length, int velLo = 1, int velHi = 127) {
    Zone z;
    z.keyLow = lo;
    z.keyHigh = hi;
    z.rootKey = root;
    z.velLow = velLo;
    z.velHigh = velHi;
    z.samples.resize(length);
    // The root sets the speed of the sine, so zones with different roots hold different samples.
    // Adding 1 keeps a zone with root 0 from being silent.
    for (std::size_t i = 0; i < length; ++i)
        z.samples[i] = static_cast<float>(std::sin(0.01 * double(i) * (root + 1)));
    return z;
}

// The key ranges meet at 47 and 48 without gap or overlap, and only the first zone loops. poke()
// and the size tests rely on the lengths of 1000 and 500 samples.
SoundSet twoZones() {
    SoundSet s;
    s.zones.push_back(zone(0, 47, 40, 1000));
    s.zones.push_back(zone(48, 127, 52, 500));
    s.zones[0].loopStart = 100;
    s.zones[0].loopEnd = 199;
    return s;
}

// Sets int32 field `field` of zone header `zoneIndex` in an encoded file of `twoZones()`.
void poke(std::vector<unsigned char>& bytes, int zoneIndex, int field, std::int32_t value) {
    // Skips the file header, the zone count and, for the second zone, the first zone's header with
    // its 1000 samples of 4 bytes. With 200 bytes before the first zone and 44 per zone header,
    // field 5 of the second zone is at 200 + 44 + 4000 + 20 = 4264. It holds only while the first
    // zone keeps its length.
    std::size_t at =
        kSoundSetHeaderSize + 4 + (zoneIndex == 0 ? 0 : kZoneHeaderSize + 1000 * 4) + 4 * std::size_t(field);
    std::memcpy(&bytes[at], &value, 4);
}

// Gathers the whole report as text, so that a test can search it and print it when an expectation
// fails.
std::string allText(const SoundSetReport& r) {
    std::string t;
    checkReport(r, "x", t);
    return t;
}

} // namespace

TEST(SoundSetFile, WriteThenReadGivesTheSameZonesAndLayout) {
    SoundSet s = twoZones();
    std::vector<unsigned char> bytes = encodeSoundSet(s);
    // Header with count, two zone headers, 1500 samples and the trailer: 14032 bytes in all.
    EXPECT_EQ(bytes.size(), 200 + 2 * 44 + 1500 * 4 + 7744);
    EXPECT_EQ(std::memcmp(bytes.data(), "ZARN", 4), 0);
    std::int32_t loopEnd;
    // Byte 28 of a zone header is its field 7, counted in int32 steps from 0, the same field that
    // poke() reaches with that number.
    std::memcpy(&loopEnd, &bytes[200 + 28], 4);
    EXPECT_EQ(loopEnd, 199); // stored inclusive
    SoundSet back;
    SoundSetReport r = inspectSoundSet(bytes, &back);
    EXPECT_TRUE(r.loadable()) << allText(r);
    EXPECT_EQ(r.trailerBytes, kTrailerSize);
    back.trailer.clear();
    // The samples must come back exactly, not just nearly: they are stored as 4-byte values with
    // no conversion that rounds.
    EXPECT_EQ(back.zones, s.zones);
}

TEST(SoundSetFile, CheckExplainsEachRuleOfTheReader) {
    // Damage is of two kinds. Some makes the file unloadable, the rest leaves it loadable and only
    // adds a note, so each case states both the verdict and a part of the text. The cuts count
    // from 200 + 44 + 4000 = 4244, where the second zone header starts: 20 bytes more end inside
    // that header, 44 + 10 more end inside its samples.
    struct Case {
        const char* what;
        void (*damage)(std::vector<unsigned char>&);
        bool loadable;
        const char* message;
    } cases[] = {
        {"bad magic", [](auto& b) { b[3] = 'M'; }, false, "not 'ZARN' or 'Zere'"},
        {"Zere magic", [](auto& b) { std::memcpy(b.data(), "Zere", 4); }, true, "ok"},
        {"cut in zone 2", [](auto& b) { b.resize(200 + 44 + 4000 + 20); }, false, "cut inside zone 2"},
        {"cut in samples", [](auto& b) { b.resize(200 + 44 + 4000 + 44 + 10); }, false, "run past the end"},
        {"cut in trailer", [](auto& b) { b.resize(b.size() - 100); }, true, "trailer has 7644 of 7744"},
        {"count beyond file",
         [](auto& b) {
             // Raises the zone count to at least 65535. Their headers alone would take over 2.8
             // million bytes, and the file has 14032.
             b[196] = 0xFF;
             b[197] = 0xFF;
         },
         false, "cannot fit"},
        {"negative length", [](auto& b) { poke(b, 0, 1, -5); }, false, "negative"},
        {"key above 127", [](auto& b) { poke(b, 1, 5, 200); }, false, "outside 0..127"},
        {"reversed keys",
         [](auto& b) {
             // Both keys stay within 0..127, so only their order is wrong.
             poke(b, 1, 4, 100);
             poke(b, 1, 5, 60);
         },
         false, "no key reaches it"},
        {"no sample rate", [](auto& b) { poke(b, 0, 9, 0); }, false, "cannot be pitched"},
        {"loop past end", [](auto& b) { poke(b, 0, 7, 5000); }, true, "clips the loop"},
        {"reversed loop", [](auto& b) { poke(b, 0, 6, 300); }, true, "without a loop"},
        {"shadowed zone", [](auto& b) { poke(b, 0, 5, 127); }, true, "never answers: zone 1"},
        {"gap in keys", [](auto& b) { poke(b, 0, 5, 40); }, true, "have no zone"},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes = encodeSoundSet(twoZones());
        // Each case damages a newly encoded file. Raising the first zone's top key to 127 covers
        // the second zone completely, since the earlier zone answers first; lowering it to 40
        // leaves keys 41 to 47 without a zone. Messages count zones from 1, poke() from 0.
        c.damage(bytes);
        SoundSetReport r = inspectSoundSet(bytes);
        std::string text = allText(r);
        EXPECT_EQ(r.loadable(), c.loadable) << c.what << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.what << "\n" << text;
    }
}

TEST(SoundSetFile, TheInstrumentsReaderAgreesWithTheCheck) {
    testsupport::TempDir dir;
    std::vector<unsigned char> good = encodeSoundSet(twoZones());
    std::vector<unsigned char> cut = good;
    // Ends 100 bytes into the first zone's samples, after 25 of its 1000.
    cut.resize(200 + 44 + 100);
    for (auto* bytes : {&good, &cut}) {
        std::string path = dir.str() + "/s.ZARNsnd";
        writeFileAtomically(path, bytes->data(), bytes->size());
        SoundSetReport r = inspectSoundSet(*bytes);
        std::string text;
        // True means that both came to the same verdict, so the cut file passes here as well: the
        // check and the reader both refuse it.
        EXPECT_TRUE(crossCheckWithReader(path, r, text)) << text;
        EXPECT_NE(text.find(bytes == &good ? "2 zones answer" : "refuses it too"), std::string::npos) << text;
    }
}

TEST(SoundSetFile, EncoderRefusesZonesTheReaderCannotUse) {
    SoundSet s = twoZones();
    s.zones[1].loopStart = 10;
    s.zones[1].loopEnd = 500; // one past the last sample
    EXPECT_THROW(encodeSoundSet(s), ToolError);
    // Starts again from a good set, so that each throw can come only from the one value changed
    // after it.
    s = twoZones();
    s.zones[0].keyHigh = 128;
    EXPECT_THROW(encodeSoundSet(s), ToolError);
    s = twoZones();
    // A single NaN among the samples is enough for a refusal.
    s.zones[0].samples[3] = std::nanf("");
    EXPECT_THROW(encodeSoundSet(s), ToolError);
}

// The tools used to name key 64 "E4" while the host's key-switch display calls it "E3".
TEST(NoteNames, FollowTheInstrumentsConventionAndSfzKeepsItsOwn) {
    // The two conventions lie an octave apart: key 0 is C-2 for the instrument and C-1 in SFZ, so
    // each name gives 12 less there. A plain number such as 60 means the same key in both.
    struct {
        const char* text;
        int instrument, sfz;
    } cases[] = {{"C3", 60, 48},  {"c4", 72, 60},  {"E3", 64, 52},   {"e1", 40, 28}, {"F#1", 42, 30},
                 {"eb-2", 3, -9}, {"C-2", 0, -12}, {"G8", 127, 115}, {"60", 60, 60}};
    for (const auto& c : cases) {
        // The fallback is -999 because parseKey() does not limit its answer to 0..127: SFZ names
        // give -9 and -12 here, and a fallback of -1 would look too much like a key.
        EXPECT_EQ(parseKey(c.text).value_or(-999), c.instrument) << c.text;
        EXPECT_EQ(parseKey(c.text, NoteConvention::Sfz).value_or(-999), c.sfz) << c.text;
    }
    // H is not a note letter here, and a letter without an octave names no key.
    EXPECT_FALSE(parseKey("h2").has_value());
    EXPECT_FALSE(parseKey("c").has_value());
    // Each of the 128 names must parse back to its own key.
    for (int k = 0; k < 128; ++k) EXPECT_EQ(parseKey(noteName(k)).value_or(-1), k) << noteName(k);
    EXPECT_EQ(noteName(64), "E3");
    EXPECT_EQ(noteName(0), "C-2");
    EXPECT_EQ(keyText(28), "E0 (28)");
    EXPECT_EQ(keyRangeText(40, 43), "E1..G1 (40-43)");
}

TEST(Sfz, GroupsPassOpcodesToRegionsAndPathsMayHoldSpaces) {
    // The text puts several traps together: a backslash in default_path, a block comment that runs
    // over a line end inside a group, and a file name with spaces, which ends only where the next
    // opcode begins.
    SfzFile f = parseSfz("// a comment\n<control> default_path=Samples\\\n<group> lovel=64 hivel=127 /* "
                         "block\ncomment */ loop_mode=no_loop\n"
                         "<region> sample=My Bass E1.wav lokey=e1 hikey=f#1 pitch_keycenter=e1\n"
                         "<region> sample=b.wav key=50 lovel=1 volume=-3\n",
                         "/lib/bass.sfz");
    ASSERT_EQ(f.regions.size(), 2u);
    EXPECT_EQ(f.regions[0].sample, "/lib/Samples/My Bass E1.wav");
    EXPECT_EQ(f.regions[0].keyLow, 28);
    EXPECT_EQ(f.regions[0].keyHigh, 30);
    EXPECT_EQ(f.regions[0].velLow, 64);
    EXPECT_EQ(f.regions[0].loopMode.value_or(""), "no_loop");
    // key=50 sets the lowest key, the highest key and the root at once.
    EXPECT_EQ(f.regions[1].keyLow, 50);
    EXPECT_EQ(f.regions[1].rootKey.value_or(-1), 50);
    // The region's own lovel replaces the group's 64, while hivel still comes from the group.
    EXPECT_EQ(f.regions[1].velLow, 1);
    EXPECT_EQ(f.regions[1].velHigh, 127);
    // volume is the only opcode here that is not carried over, and it is reported instead of being
    // dropped without a word.
    ASSERT_EQ(f.warnings.size(), 1u);
    EXPECT_NE(f.warnings[0].find("volume"), std::string::npos);
}

TEST(Sfz, BadMappingsNameTheFileAndLine) {
    // Lines count from 1. Some faults lie in a single value, others only in a pair that
    // contradicts itself, such as lokey 70 with hikey 60.
    struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"<region> sample=a.wav lokey=130", "line 1: lokey=130 is outside the keys 0..127"},
        {"<region> sample=a.wav\n<region> lokey=70 hikey=60 sample=b.wav",
         "line 2: lokey 70 is above hikey 60"},
        {"<region> lokey=40", "region has no sample"},
        {"<region> sample=a.wav hivel=300", "hivel=300 is outside"},
        {"<region> sample=a.wav loop_mode=sometimes", "loop_mode=sometimes"},
        {"<region> sample=a.wav loop_start=900 loop_end=100", "loop_start 900 is after loop_end 100"},
        {"<group> lokey=1", "has no <region>"},
        {"#include \"other.sfz\"", "#include is not supported"},
    };
    for (const auto& c : cases) {
        try {
            parseSfz(c.text, "m.sfz");
            ADD_FAILURE() << c.text;
        } catch (const ToolError& e) {
            std::string msg = e.what();
            EXPECT_NE(msg.find("m.sfz"), std::string::npos) << msg;
            // The file name and the reason are looked for separately, so the wording between them
            // is free to change.
            EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
        }
    }
}

TEST(SoundSetBuild, SfzBuildThenExportThenBuildGivesTheSameZones) {
    testsupport::TempDir dir;
    std::vector<float> tone(3000), stereo(2 * 2000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(0.05 * double(i)));
    for (std::size_t i = 0; i < 2000; ++i) {
        // Left and right differ in size and sign, so the samples show which channel was taken.
        // Their mean is (0.25 - 0.75) / 2 = -0.25.
        stereo[2 * i] = 0.25f;
        stereo[2 * i + 1] = -0.75f;
    }
    writeAudio(dir.str() + "/low.wav", tone, 1, 48000, SampleFormat::Pcm24);
    writeAudio(dir.str() + "/two.flac", stereo, 2, 44100, SampleFormat::Pcm16);
    dir.write(
        "map.sfz",
        "<region> sample=low.wav lokey=0 hikey=40 pitch_keycenter=e1 loop_mode=loop_continuous "
        "loop_start=1000 "
        "loop_end=2999\n<region> sample=two.flac lokey=41 hikey=127 pitch_keycenter=52 lovel=1 hivel=90\n");

    // A stereo recording needs a choice.
    try {
        buildFromSfz(dir.str() + "/map.sfz", {}, nullptr);
        ADD_FAILURE();
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.what()).find("--channel"), std::string::npos) << e.what();
    }
    BuildOptions second;
    // Counts from 0, so this is the right channel. The mono recording in the same map builds under
    // this choice too.
    second.channel = 1;
    SoundSet s = buildFromSfz(dir.str() + "/map.sfz", second, nullptr);
    ASSERT_EQ(s.zones.size(), 2u);
    EXPECT_EQ(s.zones[0].sampleRate, 48000);
    EXPECT_EQ(s.zones[0].rootKey, 28);
    // The loop may end on the very last sample: 3000 samples end at index 2999.
    EXPECT_EQ(s.zones[0].loopEnd, 2999);
    EXPECT_FLOAT_EQ(s.zones[1].samples[7], -0.75f);
    BuildOptions mix;
    mix.channel = kDownmix;
    EXPECT_FLOAT_EQ(buildFromSfz(dir.str() + "/map.sfz", mix, nullptr).zones[1].samples[7], -0.25f);

    std::string sfz = exportSoundSet(s, dir.str() + "/out", "set");
    // Needs no channel choice, because a zone holds one channel and its exported recording is
    // therefore mono.
    SoundSet again = buildFromSfz(sfz, {}, nullptr);
    EXPECT_EQ(again.zones, s.zones);
    // Without the SFZ, the exported files' own instrument chunks carry roots and loops.
    SoundSet fromFiles = buildFromRecordings({dir.str() + "/out/samples"}, {}, nullptr);
    ASSERT_EQ(fromFiles.zones.size(), 2u);
    EXPECT_EQ(fromFiles.zones[0].rootKey, 28);
    EXPECT_EQ(fromFiles.zones[0].loopStart, 1000);
    EXPECT_EQ(fromFiles.zones[0].loopEnd, 2999);
    EXPECT_EQ(fromFiles.zones[0].samples, s.zones[0].samples);
}

TEST(SoundSetBuild, RecordingsWithoutRootKeysOrWithLoopsPastTheEndAreRefused) {
    testsupport::TempDir dir;
    writeAudio(dir.str() + "/plain.wav", std::vector<float>(100, 0.1f), 1, 44100, SampleFormat::Pcm16);
    // This recording carries no root key, and without a map nothing else supplies one.
    EXPECT_THROW(buildFromRecordings({dir.str() + "/plain.wav"}, {}, nullptr), ToolError);
    // The loop end is inclusive and the 100 samples end at index 99, so 100 is the smallest value
    // that is too large.
    dir.write("loop.sfz", "<region> sample=plain.wav loop_mode=loop_continuous loop_start=10 loop_end=100");
    try {
        buildFromSfz(dir.str() + "/loop.sfz", {}, nullptr);
        ADD_FAILURE();
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.what()).find("past the last sample 99"), std::string::npos) << e.what();
    }
    dir.write("missing.sfz", "<region> sample=gone.wav");
    try {
        buildFromSfz(dir.str() + "/missing.sfz", {}, nullptr);
        ADD_FAILURE();
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.what()).find("gone.wav' does not exist"), std::string::npos) << e.what();
        // The message has to lead back to the line of the map as well as to the absent file.
        EXPECT_NE(std::string(e.what()).find("line 1"), std::string::npos) << e.what();
    }
    // The file exists but holds no audio, which must give a different message from a file that is
    // not there.
    dir.write("text.wav", "this is not audio");
    dir.write("bad.sfz", "<region> sample=text.wav");
    try {
        buildFromSfz(dir.str() + "/bad.sfz", {}, nullptr);
        ADD_FAILURE();
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.what()).find("text.wav' cannot be read"), std::string::npos) << e.what();
    }
}

// Release triggers became ordinary zones, offset/end were ignored, overlaps built silently, and
// #define was refused.
TEST(SoundSetBuild, SfzReleaseTriggersOffsetsOverlapsAndDefines) {
    testsupport::TempDir dir;
    std::vector<float> ramp(1000);
    // Each value is its own index divided by 1000, so the first and last samples of a zone show
    // exactly where it was cut.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 1000.f;
    writeAudio(dir.str() + "/ramp.wav", ramp, 1, 44100, SampleFormat::Float);
    // $LOW is also the beginning of $LOWER. Replacing the shorter name first would turn $LOWER
    // into 28ER, so the longer name has to win.
    std::string sfz =
        dir.write("map.sfz", "#define $LOW 28\n#define $LOWER 20\n"
                             "<region> sample=ramp.wav lokey=$LOWER hikey=$LOW pitch_keycenter=$LOW "
                             "offset=100 end=599 loop_mode=loop_continuous loop_start=200 loop_end=499\n"
                             "<region> sample=ramp.wav trigger=release lokey=20 hikey=40\n"
                             "<region> sample=ramp.wav lokey=25 hikey=40 hivel=64\n");
    std::vector<std::string> warnings;
    SoundSet set = buildFromSfz(sfz, BuildOptions{}, &warnings);
    ASSERT_EQ(set.zones.size(), 2u) << "the release region is left out";
    const Zone& z = set.zones[0];
    EXPECT_EQ(z.keyLow, 20);
    EXPECT_EQ(z.keyHigh, 28);
    // The end is inclusive: 100 to 599 makes 500 samples.
    ASSERT_EQ(z.samples.size(), 500u);
    EXPECT_FLOAT_EQ(z.samples.front(), 0.1f);
    EXPECT_FLOAT_EQ(z.samples.back(), 0.599f);
    // The zone starts at the offset, so the loop moves with it: 200 - 100 = 100 and 499 - 100 =
    // 399.
    EXPECT_EQ(z.loopStart, 100) << "loop points count from the file's start";
    EXPECT_EQ(z.loopEnd, 399);
    std::string all;
    for (const auto& w : warnings) all += w + "\n";
    EXPECT_NE(all.find("line 4: region with trigger=release skipped"), std::string::npos) << all;
    // Keys 20-28 and 25-40 share 25-28, and there the earlier region answers. The later one keeps
    // its other keys, so this is a warning and not a refusal.
    EXPECT_NE(all.find("region at line 5 is hidden at keys C#0..E0 (25-28), velocities 0-64, where region at "
                       "line 3 comes first"),
              std::string::npos)
        << all;

    // check names the hidden zone too.
    SoundSetReport report = inspectSoundSet(encodeSoundSet(set));
    ASSERT_EQ(report.zones.size(), 2u);
    ASSERT_EQ(report.zones[1].notes.size(), 1u);
    EXPECT_EQ(report.zones[1].notes[0],
              "hidden at keys C#0..E0 (25-28), velocities 0-64: zone 1 comes first there");
}

// The key and velocity ranges of a WAV 'inst' chunk were ignored, and the build then claimed the
// recordings had none.
TEST(SoundSetBuild, WavInstChunksGiveRootKeyAndRanges) {
    testsupport::TempDir dir;
    // Writes a minimal mono 16-bit WAV file with an 'inst' chunk, so the ranges come from the
    // recording itself and not from a map.
    auto wav = [&](const std::string& name, unsigned char root, unsigned char velLo, unsigned char velHi) {
        std::vector<unsigned char> b;
        auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
        auto u32 = [&](std::uint32_t v) { putLE32(b, v); };
        auto u16 = [&](unsigned v) {
            b.push_back(static_cast<unsigned char>(v)), b.push_back(static_cast<unsigned char>(v >> 8));
        };
        tag("RIFF");
        // The size covers all that follows it: 4 for WAVE, 24 for the fmt chunk, 16 for inst with
        // its pad byte, and 8 + 200 for the data. A change to any chunk must be added up here
        // again.
        u32(4 + 24 + 16 + 8 + 200);
        tag("WAVE");
        tag("fmt ");
        u32(16);
        u16(1), u16(1), u32(44100), u32(88200), u16(2), u16(16);
        tag("inst");
        // The chunk's size leaves out the pad byte, though the RIFF size above includes it.
        u32(7);
        // The order is root, fine tune, gain, lowest and highest key, then lowest and highest
        // velocity. Root 40 gives keys 38 to 43.
        for (unsigned char c : {root, (unsigned char)0, (unsigned char)0, (unsigned char)(root - 2),
                                (unsigned char)(root + 3), velLo, velHi})
            b.push_back(c);
        b.push_back(0); // pad to an even size
        tag("data");
        u32(200);
        b.insert(b.end(), 200, 0x10);
        return dir.write(name, b);
    };
    // Both have the same keys and differ only in velocity, split between 80 and 81, so neither
    // hides the other.
    std::string soft = wav("soft.wav", 40, 1, 80), hard = wav("hard.wav", 40, 81, 127);
    std::vector<std::string> warnings;
    SoundSet set = buildFromRecordings({soft, hard}, BuildOptions{}, &warnings);
    ASSERT_EQ(set.zones.size(), 2u);
    EXPECT_EQ(set.zones[0].rootKey, 40);
    EXPECT_EQ(set.zones[0].keyLow, 38);
    EXPECT_EQ(set.zones[0].keyHigh, 43);
    EXPECT_EQ(set.zones[1].velLow, 81);
    EXPECT_EQ(set.zones[1].velHigh, 127);
    // front() is evaluated only when the expectation fails, and then the list has at least one
    // entry.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}
