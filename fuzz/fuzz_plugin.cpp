// The plug-in object on outside data, with its output checked: the first byte chooses what the rest is.
// Bit 0 clear: a program chunk (shorter inputs keep the default record's tail), then MIDI played through
// it, four bytes a message (offset, status, two data bytes); bit 1 keeps the chunk's own layers (so
// that their paths are fuzzed) instead of the rig's sound set in every layer; bits 2 to 7 set how long
// it plays, up to about a second. Bit 0 set: a "default.fxb" in the presets folder, then a few notes.
// Whatever the input, no output sample may be anything but a finite number.
#include "PluginRig.h"

#include <algorithm>

using namespace fuzzrig;

namespace {

void play(Rig& r, const std::uint8_t* bytes, std::size_t count, int blocks) {
    vst::VstMidiEvent events[32];
    int n = 0;
    for (std::size_t i = 0; i + 3 < count && n < 32; i += 4)
        events[n++] = midiEvent(bytes[i] % kBlock, static_cast<std::uint8_t>(0x80 | bytes[i + 1]),
                                bytes[i + 2], bytes[i + 3]);
    r.midi(events, n);
    r.render(blocks);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Rig& r = rig();
    VstXSynth& synth = r.synth();
    const std::uint8_t mode = data[0];
    if ((mode & 1) == 0) {
        ProgramRecord record;
        const std::size_t take = std::min(size - 1, sizeof record);
        std::memcpy(static_cast<void*>(&record), data + 1, take);
        if ((mode & 2) == 0) r.playTheRigSet(record);
        synth.setChunk(&record, kProgramChunkSize, true);
        // Every input starts from silence, so that a failure comes back from its input alone.
        synth.resume();
        play(r, data + 1 + take, size - 1 - take, 2 + 3 * (mode >> 2));
    } else {
        std::ofstream(r.presets() / "default.fxb", std::ios::binary)
            .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
        synth.loadDefaultBank();
        synth.resume();
        play(r, data + 1, std::min<std::size_t>(size - 1, 16), 4);
    }
    synth.fxIdle();
    return 0;
}
