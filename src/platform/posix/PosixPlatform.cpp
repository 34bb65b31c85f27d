// POSIX back end. The settings store is a small text file, the stand-in of the registry key; folders
// follow the XDG conventions.
#include "platform/Platform.h"
#include "platform/PlatformInternal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <new>
#include <semaphore.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

std::mutex settingsMutex;
std::string settingsMaker = "Quarrow";
std::string settingsProduct = "Brondel";

void copyOut(char* out, int size, const std::string& s) {
    if (size <= 0) return;
    std::size_t n =
        s.size() < static_cast<std::size_t>(size - 1) ? s.size() : static_cast<std::size_t>(size - 1);
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

std::string envOr(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
}

std::string homeFolder() {
    return envOr("HOME");
}

// Opens a regular file so that opening cannot block: a plain open of a FIFO waits for a writer for
// ever, and a device may do anything on open. A folder, FIFO, socket or device at the path is refused,
// before opening and again on the open descriptor (the path may have changed in between). -1 when
// refused or when the open fails.
int openRegular(const char* native, const detail::OpenMode& mode) {
    struct stat st;
    if (::stat(native, &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return -1;
        }
    } else if (!mode.create || errno != ENOENT) {
        return -1;
    }
    int flags = (mode.read && mode.write ? O_RDWR
                 : mode.write            ? O_WRONLY
                                         : O_RDONLY) |
                O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (mode.create) flags |= O_CREAT;
    if (mode.exclusive) flags |= O_EXCL;
    if (mode.append) flags |= O_APPEND;
    int fd;
    do fd = ::open(native, flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int status = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 || (mode.truncate && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// The whole of a regular file, refused when it holds more than `limit` bytes.
bool readWholeFile(const char* native, std::string& out, std::size_t limit) {
    detail::OpenMode mode;
    detail::parseOpenMode("rb", mode);
    int fd = openRegular(native, mode);
    if (fd < 0) return false;
    out.clear();
    char buf[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > limit) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

// The settings file: $XDG_CONFIG_HOME (else ~/.config) / <maker> / <product> / settings.
std::string settingsPath() {
    std::string base = envOr("XDG_CONFIG_HOME");
    if (base.empty()) {
        std::string home = homeFolder();
        if (home.empty()) return {};
        base = home + "/.config";
    }
    return base + "/" + settingsMaker + "/" + settingsProduct + "/settings";
}

// One line per value: name=value, with backslash escapes for the backslash and line breaks so that any
// text survives. Registry value names are compared without regard to case.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool sameName(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

using Settings = std::vector<std::pair<std::string, std::string>>;

// Reads the settings file; false when it does not exist or cannot be read. A file larger than any
// real settings file is refused rather than read.
bool loadSettings(const std::string& path, Settings& out) {
    std::string text;
    if (!readWholeFile(path.c_str(), text, 1u << 20)) return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        out.emplace_back(unescape(line.substr(0, eq)), unescape(line.substr(eq + 1)));
    }
    return true;
}

bool saveSettings(const std::string& path, const Settings& s) {
    std::string text;
    for (const auto& [name, value] : s) text += escape(name) + "=" + escape(value) + "\n";
    return writeFileAtomically(path.c_str(), text.data(), text.size());
}

bool ensureParent(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return true;
    return makeFolders(path.substr(0, slash).c_str());
}

// Opens the key as the registry does with create-if-missing: `created` tells that it did not exist.
bool openKey(const std::string& path, Settings& s, bool& created) {
    created = false;
    if (path.empty()) return false;
    if (loadSettings(path, s)) return true;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return false; // exists but unreadable
    if (!ensureParent(path) || !saveSettings(path, s)) return false;
    created = true;
    return true;
}

} // namespace

void setSettingsKey(const char* maker, const char* product) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    settingsMaker = maker ? maker : "";
    settingsProduct = product ? product : "";
}

bool readSetting(const char* name, char* value) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    Settings s;
    bool created;
    if (!openKey(settingsPath(), s, created) || created) return false;
    for (const auto& [n, v] : s) {
        if (sameName(n, name)) {
            copyOut(value, kMaxPath, v);
            return true;
        }
    }
    return false;
}

bool writeSetting(const char* name, const char* value) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    std::string path = settingsPath();
    Settings s;
    bool created;
    if (!openKey(path, s, created)) return false;
    // Registry strings are at most 259 characters here.
    std::string v(value ? value : "");
    if (v.size() > kMaxPath - 1) v.resize(kMaxPath - 1);
    bool found = false;
    for (auto& [n, old] : s) {
        if (sameName(n, name)) {
            old = v;
            found = true;
        }
    }
    if (!found) s.emplace_back(name, v);
    return saveSettings(path, s);
}

bool commonAppDataFolder(char* out) {
    std::string base = envOr("BRONDEL_DATA_HOME");
    if (base.empty()) base = envOr("XDG_DATA_HOME");
    if (base.empty()) {
        std::string home = homeFolder();
        if (home.empty()) return false;
        base = home + "/.local/share";
    }
    if (base.size() >= kMaxPath) return false;
    copyOut(out, kMaxPath, base);
    return true;
}

bool modulePath(char* out) {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&modulePath), &info) || !info.dli_fname) return false;
    char resolved[PATH_MAX];
    const char* p = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    if (std::strlen(p) >= kMaxPath) return false;
    copyOut(out, kMaxPath, p);
    return true;
}

char pathSeparator() {
    return '/';
}

bool samePath(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (isSeparator(x) && isSeparator(y)) continue;
        if (x != y) return false;
        if (!x) return true;
    }
}

void nativePath(const char* path, char* out, int size) {
    if (size <= 0) return;
    int i = 0;
    for (; path && path[i] && i < size - 1; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
    out[i] = 0;
}

std::FILE* openFile(const char* path, const char* mode) {
    if (!path || !*path || std::strlen(path) >= kMaxPath) return nullptr;
    detail::OpenMode m;
    if (!detail::parseOpenMode(mode, m)) return nullptr;
    char native[kMaxPath];
    nativePath(path, native);
    int fd = openRegular(native, m);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, m.stdioMode);
    if (!f) ::close(fd);
    return f;
}

bool fileExists(const char* path) {
    char native[kMaxPath];
    nativePath(path, native);
    struct stat st;
    return ::stat(native, &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const char* path) {
    char native[kMaxPath];
    nativePath(path, native);
    struct stat st;
    return ::stat(native, &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeFileAtomically(const char* path, const void* data, std::size_t size) {
    // A cut path would name another file.
    if (!path || !*path || std::strlen(path) >= kMaxPath) return false;
    char native[kMaxPath];
    nativePath(path, native);
    const std::size_t nameAt = detail::fileNameStart(native);
    const std::string prefix(native, nameAt), name(native + nameAt);
    if (name.empty()) return false;
    detail::removeStaleTemporaries(prefix, name);
    const std::string tmp = prefix + detail::temporaryName(name, static_cast<unsigned long>(::getpid()));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    bool ok = true;
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), native) != 0) ok = false;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

bool replaceFile(const char* from, const char* to) {
    if (!from || !to || std::strlen(from) >= kMaxPath || std::strlen(to) >= kMaxPath) return false;
    char a[kMaxPath], b[kMaxPath];
    nativePath(from, a);
    nativePath(to, b);
    return ::rename(a, b) == 0;
}

ReadOnlyFile::~ReadOnlyFile() {
    close();
}

bool ReadOnlyFile::open(const char* path) {
    close();
    if (!path || !*path || std::strlen(path) >= kMaxPath) return false;
    detail::OpenMode mode;
    detail::parseOpenMode("rb", mode);
    char native[kMaxPath];
    nativePath(path, native);
    const int fd = openRegular(native, mode);
    if (fd < 0) return false;
    handle_ = fd;
    return true;
}

void ReadOnlyFile::close() {
    if (handle_ != kClosed) ::close(static_cast<int>(handle_));
    handle_ = kClosed;
}

std::int64_t ReadOnlyFile::size() const {
    struct stat st;
    if (handle_ == kClosed || ::fstat(static_cast<int>(handle_), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool ReadOnlyFile::readAt(std::int64_t offset, void* out, std::size_t count) const {
    if (handle_ == kClosed || offset < 0) return false;
    auto* p = static_cast<char*>(out);
    while (count > 0) {
        const ssize_t n = ::pread(static_cast<int>(handle_), p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false; // an error, or the end of a file shorter than asked
        p += n;
        offset += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

static_assert(sizeof(sem_t) <= 48 && alignof(sem_t) <= 16);

Semaphore::Semaphore() {
    valid_ = ::sem_init(new (storage_) sem_t, 0, 0) == 0;
}

Semaphore::~Semaphore() {
    if (valid_) ::sem_destroy(reinterpret_cast<sem_t*>(storage_));
}

void Semaphore::post() {
    if (valid_) ::sem_post(reinterpret_cast<sem_t*>(storage_));
}

void Semaphore::wait() {
    if (!valid_) return;
    while (::sem_wait(reinterpret_cast<sem_t*>(storage_)) != 0 && errno == EINTR) {
    }
}

bool listFolder(const char* folder, FolderEntryFn entry, void* user) {
    char native[kMaxPath];
    nativePath(folder, native);
    DIR* d = ::opendir(native[0] ? native : ".");
    if (!d) return false;
    std::string base(native);
    while (dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        bool dir;
        if (e->d_type == DT_DIR)
            dir = true;
        else if (e->d_type == DT_REG)
            dir = false;
        else {
            // Links are taken for what they name; FIFOs, sockets and devices are left out, as no
            // file can be read from them.
            struct stat st;
            std::string full = base + "/" + e->d_name;
            if (::stat(full.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) continue;
            dir = S_ISDIR(st.st_mode);
        }
        entry(user, e->d_name, dir);
    }
    ::closedir(d);
    return true;
}

namespace detail {
bool processAlive(unsigned long pid) {
    // An id no process can have is not known to be gone; age alone decides for it.
    if (pid == 0 || pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return true;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

double secondsSinceWritten(const char* path) {
    struct stat st;
    if (::lstat(path, &st) != 0) return -1.0;
    return std::difftime(std::time(nullptr), st.st_mtime);
}

bool removeFile(const char* path) {
    return ::unlink(path) == 0;
}

void systemMessageBox(const char* text, const char* caption) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
}
void systemBusyCursor(bool) {}
bool systemClipboard(const char*) {
    return false;
}
bool systemFileDialog(const FileDialogRequest&, char*) {
    return false;
}
} // namespace detail

} // namespace platform
