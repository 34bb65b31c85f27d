#pragma once
// Standard MIDI files (formats 0 and 1): the channel messages a sound module plays, on one timeline,
// with the tempo map that turns ticks into seconds. Every read is bounded by the file; a malformed
// file throws ToolError with the problem (the caller adds the file name).
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct MidiEvent {
    std::int64_t tick = 0;
    int track = 0;
    unsigned char bytes[3] = {0, 0, 0};
    int size = 0; // 2 or 3
};

struct TempoChange {
    std::int64_t tick = 0;
    std::uint32_t microsPerQuarter = 500000;
};

struct TimeSignature {
    std::int64_t tick = 0;
    int numerator = 4;
    int denominator = 4;
};

struct MidiFile {
    int format = 0;
    int trackCount = 0;
    // Ticks per quarter note; for SMPTE time, ticksPerQuarter is 0 and ticksPerSecond is set.
    int ticksPerQuarter = 480;
    double ticksPerSecond = 0.0;
    // Notes, controllers, pitch bend and channel pressure, sorted by tick (file order within a tick,
    // track order across tracks). Other events are skipped.
    std::vector<MidiEvent> events;
    std::vector<TempoChange> tempos;       // sorted, first at tick 0
    std::vector<TimeSignature> signatures; // sorted, first at tick 0
    std::int64_t endTick = 0;              // the latest end of track
    std::vector<std::string> warnings;     // things skipped that a user may want to know

    double secondsAt(std::int64_t tick) const;
    // Quarter notes from the start at `seconds` (meaningful for tempo-based files).
    double quartersAt(double seconds) const;
    double tempoAt(double seconds) const; // beats per minute
    TimeSignature signatureAt(double quarters) const;
    double lengthSeconds() const { return secondsAt(endTick); }
};

MidiFile parseMidi(const std::vector<unsigned char>& data);
MidiFile readMidiFile(const std::string& path); // ToolError names the file

// Writing (the factory's demo line and test fixtures): format 1, one tempo track and one note track.
struct MidiWriterEvent {
    std::int64_t tick;
    std::vector<unsigned char> bytes; // a channel message or a meta event (0xFF type len...)
};
std::vector<unsigned char> writeMidi(int ticksPerQuarter,
                                     const std::vector<std::vector<MidiWriterEvent>>& tracks);

} // namespace tools
