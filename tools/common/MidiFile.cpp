/*
 * Reads standard MIDI files of format 0 or 1 into one time-ordered event list with tempo and time
 * signature maps, converts between ticks, seconds and quarter notes, and writes format 1 files.
 * parseMidi() checks the header and walks the chunks, handing each announced track to a
 * TrackReader that appends to the shared MidiFile; sorting then merges the tracks. The conversion
 * methods need the maps as parseMidi() leaves them: sorted and with an entry at tick 0. A
 * ticksPerQuarter of 0 marks SMPTE timing, where ticks count real time and tempo has no effect.
 */
#include "MidiFile.h"

#include "FileIo.h"
#include "ToolError.h"

#include <algorithm>
#include <cstdio>

namespace tools {

namespace {

// Tells a well-formed but unfamiliar chunk name, which parseMidi() skips with a warning, from
// bytes that suggest it has lost its place in the file.
bool printableName(const unsigned char* p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < 32 || p[i] >= 127) return false;
    return true;
}

// Reads one track's events; every read is checked against the chunk's end.
class TrackReader {
public:
    TrackReader(const unsigned char* p, std::size_t size, int track) : p_(p), size_(size), track_(track) {}

    // Appends this track's events in absolute ticks and raises endTick if the track ends later
    // than those before it.
    void read(MidiFile& file, std::int64_t& endTick) {
        std::int64_t tick = 0;
        int running = 0;
        bool ended = false;
        while (pos_ < size_) {
            std::uint32_t delta = varLen();
            tick += delta;
            int status = byte();
            if (status < 0x80) {
                if (!running) fail("data byte " + std::to_string(status) + " without a status byte");
                // After 90 3C 40, the bytes 00 3E 40 mean a delta of 0 and another 0x90 message.
                // Stepping back lets dataByte() read the 3E again.
                --pos_; // running status: this byte is the first data byte
                status = running;
            }
            if (status == 0xFF) {
                // Meta events and system exclusive data cancel running status, so the next channel
                // message must bring its own status byte.
                running = 0;
                int type = byte();
                std::uint32_t len = varLen();
                need(len);
                const unsigned char* d = p_ + pos_;
                if (type == 0x51 && len == 3) {
                    // Three bytes, high first: 07 A1 20 is 500000 microseconds, or 120 BPM. Zero
                    // is refused because quartersAt() and tempoAt() divide by this value.
                    std::uint32_t us = (std::uint32_t(d[0]) << 16) | (std::uint32_t(d[1]) << 8) | d[2];
                    if (us == 0) fail("tempo of 0 microseconds per quarter note");
                    file.tempos.push_back({tick, us});
                } else if (type == 0x58 && len >= 2) {
                    // The denominator is stored as a power of two: bytes 06 03 mean 6/8. An
                    // exponent above 7 or a numerator of 0 falls back to 4.
                    int den = d[1] < 8 ? (1 << d[1]) : 4;
                    file.signatures.push_back({tick, d[0] ? int(d[0]) : 4, den});
                } else if (type == 0x2F) {
                    // Bytes left in the chunk after this event are ignored; parseMidi() moves on
                    // by the chunk length.
                    ended = true;
                    pos_ += len;
                    break;
                }
                pos_ += len;
            } else if (status == 0xF0 || status == 0xF7) {
                running = 0;
                std::uint32_t len = varLen();
                need(len);
                pos_ += len;
            } else if (status >= 0xF1) {
                fail("system message " + hex(status) + " inside a track");
            } else {
                running = status;
                int kind = status & 0xF0;
                // Program change and channel pressure carry one data byte, the other channel
                // messages two.
                int dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
                unsigned char d1 = dataByte();
                unsigned char d2 = dataBytes == 2 ? dataByte() : 0;
                // Skipped only after their data bytes are read, so the position stays in step and
                // running status still holds.
                if (kind == 0xA0 || kind == 0xC0) continue; // polyphonic pressure, program change
                MidiEvent e;
                e.tick = tick;
                e.track = track_;
                e.bytes[0] = static_cast<unsigned char>(status);
                e.bytes[1] = d1;
                e.bytes[2] = d2;
                e.size = dataBytes + 1;
                file.events.push_back(e);
            }
        }
        if (!ended)
            file.warnings.push_back("track " + std::to_string(track_ + 1) + " has no end-of-track event");
        endTick = std::max(endTick, tick);
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        // Tracks are numbered from 1 in messages, and the byte is an offset into the track's data,
        // not into the file.
        throw ToolError("track " + std::to_string(track_ + 1) + ", byte " + std::to_string(pos_) + ": " +
                        what);
    }
    static std::string hex(int v) {
        char s[8];
        std::snprintf(s, sizeof s, "0x%02X", v);
        return s;
    }
    void need(std::uint32_t n) const {
        // pos_ never passes size_, so the subtraction cannot wrap. Callers must check here before
        // they use or skip `n` bytes.
        if (n > size_ - pos_) fail("event runs past the end of the track (truncated file?)");
    }
    int byte() {
        if (pos_ >= size_) fail("track ends inside an event (truncated file?)");
        return p_[pos_++];
    }
    unsigned char dataByte() {
        int b = byte();
        if (b >= 0x80) fail("status byte " + hex(b) + " where a data byte belongs");
        return static_cast<unsigned char>(b);
    }
    // Each byte gives seven bits, high group first, and a set top bit means more follow: 83 60 is
    // 3 * 128 + 96 = 480. Four bytes give 28 bits, so the value cannot overflow.
    std::uint32_t varLen() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            int b = byte();
            v = (v << 7) | std::uint32_t(b & 0x7F);
            if (!(b & 0x80)) return v;
        }
        fail("variable-length number longer than four bytes");
    }

    const unsigned char* p_;
    std::size_t size_;
    std::size_t pos_ = 0;
    int track_;
};

// Collects seven-bit groups low first, then emits them in reverse: 480 is stored as 60 83 and
// written as 83 60. A 32-bit value needs up to five groups, hence the buffer size.
void writeVarLen(std::vector<unsigned char>& out, std::uint32_t v) {
    unsigned char tmp[5];
    int n = 0;
    tmp[n++] = v & 0x7F;
    while (v >>= 7) tmp[n++] = static_cast<unsigned char>(0x80 | (v & 0x7F));
    while (n) out.push_back(tmp[--n]);
}

} // namespace

MidiFile parseMidi(const std::vector<unsigned char>& data) {
    MidiFile file;
    const std::size_t size = data.size();
    if (size < 14) throw ToolError("too short for a standard MIDI file (" + std::to_string(size) + " bytes)");
    if (!(data[0] == 'M' && data[1] == 'T' && data[2] == 'h' && data[3] == 'd'))
        throw ToolError("not a standard MIDI file: it starts with '" + fourCCText(data.data()) +
                        "', not 'MThd'");
    std::uint32_t headerLen = readBE32(&data[4]);
    // A header longer than 6 bytes is accepted and its extra bytes are skipped. The size check
    // above keeps size - 8 from wrapping.
    if (headerLen < 6 || headerLen > size - 8)
        throw ToolError("header chunk length " + std::to_string(headerLen) + " is invalid");
    file.format = (data[8] << 8) | data[9];
    file.trackCount = (data[10] << 8) | data[11];
    int division = (data[12] << 8) | data[13];
    if (file.format > 1)
        throw ToolError("MIDI file format " + std::to_string(file.format) +
                        " is not supported (only 0 and 1)");
    if (file.format == 0 && file.trackCount != 1)
        throw ToolError("format 0 file announces " + std::to_string(file.trackCount) + " tracks, not 1");
    if (division & 0x8000) {
        // The high byte is a negative frame rate: E7 28 gives 256 - 231 = 25 frames of 40 ticks,
        // or 1000 ticks per second.
        int fps = 256 - (division >> 8);
        int perFrame = division & 0xFF;
        if (fps == 29) fps = 30; // drop-frame: 29.97 frames, counted as 30 per second of ticks
        if (perFrame == 0 || (fps != 24 && fps != 25 && fps != 30))
            throw ToolError("invalid SMPTE time division");
        file.ticksPerQuarter = 0;
        file.ticksPerSecond = double(fps) * perFrame;
    } else {
        if (division == 0) throw ToolError("time division of 0 ticks per quarter note");
        file.ticksPerQuarter = division;
    }

    std::size_t pos = 8 + headerLen;
    int track = 0;
    while (pos < size) {
        if (size - pos < 8) throw ToolError("truncated chunk header at byte " + std::to_string(pos));
        const unsigned char* h = &data[pos];
        std::uint32_t len = readBE32(h + 4);
        if (len > size - pos - 8)
            throw ToolError("chunk '" + fourCCText(h) + "' at byte " + std::to_string(pos) + " claims " +
                            std::to_string(len) + " bytes, past the end of the file (truncated?)");
        if (h[0] == 'M' && h[1] == 'T' && h[2] == 'r' && h[3] == 'k') {
            if (track < file.trackCount) {
                TrackReader reader(h + 8, len, track);
                reader.read(file, file.endTick);
            } else {
                file.warnings.push_back("extra track chunk beyond the " + std::to_string(file.trackCount) +
                                        " announced ignored");
            }
            // Extra tracks are counted too, so the check after the loop fails only when there are
            // too few.
            ++track;
        } else if (printableName(h)) {
            // Other chunk types are allowed by the format; readers skip them.
            file.warnings.push_back("unknown chunk '" + fourCCText(h) + "' skipped");
        } else {
            throw ToolError("unknown chunk '" + fourCCText(h) + "' at byte " + std::to_string(pos) +
                            " (corrupt file?)");
        }
        pos += 8 + len;
    }
    if (track < file.trackCount)
        throw ToolError("header announces " + std::to_string(file.trackCount) +
                        " tracks but the file holds " + std::to_string(track) + " (truncated?)");

    // Stable sorting keeps a track's events at one tick in file order; at equal ticks the lower
    // track comes first.
    std::stable_sort(file.events.begin(), file.events.end(), [](const MidiEvent& a, const MidiEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });
    // Tempo changes may come from different tracks. Of several at one tick, the last in file order
    // takes effect.
    std::stable_sort(file.tempos.begin(), file.tempos.end(),
                     [](auto& a, auto& b) { return a.tick < b.tick; });
    std::stable_sort(file.signatures.begin(), file.signatures.end(),
                     [](auto& a, auto& b) { return a.tick < b.tick; });
    // Ensures a tempo from tick 0 on, 120 BPM by default. tempoAt() calls front() and relies on
    // the list not being empty, as signatureAt() does for signatures.
    if (file.tempos.empty() || file.tempos.front().tick != 0)
        file.tempos.insert(file.tempos.begin(), TempoChange{0, 500000});
    if (file.signatures.empty() || file.signatures.front().tick != 0)
        file.signatures.insert(file.signatures.begin(), TimeSignature{0, 4, 4});
    return file;
}

MidiFile readMidiFile(const std::string& path) {
    std::vector<unsigned char> data = readFileBytes(path, std::size_t(256) << 20);
    try {
        return parseMidi(data);
    } catch (const ToolError& e) {
        throw ToolError("MIDI file '" + path + "': " + e.what());
    }
}

// Adds up the time spent in each tempo segment before `tick`. At 480 ticks per quarter, with
// 500000 microseconds from tick 0 and 250000 from tick 960, tick 1440 is 1.0 + 0.25 = 1.25 s.
double MidiFile::secondsAt(std::int64_t tick) const {
    if (ticksPerQuarter == 0) return double(tick) / ticksPerSecond;
    double seconds = 0.0;
    for (std::size_t i = 0; i < tempos.size(); ++i) {
        std::int64_t from = tempos[i].tick;
        if (from >= tick) break;
        std::int64_t to = (i + 1 < tempos.size()) ? std::min(tempos[i + 1].tick, tick) : tick;
        seconds += double(to - from) * tempos[i].microsPerQuarter * 1e-6 / ticksPerQuarter;
    }
    return seconds;
}

// The inverse of secondsAt(), but in quarters: with the same tempos, 1.25 s is 2 quarters in the
// first segment plus 0.25 / 0.25 = 1 in the second, so 3. Times past the last change continue at
// its tempo.
double MidiFile::quartersAt(double seconds) const {
    if (ticksPerQuarter == 0) return seconds * 2.0; // no tempo in SMPTE files: 120 BPM
    double quarters = 0.0;
    double t = 0.0;
    for (std::size_t i = 0; i < tempos.size(); ++i) {
        double secPerQuarter = tempos[i].microsPerQuarter * 1e-6;
        double segEnd = (i + 1 < tempos.size()) ? secondsAt(tempos[i + 1].tick) : seconds;
        if (seconds <= segEnd || i + 1 == tempos.size()) return quarters + (seconds - t) / secPerQuarter;
        quarters += (segEnd - t) / secPerQuarter;
        t = segEnd;
    }
    return quarters;
}

double MidiFile::tempoAt(double seconds) const {
    if (ticksPerQuarter == 0) return 120.0;
    std::uint32_t us = tempos.front().microsPerQuarter;
    for (const auto& t : tempos) {
        // A change applies from its exact time onward.
        if (secondsAt(t.tick) > seconds) break;
        us = t.microsPerQuarter;
    }
    return 60e6 / us;
}

TimeSignature MidiFile::signatureAt(double quarters) const {
    TimeSignature sig = signatures.front();
    for (const auto& s : signatures) {
        // Signatures are placed in quarters, so tempo does not matter: tick 1920 at 480 ticks per
        // quarter takes effect from quarter 4.
        double q = ticksPerQuarter ? double(s.tick) / ticksPerQuarter : 0.0;
        if (q > quarters) break;
        sig = s;
    }
    return sig;
}

// Writes a format 1 file. The caller keeps ticksPerQuarter within 1 to 32767, since a set top bit
// would mean SMPTE timing, and the track count within 16 bits.
std::vector<unsigned char> writeMidi(int ticksPerQuarter,
                                     const std::vector<std::vector<MidiWriterEvent>>& tracks) {
    std::vector<unsigned char> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    out.push_back(static_cast<unsigned char>(tracks.size() >> 8));
    out.push_back(static_cast<unsigned char>(tracks.size()));
    out.push_back(static_cast<unsigned char>(ticksPerQuarter >> 8));
    out.push_back(static_cast<unsigned char>(ticksPerQuarter));
    for (const auto& events : tracks) {
        std::vector<MidiWriterEvent> sorted = events;
        // Sorts a copy, leaving the caller's events as they were; events at the same tick keep the
        // order given.
        std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.tick < b.tick; });
        std::vector<unsigned char> body;
        std::int64_t last = 0;
        for (const auto& e : sorted) {
            // Times are stored as differences from the previous event, starting from 0, so ticks
            // must not be negative.
            writeVarLen(body, static_cast<std::uint32_t>(e.tick - last));
            last = e.tick;
            body.insert(body.end(), e.bytes.begin(), e.bytes.end());
        }
        // The end-of-track event is added here, at the last event's tick. Callers should not
        // supply one, as a reader stops at the first.
        writeVarLen(body, 0);
        body.insert(body.end(), {0xFF, 0x2F, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        // The length comes before the data, which is why the body is built separately first.
        putBE32(out, static_cast<std::uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

} // namespace tools
