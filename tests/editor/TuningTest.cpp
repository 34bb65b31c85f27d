// Tuning files: the ".tun" reader line by line, Scala scales with and without keyboard maps, and what
// loading a file does to the program and the settings.
#include "editor/program/Tuning.h"

#include "EditorTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace brondel;

namespace {

// Frequencies outside 8 to 16000 Hz are replaced by the equal-tempered one, whose lowest value is
// about 8.18 Hz for key 0, so 1 can stand for an untouched key.
constexpr float kMark = 1.0f; // what every key holds before a case; no tuning ever writes it

// Key 69 is 440 Hz and twelve keys make an octave: key 60 is 440 * 2^-0.75, about 261.63 Hz.
double equal(int key) {
    return 440.0 * std::exp2((key - 69) / 12.0);
}

struct Keys {
    float f[128];
    Keys() {
        for (float& k : f) k = kMark;
    }
};

struct Expect {
    int key;
    double hz; // kMark: unchanged
};

// A case lists just the keys of interest; the count of changed keys catches a write to one that is
// not listed. A refused text may still have changed keys, because the lines before the error take
// effect.
struct TunCase {
    const char* name;
    std::string text;
    bool ok;
    std::vector<Expect> expect;
    int changed; // how many keys left kMark
};

class TunFiles : public testing::TestWithParam<TunCase> {};

TEST_P(TunFiles, Read) {
    const TunCase& c = GetParam();
    Keys keys;
    EXPECT_EQ(readTunText(c.text.data(), c.text.size(), keys.f), c.ok);
    for (const Expect& e : c.expect) {
        // The mark is exactly 1 in both float and double, so == is reliable here. Real frequencies
        // are compared with a relative tolerance, since a float holds about seven digits.
        if (e.hz == kMark)
            EXPECT_EQ(keys.f[e.key], kMark) << "key " << e.key;
        else
            EXPECT_NEAR(keys.f[e.key], e.hz, e.hz * 1e-6) << "key " << e.key;
    }
    int changed = 0;
    for (float k : keys.f) changed += k != kMark;
    EXPECT_EQ(changed, c.changed);
}

const std::string kPad(255, 'x');

// Notes are in cents above the base, which by default is key 0 at about 8.176 Hz: 6900 cents is 69
// semitones and gives 440 Hz. With a base of 200, 1200 cents is one octave, so 400. 20000 cents
// would be far above 16000 Hz, so the key gets its equal-tempered value. "note 128 0" passes
// although it lacks its '=', while "note 60 0" stops the reading: the key's range is judged first.
// "note 9 = 0" has 10 characters, and 245 blanks before it bring the line to the limit of 255.
INSTANTIATE_TEST_SUITE_P(
    Lines, TunFiles,
    testing::Values(
        TunCase{"DefaultBaseIsNoteZero", "note 69 = 6900", true, {{69, 440.0}}, 1},
        TunCase{"BaseFrequency", "basefreq = 261.6256\nnote 60 = 0\n", true, {{60, 261.6256}}, 1},
        TunCase{"BaseZeroMeansDefault", "basefreq = 0\nnote 0 = 0", true, {{0, 440.0 * std::exp2(-5.75)}}, 1},
        TunCase{"BaseAppliesToLaterLinesOnly",
                "note 0 = 1200\nbasefreq=100\nnote 1 = 0\nBASEFREQ = 200\nnote 2 = 1200",
                true,
                {{0, 2 * 440.0 * std::exp2(-5.75)}, {1, 100}, {2, 400}},
                3},
        TunCase{"OutOfRangeIsEqualTempered",
                "note 60 = 20000\nnote 61 = -12000",
                true,
                {{60, equal(60)}, {61, equal(61)}},
                2},
        TunCase{"InfiniteBaseIsEqualTempered", "basefreq = 1e999\nnote 50 = 0", true, {{50, equal(50)}}, 1},
        TunCase{"NoteOutsideTheKeysIgnored", "note 200 = 0\nnote -1 = 0\nnote 128 0", true, {}, 0},
        TunCase{"MissingEqualsStopsReading",
                "note 59 = 0\nnote 60 0\nnote 61 = 0",
                false,
                {{59, 440.0 * std::exp2(-5.75)}, {60, kMark}, {61, kMark}},
                1},
        TunCase{"BaseWithoutEqualsStops", "basefreq 440\nnote 1 = 0", false, {{1, kMark}}, 0},
        TunCase{
            "KeywordsInAnyCase", "NOTE 60 = 0\nNoTe 61 = 0\nBaseFreq = 100\nnOTE 62=0", true, {{62, 100}}, 3},
        TunCase{"LastLineWithoutLineEnd",
                "note 1 = 0\r\nnote 60 = 100",
                true,
                {{60, 440.0 * std::exp2(-5.75) * std::exp2(100.0 / 1200)}},
                2},
        TunCase{"LineEndsCrLfCrLf", "note 1 = 0\rnote 2 = 0\r\nnote 3 = 0\n\nnote 4 = 0\r\r", true, {}, 4},
        TunCase{"OtherLinesIgnored",
                "; AnaMark tuning\n[Tuning]\nNotes: words only\n  \t note 60 = 0 ; comment\nnothing = 3",
                true,
                {{60, 440.0 * std::exp2(-5.75)}},
                1},
        TunCase{"BlanksAroundEverything", "\t basefreq \t=\t 440 \nnote\t69\t=\t0", true, {{69, 440}}, 1},
        TunCase{"SignedAndExponentNumbers", "basefreq=+4.4e2\nnote 69 = -1.2e3", true, {{69, 220}}, 1},
        TunCase{"NoNumberReadsAsZero", "basefreq = 100\nnote 5 = cents", true, {{5, 100}}, 1},
        // A line of exactly the limit is read; a longer comment line is ignored whole and its tail is
        // not read as a line of its own.
        TunCase{"LineAtTheLimit",
                std::string(255 - 10, ' ') + "note 9 = 0",
                true,
                {{9, 440.0 * std::exp2(-5.75)}},
                1},
        TunCase{"LongCommentIsNotSplit", ";" + kPad + "note 61 = 0\nnote 62 = 0", true, {{61, kMark}}, 1},
        // A keyword line longer than the limit may have lost its number: refused.
        TunCase{"LongNoteLineIsAnError",
                "note 1 = 0\nnote 60 = 0" + std::string(300, ' ') + "; c\nnote 2 = 0",
                false,
                {{60, kMark}, {2, kMark}},
                1}),
    [](const testing::TestParamInfo<TunCase>& p) { return std::string(p.param.name); });

// A null map means none at all and selects the default placement. An empty map text would be a
// different thing, a map with nothing in it, which is why the tests pass a null pointer rather
// than an empty string.
struct ScalaCase {
    const char* name;
    std::string scl;
    const char* kbm; // null: no keyboard map
    std::vector<Expect> expect;
    int changed;
};

class ScalaFiles : public testing::TestWithParam<ScalaCase> {};

TEST_P(ScalaFiles, Read) {
    const ScalaCase& c = GetParam();
    Keys keys;
    // The copy must outlive the call, because the reader gets a pointer into it. With no map it is
    // empty and its size is 0.
    std::string kbm = c.kbm ? c.kbm : "";
    ASSERT_TRUE(readScalaText(c.scl.data(), c.scl.size(), c.kbm ? kbm.data() : nullptr, kbm.size(), keys.f));
    for (const Expect& e : c.expect) {
        if (e.hz == kMark)
            EXPECT_EQ(keys.f[e.key], kMark) << "key " << e.key;
        else
            EXPECT_NEAR(keys.f[e.key], e.hz, e.hz * 1e-6) << "key " << e.key;
    }
    int changed = 0;
    for (float k : keys.f) changed += k != kMark;
    EXPECT_EQ(changed, c.changed);
}

// Lines beginning with '!' are comments; then come the description, the number of notes and one
// pitch per line. A pitch with a decimal point is in cents, and one without is a ratio. The
// starting note is not listed, and the last pitch is the interval at which the scale repeats.
const std::string kEqual12 =
    "! 12-tet.scl\n!\n12 equal\n 12\n!\n100.0\n200.\n300.0\n400.0\n500.0\n600.0\n700.0\n"
    "800.0\n900.0\n1000.0\n1100.0\n2/1\n";
// A pitch without a slash is a whole-number ratio, so the final 2 is an octave, and text after a
// pitch is ignored.
const std::string kJust7 = "Just major\n7\n9/8\n5/4\n4/3 ! fourth\n3/2\n5/3\n15/8\n2\n";
const double kC = 261.6256;

// Seven notes without a map fill seven keys, so key 67 is already the octave of key 60. In the
// white-key map, key 69 is nine keys above the middle key 60, where the entry is degree 5, ratio
// 5/3; key 60 is therefore 440 * 3/5 = 264 Hz. White keys number 70 in ten octaves plus 5 up to
// key 127, so 75 change. The short map retunes 48 to 51, 60 to 63, and 72, nine in all. With 15000
// Hz at key 60, key 62 would reach about 16837 Hz and is replaced.
INSTANTIATE_TEST_SUITE_P(
    Scales, ScalaFiles,
    testing::Values(
        // Without a map: note 60 is 261.6256 Hz and the scale repeats from there over all keys.
        ScalaCase{"EqualWithoutMap",
                  kEqual12,
                  nullptr,
                  {{60, kC}, {72, 2 * kC}, {69, kC* std::exp2(0.75)}, {48, kC / 2}},
                  128},
        ScalaCase{
            "RatiosWithoutMap",
            kJust7,
            nullptr,
            {{60, kC}, {61, kC * 9 / 8}, {66, kC * 15 / 8}, {67, 2 * kC}, {59, kC * 15 / 16}, {53, kC / 2}},
            128},
        // A linear map with its own reference.
        ScalaCase{"LinearMap",
                  kEqual12,
                  "! linear\n0\n0\n127\n60\n69\n440.0\n12\n",
                  {{69, 440}, {57, 220}, {60, 440 * std::exp2(-0.75)}},
                  128},
        // Seven notes on the white keys; black keys unmapped keep their frequencies.
        ScalaCase{"WhiteKeysMap",
                  kJust7,
                  "12\n0\n127\n60\n69\n440\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n",
                  {{69, 440},
                   {60, 440 * 3.0 / 5},
                   {72, 2 * 440 * 3.0 / 5},
                   {62, 440 * 3.0 / 5 * 9 / 8},
                   {61, kMark},
                   {70, kMark}},
                  75},
        // Keys outside the map's range, and entries left out at the end, are not retuned.
        ScalaCase{"RangeAndShortMap",
                  kEqual12,
                  "12\n48\n72\n60\n60\n261.6256\n12\n0\n1\n2\n3\n",
                  {{60, kC},
                   {63, kC* std::exp2(0.25)},
                   {64, kMark},
                   {47, kMark},
                   {48, kC / 2},
                   {72, 2 * kC},
                   {75, kMark}},
                  9},
        // A frequency outside 8..16000 Hz becomes the key's equal-tempered one.
        ScalaCase{"GuardedFrequencies",
                  kEqual12,
                  "0\n0\n127\n60\n60\n15000\n12\n",
                  {{60, 15000}, {62, equal(62)}, {127, equal(127)}, {0, 15000.0 / 32}},
                  128}),
    [](const testing::TestParamInfo<ScalaCase>& p) { return std::string(p.param.name); });

struct BadScala {
    const char* name;
    const char* scl;
    const char* kbm;
};

class ScalaRefused : public testing::TestWithParam<BadScala> {};

// A scale is taken whole or not at all, unlike a ".tun" text, whose earlier lines stay in effect.
// Both texts must therefore be checked through before the first key is written.
TEST_P(ScalaRefused, LeavesTheTableAlone) {
    Keys keys;
    std::string scl = GetParam().scl, kbm = GetParam().kbm ? GetParam().kbm : "";
    EXPECT_FALSE(
        readScalaText(scl.data(), scl.size(), GetParam().kbm ? kbm.data() : nullptr, kbm.size(), keys.f));
    // ASSERT ends the test at the first changed key instead of reporting up to 128 of them.
    for (float k : keys.f) ASSERT_EQ(k, kMark);
}

// The cases with "d" as description have a valid one-note scale, so the map alone is at fault. In
// ReferenceUnmapped the map covers two keys from key 60 and gives the second no degree; key 61 is
// then the reference, and no pitch can be tied to its 440 Hz. MapTooShort ends after the reference
// frequency, before the line with the degree of the octave. FewerPitches promises three pitches
// and has two.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ScalaRefused,
    testing::Values(BadScala{"Empty", "", nullptr}, BadScala{"NoCount", "desc\n", nullptr},
                    BadScala{"CountNotANumber", "desc\nmany\n2/1\n", nullptr},
                    BadScala{"ZeroNotes", "desc\n0\n", nullptr},
                    BadScala{"FewerPitches", "desc\n3\n100.0\n2/1\n", nullptr},
                    BadScala{"BlankPitch", "desc\n2\n\n2/1\n", nullptr},
                    BadScala{"WordPitch", "desc\n1\nabc\n", nullptr},
                    BadScala{"ZeroRatio", "desc\n1\n0/1\n", nullptr},
                    BadScala{"ZeroDenominator", "desc\n1\n3/0\n", nullptr},
                    BadScala{"NegativeRatio", "desc\n1\n-3/2\n", nullptr},
                    BadScala{"HugeCount", "desc\n99999999\n2/1\n", nullptr},
                    BadScala{"MapTooShort", "d\n1\n2/1\n", "12\n0\n127\n60\n69\n440\n"},
                    BadScala{"MapFirstAfterLast", "d\n1\n2/1\n", "0\n100\n20\n60\n69\n440\n12\n"},
                    BadScala{"MapKeyOutOfRange", "d\n1\n2/1\n", "0\n0\n128\n60\n69\n440\n12\n"},
                    BadScala{"MapZeroFrequency", "d\n1\n2/1\n", "0\n0\n127\n60\n69\n0\n12\n"},
                    BadScala{"ReferenceUnmapped", "d\n1\n2/1\n", "2\n0\n127\n60\n61\n440\n1\n0\nx\n"},
                    BadScala{"MapEntryWord", "d\n1\n2/1\n", "1\n0\n127\n60\n60\n440\n1\nzero\n"}),
    [](const testing::TestParamInfo<BadScala>& p) { return std::string(p.param.name); });

// Loading through files: the program's table and path, the "micropath" setting, the warning.
class TuningFiles : public testing::Test {
protected:
    testsupport::TempDir dir{"tuning"};
    // Takes the message handler for the length of one test and gives it up when the fixture is
    // destroyed, so messages do not carry over between tests.
    editortest::MessageCapture capture;
    ProgramRecord program;

    std::string micropath() {
        char v[platform::kMaxPath] = {};
        return platform::readSetting("micropath", v) ? v : "<none>";
    }
};

TEST_F(TuningFiles, LoadedFileRetunesStoresItsPathAndFolder) {
    // The setting is not part of the fixture, so it is emptied first; a value left from before
    // could otherwise satisfy the check below.
    platform::writeSetting("micropath", "");
    std::string path = dir.write("scales/just.tun", "basefreq = 261.6256\nnote 60 = 0\n");
    ProgramRecord other;
    EXPECT_EQ(loadTuningFile(path.c_str(), program), TuningLoad::Loaded);
    EXPECT_FLOAT_EQ(program.keyFrequencies[60], 261.6256f);
    // The file names key 60 alone; the others keep the equal temperament that a new program record
    // starts with.
    EXPECT_FLOAT_EQ(program.keyFrequencies[61], static_cast<float>(equal(61)));
    EXPECT_STREQ(program.tuningFile, path.c_str());
    // What is stored is the folder that holds the file, here "scales", not the path of the file
    // itself.
    EXPECT_EQ(micropath(), (dir.path() / "scales").string());
    char name[64];
    tuningName(program, name, sizeof name);
    EXPECT_STREQ(name, "just.tun");
    EXPECT_TRUE(capture.messages.empty());
    // Only the program it was loaded into changes.
    EXPECT_FLOAT_EQ(other.keyFrequencies[60], static_cast<float>(equal(60)));
}

TEST_F(TuningFiles, ReadErrorWarnsKeepsEarlierLinesAndTheSetting) {
    platform::writeSetting("micropath", "before");
    // The first line is read, the second lacks its '=' and stops the reading, and the third is not
    // reached.
    std::string path = dir.write("bad.tun", "note 10 = 0\nnote 60 0\nnote 11 = 0\n");
    EXPECT_EQ(loadTuningFile(path.c_str(), program), TuningLoad::Failed);
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0].first, "An error has occoured while reading the microtuning file");
    EXPECT_EQ(capture.messages[0].second, "Warning");
    EXPECT_NEAR(program.keyFrequencies[10], 8.1758, 1e-4);
    EXPECT_FLOAT_EQ(program.keyFrequencies[11], static_cast<float>(equal(11)));
    EXPECT_EQ(micropath(), "before");
    // The path is stored even though the load failed, because the table already holds part of this
    // file. A refused Scala file, which changes no key, leaves the path alone.
    EXPECT_STREQ(program.tuningFile, path.c_str());
}

TEST_F(TuningFiles, MissingFileChangesNothing) {
    std::string path = (dir.path() / "none.tun").string();
    // A file that cannot be opened has a result of its own, apart from Failed, and shows no
    // message; a caller that wants to report it must look at the result.
    EXPECT_EQ(loadTuningFile(path.c_str(), program), TuningLoad::NotOpened);
    EXPECT_STREQ(program.tuningFile, "");
    EXPECT_TRUE(capture.messages.empty());
}

TEST_F(TuningFiles, ScalaFileUsesTheMapBesideIt) {
    std::string path = dir.write("A432.SCL", kEqual12);
    // The map is found by the scale's own name with the ending .kbm, and the scale's ending may be
    // in capitals. The map puts key 69 at 432 Hz, so key 81, twelve steps higher, is 864 Hz.
    dir.write("A432.kbm", "0\n0\n127\n60\n69\n432\n12\n");
    EXPECT_EQ(loadTuningFile(path.c_str(), program), TuningLoad::Loaded);
    EXPECT_NEAR(program.keyFrequencies[69], 432.0, 1e-3);
    EXPECT_NEAR(program.keyFrequencies[81], 864.0, 1e-3);
    EXPECT_STREQ(program.tuningFile, path.c_str());
    EXPECT_EQ(micropath(), dir.str());

    // Without a map beside it, note 60 is middle C.
    std::string plain = dir.write("plain.scl", kEqual12);
    EXPECT_EQ(loadTuningFile(plain.c_str(), program), TuningLoad::Loaded);
    // Under the earlier map key 60 was about 256.87 Hz, so this shows that the default placement
    // replaced it and that a map of another name in the same folder is not used.
    EXPECT_NEAR(program.keyFrequencies[60], kC, 1e-3);
}

TEST_F(TuningFiles, MalformedScalaWarnsAndChangesNothing) {
    platform::writeSetting("micropath", "before");
    // The count promises three pitches and one follows.
    std::string path = dir.write("bad.scl", "desc\n3\n100.0\n");
    EXPECT_EQ(loadTuningFile(path.c_str(), program), TuningLoad::Failed);
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0].second, "Warning");
    EXPECT_STREQ(program.tuningFile, "");
    EXPECT_EQ(micropath(), "before");
    // A new record is equal-tempered, so this loop shows that no key was touched, not even by the
    // pitch that could be read.
    for (int k = 0; k < 128; ++k) ASSERT_FLOAT_EQ(program.keyFrequencies[k], static_cast<float>(equal(k)));
}

TEST_F(TuningFiles, EqualTemperamentAndTheName) {
    std::string path = dir.write("x.tun", "note 60 = 0");
    // Moves key 60 down to about 8.18 Hz and stores a path, so that the reset has both a table and
    // a name to undo.
    loadTuningFile(path.c_str(), program);
    setEqualTemperament(program);
    for (int k = 0; k < 128; ++k) ASSERT_NEAR(program.keyFrequencies[k], equal(k), equal(k) * 1e-6);
    char name[64];
    tuningName(program, name, sizeof name);
    // The name otherwise comes from the stored path, so "Standard" shows that x.tun is no longer
    // taken as the current tuning.
    EXPECT_STREQ(name, "Standard");

    // Stored paths keep the separator they were written with; a bare name shows whole.
    copyField(program.tuningFile, kPathSize, "C:\\Tunings\\just.tun");
    // The backslash has to count as a separator on systems that use '/' too, since a program may
    // carry a path written on Windows.
    tuningName(program, name, sizeof name);
    EXPECT_STREQ(name, "just.tun");
    copyField(program.tuningFile, kPathSize, "bare.tun");
    tuningName(program, name, sizeof name);
    EXPECT_STREQ(name, "bare.tun");
}

} // namespace
