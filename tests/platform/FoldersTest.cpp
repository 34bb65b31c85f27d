// Path functions, data folders and the settings store.
#include "model/Folders.h"
#include "platform/Platform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace brondel;
namespace fs = std::filesystem;

namespace {
// Runs the path, folder, settings, file and interaction functions against the real file system and
// environment and compares exact results, so expected paths are put together with sep(), the
// platform's separator as a string. The folder tests need BRONDEL_DATA_HOME set beforehand and the
// settings tests XDG_CONFIG_HOME, because a std::string cannot be built from the null that getenv
// gives for an unset variable. The environment, the library paths and the message handler are
// shared by the whole process, so tests that change them put them back at their end.
std::string sep() {
    return std::string(1, platform::pathSeparator());
}
// The array goes in uninitialised, so joinPaths has to terminate it even for an empty list.
std::string join(std::initializer_list<const char*> parts) {
    char out[kFolderSize];
    joinPaths(out, parts);
    return out;
}
} // namespace

TEST(Paths, JoinPaths) {
    const std::string s = sep();
    // A base that already ends in either kind of slash gets no second separator, and its own slash
    // is kept as written.
    EXPECT_EQ(join({"base\\", "a", "b"}), "base\\a" + s + "b");
    EXPECT_EQ(join({"base/", "a", "b"}), "base/a" + s + "b");
    // Empty parts add neither text nor a separator, whether they stand first or in the middle.
    EXPECT_EQ(join({"", "a", "b"}), "a" + s + "b");
    EXPECT_EQ(join({"base", "", "name"}), "base" + s + "name");
    EXPECT_EQ(join({"", "", "name"}), "name");
    EXPECT_EQ(join({}), "");
}

TEST(Paths, JoinNeverRunsPastItsBuffer) {
    std::string longName(300, 'n');
    char out[32];
    // Guard bytes: a write beyond the 16 bytes announced below shows up although the array has 32.
    std::memset(out, 0x7F, sizeof out);
    // The size counts the terminator: "base", a separator and 10 of the 300 letters make 15
    // characters, and the terminator takes index 15.
    joinPaths(out, {"base", longName.c_str()}, 16);
    EXPECT_EQ(std::strlen(out), 15u);
    EXPECT_EQ(out[16], 0x7F);

    char path[12] = "abc";
    // Size 12 leaves 11 characters: 3 of "abc", the separator and the first 7 of the name.
    joinPath(path, "defghijklmnop", sizeof path);
    EXPECT_EQ(std::string(path), "abc" + sep() + "defghij");
}

TEST(Paths, SplitAtTheLastSeparator) {
    char folder[kFolderSize], file[kFolderSize];
    // The last slash of either kind decides the cut, whatever the platform. Without one the whole
    // text is the folder and the file is empty, as for "plain".
    struct Case {
        const char* path;
        const char* folder;
        const char* file;
    } cases[] = {{"C:\\Sounds\\Bass\\Finger.ZARNsnd", "C:\\Sounds\\Bass", "Finger.ZARNsnd"},
                 {"/home/u/Sounds/Finger.ZARNsnd", "/home/u/Sounds", "Finger.ZARNsnd"},
                 {"Library\\Bass/Finger", "Library\\Bass", "Finger"},
                 {"plain", "plain", ""},
                 {"ends\\", "ends", ""}};
    for (const auto& c : cases) {
        folderOfPath(c.path, folder);
        fileOfPath(c.path, file);
        EXPECT_STREQ(folder, c.folder) << c.path;
        EXPECT_STREQ(file, c.file) << c.path;
    }
}

TEST(Folders, DataFoldersAndTheirFallbacks) {
    const std::string common = std::getenv("BRONDEL_DATA_HOME");
    const std::string plugin = pluginFolder();
    ASSERT_FALSE(plugin.empty());
    const std::string s = sep();
    // The controller map lives in the folder without the edition word, even before it exists.
    EXPECT_EQ(std::string(ccFolder()), common + s + "Vestrin" + s + "Brondel" + s + "CCs");
    // Wizard and skins folders fall back to the plug-in's own while the data folder has none.
    EXPECT_EQ(std::string(wizardFolder()), plugin + s + "Sounds");
    EXPECT_EQ(std::string(skinsFolder()), plugin + s + "Skins");
    fs::path wizard = fs::path(common) / "Vestrin" / "BrondelDemo" / "Wizard";
    fs::create_directories(wizard);
    // The folder is looked up again at each call, so the one just created replaces the fallback
    // without any reset.
    EXPECT_EQ(fs::path(wizardFolder()), wizard);
    // With the data tree gone, presetsFolder() falls back to the plug-in's folder itself, with no
    // subfolder added.
    fs::remove_all(fs::path(common) / "Vestrin");
    EXPECT_EQ(std::string(presetsFolder()), plugin);
}

TEST(Folders, LibraryBasePaths) {
    // An earlier test may have set a path; the reset at the end keeps this one from reaching later
    // tests.
    resetDataPaths();
    EXPECT_FALSE(vazuvDataPathSet());
    EXPECT_STREQ(vazuvDataPath(), "");
    setVazuvDataPath("/lib/sounds");
    EXPECT_TRUE(vazuvDataPathSet());
    EXPECT_STREQ(vazuvDataPath(), "/lib/sounds");
    EXPECT_FALSE(zarnDataPathSet());
    resetDataPaths();
}

// A failed read has a side effect: it creates the store, so the second read fails only because the
// value is missing.
TEST(Settings, FirstReadCreatesTheEmptyKeyAndAnswersFalse) {
    testsupport::TempDir config("brondel-config");
    // Copied at once, since setenv may invalidate the pointer that getenv returned.
    std::string saved = std::getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", config.str().c_str(), 1);
    char value[platform::kMaxPath] = "untouched";
    EXPECT_FALSE(platform::readSetting("ACT_DISABLE", value));
    fs::path file = config.path() / "Quarrow" / "Brondel" / "settings";
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(platform::readSetting("ACT_DISABLE", value)); // key exists, value does not

    EXPECT_TRUE(platform::writeSetting("skin", "Dark"));
    // The equals sign and the line break could be mistaken for the syntax of a text store; they
    // must come back unchanged.
    EXPECT_TRUE(platform::writeSetting("micropath", "C:\\Tunings\\with=equals\nand a line"));
    EXPECT_TRUE(platform::writeSetting("SKIN", "Light")); // value names ignore case
    ASSERT_TRUE(platform::readSetting("skin", value));
    EXPECT_STREQ(value, "Light");
    ASSERT_TRUE(platform::readSetting("micropath", value));
    EXPECT_STREQ(value, "C:\\Tunings\\with=equals\nand a line");

    std::string longValue(400, 'v');
    // Writing 400 characters succeeds and so does the read, yet only 259 come back: a long value
    // is shortened without an error.
    EXPECT_TRUE(platform::writeSetting("long", longValue.c_str()));
    ASSERT_TRUE(platform::readSetting("long", value));
    EXPECT_EQ(std::strlen(value), 259u);

    // Written by replacing the file: no temporary is left beside it.
    int files = 0;
    // Counts files under any name, so a leftover shows whatever it is called.
    for (auto& e : fs::directory_iterator(file.parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST(Settings, UnwritableStoreAnswersFalse) {
    std::string saved = std::getenv("XDG_CONFIG_HOME");
    testsupport::TempDir config("brondel-config");
    // A file where the store's folder would be: nothing can be created below it.
    std::ofstream(config.path() / "Quarrow") << "in the way";
    setenv("XDG_CONFIG_HOME", config.str().c_str(), 1);
    char value[platform::kMaxPath];
    EXPECT_FALSE(platform::readSetting("skin", value));
    EXPECT_FALSE(platform::writeSetting("skin", "Dark"));
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST(Files, BackslashesAreSeparatorsWhenOpening) {
    testsupport::TempDir dir;
    dir.write("Sub/Folder/file.txt", "hello");
    std::string windowsStyle = dir.str() + "\\Sub\\Folder\\file.txt";
    std::FILE* f = platform::openFile(windowsStyle.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Zeroed, so the five bytes read are followed by a terminator for the string comparison.
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, 5, f), 5u);
    std::fclose(f);
    EXPECT_STREQ(buf, "hello");
    EXPECT_TRUE(platform::fileExists(windowsStyle.c_str()));
    EXPECT_TRUE(platform::isFolder((dir.str() + "\\Sub").c_str()));
    EXPECT_EQ(platform::openFile("", "rb"), nullptr);
    EXPECT_EQ(platform::openFile(std::string(300, 'x').c_str(), "rb"), nullptr);
}

TEST(Files, AtomicWriteReplacesWholeFiles) {
    testsupport::TempDir dir;
    std::string path = (dir.path() / "state.xml").string();
    ASSERT_TRUE(platform::writeFileAtomically(path.c_str(), "first", 5));
    ASSERT_TRUE(platform::writeFileAtomically(path.c_str(), "second!", 7));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "second!");
    // Missing parent folders make the write fail; makeFolders creates several levels in one call.
    EXPECT_FALSE(platform::writeFileAtomically((dir.str() + "/missing/folder/x").c_str(), "x", 1));
    EXPECT_TRUE(platform::makeFolders((dir.str() + "\\made\\here").c_str()));
    EXPECT_TRUE(fs::is_directory(dir.path() / "made" / "here"));
}

TEST(Interaction, MessagesGoToTheInstalledHandler) {
    std::string got;
    // The handler is handed back the pointer registered with it, which lets a lambda without
    // captures reach the local string.
    platform::setMessageBoxHandler(
        [](void* user, const char* text, const char* caption) {
            *static_cast<std::string*>(user) = std::string(caption) + "|" + text;
        },
        &got);
    platform::messageBox("Invalid CC file", "Brondel");
    // Must come before got goes out of scope, or a later message would be written through a
    // dangling pointer.
    platform::setMessageBoxHandler(nullptr, nullptr);
    EXPECT_EQ(got, "Brondel|Invalid CC file");

    EXPECT_TRUE(platform::setClipboardText("<PRESET/>"));
    EXPECT_STREQ(platform::clipboardText(), "<PRESET/>");
    // Starts non-empty, so the check below proves that a cancelled dialog clears the result.
    char chosen[platform::kMaxPath] = "x";
    platform::FileDialogRequest request{"Load tuning", "", "Tuning files", "tun\0"};
    EXPECT_FALSE(platform::openFileDialog(request, chosen)); // no window: cancelled
    EXPECT_STREQ(chosen, "");
}

TEST(Processor, FlushToZeroIsScopedToTheObject) {
    // volatile makes the multiplication happen at run time, under the processor mode in force,
    // instead of being folded by the compiler.
    volatile float tiny = 1e-39f; // a denormal
    volatile float half = 0.5f;
    {
        platform::ScopedFlushToZero ftz;
        // 1e-39 * 0.5 is 5e-40, below the smallest normal float of about 1.18e-38, so flushing
        // turns it into zero.
        float r = tiny * half;
        EXPECT_EQ(r, 0.0f);
    }
    float r = tiny * half;
    EXPECT_NE(r, 0.0f);
}
