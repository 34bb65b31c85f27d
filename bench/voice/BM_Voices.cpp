// Voice rendering cost per voice-sample (zones in memory, looped, filter and LFO on), the whole block
// loop with its control ticks, and the cost of a note-on with its zone lookup and voice start. The
// renderer and block-loop benchmarks run in each form of the renderer that this processor runs (second
// argument: 0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512), in ns and in reference cycles per voice-sample.
#include "VoiceBench.h"
#include "voice/VoiceRender.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using namespace brondel;

namespace {

using voicebench::Bench;
using voicebench::cyclesPer;
using voicebench::nsPer;
using voicebench::ticks;

// The form of the second argument, or a skip when it does not run here.
bool formFor(benchmark::State& state, RenderForm& form) {
    form = static_cast<RenderForm>(state.range(1));
    if (renderFormRuns(form)) {
        state.SetLabel(renderFormName(form));
        return true;
    }
    state.SkipWithError("this processor does not run the form");
    return false;
}

// The renderer alone on N voices (up to 128, beyond the engine's polyphony limit of 100), in blocks of
// 512 samples, each taking the voices' state into the lanes and giving it back.
void BM_RenderVoices(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    RenderForm form;
    if (!formFor(state, form)) return;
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
    renderer.setForm(form);
    const std::uint64_t start = ticks();
    for (auto _ : state) {
        renderer.render(list.data(), count, out.data(), Bench::kBlock, params);
        renderer.flush();
        benchmark::DoNotOptimize(out.data());
    }
    cyclesPer(state, start, ticks(), static_cast<double>(count) * Bench::kBlock);
    state.counters["ns_per_voice_sample"] = nsPer(static_cast<double>(count) * Bench::kBlock);
}
void formArgs(benchmark::internal::Benchmark* b, std::initializer_list<int> counts) {
    for (int form = 0; form <= static_cast<int>(RenderForm::kAvx512); ++form)
        for (int count : counts) b->Args({count, form});
}
BENCHMARK(BM_RenderVoices)->Apply([](benchmark::internal::Benchmark* b) { formArgs(b, {1, 16, 64, 128}); });

// The same through the whole block loop: control ticks (LFO, filter envelope and coefficients),
// the master chain with every section off but the voice filter and LFO.
// Plays the first argument's count of voices in the second argument's form; false where it does not run.
bool playInForm(benchmark::State& state, Bench& bench) {
    RenderForm form;
    if (!formFor(state, form)) return false;
    bench.engine.setRenderForm(form);
    bench.play(static_cast<int>(state.range(0)));
    return true;
}

void BM_EngineBlock(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Bench bench;
    if (!playInForm(state, bench)) return;
    const std::uint64_t start = ticks();
    for (auto _ : state) bench.block();
    cyclesPer(state, start, ticks(), static_cast<double>(count) * Bench::kBlock);
    if (bench.engine.activeVoiceCount() != count) state.SkipWithError("voices ended");
    state.counters["ns_per_voice_sample"] = nsPer(static_cast<double>(count) * Bench::kBlock);
}
BENCHMARK(BM_EngineBlock)->Apply([](benchmark::internal::Benchmark* b) { formArgs(b, {1, 16, 64, 100}); });

// The block loop as a host runs it among other work: between two blocks something else goes through
// `kOther` bytes of memory (twice the second-level cache of the development machine) in a scattered
// order, so the voices' samples, state and tables come back from further away and the processor's
// prefetchers have lost the voices' streams. Only the blocks are timed.
void BM_EngineBlockAfterOtherWork(benchmark::State& state) {
    constexpr std::size_t kOther = 2u << 20;
    const int count = static_cast<int>(state.range(0));
    Bench bench;
    if (!playInForm(state, bench)) return;
    std::vector<std::uint8_t> other(kOther, 1);
    std::uint64_t inBlocks = 0;
    for (auto _ : state) {
        // Every line once, 40503 lines apart (odd, so every line of the power-of-two count comes).
        constexpr std::size_t kLines = kOther / 64;
        for (std::size_t i = 0, line = 0; i < kLines; ++i, line = (line + 40503) % kLines)
            other[line * 64] = static_cast<std::uint8_t>(other[line * 64] + 1);
        benchmark::ClobberMemory();
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t from = ticks();
        bench.block();
        inBlocks += ticks() - from;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (state.iterations() > 0)
        state.counters["cycles_per_voice_sample"] =
            static_cast<double>(inBlocks) / (static_cast<double>(state.iterations()) * count * Bench::kBlock);
    if (bench.engine.activeVoiceCount() != count) state.SkipWithError("voices ended");
    state.counters["ns_per_voice_sample"] = nsPer(static_cast<double>(count) * Bench::kBlock);
}
BENCHMARK(BM_EngineBlockAfterOtherWork)
    ->Apply([](benchmark::internal::Benchmark* b) {
        formArgs(b, {16, 64});
    })
    ->UseManualTime();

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
