// The voice engine against the comparison synthesizer (libfluidsynth) on the same work, side by side in
// one run: N sustained looping voices at 44.1 kHz, one thread, the comparison's reverb and chorus off.
// Each iteration renders one block of 512 samples with each engine, the order alternating, each timed on
// its own; the figures are medians over the iterations, and the ratio is the median of the iterations'
// ratios, so a burst of load on the machine moves both sides of a pair alike.
//
// Our side plays the voice benchmarks' looped multisample with the voice filter and the LFO on. The
// comparison plays the General MIDI sound font's drawbar organ (two looping voices a note), once with
// linear interpolation (the work our voices do) and once with its default fourth-order interpolation.
// Both sides are checked to hold exactly N sounding voices before and after timing.
#include "VoiceBench.h"

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define VERSUS_TSC 1
#else
#define VERSUS_TSC 0
#endif

namespace {

using voicebench::Bench;

const char* soundFont() {
    if (const char* path = std::getenv("BRONDEL_BENCH_SOUNDFONT")) return path;
    return "/usr/share/sounds/sf2/FluidR3_GM.sf2";
}

struct Comparison {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    std::vector<float> left, right;

    Comparison() : left(Bench::kBlock), right(Bench::kBlock) {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, nullptr, nullptr);
        settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", 44100.0);
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
        fluid_settings_setint(settings, "synth.polyphony", 256);
        fluid_settings_setint(settings, "synth.cpu-cores", 1);
        fluid_settings_setint(settings, "synth.threadsafe-api", 0);
        synth = new_fluid_synth(settings);
    }
    ~Comparison() {
        if (synth) delete_fluid_synth(synth);
        if (settings) delete_fluid_settings(settings);
    }
    bool load() { return synth && fluid_synth_sfload(synth, soundFont(), 1) != FLUID_FAILED; }
    // Two voices a note: voices / 2 held organ notes, a second of attack behind them.
    void play(int voices, int interpolation) {
        fluid_synth_program_change(synth, 0, 16);
        fluid_synth_set_interp_method(synth, -1, interpolation);
        for (int n = 0; n < voices / 2; ++n) fluid_synth_noteon(synth, 0, 36 + n % 60, 100);
        for (int i = 0; i < 44100 / Bench::kBlock; ++i) block();
    }
    void block() { fluid_synth_write_float(synth, Bench::kBlock, left.data(), 0, 1, right.data(), 0, 1); }
    int voices() { return fluid_synth_get_active_voice_count(synth); }
};

float peak(const std::vector<float>& v) {
    float p = 0.0f;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
}

struct Clock {
    std::chrono::steady_clock::time_point time;
    std::uint64_t ticks = 0;
    static Clock now() {
        Clock c;
#if VERSUS_TSC
        c.ticks = __rdtsc();
#endif
        c.time = std::chrono::steady_clock::now();
        return c;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Arguments: voices, and the comparison's interpolation (1 linear, 4 its default).
void BM_Versus(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const int interpolation = static_cast<int>(state.range(1));
    Comparison other;
    if (!other.load()) {
        state.SkipWithError("the General MIDI sound font is missing (package fluid-soundfont-gm)");
        return;
    }
    Bench ours;
    ours.play(voices);
    for (int i = 0; i < 44100 / Bench::kBlock; ++i) ours.block();
    other.play(voices, interpolation);
    const auto check = [&](const char* when) {
        if (ours.engine.activeVoiceCount() != voices || other.voices() != voices || peak(ours.left) < 1e-4f ||
            peak(other.left) < 1e-4f) {
            state.SkipWithError(when);
            return false;
        }
        return true;
    };
    if (!check("the voices are not all sounding before timing")) return;

    std::vector<double> oursNs, otherNs, oursTicks, otherTicks, ratio;
    bool oursFirst = true;
    for (auto _ : state) {
        Clock t[3];
        t[0] = Clock::now();
        if (oursFirst)
            ours.block();
        else
            other.block();
        t[1] = Clock::now();
        if (oursFirst)
            other.block();
        else
            ours.block();
        t[2] = Clock::now();
        const int a = oursFirst ? 0 : 1, b = oursFirst ? 1 : 0;
        const double samples = static_cast<double>(voices) * Bench::kBlock;
        const auto ns = [&](int i) {
            return std::chrono::duration<double, std::nano>(t[i + 1].time - t[i].time).count() / samples;
        };
        oursNs.push_back(ns(a));
        otherNs.push_back(ns(b));
        oursTicks.push_back(static_cast<double>(t[a + 1].ticks - t[a].ticks) / samples);
        otherTicks.push_back(static_cast<double>(t[b + 1].ticks - t[b].ticks) / samples);
        ratio.push_back(otherNs.back() / oursNs.back());
        oursFirst = !oursFirst;
    }
    if (!check("a voice ended while timing")) return;
    state.SetLabel(std::string(renderFormName(ours.engine.renderForm())) + " vs " +
                   (interpolation == FLUID_INTERP_LINEAR ? "linear" : "4th-order"));
    state.counters["ours_ns"] = median(oursNs);
    state.counters["other_ns"] = median(otherNs);
#if VERSUS_TSC
    state.counters["ours_cycles"] = median(oursTicks);
    state.counters["other_cycles"] = median(otherTicks);
#endif
    state.counters["ratio"] = median(ratio);
}
BENCHMARK(BM_Versus)
    ->ArgsProduct({{8, 16, 64, 100}, {FLUID_INTERP_LINEAR, FLUID_INTERP_4THORDER}})
    ->MinTime(1.0)
    ->Unit(benchmark::kMicrosecond);

} // namespace
