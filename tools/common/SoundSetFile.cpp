/*
 * Converts sound sets between memory and their little-endian file form: a header, a zone count,
 * zones of eleven 32-bit fields followed by float samples, then a fixed-size trailer. Writing
 * checks and encodes the whole set in memory before the file is touched. Inspection walks the same
 * layout and collects errors and notes instead of throwing, optionally filling a SoundSet on the
 * way. Reading is inspection plus a throw on the first error, so the rules for damaged files live
 * in one place.
 */
#include "SoundSetFile.h"

#include "FileIo.h"
#include "ToolError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace tools {

namespace {

// Sign matters here: the bytes FF FF FF FF must read as -1, so that negative counts and lengths
// are caught.
std::int32_t le32s(const unsigned char* p) {
    return static_cast<std::int32_t>(readLE32(p));
}

// The reader takes the low byte of the key and velocity fields and compares them as signed 8-bit
// values, so anything outside 0..127 answers differently from what the number says.
bool byteInRange(std::int32_t v) {
    return v >= 0 && v <= 127;
}

// Zones are numbered from 1 in messages and from 0 in code.
std::string zoneText(std::size_t i) {
    return "zone " + std::to_string(i + 1);
}

} // namespace

std::string magicForPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // plain char can hold.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".vazuvsnd" ? "Zere" : "ZARN";
}

// Throws on the first value the format cannot hold, so a returned buffer is a complete file.
std::vector<unsigned char> encodeSoundSet(const SoundSet& set) {
    if (set.magic != "ZARN" && set.magic != "Zere") throw ToolError("magic must be ZARN or Zere");
    // The header starts as zeros and the magic takes its first four bytes; the zone count follows
    // right after it.
    std::vector<unsigned char> out(kSoundSetHeaderSize, 0);
    std::memcpy(out.data(), set.magic.data(), 4);
    putLE32(out, static_cast<std::uint32_t>(set.zones.size()));
    for (std::size_t i = 0; i < set.zones.size(); ++i) {
        const Zone& z = set.zones[i];
        // Throws, so the checks below run in order and the first failure names the zone.
        auto bad = [&](const std::string& what) { throw ToolError(zoneText(i) + ": " + what); };
        if (!byteInRange(z.keyLow) || !byteInRange(z.keyHigh) || z.keyLow > z.keyHigh)
            bad("key range " + std::to_string(z.keyLow) + ".." + std::to_string(z.keyHigh) +
                " is not within 0..127");
        if (!byteInRange(z.velLow) || !byteInRange(z.velHigh) || z.velLow > z.velHigh)
            bad("velocity range " + std::to_string(z.velLow) + ".." + std::to_string(z.velHigh) +
                " is not within 0..127");
        if (!byteInRange(z.rootKey)) bad("root key " + std::to_string(z.rootKey) + " is not within 0..127");
        if (z.sampleRate <= 0) bad("sample rate " + std::to_string(z.sampleRate) + " Hz");
        // At this limit the sample data takes 0x7FFFFFFC bytes, which still fits a signed 32-bit
        // size.
        if (z.samples.size() > 0x1FFFFFFFu) bad("too many samples");
        const auto length = static_cast<std::int64_t>(z.samples.size());
        // Loop points are checked only for a looping zone, since the others get fixed values
        // below. The loop end is inclusive, so it must be below the length.
        if (z.loops()) {
            if (z.loopStart > z.loopEnd) bad("loop starts after it ends");
            if (z.loopEnd >= length)
                bad("loop ends at sample " + std::to_string(z.loopEnd) + ", past the last sample " +
                    std::to_string(length - 1));
        }
        // Inspection counts such samples as errors, so writing them would give a file that
        // readSoundSet refuses.
        for (float x : z.samples)
            if (!std::isfinite(x)) bad("holds a sample that is not a finite number");
        // The order is the file layout, and inspectSoundSet reads it back by index. A zone without
        // a loop is stored as start -1 and end 0. The two spare fields are written as held, so
        // they survive reading and writing again.
        const std::int32_t fields[11] = {z.spare0,
                                         static_cast<std::int32_t>(length),
                                         z.velLow,
                                         z.velHigh,
                                         z.keyLow,
                                         z.keyHigh,
                                         static_cast<std::int32_t>(z.loops() ? z.loopStart : -1),
                                         static_cast<std::int32_t>(z.loops() ? z.loopEnd : 0),
                                         z.rootKey,
                                         z.sampleRate,
                                         z.spare40};
        for (std::int32_t f : fields) putLE32(out, static_cast<std::uint32_t>(f));
        std::size_t at = out.size();
        // Grows the buffer once for the whole zone, then fills it by index.
        out.resize(at + z.samples.size() * 4);
        for (std::size_t s = 0; s < z.samples.size(); ++s) {
            std::uint32_t u;
            // Copies the float's bits into an integer so that the shifts can write the low byte
            // first on any host: 1.0 is 0x3F800000 and becomes 00 00 80 3F.
            std::memcpy(&u, &z.samples[s], 4);
            for (int b = 0; b < 4; ++b) out[at + 4 * s + b] = static_cast<unsigned char>(u >> (8 * b));
        }
    }
    // A trailer is either whole or absent, and an absent one is written as zeros to keep the file
    // at full length.
    if (!set.trailer.empty() && set.trailer.size() != kTrailerSize)
        throw ToolError("trailer must be 7744 bytes");
    if (set.trailer.empty())
        out.insert(out.end(), kTrailerSize, 0);
    else
        out.insert(out.end(), set.trailer.begin(), set.trailer.end());
    return out;
}

void writeSoundSet(const std::string& path, const SoundSet& set) {
    // Encoding comes first, so a set that fails its checks throws before anything is written.
    std::vector<unsigned char> bytes = encodeSoundSet(set);
    writeFileAtomically(path, bytes.data(), bytes.size());
}

// One unusable zone makes the whole set unloadable. The final comparison also demands that as many
// zones were walked as the file announces.
bool SoundSetReport::loadable() const {
    if (!errors.empty() || !magicOk || zoneCount < 0) return false;
    for (const auto& z : zones)
        if (!z.loads) return false;
    return static_cast<std::int64_t>(zones.size()) == zoneCount;
}

// Damage that hides where the next zone starts ends the walk with an error on the report. Bad
// values inside a whole zone are noted on that zone and the walk goes on. When given, the set
// should arrive empty, because zones are appended; after an early return it holds just the zones
// read so far.
SoundSetReport inspectSoundSet(const std::vector<unsigned char>& data, SoundSet* set) {
    SoundSetReport r;
    r.fileSize = data.size();
    if (data.size() < 4) {
        r.errors.push_back("file of " + std::to_string(data.size()) + " bytes is too short for a sound set");
        return r;
    }
    r.magic.assign(reinterpret_cast<const char*>(data.data()), 4);
    r.magicOk = r.magic == "ZARN" || r.magic == "Zere";
    if (!r.magicOk) {
        // Unprintable bytes become question marks, so a binary file does not garble the message.
        std::string shown;
        for (char c : r.magic) shown += (c >= 32 && c < 127) ? c : '?';
        r.errors.push_back("magic is '" + shown + "', not 'ZARN' or 'Zere': not a sound set");
        return r;
    }
    if (set) set->magic = r.magic;
    if (data.size() < kSoundSetHeaderSize + 4) {
        r.errors.push_back("file ends inside the header (" + std::to_string(data.size()) + " of 200 bytes)");
        return r;
    }
    std::int32_t count = le32s(&data[kSoundSetHeaderSize]);
    r.zoneCount = count;
    if (count < 0) {
        r.errors.push_back("zone count " + std::to_string(count) + " is negative");
        return r;
    }
    // From here pos marks the next unread byte. It moves only after a size check, so data.size() -
    // pos cannot wrap below zero.
    std::size_t pos = kSoundSetHeaderSize + 4;
    // Every zone needs at least its header, so a count beyond that is a damaged file, not a big one.
    if (std::size_t(count) > (data.size() - pos) / kZoneHeaderSize) {
        r.errors.push_back("zone count " + std::to_string(count) +
                           " cannot fit in the file: the reader refuses the set");
        return r;
    }

    std::vector<std::size_t> usable; // zones that answer lookups, for the shadowing note
    for (std::int32_t i = 0; i < count; ++i) {
        ZoneReport z;
        z.offset = pos;
        // Still needed after the count check, because the samples of earlier zones use up room as
        // well.
        if (data.size() - pos < kZoneHeaderSize) {
            z.errors.push_back("file ends inside the zone header at byte " + std::to_string(pos) +
                               ": the reader stops here and refuses the set");
            // The broken zone is kept in the report for its detailed message, while the error on
            // the report itself marks the set as refused.
            r.zones.push_back(std::move(z));
            r.errors.push_back("cut inside " + zoneText(std::size_t(i)));
            return r;
        }
        for (int f = 0; f < 11; ++f) z.fields[f] = le32s(&data[pos + 4 * f]);
        pos += kZoneHeaderSize;
        const std::int32_t length = z.fields[1], velLo = z.fields[2], velHi = z.fields[3],
                           keyLo = z.fields[4], keyHi = z.fields[5], loopStart = z.fields[6],
                           loopEnd = z.fields[7], root = z.fields[8], rate = z.fields[9];
        if (length < 0) {
            z.errors.push_back("length " + std::to_string(length) +
                               " is negative: the reader refuses the set");
            r.zones.push_back(std::move(z));
            r.errors.push_back(zoneText(std::size_t(i)) + " has a negative length");
            return r;
        }
        // Dividing the bytes left avoids overflow in multiplying the length: 100 bytes hold 25
        // samples, so a length of 26 is refused.
        if ((data.size() - pos) / 4 < std::size_t(length)) {
            z.errors.push_back("its " + std::to_string(length) + " samples run past the end of the file (" +
                               std::to_string((data.size() - pos) / 4) +
                               " there): the reader refuses the set");
            r.zones.push_back(std::move(z));
            r.errors.push_back("cut inside " + zoneText(std::size_t(i)));
            return r;
        }
        // Header and samples are all present, so the next zone can be found whatever the checks
        // below say.
        z.complete = true;
        // As a signed low byte, 200 turns into -56 and 300 into 44, so the zone would answer other
        // keys than it states.
        if (!byteInRange(keyLo) || !byteInRange(keyHi))
            z.errors.push_back("key range " + std::to_string(keyLo) + ".." + std::to_string(keyHi) +
                               " is outside 0..127 (the reader keeps only the low byte, as a signed number)");
        else if (keyLo > keyHi)
            z.errors.push_back("key low " + std::to_string(keyLo) + " is above key high " +
                               std::to_string(keyHi) + ": no key reaches it");
        if (!byteInRange(velLo) || !byteInRange(velHi))
            z.errors.push_back("velocity range " + std::to_string(velLo) + ".." + std::to_string(velHi) +
                               " is outside 0..127");
        else if (velLo > velHi)
            z.errors.push_back("velocity low " + std::to_string(velLo) + " is above velocity high " +
                               std::to_string(velHi) + ": no velocity reaches it");
        else if (velHi == 0)
            z.errors.push_back("answers only velocity 0, which is a note-off");
        if (!byteInRange(root)) z.errors.push_back("root key " + std::to_string(root) + " is outside 0..127");
        if (rate <= 0)
            z.errors.push_back("sample rate " + std::to_string(rate) + " Hz: the zone cannot be pitched");
        else if (rate < 1000 || rate > 768000)
            z.notes.push_back("sample rate " + std::to_string(rate) + " Hz is unusual");
        if (length == 0) z.notes.push_back("has no samples: it answers its keys with silence");
        // Both fields count: a start below 0 or an end of 0 means no loop, which is how
        // encodeSoundSet stores one.
        bool loops = loopStart >= 0 && loopEnd != 0;
        if (loops) {
            // Widened before adding 1, since the largest 32-bit end would overflow. A loop of
            // 10..16 has exclusive end 17 and 7 samples, so it earns the short-loop note.
            std::int64_t exclusiveEnd = std::int64_t(loopEnd) + 1;
            if (loopEnd < loopStart)
                z.notes.push_back("loop end " + std::to_string(loopEnd) + " lies before loop start " +
                                  std::to_string(loopStart) + ": the reader plays the zone without a loop");
            else if (exclusiveEnd > length)
                z.notes.push_back("loop end " + std::to_string(loopEnd) + " lies past the last of its " +
                                  std::to_string(length) +
                                  " samples: the reader clips the loop to the recording");
            else if (exclusiveEnd - loopStart < 8)
                z.notes.push_back("loop of " + std::to_string(exclusiveEnd - loopStart) +
                                  " samples is very short");
        } else if (loopStart >= 0 && loopEnd == 0) {
            z.notes.push_back("loop start " + std::to_string(loopStart) + " with loop end 0 means no loop");
        }
        bool finite = true;
        for (std::int32_t s = 0; s < length && finite; ++s) {
            std::uint32_t u = readLE32(&data[pos + 4 * std::size_t(s)]);
            // A float whose exponent bits are all ones is infinity or NaN. The mask leaves out the
            // sign, so negative infinity is caught too.
            if ((u & 0x7F800000u) == 0x7F800000u) finite = false;
        }
        if (!finite) z.errors.push_back("holds samples that are not finite numbers (NaN or infinity)");
        // Only errors keep a zone from loading; notes do not.
        z.loads = z.errors.empty();

        if (z.loads) {
            // Compares with earlier zones that load, so a broken zone is not said to hide
            // anything.
            for (std::size_t j : usable) {
                const ZoneReport& o = r.zones[j];
                // Fields 4 and 5 are the other zone's keys, 2 and 3 its velocities. Once one zone
                // covers this one completely, further overlaps add nothing and the search stops.
                if (o.fields[4] <= keyLo && o.fields[5] >= keyHi && o.fields[2] <= velLo &&
                    o.fields[3] >= velHi) {
                    z.notes.push_back("never answers: " + zoneText(j) +
                                      " comes first and covers all its keys and velocities");
                    break;
                }
                const int k0 = std::max(o.fields[4], keyLo), k1 = std::min(o.fields[5], keyHi);
                const int v0 = std::max(o.fields[2], velLo), v1 = std::min(o.fields[3], velHi);
                if (k0 <= k1 && v0 <= v1)
                    z.notes.push_back("hidden at keys " + keyRangeText(k0, k1) + ", velocities " +
                                      std::to_string(v0) + "-" + std::to_string(v1) + ": " + zoneText(j) +
                                      " comes first there");
            }
            // The zone is appended to the report at the end of this pass, so the current size is
            // the index it will get.
            usable.push_back(r.zones.size());
        }
        // Filled even when the zone has errors, so a caller must look at the report before using
        // the set.
        if (set) {
            Zone zone;
            zone.spare0 = z.fields[0];
            zone.spare40 = z.fields[10];
            zone.velLow = velLo;
            zone.velHigh = velHi;
            zone.keyLow = keyLo;
            zone.keyHigh = keyHi;
            zone.rootKey = root;
            zone.sampleRate = rate;
            // As the reader plays it: a loop past the end is clipped, a reversed one dropped.
            std::int64_t end = std::min<std::int64_t>(std::int64_t(loopEnd), std::int64_t(length) - 1);
            // With 100 samples, a loop of 20..150 becomes 20..99. A loop starting at 120 is
            // dropped, since its clipped end of 99 lies before the start, and an empty zone ends
            // at -1 and gets none.
            if (loops && end >= loopStart && end > 0) {
                zone.loopStart = loopStart;
                zone.loopEnd = end;
            }
            zone.samples.resize(std::size_t(length));
            std::memcpy(zone.samples.data(), &data[pos], std::size_t(length) * 4);
            set->zones.push_back(std::move(zone));
        }
        // Steps over the samples in the report-only case too, so the next header is found without
        // a set.
        pos += std::size_t(length) * 4;
        r.zones.push_back(std::move(z));
    }
    // What is left counts as trailer up to its full size and as extra after that: 7750 bytes give
    // 7744 and 6.
    r.trailerBytes = std::min(kTrailerSize, data.size() - pos);
    r.extraBytes = data.size() - pos - r.trailerBytes;
    if (r.trailerBytes < kTrailerSize)
        r.notes.push_back("trailer has " + std::to_string(r.trailerBytes) +
                          " of 7744 bytes (the reader loads the set without it)");
    if (r.extraBytes)
        r.notes.push_back(std::to_string(r.extraBytes) + " bytes after the trailer are ignored");
    // A short trailer is not copied. The set's own stays as it was, and an empty one is later
    // encoded as zeros.
    if (set && r.trailerBytes == kTrailerSize)
        set->trailer.assign(data.begin() + long(pos), data.begin() + long(pos + kTrailerSize));

    // Which keys nothing answers, as a hint for the sound designer.
    if (!usable.empty()) {
        // The search runs from the lowest to the highest answered key, so silent keys outside that
        // span are not reported. Velocities are ignored: a key counts as covered if any usable
        // zone includes it.
        int lo = 128, hi = -1;
        for (std::size_t j : usable) {
            lo = std::min(lo, r.zones[j].fields[4]);
            hi = std::max(hi, r.zones[j].fields[5]);
        }
        for (int k = lo; k <= hi; ++k) {
            bool covered = false;
            for (std::size_t j : usable)
                if (r.zones[j].fields[4] <= k && r.zones[j].fields[5] >= k) covered = true;
            if (!covered) {
                int end = k;
                // Stretches the gap up to the next covered key, so neighbouring silent keys share
                // one note.
                while (end + 1 <= hi) {
                    bool c2 = false;
                    for (std::size_t j : usable)
                        if (r.zones[j].fields[4] <= end + 1 && r.zones[j].fields[5] >= end + 1) c2 = true;
                    if (c2) break;
                    ++end;
                }
                r.notes.push_back("keys " + keyRangeText(k, end) + " inside the range have no zone");
                // Resumes after the gap: zones at 36-47 and 52-60 give one note for 48-51, and the
                // loop goes on at 52.
                k = end;
            }
        }
    }
    return r;
}

// Stricter than a plain walk: any error on the file or on a zone throws, file errors first, while
// notes are dropped without a word.
SoundSet readSoundSet(const std::string& path) {
    std::vector<unsigned char> data = readFileBytes(path);
    SoundSet set;
    SoundSetReport r = inspectSoundSet(data, &set);
    if (!r.errors.empty()) throw ToolError("sound set '" + path + "': " + r.errors.front());
    for (std::size_t i = 0; i < r.zones.size(); ++i)
        if (!r.zones[i].errors.empty())
            throw ToolError("sound set '" + path + "', " + zoneText(i) + ": " + r.zones[i].errors.front());
    return set;
}

} // namespace tools
