// The library tree and its database: the file's name and lines, reading them back, the second start
// that trusts the database, and what disks and damaged databases may hold.
#include "editor/program/LibraryTree.h"
#include "platform/Platform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using brondel::myTreeNode;
namespace fs = std::filesystem;

std::string sep() {
    return std::string(1, platform::pathSeparator());
}

// Splits at LF alone, so a CR would stay in its line and show in a comparison. A last line without
// LF is kept as well, which means this helper cannot tell whether the final LF was there.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

// The tree below a node as one line per node: indent, name, payload, and a '+' for a folder.
std::string outline(const brondel::kotreeNode& node, int depth = 0) {
    std::string out;
    for (const brondel::kotreeNode* c = node.firstChild; c; c = c->next) {
        // The payload belongs to myTreeNode, so the cast requires that the nodes below the root
        // were created as that type. The '+' comes from hasChildren() rather than from firstChild,
        // so a folder flag that disagrees with the list shows up in the text.
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + c->name + "|" +
               static_cast<const myTreeNode*>(c)->payload + (c->hasChildren() ? "+" : "") + "\n";
        out += outline(*c, depth + 1);
    }
    return out;
}

// A library folder on disk that goes away with the test. Its files hold one byte, so what the scan
// keeps or drops is decided here by names and folders, not by contents.
struct Library {
    testsupport::TempDir dir{"brondel-lib"};
    std::string path() const { return dir.str(); }
    void file(const std::string& relative) { dir.write(relative, std::string("x")); }
    void folder(const std::string& relative) { fs::create_directories(dir.path() / relative); }
};

// The hash starts at 32 and, for each character, rotates left by two bits and then xors the
// character in. "a" gives 128 ^ 97 = 225, and "ab" gives 900 ^ 98 = 998. The byte E9 is
// sign-extended first, so 128 ^ 0xFFFFFFE9 gives 0xFFFFFF69; treating characters as unsigned would
// change the file names of libraries with such paths.
TEST(LibraryDatabase, HashAndFileNameFollowTheFormat) {
    struct Case {
        const char* text;
        std::uint32_t hash;
    } cases[] = {
        {"", 32u},
        {"a", (32u << 2) ^ 'a'},
        {"ab", ((((32u << 2) ^ 'a') << 2) ^ 'b')},
        // A character of 128 or more counts as negative: its sign reaches the upper 24 bits.
        {"\xE9", (32u << 2) ^ 0xFFFFFFE9u},
    };
    for (const Case& c : cases) EXPECT_EQ(brondel::libraryHash(c.text), c.hash) << c.text;
    // Sixteen characters of rotation: the first character comes back round to the low bits.
    EXPECT_EQ(brondel::libraryHash("aaaaaaaaaaaaaaaa"), [] {
        std::uint32_t h = 32;
        // The short cases above lose no bits at the top, so a plain shift would pass them. Sixteen
        // characters shift by 32 bits in all, which makes the part that comes back round matter.
        for (int i = 0; i < 16; ++i) h = ((h << 2) | (h >> 30)) ^ 'a';
        return h;
    }());

    char expected[32];
    // The name joins two hashes, the library's title and its folder, each padded to eight digits.
    // Two folders with the same title therefore normally get different files. The text takes 20
    // characters and its terminator, which fits the buffer.
    std::snprintf(expected, sizeof expected, "%08X%08X.afx", brondel::libraryHash("Vazuv Sounds"),
                  brondel::libraryHash("/data/lib"));
    EXPECT_EQ(brondel::libraryDatabaseName("Vazuv Sounds", "/data/lib"), expected);
    EXPECT_EQ(brondel::libraryDatabasePath("/data/lib"), "/data/lib" + sep() + expected);
    // An empty string is the sign of failure here, so a caller has to check for it before opening
    // the file.
    EXPECT_EQ(brondel::libraryDatabasePath(std::string(300, 'x').c_str()), "") << "a path that does not fit";
}

TEST(LibraryDatabase, ScanWritesTheTenLinesOfSlapPickAndRoot) {
    Library lib;
    lib.file("Slap/Pick.VazuvSND");
    lib.file("Root.VazuvSND");
    myTreeNode library("Vazuv Sounds", lib.path().c_str());
    std::string db;
    // One pass fills both the tree and the database text, so the two can be compared with each
    // other.
    brondel::scanLibrary(library, lib.path().c_str(), db);
    // The first line is the library's folder. After it each node takes two lines, payload and then
    // shown name. A folder's two lines are followed by ">", the folder's full path, its contents
    // in the same form, and "<". Slap therefore accounts for lines two to eight, with Pick inside
    // it, and Root for the last two.
    const std::vector<std::string> expected = {
        lib.path(), "Slap", "Slap",          ">",   lib.path() + sep() + "Slap", "Pick.VazuvSND",
        "Pick",     "<",    "Root.VazuvSND", "Root"};
    EXPECT_EQ(lines(db), expected);
    EXPECT_EQ(db.back(), '\n') << "every line ends with LF";
    EXPECT_EQ(outline(library), "Slap|Slap+\n  Pick|Pick.VazuvSND\nRoot|Root.VazuvSND\n");

    // Read back, the same tree.
    myTreeNode again("Vazuv Sounds", lib.path().c_str());
    brondel::readLibraryDatabase(again, db.data(), db.size());
    EXPECT_EQ(outline(again), outline(library));
    EXPECT_TRUE(again.hasChildren());
}

TEST(LibraryDatabase, ASecondStartTakesTheTreeFromTheDatabaseUntilARescan) {
    Library lib;
    lib.file("Slap/Pick.VazuvSND");
    lib.file("Root.VazuvSND");
    myTreeNode first("Vazuv Sounds", "");
    // The return value tells whether the disk was scanned: true after a scan, false when the
    // database was read. The last argument forces a scan even though a database exists.
    EXPECT_TRUE(brondel::buildLibraryTree(first, lib.path().c_str(), false)) << "no database yet: a scan";
    const std::string db = brondel::libraryDatabasePath(lib.path().c_str());
    ASSERT_TRUE(fs::exists(db));

    // The disk changes; the database does not say so.
    fs::remove(lib.dir.path() / "Root.VazuvSND");
    lib.file("New.ZARNsnd");
    myTreeNode second("Vazuv Sounds", "");
    EXPECT_FALSE(brondel::buildLibraryTree(second, lib.path().c_str(), false)) << "read, not scanned";
    // The tree still shows Root and lacks New, so a database that is out of date is taken as it
    // is. Changes on disk appear after a forced rescan.
    EXPECT_EQ(outline(second), outline(first)) << "the disk was not listed";

    myTreeNode third("Vazuv Sounds", "");
    EXPECT_TRUE(brondel::buildLibraryTree(third, lib.path().c_str(), true));
    EXPECT_EQ(outline(third), "Slap|Slap+\n  Pick|Pick.VazuvSND\nNew|New.ZARNsnd\n");
    myTreeNode fourth("Vazuv Sounds", "");
    // Reading without force shows what the rescan left in the file: an old database would bring
    // Root back.
    brondel::buildLibraryTree(fourth, lib.path().c_str(), false);
    EXPECT_EQ(outline(fourth), outline(third)) << "the rescan wrote the database anew";
    // Written whole through a temporary that is gone now.
    int entries = 0;
    // Counts the names in the library folder that begin with a dot, the form in which a leftover
    // temporary would be seen here.
    for (const auto& e : fs::directory_iterator(lib.dir.path()))
        entries += e.path().filename().string()[0] == '.';
    EXPECT_EQ(entries, 0);
}

// Two levels of the path are missing, and both have to be made. The empty result is still written
// as a database, and the call still reports a scan.
TEST(LibraryDatabase, AMissingLibraryFolderIsCreatedForItsDatabase) {
    testsupport::TempDir home("brondel-lib");
    const std::string folder = (home.path() / "not" / "there").string();
    myTreeNode library("Vazuv Sounds", "");
    EXPECT_TRUE(brondel::buildLibraryTree(library, folder.c_str(), false));
    EXPECT_EQ(library.firstChild, nullptr);
    EXPECT_TRUE(fs::exists(brondel::libraryDatabasePath(folder.c_str())));
}

TEST(LibraryDatabase, ScanKeepsWhatTheBrowserCanLoadInNameOrder) {
    Library lib;
    for (const char* f :
         {"zebra.VazuvSND", "Alpha.vazuvsnd", "mid.ZARNsnd", "notes.txt", ".hidden.VazuvSND", "<odd.VazuvSND",
          ">odd.VazuvSND", "Empty/Nothing/readme.txt", "Skins/skin/skin.xml", "Deep/er/Bass.ZARNsnd"})
        lib.file(f);
    myTreeNode library("Vazuv Sounds", "");
    std::string db;
    brondel::scanLibrary(library, lib.path().c_str(), db);
    // Deep holds no sound set itself but stays because of the one two levels down, while Empty and
    // Skins hold none at any depth. The ending is matched without regard to letter case and left
    // out of the shown name. Names starting with '<' or '>' are dropped because they could be
    // taken for the marks that open and close a block.
    EXPECT_EQ(outline(library), "Deep|Deep+\n  er|er+\n    Bass|Bass.ZARNsnd\nAlpha|Alpha.vazuvsnd\n"
                                "mid|mid.ZARNsnd\nzebra|zebra.VazuvSND\n")
        << "folders first, then sound sets, each by name; folders without sound sets, other files, "
           "hidden files and names the database cannot hold left out";
    myTreeNode read("Vazuv Sounds", "");
    brondel::readLibraryDatabase(read, db.data(), db.size());
    EXPECT_EQ(outline(read), outline(library));
}

TEST(LibraryDatabase, LinksBackUpTheTreeAreListedOnce) {
    Library lib;
    lib.file("Sets/One.VazuvSND");
    std::error_code ec;
    // Two links to the top: listing them again and again would take 2^28 listings.
    fs::create_directory_symlink(lib.dir.path(), lib.dir.path() / "Sets" / "up", ec);
    fs::create_directory_symlink(lib.dir.path(), lib.dir.path() / "Sets" / "again", ec);
    fs::create_directory_symlink(lib.dir.path() / "Sets", lib.dir.path() / "Alias", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here";
    myTreeNode library("Vazuv Sounds", "");
    std::string db;
    brondel::scanLibrary(library, lib.path().c_str(), db);
    // Alias sorts before Sets and leads to the same folder, so it takes the contents. Sets then
    // has nothing new to list and is left out, and "up" and "again" lead back to the top, which is
    // already listed. The scan must recognise a folder by what it resolves to, since the paths all
    // differ.
    EXPECT_EQ(outline(library), "Alias|Alias+\n  One|One.VazuvSND\n")
        << "each folder once, by its first name";
}

TEST(LibraryDatabase, NonAsciiNamesKeepTheirBytesAndShowInLatin1) {
    Library lib;
    lib.file("\xC3\x89t\xC3\xA9/B\xC3\xB6se.VazuvSND"); // Été/Böse in UTF-8
    myTreeNode library("Vazuv Sounds", "");
    std::string db;
    brondel::scanLibrary(library, lib.path().c_str(), db);
    ASSERT_NE(library.firstChild, nullptr);
    auto* folder = static_cast<myTreeNode*>(library.firstChild);
    // The payload must keep the exact bytes, or the folder could not be found on disk again. The
    // shown name holds one byte per character: C3 A9 is 3 * 64 + 41 = 233, which is E9.
    EXPECT_EQ(folder->payload, "\xC3\x89t\xC3\xA9") << "the payload names the folder on disk";
    EXPECT_EQ(folder->name, "\xC9t\xE9");
    auto* set = static_cast<myTreeNode*>(folder->firstChild);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->payload, "B\xC3\xB6se.VazuvSND");
    EXPECT_EQ(set->name, "B\xF6se");

    struct Case {
        const char* name;
        const char* shown;
    } cases[] = {
        {"Plain", "Plain"},
        {"Caf\xC3\xA9", "Caf\xE9"},
        {"\xE2\x82\xAC 5", "? 5"},           // the euro sign is not in the display's set
        {"Caf\xE9", "Caf\xE9"},              // a Latin-1 name (Windows) as it is
        {"\xC3", "\xC3"},                    // cut UTF-8
        {"\xC0\x80", "\xC0\x80"},            // overlong: not UTF-8
        {"\xF0\x9F\x8E\xB8 Bass", "? Bass"}, // beyond the basic plane
    };
    // A character outside Latin-1 becomes one '?', however many bytes it took: three for the euro
    // sign, four for the last case. Text that is not valid UTF-8 comes back unchanged as a whole.
    // Decoding the overlong C0 80 would give a zero character, which ends a C string.
    for (const Case& c : cases) EXPECT_EQ(brondel::displayName(c.name), c.shown) << c.name;
}

TEST(LibraryDatabase, DamagedDatabasesGiveAPartialTreeAndNoEscape) {
    const std::string good = "/lib\nSlap\nSlap\n>\n/lib/Slap\nPick.VazuvSND\nPick\n<\nRoot.VazuvSND\nRoot\n";
    // Every prefix of a good database: a tree no larger than the whole one.
    for (std::size_t n = 0; n <= good.size(); ++n) {
        myTreeNode library("Vazuv Sounds", "");
        // The buffer goes on after n, so the reader must keep to the length it is given and not
        // look for a terminator.
        brondel::readLibraryDatabase(library, good.data(), n);
        int nodes = 0;
        for (const auto* c = library.firstChild; c; c = c->next) {
            ++nodes;
            // Two levels are enough for this count: the whole database describes Slap, Pick inside
            // it, and Root.
            for (const auto* g = c->firstChild; g; g = g->next) ++nodes;
        }
        EXPECT_LE(nodes, 3) << n;
    }

    const std::string longName(5000, 'L');
    std::string deep = "/lib\n";
    // Blocks are opened and never closed, so the text also ends in the middle of its nesting.
    for (int i = 0; i < 1000; ++i) deep += "d\nd\n>\n/p\n";
    deep += "Bottom.VazuvSND\nBottom\n";
    struct Case {
        const char* what;
        std::string text;
        std::string tree;
    } cases[] = {
        {"empty", "", ""},
        {"CR LF line ends", "/lib\r\nA.VazuvSND\r\nA\r\n", "A|A.VazuvSND\n"},
        {"a line longer than the limit is cut, and its rest is no line",
         "/lib\n" + longName + ".VazuvSND\n" + longName + "\nB.VazuvSND\nB\n",
         std::string(1023, 'L') + "|" + std::string(1023, 'L') + "\nB|B.VazuvSND\n"},
        {"payloads that leave their folder",
         "/lib\n../x.VazuvSND\nx\nsub/y.VazuvSND\ny\n..\n..\n>\n/p\nz.VazuvSND\nz\n<\nok.VazuvSND\nok\n",
         "ok|ok.VazuvSND\n"},
        {"a block with no node before it", "/lib\n>\n/p\nlost.VazuvSND\nlost\n<\nkept.VazuvSND\nkept\n",
         "kept|kept.VazuvSND\n"},
        {"more closing lines than blocks", "/lib\n<\n<\nafter.VazuvSND\nafter\n", ""},
        {"a payload without its name", "/lib\nA.VazuvSND\nA\nB.VazuvSND", "A|A.VazuvSND\n"},
    };
    // A refused payload takes its block with it: the contents of ".." are skipped up to the
    // matching "<", after which "ok" is read as usual. A "<" with no open block ends the reading,
    // so "after" is lost. The cut line keeps 1023 characters, and its rest has to be thrown away,
    // because one extra line would shift the pairing of payloads and names for all that follows.
    for (const Case& c : cases) {
        myTreeNode library("Vazuv Sounds", "");
        brondel::readLibraryDatabase(library, c.text.data(), c.text.size());
        EXPECT_EQ(outline(library), c.tree) << c.what;
    }

    // A thousand nested blocks: the folders the browser can load from, nothing below them.
    myTreeNode library("Vazuv Sounds", "");
    brondel::readLibraryDatabase(library, deep.data(), deep.size());
    int depth = 0;
    // Follows first children to the bottom. If the sound set were hung on the deepest folder kept,
    // the count would be one higher than the limit.
    for (const brondel::kotreeNode* n = library.firstChild; n; n = n->firstChild) ++depth;
    EXPECT_EQ(depth, brondel::kMaxLibraryDepth);
}

TEST(LibraryDatabase, ADeepTreeAndAHugeFolderOnDiskScanWithoutTrouble) {
    Library lib;
    std::string deep;
    for (int i = 0; i < 1000; ++i) {
        if (i) deep += '/';
        deep += 'd';
        // Puts the sound set into the fifth folder of the chain; the folders made below it stay
        // empty.
        if (i == 4) lib.file(deep + "/Five.VazuvSND");
    }
    std::error_code ec;
    // The error is taken into ec and not checked, because the outcome does not depend on how many
    // of the empty folders the system allowed.
    fs::create_directories(lib.dir.path() / deep, ec); // as far as the system lets it
    for (int i = 0; i < 10000; ++i) lib.file("Many/Set" + std::to_string(i) + ".ZARNsnd");
    myTreeNode library("Vazuv Sounds", "");
    std::string db;
    brondel::scanLibrary(library, lib.path().c_str(), db);
    const brondel::kotreeNode* d = library.firstChild;
    ASSERT_TRUE(d && d->next);
    EXPECT_EQ(d->name, "d");
    // "d" comes before "Many", so the order ignores letter case; by bytes 'M' (77) would come
    // before 'd' (100).
    EXPECT_EQ(d->next->name, "Many");
    int sets = 0;
    for (const auto* c = d->next->firstChild; c; c = c->next) ++sets;
    EXPECT_EQ(sets, 10000);
    int depth = 0;
    const brondel::kotreeNode* n = d;
    // Counts the folders and stops at the sound set, which has no children. Folders are listed
    // before sound sets, so an empty sixth folder left in the tree would be the first child in
    // place of Five.
    for (; n && n->firstChild && n->hasChildren(); n = n->firstChild) ++depth;
    EXPECT_EQ(depth, 5) << "the deep folders end with the last that holds a sound set";
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->name, "Five");
    myTreeNode read("Vazuv Sounds", "");
    brondel::readLibraryDatabase(read, db.data(), db.size());
    EXPECT_EQ(outline(read), outline(library));
}

} // namespace
