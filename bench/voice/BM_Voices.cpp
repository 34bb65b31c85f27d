// Voice rendering cost per voice-sample (zones in memory, looped, filter and LFO on), the whole block
// loop with its control ticks, and the cost of a note-on with its zone lookup and voice start.
#include "effects/MasterChain.h"
#include "library/SoundSetWriter.h"
#include "model/ProgramRecord.h"
#include "voice/AudioEngine.h"
#include "voice/VoiceRender.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace brondel;

namespace {

struct NullHost : EngineHost {
    void engineSetParameter(int, float) override {}
    void engineEditorFollow(int, float) override {}
};

// An engine playing a looped multisample: 12 zones of two seconds of a harmonic tone.
struct Bench {
    MasterChain chain;
    NullHost host;
    ProgramRecord program;
    AudioEngine engine{chain, host};
    std::string path;
    std::vector<float> left, right;
    static constexpr int kBlock = 512;

    Bench() : left(kBlock), right(kBlock) {
        path = (std::filesystem::temp_directory_path() / "brondel-bench-voices.ZARNsnd").string();
        std::vector<fixtures::ZoneSpec> zones;
        for (int z = 0; z < 12; ++z) {
            fixtures::ZoneSpec s;
            s.keyLow = z * 11;
            s.keyHigh = z * 11 + 10;
            s.rootKey = z * 11 + 5;
            s.samples.resize(88200);
            for (int i = 0; i < 88200; ++i)
                s.samples[i] =
                    static_cast<float>(0.3 * std::sin(i * 0.05 * (z + 1)) + 0.1 * std::sin(i * 0.31));
            s.loopStart = 20000;
            s.loopEnd = 88199;
            zones.push_back(s);
        }
        const auto bytes = fixtures::soundSet(zones);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        program.params[kParamFilterActive] = 1.0f;
        program.params[kParamLfoActive] = 1.0f;
        program.params[kParamAmpliActive] = 0.0f;
        program.params[kParamLfoRate] = 0.6f;
        program.params[kParamLfoDelay] = 0.0f;
        program.params[kParamLfoPitch] = 0.6f;
        program.params[kParamLfoFilter] = 0.9f;
        program.params[kParamReso] = 0.5f;
        program.params[kParamMaxPoly] = 1.0f;                                                // 100 voices
        for (int k = kParamKeySwitch1; k <= kParamKeySwitch4; ++k) program.params[k] = 1.0f; // off
        engine.setCurrentProgram(&program);
        chain.setSampleRate(44100.0f, program.params);
        engine.setSampleRate(44100.0f);
        engine.setBlockSize(kBlock);
        engine.applyProgram();
        chain.applyProgram(program.params);
        engine.sectionEnables.store(sectionBitsOf(program.params));
        chain.resume(program.params);
        engine.resume();
        engine.layer(0).load(path.c_str());
    }
    ~Bench() { std::filesystem::remove(path); }

    void play(int voices) {
        std::vector<MidiMessage> events;
        for (int v = 0; v < voices; ++v)
            events.push_back({0,
                              {0x90, static_cast<std::uint8_t>(20 + (v * 7) % 100),
                               static_cast<std::uint8_t>(40 + v % 80)}});
        engine.processEvents(events.data(), static_cast<int>(events.size()));
        block();
    }
    void block() {
        engine.processBlock(left.data(), right.data(), kBlock, HostTime{true, true, false, 120.0});
    }
};

// Nanoseconds per item when each iteration handles `items`.
benchmark::Counter nsPer(double items) {
    return benchmark::Counter(items * 1e-9,
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The renderer alone on N voices (up to 128, beyond the engine's polyphony limit of 100).
void BM_RenderVoices(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Bench bench;
    bench.play(64);
    bench.engine.processBlock(bench.left.data(), bench.right.data(), 64, HostTime{});
    if (bench.engine.activeVoiceCount() != 64) {
        state.SkipWithError("voices did not start");
        return;
    }
    std::vector<Voice> voices(128);
    for (int i = 0; i < 128; ++i) {
        voices[i] = bench.engine.activeVoice(i % 64);
        voices[i].position = voices[i].position + (i / 64) * 1234.5;
    }
    std::vector<Voice*> list;
    for (int i = 0; i < count; ++i) list.push_back(&voices[i]);
    std::vector<float> out(Bench::kBlock);
    const RenderParams params{1.0f, true};
    VoiceRenderer renderer;
    for (auto _ : state) {
        renderer.render(list.data(), count, out.data(), Bench::kBlock, params);
        renderer.flush();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_voice_sample"] = nsPer(static_cast<double>(count) * Bench::kBlock);
}
BENCHMARK(BM_RenderVoices)->Arg(1)->Arg(16)->Arg(64)->Arg(128);

// The same through the whole block loop: control ticks (LFO, filter envelope and coefficients),
// the master chain with every section off but the voice filter and LFO.
void BM_EngineBlock(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Bench bench;
    bench.play(count);
    for (auto _ : state) bench.block();
    if (bench.engine.activeVoiceCount() != count) state.SkipWithError("voices ended");
    state.counters["ns_per_voice_sample"] = nsPer(static_cast<double>(count) * Bench::kBlock);
}
BENCHMARK(BM_EngineBlock)->Arg(1)->Arg(16)->Arg(64)->Arg(100);

// A note-on: queue, key-switch check, zone check, free slot, stealing, zone lookup with its reference
// and the voice start, 16 per call; one rendered sample per call keeps the loop honest.
void BM_NoteOn(benchmark::State& state) {
    Bench bench;
    bench.program.params[kParamMaxPoly] = 0.3f; // 16 voices: stealing on every note once full
    bench.engine.parameterChanged(kParamMaxPoly, 0.3f);
    std::vector<MidiMessage> events;
    float l[1], r[1];
    int round = 0;
    for (auto _ : state) {
        events.clear();
        for (int v = 0; v < 16; ++v)
            events.push_back({0, {0x90, static_cast<std::uint8_t>(20 + (round * 16 + v) % 100), 100}});
        bench.engine.processEvents(events.data(), 16);
        bench.engine.processBlock(l, r, 1, HostTime{});
        if (++round % 4 == 0) {
            state.PauseTiming();
            bench.engine.resume();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * 16);
    state.counters["ns_per_note"] = nsPer(16.0);
}
BENCHMARK(BM_NoteOn);

} // namespace
