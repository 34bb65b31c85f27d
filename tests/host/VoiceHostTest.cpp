// Notes played through the built plug-in with a sound set beside it, as a musician hears them.
#include "TestHost.h"
#include "library/SoundSetWriter.h"
#include "model/ProgramRecord.h"
#include "support/HeapCounter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

using namespace hosttest;
using namespace brondel;
namespace fs = std::filesystem;

namespace {

// A plug-in copy in a folder of its own with one looped sine set (441 Hz recorded, root key 69) in
// "Sets/Sine.ZARNsnd", and program 0 naming it as "Sine" in layer A.
struct Bundle {
    testsupport::TempDir dir{"brondel-voice-bundle"};
    std::string plugin;
    Bundle() {
        plugin = (dir.path() / "Brondel.so").string();
        fs::copy_file(pluginPath(), plugin);
        fixtures::ZoneSpec z;
        z.rootKey = 69;
        z.samples.resize(44100);
        for (int i = 0; i < 44100; ++i)
            z.samples[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 441.0 * i / 44100.0));
        z.loopStart = 0;
        z.loopEnd = 44099; // inclusive: 441 whole periods
        dir.write("Sets/Sine.ZARNsnd", fixtures::soundSet({z}));
    }
};

ProgramRecord sineProgram() {
    ProgramRecord r;
    r.layerType[0] = kLayerVazuv;
    copyField(r.layerFolder[0], kPathSize, "Sets");
    copyField(r.layerSound[0], kPathSize, "Sine");
    // Plain playback: no filter, LFO or cabinet; instant attack, short release; no key switches.
    r.params[kParamFilterActive] = 0.0f;
    r.params[kParamLfoActive] = 0.0f;
    r.params[kParamAmpliActive] = 0.0f;
    r.params[kParamAR] = 0.2f; // 64 ms
    for (int k = kParamKeySwitch1; k <= kParamKeySwitch4; ++k) r.params[k] = 1.0f;
    return r;
}

// Upward zero crossings per second of a signal.
double frequency(const std::vector<float>& x, double rate) {
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) ++crossings;
    return crossings * rate / static_cast<double>(x.size());
}

double rms(const std::vector<float>& x, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(to - from));
}

struct Player {
    Bundle bundle;
    Host host{bundle.plugin};
    explicit Player(int block = 256) {
        ProgramRecord r = sineProgram();
        host.dispatch(vst::effSetChunk, 1, sizeof r, &r);
        host.start(44100.0f, block);
        blockSize = block;
    }
    int blockSize;
    // Renders `seconds` with the messages sent at the start, the left channel appended to `out`.
    void play(std::vector<float>& out, double seconds,
              const std::vector<std::pair<int, std::vector<unsigned char>>>& midi = {}) {
        bool first = true;
        const int blocks = static_cast<int>(seconds * 44100 / blockSize);
        std::vector<float> l, r;
        for (int b = 0; b < blocks; ++b) {
            if (first && !midi.empty()) host.sendMidi(midi);
            first = false;
            host.render(l, r, blockSize);
            out.insert(out.end(), l.begin(), l.end());
            host.dispatch(vst::effIdle);
        }
    }
};

} // namespace

TEST(PluginVoices, NotesSoundAtThePitchOfTheirKeys) {
    Player p;
    // The stored sound name gained the suffix that found the file.
    void* chunk = nullptr;
    p.host.dispatch(vst::effGetChunk, 1, 0, &chunk);
    EXPECT_STREQ(static_cast<ProgramRecord*>(chunk)->layerSound[0], "Sine.ZARNsnd");

    for (auto [key, hz] :
         {std::pair{69, 441.0}, {81, 882.0}, {57, 220.5}, {76, 441.0 * std::pow(2.0, 7 / 12.0)}}) {
        std::vector<float> out;
        p.play(out, 0.5, {{0, {0x90, static_cast<unsigned char>(key), 100}}});
        std::vector<float> held(out.begin() + 2205, out.end());
        EXPECT_NEAR(frequency(held, 44100.0), hz, hz * 0.01) << "key " << key;
        EXPECT_GT(rms(held, 0, held.size()), 0.05);
        std::vector<float> after;
        p.play(after, 0.5, {{0, {0x80, static_cast<unsigned char>(key), 0}}});
        // The 64 ms release has ended long before the second half.
        EXPECT_EQ(rms(after, after.size() / 2, after.size()), 0.0) << "key " << key;
    }
}

TEST(PluginVoices, NoteStartsAtItsSampleOffset) {
    Player p(64);
    std::vector<float> out;
    p.play(out, 64.0 / 44100.0, {{17, {0x90, 69, 127}}});
    ASSERT_EQ(out.size(), 64u);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(out[i], 0.0f) << i;
    bool sounding = false;
    for (int i = 18; i < 64; ++i) sounding |= out[i] != 0.0f;
    EXPECT_TRUE(sounding);
}

TEST(PluginVoices, AllSoundOffSilencesWithin20ms) {
    Player p;
    std::vector<float> out;
    p.play(out, 0.3, {{0, {0x90, 60, 100}}, {0, {0x90, 64, 100}}, {0, {0x90, 67, 100}}});
    ASSERT_GT(rms(out, out.size() - 2000, out.size()), 0.05);
    std::vector<float> after;
    p.play(after, 0.1, {{0, {0xB0, 120, 0}}});
    EXPECT_EQ(rms(after, 882 + 256, after.size()), 0.0);
}

TEST(PluginVoices, ADensePassageMakesNoHeapCalls) {
    Player p(128);
    std::vector<float> warm;
    p.play(warm, 0.1, {{0, {0x90, 40, 100}}});
    std::vector<float> l(128), r(128);
    float* outs[2] = {l.data(), r.data()};
    vst::AEffect* e = p.host.effect();
    std::vector<vst::VstMidiEvent> midi(16);
    std::vector<unsigned char> buffer(sizeof(vst::VstEvents) + 16 * sizeof(vst::VstEvent*));
    auto* events = reinterpret_cast<vst::VstEvents*>(buffer.data());
    testsupport::HeapCallScope heap;
    for (int block = 0; block < 400; ++block) {
        events->numEvents = 16;
        for (int i = 0; i < 16; ++i) {
            const bool on = (block + i) % 2 == 0;
            midi[i] = vst::VstMidiEvent{vst::kVstMidiType,
                                        sizeof(vst::VstMidiEvent),
                                        i * 8,
                                        0,
                                        0,
                                        0,
                                        {static_cast<char>(on ? 0x90 : 0x80),
                                         static_cast<char>(30 + (block * 7 + i * 5) % 60), 90, 0}};
            events->events[i] = reinterpret_cast<vst::VstEvent*>(&midi[i]);
        }
        e->dispatcher(e, vst::effProcessEvents, 0, 0, events, 0);
        e->processReplacing(e, nullptr, outs, 128);
    }
    EXPECT_EQ(heap.stop().total(), 0u);
}

// A program change while notes sound: the user-interface thread never touches the voice list; the
// voices are released within the next block, and nothing races.
TEST(PluginVoices, ProgramChangesWhileTheAudioThreadPlays) {
    Player p(128);
    vst::AEffect* e = p.host.effect();
    ProgramRecord r = sineProgram();
    p.host.dispatch(vst::effSetProgram, 0, 1);
    p.host.dispatch(vst::effSetChunk, 1, sizeof r, &r);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> l(128), rr(128);
        float* outs[2] = {l.data(), rr.data()};
        int block = 0;
        while (!stop) {
            vst::VstMidiEvent on{vst::kVstMidiType,
                                 sizeof(vst::VstMidiEvent),
                                 3,
                                 0,
                                 0,
                                 0,
                                 {char(0x90), static_cast<char>(40 + block % 30), 100, 0}};
            vst::VstEvents ev{1, 0, {reinterpret_cast<vst::VstEvent*>(&on), nullptr}};
            e->dispatcher(e, vst::effProcessEvents, 0, 0, &ev, 0);
            e->processReplacing(e, nullptr, outs, 128);
            ++block;
        }
    });
    for (int round = 0; round < 40; ++round) {
        p.host.dispatch(vst::effSetProgram, 0, round % 2);
        e->setParameter(e, kParamCutoff, static_cast<float>(round % 10) / 10.0f);
        p.host.dispatch(vst::effIdle);
    }
    stop = true;
    audio.join();
    // After the last change the voices die away: within a few blocks nothing sounds.
    std::vector<float> out;
    p.play(out, 0.3, {{0, {0xB0, 123, 0}}});
    EXPECT_EQ(rms(out, out.size() - 1000, out.size()), 0.0);
}
