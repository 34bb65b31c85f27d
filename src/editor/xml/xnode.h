#pragma once
// A small reader for the editor's XML-like files (skins, wizard recipes, the controller map). It knows
// elements, attributes and text only: no declarations, comments, processing instructions, DOCTYPE,
// CDATA or entity references, and it decodes nothing. One call reads one file and hands back a tree of
// plain records, or a one-line message naming the line and column where reading stopped.
//
// User-interface thread (any thread that may allocate and touch files). No state survives a call.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace brondel {

// One attribute. `value` is null when the attribute was written with an empty value.
struct xattr {
    char* name;
    char* value;
    xattr* next;
};

// One element. Line and column (from 0) are those of its '<'; they saturate at 32767.
struct xnode {
    std::int16_t column;
    std::int16_t line;
    xattr* attributes; // document order
    xnode* next;       // next sibling
    xnode* children;   // first child, document order
    char* name;
    char* text; // null when the element has no text
};

constexpr int kXmlErrorSize = 256;
// Nesting beyond this is refused: no real file comes near it, and it keeps the stack bounded.
constexpr int kXmlMaxDepth = 256;
// Larger files are refused before they are read.
constexpr std::size_t kXmlMaxFileSize = 16u << 20;

// Reads the file at `path` whole and parses its first root element. On failure answers null and leaves
// a message in `error` (kXmlErrorSize bytes).
xnode* xnodeParseFile(const char* path, char* error);
// The same for a text in memory, which need not be terminated.
xnode* xnodeParseText(const char* text, std::size_t length, char* error);
// Releases a whole tree (null is fine).
void xnodeFree(xnode* root);

struct XnodeDeleter {
    void operator()(xnode* n) const { xnodeFree(n); }
};
using XnodePtr = std::unique_ptr<xnode, XnodeDeleter>;

// Name comparison as the users of the reader need it: exact, or without regard to ASCII letter case.
bool xmlNameEquals(const char* a, const char* b, bool ignoreCase);
// The first (or, with `last`, the last) attribute of `node` named `name`; null when there is none.
const xattr* xattrFind(const xnode* node, const char* name, bool ignoreCase, bool last);

} // namespace brondel
