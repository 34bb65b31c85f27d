#pragma once
// The voice engine as the voice benchmarks play it: a looped multisample (12 zones of two seconds of a
// harmonic tone, loops of 68200 samples) with the voice filter (resonance 0.5) and the LFO (pitch and
// filter routes) on, the master chain's sections off, blocks of 512 samples at 44.1 kHz.
#include "effects/MasterChain.h"
#include "library/SoundSetWriter.h"
#include "model/ProgramRecord.h"
#include "voice/AudioEngine.h"

#include <benchmark/benchmark.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace voicebench {

using namespace brondel;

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
inline benchmark::Counter nsPer(double items) {
    return benchmark::Counter(items * 1e-9,
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Time-stamp counter ticks: the processor's reference cycles (at its nominal clock, whatever the clock
// of the moment), where there is one; 0 elsewhere.
inline std::uint64_t ticks() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return 0;
#endif
}

// Reference cycles per item over the timed loop, from ticks taken around it.
inline void cyclesPer(benchmark::State& state, std::uint64_t start, std::uint64_t end, double items) {
    if (end > start && state.iterations() > 0)
        state.counters["cycles_per_voice_sample"] =
            static_cast<double>(end - start) / (static_cast<double>(state.iterations()) * items);
}

} // namespace voicebench
