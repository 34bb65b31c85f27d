// Mapped controllers driving parameters while notes play, with the output checked. The first byte is
// the number of controller-map entries (at most 64), two bytes each: the controller and the parameter
// index as a signed byte, so that indices outside the table come too. The rest is the MIDI of
// consecutive blocks, four bytes a message (offset, status, two data bytes); a message whose offset
// byte is 0xFF ends its block. The program under them plays the rig's sound set with every section on.
// No output sample may be anything but a finite number.
#include "PluginRig.h"
#include "model/ControllerMap.h"

#include <algorithm>

using namespace fuzzrig;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Rig& r = rig();
    VstXSynth& synth = r.synth();

    ccMapClearAll();
    const std::size_t entries = std::min<std::size_t>({data[0], 64, (size - 1) / 2});
    for (std::size_t i = 0; i < entries; ++i)
        ccMapAssign(ccMap[i], data[1 + 2 * i] & 0x7F, static_cast<std::int8_t>(data[2 + 2 * i]));

    ProgramRecord program;
    r.playTheRigSet(program);
    for (int b = 0; b < 9; ++b) program.params[kSectionParam[b]] = 1.0f;
    synth.setChunk(&program, kProgramChunkSize, true);
    synth.resume();

    vst::VstMidiEvent events[16];
    int n = 0, blocks = 0;
    for (std::size_t i = 1 + 2 * entries; i + 3 < size && blocks < 256; i += 4) {
        const bool last = data[i] == 0xFF;
        events[n++] = midiEvent(data[i] % kBlock, static_cast<std::uint8_t>(0x80 | data[i + 1]), data[i + 2],
                                data[i + 3]);
        if (last || n == 16) {
            r.midi(events, n);
            r.render(1);
            n = 0;
            ++blocks;
        }
    }
    r.midi(events, n);
    r.render(8); // the tails: echo, release
    ccMapClearAll();
    return 0;
}
