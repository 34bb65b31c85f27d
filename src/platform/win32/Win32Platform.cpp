// Windows back end: the registry, the shell's folders, the module handle, file search, the system's
// message box, cursor, clipboard and file dialog.
#include "platform/Platform.h"
#include "platform/PlatformInternal.h"

// windows.h first: the other system headers rely on its declarations.
#include <windows.h>

#include <commdlg.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace platform {

namespace {

std::mutex keyMutex;
std::string keyName = "Software\\Quarrow\\Brondel";

void copyOut(char* out, int size, const char* s) {
    if (size <= 0) return;
    int n = 0;
    for (; s[n] && n < size - 1; ++n) out[n] = s[n];
    out[n] = 0;
}

// Opens the key with create-if-missing semantics; `created` tells that it did not exist.
bool openKey(HKEY& key, bool& created) {
    std::lock_guard<std::mutex> lock(keyMutex);
    DWORD disposition = 0;
    LONG r = RegCreateKeyExA(HKEY_CURRENT_USER, keyName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, &key, &disposition);
    if (r != ERROR_SUCCESS) return false;
    created = disposition == REG_CREATED_NEW_KEY;
    return true;
}

} // namespace

void setSettingsKey(const char* maker, const char* product) {
    std::lock_guard<std::mutex> lock(keyMutex);
    char buf[kMaxPath];
    std::snprintf(buf, sizeof buf, "Software\\%s\\%s", maker ? maker : "", product ? product : "");
    keyName = buf;
}

bool readSetting(const char* name, char* value) {
    HKEY key;
    bool created;
    if (!openKey(key, created)) return false;
    if (created) {
        RegCloseKey(key);
        return false;
    }
    DWORD type = 0;
    DWORD size = kMaxPath;
    char buf[kMaxPath + 1] = {};
    LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return false;
    buf[size < kMaxPath ? size : kMaxPath - 1] = 0; // a stored string need not be terminated
    copyOut(value, kMaxPath, buf);
    return true;
}

bool writeSetting(const char* name, const char* value) {
    HKEY key;
    bool created;
    if (!openKey(key, created)) return false;
    std::string v(value ? value : "");
    if (v.size() > kMaxPath - 1) v.resize(kMaxPath - 1);
    LONG r = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                            static_cast<DWORD>(v.size() + 1));
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

bool commonAppDataFolder(char* out) {
    char buf[MAX_PATH];
    if (const char* env = std::getenv("BRONDEL_DATA_HOME"); env && *env) {
        copyOut(out, kMaxPath, env);
        return true;
    }
    if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf) != S_OK)
        return false;
    copyOut(out, kMaxPath, buf);
    return true;
}

bool modulePath(char* out) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&modulePath), &module))
        return false;
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(module, buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    copyOut(out, kMaxPath, buf);
    return true;
}

char pathSeparator() {
    return '\\';
}

bool samePath(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (isSeparator(x) && isSeparator(y)) continue;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (!x) return true;
    }
}

void nativePath(const char* path, char* out, int size) {
    copyOut(out, size, path ? path : "");
}

// Only files on disk are taken: device names (CON, NUL, COM1, ...) and pipes open as something else,
// and reading one can wait for ever.
std::FILE* openFile(const char* path, const char* mode) {
    if (!path || !*path || std::strlen(path) >= kMaxPath) return nullptr;
    detail::OpenMode m;
    if (!detail::parseOpenMode(mode, m)) return nullptr;
    DWORD access = (m.read ? GENERIC_READ : 0) | (m.write ? GENERIC_WRITE : 0);
    DWORD disposition = m.exclusive ? CREATE_NEW : m.create ? OPEN_ALWAYS : OPEN_EXISTING;
    HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (GetFileType(h) != FILE_TYPE_DISK || (m.truncate && !SetEndOfFile(h))) {
        CloseHandle(h);
        return nullptr;
    }
    int flags = (m.read && m.write ? _O_RDWR
                 : m.write         ? _O_WRONLY
                                   : _O_RDONLY) |
                (m.binary ? _O_BINARY : _O_TEXT);
    if (m.append) flags |= _O_APPEND;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, m.stdioMode);
    if (!f) _close(fd);
    return f;
}

ReadOnlyFile::~ReadOnlyFile() {
    close();
}

bool ReadOnlyFile::open(const char* path) {
    close();
    if (!path || !*path || std::strlen(path) >= kMaxPath) return false;
    // Others may go on writing, renaming or removing the file: the reads see what stays of it.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

void ReadOnlyFile::close() {
    if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kClosed;
}

std::int64_t ReadOnlyFile::size() const {
    LARGE_INTEGER n;
    if (handle_ == kClosed || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &n)) return -1;
    return static_cast<std::int64_t>(n.QuadPart);
}

bool ReadOnlyFile::readAt(std::int64_t offset, void* out, std::size_t count) const {
    if (handle_ == kClosed || offset < 0) return false;
    auto* p = static_cast<char*>(out);
    while (count > 0) {
        // Each read names its own position, so threads reading the one handle do not disturb each other.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        const DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), p, want, &got, &at) || got == 0) return false;
        p += got;
        offset += got;
        count -= got;
    }
    return true;
}

Semaphore::Semaphore() {
    HANDLE h = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
    valid_ = h != nullptr;
    std::memcpy(storage_, &h, sizeof h);
}

Semaphore::~Semaphore() {
    HANDLE h;
    std::memcpy(&h, storage_, sizeof h);
    if (valid_) CloseHandle(h);
}

void Semaphore::post() {
    HANDLE h;
    std::memcpy(&h, storage_, sizeof h);
    if (valid_) ReleaseSemaphore(h, 1, nullptr);
}

void Semaphore::wait() {
    HANDLE h;
    std::memcpy(&h, storage_, sizeof h);
    if (valid_) WaitForSingleObject(h, INFINITE);
}

bool fileExists(const char* path) {
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFolder(const char* path) {
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool writeFileAtomically(const char* path, const void* data, std::size_t size) {
    // A cut path would name another file.
    if (!path || !*path || std::strlen(path) >= kMaxPath) return false;
    const std::size_t nameAt = detail::fileNameStart(path);
    const std::string prefix(path, nameAt), name(path + nameAt);
    if (name.empty()) return false;
    detail::removeStaleTemporaries(prefix, name);
    const std::string tmp = prefix + detail::temporaryName(name, GetCurrentProcessId());
    HANDLE h =
        CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    bool ok = true;
    while (left > 0 && ok) {
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        ok = WriteFile(h, p, chunk, &written, nullptr) && written == chunk;
        p += written;
        left -= written;
    }
    if (ok) ok = FlushFileBuffers(h) != 0;
    CloseHandle(h);
    if (ok) ok = MoveFileExA(tmp.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) DeleteFileA(tmp.c_str());
    return ok;
}

bool replaceFile(const char* from, const char* to) {
    if (!from || !to || std::strlen(from) >= kMaxPath || std::strlen(to) >= kMaxPath) return false;
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool listFolder(const char* folder, FolderEntryFn entry, void* user) {
    char pattern[kMaxPath];
    std::size_t len = std::strlen(folder);
    const char* sep = len > 0 && isSeparator(folder[len - 1]) ? "" : "\\";
    if (std::snprintf(pattern, sizeof pattern, "%s%s*.*", folder, sep) >= static_cast<int>(sizeof pattern))
        return false;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    do {
        if (!std::strcmp(fd.cFileName, ".") || !std::strcmp(fd.cFileName, "..")) continue;
        entry(user, fd.cFileName, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return true;
}

namespace detail {

bool processAlive(unsigned long pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return GetLastError() != ERROR_INVALID_PARAMETER; // denied: it exists
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

double secondsSinceWritten(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1.0;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    unsigned long long a = ticks(now), b = ticks(data.ftLastWriteTime);
    return a > b ? static_cast<double>(a - b) / 1e7 : 0.0; // 100 ns units
}

bool removeFile(const char* path) {
    return DeleteFileA(path) != 0;
}

void systemMessageBox(const char* text, const char* caption) {
    MessageBoxA(GetActiveWindow(), text, caption, MB_OK);
}

void systemBusyCursor(bool busy) {
    SetCursor(LoadCursor(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

bool systemClipboard(const char* text) {
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    std::size_t n = std::strlen(text) + 1;
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, n);
    bool ok = false;
    if (mem) {
        if (void* p = GlobalLock(mem)) {
            std::memcpy(p, text, n);
            GlobalUnlock(mem);
            ok = SetClipboardData(CF_TEXT, mem) != nullptr;
        }
        if (!ok) GlobalFree(mem);
    }
    CloseClipboard();
    return ok;
}

bool systemFileDialog(const FileDialogRequest& request, char* chosen) {
    // Filter text: "<name>\0*.a;*.b\0\0".
    std::string filter;
    filter += request.filterName ? request.filterName : "Files";
    filter.push_back(0);
    if (request.extensions && *request.extensions) {
        bool first = true;
        for (const char* e = request.extensions; *e; e += std::strlen(e) + 1) {
            if (!first) filter += ";";
            filter += "*.";
            filter += e;
            first = false;
        }
    } else {
        filter += "*.*";
    }
    filter.push_back(0);
    filter.push_back(0);
    OPENFILENAMEA ofn = {};
    char file[MAX_PATH] = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = GetActiveWindow();
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrInitialDir = request.startFolder && *request.startFolder ? request.startFolder : nullptr;
    ofn.lpstrTitle = request.title;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameA(&ofn)) return false;
    copyOut(chosen, kMaxPath, file);
    return true;
}

} // namespace detail

} // namespace platform
