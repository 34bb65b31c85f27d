// Disk streaming: what streamed voices cost the audio thread against the same voices in memory (the
// renderer alone with 128 voices, and the whole block loop with 100), the worker's load at real time,
// and the resident memory of a program of four 500 MB sets through the built plug-in.
//
// Streamed voices read sets from the page cache. Before each timed block the worker is given the time
// to read what was asked for, as it has at real time (it reads far faster than voices play): the time
// is the audio thread's alone, and a window the worker did not deliver would show as a dropout.
#include "effects/MasterChain.h"
#include "host/TestHost.h"
#include "library/CDFDQueue.h"
#include "library/SoundSetWriter.h"
#include "model/ProgramRecord.h"
#include "voice/AudioEngine.h"
#include "voice/FilterTable.h"
#include "voice/VoiceRender.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace brondel;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

// A folder of the run's own, removed with everything in it when the program ends.
fs::path benchFolder() {
    static const struct Folder {
        fs::path path = fs::temp_directory_path() / ("brondel-bench-stream-" + std::to_string(::getpid()));
        Folder() { fs::create_directories(path); }
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } folder;
    return folder.path;
}

// 128 looped zones of five seconds at 48 kHz (a 123 MB set), one to a key, so that no two voices read
// the same memory; read once, so that it sits in the page cache.
std::string longSet() {
    static const std::string path = [] {
        std::vector<fixtures::ZoneSpec> zones(128);
        for (int z = 0; z < 128; ++z) {
            zones[z].keyLow = zones[z].keyHigh = z;
            zones[z].rootKey = z;
            zones[z].sampleRate = 48000;
            zones[z].samples.resize(240000);
            for (std::size_t i = 0; i < zones[z].samples.size(); ++i)
                zones[z].samples[i] =
                    static_cast<float>(0.3 * std::sin(i * 0.0013 * (z + 1)) + 0.1 * std::sin(i * 0.29));
            zones[z].loopStart = 30000;
            zones[z].loopEnd = 234999;
        }
        const std::string p = (benchFolder() / "long.ZARNsnd").string();
        const auto bytes = fixtures::soundSet(zones);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }();
    return path;
}

// Spins (the timed thread stays on its core) until the worker has read what was asked for.
void waitUntilSettled(const CDFDQueue& q) {
    while (!q.settled()) {
    }
}

// The timed thread on the first core the process may use (`which` 0), the worker on the others (the
// thread that makes the queue on `which` 1 when it makes it: the worker inherits that): in a host the
// audio thread has a core of its own, and a disk thread of normal priority never takes it.
void pinTo(int which) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int seen = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &allowed)) continue;
        if ((which == 0 && seen == 0) || (which == 1 && seen > 0)) CPU_SET(c, &chosen);
        ++seen;
    }
    if (CPU_COUNT(&chosen) > 0) pthread_setaffinity_np(pthread_self(), sizeof chosen, &chosen);
}
void pinToFirstCore() {
    pinTo(0);
}

void unpin() {
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) == 0) pthread_setaffinity_np(pthread_self(), sizeof all, &all);
}

// The renderer alone: 128 voices, each on a zone of its own at a pitch of its own (steps 0.6 to 1.7),
// the filter on, in memory (first argument 0) or streamed (1); blocks back to back (second argument
// 0), or one every 10.7 ms as at real time (1). Back to back, a streamed voice reads blocks the
// worker wrote a few milliseconds before, still in the worker's core's cache; at real time the worker
// wrote them a third of a second before, as it does in a host.
void BM_RenderVoices(benchmark::State& state) {
    const bool streamed = state.range(0) == 1, paced = state.range(1) == 1;
    pinTo(1);
    CDFDQueue queue(128, 65536, 3);
    CZarnMultisample set;
    if (streamed) set.setStreamFactory(&queue);
    if (!set.load(longSet().c_str())) {
        state.SkipWithError("the set did not load");
        return;
    }
    FilterTable table;
    table.build(kRate);
    std::vector<Voice> voices(128);
    std::vector<Voice*> list;
    for (int i = 0; i < 128; ++i) {
        Voice& v = voices[static_cast<std::size_t>(i)];
        v.zone = set.findZone(i, 100, true);
        v.voiceFlags = 0;
        v.baseIncrement = std::pow(2.0, ((i * 7) % 18 - 9) / 12.0);
        v.gainTarget = v.gainNow = 0.5f;
        v.gainCoefficient = 0.001f;
        setupEnvelope(v.ampEnv, 0.9f, 0.0f, 0.0f, 1.0f, 300.0f, static_cast<float>(kRate));
        v.filterType = 0;
        setFilterRatios(v, 0);
        const float* c = table.entry(0, 12, 1200);
        v.b0 = c[0];
        v.a1 = c[1];
        v.a2 = c[2];
        if (streamed) {
            v.reader = queue.findFreeReader();
            v.reader->attach(v.zone->stream);
            StreamBlock* b = v.reader->nextWindow();
            v.windowData = b->windowStart;
            v.windowLength = b->windowBytes / 4;
        }
        list.push_back(&v);
    }
    VoiceRenderer renderer;
    std::vector<float> out(kBlock);
    pinToFirstCore();
    const RenderParams params{1.0f, true};
    const std::int64_t busy = queue.workerBusyNanoseconds();
    double timed = 0.0;
    Clock::time_point due = Clock::now();
    for (auto _ : state) {
        if (paced) {
            due += std::chrono::microseconds(static_cast<int>(kBlock / kRate * 1e6));
            std::this_thread::sleep_until(due);
        }
        waitUntilSettled(queue);
        const Clock::time_point t0 = Clock::now();
        renderer.render(list.data(), 128, out.data(), kBlock, params);
        renderer.flush();
        benchmark::DoNotOptimize(out.data());
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(t);
        timed += t;
    }
    const double audioSeconds = static_cast<double>(state.iterations()) * kBlock / kRate;
    state.counters["ns_per_voice_sample"] =
        timed * 1e9 / (128.0 * kBlock * static_cast<double>(state.iterations()));
    if (streamed) {
        // The worker's share of one core if the same voices played at real time.
        state.counters["worker_load"] =
            static_cast<double>(queue.workerBusyNanoseconds() - busy) * 1e-9 / audioSeconds;
        state.counters["MB_read_per_audio_s"] = static_cast<double>(queue.bytesRead()) / 1e6 / audioSeconds;
        state.counters["dropouts"] = static_cast<double>(queue.dropouts());
    }
    unpin();
    for (Voice& v : voices) {
        if (v.reader) v.reader->release();
        releaseZone(v.zone);
    }
    state.SetLabel(std::string(streamed ? "streamed" : "in memory") + (paced ? ", at real time" : ""));
}
BENCHMARK(BM_RenderVoices)->Args({0, 0})->Args({1, 0})->UseManualTime()->Unit(benchmark::kMicrosecond);
// Eight seconds of audio each.
BENCHMARK(BM_RenderVoices)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(750)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

struct NullHost : EngineHost {
    void engineSetParameter(int, float) override {}
    void engineEditorFollow(int, float) override {}
};

// The whole block loop with 100 voices (the polyphony limit), the filter and the LFO on, the master
// chain's sections off; in memory (0) or streamed (1), back to back (0) or at real time (1).
void BM_EngineBlock(benchmark::State& state) {
    const bool streamed = state.range(0) == 1, paced = state.range(1) == 1;
    pinTo(1);
    CDFDQueue queue(128, 65536, 3);
    MasterChain chain;
    NullHost host;
    ProgramRecord program;
    auto engine = std::make_unique<AudioEngine>(chain, host);
    program.params[kParamFilterActive] = 1.0f;
    program.params[kParamLfoActive] = 1.0f;
    program.params[kParamAmpliActive] = 0.0f;
    program.params[kParamLfoRate] = 0.6f;
    program.params[kParamLfoDelay] = 0.0f;
    program.params[kParamLfoPitch] = 0.6f;
    program.params[kParamLfoFilter] = 0.9f;
    program.params[kParamReso] = 0.5f;
    program.params[kParamMaxPoly] = 1.0f;
    for (int k = kParamKeySwitch1; k <= kParamKeySwitch4; ++k) program.params[k] = 1.0f;
    if (streamed) engine->setDiskQueue(&queue, &queue);
    engine->setCurrentProgram(&program);
    chain.setSampleRate(static_cast<float>(kRate), program.params);
    engine->setSampleRate(static_cast<float>(kRate));
    engine->setBlockSize(kBlock);
    engine->applyProgram();
    chain.applyProgram(program.params);
    engine->sectionEnables.store(sectionBitsOf(program.params));
    chain.resume(program.params);
    engine->resume();
    if (!engine->layer(0).load(longSet().c_str())) {
        state.SkipWithError("the set did not load");
        return;
    }
    std::vector<MidiMessage> notes;
    for (int v = 0; v < 100; ++v)
        notes.push_back(
            {0, {0x90, static_cast<std::uint8_t>(14 + v), static_cast<std::uint8_t>(40 + v % 80)}});
    engine->processEvents(notes.data(), static_cast<int>(notes.size()));
    std::vector<float> left(kBlock), right(kBlock);
    const HostTime time{true, true, false, 120.0};
    engine->processBlock(left.data(), right.data(), kBlock, time);
    if (engine->activeVoiceCount() != 100) {
        state.SkipWithError("the voices did not start");
        return;
    }
    const std::int64_t busy = queue.workerBusyNanoseconds();
    double timed = 0.0;
    pinToFirstCore();
    Clock::time_point due = Clock::now();
    for (auto _ : state) {
        if (paced) {
            due += std::chrono::microseconds(static_cast<int>(kBlock / kRate * 1e6));
            std::this_thread::sleep_until(due);
        }
        waitUntilSettled(queue);
        const Clock::time_point t0 = Clock::now();
        engine->processBlock(left.data(), right.data(), kBlock, time);
        benchmark::DoNotOptimize(left.data());
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(t);
        timed += t;
    }
    const double audioSeconds = static_cast<double>(state.iterations()) * kBlock / kRate;
    state.counters["ns_per_voice_sample"] =
        timed * 1e9 / (100.0 * kBlock * static_cast<double>(state.iterations()));
    if (streamed) {
        state.counters["worker_load"] =
            static_cast<double>(queue.workerBusyNanoseconds() - busy) * 1e-9 / audioSeconds;
        state.counters["dropouts"] = static_cast<double>(queue.dropouts());
    }
    unpin();
    engine.reset();
    state.SetLabel(std::string(streamed ? "streamed" : "in memory") + (paced ? ", at real time" : ""));
}
BENCHMARK(BM_EngineBlock)->Args({0, 0})->Args({1, 0})->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineBlock)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(750)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// ---- resident memory through the plug-in ----

double residentMB() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// A set of 500 MB: 64 zones of 7.8 MB (44 s at 44.1 kHz), every other one looped over its last 10
// seconds. Written sparse: the samples a load or the first notes read hold a tone, the rest of the
// file is a hole that reads as silence, so making it takes no time and no disk.
void writeLargeSet(const fs::path& path, int variant) {
    constexpr int kZones = 64, kLength = 1950000;
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    fixtures::SoundSetBytes header;
    header.bytes.insert(header.bytes.end(), {'Z', 'A', 'R', 'N'});
    header.bytes.resize(196, 0);
    header.i32(kZones);
    std::fwrite(header.bytes.data(), 1, header.bytes.size(), f);
    std::vector<float> tone(131072 + 64);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.3 * std::sin(i * 0.02 * (variant + 1)));
    for (int z = 0; z < kZones; ++z) {
        const bool loops = z % 2 == 1;
        fixtures::SoundSetBytes zh;
        for (int v : {0, kLength, 0, 127, z * 2, z * 2 + 1, loops ? kLength - 441000 : -1,
                      loops ? kLength - 1 : 0, z * 2, 44100, 0})
            zh.i32(v);
        std::fwrite(zh.bytes.data(), 1, zh.bytes.size(), f);
        const long start = std::ftell(f);
        std::fwrite(tone.data(), 4, tone.size(), f); // the head blocks and a little more
        if (loops) {
            std::fseek(f, start + 4L * (kLength - 441000), SEEK_SET);
            std::fwrite(tone.data(), 4, 16384 + 64, f); // the loop block
        }
        std::fseek(f, start + 4L * kLength, SEEK_SET);
    }
    const std::vector<unsigned char> trailer(7744, 0);
    std::fwrite(trailer.data(), 1, trailer.size(), f);
    std::fclose(f);
}

// The plug-in with streaming on (a settings folder of its own with "ACT_DISABLE" = 0, or 1 for the
// comparison), alone in a folder with four 500 MB sets: resident memory with no sound set, after
// program 0 loads the four sets, and while 100 notes play them.
void BM_ResidentFourLargeSets(benchmark::State& state) {
    const bool streaming = state.range(0) == 1;
    const fs::path dir = benchFolder() / (streaming ? "resident-stream" : "resident-memory");
    fs::create_directories(dir / "Sets");
    fs::create_directories(dir / "config/Quarrow/Brondel");
    std::ofstream(dir / "config/Quarrow/Brondel/settings")
        << "ACT_DISABLE=" << (streaming ? "0" : "1") << "\n";
    fs::copy_file(hosttest::pluginPath(), dir / "Brondel.so", fs::copy_options::overwrite_existing);
    const char* names[4] = {"A", "B", "C", "D"};
    for (int s = 0; s < 4; ++s) writeLargeSet(dir / "Sets" / (std::string(names[s]) + ".ZARNsnd"), s);
    setenv("BRONDEL_DATA_HOME", (dir / "nodata").string().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").string().c_str(), 1);
    for (auto _ : state) {
        hosttest::Host host((dir / "Brondel.so").string());
        host.processLevel = 2;
        host.start(44100.0f, 512);
        std::vector<float> l, r;
        for (int i = 0; i < 20; ++i) host.render(l, r, 512);
        const double none = residentMB();
        ProgramRecord program;
        for (int s = 0; s < 4; ++s) {
            program.layerType[s] = kLayerVazuv;
            copyField(program.layerFolder[s], kPathSize, "Sets");
            copyField(program.layerSound[s], kPathSize, names[s]);
        }
        for (int k = kParamKeySwitch1; k <= kParamKeySwitch4; ++k) program.params[k] = 1.0f;
        program.params[kParamMaxPoly] = 1.0f;
        program.params[kParamAR] = 0.8f;
        host.dispatch(vst::effSetChunk, 1, sizeof program, &program);
        const double loaded = residentMB();
        std::vector<std::pair<int, std::vector<unsigned char>>> notes;
        for (int n = 0; n < 100; ++n)
            notes.push_back(
                {n % 512,
                 {0x90, static_cast<unsigned char>(n % 128), static_cast<unsigned char>(30 + n % 90)}});
        host.sendMidi(notes);
        // Four seconds at real time: past every note's head blocks.
        for (int i = 0; i < 345; ++i) {
            host.render(l, r, 512);
            std::this_thread::sleep_for(std::chrono::microseconds(11600));
        }
        const double playing = residentMB();
        state.counters["MB_without_sets"] = none;
        state.counters["MB_added_by_the_sets"] = loaded - none;
        state.counters["MB_added_with_100_notes"] = playing - none;
        state.counters["dropouts"] = static_cast<double>(
            host.dispatch(vst::effVendorSpecific, vst::fourCC("brdl"), vst::fourCC("drop")));
    }
    fs::remove_all(dir);
    state.SetLabel(streaming ? "streaming on" : "streaming off");
}
BENCHMARK(BM_ResidentFourLargeSets)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
