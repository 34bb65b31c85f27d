// The plug-in object on outside data: the first byte chooses what the rest is. Even: a program chunk
// (shorter inputs keep the default record's tail), then notes through every section, so that any
// value a saved project can hold is played. Odd: a "default.fxb" in the presets folder.
#include "platform/Platform.h"
#include "shell/VstXSynth.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace brondel;

namespace {

intptr_t host(vst::AEffect*, vst::int32 opcode, vst::int32, intptr_t, void*, float) {
    static vst::VstTimeInfo time{0, 44100, 0, 0, 133.0, 0, 0, 0, 4, 4, 0, 0, 0, vst::kVstTempoValid};
    if (opcode == vst::audioMasterVersion) return 2400;
    if (opcode == vst::audioMasterGetTime) return reinterpret_cast<intptr_t>(&time);
    return 0;
}

struct Fixture {
    std::filesystem::path presets;
    VstXSynth* synth;
    Fixture() {
        auto home = std::filesystem::temp_directory_path() / ("brondel-fuzz-" + std::to_string(::getpid()));
        presets = home / "common" / "Vestrin" / "BrondelDemo" / "Presets";
        std::filesystem::create_directories(presets);
        setenv("BRONDEL_DATA_HOME", (home / "common").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        platform::setMessageBoxHandler([](void*, const char*, const char*) {}, nullptr);
        synth = new VstXSynth(&host);
        synth->setSampleRate(44100.0f);
        synth->setBlockSize(128);
        synth->resume();
    }
};

void play(VstXSynth& synth, const std::uint8_t* notes, std::size_t count) {
    vst::VstMidiEvent midi[8];
    vst::VstEvent* list[8];
    int n = 0;
    for (std::size_t i = 0; i + 2 < count && n < 8; i += 3, ++n) {
        midi[n] = vst::VstMidiEvent{vst::kVstMidiType, sizeof(vst::VstMidiEvent), notes[i] % 128, 0, 0, 0,
                                    {static_cast<char>(0x80 | (notes[i + 1] & 0x7F)), static_cast<char>(notes[i + 2] & 0x7F), 100, 0}};
        list[n] = reinterpret_cast<vst::VstEvent*>(&midi[n]);
    }
    alignas(vst::VstEvents) unsigned char buffer[sizeof(vst::VstEvents) + 8 * sizeof(vst::VstEvent*)];
    auto* events = reinterpret_cast<vst::VstEvents*>(buffer);
    events->numEvents = n;
    events->reserved = 0;
    std::memcpy(events->events, list, sizeof(vst::VstEvent*) * static_cast<std::size_t>(n));
    synth.processEvents(events);
    float l[128], r[128];
    float* outs[2] = {l, r};
    for (int block = 0; block < 3; ++block) synth.processReplacing(nullptr, outs, 128);
    synth.fxIdle();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    VstXSynth& synth = *fixture.synth;
    if (size < 1) return 0;
    if ((data[0] & 1) == 0) {
        ProgramRecord record;
        const std::size_t take = std::min(size - 1, sizeof record);
        std::memcpy(static_cast<void*>(&record), data + 1, take);
        synth.setChunk(&record, kProgramChunkSize, true);
        play(synth, data + 1 + take, size - 1 - take);
    } else {
        std::ofstream(fixture.presets / "default.fxb", std::ios::binary)
            .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
        synth.loadDefaultBank();
        play(synth, data + 1, std::min<std::size_t>(size - 1, 12));
    }
    return 0;
}
