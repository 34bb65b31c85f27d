#pragma once
// The MIDI messages of the coming block, each with its sample offset, sorted for dispatch. Filled by
// processEvents, read by the audio loop; both on the audio thread.
#include <cstdint>

namespace brondel {

struct MidiQueueEntry {
    enum Kind : std::uint8_t { kNoteOn, kNoteOff, kController, kPitchBend, kChannelPressure };
    std::int32_t offset;
    std::uint8_t kind;
    std::uint8_t channel;
    std::uint8_t data1;
    std::uint8_t data2;
};

class MidiEventQueue {
public:
    static constexpr int kCapacity = 256;

    void clear() { readIndex = count = 0; }
    // Classifies and appends one message; messages the instrument does not take, and any beyond the
    // capacity, are dropped. Data bytes keep their 7 bits; an offset below 0 counts as 0.
    void addEvent(std::int32_t offset, const std::uint8_t* midi);
    // By offset, keeping arrival order among equal offsets.
    void sort();

    bool pendingAt(std::int32_t pos) const { return readIndex < count && entries[readIndex].offset == pos; }
    bool hasPending() const { return readIndex < count; }
    std::int32_t nextOffset() const { return entries[readIndex].offset; }

    std::int32_t readIndex = 0;
    std::int32_t count = 0;
    MidiQueueEntry entries[kCapacity] = {};
};

} // namespace brondel
