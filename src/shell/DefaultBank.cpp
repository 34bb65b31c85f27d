// "default.fxb": a published VST bank file in the presets folder that replaces the factory programs
// when an instance is created. Either a chunk bank (our own chunk) or a bank of parameter lists.
#include "shell/VstXSynth.h"

#include "model/Folders.h"
#include "platform/Platform.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace brondel {

namespace {

constexpr std::size_t kHeaderSize = 156;
// No real bank comes near this; a larger file is not read into memory.
constexpr std::size_t kMaxBankFileSize = 64u << 20;

bool littleEndianMachine() {
    const std::uint32_t probe = 0x61626364;
    return std::memcmp(&probe, "abcd", 4) != 0;
}

// A 32-bit big-endian field of the file.
std::uint32_t fieldAt(const std::vector<unsigned char>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    if (littleEndianMachine()) v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    return v;
}

float floatAt(const std::vector<unsigned char>& b, std::size_t at) {
    std::uint32_t bits = fieldAt(b, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

} // namespace

void VstXSynth::loadDefaultBank() {
    char path[kFolderSize];
    joinPaths(path, {presetsFolder(), "default.fxb"});
    std::vector<unsigned char> file;
    // No bank is the normal case; one that cannot be read whole (or is far too large) comes back
    // empty, which the header check then reports.
    if (platform::readWholeFile(path, file, kMaxBankFileSize) == platform::ReadWhole::NotOpened) return;

    const std::uint32_t chunkMagic = file.size() >= kHeaderSize ? fieldAt(file, 0) : 0;
    const std::uint32_t formatMagic = file.size() >= kHeaderSize ? fieldAt(file, 8) : 0;
    if (file.size() < kHeaderSize || chunkMagic != static_cast<std::uint32_t>(vst::kChunkMagic) ||
        (formatMagic != static_cast<std::uint32_t>(vst::kBankMagic) &&
         formatMagic != static_cast<std::uint32_t>(vst::kChunkBankMagic))) {
        platform::messageBox("Default bank error: not an fxp file", "Preset loader");
        return;
    }
    if (fieldAt(file, 16) != static_cast<std::uint32_t>(kUniqueId)) {
        platform::messageBox("Default bank error: wrong unique ID", "Preset loader");
        return;
    }

    if (formatMagic == static_cast<std::uint32_t>(vst::kChunkBankMagic)) {
        if (file.size() < kHeaderSize + 4) return;
        const std::uint32_t size = fieldAt(file, 156);
        // A chunk that claims more bytes than the file holds is refused.
        if (size > file.size() - (kHeaderSize + 4)) return;
        setChunk(file.data() + kHeaderSize + 4, static_cast<vst::int32>(size), false);
        return;
    }

    // Parameter lists: program p's values go into program p through the parameter entry. Programs
    // beyond the instrument's 128 have nowhere to go and are not read.
    const vst::int32 remembered = getProgram();
    const std::uint32_t count = fieldAt(file, 24);
    std::uint64_t position = kHeaderSize;
    for (std::uint32_t p = 0; p < count && p < static_cast<std::uint32_t>(kNumPrograms); ++p) {
        if (position + 28 > file.size()) break;
        setProgram(static_cast<vst::int32>(p));
        const std::uint32_t n = fieldAt(file, static_cast<std::size_t>(position + 24));
        // Values beyond the table's 84 have no parameter to go to.
        for (std::uint32_t i = 0; i < n && i < static_cast<std::uint32_t>(kNumParams); ++i) {
            const std::uint64_t at = position + 56 + 4ull * i;
            if (at + 4 > file.size()) break;
            // Outside data: made usable as a chunk's values are.
            setParameter(static_cast<vst::int32>(i),
                         incomingParam(static_cast<int>(i), floatAt(file, static_cast<std::size_t>(at))));
        }
        position += 56 + 4ull * n;
    }
    setProgram(remembered);
}

} // namespace brondel
