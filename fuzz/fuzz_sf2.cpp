// The SoundFont 2 reader on any bytes: the structure, every preset's regions, the sound sets made
// from them and the listing. Whatever is built must be a sound set the instrument loads.
#include "AudioFile.h"
#include "Sf2.h"
#include "SoundSetBuild.h"
#include "SoundSetFile.h"
#include "ToolError.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto source = tools::sf2::inMemory(data, size);
    std::size_t presets = 0;
    try {
        presets = tools::sf2::readFont(*source, "fuzz").presets.size();
        tools::describeFont(*source, "fuzz.sf2");
    } catch (const tools::ToolError&) {
        return 0;
    }
    for (std::size_t p = 0; p < presets && p < 8; ++p) {
        for (int channel : {tools::kMonoOnly, 0, tools::kDownmix}) {
            tools::BuildOptions options;
            options.channel = channel;
            std::vector<std::string> warnings, labels;
            tools::SoundSet set;
            try {
                const auto font = tools::sf2::readFont(*source, "fuzz");
                const auto& pr = font.presets[p];
                set = tools::buildFromFont(*source, "fuzz.sf2",
                                           std::to_string(pr.bank) + ":" + std::to_string(pr.program),
                                           options, &warnings, labels);
            } catch (const tools::ToolError&) {
                continue;
            }
            try {
                tools::encodeSoundSet(set);
            } catch (const tools::ToolError&) {
                __builtin_trap(); // the builder made a zone the format cannot hold
            }
        }
    }
    return 0;
}
