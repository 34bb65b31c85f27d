// The XML reader on any bytes: it answers a tree or a message, never reads past the text, and every
// text of the tree it answers is whole.
#include "editor/xml/xnode.h"

#include <cstdint>
#include <cstring>

using namespace brondel;

namespace {

std::size_t touch(const xnode* n, int depth) {
    if (depth > kXmlMaxDepth) __builtin_trap();
    std::size_t sum = 0;
    for (; n; n = n->next) {
        sum += std::strlen(n->name) + (n->text ? std::strlen(n->text) : 0);
        if (!n->name[0] || n->line < 0 || n->column < 0) __builtin_trap();
        for (const xattr* a = n->attributes; a; a = a->next)
            sum += std::strlen(a->name) + (a->value ? std::strlen(a->value) : 0);
        sum += touch(n->children, depth + 1);
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char error[kXmlErrorSize];
    std::memset(error, 'x', sizeof error);
    XnodePtr root(xnodeParseText(reinterpret_cast<const char*>(data), size, error));
    if (root) {
        volatile std::size_t sink = touch(root.get(), 1);
        (void)sink;
    } else if (std::strncmp(error, "Error (line ", 12) != 0 || std::strlen(error) >= sizeof error) {
        __builtin_trap(); // a failure always says where
    }
    return 0;
}
