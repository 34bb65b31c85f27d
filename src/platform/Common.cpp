// The parts of the platform layer that are the same everywhere: handler hooks, the clipboard buffer,
// open modes and the temporaries of atomic writes, the flush-to-zero switch and the clock.
#include "platform/Platform.h"
#include "platform/PlatformInternal.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#define BRONDEL_HAVE_SSE 1
#endif

namespace platform {

namespace {
// Guards every handler with its user pointer, and the clipboard buffer. A pair is set and fetched
// under one lock so that a handler never meets another handler's user pointer. Callers copy the
// pair, release the lock and only then call, because the mutex is not recursive and a handler that
// sets a hook would otherwise deadlock.
std::mutex hookMutex;
MessageBoxHandler messageHandler = nullptr;
void* messageUser = nullptr;
BusyCursorHandler busyHandler = nullptr;
void* busyUser = nullptr;
ClipboardHandler clipHandler = nullptr;
void* clipUser = nullptr;
FileDialogHandler dialogHandler = nullptr;
void* dialogUser = nullptr;
std::string clipboardBuffer;
} // namespace

void setMessageBoxHandler(MessageBoxHandler handler, void* user) {
    std::lock_guard<std::mutex> lock(hookMutex);
    messageHandler = handler;
    messageUser = user;
}

MessageBoxHandler messageBoxHandler(void** user) {
    std::lock_guard<std::mutex> lock(hookMutex);
    if (user) *user = messageUser;
    return messageHandler;
}

void messageBox(const char* text, const char* caption) {
    void* user = nullptr;
    MessageBoxHandler h = messageBoxHandler(&user);
    if (h)
        h(user, text ? text : "", caption ? caption : "");
    else
        detail::systemMessageBox(text ? text : "", caption ? caption : "");
}

void setBusyCursorHandler(BusyCursorHandler handler, void* user) {
    std::lock_guard<std::mutex> lock(hookMutex);
    busyHandler = handler;
    busyUser = user;
}

void setBusyCursor(bool busy) {
    BusyCursorHandler h;
    void* user;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        h = busyHandler;
        user = busyUser;
    }
    if (h)
        h(user, busy);
    else
        detail::systemBusyCursor(busy);
}

void setClipboardHandler(ClipboardHandler handler, void* user) {
    std::lock_guard<std::mutex> lock(hookMutex);
    clipHandler = handler;
    clipUser = user;
}

bool setClipboardText(const char* text) {
    ClipboardHandler h;
    void* user;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        h = clipHandler;
        user = clipUser;
    }
    if (!text) text = "";
    if (h) return h(user, text);
    if (detail::systemClipboard(text)) return true;
    // Reached only with no handler installed and the system clipboard refusing the text. The
    // buffer then keeps it for clipboardText, so this still counts as success.
    std::lock_guard<std::mutex> lock(hookMutex);
    clipboardBuffer = text;
    return true;
}

const char* clipboardText() {
    std::lock_guard<std::mutex> lock(hookMutex);
    return clipboardBuffer.c_str();
}

void setFileDialogHandler(FileDialogHandler handler, void* user) {
    std::lock_guard<std::mutex> lock(hookMutex);
    dialogHandler = handler;
    dialogUser = user;
}

bool openFileDialog(const FileDialogRequest& request, char* chosen) {
    FileDialogHandler h;
    void* user;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        h = dialogHandler;
        user = dialogUser;
    }
    // Emptied before either dialog runs, so an old path in the caller's buffer can't pass for a
    // choice when nothing is written.
    chosen[0] = 0;
    if (h) return h(user, request, chosen);
    return detail::systemFileDialog(request, chosen);
}

bool makeFolders(const char* path) {
    char native[kMaxPath];
    nativePath(path, native);
    std::error_code ec;
    // The error code overload reports a file system failure without throwing. Its value is not
    // examined: isFolder decides the result, so a folder that already existed counts as success.
    std::filesystem::create_directories(std::filesystem::path(native), ec);
    return isFolder(path);
}

namespace detail {

// Turns an fopen-style mode into flags plus a normalised mode string. "rb+" gives read and write
// without create or truncate, and the string "r+b". On false, `out` may be partly filled and must
// not be used.
bool parseOpenMode(const char* mode, OpenMode& out) {
    out = OpenMode{};
    if (!mode) return false;
    const char kind = mode[0];
    if (kind != 'r' && kind != 'w' && kind != 'a') return false;
    bool plus = false, text = false;
    for (const char* c = mode + 1; *c; ++c) {
        // Each letter maps to the flag that records it, so one test refuses both an unknown letter
        // and a repeated one such as "rbb".
        bool* seen = *c == '+'   ? &plus
                     : *c == 'b' ? &out.binary
                     : *c == 't' ? &text
                     : *c == 'x' ? &out.exclusive
                                 : nullptr;
        if (!seen || *seen) return false;
        *seen = true;
    }
    // Exclusive creation is accepted only with 'w', and text and binary exclude each other.
    if ((out.exclusive && kind != 'w') || (text && out.binary)) return false;
    out.read = kind == 'r' || plus;
    out.write = kind != 'r' || plus;
    out.create = kind != 'r';
    out.truncate = kind == 'w';
    out.append = kind == 'a';
    int n = 0;
    // The string holds at most three letters and the zero. 'x' is left out of it and survives only
    // as out.exclusive.
    out.stdioMode[n++] = kind;
    if (plus) out.stdioMode[n++] = '+';
    if (out.binary) out.stdioMode[n++] = 'b';
    out.stdioMode[n] = 0;
    return true;
}

// Gives 0 for a path without a separator, and the path's length when it ends in one, which leaves
// an empty name.
std::size_t fileNameStart(const char* path) {
    std::size_t start = 0;
    for (std::size_t i = 0; path[i]; ++i)
        if (isSeparator(path[i])) start = i + 1;
    return start;
}

namespace {

std::atomic<unsigned> temporarySerial{0};

// Reads a process id or serial at `s`, ended by `end`; false for anything else.
bool readNumber(const char*& s, char end, unsigned long& value) {
    value = 0;
    const char* start = s;
    for (; *s >= '0' && *s <= '9'; ++s) {
        // Ten digits are enough for 4294967295, the largest 32-bit number; an eleventh refuses the
        // text.
        if (s - start >= 10) return false;
        value = value * 10 + static_cast<unsigned long>(*s - '0');
    }
    if (s == start || *s != end) return false;
    // Steps over a separator so the next number can be read from `s`, but stays on the terminator
    // when `end` is 0.
    if (end) ++s;
    return true;
}

bool startsWith(const char*& s, const std::string& prefix) {
    if (std::strncmp(s, prefix.c_str(), prefix.size()) != 0) return false;
    s += prefix.size();
    return true;
}

// Past any write in progress: a writer holds its temporary for milliseconds, not for an hour.
constexpr double kAbandonedSeconds = 3600.0;

} // namespace

// File "a.bin" with pid 12 and serial 3 gives ".a.bin.tmp-12-3". isTemporaryOf parses this form,
// so the two must change together.
std::string temporaryName(const std::string& fileName, unsigned long pid) {
    // The serial keeps two writes of one file from one process apart.
    return "." + fileName + ".tmp-" + std::to_string(pid) + "-" +
           std::to_string(temporarySerial.fetch_add(1));
}

// Accepts the dotted form with pid and serial, and also a plain "a.bin.tmp-12" without a serial.
// `pid` may be overwritten even when the answer is false.
bool isTemporaryOf(const char* entry, const std::string& fileName, unsigned long& pid) {
    unsigned long serial;
    const char* s = entry;
    if (startsWith(s, "." + fileName + ".tmp-"))
        return readNumber(s, '-', pid) && readNumber(s, 0, serial) && pid != 0;
    s = entry;
    return startsWith(s, fileName + ".tmp-") && readNumber(s, 0, pid) && pid != 0;
}

void removeStaleTemporaries(const std::string& prefix, const std::string& fileName) {
    // The last character of `prefix` is dropped as its separator: "data/" lists "data". A single
    // character such as "/" stays whole, and an empty prefix means the current folder.
    std::string folder = prefix.size() > 1 ? prefix.substr(0, prefix.size() - 1)
                         : prefix.empty()  ? "."
                                           : prefix;
    struct Found {
        const std::string* fileName;
        std::vector<std::pair<std::string, unsigned long>> temporaries;
    } found{&fileName, {}};
    // The names are only gathered here; files are removed after the listing has ended, so the
    // folder doesn't change while it is being walked.
    auto collect = [](void* user, const char* name, bool isFolder) {
        auto* f = static_cast<Found*>(user);
        unsigned long pid;
        if (!isFolder && isTemporaryOf(name, *f->fileName, pid)) f->temporaries.emplace_back(name, pid);
    };
    if (!listFolder(folder.c_str(), collect, &found)) return;
    for (const auto& [name, pid] : found.temporaries) {
        std::string path = prefix + name;
        // A dead writer's file goes at once. The age test covers a process id that has since been
        // given to another process, which would otherwise keep the file for as long as that
        // process lives.
        if (!processAlive(pid) || secondsSinceWritten(path.c_str()) > kAbandonedSeconds)
            removeFile(path.c_str());
    }
}

} // namespace detail

ScopedFlushToZero::ScopedFlushToZero() {
#if BRONDEL_HAVE_SSE
    // The control register belongs to the calling thread, so the object must be destroyed on the
    // thread that created it, and nested ones in reverse order.
    saved_ = _mm_getcsr();
    _mm_setcsr(saved_ | 0x8040u); // flush-to-zero and denormals-are-zero
#else
    saved_ = 0;
#endif
}

ScopedFlushToZero::~ScopedFlushToZero() {
#if BRONDEL_HAVE_SSE
    _mm_setcsr(saved_);
#endif
}

// A steady clock doesn't jump when the system time is changed, but its start is arbitrary: use
// differences, not the value as a date.
std::uint64_t milliseconds() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Collects the file chunk by chunk; `out` holds data only when the result is Read, and an empty
// file is Read with no bytes.
ReadWhole readWholeFile(const char* path, std::vector<unsigned char>& out, std::size_t limit) {
    out.clear();
    std::FILE* f = openFile(path, "rb");
    if (!f) return ReadWhole::NotOpened;
    ReadWhole result = ReadWhole::Read;
    unsigned char chunk[16384];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
        if (got == 0) {
            // fread returns 0 both at the end and on an error; only ferror tells them apart.
            if (std::ferror(f)) result = ReadWhole::Failed;
            break;
        }
        // Tested before appending, so `out` never grows past the limit and a file of exactly
        // `limit` bytes passes. With a limit of 20000, a first chunk of 16384 fits and a second
        // full one makes 32768, which is refused.
        if (out.size() + got > limit) {
            result = ReadWhole::TooLarge;
            break;
        }
        out.insert(out.end(), chunk, chunk + got);
    }
    std::fclose(f);
    if (result != ReadWhole::Read) out.clear();
    return result;
}

void sleepMilliseconds(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace platform
