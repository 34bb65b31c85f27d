#pragma once
// What the operating system gives the instrument, behind one interface: the settings store, folders
// and the module path, files and file search, message boxes, the busy cursor, the clipboard and the
// processor's flush-to-zero switch. posix/ and win32/ implement it; nothing else knows the OS.
//
// Paths: the instrument joins paths with backslashes (see model/Folders.h). Every function
// here that opens or lists a path accepts backslashes as separators on every platform, so that banks
// and databases made on Windows work on Linux.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace platform {

constexpr int kMaxPath = 260;

// ---- settings store (user-interface thread) ----
// The instrument's key (Software\<maker>\<product> of the current user). On Windows the registry; on
// POSIX a small settings file in the user's configuration folder, written atomically.
// readSetting: false when the store cannot be opened, when it did not exist yet (it is created then),
// or when the value is absent. `value` receives at most kMaxPath bytes, always terminated.
bool readSetting(const char* name, char* value);
bool writeSetting(const char* name, const char* value);
// The key's name, "Software\Quarrow\Brondel"; set once before first use (the default is that name).
void setSettingsKey(const char* maker, const char* product);

// ---- folders ----
// The common application-data folder (shared by all users, not created). On POSIX: $BRONDEL_DATA_HOME
// when set (tests), else $XDG_DATA_HOME, else ~/.local/share. False when none can be found.
bool commonAppDataFolder(char* out);
// Full path of the module (the plug-in file, or the program in tools and tests) that holds this code.
bool modulePath(char* out);

// ---- files ----
// The separator the OS spells paths with: '\\' on Windows, '/' elsewhere. Both are read as separators.
char pathSeparator();
inline bool isSeparator(char c) {
    return c == '\\' || c == '/';
}
// Whether two paths name the same file as the file system compares names: without regard to case on
// Windows, exactly elsewhere; either separator matches the other.
bool samePath(const char* a, const char* b);
// Opens a file as std::fopen does (the same modes), with the path's backslashes read as separators
// where the OS needs it. Only regular files are opened: a FIFO, device, pipe or folder at the path
// answers null at once instead of blocking or being read as a file.
std::FILE* openFile(const char* path, const char* mode);
// Reads a whole regular file through openFile, refusing one of more than `limit` bytes (files from
// outside are read whole only when they are small).
enum class ReadWhole { Read, NotOpened, TooLarge, Failed };
ReadWhole readWholeFile(const char* path, std::vector<unsigned char>& out, std::size_t limit);
// The path as the OS spells it (backslashes turned into '/' on POSIX); `out` holds kMaxPath bytes.
void nativePath(const char* path, char* out, int size = kMaxPath);
bool fileExists(const char* path);
bool isFolder(const char* path);
bool makeFolders(const char* path); // creates missing folders along the path
// Writes `size` bytes to a temporary file beside `path` and renames it over `path`, so that a crash or
// a full disk leaves either the old file or the new one, never a cut one. The temporary is hidden and
// of no kind any lister takes for a file to load; temporaries of `path` that a dead writer left behind
// are removed at the next write.
bool writeFileAtomically(const char* path, const void* data, std::size_t size);
// Renames `from` over `to`, replacing it.
bool replaceFile(const char* from, const char* to);

// A regular file open for reading at any position, by several threads at once (the sound-set
// reader, and the disk-streaming worker while a set plays). Opening refuses what openFile refuses. On
// POSIX a file that is removed while open goes on being read; on Windows it may be removed or renamed
// meanwhile as well. A file that shrinks makes the reads past its new end fail: never more than that.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool open(const char* path);
    void close();
    bool isOpen() const { return handle_ != kClosed; }
    // The size now; -1 when it cannot be told.
    std::int64_t size() const;
    // Exactly `count` bytes from `offset` on; false when the file ends first or the read fails (what
    // `out` holds then is unspecified). Any thread.
    bool readAt(std::int64_t offset, void* out, std::size_t count) const;

private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_ = kClosed; // a descriptor, or a HANDLE
};

// Lists one folder without recursion, in the order the file system gives. Calls `entry` for every
// file and folder (links count as what they name) but "." and ".."; entries that are neither, such as
// FIFOs and devices, are left out. Answers false when the folder cannot be searched.
using FolderEntryFn = void (*)(void* user, const char* name, bool isFolder);
bool listFolder(const char* folder, FolderEntryFn entry, void* user);

// ---- user interaction (user-interface thread) ----
// A modal message with one OK button. Goes to the handler when one is installed (the editor window,
// or a test capturing it), else to the system's message box (Windows) or standard error (POSIX).
void messageBox(const char* text, const char* caption);
using MessageBoxHandler = void (*)(void* user, const char* text, const char* caption);
void setMessageBoxHandler(MessageBoxHandler handler, void* user);
MessageBoxHandler messageBoxHandler(void** user);

// The wait cursor while something slow runs on the user-interface thread.
void setBusyCursor(bool busy);
using BusyCursorHandler = void (*)(void* user, bool busy);
void setBusyCursorHandler(BusyCursorHandler handler, void* user);

// Puts text on the clipboard. Windows: the system clipboard. POSIX: the installed handler (the editor's
// window) or, without one, a process-wide buffer that clipboardText reads back.
bool setClipboardText(const char* text);
using ClipboardHandler = bool (*)(void* user, const char* text);
void setClipboardHandler(ClipboardHandler handler, void* user);
// The last text put on the clipboard by this process when no handler took it; empty otherwise.
const char* clipboardText();

// A file chooser for loading (tuning files, skins). Windows: the system's dialog. POSIX: the installed
// handler (the editor draws one in its window); without one the answer is "cancelled".
struct FileDialogRequest {
    const char* title;       // caption of the dialog
    const char* startFolder; // may be empty
    const char* filterName;  // e.g. "Tuning files"
    const char*
        extensions; // zero-terminated names ended by an empty name, e.g. "tun\0scl\0"; null for all files
};
// True with the chosen file's full path in `chosen` (kMaxPath bytes); false when cancelled.
bool openFileDialog(const FileDialogRequest& request, char* chosen);
using FileDialogHandler = bool (*)(void* user, const FileDialogRequest& request, char* chosen);
void setFileDialogHandler(FileDialogHandler handler, void* user);

// ---- processor ----
// Flush denormals to zero (and treat denormal inputs as zero) while the object lives; restores the
// caller's control word at the end. Audio thread.
class ScopedFlushToZero {
public:
    ScopedFlushToZero();
    ~ScopedFlushToZero();
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    std::uint32_t saved_;
};

// ---- threads ----
// A counting semaphore. `post` never blocks and takes no lock another thread may hold, so the audio
// thread may wake a worker with it; `wait` blocks until a post is there to take.
class Semaphore {
public:
    Semaphore();
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    bool valid() const { return valid_; }
    void post();
    void wait();

private:
    alignas(16) unsigned char storage_[48]; // the system's semaphore
    bool valid_ = false;
};

// Milliseconds from a steady clock, for the editor's timers.
std::uint64_t milliseconds();
void sleepMilliseconds(int ms);

} // namespace platform
