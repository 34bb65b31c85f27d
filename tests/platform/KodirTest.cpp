// The directory lister the library browser and the skin list stand on.
#include "library/kodir.h"
#include "platform/Platform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

using brondel::kodir;

// Lists temporary folders with a kodir and checks which entries are kept, how they are read back
// by index and how the storage grows. list() returns the number of entries and comes first:
// count(), countFiles(), entryName() and entryPath() then describe the latest listing.
TEST(Kodir, SoundSetKindsKeepMatchingFilesAndFolders) {
    testsupport::TempDir dir;
    dir.write("Finger.ZARNsnd", "x");
    dir.write("Old.vazuvsnd", "x");
    dir.write("notes.txt", "x");
    dir.write("Synths/inner.ZARNsnd", "x");
    kodir d;
    // Subfolders are not entered: Synths is one entry and its inner file none, and notes.txt does
    // not match, which leaves 3.
    ASSERT_EQ(d.list(kodir::kMatchingFiles, dir.str().c_str(), kodir::kSoundSetKinds), 3);
    std::set<std::string> names;
    int folders = 0;
    for (int i = 0; i < d.count(); ++i) {
        char name[kodir::kNameSize];
        // Neither 0 nor 1, so a flag left unset would spoil the folder sum.
        char isFolder = 9;
        EXPECT_GT(d.entryName(i, name, &isFolder), 0);
        names.insert(name);
        folders += isFolder;
    }
    EXPECT_EQ(names, (std::set<std::string>{"Finger.ZARNsnd", "Old.vazuvsnd", "Synths"}));
    EXPECT_EQ(folders, 1);
    EXPECT_EQ(d.countFiles(), 2);

    // Mode 0 lists every file.
    EXPECT_EQ(d.list(kodir::kAllFiles, dir.str().c_str(), nullptr), 4);
    EXPECT_EQ(d.countFiles(), 3);
}

TEST(Kodir, FolderIsStoredWithoutItsFinalSeparator) {
    testsupport::TempDir dir;
    dir.write("a.ZARNsnd", "x");
    kodir d;
    std::string withSlash = dir.str() + "/";
    ASSERT_EQ(d.list(kodir::kAllFiles, withSlash.c_str(), nullptr), 1);
    EXPECT_EQ(std::string(d.folder()), dir.str());
    char path[kodir::kNameSize];
    d.entryPath(0, path, nullptr);
    EXPECT_EQ(std::string(path), dir.str() + platform::pathSeparator() + "a.ZARNsnd");
    // With one entry only index 0 is valid; indexes on either side return 0.
    EXPECT_EQ(d.entryName(1, path, nullptr), 0);
    EXPECT_EQ(d.entryName(-1, path, nullptr), 0);
    EXPECT_EQ(d.entryPath(5, path, nullptr), 0);
}

TEST(Kodir, GrowsByItsStepAndStartsAfreshEachTime) {
    testsupport::TempDir dir;
    for (int i = 0; i < 40; ++i) dir.write("f" + std::to_string(i) + ".txt", "x");
    kodir d;
    EXPECT_EQ(d.capacity(), 32);
    EXPECT_EQ(d.list(kodir::kAllFiles, dir.str().c_str(), nullptr), 40);
    // The 40 entries exceed the initial 32, and one step of 16 gives 48.
    EXPECT_EQ(d.capacity(), 48);
    // No .txt file matches, and nothing of the previous 40 entries may remain.
    EXPECT_EQ(d.list(kodir::kMatchingFiles, dir.str().c_str(), kodir::kSoundSetKinds), 0);
    EXPECT_EQ(d.list(kodir::kAllFiles, (dir.str() + "/missing").c_str(), nullptr), 0);
}
