#pragma once
// SoundFont 2 files: the RIFF layout read with every chunk size and every index checked against the
// file, and a preset resolved into the regions a player makes of it (preset zones over instrument
// zones, global zones as defaults, preset values added to the instrument's).
//
// Only the structure is read at once; sample data is read on demand, a sample at a time, since a
// font may be hundreds of megabytes and a sound set needs a few of its samples.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tools::sf2 {

// Where the bytes come from: a file read piece by piece, or bytes in memory.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Exactly `n` bytes at `offset`, or ToolError.
    virtual void read(std::uint64_t offset, void* out, std::size_t n) = 0;
};
std::unique_ptr<Source> openFile(const std::string& path);
std::unique_ptr<Source> inMemory(const unsigned char* data, std::size_t size); // the bytes are copied

// True when the first bytes are those of a SoundFont ("RIFF", size, "sfbk").
bool looksLikeFont(const unsigned char* head, std::size_t n);

enum Gen : int {
    kStartAddrsOffset = 0,
    kEndAddrsOffset = 1,
    kStartloopAddrsOffset = 2,
    kEndloopAddrsOffset = 3,
    kStartAddrsCoarseOffset = 4,
    kEndAddrsCoarseOffset = 12,
    kPan = 17,
    kInstrument = 41,
    kKeyRange = 43,
    kVelRange = 44,
    kStartloopAddrsCoarseOffset = 45,
    kKeynum = 46,
    kVelocity = 47,
    kInitialAttenuation = 48,
    kEndloopAddrsCoarseOffset = 50,
    kCoarseTune = 51,
    kFineTune = 52,
    kSampleId = 53,
    kSampleModes = 54,
    kScaleTuning = 56,
    kExclusiveClass = 57,
    kOverridingRootKey = 58,
    kGeneratorCount = 61,
};
const char* generatorName(int oper); // "coarseTune"; "generator N" for unknown ones

struct Generator {
    std::uint16_t oper = 0;
    std::uint16_t amount = 0;
    int value() const { return static_cast<std::int16_t>(amount); } // signed generators
    int lo() const { return amount & 0xFF; }                        // ranges
    int hi() const { return amount >> 8; }
};

// A zone as stored: its generators in file order, and whether modulators come with it.
struct Zone {
    std::vector<Generator> gens;
    bool modulators = false;
};

struct Preset {
    std::string name;
    int program = 0, bank = 0;
    std::vector<Zone> zones;
};

struct Instrument {
    std::string name;
    std::vector<Zone> zones;
};

enum SampleType : int { kMono = 1, kRight = 2, kLeft = 4, kLinked = 8, kCompressed = 0x10, kRom = 0x8000 };

struct SampleHeader {
    std::string name;
    std::uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0; // in sample points; ends exclusive
    std::uint32_t sampleRate = 0;
    int originalKey = 60; // 255 ("unpitched") reads as 60
    int correction = 0;   // cents
    int link = 0;         // partner of a stereo half
    int type = kMono;
};

struct Font {
    std::string label; // how messages name the file
    int versionMajor = 0, versionMinor = 0;
    std::string name, copyright, comment, engineer, product, software; // INFO texts, may be empty
    std::vector<Preset> presets;                                       // without the terminal record
    std::vector<Instrument> instruments;
    std::vector<SampleHeader> samples;
    std::uint64_t smplOffset = 0; // of the 16-bit sample points in the file
    std::uint32_t samplePoints = 0;
    std::uint64_t sm24Offset = 0; // of the optional low bytes of 24-bit samples
    bool has24 = false;
};

// The whole structure, no sample data. ToolError naming `label` and what is wrong.
Font readFont(Source& source, const std::string& label);

// Sample points [first, end) as floats in -1..1, with the 24-bit low bytes when the font has them.
std::vector<float> readPoints(Source& source, const Font& font, std::uint32_t first, std::uint32_t end);

// What a player makes of one instrument zone under one preset zone.
struct Region {
    std::size_t instrument = 0;
    std::size_t sample = 0;
    int keyLow = 0, keyHigh = 127, velLow = 0, velHigh = 127;
    int rootKey = 60;      // the overriding root key, else the sample's
    int coarseTune = 0;    // semitones, preset and instrument added
    int fineTune = 0;      // cents, preset and instrument added (the sample's correction not included)
    int scaleTuning = 100; // cents per key
    int keynum = -1;       // a key every note plays as, -1 none
    int sampleModes = 0;   // 0 no loop, 1 loop, 3 loop while the key is held
    int attenuation = 0;   // centibels, preset and instrument added
    std::int64_t start = 0, end = 0, loopStart = 0, loopEnd = 0; // sample points, offsets applied
    std::vector<int> unheld; // generators set away from their defaults that only a player can carry out
    bool modulators = false; // the zones carry modulators of their own
};

// The regions of presets[index], in the order a player would find them. ToolError for a preset whose
// zones point outside the file's tables.
std::vector<Region> resolvePreset(const Font& font, std::size_t index);

} // namespace tools::sf2
