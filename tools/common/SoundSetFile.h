#pragma once
// Sound-set files (".ZARNsnd", and ".VazuvSND" in the same layout): writing them, and reading their
// layout with every rule the instrument's reader applies, explained zone by zone.
//
// Layout, little-endian: a 196-byte header whose first four bytes are the magic ("ZARN" or "Zere"),
// the zone count, then per zone eleven int32 fields (spare, length, velocity low/high, key low/high,
// loop start, inclusive loop end, root key, sample rate, spare) and `length` float32 samples, then a
// 7744-byte trailer (its first four bytes skipped by the reader, the rest kept with the set).
#include "NoteNames.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

constexpr std::size_t kSoundSetHeaderSize = 196;
constexpr std::size_t kZoneHeaderSize = 44;
constexpr std::size_t kTrailerSize = 7744;

struct Zone {
    int keyLow = 0, keyHigh = 127;
    int velLow = 0, velHigh = 127;
    int rootKey = 60;
    int sampleRate = 44100;
    std::int64_t loopStart = -1; // first loop sample, -1 when the zone does not loop
    std::int64_t loopEnd = -1;   // last loop sample (inclusive), -1 when the zone does not loop
    std::vector<float> samples;
    std::int32_t spare0 = 0, spare40 = 0; // header fields the instrument does not interpret

    bool loops() const { return loopStart >= 0 && loopEnd > 0; }
    bool operator==(const Zone&) const = default;
};

struct SoundSet {
    std::string magic = "ZARN";
    std::vector<Zone> zones;
    std::vector<unsigned char> trailer; // the 7744 trailer bytes; empty writes zeros
};

// The magic a file name asks for: "Zere" for ".VazuvSND", else "ZARN".
std::string magicForPath(const std::string& path);

std::vector<unsigned char> encodeSoundSet(const SoundSet& set); // ToolError for a zone that breaks a rule
void writeSoundSet(const std::string& path, const SoundSet& set);

// What the reader makes of one zone.
struct ZoneReport {
    std::size_t offset = 0;          // of the zone header in the file
    std::int32_t fields[11] = {};    // as stored
    bool complete = false;           // header and all samples present
    bool loads = false;              // the reader keeps it (complete, no error)
    std::vector<std::string> errors; // rules broken: the zone is unusable or the reader refuses the file
    std::vector<std::string> notes;  // legal but probably not what was meant
};

struct SoundSetReport {
    std::size_t fileSize = 0;
    std::string magic;
    bool magicOk = false;
    std::int64_t zoneCount = -1; // -1: not present
    std::vector<ZoneReport> zones;
    std::size_t trailerBytes = 0;    // of the 7744
    std::size_t extraBytes = 0;      // after the trailer
    std::vector<std::string> errors; // about the whole file
    std::vector<std::string> notes;
    bool loadable() const; // the reader loads it with every zone usable
};

// Reads the layout; fills `set` (when given) with every complete zone.
SoundSetReport inspectSoundSet(const std::vector<unsigned char>& data, SoundSet* set = nullptr);
// Loads a file for use (export, round trips); ToolError naming the file, the zone and the problem.
SoundSet readSoundSet(const std::string& path);

} // namespace tools
