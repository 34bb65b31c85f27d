/*
 * Reads a SoundFont 2 file in three stages that share one Source and one Font. readFont walks the
 * RIFF chunks, loads the index tables and turns them into presets, instruments and sample headers,
 * keeping just the offsets of the sample data. resolvePreset then works on the Font alone and
 * combines preset zones with instrument zones into regions. readPoints goes back to the source for
 * a span of sample points, so it needs the same source the Font was read from. Problems found in
 * the data are thrown as ToolError.
 */
#include "Sf2.h"

#include "FileIo.h"
#include "ToolError.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace tools::sf2 {

namespace {

// Takes over an open FILE and closes it on destruction. The size is the one given at construction,
// so reads are checked against that and not against later growth of the file.
class FileSource : public Source {
public:
    FileSource(std::FILE* f, std::uint64_t size, std::string path)
        : f_(f), size_(size), path_(std::move(path)) {}
    ~FileSource() override { std::fclose(f_); }
    std::uint64_t size() const override { return size_; }
    void read(std::uint64_t offset, void* out, std::size_t n) override {
        // The offset is tested first so that the subtraction cannot wrap; adding offset and n
        // instead could overflow for huge values and pass the test.
        if (offset > size_ || n > size_ - offset)
            throw ToolError("'" + path_ + "' is cut short: " + std::to_string(n) + " bytes at byte " +
                            std::to_string(offset) + " lie past its end");
        // A short read counts as a failure too, so the caller gets all n bytes or an exception.
        if (fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0 || std::fread(out, 1, n, f_) != n)
            throw ToolError("'" + path_ + "' cannot be read at byte " + std::to_string(offset));
    }

private:
    std::FILE* f_;
    std::uint64_t size_;
    std::string path_;
};

// Keeps its own copy of the bytes, so the caller's buffer may go away after construction. The
// bounds test has the same form as that of the file source.
class MemorySource : public Source {
public:
    MemorySource(const unsigned char* data, std::size_t size) : bytes_(data, data + size) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void read(std::uint64_t offset, void* out, std::size_t n) override {
        if (offset > bytes_.size() || n > bytes_.size() - offset)
            throw ToolError("the font is cut short: " + std::to_string(n) + " bytes at byte " +
                            std::to_string(offset) + " lie past its end");
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (n) std::memcpy(out, bytes_.data() + offset, n);
    }

private:
    std::vector<unsigned char> bytes_;
};

// Assembles the value from single bytes, so neither the host's byte order nor the alignment of p
// matters: 34 12 in hex gives 0x1234. The caller guarantees two readable bytes.
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The offset points past the 8-byte header, and the size is the stored one, without the pad byte
// that follows odd sizes.
struct Chunk {
    std::string id;
    std::uint64_t offset = 0; // of the chunk's data
    std::uint32_t size = 0;
};

std::string idText(const unsigned char* p) {
    return fourCCText(p);
}

// The chunks between `begin` and `end`, each checked to lie inside that span.
std::vector<Chunk> chunksIn(Source& src, std::uint64_t begin, std::uint64_t end, const std::string& label,
                            const std::string& where) {
    std::vector<Chunk> out;
    std::uint64_t pos = begin;
    // Fewer than 8 bytes left over cannot hold a header and are ignored. The condition also keeps
    // end - c.offset below from going negative.
    while (pos + 8 <= end) {
        // Empty chunks take just 8 bytes each, so a large span could otherwise fill memory with
        // chunk records.
        if (out.size() >= 4096) throw ToolError(label + ": " + where + " holds more than 4096 chunks");
        unsigned char h[8];
        src.read(pos, h, 8);
        Chunk c;
        c.id = std::string(reinterpret_cast<const char*>(h), 4);
        c.size = readLE32(h + 4);
        c.offset = pos + 8;
        if (c.size > end - c.offset)
            throw ToolError(label + ": chunk '" + idText(h) + "' in " + where + " at byte " +
                            std::to_string(pos) + " claims " + std::to_string(c.size) + " bytes, but only " +
                            std::to_string(end - c.offset) + " remain");
        out.push_back(c);
        // RIFF pads chunks to even length: data at 20 with size 5 puts the next header at 26. A
        // missing pad byte at the very end moves pos one past end, which simply stops the loop.
        pos = c.offset + c.size + (c.size & 1);
    }
    return out;
}

// The first match wins when an id occurs twice. The pointer refers into the given vector, so that
// vector must outlive it and stay unchanged.
const Chunk* find(const std::vector<Chunk>& chunks, const char* id) {
    for (const Chunk& c : chunks)
        if (c.id == id) return &c;
    return nullptr;
}

// A zero-terminated text field, with anything unprintable shown as '?'.
std::string text(const unsigned char* p, std::size_t n) {
    // Reading stops at the first zero or after n bytes, so a 20-byte name that fills its field
    // needs no terminator. Bytes from 128 up pass through unchanged, since they may belong to some
    // wider encoding; trailing spaces are padding and are dropped.
    std::string s;
    for (std::size_t i = 0; i < n && p[i]; ++i)
        s += (p[i] >= 32 && p[i] < 127) || p[i] >= 128 ? char(p[i]) : '?';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Allocates the full stored size before reading, so the caller should limit the size first, as
// table does.
std::vector<unsigned char> readChunk(Source& src, const Chunk& c) {
    std::vector<unsigned char> data(c.size);
    src.read(c.offset, data.data(), data.size());
    return data;
}

// Limit for a single table, 64 MiB, checked before anything is allocated for it.
constexpr std::uint32_t kMostTableBytes = 64u << 20;
// Limit for one readPoints call: 268435456 points, which already take 512 MiB as 16-bit words and
// twice that as floats.
constexpr std::uint32_t kMostPoints = 1u << 28;

// One of the nine tables of the 'pdta' list: whole records, at least the terminal one.
std::vector<unsigned char> table(Source& src, const std::vector<Chunk>& pdta, const char* id,
                                 std::size_t record, const std::string& label, std::size_t& count) {
    const Chunk* c = find(pdta, id);
    if (!c) throw ToolError(label + ": the font has no '" + std::string(id) + "' table");
    // Real fonts keep their tables in a few megabytes; a sparse file may claim gigabytes.
    if (c->size > kMostTableBytes)
        throw ToolError(label + ": its '" + std::string(id) + "' table claims " + std::to_string(c->size) +
                        " bytes, more than a font needs");
    // The second test is needed because a size of 0 is a whole multiple of the record size. It
    // guarantees a count of at least 1, so the terminal record can be relied on.
    if (c->size % record != 0 || c->size < record)
        throw ToolError(label + ": its '" + std::string(id) + "' table is " + std::to_string(c->size) +
                        " bytes, not a whole number of " + std::to_string(record) + "-byte records");
    count = c->size / record;
    return readChunk(src, *c);
}

// Bag tables give each zone its first generator and modulator; the next bag's index ends it.
struct BagIndex {
    std::uint16_t gen, mod;
};

std::vector<Zone> zonesOf(std::size_t bagBegin, std::size_t bagEnd, const std::vector<BagIndex>& bags,
                          const std::vector<Generator>& gens, std::size_t modCount, const std::string& label,
                          const std::string& owner) {
    std::vector<Zone> zones;
    // Reads bags[b + 1], so bagEnd itself must be a valid index; readFont checks that before
    // calling. With generator indexes 0, 3, 7 in bags 0 to 2, the range 0..2 makes two zones,
    // holding generators 0-2 and 3-6.
    for (std::size_t b = bagBegin; b < bagEnd; ++b) {
        std::size_t g0 = bags[b].gen, g1 = bags[b + 1].gen, m0 = bags[b].mod, m1 = bags[b + 1].mod;
        // The indexes must not run backwards, or the iterator range below would be invalid. An end
        // equal to the table size is fine, because ends are exclusive.
        if (g0 > g1 || g1 > gens.size() || m0 > m1 || m1 > modCount)
            throw ToolError(label + ": " + owner +
                            " has a zone whose generators or modulators lie outside "
                            "the font's tables");
        Zone z;
        z.gens.assign(gens.begin() + std::ptrdiff_t(g0), gens.begin() + std::ptrdiff_t(g1));
        // Modulators are noted as present but not decoded; resolvePreset passes the flag on to the
        // region.
        z.modulators = m1 > m0;
        zones.push_back(std::move(z));
    }
    return zones;
}

// The data must hold 4 * count bytes, which table has ensured by deriving the count from the size.
void readBags(const std::vector<unsigned char>& data, std::size_t count, std::vector<BagIndex>& out) {
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = {le16(&data[4 * i]), le16(&data[4 * i + 2])};
}

// The amount stays a raw 16-bit word, because its meaning depends on the operator: a signed value,
// a low and high pair, or an index. The reader picks by calling value(), lo() and hi() or by using
// amount directly.
void readGens(const std::vector<unsigned char>& data, std::size_t count, std::vector<Generator>& out) {
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = {le16(&data[4 * i]), le16(&data[4 * i + 2])};
}

// A zone's generators as one slot per operator, later ones replacing earlier ones.
struct GenSet {
    std::array<bool, kGeneratorCount> set{};
    std::array<Generator, kGeneratorCount> gen{};
    bool modulators = false;

    // Adds a zone's generators up to and including `last` (generators after it are to be ignored).
    void add(const Zone& z, int last) {
        // Adding up rather than assigning keeps the flag of a global zone when a local zone is
        // laid over it.
        modulators |= z.modulators;
        for (const Generator& g : z.gens) {
            // Unknown operators are skipped before they can index past the arrays.
            if (g.oper >= kGeneratorCount) continue;
            set[g.oper] = true;
            gen[g.oper] = g;
            if (g.oper == last) break;
        }
    }
    // The operator must lie in 0..kGeneratorCount-1; it is not checked here. Generators read from
    // a file are filtered in add.
    bool has(int oper) const { return set[std::size_t(oper)]; }
    // Reads the amount as signed, so it suits tunings and offsets but not indexes or ranges, which
    // go through gen directly.
    int value(int oper, int fallback) const { return has(oper) ? gen[std::size_t(oper)].value() : fallback; }
};

// True when the generator occurs anywhere in the zone, not just in last place. Whatever follows it
// is then cut off by GenSet::add. A zone without it is either the global zone, if it comes first,
// or is skipped.
bool endsWith(const Zone& z, int oper) {
    for (const Generator& g : z.gens)
        if (g.oper == oper) return true;
    return false;
}

// Defaults of the generators a sound set cannot carry out; set elsewhere, they are worth a word.
int playerDefault(int oper) {
    // The -12000 group covers the delay, attack, hold, decay and release times of the two
    // envelopes and the delays of the two LFOs. Sustain levels and LFO frequencies fall through to
    // 0. Velocity uses -1 for "not forced", since 0 is a value a zone could set.
    switch (oper) {
    case 8:
        return 13500;
    case 21:
    case 23:
    case 25:
    case 26:
    case 27:
    case 28:
    case 30:
    case 33:
    case 34:
    case 35:
    case 36:
    case 38:
        return -12000;
    case kVelocity:
        return -1;
    default:
        return 0;
    }
}

// Selects the operators that Region has no field for, such as filter, LFO, envelope, effect send
// and pan settings. Address offsets, ranges, tuning, attenuation and loop modes are left out
// because resolvePreset works them into the region itself. A generator given its own field in
// Region should be removed here, or it will still be reported as unheld.
bool playerOnly(int oper) {
    return (oper >= 5 && oper <= 11) || oper == 13 || (oper >= 15 && oper <= 17) ||
           (oper >= 21 && oper <= 40) || oper == kVelocity || oper == kExclusiveClass;
}

// Limit per preset. Preset zones multiply with instrument zones, so small tables can describe a
// huge number of regions: 1000 zones over an instrument of 1000 zones would make a million.
constexpr std::size_t kMostRegions = 1 << 16;

} // namespace

std::unique_ptr<Source> openFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw ToolError("'" + path + "' cannot be opened");
    struct stat st {};
    // Opening a directory for reading can succeed on POSIX systems, and a pipe has no usable size,
    // so the file type is checked and not just the open.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        // No FileSource owns the handle yet, so it has to be closed by hand before throwing.
        std::fclose(f);
        throw ToolError("'" + path + "' is not a file");
    }
    return std::make_unique<FileSource>(f, std::uint64_t(st.st_size), path);
}

std::unique_ptr<Source> inMemory(const unsigned char* data, std::size_t size) {
    return std::make_unique<MemorySource>(data, size);
}

// Needs 12 bytes, since the form type sits behind the 4-byte size. The size itself is not judged
// here; readFont does that.
bool looksLikeFont(const unsigned char* head, std::size_t n) {
    return n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "sfbk", 4) == 0;
}

const char* generatorName(int oper) {
    // The position in this list is the operator number, so the order must match the Gen enum:
    // entry 51 is "coarseTune", as kCoarseTune is 51. Unused and reserved numbers keep their
    // places for that reason.
    static const char* const names[kGeneratorCount] = {"startAddrsOffset",
                                                       "endAddrsOffset",
                                                       "startloopAddrsOffset",
                                                       "endloopAddrsOffset",
                                                       "startAddrsCoarseOffset",
                                                       "modLfoToPitch",
                                                       "vibLfoToPitch",
                                                       "modEnvToPitch",
                                                       "initialFilterFc",
                                                       "initialFilterQ",
                                                       "modLfoToFilterFc",
                                                       "modEnvToFilterFc",
                                                       "endAddrsCoarseOffset",
                                                       "modLfoToVolume",
                                                       "unused1",
                                                       "chorusEffectsSend",
                                                       "reverbEffectsSend",
                                                       "pan",
                                                       "unused2",
                                                       "unused3",
                                                       "unused4",
                                                       "delayModLFO",
                                                       "freqModLFO",
                                                       "delayVibLFO",
                                                       "freqVibLFO",
                                                       "delayModEnv",
                                                       "attackModEnv",
                                                       "holdModEnv",
                                                       "decayModEnv",
                                                       "sustainModEnv",
                                                       "releaseModEnv",
                                                       "keynumToModEnvHold",
                                                       "keynumToModEnvDecay",
                                                       "delayVolEnv",
                                                       "attackVolEnv",
                                                       "holdVolEnv",
                                                       "decayVolEnv",
                                                       "sustainVolEnv",
                                                       "releaseVolEnv",
                                                       "keynumToVolEnvHold",
                                                       "keynumToVolEnvDecay",
                                                       "instrument",
                                                       "reserved1",
                                                       "keyRange",
                                                       "velRange",
                                                       "startloopAddrsCoarseOffset",
                                                       "keynum",
                                                       "velocity",
                                                       "initialAttenuation",
                                                       "reserved2",
                                                       "endloopAddrsCoarseOffset",
                                                       "coarseTune",
                                                       "fineTune",
                                                       "sampleID",
                                                       "sampleModes",
                                                       "reserved3",
                                                       "scaleTuning",
                                                       "exclusiveClass",
                                                       "overridingRootKey",
                                                       "unused5",
                                                       "endOper"};
    if (oper >= 0 && oper < kGeneratorCount) return names[oper];
    return "an unknown generator";
}

Font readFont(Source& src, const std::string& label) {
    Font font;
    font.label = label;
    unsigned char head[12];
    if (src.size() < 12) throw ToolError(label + ": too short to be a SoundFont");
    src.read(0, head, 12);
    if (!looksLikeFont(head, 12)) throw ToolError(label + ": not a SoundFont (no RIFF 'sfbk' header)");
    // Computed in 64 bits, because a stored size close to 4 GiB plus 8 would wrap in 32 bits and
    // look tiny.
    const std::uint64_t riffEnd = 8 + std::uint64_t(readLE32(head + 4));
    // A file longer than its header says is accepted, and the bytes after riffEnd are not looked
    // at.
    if (riffEnd > src.size())
        throw ToolError(label + ": cut short: its header promises " + std::to_string(riffEnd) +
                        " bytes, the file has " + std::to_string(src.size()));
    std::vector<Chunk> top = chunksIn(src, 12, riffEnd, label, "the file");
    // These point into top, which must therefore stay unchanged until the last of them has been
    // used.
    const Chunk *info = nullptr, *sdta = nullptr, *pdta = nullptr;
    for (const Chunk& c : top) {
        // A list starts with a 4-byte type, and the size test makes sure it can be read. It also
        // keeps the "+ 4" spans below from starting behind their end.
        if (c.id != "LIST" || c.size < 4) continue;
        char type[4];
        src.read(c.offset, type, 4);
        // The first list of each type counts; repeated ones are ignored.
        if (std::memcmp(type, "INFO", 4) == 0 && !info) info = &c;
        if (std::memcmp(type, "sdta", 4) == 0 && !sdta) sdta = &c;
        if (std::memcmp(type, "pdta", 4) == 0 && !pdta) pdta = &c;
    }
    if (!info || !sdta || !pdta) throw ToolError(label + ": a SoundFont needs INFO, sdta and pdta lists");

    for (const Chunk& c : chunksIn(src, info->offset + 4, info->offset + info->size, label, "INFO")) {
        if (c.id == "ifil" && c.size >= 4) {
            unsigned char v[4];
            src.read(c.offset, v, 4);
            font.versionMajor = le16(v);
            font.versionMinor = le16(v + 2);
            continue;
        }
        // Chooses the destination by chunk id; other INFO chunks give null and are skipped. If an
        // id is repeated, the later text replaces the earlier one.
        std::string* field = c.id == "INAM"   ? &font.name
                             : c.id == "ICOP" ? &font.copyright
                             : c.id == "ICMT" ? &font.comment
                             : c.id == "IENG" ? &font.engineer
                             : c.id == "IPRD" ? &font.product
                             : c.id == "ISFT" ? &font.software
                                              : nullptr;
        if (!field) continue;
        // Caps a text at 64 KiB, so an oversized comment is shortened instead of refused.
        std::vector<unsigned char> t(std::min<std::uint32_t>(c.size, 65536));
        src.read(c.offset, t.data(), t.size());
        *field = text(t.data(), t.size());
    }
    // Tested after the whole INFO list, as the version chunk need not come first. Without one the
    // version stays 0.0, and the test after this one refuses the file.
    if (font.versionMajor >= 3)
        throw ToolError(label + ": a SoundFont " + std::to_string(font.versionMajor) +
                        " file holds compressed samples, which cannot be read: convert it to SoundFont 2");
    if (font.versionMajor != 2)
        throw ToolError(label + ": SoundFont version " + std::to_string(font.versionMajor) + "." +
                        std::to_string(font.versionMinor) + " cannot be read (version 2 can)");

    std::vector<Chunk> sd = chunksIn(src, sdta->offset + 4, sdta->offset + sdta->size, label, "sdta");
    // A font without this chunk still loads, with samplePoints at 0; readPoints then refuses any
    // span asked of it.
    if (const Chunk* smpl = find(sd, "smpl")) {
        font.smplOffset = smpl->offset;
        // Two bytes make a point, and an odd byte at the end is dropped by the division.
        font.samplePoints = smpl->size / 2;
        const Chunk* sm24 = find(sd, "sm24");
        // The low bytes count only in files of version 2.04 on, and only when there is one per point.
        if (sm24 && (font.versionMinor >= 4) && sm24->size >= font.samplePoints) {
            font.sm24Offset = sm24->offset;
            font.has24 = true;
        }
    }

    std::vector<Chunk> pd = chunksIn(src, pdta->offset + 4, pdta->offset + pdta->size, label, "pdta");
    // Left unset on purpose: table either fills in its count or throws.
    std::size_t nPhdr, nPbag, nPmod, nPgen, nInst, nIbag, nImod, nIgen, nShdr;
    auto phdr = table(src, pd, "phdr", 38, label, nPhdr);
    auto pbag = table(src, pd, "pbag", 4, label, nPbag);
    // The modulator tables are read for their checks and their counts, which zonesOf needs to test
    // the bag indexes. The bytes themselves are discarded.
    table(src, pd, "pmod", 10, label, nPmod);
    auto pgen = table(src, pd, "pgen", 4, label, nPgen);
    auto inst = table(src, pd, "inst", 22, label, nInst);
    auto ibag = table(src, pd, "ibag", 4, label, nIbag);
    table(src, pd, "imod", 10, label, nImod);
    auto igen = table(src, pd, "igen", 4, label, nIgen);
    auto shdr = table(src, pd, "shdr", 46, label, nShdr);

    std::vector<BagIndex> pbags, ibags;
    std::vector<Generator> pgens, igens;
    readBags(pbag, nPbag, pbags);
    readBags(ibag, nIbag, ibags);
    readGens(pgen, nPgen, pgens);
    readGens(igen, nIgen, igens);

    // Records 0..n-2 are the entries; the terminal record n-1 only ends the last entry's bags.
    for (std::size_t i = 0; i + 1 < nPhdr; ++i) {
        const unsigned char* r = &phdr[38 * i];
        Preset p;
        p.name = text(r, 20);
        p.program = le16(r + 20);
        p.bank = le16(r + 22);
        // The end of a preset's zones is the bag index of the next record, 38 bytes on. The loop
        // stops one short of the table's end, so that record exists even for the last preset.
        std::size_t b0 = le16(r + 24), b1 = le16(r + 38 + 24);
        // Equality with nPbag is refused as well, because zonesOf also reads bag b1. With 10 bags
        // the highest end allowed is 9, the terminal bag.
        if (b0 > b1 || b1 >= nPbag)
            throw ToolError(label + ": preset '" + p.name + "' points at zones outside the font's bag table");
        p.zones = zonesOf(b0, b1, pbags, pgens, nPmod, label, "preset '" + p.name + "'");
        font.presets.push_back(std::move(p));
    }
    for (std::size_t i = 0; i + 1 < nInst; ++i) {
        const unsigned char* r = &inst[22 * i];
        Instrument in;
        in.name = text(r, 20);
        // Same scheme as for presets, with 22-byte records and the bag index at byte 20.
        std::size_t b0 = le16(r + 20), b1 = le16(r + 22 + 20);
        if (b0 > b1 || b1 >= nIbag)
            throw ToolError(label + ": instrument '" + in.name +
                            "' points at zones outside the font's bag table");
        in.zones = zonesOf(b0, b1, ibags, igens, nImod, label, "instrument '" + in.name + "'");
        font.instruments.push_back(std::move(in));
    }
    for (std::size_t i = 0; i + 1 < nShdr; ++i) {
        const unsigned char* r = &shdr[46 * i];
        SampleHeader s;
        s.name = text(r, 20);
        // Positions, rate, link and type are taken over as stored. readPoints checks a span when
        // it is read; a user of link has to check it against samples.size() first.
        s.start = readLE32(r + 20);
        s.end = readLE32(r + 24);
        s.loopStart = readLE32(r + 28);
        s.loopEnd = readLE32(r + 32);
        s.sampleRate = readLE32(r + 36);
        s.originalKey = r[40] <= 127 ? r[40] : 60;
        // One signed byte: 0xFB means -5 cents.
        s.correction = static_cast<signed char>(r[41]);
        s.link = le16(r + 42);
        s.type = le16(r + 44);
        font.samples.push_back(std::move(s));
    }
    return font;
}

std::vector<float> readPoints(Source& src, const Font& font, std::uint32_t first, std::uint32_t end) {
    // The order of the tests matters: once first < end is known, end - first cannot wrap. An empty
    // span is an error here and does not return an empty vector.
    if (first >= end || end > font.samplePoints || end - first > kMostPoints)
        throw ToolError(font.label + ": sample points " + std::to_string(first) + ".." + std::to_string(end) +
                        " lie outside its " + std::to_string(font.samplePoints) + " points of sample data");
    const std::size_t n = end - first;
    std::vector<unsigned char> words(2 * n);
    // Widened to 64 bits before doubling, since a point index above 2^31 would overflow in 32
    // bits.
    src.read(font.smplOffset + 2 * std::uint64_t(first), words.data(), words.size());
    std::vector<unsigned char> low;
    if (font.has24) {
        low.resize(n);
        src.read(font.sm24Offset + first, low.data(), n);
    }
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The cast through int16_t restores the sign that le16 leaves out: 0xFFFF becomes -1.
        const int word = static_cast<std::int16_t>(le16(&words[2 * i]));
        // The low byte is unsigned and is added to the shifted word, also for negative points:
        // word -1 with low byte 255 gives -256 + 255 = -1, the smallest step below zero. Both
        // scales map the lowest value to exactly -1.0, while the highest stays just under 1.0.
        out[i] = font.has24 ? static_cast<float>((word * 256 + low[i]) / 8388608.0)
                            : static_cast<float>(word / 32768.0);
    }
    return out;
}

std::vector<Region> resolvePreset(const Font& font, std::size_t index) {
    // An index past the end throws std::out_of_range from at(), not ToolError, so callers should
    // pass a valid one.
    const Preset& p = font.presets.at(index);
    std::vector<Region> out;
    GenSet presetGlobal;
    std::size_t firstLocal = 0;
    // A first zone that names no instrument is the global zone: its generators become defaults for
    // the zones after it, and it makes no region itself.
    if (!p.zones.empty() && !endsWith(p.zones[0], kInstrument)) {
        presetGlobal.add(p.zones[0], kInstrument);
        firstLocal = 1;
    }
    for (std::size_t pz = firstLocal; pz < p.zones.size(); ++pz) {
        // Starts from a fresh copy of the defaults, so that settings of one zone do not leak into
        // the next. Adding the zone afterwards lets its own generators win.
        GenSet P = presetGlobal;
        P.add(p.zones[pz], kInstrument);
        if (!endsWith(p.zones[pz], kInstrument)) continue; // only the first zone may be global
        // Uses the raw amount, because value() would turn indexes from 32768 up into negative
        // numbers.
        const std::size_t instIndex = P.gen[kInstrument].amount;
        if (instIndex >= font.instruments.size())
            throw ToolError(font.label + ": preset '" + p.name + "' names instrument " +
                            std::to_string(instIndex) + ", but the font has " +
                            std::to_string(font.instruments.size()));
        const Instrument& in = font.instruments[instIndex];
        GenSet instGlobal;
        std::size_t firstInstLocal = 0;
        // The same global rule one level down, where the sample takes the role of the instrument.
        if (!in.zones.empty() && !endsWith(in.zones[0], kSampleId)) {
            instGlobal.add(in.zones[0], kSampleId);
            firstInstLocal = 1;
        }
        for (std::size_t iz = firstInstLocal; iz < in.zones.size(); ++iz) {
            if (!endsWith(in.zones[iz], kSampleId)) continue;
            GenSet I = instGlobal;
            I.add(in.zones[iz], kSampleId);
            const std::size_t sampleIndex = I.gen[kSampleId].amount;
            if (sampleIndex >= font.samples.size())
                throw ToolError(font.label + ": instrument '" + in.name + "' names sample " +
                                std::to_string(sampleIndex) + ", but the font has " +
                                std::to_string(font.samples.size()));
            Region r;
            r.instrument = instIndex;
            r.sample = sampleIndex;
            // Narrows the range instead of replacing it, so a note must fit both levels: preset
            // keys 36..60 over instrument keys 48..127 leave 48..60. Within one level, a local
            // range has already replaced the global one in the GenSet. A level that sets no range
            // leaves the limits as they are.
            auto range = [](const GenSet& g, int oper, int& lo, int& hi) {
                if (!g.has(oper)) return;
                lo = std::max(lo, g.gen[std::size_t(oper)].lo());
                hi = std::min(hi, g.gen[std::size_t(oper)].hi());
            };
            range(P, kKeyRange, r.keyLow, r.keyHigh);
            range(I, kKeyRange, r.keyLow, r.keyHigh);
            range(P, kVelRange, r.velLow, r.velHigh);
            range(I, kVelRange, r.velLow, r.velHigh);
            if (r.keyLow > r.keyHigh || r.velLow > r.velHigh) continue; // the zones share no note
            const SampleHeader& s = font.samples[sampleIndex];
            // The fallback -1 stands for "not set". It and values above 127 lead to the sample's
            // own key.
            const int override = I.value(kOverridingRootKey, -1);
            r.rootKey = override >= 0 && override <= 127 ? override : s.originalKey;
            // Preset values are offsets to the instrument's.
            r.coarseTune = I.value(kCoarseTune, 0) + P.value(kCoarseTune, 0);
            // An instrument value of 30 under a preset value of -50 gives -20 cents. The sum is
            // not folded into semitones.
            r.fineTune = I.value(kFineTune, 0) + P.value(kFineTune, 0);
            // The default of 100 enters once, on the instrument side; the preset adds 0 unless
            // set. A preset value of -50 alone therefore gives 50 cents per key.
            r.scaleTuning = I.value(kScaleTuning, 100) + P.value(kScaleTuning, 0);
            r.attenuation = I.value(kInitialAttenuation, 0) + P.value(kInitialAttenuation, 0);
            // Keeps the two low bits and takes the instrument's value alone, as loop modes are not
            // something a preset can offset.
            r.sampleModes = I.value(kSampleModes, 0) & 3;
            const int keynum = I.value(kKeynum, -1);
            r.keynum = keynum >= 0 && keynum <= 127 ? keynum : -1;
            // Address offsets belong to instruments only; coarse ones count in 32768 points.
            auto offset = [&](int fine, int coarse) {
                // Fine offsets are signed: coarse 1 with fine -100 gives 32668 points.
                return std::int64_t(I.value(fine, 0)) + 32768 * std::int64_t(I.value(coarse, 0));
            };
            // Signed 64-bit sums can go below zero or past the sample data without wrapping. They
            // are not checked here, so a caller must do so before narrowing them for readPoints.
            r.start = std::int64_t(s.start) + offset(kStartAddrsOffset, kStartAddrsCoarseOffset);
            r.end = std::int64_t(s.end) + offset(kEndAddrsOffset, kEndAddrsCoarseOffset);
            r.loopStart =
                std::int64_t(s.loopStart) + offset(kStartloopAddrsOffset, kStartloopAddrsCoarseOffset);
            r.loopEnd = std::int64_t(s.loopEnd) + offset(kEndloopAddrsOffset, kEndloopAddrsCoarseOffset);
            // Instrument values are compared with the operator's default, preset values with 0
            // because they are offsets. An instrument filter cutoff of 13500 is thus not listed,
            // but 8000 is. Velocity and exclusive class count at instrument level alone. Each
            // operator is listed at most once, in ascending order.
            for (int g = 0; g < kGeneratorCount; ++g)
                if (playerOnly(g) &&
                    ((I.has(g) && I.value(g, 0) != playerDefault(g)) ||
                     (P.has(g) && P.value(g, 0) != 0 && g != kVelocity && g != kExclusiveClass)))
                    r.unheld.push_back(g);
            r.modulators = P.modulators || I.modulators;
            // Tested before adding, so a preset may have exactly 65536 regions and the next one
            // throws.
            if (out.size() >= kMostRegions)
                throw ToolError(font.label + ": preset '" + p.name + "' makes more than " +
                                std::to_string(kMostRegions) + " regions");
            out.push_back(std::move(r));
        }
    }
    return out;
}

} // namespace tools::sf2
