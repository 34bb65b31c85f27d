#include "editor/program/LibraryTree.h"

#include "editor/TextChars.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

namespace brondel {

namespace {

constexpr std::size_t kMaxPath = platform::kMaxPath;

// What a database line can hold and a file name on disk may be.
bool storable(const char* name) {
    if (!name[0] || name[0] == '<' || name[0] == '>' || name[0] == '.') return false; // '.': hidden
    std::size_t n = 0;
    for (const char* p = name; *p; ++p, ++n)
        if (*p == '\r' || *p == '\n') return false;
    return n <= static_cast<std::size_t>(kDatabaseLineLimit);
}

// A payload read back from a database names one entry of its folder and nothing else.
bool plainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (platform::isSeparator(c) || c == ':' || c == 0) return false;
    return true;
}

bool lessName(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char x = text::lower(a[i]), y = text::lower(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

myTreeNode* addNode(kotreeNode& parent, const std::string& name, const std::string& payload) {
    auto* node = static_cast<myTreeNode*>(parent.addChild());
    node->name = displayName(name.c_str());
    node->payload = payload;
    return node;
}

void removeLastChild(kotreeNode& parent, kotreeNode* child) {
    if (child->previous)
        child->previous->next = nullptr;
    else
        parent.firstChild = nullptr;
    delete child;
}

std::string withoutExtension(const std::string& file) {
    const std::size_t dot = file.rfind('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

// The sound-set kinds, matched without regard to letter case against the text after the last '.'.
bool isSoundSet(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (!dot) return false;
    for (const char* kind : {"zarnsnd", "vazuvsnd"}) {
        const char* a = dot + 1;
        const char* b = kind;
        while (*a && *b && text::lower(*a) == *b) ++a, ++b;
        if (!*a && !*b) return true;
    }
    return false;
}

struct Listing {
    std::vector<std::string> folders, files;
    std::size_t pathLength;
};

void listEntry(void* user, const char* name, bool isFolder) {
    auto* l = static_cast<Listing*>(user);
    if (!storable(name) || (!isFolder && !isSoundSet(name))) return;
    // A path cut to fit would name another file.
    if (l->pathLength + 1 + std::strlen(name) >= kMaxPath) return;
    (isFolder ? l->folders : l->files).emplace_back(name);
}

class Scanner {
public:
    explicit Scanner(std::string& database) : database_(database) {}

    // Answers whether a sound set lies anywhere below.
    bool scan(myTreeNode& node, const std::string& path, int depth) {
        node.setHasChildren(true);
        // A link back up the tree (or two links to one folder) would list the same folders again and
        // again, a number of times that grows with every level.
        if (!firstVisit(path)) return false;
        line(path);
        Listing listing{{}, {}, path.size()};
        platform::listFolder(path.c_str(), &listEntry, &listing);
        std::vector<std::string>& folders = listing.folders;
        std::vector<std::string>& files = listing.files;
        std::sort(folders.begin(), folders.end(), lessName);
        std::sort(files.begin(), files.end(), lessName);

        bool any = false;
        for (const std::string& folder : folders) {
            if (depth >= kMaxLibraryDepth || nodes_ >= kMaxLibraryNodes) break;
            const std::size_t mark = database_.size();
            line(folder);
            line(folder);
            line(">");
            myTreeNode* child = addNode(node, folder, folder);
            ++nodes_;
            if (scan(*child, path + platform::pathSeparator() + folder, depth + 1)) {
                line("<");
                any = true;
            } else {
                database_.resize(mark);
                removeLastChild(node, child);
                --nodes_;
            }
        }
        for (const std::string& file : files) {
            if (nodes_ >= kMaxLibraryNodes) break;
            const std::string shown = withoutExtension(file);
            line(file);
            line(shown);
            addNode(node, shown, file);
            ++nodes_;
            any = true;
        }
        return any;
    }

private:
    void line(const std::string& text) {
        database_ += text;
        database_ += '\n';
    }

    bool firstVisit(const std::string& path) {
        char native[kMaxPath];
        platform::nativePath(path.c_str(), native);
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::canonical(native, ec);
        return visited_.insert(ec ? std::string(native) : real.string()).second;
    }

    std::string& database_;
    int nodes_ = 0;
    std::set<std::string> visited_;
};

// Lines of at most kDatabaseLineLimit characters, without CR or LF; the rest of a longer line is
// passed over. A last line without its LF counts.
class LineReader {
public:
    // Fills `buffer` with up to `size` bytes; answers how many (0 at the end).
    using Fill = std::size_t (*)(void* user, char* buffer, std::size_t size);
    LineReader(Fill fill, void* user) : fill_(fill), user_(user) {}

    bool next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (at_ == end_) {
                if (done_) return any;
                end_ = fill_(user_, chunk_, sizeof chunk_);
                at_ = 0;
                if (end_ == 0) {
                    done_ = true;
                    return any;
                }
            }
            const char c = chunk_[at_++];
            any = true;
            if (c == '\n') return true;
            if (c == '\r') continue;
            if (line.size() < static_cast<std::size_t>(kDatabaseLineLimit)) line += c;
        }
    }

private:
    Fill fill_;
    void* user_;
    char chunk_[65536];
    std::size_t at_ = 0, end_ = 0;
    bool done_ = false;
};

void readLines(myTreeNode& library, LineReader& lines) {
    library.setHasChildren(true);
    std::string line, name;
    if (!lines.next(line)) return; // the library folder's path
    struct Level {
        myTreeNode* node;
        myTreeNode* last; // the node created last in this block
    };
    std::vector<Level> stack;
    Level level{&library, nullptr};
    int nodes = 0;
    // Blocks passed over whole: of a damaged entry, or deeper than the browser can load from.
    int skipping = 0;
    while (lines.next(line)) {
        if (skipping) {
            if (line[0] == '>') ++skipping;
            if (line[0] == '<') --skipping;
            continue;
        }
        if (!line.empty() && line[0] == '<') {
            if (stack.empty()) return; // the library's block ends
            level = stack.back();
            stack.pop_back();
            continue;
        }
        if (!line.empty() && line[0] == '>') {
            if (!level.last || static_cast<int>(stack.size()) >= kMaxLibraryDepth) {
                // A folder whose block is passed over must not stay behind looking like a sound set.
                if (level.last) {
                    removeLastChild(*level.node, level.last);
                    level.last = nullptr;
                    --nodes;
                }
                skipping = 1;
                continue;
            }
            stack.push_back(level);
            level = {level.last, nullptr};
            level.node->setHasChildren(true);
            if (!lines.next(line)) return; // the folder's path
            continue;
        }
        if (!lines.next(name)) return;
        level.last = nullptr;
        if (!plainName(line)) continue;
        if (++nodes > kMaxLibraryNodes) return;
        level.last = addNode(*level.node, name, line);
        // The shown name is the database's, as written; displayName only changes how it is drawn.
    }
}

std::size_t fillFromText(void* user, char* buffer, std::size_t size) {
    auto* rest = static_cast<std::pair<const char*, std::size_t>*>(user);
    const std::size_t n = std::min(size, rest->second);
    std::memcpy(buffer, rest->first, n);
    rest->first += n;
    rest->second -= n;
    return n;
}

std::size_t fillFromFile(void* user, char* buffer, std::size_t size) {
    return std::fread(buffer, 1, size, static_cast<std::FILE*>(user));
}

} // namespace

std::uint32_t libraryHash(const char* text) {
    std::uint32_t h = 32;
    for (const char* p = text; *p; ++p) {
        h = (h << 2) | (h >> 30);
        h ^= static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
    }
    return h;
}

std::string libraryDatabaseName(const char* libraryName, const char* libraryFolder) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X%08X.afx", static_cast<unsigned>(libraryHash(libraryName)),
                  static_cast<unsigned>(libraryHash(libraryFolder)));
    return name;
}

std::string libraryDatabasePath(const char* libraryFolder) {
    std::string path = libraryFolder;
    if (!path.empty() && !platform::isSeparator(path.back())) path += platform::pathSeparator();
    path += libraryDatabaseName(kLibraryName, libraryFolder);
    return path.size() < kMaxPath ? path : std::string();
}

std::string displayName(const char* name) {
    // Valid UTF-8 with at least one character beyond ASCII; anything else is shown byte for byte.
    std::string out;
    bool multibyte = false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p;) {
        unsigned cp;
        int extra;
        if (*p < 0x80) {
            out += static_cast<char>(*p++);
            continue;
        }
        if ((*p & 0xE0) == 0xC0) {
            cp = *p & 0x1F;
            extra = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            cp = *p & 0x0F;
            extra = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            cp = *p & 0x07;
            extra = 3;
        } else {
            return name;
        }
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return name;
            cp = (cp << 6) | (*p & 0x3F);
        }
        // Overlong forms are not UTF-8 a file system writes.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000))
            return name;
        multibyte = true;
        out += cp <= 0xFF ? static_cast<char>(cp) : '?';
    }
    return multibyte ? out : std::string(name);
}

void scanLibrary(myTreeNode& library, const char* folder, std::string& database) {
    Scanner scanner(database);
    std::string path = folder;
    while (path.size() > 1 && platform::isSeparator(path.back())) path.pop_back();
    scanner.scan(library, path, 0);
}

void readLibraryDatabase(myTreeNode& library, const char* text, std::size_t length) {
    std::pair<const char*, std::size_t> rest(text, length);
    LineReader lines(&fillFromText, &rest);
    readLines(library, lines);
}

bool readLibraryDatabaseFile(myTreeNode& library, const char* path) {
    std::FILE* f = platform::openFile(path, "rb");
    if (!f) return false;
    auto lines = std::make_unique<LineReader>(&fillFromFile, f);
    readLines(library, *lines);
    std::fclose(f);
    return true;
}

bool buildLibraryTree(myTreeNode& library, const char* folder, bool rescan) {
    clearChildren(library);
    library.setHasChildren(true);
    const std::string path = libraryDatabasePath(folder);
    if (!rescan && !path.empty() && readLibraryDatabaseFile(library, path.c_str())) return false;
    clearChildren(library);
    std::string database;
    scanLibrary(library, folder, database);
    if (!path.empty()) {
        platform::makeFolders(folder);
        platform::writeFileAtomically(path.c_str(), database.data(), database.size());
    }
    return true;
}

void clearChildren(kotreeNode& node) {
    kotreeNode::destroyList(node.firstChild);
    node.firstChild = nullptr;
}

} // namespace brondel
