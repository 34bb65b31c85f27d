/*
 * Parses VST bank and program files into an FxFile and builds the chunk forms as byte vectors.
 * readFxFile() loads the bytes and adds the path to parse errors; parseFx() reads the common
 * header, then branches on the tag at byte 8 to take either an opaque chunk or lists of float
 * parameters. Its reads go through Reader, which throws ToolError when the data ends too soon. The
 * write functions lay out the same offsets that parseFx() reads, so a layout change on one side
 * must be matched on the other.
 */
#include "FxBank.h"

#include "FileIo.h"
#include "ToolError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tools {

namespace {

// Packs the first character into the top byte, matching what u32() returns for the same bytes in a
// file: "CcnK" becomes 0x43636E4B. The uint8_t casts keep a character above 0x7F from
// sign-extending over its neighbours.
constexpr std::uint32_t tag(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Holds a reference, so the vector must outlive the reader. at() makes no check of its own;
// callers run need() over the range first.
class Reader {
public:
    explicit Reader(const std::vector<unsigned char>& d) : d_(d) {}
    std::uint32_t u32(std::size_t at) const {
        need(at, 4);
        return readBE32(&d_[at]);
    }
    float f32(std::size_t at) const {
        // Copying the bit pattern avoids a numeric conversion: bytes 3F 80 00 00 give 0x3F800000,
        // which is 1.0f.
        std::uint32_t u = u32(at);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    std::string text(std::size_t at, std::size_t n) const {
        need(at, n);
        std::string s;
        // The name ends at its first zero byte, or fills the whole field when there is none.
        for (std::size_t i = 0; i < n && d_[at + i]; ++i) s += static_cast<char>(d_[at + i]);
        return s;
    }
    void need(std::size_t at, std::size_t n) const {
        // Testing `at` first keeps the subtraction from wrapping, and at + n is not used in the
        // test because it could overflow.
        if (at > d_.size() || n > d_.size() - at)
            throw ToolError("truncated: needs " + std::to_string(at + n) + " bytes, the file has " +
                            std::to_string(d_.size()));
    }
    std::size_t size() const { return d_.size(); }
    const unsigned char* at(std::size_t p) const { return d_.data() + p; }

private:
    const std::vector<unsigned char>& d_;
};

// One 'FxCk' program starting at `at`; answers its length.
std::size_t readParamProgram(const Reader& r, std::size_t at, FxProgram& out) {
    if (r.u32(at) != tag("CcnK"))
        throw ToolError("program at byte " + std::to_string(at) + " does not start with 'CcnK'");
    std::uint32_t n = r.u32(at + 24);
    if (n > 100000)
        throw ToolError("program at byte " + std::to_string(at) + " claims " + std::to_string(n) +
                        " parameters");
    out.name = r.text(at + 28, 28);
    // Checked before the resize, so a false count fails here instead of allocating memory the file
    // cannot fill.
    r.need(at + 56, std::size_t(n) * 4);
    out.params.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) out.params[i] = r.f32(at + 56 + 4 * std::size_t(i));
    // The next program in a bank starts this many bytes on: 2 parameters give 56 + 8 = 64.
    return 56 + 4 * std::size_t(n);
}

} // namespace

std::string fourCCText(std::int32_t id) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(std::uint32_t(id) >> 24),
                                    static_cast<unsigned char>(std::uint32_t(id) >> 16),
                                    static_cast<unsigned char>(std::uint32_t(id) >> 8),
                                    static_cast<unsigned char>(id)};
    return fourCCText(bytes);
}

FxFile parseFx(const std::vector<unsigned char>& data) {
    Reader r(data);
    if (data.size() < 4 || r.u32(0) != tag("CcnK"))
        throw ToolError("not a VST bank or program file (no 'CcnK' magic)");
    FxFile f;
    std::uint32_t kind = r.u32(8);
    f.pluginId = static_cast<std::int32_t>(r.u32(16));
    f.pluginVersion = static_cast<std::int32_t>(r.u32(20));
    std::uint32_t count = r.u32(24);
    if (kind == tag("FBCh") || kind == tag("FxBk")) {
        if (count > 100000) throw ToolError("bank claims " + std::to_string(count) + " programs");
        f.isBank = true;
        f.programCount = static_cast<std::int32_t>(count);
        // Covers the header up to byte 156 even for a parameter bank of 0 programs, where the loop
        // below would read nothing.
        r.need(0, 156);
        if (kind == tag("FBCh")) {
            f.isChunk = true;
            std::uint32_t size = r.u32(156);
            r.need(160, size);
            f.chunk.assign(r.at(160), r.at(160) + size);
        } else {
            std::size_t pos = 156;
            for (std::uint32_t p = 0; p < count; ++p) {
                FxProgram prog;
                pos += readParamProgram(r, pos, prog);
                f.programs.push_back(std::move(prog));
            }
        }
    } else if (kind == tag("FPCh") || kind == tag("FxCk")) {
        f.isBank = false;
        f.programCount = 1;
        if (kind == tag("FPCh")) {
            f.isChunk = true;
            f.programName = r.text(28, 28);
            std::uint32_t size = r.u32(56);
            r.need(60, size);
            f.chunk.assign(r.at(60), r.at(60) + size);
        } else {
            FxProgram prog;
            readParamProgram(r, 0, prog);
            f.programs.push_back(std::move(prog));
        }
    } else {
        throw ToolError("unknown bank format '" + fourCCText(static_cast<std::int32_t>(kind)) + "'");
    }
    return f;
}

FxFile readFxFile(const std::string& path) {
    // Stays outside the try because readFileBytes() already names the file in its own errors.
    std::vector<unsigned char> data = readFileBytes(path, std::size_t(256) << 20);
    try {
        return parseFx(data);
    } catch (const ToolError& e) {
        throw ToolError("bank file '" + path + "': " + e.what());
    }
}

std::vector<unsigned char> writeChunkBank(std::int32_t pluginId, std::int32_t pluginVersion,
                                          std::int32_t programs, const std::vector<unsigned char>& chunk) {
    std::vector<unsigned char> out;
    putBE32(out, tag("CcnK"));
    // The chunk starts at byte 160; less the 8 bytes of the tag and this field, that leaves 152.
    putBE32(out, static_cast<std::uint32_t>(152 + chunk.size())); // everything after this field
    putBE32(out, tag("FBCh"));
    putBE32(out, 2);
    putBE32(out, static_cast<std::uint32_t>(pluginId));
    putBE32(out, static_cast<std::uint32_t>(pluginVersion));
    putBE32(out, static_cast<std::uint32_t>(programs));
    out.insert(out.end(), 128, 0);
    putBE32(out, static_cast<std::uint32_t>(chunk.size()));
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

std::vector<unsigned char> writeChunkProgram(std::int32_t pluginId, std::int32_t pluginVersion,
                                             const std::string& name,
                                             const std::vector<unsigned char>& chunk) {
    std::vector<unsigned char> out;
    putBE32(out, tag("CcnK"));
    putBE32(out, static_cast<std::uint32_t>(52 + chunk.size())); // everything after this field
    putBE32(out, tag("FPCh"));
    putBE32(out, 1);
    putBE32(out, static_cast<std::uint32_t>(pluginId));
    putBE32(out, static_cast<std::uint32_t>(pluginVersion));
    putBE32(out, 1);
    std::size_t at = out.size();
    out.insert(out.end(), 28, 0);
    // At most 27 characters are copied, so the last byte of the field stays zero and ends the
    // name.
    std::memcpy(out.data() + at, name.data(), std::min<std::size_t>(name.size(), 27));
    putBE32(out, static_cast<std::uint32_t>(chunk.size()));
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

} // namespace tools
