// The sound-set reader on any bytes: the instrument's loader (from a file, as a layer loads it) and the
// sound-set tool's inspector. Whatever loads must answer every key and velocity without reading past
// its samples.
#include "SoundSetFile.h"
#include "ToolError.h"
#include "library/CZarnMultisample.h"
#include "library/SampleZone.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace brondel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/brondel-fuzz-" + std::to_string(::getpid()) + ".ZARNsnd";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    {
        CZarnMultisample set;
        if (set.load(path.c_str())) {
            volatile float sink = 0.0f;
            for (int key = 0; key < 128; ++key) {
                for (int velocity : {1, 64, 127}) {
                    const SampleZone* z = set.findZone(key, velocity, false);
                    if (!z || !z->data) continue;
                    // Every frame and the margin after it are readable.
                    for (std::int32_t i = 0; i < z->length + kZoneMargin; i += 97) sink = sink + z->data[i];
                }
            }
        }
    }
    std::remove(path.c_str());

    std::vector<unsigned char> bytes(data, data + size);
    try {
        tools::inspectSoundSet(bytes);
    } catch (const tools::ToolError&) {
    }
    return 0;
}
