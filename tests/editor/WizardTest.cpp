// Wizard recipes: reading them with the skin's variables, their messages, applying a preset, and the
// program copied as recipe text.
#include "editor/skin/wizard.h"

#include "EditorTestSupport.h"

#include "model/Folders.h"
#include "model/Parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace brondel;
namespace fs = std::filesystem;

namespace {

// Fixture that writes recipe files into the wizard folder and reads them back through the code
// under test. The names and entries lists belong to the fixture and are appended to, so several
// reads in one test build up menus side by side, as the wizards of one skin do.
class Wizards : public testing::Test {
protected:
    void SetUp() override {
        folder = editortest::commonDataFolder() / "Vestrin" / "BrondelDemo" / "Wizard";
        fs::create_directories(folder);
        // write() uses this path while the reader asks wizardFolder(), so the two must agree. A
        // mismatch ends the test here instead of turning up later as files that cannot be found.
        ASSERT_EQ(fs::path(wizardFolder()), folder);
        // What a skin's CONSTANTS block would have defined.
        exprConstantsBlock(vars, "kParamCutoff = 19, kParamReso, kParamLevel");
    }
    // Binary mode keeps the CR LF pairs of the recipes as given on each platform. The stream is a
    // temporary, so the file is flushed and closed before the caller goes on to read it.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    // The wizard number is stored in each entry and later selects the menu in wizardApply. The
    // folder is not passed, because the reader finds names relative to the wizard folder itself.
    bool read(const std::string& name, int wizard = 0) {
        return wizardReadFile(name.c_str(), vars, wizard, names, entries);
    }

    fs::path folder;
    exprVariables vars;
    std::vector<std::string> names;
    std::vector<wizardEntry> entries;
    editortest::MessageCapture capture;
    editortest::FakeProgram program;
};

// Slap sets two parameters, one by number and one by name with a computed value. Pick covers the
// odd cases: a SET without value, a SET without param, which yields no entry, and a value above 1.
// The comment element between them takes up no preset number, so Pick is preset 1.
const char* const kSlapPick = "<settings>\r\n"
                              "  <PRESET name=\"Slap\">\r\n"
                              "    <SET param=\"19\" value=\"0.25\" />\r\n"
                              "    <SET param=\"kParamReso\" value=\"0.5*0.5\" />\r\n"
                              "  </PRESET>\r\n"
                              "  <comment>not a preset</comment>\r\n"
                              "  <PRESET name=\"Pick\">\r\n"
                              "    <SET param=\"KPARAMLEVEL\" />\r\n"
                              "    <SET value=\"1\" />\r\n"
                              "    <SET param=\"kParamCutoff\" value=\"1.5\" />\r\n"
                              "  </PRESET>\r\n"
                              "</settings>\r\n";

TEST_F(Wizards, PresetsBecomeMenuEntriesAndApplyTheirOwnSettings) {
    write("bass.xml", kSlapPick);
    ASSERT_TRUE(read("bass.xml"));
    EXPECT_EQ(names, (std::vector<std::string>{"Slap", "Pick"}));
    EXPECT_TRUE(capture.messages.empty());

    // The two numbers are the wizard and then the preset. Pick has three SET elements, but the one
    // without param is dropped, so two are applied, in file order.
    EXPECT_EQ(wizardApply(entries, 0, 1, program), 2);
    ASSERT_EQ(program.calls.size(), 2u);
    // A missing value is 0.5; values stay within 0..1; the host is not told.
    EXPECT_EQ(program.calls[0].index, kParamLevel);
    // Exact comparison is fine here, because 0.5, 0.25 and 1 have exact float representations.
    EXPECT_EQ(program.calls[0].value, 0.5f);
    EXPECT_EQ(program.calls[1].index, kParamCutoff);
    EXPECT_EQ(program.calls[1].value, 1.0f);
    EXPECT_FALSE(program.calls[0].automated || program.calls[1].automated);

    // Without this, calls 0 and 1 would still be those of Pick.
    program.calls.clear();
    EXPECT_EQ(wizardApply(entries, 0, 0, program), 2);
    EXPECT_EQ(program.calls[0].index, kParamCutoff);
    EXPECT_EQ(program.calls[0].value, 0.25f);
    EXPECT_EQ(program.calls[1].index, kParamReso);
    EXPECT_EQ(program.calls[1].value, 0.25f);

    // Another menu's presets are its own.
    program.calls.clear();
    // No wizard 1 was read, and wizard 0 has only presets 0 and 1. Both requests match no entry,
    // so they return 0 and leave the program alone.
    EXPECT_EQ(wizardApply(entries, 1, 0, program), 0);
    EXPECT_EQ(wizardApply(entries, 0, 2, program), 0);
    EXPECT_TRUE(program.calls.empty());
}

TEST_F(Wizards, NamesAreMatchedWithoutRegardToCase) {
    write("case.xml",
          "<SETTINGS><preset NAME=\"a\" Name=\"Last\"><set PARAM=\"3\" VALUE=\"1\"/></preset></SETTINGS>");
    ASSERT_TRUE(read("case.xml", 2));
    // The two name attributes differ only in case, so both match, and the later one wins.
    EXPECT_EQ(names, std::vector<std::string>{"Last"});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].wizardIndex, 2);
    EXPECT_EQ(entries[0].presetIndex, 0);
    EXPECT_EQ(entries[0].parameter, 3);
    EXPECT_EQ(entries[0].value, 1.0f);
}

// One way for a wizard to fail, with the message box it must produce. The name becomes part of the
// test's name, so it may hold only letters, digits and underscores.
struct FailCase {
    const char* name;
    const char* source;
    const char* file;    // what the source file holds; null: no such file
    std::string message; // "{folder}" stands for the wizard folder
    const char* caption;
};

// Wizards already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class WizardFailures : public Wizards, public testing::WithParamInterface<FailCase> {};

TEST_P(WizardFailures, SkipTheWizardWithTheirMessage) {
    const FailCase& c = GetParam();
    // Entries of an earlier wizard stay; nothing of this one is kept.
    write("good.xml", "<settings><PRESET name=\"g\"><SET param=\"1\" value=\"0\"/></PRESET></settings>");
    ASSERT_TRUE(read("good.xml", 0));
    // Cases with a null file write nothing, so the source name alone must cause the failure.
    if (c.file) write(c.source, c.file);
    EXPECT_FALSE(wizardReadFile(c.source, vars, 1, names, entries));
    // The parameter is const and shared, so the placeholder is filled in on a copy. The 8 below is
    // the length of "{folder}".
    std::string message = c.message;
    if (std::size_t at = message.find("{folder}"); at != std::string::npos)
        message.replace(at, 8, folder.string());
    // Exactly one message is expected, so a failure must not be reported again by a later step.
    // The assertion also guards the access to element 0.
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0].first, message);
    EXPECT_EQ(capture.messages[0].second, c.caption);
    EXPECT_EQ(names, std::vector<std::string>{"g"});
    EXPECT_EQ(entries.size(), 1u);
}

// Captions tell the stages apart: file and syntax errors come from the XML reader, a wrong root or
// a missing name is a skin error, and expression errors show the expression itself. In Malformed
// the text is 38 characters long, so column 39 is the place just after the mismatched end tag.
// InfiniteValue shows that an infinite result is refused, whereas a finite 1.5 is limited to 1.
// Unsafe writes no file, yet its message concerns the location, not a failed opening.
INSTANTIATE_TEST_SUITE_P(
    Messages, WizardFailures,
    testing::Values(
        FailCase{"Missing", "none.xml", nullptr, "Unable to open the input file ({folder}/none.xml)",
                 "Error reading an XML file"},
        FailCase{"Malformed", "bad.xml", "<settings><PRESET name=\"a\"></settings>",
                 "Error (line 1, col. 39): End of tag mismatch. Expected </PRESET> but found </settings>",
                 "Error reading an XML file"},
        FailCase{"OtherRoot", "root.xml", "<presets/>", "<settings> tag not found in wizard file.",
                 "Skin error"},
        FailCase{"NoName", "noname.xml", "<settings><PRESET><SET param=\"1\"/></PRESET></settings>",
                 "Missing wizard preset name", "Skin error"},
        FailCase{"EmptyName", "empty.xml", "<settings><PRESET name=\"\"/></settings>",
                 "Missing wizard preset name", "Skin error"},
        FailCase{
            "UnknownName", "param.xml",
            "<settings><PRESET name=\"a\"><SET param=\"kParamWhat + 1\" value=\"0\"/></PRESET></settings>",
            "kParamWhat + 1", "Error evaluating wizard parameter"},
        FailCase{"BadValue", "value.xml",
                 "<settings><PRESET name=\"a\"><SET param=\"1\" value=\"0.5.5\"/></PRESET></settings>",
                 "0.5.5", "Error evaluating wizard value"},
        FailCase{"InfiniteValue", "inf.xml",
                 "<settings><PRESET name=\"a\"><SET param=\"1\" value=\"1/0\"/></PRESET></settings>", "1/0",
                 "Error evaluating wizard value"},
        FailCase{"NoSource", "", nullptr, "Source file for wizard not specified", "Skin error"},
        FailCase{"Unsafe", "../Skins/skin.xml", nullptr,
                 "Wizard source file outside the wizard folder (../Skins/skin.xml)", "Skin error"}),
    [](const testing::TestParamInfo<FailCase>& p) { return std::string(p.param.name); });

// The first preset of half.xml is complete before the second one fails on an unknown name, so
// entries already gathered have to be dropped too.
TEST_F(Wizards, FailedWizardLeavesNothingForTheNextOfTheSameIndex) {
    // The skin does not count a skipped wizard, so the next one gets the same index.
    write("half.xml", "<settings><PRESET name=\"a\"><SET param=\"5\" value=\"1\"/></PRESET>"
                      "<PRESET name=\"b\"><SET param=\"nope\"/></PRESET></settings>");
    write("next.xml", "<settings><PRESET name=\"c\"><SET param=\"6\" value=\"0\"/></PRESET></settings>");
    EXPECT_FALSE(read("half.xml", 0));
    ASSERT_TRUE(read("next.xml", 0));
    EXPECT_EQ(names, std::vector<std::string>{"c"});
    wizardApply(entries, 0, 0, program);
    // A leftover entry from half.xml would also be wizard 0, preset 0, and would add a call for
    // parameter 5 here.
    ASSERT_EQ(program.calls.size(), 1u);
    EXPECT_EQ(program.calls[0].index, 6);
}

// Expressions are evaluated in file order against one set of variables, param and value alike.
// With p = 19 and v = 0.125, the second SET gives parameter 20 and value 0.25.
TEST_F(Wizards, RecipesMayAssignVariables) {
    write("vars.xml", "<settings><PRESET name=\"a\"><SET param=\"p = kParamCutoff\" value=\"v = 0.125\"/>"
                      "<SET param=\"p + 1\" value=\"v * 2\"/></PRESET></settings>");
    ASSERT_TRUE(read("vars.xml"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].parameter, 20);
    EXPECT_EQ(entries[1].value, 0.25f);
    double p;
    // The reader works on the caller's variables, so an assignment made in a recipe outlives the
    // read.
    EXPECT_TRUE(exprLookup(vars, "p", p));
}

TEST(ProgramText, SeventySixLinesInTheirOrderAndFormat) {
    editortest::FakeProgram program;
    // Each value is its index divided by 100, so the number printed on a line tells which
    // parameter it came from.
    for (int i = 0; i < kNumParams; ++i) program.record.params[i] = static_cast<float>(i) / 100.0f;
    program.record.params[kParamAA] = 0.5f;
    std::string text = programText(program);

    std::vector<std::string> lines;
    // Cuts the text at each CR LF and steps over both characters. A last line without the pair
    // makes find return npos, which fails the test.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 76u);
    EXPECT_EQ(lines[0], "\t\t<SET param=\"kParamAA\" value=\"0.50000\" />");
    EXPECT_EQ(lines[19], "\t\t<SET param=\"kParamCutoff\" value=\"0.19000\" />");
    EXPECT_EQ(lines[40], "\t\t<SET param=\"kParamCompressorRatio\" value=\"0.50000\" />");
    EXPECT_EQ(lines[75], "\t\t<SET param=\"kParamMasterLimiterEnabled\" value=\"0.82000\" />");
    // The quotes are part of the search, so a longer symbol that merely begins or ends with one of
    // these names is not taken for it.
    for (int absent : {kParamAmpliActive, kParamFxCrossover, kParamKeySwitch1, kParamKeySwitch4,
                       kParamActiveLayer, kParamCompPostEq})
        EXPECT_EQ(text.find(std::string("\"") + kParamInfo[absent].symbol + "\""), std::string::npos);
    int expectedOrder[] = {kParamEqActive, kParamEqLow,     kParamEqMidFreq, kParamEqMid,
                           kParamEqHigh,   kParamAmpliSize, kParamAmpliType};
    for (int i = 0; i < 7; ++i)
        EXPECT_NE(lines[68 + i].find(kParamInfo[expectedOrder[i]].symbol), std::string::npos) << i;
}

TEST_F(Wizards, ProgramTextPastedIntoARecipeGivesTheProgramBack) {
    // A skin that names every parameter, as the default skin does.
    for (int i = 0; i < kNumParams; ++i) vars.set(kParamInfo[i].symbol, std::strlen(kParamInfo[i].symbol), i);
    editortest::FakeProgram source;
    // 37 and 101 have no common factor, so parameters whose indices differ by less than 101 get
    // different values, and a swap would be noticed. Index 3 gives 111 % 101 = 10, hence 0.10. The
    // values stay within 0..1, so the limiting on reading does not alter them.
    for (int i = 0; i < kNumParams; ++i)
        source.record.params[i] = static_cast<float>((i * 37) % 101) / 100.0f;
    write("pasted.xml",
          "<settings><PRESET name=\"mine\">\r\n" + programText(source) + "</PRESET></settings>");
    ASSERT_TRUE(read("pasted.xml"));
    EXPECT_EQ(wizardApply(entries, 0, 0, program), 76);
    // Only parameters that the text contains can come back, so only those are compared. Five
    // printed decimals round by at most 0.000005, which the tolerance covers.
    for (int index : kProgramTextOrder)
        EXPECT_NEAR(program.record.params[index], source.record.params[index], 1e-5);
}

TEST(ProgramText, GoesToTheClipboard) {
    editortest::FakeProgram program;
    copyProgramToClipboard(program);
    // The whole string is compared, so tabs and line ends must survive the clipboard as well.
    EXPECT_EQ(std::string(platform::clipboardText()), programText(program));
}

} // namespace
