// The renderer's figures: the demo through the plug-in binary as a realtime factor, held voices per
// voice-sample, the master chain with every section on, and loading the largest factory sound set.
#include "Render.h"
#include "common/MidiFile.h"
#include "library/CZarnMultisample.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string kPlugin = BRONDEL_BUNDLE "/Brondel.so";

// The bundle's own bank, whatever the user's data folder holds.
void isolate() {
    setenv("BRONDEL_DATA_HOME", "/nonexistent-brondel-bench", 1);
}

int param(tools::VstHost& host, const std::string& name) {
    for (int i = 0; i < host.effect()->numParams; ++i)
        if (host.text(vst::effGetParamName, i) == name) return i;
    return -1;
}

void set(tools::VstHost& host, const std::string& name, float v) {
    int i = param(host, name);
    if (i >= 0) host.effect()->setParameter(host.effect(), i, v);
}

void BM_RenderDemo(benchmark::State& state) {
    isolate();
    tools::MidiFile midi = tools::readMidiFile(BRONDEL_DEMO_MIDI_FILE);
    tools::VstHost host;
    host.load(kPlugin);
    host.setup(44100, static_cast<int>(state.range(0)));
    host.dispatch(vst::effSetProgram, 0, 0);
    tools::RenderSettings s;
    s.blockSize = static_cast<int>(state.range(0));
    s.tailSeconds = 2;
    double seconds = 0;
    for (auto _ : state) {
        float last = 0;
        tools::RenderResult r = tools::renderMidi(
            host, midi, s, [&](const float* data, std::int64_t frames) { last = data[frames * 2 - 1]; });
        seconds += double(r.rendered) / 44100;
        benchmark::DoNotOptimize(last);
    }
    // Seconds of audio per second of CPU time.
    state.counters["realtime_x"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderDemo)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_HeldVoices(benchmark::State& state) {
    isolate();
    const int voices = static_cast<int>(state.range(0));
    tools::VstHost host;
    host.load(kPlugin);
    host.setup(44100, 512);
    host.dispatch(vst::effSetProgram, 0, 3); // Synth Bass: looped zones, so held notes sound for ever
    set(host, "Poly Mode", 0.f);             // Poly
    set(host, "Max poly", 1.f);              // 100 voices
    set(host, "AmpS", 1.f);
    host.start();
    std::vector<vst::VstMidiEvent> on;
    for (int v = 0; v < voices; ++v) {
        vst::VstMidiEvent m{};
        m.type = vst::kVstMidiType;
        m.byteSize = sizeof m;
        m.midiData[0] = static_cast<char>(0x90);
        m.midiData[1] = static_cast<char>(28 + v % 40);
        m.midiData[2] = 100;
        on.push_back(m);
    }
    tools::Transport t;
    host.processBlock(on, 512, t);
    const std::vector<vst::VstMidiEvent> none;
    for (auto _ : state) {
        host.processBlock(none, 512, t);
        benchmark::DoNotOptimize(host.outputs()[0].data());
    }
    state.counters["voice_samples_per_s"] =
        benchmark::Counter(double(state.iterations()) * 512 * voices, benchmark::Counter::kIsRate);
    host.stop();
}
BENCHMARK(BM_HeldVoices)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

// One held note of the looped Synth Bass, with every master section on (argument 1) or off (0): the
// difference is the chain's cost.
void BM_EffectChain(benchmark::State& state) {
    isolate();
    tools::VstHost host;
    host.load(kPlugin);
    host.setup(44100, 512);
    host.dispatch(vst::effSetProgram, 0, 3);
    const float on = state.range(0) ? 1.f : 0.f;
    for (const char* s :
         {"Dist.Enabled", "CMP.active", "EQ Active", "Amp.Active", "Pha.act", "Echo act", "Lim. act"})
        set(host, s, on);
    set(host, "Pha.Mode", 0.2f);
    set(host, "AmpS", 1.f);
    host.start();
    vst::VstMidiEvent m{};
    m.type = vst::kVstMidiType;
    m.byteSize = sizeof m;
    m.midiData[0] = static_cast<char>(0x90);
    m.midiData[1] = 40;
    m.midiData[2] = 100;
    tools::Transport t;
    host.processBlock({m}, 512, t);
    const std::vector<vst::VstMidiEvent> none;
    for (auto _ : state) {
        host.processBlock(none, 512, t);
        benchmark::DoNotOptimize(host.outputs()[0].data());
    }
    state.counters["samples_per_s"] =
        benchmark::Counter(double(state.iterations()) * 512, benchmark::Counter::kIsRate);
    host.stop();
}
BENCHMARK(BM_EffectChain)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What a host waits for when it adds the instrument: load, open, and the factory bank with program
// 0's sound set read from disk.
void BM_InstanceWithFactoryBank(benchmark::State& state) {
    isolate();
    for (auto _ : state) {
        tools::VstHost host;
        host.load(kPlugin);
        host.setup(44100, 512);
        benchmark::DoNotOptimize(host.effect());
    }
}
BENCHMARK(BM_InstanceWithFactoryBank)->Unit(benchmark::kMillisecond);

void BM_SoundSetLoad(benchmark::State& state) {
    const std::string path = BRONDEL_BUNDLE "/Factory/Finger Bass.ZARNsnd";
    const double size = double(std::filesystem::file_size(path));
    double bytes = 0;
    for (auto _ : state) {
        brondel::CZarnMultisample set;
        if (!set.load(path.c_str())) {
            state.SkipWithError("the factory sound set does not load");
            break;
        }
        bytes += size;
        benchmark::DoNotOptimize(set.zoneCount());
    }
    state.counters["bytes_per_s"] = benchmark::Counter(bytes, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoundSetLoad)->Unit(benchmark::kMillisecond);

} // namespace
