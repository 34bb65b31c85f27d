#include "editor/program/CcMapFile.h"

#include "model/ControllerMap.h"
#include "model/Folders.h"
#include "platform/Platform.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace brondel {

namespace {

// Instances of the plug-in in one host share the table and the file.
std::mutex fileMutex;

// Leading decimal digits with an optional sign, as atoi reads them (not a number reads as 0), but
// saturated to 32 bits instead of overflowing.
std::int32_t decimalValue(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (v <= static_cast<long long>(INT32_MAX) + 1) v = v * 10 + (*s - '0');
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// Text files end their lines as the platform does: CR LF where paths are spelled with backslashes.
const char* platformLineEnd() {
    return platform::pathSeparator() == '\\' ? "\r\n" : "\n";
}

} // namespace

bool ccMapPath(char* out, int size) {
    const char* folder = ccFolder();
    const char* name = "ccmap.xml";
    // A path that would be cut short must not name some other file.
    if (std::strlen(folder) + 1 + std::strlen(name) >= static_cast<std::size_t>(size)) return false;
    joinPaths(out, {folder, name}, size);
    return true;
}

void ccMapLoadTree(const xnode* root) {
    ccMapClearAll();
    if (!root) return;
    if (!xmlNameEquals(root->name, "BR1CCMAP", false)) {
        platform::messageBox("Invalid CC file", "Brondel");
        return;
    }
    int next = 0;
    for (const xnode* n = root->children; n && next < kCcMapSize; n = n->next) {
        if (!xmlNameEquals(n->name, "CC", false)) continue;
        const xattr* cc = xattrFind(n, "cc", false, true);
        const xattr* param = xattrFind(n, "param", false, true);
        if (!cc || !param || !cc->value || !param->value) continue;
        ccMapAssign(ccMap[next++], decimalValue(cc->value), decimalValue(param->value));
    }
}

void ccMapLoadText(const char* text, std::size_t length) {
    char error[kXmlErrorSize];
    XnodePtr root(xnodeParseText(text, length, error));
    ccMapLoadTree(root.get());
}

void ccMapLoad() {
    std::lock_guard<std::mutex> lock(fileMutex);
    char path[platform::kMaxPath];
    if (!ccMapPath(path, sizeof path)) {
        ccMapClearAll();
        return;
    }
    char error[kXmlErrorSize];
    XnodePtr root(xnodeParseFile(path, error));
    ccMapLoadTree(root.get());
}

std::string ccMapText(const char* lineEnd) {
    std::string text = "<BR1CCMAP version=\"100\">";
    text += lineEnd;
    for (const ccMapEntry& e : ccMap) {
        // Controller first: an entry being freed right now reads as free.
        std::int32_t controller = e.controller.load(std::memory_order_acquire);
        if (controller == -1) continue;
        std::int32_t parameter = e.parameter.load(std::memory_order_relaxed);
        char line[64];
        std::snprintf(line, sizeof line, "\t<CC cc=\"%d\" param=\"%d\"/>", static_cast<int>(controller),
                      static_cast<int>(parameter));
        text += line;
        text += lineEnd;
    }
    text += "</BR1CCMAP>";
    text += lineEnd;
    return text;
}

bool ccMapSave() {
    std::lock_guard<std::mutex> lock(fileMutex);
    char path[platform::kMaxPath];
    if (!ccMapPath(path, sizeof path)) return false;
    platform::makeFolders(ccFolder());
    std::string text = ccMapText(platformLineEnd());
    return platform::writeFileAtomically(path, text.data(), text.size());
}

} // namespace brondel
