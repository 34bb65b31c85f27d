#pragma once
// Bounded whole-file reads and outputs that appear only when complete.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Reads a whole file, refusing one larger than `limit` bytes. Throws ToolError naming the file.
std::vector<unsigned char> readFileBytes(const std::string& path, std::size_t limit = std::size_t(1) << 30);
std::string readFileText(const std::string& path, std::size_t limit = std::size_t(16) << 20);

// An output file written under a temporary name beside its final path and renamed over it by
// commit(); destroyed without commit, the temporary file is removed, so a failed or interrupted run
// never leaves a half-written file under the final name.
class AtomicOutput {
public:
    explicit AtomicOutput(std::string finalPath);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    const std::string& tempPath() const { return temp_; }
    const std::string& finalPath() const { return final_; }
    void commit(); // throws ToolError when the rename fails

private:
    std::string final_;
    std::string temp_;
    bool done_ = false;
    int slot_ = -1; // in the table the signal handler cleans up
};

// Removes the temporaries of every AtomicOutput still open when the process gets SIGINT, SIGTERM or
// SIGHUP, then dies of the signal as it would have. Installed by the first AtomicOutput; a signal the
// process was started ignoring stays ignored.
void removeTemporariesOnSignals();

// What an output file is, judged by its first bytes.
enum class FileKind { Audio, SoundSet, VstBank };
// Refuses (ToolError) to write `output` when it is one of `inputs` (or lies in a folder among them), or when
// it exists, is not empty and is not of `kind`, so that a slip in the order of the arguments never destroys a
// recording, a mapping or a song. `force` writes anyway.
void checkOutputPath(const std::string& output, const std::vector<std::string>& inputs, FileKind kind,
                     bool force);

// Writes bytes to `path` through an AtomicOutput.
void writeFileAtomically(const std::string& path, const void* data, std::size_t size);

// Little-endian field access on byte buffers.
inline std::uint32_t readLE32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::uint32_t readBE32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}
inline void putLE32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void putBE32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Four bytes of a file as text for messages: printable characters as they are, others in hex.
std::string fourCCText(const unsigned char* p);

} // namespace tools
