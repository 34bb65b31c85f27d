/*
 * Turns raw MIDI messages into a block's list of typed events in time order. addEvent appends in
 * arrival order, so sort has to run after the last append and before reading: pendingAt compares
 * only the entry at the read index, and a late entry in front would hold back earlier ones behind
 * it.
 */
#include "voice/MidiEventQueue.h"

namespace brondel {

void MidiEventQueue::addEvent(std::int32_t offset, const std::uint8_t* midi) {
    if (count >= kCapacity) return;
    // All three bytes are read whatever the message type, so midi must point to at least three.
    const std::uint8_t status = midi[0], data1 = midi[1] & 0x7F, data2 = midi[2] & 0x7F;
    std::uint8_t kind;
    switch (status & 0xF0) {
    case 0x90:
        // A note-on with velocity 0 is a note-off in MIDI: 90 3C 00 is queued as kNoteOff for key
        // 60.
        kind = data2 > 0 ? MidiQueueEntry::kNoteOn : MidiQueueEntry::kNoteOff;
        break;
    case 0x80:
        kind = MidiQueueEntry::kNoteOff;
        break;
    case 0xB0:
        kind = MidiQueueEntry::kController;
        break;
    case 0xE0:
        kind = MidiQueueEntry::kPitchBend;
        break;
    case 0xD0:
        kind = MidiQueueEntry::kChannelPressure;
        break;
    default:
        return; // polyphonic pressure, program change, system messages, stray data bytes
    }
    MidiQueueEntry& e = entries[count++];
    e.offset = offset < 0 ? 0 : offset;
    e.kind = kind;
    e.channel = status & 0x0F;
    e.data1 = data1;
    e.data2 = data2;
}

void MidiEventQueue::sort() {
    // Insertion sort: stable, allocation-free, and linear on the already ordered lists hosts send.
    for (std::int32_t i = 1; i < count; ++i) {
        const MidiQueueEntry e = entries[i];
        std::int32_t j = i;
        while (j > 0 && entries[j - 1].offset > e.offset) {
            entries[j] = entries[j - 1];
            --j;
        }
        entries[j] = e;
    }
}

} // namespace brondel
