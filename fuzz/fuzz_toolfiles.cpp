// The command-line tools' readers of outside files on any bytes: MIDI files, bank and program files,
// SFZ mappings. Each answers a parsed file or its own error, never anything else.
#include "FxBank.h"
#include "MidiFile.h"
#include "Sfz.h"
#include "ToolError.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    try {
        tools::MidiFile midi = tools::parseMidi(bytes);
        for (std::size_t i = 1; i < midi.events.size(); ++i)
            if (midi.events[i].tick < midi.events[i - 1].tick) __builtin_trap();
    } catch (const tools::ToolError&) {
    }
    try {
        tools::parseFx(bytes);
    } catch (const tools::ToolError&) {
    }
    try {
        tools::parseSfz(std::string(bytes.begin(), bytes.end()), "/nonexistent/fuzz.sfz");
    } catch (const tools::ToolError&) {
    }
    return 0;
}
