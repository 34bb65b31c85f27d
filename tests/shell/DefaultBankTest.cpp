// "default.fxb" in the presets folder replaces the factory programs when an instance is created.
#include "ShellFixtures.h"
#include "model/Folders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace shelltest;
using namespace brondel;

namespace {

namespace fs = std::filesystem;

// The bank file in the common data folder's presets folder, for the lifetime of the object.
struct DefaultBankFile {
    // Kept for the destructor, which removes the file but leaves its folder in place.
    fs::path path;
    // Takes arbitrary bytes, valid bank or not. The object must be built before the Instance,
    // which looks for the file while it is being created.
    explicit DefaultBankFile(const std::vector<unsigned char>& bytes) {
        fs::path folder = fs::path(std::getenv("BRONDEL_DATA_HOME")) / "Vestrin" / "BrondelDemo" / "Presets";
        fs::create_directories(folder);
        path = folder / "default.fxb";
        // The stream is a temporary, so the file is complete and closed when this statement ends.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~DefaultBankFile() { fs::remove(path); }
};

// Builds a bank as header, declared chunk size and raw program records. A declaredSize of 0 or
// more is written in place of kBankChunkSize without changing the data, so a test can announce a
// size the file does not have.
std::vector<unsigned char> chunkBank(const std::vector<ProgramRecord>& programs, int declaredSize = -1) {
    BankWriter w;
    w.header(static_cast<std::uint32_t>(vst::kChunkBankMagic), static_cast<std::uint32_t>(kUniqueId), 128);
    w.u32(static_cast<std::uint32_t>(declaredSize >= 0 ? declaredSize : kBankChunkSize));
    const auto* b = reinterpret_cast<const unsigned char*>(programs.data());
    // Copies the records as they lie in memory, so the layout of ProgramRecord is the file format
    // here.
    w.bytes.insert(w.bytes.end(), b, b + programs.size() * sizeof(ProgramRecord));
    return w.bytes;
}

} // namespace

TEST(DefaultBank, PresetsFolderIsTheDataFolderOnlyWhenItHoldsABank) {
    std::string fallback = pluginFolder();
    EXPECT_EQ(std::string(presetsFolder()), fallback);
    // Ten zero bytes are no valid bank, yet they are enough: the folder is chosen because the file
    // exists, not for its contents.
    DefaultBankFile bank(std::vector<unsigned char>(10, 0));
    EXPECT_EQ(fs::path(presetsFolder()), bank.path.parent_path());
}

TEST(DefaultBank, ChunkBankRestoresAllProgramsWithNames) {
    std::vector<ProgramRecord> programs(128);
    for (int p = 0; p < 128; ++p) {
        std::snprintf(programs[p].name, kProgramNameSize, "Bank %d", p);
        // Each program gets a value of its own, so records read from a shifted position would
        // show. The floats travel as raw bytes, which allows an exact comparison below.
        programs[p].params[kParamCutoff] = p / 127.0f;
    }
    DefaultBankFile bank(chunkBank(programs));
    // Set up before the instance, because messages about the bank come while it is being created.
    MessageCapture messages;
    Instance p;
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_STREQ(p->program(0).name, "Bank 0");
    EXPECT_STREQ(p->program(127).name, "Bank 127");
    EXPECT_EQ(p->program(64).params[kParamCutoff], 64 / 127.0f);
    EXPECT_EQ(p.dispatch(vst::effGetProgram), 0);
}

TEST(DefaultBank, ChunkBankOfAnotherSizeOrLongerThanTheFileIsIgnored) {
    std::vector<ProgramRecord> programs(128);
    copyField(programs[0].name, kProgramNameSize, "Should not load");
    // One size is a byte short, the other larger than what the file holds. Both leave the factory
    // programs in place, and without a message, unlike the damaged headers tested further down.
    for (int declared : {kBankChunkSize - 1, kBankChunkSize + 3228}) {
        auto bytes = chunkBank(programs, declared);
        DefaultBankFile bank(bytes);
        MessageCapture messages;
        Instance p;
        EXPECT_TRUE(messages.messages.empty());
        EXPECT_STREQ(p->program(0).name, "Basic") << declared;
    }
    // The whole chunk announced but the file cut inside it.
    auto bytes = chunkBank(programs);
    // The declared size is right this time, so only the 100 missing bytes can give the bank away.
    bytes.resize(bytes.size() - 100);
    DefaultBankFile bank(bytes);
    Instance p;
    EXPECT_STREQ(p->program(0).name, "Basic");
}

TEST(DefaultBank, RegularBankSetsEveryParameterButNotNames) {
    BankWriter w;
    w.header(static_cast<std::uint32_t>(vst::kBankMagic), static_cast<std::uint32_t>(kUniqueId), 128);
    for (int p = 0; p < 128; ++p) {
        std::vector<float> values(84);
        // Values run from 0 to 0.99 and differ between neighbouring programs and parameters:
        // program 77, parameter 30 gives 107 % 100 = 7, so 0.07. A slip by one place in either
        // direction is noticed.
        for (int i = 0; i < 84; ++i) values[i] = static_cast<float>((p + i) % 100) / 100.0f;
        w.program(values);
    }
    DefaultBankFile bank(w.bytes);
    Instance p;
    for (int prog : {0, 1, 77, 127}) {
        for (int i = 0; i < 84; ++i)
            ASSERT_EQ(p->program(prog).params[i], static_cast<float>((prog + i) % 100) / 100.0f);
        EXPECT_STREQ(p->program(prog).name, "Basic");
    }
}

// A bank's values are outside data like a chunk's: clamped into 0..1, a NaN replaced by the default.
TEST(DefaultBank, RegularBankValuesOutsideTheRangeAreClamped) {
    BankWriter w;
    w.header(static_cast<std::uint32_t>(vst::kBankMagic), static_cast<std::uint32_t>(kUniqueId), 1);
    std::vector<float> values(84, 0.5f);
    // 1e30 must end at 1 and -3.4e38 at 0. A NaN compares false with both bounds, so plain
    // clamping by comparisons might let it through; it needs a case of its own.
    values[kParamAS] = 1e30f;
    values[kParamLevel] = -3.4e38f;
    values[kParamCutoff] = std::nanf("");
    w.program(values);
    DefaultBankFile bank(w.bytes);
    Instance p;
    EXPECT_EQ(p->program(0).params[kParamAS], 1.0f);
    EXPECT_EQ(p->program(0).params[kParamLevel], 0.0f);
    EXPECT_EQ(p->program(0).params[kParamCutoff], kParamInfo[kParamCutoff].defaultValue);
    // A value within the range passes unchanged next to the corrected ones.
    EXPECT_EQ(p->program(0).params[kParamReso], 0.5f);
}

TEST(DefaultBank, RegularBankWithMoreParametersFindsTheNextProgram) {
    BankWriter w;
    w.header(static_cast<std::uint32_t>(vst::kBankMagic), static_cast<std::uint32_t>(kUniqueId), 2);
    // Each program holds 90 values, 6 more than the 84 of the other banks. The loader has to step
    // by the program's own count; stepping by 84 would look for the second program 24 bytes too
    // early.
    std::vector<float> first(90, 0.25f), second(90, 0.75f);
    w.program(first);
    w.program(second);
    DefaultBankFile bank(w.bytes);
    Instance p;
    EXPECT_EQ(p->program(0).params[kParamLevel], 0.25f);
    EXPECT_EQ(p->program(1).params[kParamLevel], 0.75f);
    EXPECT_EQ(p->program(1).params[83], 0.75f);
    // The bank ends after two programs, and those behind them keep their defaults.
    EXPECT_EQ(p->program(2).params[kParamLevel], kParamInfo[kParamLevel].defaultValue);
}

// Banks that claim more than they hold are read only within their bytes.
TEST(DefaultBank, CutOrBoastfulRegularBanksStopAtTheirEnd) {
    BankWriter w;
    // The header announces 0xFFFFFFFF programs while two follow, the second incomplete, so the
    // count alone cannot end the loop.
    w.header(static_cast<std::uint32_t>(vst::kBankMagic), static_cast<std::uint32_t>(kUniqueId), 0xFFFFFFFFu);
    w.program(std::vector<float>(84, 0.3f));
    // Program 1 claims a billion parameters and holds ten.
    w.u32(static_cast<std::uint32_t>(vst::kChunkMagic));
    // The zeros here and after the count fill the places of the surrounding fields, so that the
    // values start where the loader expects them.
    w.zeros(20);
    w.u32(1000000000u);
    w.zeros(28);
    for (int i = 0; i < 10; ++i) w.f32(0.9f);
    // A float takes 4 bytes, so removing 2 leaves nine whole values and half of the tenth: indexes
    // 0 to 8 are loaded and index 9 keeps its default.
    w.bytes.resize(w.bytes.size() - 2); // the tenth value is cut
    DefaultBankFile bank(w.bytes);
    Instance p;
    EXPECT_EQ(p->program(0).params[kParamLevel], 0.3f);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p->program(1).params[i], 0.9f) << i;
    EXPECT_EQ(p->program(1).params[9], kParamInfo[9].defaultValue);
    EXPECT_EQ(p->program(2).params[0], kParamInfo[0].defaultValue);
}

// A bank for more than 128 programs: the extra programs must not overwrite program 127.
TEST(DefaultBank, ProgramsBeyondTheBankAreNotWrittenIntoTheLastOne) {
    BankWriter w;
    w.header(static_cast<std::uint32_t>(vst::kBankMagic), static_cast<std::uint32_t>(kUniqueId), 130);
    // Only program 127 gets 0.127; if program 128 or 129 were stored over it, the check would find
    // 0.5.
    for (int p = 0; p < 130; ++p) w.program(std::vector<float>(84, p == 127 ? 0.127f : 0.5f));
    DefaultBankFile bank(w.bytes);
    Instance p;
    EXPECT_EQ(p->program(127).params[kParamLevel], 0.127f);
}

TEST(DefaultBank, BadFilesShowTheirMessageAndKeepTheDefaults) {
    struct Case {
        std::vector<unsigned char> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    {
        // The format is right and only the ID is foreign, which has a message of its own; the
        // other cases share one.
        BankWriter w;
        w.header(static_cast<std::uint32_t>(vst::kChunkBankMagic),
                 static_cast<std::uint32_t>(vst::fourCC("abcd")), 1);
        w.u32(0);
        cases.push_back({w.bytes, "Default bank error: wrong unique ID"});
    }
    {
        BankWriter w;
        // The header's outer mark is intact here and only the bank type is unknown; the next case
        // damages the first byte instead.
        w.header(static_cast<std::uint32_t>(vst::fourCC("FxCk")), static_cast<std::uint32_t>(kUniqueId), 1);
        cases.push_back({w.bytes, "Default bank error: not an fxp file"});
    }
    {
        BankWriter w;
        w.header(static_cast<std::uint32_t>(vst::kBankMagic), static_cast<std::uint32_t>(kUniqueId), 1);
        w.bytes[0] = 'X';
        cases.push_back({w.bytes, "Default bank error: not an fxp file"});
    }
    {
        BankWriter w;
        w.header(static_cast<std::uint32_t>(vst::kBankMagic), static_cast<std::uint32_t>(kUniqueId), 1);
        w.bytes.resize(155); // shorter than the header
        cases.push_back({w.bytes, "Default bank error: not an fxp file"});
    }
    // An empty file still exists, so it is reported as a bad bank, whereas a missing file is
    // passed over in silence.
    cases.push_back({{}, "Default bank error: not an fxp file"});
    for (const auto& c : cases) {
        // All three objects are made anew for each case and destroyed in reverse order, so the
        // instance is gone before its capture and its file, and no message carries over to the
        // next case.
        DefaultBankFile bank(c.bytes);
        MessageCapture messages;
        Instance p;
        // Exactly one message per bad file, held as a pair of text and caption.
        ASSERT_EQ(messages.messages.size(), 1u);
        EXPECT_EQ(messages.messages[0].first, c.message);
        EXPECT_EQ(messages.messages[0].second, "Preset loader");
        EXPECT_STREQ(p->program(0).name, "Basic");
    }
}

TEST(DefaultBank, NoFileIsTheQuietNormalCase) {
    MessageCapture messages;
    // Depends on no bank being left by another test, which the destructor of DefaultBankFile takes
    // care of.
    Instance p;
    EXPECT_TRUE(messages.messages.empty());
}
