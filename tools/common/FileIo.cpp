#include "FileIo.h"

#include "ToolError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace tools {

namespace {

std::FILE* openForRead(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw ToolError("'" + path + "' is a folder, not a file");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw ToolError("cannot open '" + path + "': " + std::strerror(errno));
    return f;
}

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
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw ToolError("cannot read '" + path + "'");
    return out;
}

} // namespace

std::vector<unsigned char> readFileBytes(const std::string& path, std::size_t limit) {
    return readAll<std::vector<unsigned char>>(path, limit);
}

std::string readFileText(const std::string& path, std::size_t limit) {
    return readAll<std::string>(path, limit);
}

AtomicOutput::AtomicOutput(std::string finalPath) : final_(std::move(finalPath)) {
    std::filesystem::path p(final_);
    // Hidden, beside the final file (same file system, so the rename is atomic) and unique per process.
    std::string name = "." + p.filename().string() + ".tmp" + std::to_string(::getpid());
    temp_ = (p.parent_path() / name).string();
}

AtomicOutput::~AtomicOutput() {
    if (!done_) std::remove(temp_.c_str());
}

void AtomicOutput::commit() {
    if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
        std::string why = std::strerror(errno);
        std::remove(temp_.c_str());
        done_ = true;
        throw ToolError("cannot write '" + final_ + "': " + why);
    }
    done_ = true;
}

void writeFileAtomically(const std::string& path, const void* data, std::size_t size) {
    AtomicOutput out(path);
    std::FILE* f = std::fopen(out.tempPath().c_str(), "wb");
    if (!f) throw ToolError("cannot write '" + path + "': " + std::strerror(errno));
    bool ok = std::fwrite(data, 1, size, f) == size;
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) throw ToolError("cannot write '" + path + "': " + std::strerror(errno));
    out.commit();
}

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
