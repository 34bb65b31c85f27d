// The LV2 plug-in beside the VST binary on the same work: a block of `run` against a block of
// `processReplacing`, and making an instance.
#include "host/TestHost.h"
#include "lv2/Lv2TestHost.h" // tests/lv2

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

// Both plug-ins find their bank and sound sets beside themselves, not in the user's data folder.
struct QuietDataFolder {
    QuietDataFolder() {
        auto dir =
            std::filesystem::temp_directory_path() / ("brondel-bench-lv2-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        setenv("BRONDEL_DATA_HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
} quiet;

lv2test::World& world() {
    static lv2test::World w;
    return w;
}

// No note (the fixed cost of a block), or sixteen notes held on a program with a looped set (the voices never
// end): voices and the chain.
constexpr int kFrames = 512;
constexpr int kProgram = 7; // "Poly Chords": poly, on the looped synth set, phaser on
const unsigned char kKeys[16] = {28, 31, 33, 35, 36, 38, 40, 43, 45, 47, 48, 50, 52, 55, 57, 59};

void BM_VstProcessReplacing(benchmark::State& state) {
    hosttest::Host host;
    host.start(44100.0f, kFrames);
    host.dispatch(vst::effSetProgram, 0, kProgram);
    const int held = static_cast<int>(state.range(0));
    std::vector<std::pair<int, std::vector<unsigned char>>> notes{{0, {0xB0, 64, 127}}};
    for (int i = 0; i < held; ++i) notes.push_back({0, {0x90, kKeys[i], 100}});
    host.sendMidi(notes);
    std::vector<float> l(kFrames), r(kFrames);
    float* outs[2] = {l.data(), r.data()};
    vst::AEffect* e = host.effect();
    for (int i = 0; i < 4; ++i) e->processReplacing(e, nullptr, outs, kFrames);
    if (held > 0 && std::fabs(l[100]) < 1e-4f) state.SkipWithError("nothing sounds");
    for (auto _ : state) {
        e->processReplacing(e, nullptr, outs, kFrames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_VstProcessReplacing)->Arg(0)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_Lv2Run(benchmark::State& state) {
    lv2test::Instance in(world(), 44100.0, kFrames, /*withWorker=*/true);
    in.patchSet(brondel::lv2::kProgramIndexUri, [](LV2_Atom_Forge& f) { lv2_atom_forge_int(&f, kProgram); });
    in.run(kFrames);
    in.runWorker();
    const int held = static_cast<int>(state.range(0));
    in.midi(0, {0xB0, 64, 127});
    for (int i = 0; i < held; ++i) in.midi(0, {0x90, kKeys[i], 100});
    for (int i = 0; i < 4; ++i) in.run(kFrames);
    in.runWorker();
    if (held > 0 && std::fabs(in.left()[100]) < 1e-4f) state.SkipWithError("nothing sounds");
    for (auto _ : state) {
        in.run(kFrames);
        benchmark::ClobberMemory();
        if (in.pendingJobs() > 32) {
            state.PauseTiming();
            in.runWorker();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Lv2Run)->Arg(0)->Arg(16)->Unit(benchmark::kMicrosecond);

// From lilv's instantiate to a ready instance with the factory bank and program 0's sound set, and
// freeing it again (not timed).
void BM_Lv2Instantiate(benchmark::State& state) {
    lv2test::World& w = world();
    lv2test::UridMap& u = w.urids();
    LV2_Feature map{LV2_URID__map, u.mapFeature()};
    const LV2_Feature* features[] = {&map, nullptr};
    for (auto _ : state) {
        LilvInstance* in = lilv_plugin_instantiate(w.plugin(), 44100.0, features);
        benchmark::DoNotOptimize(in);
        state.PauseTiming();
        lilv_instance_free(in);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Lv2Instantiate)->Unit(benchmark::kMillisecond);

// The same for the VST binary, for comparison.
void BM_VstInstantiate(benchmark::State& state) {
    hosttest::Library lib(hosttest::pluginPath());
    auto entry = reinterpret_cast<hosttest::EntryProc>(lib.symbol("VSTPluginMain"));
    auto quietHost = [](vst::AEffect*, vst::int32 opcode, vst::int32, intptr_t, void*, float) -> intptr_t {
        return opcode == vst::audioMasterVersion ? 2400 : 0;
    };
    for (auto _ : state) {
        vst::AEffect* e = entry(quietHost);
        benchmark::DoNotOptimize(e);
        state.PauseTiming();
        e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VstInstantiate)->Unit(benchmark::kMillisecond);

} // namespace
