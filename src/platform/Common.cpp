// The parts of the platform layer that are the same everywhere: handler hooks, the clipboard buffer,
// the flush-to-zero switch and the clock.
#include "platform/Platform.h"
#include "platform/PlatformInternal.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#define BRONDEL_HAVE_SSE 1
#endif

namespace platform {

namespace {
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
    if (h) h(user, text ? text : "", caption ? caption : "");
    else detail::systemMessageBox(text ? text : "", caption ? caption : "");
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
    if (h) h(user, busy);
    else detail::systemBusyCursor(busy);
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
    chosen[0] = 0;
    if (h) return h(user, request, chosen);
    return detail::systemFileDialog(request, chosen);
}

bool makeFolders(const char* path) {
    char native[kMaxPath];
    nativePath(path, native);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(native), ec);
    return isFolder(path);
}

ScopedFlushToZero::ScopedFlushToZero() {
#if BRONDEL_HAVE_SSE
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

std::uint64_t milliseconds() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void sleepMilliseconds(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace platform
