// brondel-bank as a sound designer uses it: a readable text to a bank or program file and back.
#include "ToolRunner.h"
#include "common/BankText.h"
#include "common/FileIo.h"
#include "common/FxBank.h"
#include "common/ToolError.h"
#include "support/TempDir.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace toolstest;

TEST(BankTool, TextToBankAndProgramAndBackGivesTheSameRecords) {
    testsupport::TempDir dir;
    // Layer B is left out and the second program sets a single value, so the checks below also see
    // what the tool fills in by itself.
    std::string text = dir.write("bank.txt", "# two programs\n"
                                             "program Deep\n  layer A = Factory/Sub Bass.ZARNsnd\n"
                                             "  layer C = /home/me/sets/My Bass.ZARNsnd\n  Cutoff = 0.7\n"
                                             "  MW=>Cutoff = 0.25\n  KeySw1 = note C-1\n  KeySw2 = note 13\n"
                                             "program Bright\n  Reso = 0.125\n");
    std::string fxb = dir.str() + "/bank.fxb";
    ToolRun r = run(BRONDEL_BANK_EXE, {"build", text, fxb});
    ASSERT_EQ(r.code, 0) << r.err;
    tools::FxFile f = tools::readFxFile(fxb);
    ASSERT_EQ(f.chunk.size(), std::size_t(brondel::kBankChunkSize));
    std::vector<brondel::ProgramRecord> records(brondel::kNumPrograms);
    // The length comes from the file, so the size check above has to stop the test before this
    // copy could overrun the records.
    std::memcpy(static_cast<void*>(records.data()), f.chunk.data(), f.chunk.size());
    EXPECT_STREQ(records[0].name, "Deep");
    // Layers A to D are indexes 0 to 3. The relative path of layer A and the absolute one of layer
    // C give different layer types.
    EXPECT_EQ(records[0].layerType[0], brondel::kLayerVazuv);
    EXPECT_STREQ(records[0].layerFolder[0], "Factory");
    EXPECT_EQ(records[0].layerType[2], brondel::kLayerZarn)
        << "an absolute path is found by its folder alone";
    EXPECT_STREQ(records[0].layerFolder[2], "/home/me/sets");
    EXPECT_FLOAT_EQ(records[0].params[brondel::kParamMWCutoff], 0.25f);
    // A key is stored as its number over 128, here 0.09375. The highest key, 127, gives about
    // 0.992, so the 1 expected below for an unset switch can't be mistaken for a key.
    EXPECT_FLOAT_EQ(records[0].params[brondel::kParamKeySwitch1], 12 / 128.f) << "C-1 is key 12";
    EXPECT_FLOAT_EQ(records[1].params[brondel::kParamKeySwitch1], 1.f) << "key switches start off";
    // The text names two programs; the records after them are filled with a default one.
    EXPECT_STREQ(records[2].name, "Basic");

    r = run(BRONDEL_BANK_EXE, {"dump", fxb});
    ASSERT_EQ(r.code, 0) << r.err;
    // The expected text runs straight from layer A to layer C, so a line for the unused layer B
    // would fail it.
    EXPECT_NE(r.out.find("program Deep\n  layer A = Factory/Sub Bass.ZARNsnd\n  layer C = /home/me/sets/My "
                         "Bass.ZARNsnd\n"),
              std::string::npos)
        << r.out;
    // The value must come back as it was typed, not as the nearest float, 0.699999988.
    EXPECT_NE(r.out.find("  Cutoff = 0.7\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("program Basic"), std::string::npos)
        << "the empty programs after the last are left out";
    std::string again = dir.write("again.txt", r.out);
    ASSERT_EQ(run(BRONDEL_BANK_EXE, {"build", again, dir.str() + "/again.fxb"}).code, 0);
    // Comparing whole files also covers the fields not checked one by one above, and the default
    // programs that the dump left out.
    EXPECT_EQ(tools::readFileBytes(fxb), tools::readFileBytes(dir.str() + "/again.fxb"));

    // One program makes a program file; more are refused there.
    std::string one = dir.write("one.txt", "program Solo\n  Level = 1\n");
    // Only the extension of the output differs from the bank build: .fxp asks for a single
    // program.
    ASSERT_EQ(run(BRONDEL_BANK_EXE, {"build", one, dir.str() + "/solo.fxp"}).code, 0);
    tools::FxFile p = tools::readFxFile(dir.str() + "/solo.fxp");
    EXPECT_FALSE(p.isBank);
    EXPECT_EQ(p.chunk.size(), std::size_t(brondel::kProgramChunkSize));
    r = run(BRONDEL_BANK_EXE, {"build", text, dir.str() + "/two.fxp"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("holds 2 programs; a program file holds one"), std::string::npos) << r.err;
}

TEST(BankText, MistakesNameTheLine) {
    // Messages are matched as substrings, so only the first case pins the file name as well as the
    // line. The long program name has 27 characters, four over the limit.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"Cutoff = 0.5\n", "b.txt, line 1: settings before the first 'program'"},
        {"program A\n  Volume = 1\n", "line 2: no parameter is named 'Volume'"},
        {"program A\n  Cutoff = 2\n", "line 2: Cutoff = 2 is outside 0..1"},
        {"program A\n  layer E = x.ZARNsnd\n", "line 2: layers are A to D"},
        {"program A name that is far too long\n", "line 1: a program name has 1 to 23 characters"},
        {"program A\n  KeySw1 = note H2\n", "line 2: 'note H2' is not a key"},
    };
    for (const auto& c : cases) {
        try {
            tools::parseBankText(c.text, "b.txt");
            // Reached only when the parser accepts the mistake. It records a failure without
            // leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.text;
        } catch (const tools::ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Tools, EachAnswersVersion) {
    for (const char* exe : {BRONDEL_RENDER_EXE, BRONDEL_SOUNDSET_EXE, BRONDEL_BANK_EXE}) {
        ToolRun r = run(exe, {"--version"});
        EXPECT_EQ(r.code, 0) << exe;
        // The leading space ties the 1 to the start of the version: 2.1.0 would not pass.
        EXPECT_NE(r.out.find(" 1."), std::string::npos) << exe << ": " << r.out;
    }
}
