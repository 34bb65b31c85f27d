// Sound sets assigned to the layers of a program: how their files are found and what the program keeps.
#include "ShellFixtures.h"
#include "library/SoundSetWriter.h"
#include "model/Folders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace shelltest;
using namespace brondel;

namespace {

std::vector<unsigned char> oneZoneSet() {
    fixtures::ZoneSpec z;
    z.samples = fixtures::constant(100, 0.25f);
    return fixtures::soundSet({z});
}

struct LibraryInstance {
    testsupport::TempDir library{"brondel-library"};
    Instance p;
    LibraryInstance() { setVazuvDataPath(library.str().c_str()); }
    ~LibraryInstance() { resetDataPaths(); }
};

} // namespace

TEST(LayerLoading, SuffixThatFoundTheFileIsKept) {
    LibraryInstance t;
    t.library.write("Sets/Bass.ZARNsnd", oneZoneSet());
    t.library.write("Sets/Old.VazuvSND", oneZoneSet());
    EXPECT_EQ(t.p->loadLayerSoundSet(0, kLayerVazuv, "Sets", "Bass.ZARNsnd"), 1);
    EXPECT_EQ(t.p->loadLayerSoundSet(1, kLayerVazuv, "Sets", "Bass"), 2);
    EXPECT_EQ(t.p->loadLayerSoundSet(2, kLayerVazuv, "Sets", "Old"), 3);
    EXPECT_EQ(t.p->loadLayerSoundSet(3, kLayerVazuv, "Sets", "Missing"), 0);

    // Applying the program writes the suffix back; the next time the file is found at once.
    ProgramRecord& r = t.p->currentProgram();
    t.p->setProgram(0);
    EXPECT_STREQ(r.layerSound[0], "Bass.ZARNsnd");
    EXPECT_STREQ(r.layerSound[1], "Bass.ZARNsnd");
    EXPECT_STREQ(r.layerSound[2], "Old.VazuvSND");
    EXPECT_STREQ(r.layerSound[3], "Missing"); // a failed load keeps the program's names
    EXPECT_EQ(r.layerType[3], kLayerVazuv);
    // The layer is loaded already from that very path, so even without the file nothing is lost.
    std::filesystem::remove(t.library.path() / "Sets" / "Bass.ZARNsnd");
    t.p->setProgram(0);
    EXPECT_STREQ(r.layerSound[1], "Bass.ZARNsnd");
    EXPECT_NE(t.p->engine().layer(1).findZone(60, 100, false), nullptr);
}

TEST(LayerLoading, EmptyLayerClearsItsNames) {
    LibraryInstance t;
    t.library.write("Bass.ZARNsnd", oneZoneSet());
    ASSERT_EQ(t.p->loadLayerSoundSet(0, kLayerVazuv, "", "Bass"), 2);
    EXPECT_NE(t.p->engine().layer(0).findZone(60, 100, false), nullptr);
    EXPECT_EQ(t.p->loadLayerSoundSet(0, kLayerNone, "ignored", "ignored"), 1);
    const ProgramRecord& r = t.p->currentProgram();
    EXPECT_EQ(r.layerType[0], kLayerNone);
    EXPECT_STREQ(r.layerFolder[0], "");
    EXPECT_STREQ(r.layerSound[0], "");
    EXPECT_EQ(t.p->engine().layer(0).findZone(60, 100, false), nullptr);
    EXPECT_EQ(t.p->engine().soundSetBusy.load(), 0);
}

TEST(LayerLoading, LibraryWithoutItsFolderWarnsOnce) {
    Instance p;
    resetDataPaths();
    MessageCapture messages;
    EXPECT_EQ(p->loadLayerSoundSet(0, kLayerVazuv, "Sets", "Bass"), 0);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].first,
              "Unable to load the soundset because the Vazuv data path is not set.");
    EXPECT_EQ(messages.messages[0].second, "Warning");
    // Types the library does not know load nothing, quietly.
    EXPECT_EQ(p->loadLayerSoundSet(0, 5, "Sets", "Bass"), 0);
    EXPECT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(p->engine().soundSetBusy.load(), 0);
}

TEST(LayerLoading, PathsTooLongForTheFileSystemAreNotCut) {
    LibraryInstance t;
    // The folder is as long as makes "<library>/<folder>/Bass" exactly 259 characters: a path cut to
    // the buffer would then name the file "Bass", which is not the set asked for.
    const std::size_t folderLength = 259 - t.library.str().size() - 1 - 1 - 4;
    std::string folder(folderLength, 'f');
    t.library.write(folder + "/Bass", oneZoneSet());
    EXPECT_EQ(t.p->loadLayerSoundSet(0, kLayerVazuv, folder.c_str(), "Bass"), 1);
    EXPECT_EQ(t.p->loadLayerSoundSet(1, kLayerVazuv, folder.c_str(), "Bass Guitar"), 0);
    EXPECT_EQ(t.p->engine().layer(1).findZone(60, 100, false), nullptr);
}

TEST(LayerLoading, ZarnLibraryFindsSetsByTheirStoredFolder) {
    LibraryInstance t;
    std::string path = t.library.write("Zarn/Pick.ZARNsnd", oneZoneSet());
    std::string folder = (t.library.path() / "Zarn").string();
    EXPECT_EQ(t.p->loadLayerSoundSet(0, kLayerZarn, folder.c_str(), "Pick"), 2);
}

TEST(LayerLoading, AFailedLoadSaysWhyTheFileThereFailedNotThatTheSuffixedNamesAreMissing) {
    LibraryInstance l;
    std::vector<unsigned char> damaged = oneZoneSet();
    damaged[0] = 'X'; // no sound set's magic
    l.library.write("Bad.VazuvSND", damaged);
    char why[256];
    EXPECT_EQ(l.p->loadLayerSoundSet(0, kLayerVazuv, "", "Bad.VazuvSND"), 0);
    l.p->layerLoadError(0, why, sizeof why);
    EXPECT_STREQ(why, "The file is not a sound set.");
    EXPECT_EQ(l.p->loadLayerSoundSet(0, kLayerVazuv, "", "Missing"), 0);
    l.p->layerLoadError(0, why, sizeof why);
    EXPECT_STREQ(why, "The sound-set file cannot be opened.");
    l.library.write("Good.VazuvSND", oneZoneSet());
    EXPECT_EQ(l.p->loadLayerSoundSet(0, kLayerVazuv, "", "Good"), 3);
    l.p->layerLoadError(0, why, sizeof why);
    EXPECT_STREQ(why, "") << "nothing to say after a load that worked";
}
