/*
 * Collects the entries of one folder in a growing array and hands them out by index. A listing
 * resets the count, stores the filter and has the platform call onEntry, which appends what passes
 * the filter. The lookups copy text into buffers that the caller must size for kNameSize
 * characters, and an index is valid until the next listing.
 */
#include "library/kodir.h"

#include "platform/Platform.h"

#include <cstring>

namespace brondel {

// The literal's implicit closing zero follows the last written one and so forms the empty name
// that ends the list.
const char kodir::kSoundSetKinds[] = "ZarnSND\0VazuvSND\0";

namespace {

bool sameText(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
        if (x != y) return false;
        if (!x) return true;
    }
}

// Tests what follows the last dot, so "a.b.ZarnSND" is compared as "ZarnSND"; a name without a dot
// matches nothing.
bool extensionMatches(const char* name, const char* extensions) {
    const char* dot = std::strrchr(name, '.');
    if (!dot || !extensions) return false;
    for (const char* e = extensions; *e; e += std::strlen(e) + 1)
        if (sameText(dot + 1, e)) return true;
    return false;
}

// Cuts texts longer than 259 characters and ends the copy with a zero in either case.
int copyName(char* out, const char* s) {
    int n = 0;
    for (; s[n] && n < kodir::kNameSize - 1; ++n) out[n] = s[n];
    out[n] = 0;
    return n;
}

} // namespace

kodir::kodir() : entries_(new Entry[32]) {}

kodir::~kodir() {
    delete[] entries_;
}

// Growth runs 32, 48, 64 entries; an entry is plain bytes, so a memcpy moves it.
void kodir::append(const char* name, bool isFolder) {
    if (count_ == capacity_) {
        int grown = capacity_ * growthFactor_ + growthStep_;
        Entry* bigger = new Entry[static_cast<std::size_t>(grown)];
        std::memcpy(bigger, entries_, sizeof(Entry) * static_cast<std::size_t>(count_));
        delete[] entries_;
        entries_ = bigger;
        capacity_ = grown;
    }
    Entry& e = entries_[count_++];
    copyName(e.name, name);
    e.isFolder = isFolder ? 1 : 0;
}

void kodir::onEntry(void* self, const char* name, bool isFolder) {
    auto* d = static_cast<kodir*>(self);
    if (isFolder || d->mode_ == kAllFiles ||
        (d->mode_ == kMatchingFiles && extensionMatches(name, d->extensions_)))
        d->append(name, isFolder);
}

int kodir::list(int mode, const char* folder, const char* extensions) {
    count_ = 0;
    mode_ = mode;
    extensions_ = extensions;
    copyName(folder_, folder ? folder : "");
    std::size_t len = std::strlen(folder_);
    if (len > 0 && platform::isSeparator(folder_[len - 1])) folder_[len - 1] = 0;
    platform::listFolder(folder_, &kodir::onEntry, this);
    // The caller's list is needed during the walk alone, so no pointer to it is kept.
    extensions_ = nullptr;
    return count_;
}

int kodir::entryName(int index, char* out, char* isFolder) const {
    if (index < 0 || index >= count_) return 0;
    if (isFolder) *isFolder = entries_[index].isFolder;
    return copyName(out, entries_[index].name);
}

int kodir::entryPath(int index, char* out, char* isFolder) const {
    if (index < 0 || index >= count_) return 0;
    if (isFolder) *isFolder = entries_[index].isFolder;
    char path[kNameSize];
    std::size_t len = std::strlen(folder_);
    std::memcpy(path, folder_, len);
    std::size_t i = len;
    if (i + 1 < sizeof path) path[i++] = platform::pathSeparator();
    for (const char* s = entries_[index].name; *s && i + 1 < sizeof path; ++s) path[i++] = *s;
    path[i] = 0;
    return copyName(out, path);
}

int kodir::countFiles() const {
    int n = 0;
    for (int i = 0; i < count_; ++i)
        if (!entries_[i].isFolder) ++n;
    return n;
}

} // namespace brondel
