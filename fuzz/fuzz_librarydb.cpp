// The library database reader on any bytes: it answers the tree read up to where the text went wrong,
// within its limits of depth and size, with names that stay inside their folder.
#include "editor/controls/CKoTree.h"
#include "editor/program/LibraryTree.h"

#include <cstdint>
#include <cstring>

using namespace brondel;

namespace {

int nodes = 0;

void check(const kotreeNode* first, const kotreeNode* parent, int depth) {
    if (depth > kMaxLibraryDepth + 2) __builtin_trap();
    for (const kotreeNode* n = first; n; n = n->next) {
        if (n->parent != parent || (n->next && n->next->previous != n)) __builtin_trap();
        if (++nodes > kMaxLibraryNodes + 1) __builtin_trap();
        // What a node loads is one file or folder of its parent: never a way out of it.
        const std::string& name = static_cast<const myTreeNode*>(n)->payload;
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\\') != std::string::npos || name.find(':') != std::string::npos)
            __builtin_trap();
        if ((n->firstChild != nullptr) && !n->hasChildren()) __builtin_trap();
        check(n->firstChild, n, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    myTreeNode library(kLibraryName, "");
    readLibraryDatabase(library, reinterpret_cast<const char*>(data), size);
    nodes = 0;
    check(library.firstChild, &library, 1);
    return 0;
}
