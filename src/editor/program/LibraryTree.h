#pragma once
// The sound library as the browser shows it, and the database that spares the disk scan at every
// start. The tree:
//
//   Libraries (payload ">")
//     Vazuv Sounds (payload: the library folder)
//       <folder> (payload: its name) ...
//         <sound set name without extension> (payload: the file name)
//
// The database, "%08X%08X.afx" in the library folder (the hashes of the library's name and of its
// folder), is plain text, one item per line, LF line ends. For a folder F: F's path; then for each
// sub-folder S its name twice, ">", S's block, "<"; then for each sound set its file name and its name
// without extension.
//
// What the database and the browser cannot hold is left out of both: names with line breaks or that
// begin with '<' or '>', paths that do not fit a path buffer, folders more than kMaxLibraryDepth deep
// (the browser could not load from them), folders with no sound set anywhere below them and a folder
// met a second time through a link. Entries
// are sorted by name, letter case aside, so that the browser's order does not depend on the disk.
//
// User-interface thread.
#include "editor/controls/CKoTree.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace brondel {

constexpr const char* kLibraryName = "Vazuv Sounds";
// Database lines are read up to this many characters; the rest of a longer line is passed over.
constexpr int kDatabaseLineLimit = 1023;
// Folders below the library folder. A chain from the root of more than 31 nodes cannot be loaded.
constexpr int kMaxLibraryDepth = 28;
// A database (or a disk) with more entries than this gives a partial tree.
constexpr int kMaxLibraryNodes = 200000;

// Start at 32; for each character: rotate left by 2, then exclusive-or with the character taken as a
// signed byte (sign-extended).
std::uint32_t libraryHash(const char* text);
// The database's file name for a library: "%08X%08X.afx".
std::string libraryDatabaseName(const char* libraryName, const char* libraryFolder);
// The database's full path; empty when it does not fit a path buffer.
std::string libraryDatabasePath(const char* libraryFolder);

// The name the browser shows for a file or folder name: UTF-8 (as POSIX file systems give names) is
// shown in the display's Latin-1, a character it has not as '?'; any other text as it is.
std::string displayName(const char* name);

// Builds the nodes below `library` from the disk, and the database text for them.
void scanLibrary(myTreeNode& library, const char* folder, std::string& database);
// Builds the nodes below `library` from a database text. A text that ends early, or with damaged
// lines, gives the tree read up to there.
void readLibraryDatabase(myTreeNode& library, const char* text, std::size_t length);
// The same from the file; false when it cannot be opened.
bool readLibraryDatabaseFile(myTreeNode& library, const char* path);

// The library's subtree below `library` (which keeps its name and payload), from the database when
// there is one and `rescan` is false, else from the disk, writing the database (the folder is
// created when missing; a database that cannot be written is not). Answers whether it scanned.
bool buildLibraryTree(myTreeNode& library, const char* folder, bool rescan);

// Removes every child of `node` (the node keeps its flags).
void clearChildren(kotreeNode& node);

} // namespace brondel
