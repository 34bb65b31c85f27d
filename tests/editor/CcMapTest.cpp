// The controller map's file and the learning panel's rules.
#include "editor/program/CcLearning.h"
#include "editor/program/CcMapFile.h"

#include "EditorTestSupport.h"
#include "support/HeapCounter.h"

#include "model/ControllerMap.h"
#include "model/Folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace brondel;
namespace fs = std::filesystem;

namespace {

using Entries =
    std::vector<std::pair<int, int>>; // (controller, parameter) of the used entries, in table order

// A controller of -1 marks a free entry. Gaps are dropped from the result, so a test that cares
// about an entry's position has to look at ccMap itself.
Entries usedEntries() {
    Entries out;
    for (const ccMapEntry& e : ccMap)
        if (e.controller.load() != -1) out.emplace_back(e.controller.load(), e.parameter.load());
    return out;
}

// Asks the code under test for its own path, so the tests and ccMapSave work on the same file. It
// uses EXPECT because ASSERT needs a function returning void.
std::string mapPath() {
    char path[platform::kMaxPath];
    EXPECT_TRUE(ccMapPath(path, sizeof path));
    return path;
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes the parent folders first, because SetUp has removed them. The stream is a temporary, so it
// is flushed and closed before the function returns and a load can follow at once.
void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// ccMap is a global table shared by the tests, so it is emptied before and after each one. SetUp
// also deletes the folder of the map file with everything in it, so a test starts with neither
// file nor folder.
class CcMapFiles : public testing::Test {
protected:
    void SetUp() override {
        ccMapClearAll();
        fs::remove_all(fs::path(mapPath()).parent_path());
    }
    void TearDown() override { ccMapClearAll(); }
    editortest::MessageCapture capture;
};

// The exact bytes expected from saving: a tab before each entry, cc before param, a bare line feed
// at each line end.
const char* const kTwoEntries = "<BR1CCMAP version=\"100\">\n"
                                "\t<CC cc=\"7\" param=\"19\"/>\n"
                                "\t<CC cc=\"74\" param=\"20\"/>\n"
                                "</BR1CCMAP>\n";

TEST_F(CcMapFiles, SavedInTheExactFormAndReadBack) {
    ccMapAssign(ccMap[0], 7, 19);
    ccMapAssign(ccMap[5], 74, 20); // free entries between used ones are not written
    EXPECT_EQ(ccMapText(), kTwoEntries);

    // The folder does not exist yet: saving creates it, and leaves no temporary file behind.
    ASSERT_FALSE(fs::exists(fs::path(mapPath()).parent_path()));
    ASSERT_TRUE(ccMapSave());
    EXPECT_EQ(readFile(mapPath()), kTwoEntries);
    int files = 0;
    for (const auto& f : fs::directory_iterator(fs::path(mapPath()).parent_path()))
        files += f.is_regular_file();
    EXPECT_EQ(files, 1);

    // Emptying the table first proves that the entries come from the file. Loading packs them from
    // the start, so the one saved from ccMap[5] returns in ccMap[1].
    ccMapClearAll();
    ccMapLoad();
    EXPECT_EQ(usedEntries(), (Entries{{7, 19}, {74, 20}}));
    EXPECT_EQ(ccMap[0].controller.load(), 7);
    EXPECT_EQ(ccMap[1].controller.load(), 74);
    EXPECT_TRUE(capture.messages.empty());
}

TEST_F(CcMapFiles, SaveThatCannotWriteSaysSo) {
    // A file where the folder should be: the folder cannot be made, the map cannot be written.
    fs::path folder = fs::path(mapPath()).parent_path();
    writeFile(folder.string(), "in the way");
    ccMapAssign(ccMap[0], 1, 2);
    EXPECT_FALSE(ccMapSave());
    // The failed save must leave the file that blocks it untouched.
    EXPECT_EQ(readFile(folder.string()), "in the way");
    fs::remove(folder);
}

// One file text and what loading it must give. The name becomes part of the test's name, so it has
// to be unique and made of letters and digits.
struct LoadCase {
    const char* name;
    std::string text;
    Entries entries;
    bool invalidMessage;
};

class CcMapLoading : public CcMapFiles, public testing::WithParamInterface<LoadCase> {};

// The entry preset at index 100 would show up as {1, 1} in usedEntries if loading added to the
// table instead of replacing it.
TEST_P(CcMapLoading, Reads) {
    ccMapAssign(ccMap[100], 1, 1); // whatever was there goes
    writeFile(mapPath(), GetParam().text);
    ccMapLoad();
    EXPECT_EQ(usedEntries(), GetParam().entries);
    if (GetParam().invalidMessage) {
        // ASSERT stops here when no message came, so the indexing below stays within the vector.
        ASSERT_EQ(capture.messages.size(), 1u);
        EXPECT_EQ(capture.messages[0].first, "Invalid CC file");
        EXPECT_EQ(capture.messages[0].second, "Brondel");
    } else {
        EXPECT_TRUE(capture.messages.empty());
    }
}

// Wraps both numbers to stay in small ranges: element 90 has controller 90 and parameter 6,
// element 129 has controller 1 and parameter 45.
std::string manyEntries(int n) {
    std::string s = "<BR1CCMAP>";
    for (int i = 0; i < n; ++i)
        s += "<CC cc=\"" + std::to_string(i % 128) + "\" param=\"" + std::to_string(i % 84) + "\"/>";
    return s + "</BR1CCMAP>";
}

// Uses the same wrapping as manyEntries, and the two must change together. For 130 elements and
// 128 expected entries the last one kept is {127, 43}; the two after it are dropped.
Entries firstEntries(int n) {
    Entries e;
    for (int i = 0; i < n; ++i) e.emplace_back(i % 128, i % 84);
    return e;
}

// The cases show three outcomes. A well-formed file with the wrong root empties the map and
// reports it; a right root keeps the usable elements and skips others silently; text that does not
// parse gives an empty map, even when a complete CC element precedes the error. Numbers stop at
// the first non-digit, so "12abc" is 12 and "abc" is 0, while a leading plus or blank is accepted.
// The smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
INSTANTIATE_TEST_SUITE_P(
    Files, CcMapLoading,
    testing::Values(
        LoadCase{"TwoEntries", kTwoEntries, {{7, 19}, {74, 20}}, false},
        LoadCase{"CrLfAndNoVersion",
                 "<BR1CCMAP>\r\n\t<CC cc=\"1\" param=\"2\"/>\r\n</BR1CCMAP>\r\n",
                 {{1, 2}},
                 false},
        LoadCase{
            "RootInOtherCase", "<br1ccmap version=\"100\"><CC cc=\"1\" param=\"2\"/></br1ccmap>", {}, true},
        LoadCase{"OtherRoot", "<GUI/>", {}, true},
        // Names are exact; an element without both values is skipped.
        LoadCase{"AttributeInOtherCase",
                 "<BR1CCMAP><CC Cc=\"1\" param=\"2\"/><CC cc=\"3\" param=\"4\"/></BR1CCMAP>",
                 {{3, 4}},
                 false},
        LoadCase{"ElementInOtherCase",
                 "<BR1CCMAP><cc cc=\"1\" param=\"2\"/><X cc=\"5\" param=\"6\"/></BR1CCMAP>",
                 {},
                 false},
        LoadCase{"EmptyValue",
                 "<BR1CCMAP><CC cc=\"1\" param=\"\"/><CC cc=\"\" param=\"2\"/><CC cc=\"3\"/></BR1CCMAP>",
                 {},
                 false},
        // The last of a doubled attribute counts; values are read as leading decimal digits.
        LoadCase{
            "DoubledAttribute", "<BR1CCMAP><CC cc=\"1\" param=\"2\" cc=\"9\"/></BR1CCMAP>", {{9, 2}}, false},
        LoadCase{"NotNumbers",
                 "<BR1CCMAP><CC cc=\"abc\" param=\"12abc\"/><CC cc=\"+5\" param=\" 7\"/></BR1CCMAP>",
                 {{0, 12}, {5, 7}},
                 false},
        LoadCase{"HugeNumbersSaturate",
                 "<BR1CCMAP><CC cc=\"99999999999\" param=\"-99999999999\"/></BR1CCMAP>",
                 {{2147483647, -2147483647 - 1}},
                 false},
        LoadCase{"AtMost128", manyEntries(130), firstEntries(128), false},
        // Unreadable files give an empty map without a word.
        LoadCase{"Malformed", "<BR1CCMAP><CC cc=\"1\" param=\"2\"/>", {}, false},
        LoadCase{"Empty", "", {}, false}),
    [](const testing::TestParamInfo<LoadCase>& p) { return std::string(p.param.name); });

// The preset entry must disappear although there is nothing to read.
TEST_F(CcMapFiles, MissingFileGivesAnEmptyMap) {
    ccMapAssign(ccMap[3], 1, 1);
    ccMapLoad();
    EXPECT_TRUE(usedEntries().empty());
    EXPECT_TRUE(capture.messages.empty());
}

// The learning panel as the editor would show it.
struct Panel : CcLearnPanel {
    std::string parameter, controller;
    bool learnOn = false;
    int updates = 0;
    // Copies the texts into strings, so the checks after the call do not depend on how long the
    // pointers stay valid.
    void ccPanelChanged(const char* p, const char* c, bool on) override {
        parameter = p;
        controller = c;
        learnOn = on;
        ++updates;
    }
};

// Control change messages in the four-byte form of midiData: status, controller, value, and an
// unused zero. The low half of the status is the channel, so the two arrive on different channels
// and both must be learnable.
const unsigned char kCc74[4] = {0xB3, 74, 100, 0};
const unsigned char kCc1[4] = {0xB0, 1, 64, 0};

// The panel is declared before learning, which takes its address; it is therefore built first and
// destroyed last.
class CcLearningTest : public CcMapFiles {
protected:
    Panel panel;
    CcLearning learning{&panel};
};

TEST_F(CcLearningTest, TouchArmMoveAController) {
    learning.show(kParamCutoff);
    EXPECT_EQ(panel.parameter, "Cutoff");
    EXPECT_EQ(panel.controller, "Unassigned");
    EXPECT_FALSE(panel.learnOn);

    learning.learnButton(1.0f);
    EXPECT_TRUE(panel.learnOn);
    EXPECT_EQ(learning.armedParameter(), kParamCutoff);
    // While armed, touching another control changes nothing.
    learning.show(kParamReso);
    EXPECT_EQ(learning.currentParameter(), kParamCutoff);

    // The message itself only changes the table and disarms. The panel's text and the file are
    // checked after idle.
    learning.learnFromMidi(kCc74);
    EXPECT_EQ(learning.armedParameter(), -1);
    EXPECT_EQ(usedEntries(), (Entries{{74, kParamCutoff}}));

    // The panel and the file follow at the next idle.
    EXPECT_TRUE(learning.idle());
    EXPECT_EQ(panel.controller, "CC#74");
    EXPECT_FALSE(panel.learnOn);
    // The 19 is the number of kParamCutoff, since files store parameters by number. Renumbering
    // the parameters would change what existing files mean.
    EXPECT_EQ(readFile(mapPath()),
              "<BR1CCMAP version=\"100\">\n\t<CC cc=\"74\" param=\"19\"/>\n</BR1CCMAP>\n");
    EXPECT_FALSE(learning.idle()) << "saved once only";
}

// Entry 1 is left free between two used ones. Relearning the cutoff must rewrite entry 2 in place;
// that entry 1 is still free afterwards is shown when the resonance lands there.
TEST_F(CcLearningTest, OneEntryPerParameterFirstFreeEntryOtherwise) {
    ccMapAssign(ccMap[0], 10, 1);
    ccMapAssign(ccMap[2], 74, kParamCutoff);
    learning.show(kParamCutoff);
    learning.learnButton(1.0f);
    learning.learnFromMidi(kCc1);
    EXPECT_EQ(usedEntries(), (Entries{{10, 1}, {1, kParamCutoff}}))
        << "learning again replaces the controller";

    learning.idle();
    learning.show(kParamReso);
    // A half-way button value arms as well; the switch need not send exactly 1.
    learning.learnButton(0.5f);
    learning.learnFromMidi(kCc74);
    EXPECT_EQ(ccMap[1].parameter.load(), kParamReso) << "a new parameter takes the first free entry";
    EXPECT_EQ(ccMap[1].controller.load(), 74);
}

// The table is filled with parameter 0, so the cutoff has no entry to reuse and no free one to
// take. Learning stays armed, and nothing is marked for saving.
TEST_F(CcLearningTest, FullTableLearnsNothing) {
    for (int i = 0; i < kCcMapSize; ++i) ccMapAssign(ccMap[i], 2, 0);
    learning.show(kParamCutoff);
    learning.learnButton(1.0f);
    learning.learnFromMidi(kCc74);
    EXPECT_EQ(learning.armedParameter(), kParamCutoff);
    EXPECT_FALSE(learning.changed());
}

TEST_F(CcLearningTest, OnlyControlChangesWhileArmedLearn) {
    // In order: program change, note on, note off, pitch bend and timing clock. None of them may
    // learn or disarm.
    const unsigned char others[][4] = {
        {0xC0, 5, 0, 0}, {0x90, 60, 100, 0}, {0x80, 60, 0, 0}, {0xE0, 0, 64, 0}, {0xF8, 0, 0, 0}};
    learning.show(kParamCutoff);
    learning.learnButton(1.0f);
    for (const auto& m : others) learning.learnFromMidi(m);
    EXPECT_TRUE(usedEntries().empty());
    EXPECT_EQ(learning.armedParameter(), kParamCutoff);

    learning.learnButton(0.0f);
    learning.learnFromMidi(kCc74);
    EXPECT_TRUE(usedEntries().empty()) << "not armed";
}

// No control has been touched yet, so there is no parameter to arm, and the panel is told to show
// the switch as off. The two show calls try the first number past either end of the range, and
// both are ignored.
TEST_F(CcLearningTest, ArmingWithoutAParameterSwitchesBackOff) {
    learning.learnButton(1.0f);
    EXPECT_FALSE(panel.learnOn);
    EXPECT_EQ(learning.armedParameter(), -1);
    learning.show(kNumParams);
    learning.show(-1);
    EXPECT_EQ(learning.currentParameter(), -1);
    EXPECT_EQ(panel.parameter, "");
}

// Unassigning while armed frees the entry, disarms and updates the panel at once; only the file
// waits for idle. Loading again checks that the saved file lacks the entry too.
TEST_F(CcLearningTest, UnassignFreesAndMarksForSaving) {
    ccMapAssign(ccMap[0], 74, kParamCutoff);
    ccMapAssign(ccMap[1], 7, kParamLevel);
    learning.show(kParamCutoff);
    EXPECT_EQ(panel.controller, "CC#74");
    learning.learnButton(1.0f);
    learning.unassign();
    EXPECT_EQ(usedEntries(), (Entries{{7, kParamLevel}}));
    EXPECT_EQ(panel.controller, "Unassigned");
    EXPECT_FALSE(panel.learnOn);
    EXPECT_EQ(learning.armedParameter(), -1);
    EXPECT_TRUE(learning.idle());
    ccMapLoad();
    EXPECT_EQ(usedEntries(), (Entries{{7, kParamLevel}}));
}

// Clearing empties the table but does not mark it as changed, so idle writes nothing and the
// earlier file brings the assignment back on the next load.
TEST_F(CcLearningTest, ClearAllIsForgottenAtTheNextStart) {
    ccMapAssign(ccMap[0], 74, kParamCutoff);
    ASSERT_TRUE(ccMapSave());
    learning.show(kParamCutoff);
    learning.learnButton(1.0f);
    learning.clearAll();
    EXPECT_TRUE(usedEntries().empty());
    EXPECT_EQ(panel.controller, "Unassigned");
    EXPECT_FALSE(panel.learnOn);
    EXPECT_FALSE(learning.idle()) << "clearing all is not saved";
    ccMapLoad(); // the next instance
    EXPECT_EQ(usedEntries(), (Entries{{74, kParamCutoff}}));
}

TEST_F(CcLearningTest, LearningFromMidiAllocatesNothing) {
    learning.show(kParamCutoff);
    learning.learnButton(1.0f);
    // Counting starts after show and learnButton, because the panel's string copies may allocate.
    // The first message learns and the second finds learning disarmed, so both paths are measured.
    // The count must also stop before usedEntries, which builds a vector.
    testsupport::HeapCallScope heap;
    learning.learnFromMidi(kCc1);
    learning.learnFromMidi(kCc74);
    EXPECT_EQ(heap.stop().total(), 0u);
    EXPECT_EQ(usedEntries(), (Entries{{1, kParamCutoff}}));
}

} // namespace
