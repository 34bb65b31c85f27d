/*
 * Reads whole files under a size limit, guards existing files against being overwritten by
 * mistake, and writes output so that the final name appears only when complete. AtomicOutput picks
 * a temporary name beside the target and enters it in a fixed slot table; commit() renames it, and
 * the destructor removes it if that never happened. The signal handler goes through the same table
 * to delete temporaries when the process is interrupted. Each slot's flag says whether its path
 * counts, so the flag and the life of the temporary must stay in step.
 */
#include "FileIo.h"

#include "ToolError.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace tools {

namespace {

// The folder test comes first because fopen can open a folder for reading on Linux, and the
// failure would only show at the first read.
std::FILE* openForRead(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw ToolError("'" + path + "' is a folder, not a file");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw ToolError("cannot open '" + path + "': " + std::strerror(errno));
    return f;
}

// The limit is tested before each block is added, so out never grows past it; a file of exactly
// limit bytes is accepted.
template <class Container> Container readAll(const std::string& path, std::size_t limit) {
    std::FILE* f = openForRead(path);
    Container out;
    unsigned char buf[65536];
    for (;;) {
        std::size_t n = std::fread(buf, 1, sizeof buf, f);
        if (n == 0) break;
        if (out.size() + n > limit) {
            std::fclose(f);
            throw ToolError("'" + path + "' is larger than " + std::to_string(limit) + " bytes");
        }
        out.insert(out.end(), buf, buf + n);
    }
    // fread returns 0 both at the end and on an error. ferror tells them apart and has to be asked
    // before the stream is closed.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw ToolError("cannot read '" + path + "'");
    return out;
}

// Temporaries open now, for the signal handler: fixed slots, so that it reads no structure that an
// interrupted thread may be changing.
constexpr int kSlots = 32;
// Includes the terminating zero, so the longest path held has 4095 characters.
constexpr std::size_t kSlotPath = 4096;
char slotPaths[kSlots][kSlotPath];
std::atomic<bool> slotUsed[kSlots];

// Returns -1 when the path is too long or all slots are taken. Output still works then, but a
// signal leaves that temporary behind.
int claimSlot(const std::string& path) {
    if (path.size() >= kSlotPath) return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        // The load passes over busy slots cheaply; the exchange decides which thread gets a slot
        // when two see it free.
        if (slotUsed[i].load() || !slotUsed[i].compare_exchange_strong(expected, true)) continue;
        // Marked used while its text is written; the handler may then unlink a half-written name,
        // which names no file of ours, and is harmless.
        std::memcpy(slotPaths[i], path.c_str(), path.size() + 1);
        return i;
    }
    return -1;
}

// Accepts the -1 of a failed claim. The old path text stays in the slot, but the handler ignores
// it once the flag is false.
void releaseSlot(int slot) {
    if (slot >= 0) slotUsed[slot].store(false);
}

// Restricted to calls allowed in a signal handler: no allocation, no locks, no stdio. Restoring
// the default action and raising the signal again makes the process end by that signal, so its
// parent sees the true cause.
extern "C" void onTerminatingSignal(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (slotUsed[i].load()) ::unlink(slotPaths[i]);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Compares the files themselves, not the spelling of the paths, so links and relative forms are
// recognised. An error, such as a path that does not exist, counts as different.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

bool isOfKind(const std::string& path, FileKind kind) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char h[12] = {};
    std::size_t n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    if (n == 0) return true; // an empty file holds nothing to lose
    // A tag matches only if the file was long enough to contain it; the zeros that fill a short
    // header are not compared.
    auto is = [&](std::size_t at, const char* tag) {
        return n >= at + 4 && std::memcmp(h + at, tag, 4) == 0;
    };
    switch (kind) {
    case FileKind::Audio:
        return ((is(0, "RIFF") || is(0, "RF64")) && is(8, "WAVE")) || is(0, "fLaC") ||
               (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC")));
    case FileKind::SoundSet:
        return is(0, "ZARN") || is(0, "Zere");
    case FileKind::VstBank:
        return is(0, "CcnK");
    }
    return false;
}

const char* kindName(FileKind kind) {
    switch (kind) {
    case FileKind::Audio:
        return "an audio file";
    case FileKind::SoundSet:
        return "a sound set";
    case FileKind::VstBank:
        return "a VST bank or program file";
    }
    return "";
}

} // namespace

void removeTemporariesOnSignals() {
    static std::atomic<bool> installed{false};
    // exchange lets only the first caller install the handlers, so each AtomicOutput can call this
    // freely.
    if (installed.exchange(true)) return;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal already ignored stays ignored, as SIGHUP is under nohup; installing the handler
        // would undo that.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = onTerminatingSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

void checkOutputPath(const std::string& output, const std::vector<std::string>& inputs, FileKind kind,
                     bool force) {
    if (force) return;
    std::error_code ec;
    const bool exists = std::filesystem::exists(output, ec);
    // Made absolute first because a bare name such as "out.wav" has an empty parent path, which
    // could not be compared with an input folder.
    auto parent = std::filesystem::absolute(output, ec).parent_path().string();
    // With the folder "takes" as input, an existing "takes/a.wav" is refused as output, while a
    // new name in that folder is allowed. Only the direct parent is compared, not folders further
    // up.
    for (const std::string& in : inputs)
        // A folder given as an input stands for the files in it.
        if (!in.empty() && (sameFile(output, in) ||
                            (exists && std::filesystem::is_directory(in, ec) && sameFile(parent, in))))
            throw ToolError("'" + output +
                            "' is one of the inputs: refusing to write over it (--force does)");
    if (std::filesystem::is_directory(output, ec)) throw ToolError("'" + output + "' is a folder");
    if (exists && !isOfKind(output, kind))
        throw ToolError("'" + output + "' exists and is not " + kindName(kind) +
                        ": refusing to write over it (--force does)");
}

std::vector<unsigned char> readFileBytes(const std::string& path, std::size_t limit) {
    return readAll<std::vector<unsigned char>>(path, limit);
}

std::string readFileText(const std::string& path, std::size_t limit) {
    return readAll<std::string>(path, limit);
}

// Only chooses and registers the name; the caller creates the file. "out/a.wav" in process 1234
// gives "out/.a.wav.tmp1234". The name depends on path and process alone, so two objects for the
// same path must not be alive together.
AtomicOutput::AtomicOutput(std::string finalPath) : final_(std::move(finalPath)) {
    std::filesystem::path p(final_);
    // Hidden, beside the final file (same file system, so the rename is atomic) and unique per process.
    std::string name = ".";
    name += p.filename().string();
    name += ".tmp";
    name += std::to_string(::getpid());
    temp_ = (p.parent_path() / name).string();
    removeTemporariesOnSignals();
    slot_ = claimSlot(temp_);
}

AtomicOutput::~AtomicOutput() {
    // The file is removed before the slot is released, so a signal in between still finds the
    // name.
    if (!done_) std::remove(temp_.c_str());
    releaseSlot(slot_);
}

// Call this only after the temporary has been closed, so that all its data has been handed over
// before the rename replaces any earlier file.
void AtomicOutput::commit() {
    if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
        // The message is taken before remove, which may change errno.
        std::string why = std::strerror(errno);
        std::remove(temp_.c_str());
        done_ = true;
        releaseSlot(slot_);
        slot_ = -1;
        throw ToolError("cannot write '" + final_ + "': " + why);
    }
    done_ = true;
    releaseSlot(slot_);
    slot_ = -1;
}

void writeFileAtomically(const std::string& path, const void* data, std::size_t size) {
    AtomicOutput out(path);
    std::FILE* f = std::fopen(out.tempPath().c_str(), "wb");
    if (!f) throw ToolError("cannot write '" + path + "': " + std::strerror(errno));
    bool ok = std::fwrite(data, 1, size, f) == size;
    // The calls stand to the left of && so that they run even after a failed write; otherwise the
    // stream would stay open.
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) throw ToolError("cannot write '" + path + "': " + std::strerror(errno));
    out.commit();
}

// Reads exactly four bytes and needs no terminator. Bytes outside printable ASCII become hex, so a
// zero byte shows as \x00 and the result can be longer than four characters.
std::string fourCCText(const unsigned char* p) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        unsigned char c = p[i];
        if (c >= 32 && c < 127) {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s;
}

} // namespace tools
