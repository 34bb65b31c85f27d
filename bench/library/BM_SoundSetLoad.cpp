// Loading a sound set from the page cache: 64 zones of 256k samples (64 MiB of samples).
#include "library/CZarnMultisample.h"
#include "library/SoundSetWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

using namespace brondel;

namespace {

void BM_LoadSoundSet(benchmark::State& state) {
    const std::string path = (std::filesystem::temp_directory_path() / "brondel-bench-load.ZARNsnd").string();
    std::vector<fixtures::ZoneSpec> zones(64);
    for (int z = 0; z < 64; ++z) {
        // One key per zone, keys 0 to 63, so no two zones overlap.
        zones[z].keyLow = zones[z].keyHigh = z;
        zones[z].loopStart = 1000;
        zones[z].loopEnd = 200000;
        zones[z].samples.resize(262144);
        for (std::size_t i = 0; i < zones[z].samples.size(); ++i) zones[z].samples[i] = std::sin(0.01f * i);
    }
    const auto bytes = fixtures::soundSet(zones);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes what stdio still buffers, so the loads below find the complete file.
    std::fclose(f);
    CZarnMultisample set;
    set.load(path.c_str()); // warm the page cache
    for (auto _ : state) {
        // This unload is inside the timed region, so each figure covers freeing the previous set
        // as well as loading; the first pass frees the set from the warming load.
        set.unload();
        if (!set.load(path.c_str())) state.SkipWithError("load failed");
    }
    // Counts the whole file, headers included, once per iteration, so the rate is slightly above
    // that of the samples alone.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
    set.unload();
    std::filesystem::remove(path);
}
BENCHMARK(BM_LoadSoundSet)->Unit(benchmark::kMillisecond);

} // namespace
