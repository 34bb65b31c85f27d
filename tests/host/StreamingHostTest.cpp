// Disk streaming through the built plug-in, as a host meets it: offline renders sound sample for
// sample as with the samples in memory; in real time the audio thread makes no heap call and never
// waits while notes stream; program changes, the worker and the audio thread run together; a set
// that shrinks on disk ends its notes instead of crashing.
#include "TestHost.h"
#include "WaitCounter.h"
#include "library/SoundSetWriter.h"
#include "model/ProgramRecord.h"
#include "support/HeapCounter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace hosttest;
using namespace brondel;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;

std::vector<float> tone(int n, double period) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<float>(
            0.45 * std::sin(6.283185307 * i / period) + 0.15 * std::sin(6.283185307 * i / (period * 0.37)));
    return v;
}

// Zones far larger than the 2 x 64 KB each keeps in memory, so that their notes stream: a recording
// without loop, a loop longer than a block that starts in the head, a short loop after it, and a
// loop that ends inside the first block.
std::vector<unsigned char> longSet(int variant) {
    fixtures::ZoneSpec once, wide, shortLoop, early, small;
    once.samples = tone(150000, 91.0 + variant);
    once.keyHigh = 47;
    once.rootKey = 40;
    wide.samples = tone(200000, 63.0 + variant);
    wide.keyLow = 48;
    wide.keyHigh = 59;
    wide.loopStart = 20000;
    wide.loopEnd = 179999;
    shortLoop.samples = tone(120000, 40.0 + variant);
    shortLoop.keyLow = 60;
    shortLoop.keyHigh = 71;
    shortLoop.loopStart = 90000;
    shortLoop.loopEnd = 90332;
    early.samples = tone(100000, 21.0 + variant);
    early.keyLow = 72;
    early.keyHigh = 95;
    early.loopStart = 1000;
    early.loopEnd = 8999;
    // And one that fits its head blocks, held in memory.
    small.samples = tone(30000, 30.0 + variant);
    small.keyLow = 96;
    small.loopStart = 0;
    small.loopEnd = 29999;
    return fixtures::soundSet({once, wide, shortLoop, early, small});
}

// A copy of the plug-in in a folder of its own with two such sets, and a settings folder of its own
// whose streaming choice is `streaming`.
struct Bundle {
    testsupport::TempDir dir{"brondel-stream-bundle"};
    std::string plugin, config;
    explicit Bundle(bool streaming) {
        plugin = (dir.path() / "Brondel.so").string();
        fs::copy_file(pluginPath(), plugin);
        dir.write("Sets/Long.ZARNsnd", longSet(0));
        dir.write("Sets/Other.ZARNsnd", longSet(3));
        config = (dir.path() / "config").string();
        dir.write("config/Quarrow/Brondel/settings",
                  std::string("ACT_DISABLE=") + (streaming ? "0" : "1") + "\n");
    }
    std::string set(const char* name) const { return (dir.path() / "Sets" / name).string(); }
};

// The plug-in of `b`, started with the bundle's settings.
std::unique_ptr<Host> open(const Bundle& b, int block, int level) {
    const char* was = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = was ? was : "";
    setenv("XDG_CONFIG_HOME", b.config.c_str(), 1);
    auto host = std::make_unique<Host>(b.plugin);
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    host->processLevel = level;
    return host;
}

ProgramRecord program(const char* sound) {
    ProgramRecord r;
    r.layerType[0] = kLayerVazuv;
    copyField(r.layerFolder[0], kPathSize, "Sets");
    copyField(r.layerSound[0], kPathSize, sound);
    r.params[kParamFilterActive] = 1.0f;
    r.params[kParamReso] = 0.35f;
    r.params[kParamLfoActive] = 1.0f;
    r.params[kParamLfoRate] = 0.6f;
    r.params[kParamLfoDelay] = 0.0f;
    r.params[kParamLfoPitch] = 0.56f;
    r.params[kParamAR] = 0.55f; // about 1.3 s of release
    r.params[kParamMaxPoly] = 1.0f;
    for (int k = kParamKeySwitch1; k <= kParamKeySwitch4; ++k) r.params[k] = 1.0f;
    return r;
}

struct Event {
    int at; // sample
    unsigned char status, key, velocity;
};

// Chords over every zone, one key struck again and again while its earlier notes ring out, notes
// held past the end of the recording without loop, Mono Sample with glide, and a pitch bend.
std::vector<Event> passage() {
    std::vector<Event> e;
    for (int i = 0; i < 8; ++i)
        e.push_back({1000 + 37 * i, 0x90, static_cast<unsigned char>(30 + 11 * i), 100});
    for (int r = 0; r < 12; ++r) {
        e.push_back({60000 + 9000 * r, 0x90, 64, static_cast<unsigned char>(70 + r)});
        e.push_back({60000 + 9000 * r + 4000, 0x80, 64, 0});
    }
    for (int i = 0; i < 8; ++i)
        e.push_back({180000 + 50 * i, 0x80, static_cast<unsigned char>(30 + 11 * i), 0});
    e.push_back({200000, 0xE0, 0, 100});
    for (int k : {45, 52, 66, 79, 100}) e.push_back({210000, 0x90, static_cast<unsigned char>(k), 90});
    for (int k : {45, 52, 66, 79, 100}) e.push_back({400000, 0x80, static_cast<unsigned char>(k), 0});
    return e;
}

// Renders `frames` with the passage's events at their samples; `between` runs after every block, on
// the thread that renders.
std::vector<float> render(Host& host, const std::vector<Event>& events, int frames, int block,
                          const std::function<void(int)>& between = {}) {
    std::vector<float> out, l, r;
    std::size_t next = 0;
    for (int at = 0; at < frames; at += block) {
        std::vector<std::pair<int, std::vector<unsigned char>>> midi;
        while (next < events.size() && events[next].at < at + block) {
            const Event& ev = events[next++];
            midi.push_back({ev.at - at, {ev.status, ev.key, ev.velocity}});
        }
        if (!midi.empty()) host.sendMidi(midi);
        host.render(l, r, block);
        for (int i = 0; i < block; ++i) {
            out.push_back(l[static_cast<std::size_t>(i)]);
            out.push_back(r[static_cast<std::size_t>(i)]);
        }
        if (between) between(at / block);
    }
    return out;
}

std::vector<Event> sorted(std::vector<Event> e) {
    std::stable_sort(e.begin(), e.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    return e;
}

TEST(StreamingHost, OfflineRendersSoundSampleForSampleAsWithTheSamplesInMemory) {
    const std::vector<Event> events = sorted(passage());
    std::vector<float> out[2];
    for (int streaming = 0; streaming < 2; ++streaming) {
        Bundle b(streaming == 1);
        std::unique_ptr<Host> host = open(b, 512, 4);
        ProgramRecord r = program("Long");
        host->dispatch(vst::effSetChunk, 1, sizeof r, &r);
        host->start(kRate, 512);
        vst::AEffect* e = host->effect();
        out[streaming] = render(*host, events, 560000, 512, [&](int block) {
            // The play mode changes between blocks, as a host's automation would change it.
            if (block == 400) e->setParameter(e, kParamPolyMode, 0.5f);
            if (block == 400) e->setParameter(e, kParamGlide, 0.2f);
        });
        EXPECT_EQ(host->dispatch(vst::effVendorSpecific, vst::fourCC("brdl"), vst::fourCC("drop")), 0);

        // The streaming copy reads its set as it plays: cut the file behind its back and a new note
        // falls silent after its first two blocks, where the copy that holds the samples plays on.
        fs::resize_file(b.set("Long.ZARNsnd"), 200 + 44 + 4 * 40000);
        std::vector<float> l, rr, tail;
        host->sendMidi({{0, {0x90, 40, 100}}});
        for (int i = 0; i < 200; ++i) {
            host->render(l, rr, 512);
            tail.insert(tail.end(), l.begin(), l.end());
        }
        float late = 0.0f;
        for (std::size_t i = 32768 + 4096; i < tail.size(); ++i) late = std::max(late, std::fabs(tail[i]));
        if (streaming)
            EXPECT_LT(late, 1e-3f) << "the note ended where the file was cut";
        else
            EXPECT_GT(late, 0.01f);
    }
    ASSERT_EQ(out[0].size(), out[1].size());
    double energy = 0.0;
    for (std::size_t i = 0; i < out[0].size(); ++i) {
        ASSERT_EQ(out[1][i], out[0][i]) << "sample " << i / 2 << (i % 2 ? " right" : " left");
        energy += out[0][i] * out[0][i];
    }
    EXPECT_GT(energy, 1000.0);
}

// Slow disk reads in real time: late windows are silence, counted as dropouts; the audio thread makes
// no heap call and never waits (no lock, sleep or yield) while notes start, stream and end.
TEST(StreamingHost, InRealTimeASlowDiskNeverMakesTheAudioThreadWaitOrAllocate) {
    if (!waitCountingWorks())
        GTEST_SKIP() << "waits are not counted, nor the disk slowed, in sanitizer builds";
    Bundle b(true);
    std::unique_ptr<Host> host = open(b, 128, 2);
    ProgramRecord r = program("Long");
    host->dispatch(vst::effSetChunk, 1, sizeof r, &r);
    host->start(kRate, 128);
    // The counter itself: a lock and a sleep on the armed thread count.
    {
        std::mutex m;
        armWaitCounting();
        m.lock();
        m.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(1));
        ASSERT_EQ(disarmWaitCounting(), 2u);
    }
    vst::AEffect* e = host->effect();
    std::vector<float> left(128), right(128);
    float* outs[2] = {left.data(), right.data()};
    std::vector<vst::VstMidiEvent> midi(2);
    std::vector<unsigned char> buffer(sizeof(vst::VstEvents) + 2 * sizeof(vst::VstEvent*));
    auto* list = reinterpret_cast<vst::VstEvents*>(buffer.data());
    setSlowReads(2);
    testsupport::HeapCallScope heap;
    armWaitCounting();
    // A note every 64 blocks, held for 32 and ringing out for over a second: several at a time stream
    // past their head blocks.
    for (int block = 0; block < 3000; ++block) {
        list->numEvents = 0;
        const int key = 30 + (block / 64 * 17) % 90;
        if (block % 64 == 0 || block % 64 == 32) {
            midi[0] = vst::VstMidiEvent{
                vst::kVstMidiType,
                sizeof(vst::VstMidiEvent),
                5,
                0,
                0,
                0,
                {static_cast<char>(block % 64 ? 0x80 : 0x90), static_cast<char>(key), 90, 0}};
            list->events[0] = reinterpret_cast<vst::VstEvent*>(&midi[0]);
            list->numEvents = 1;
        }
        e->dispatcher(e, vst::effProcessEvents, 0, 0, list, 0);
        e->processReplacing(e, nullptr, outs, 128);
    }
    const std::uint64_t waits = disarmWaitCounting();
    EXPECT_EQ(heap.stop().total(), 0u);
    setSlowReads(0);
    EXPECT_EQ(waits, 0u) << "locks, sleeps or yields on the audio thread";
    EXPECT_GT(host->dispatch(vst::effVendorSpecific, vst::fourCC("brdl"), vst::fourCC("drop")), 0)
        << "the disk was too slow for some windows";
}

// Each read held up 200 ms: the note that needs the disk falls silent after its head blocks and plays
// again once its block is in; the note held in memory and the blocks go on as if nothing happened.
TEST(StreamingHost, InRealTimeADiskHeldUpSilencesOneNoteAndStallsNoBlock) {
    if (!waitCountingWorks()) GTEST_SKIP() << "the disk is not slowed in sanitizer builds";
    auto play = [](bool streamedNote, bool slow, std::int64_t* drops) {
        Bundle b(true);
        std::unique_ptr<Host> host = open(b, 128, 2);
        ProgramRecord r = program("Long");
        r.params[kParamFilterActive] = 0.0f;
        r.params[kParamLfoActive] = 0.0f;
        host->dispatch(vst::effSetChunk, 1, sizeof r, &r);
        host->start(kRate, 128);
        if (slow) setSlowReads(200);
        std::vector<std::pair<int, std::vector<unsigned char>>> notes = {{0, {0x90, 100, 100}}};
        if (streamedNote) notes.push_back({0, {0x90, 40, 100}});
        host->sendMidi(notes);
        std::vector<float> out, l, rr;
        armWaitCounting();
        for (int i = 0; i < 350; ++i) { // 1.0 s: the head blocks last 0.74 s
            host->render(l, rr, 128);
            out.insert(out.end(), l.begin(), l.end());
        }
        EXPECT_EQ(disarmWaitCounting(), 0u);
        setSlowReads(0);
        *drops = host->dispatch(vst::effVendorSpecific, vst::fourCC("brdl"), vst::fourCC("drop"));
        // Real time goes by; then the note is back.
        std::this_thread::sleep_for(std::chrono::milliseconds(slow ? 450 : 0));
        for (int i = 0; i < 40; ++i) {
            host->render(l, rr, 128);
            out.insert(out.end(), l.begin(), l.end());
        }
        return out;
    };
    std::int64_t drops = 0, none = 0;
    const std::vector<float> late = play(true, true, &drops), alone = play(false, false, &none),
                             onTime = play(true, false, &none);
    EXPECT_GE(drops, 1);
    double during = 0.0, before = 0.0, after = 0.0;
    for (std::size_t i = 1000; i < 32000; ++i)
        before = std::max(before, double(std::fabs(late[i] - alone[i])));
    for (std::size_t i = 33500; i < 44800; ++i)
        during = std::max(during, double(std::fabs(late[i] - alone[i])));
    for (std::size_t i = 45000; i < late.size(); ++i)
        after = std::max(after, double(std::fabs(late[i] - alone[i])));
    EXPECT_GT(before, 0.05) << "both notes sound at first";
    EXPECT_LT(during, 1e-3) << "then only the one in memory";
    EXPECT_GT(after, 0.05) << "and the late one again once its block is in";
    ASSERT_EQ(onTime.size(), late.size());
}

// The worker reads, the audio thread plays streamed notes in real time, and the user-interface thread
// changes programs (each swapping the layer's set, so that sources die while readers may hold them).
TEST(StreamingHost, ProgramChangesWhileNotesStream) {
    Bundle b(true);
    std::unique_ptr<Host> host = open(b, 128, 2);
    vst::AEffect* e = host->effect();
    ProgramRecord one = program("Long"), two = program("Other");
    host->dispatch(vst::effSetProgram, 0, 1);
    host->dispatch(vst::effSetChunk, 1, sizeof two, &two);
    host->dispatch(vst::effSetProgram, 0, 0);
    host->dispatch(vst::effSetChunk, 1, sizeof one, &one);
    host->start(kRate, 128);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> l(128), rr(128);
        float* outs[2] = {l.data(), rr.data()};
        for (int block = 0; !stop; ++block) {
            vst::VstMidiEvent on{vst::kVstMidiType,
                                 sizeof(vst::VstMidiEvent),
                                 3,
                                 0,
                                 0,
                                 0,
                                 {char(0x90), static_cast<char>(30 + (block * 11) % 80), 100, 0}};
            vst::VstEvents ev{1, 0, {reinterpret_cast<vst::VstEvent*>(&on), nullptr}};
            e->dispatcher(e, vst::effProcessEvents, 0, 0, &ev, 0);
            e->processReplacing(e, nullptr, outs, 128);
        }
    });
    for (int round = 0; round < 30; ++round) {
        host->dispatch(vst::effSetProgram, 0, round % 2);
        host->dispatch(vst::effIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    stop = true;
    audio.join();
    std::vector<float> l, rr;
    host->sendMidi({{0, {0xB0, 120, 0}}}); // all sound off
    float last = 0.0f;
    for (int i = 0; i < 100; ++i) {
        host->render(l, rr, 128);
        for (float x : l) ASSERT_TRUE(std::isfinite(x));
        if (i >= 50) last = std::max(last, std::fabs(l[0]));
    }
    EXPECT_LT(last, 1e-3f);
}

} // namespace
