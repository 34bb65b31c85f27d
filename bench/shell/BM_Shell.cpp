// The plug-in binary as a host meets it: making an instance, and an idle block.
#include "host/TestHost.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>
#include <vector>

namespace {

intptr_t quietHost(vst::AEffect*, vst::int32 opcode, vst::int32, intptr_t, void*, float) {
    return opcode == vst::audioMasterVersion ? 2400 : 0;
}

// A copy of the plug-in alone in a folder: no bank, no sound sets beside it.
std::string lonePluginCopy() {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("brondel-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(hosttest::pluginPath(), dir / "Brondel.so", fs::copy_options::overwrite_existing);
    return (dir / "Brondel.so").string();
}

// From the exported entry to a ready object (no sound sets present), and closing it again.
void BM_InstanceCreation(benchmark::State& state) {
    const std::string path = lonePluginCopy();
    hosttest::Library lib(path);
    auto entry = reinterpret_cast<hosttest::EntryProc>(lib.symbol("VSTPluginMain"));
    for (auto _ : state) {
        vst::AEffect* e = entry(&quietHost);
        benchmark::DoNotOptimize(e);
        state.PauseTiming();
        e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InstanceCreation)->Unit(benchmark::kMillisecond);

// A block with every section off and no voice.
void BM_IdleBlock(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    hosttest::Host host;
    host.start(44100.0f, frames);
    vst::AEffect* e = host.effect();
    for (int i : {9, 22, 39}) e->setParameter(e, i, 0.0f);
    std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
    float* outs[2] = {l.data(), r.data()};
    for (auto _ : state) {
        e->processReplacing(e, nullptr, outs, frames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_IdleBlock)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

} // namespace
