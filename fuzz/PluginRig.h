#pragma once
// What the plug-in targets share: one instance, made and started as a host does it, with its data
// folders in a temporary folder of its own (removed when the run ends), a small looping sound set to
// play, and rendering that stops the run at the first output sample that is not a finite number.
#include "FuzzFolder.h"
#include "platform/Platform.h"
#include "shell/VstXSynth.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fuzzrig {

using namespace brondel;

constexpr int kBlock = 256;
constexpr float kRate = 44100.0f;

inline intptr_t host(vst::AEffect*, vst::int32 opcode, vst::int32, intptr_t, void*, float) {
    static vst::VstTimeInfo time{0, 44100, 0, 0, 133.0, 0, 0, 0, 4, 4, 0, 0, 0, vst::kVstTempoValid};
    if (opcode == vst::audioMasterVersion) return 2400;
    if (opcode == vst::audioMasterGetTime) return reinterpret_cast<intptr_t>(&time);
    return 0;
}

// One looping zone for every key and velocity: a bright saw, so that every section has something to
// work on and a note sounds for as long as it is held.
inline std::vector<unsigned char> soundSetBytes() {
    std::vector<unsigned char> b(196, 0);
    std::memcpy(b.data(), "ZARN", 4);
    auto i32 = [&b](std::int32_t v) {
        for (int s = 0; s < 32; s += 8)
            b.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(v) >> s));
    };
    constexpr int kLength = 2205;
    i32(1);
    for (std::int32_t v : {0, kLength, 0, 127, 0, 127, 0, kLength - 1, 60, 44100, 0}) i32(v);
    for (int i = 0; i < kLength; ++i) {
        const float s = 0.9f * (2.0f * static_cast<float>(i % 147) / 147.0f - 1.0f);
        std::uint32_t bits;
        std::memcpy(&bits, &s, 4);
        i32(static_cast<std::int32_t>(bits));
    }
    b.resize(b.size() + 7744, 0);
    return b;
}

class Rig {
public:
    Rig() {
        home_ = fuzzFolder();
        presets_ = home_ / "common" / "Vestrin" / "BrondelDemo" / "Presets";
        std::filesystem::create_directories(presets_);
        setenv("BRONDEL_DATA_HOME", (home_ / "common").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        soundSet_ = (home_ / "Fuzz.ZARNsnd").string();
        const std::vector<unsigned char> set = soundSetBytes();
        std::ofstream(soundSet_, std::ios::binary)
            .write(reinterpret_cast<const char*>(set.data()), static_cast<std::streamsize>(set.size()));
        platform::setMessageBoxHandler([](void*, const char*, const char*) {}, nullptr);
        synth_ = new VstXSynth(&host);
        synth_->setSampleRate(kRate);
        synth_->setBlockSize(kBlock);
        synth_->resume();
    }
    // At the end of the run: the instance goes (its threads with it), then its folder.
    ~Rig() {
        delete synth_;
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    VstXSynth& synth() { return *synth_; }
    const std::filesystem::path& presets() const { return presets_; }

    // Points every layer of `record` at the rig's sound set (a Zarn set found by its full folder).
    void playTheRigSet(ProgramRecord& record) const {
        const std::string folder = std::filesystem::path(soundSet_).parent_path().string();
        for (int l = 0; l < kNumLayers; ++l) {
            record.layerType[l] = kLayerZarn;
            copyField(record.layerFolder[l], kPathSize, folder.c_str());
            copyField(record.layerSound[l], kPathSize, "Fuzz.ZARNsnd");
        }
    }

    // Hands the host's MIDI messages of the coming block to the plug-in (at most 64).
    void midi(const vst::VstMidiEvent* events, int count) {
        vst::VstEvent* list[64];
        count = std::min(count, 64);
        for (int i = 0; i < count; ++i)
            list[i] = reinterpret_cast<vst::VstEvent*>(const_cast<vst::VstMidiEvent*>(&events[i]));
        alignas(vst::VstEvents) unsigned char buffer[sizeof(vst::VstEvents) + 64 * sizeof(vst::VstEvent*)];
        auto* e = reinterpret_cast<vst::VstEvents*>(buffer);
        e->numEvents = count;
        e->reserved = 0;
        std::memcpy(e->events, list, sizeof(vst::VstEvent*) * static_cast<std::size_t>(count));
        synth_->processEvents(e);
    }

    // Renders `blocks` blocks; a sample that is not a finite number ends the run as a crash.
    void render(int blocks) {
        float l[kBlock], r[kBlock];
        float* outs[2] = {l, r};
        for (int b = 0; b < blocks; ++b) {
            synth_->processReplacing(nullptr, outs, kBlock);
            for (int i = 0; i < kBlock; ++i) {
                if (std::isfinite(l[i]) && std::isfinite(r[i])) continue;
                std::fprintf(stderr, "non-finite output: block %d, sample %d: %g %g\n", b, i, l[i], r[i]);
                __builtin_trap();
            }
        }
    }

private:
    std::filesystem::path home_, presets_;
    std::string soundSet_;
    VstXSynth* synth_ = nullptr;
};

// The one instance of a run, made at the first input.
inline Rig& rig() {
    static Rig instance;
    return instance;
}

inline vst::VstMidiEvent midiEvent(int deltaFrames, std::uint8_t status, std::uint8_t data1,
                                   std::uint8_t data2) {
    vst::VstMidiEvent e{};
    e.type = vst::kVstMidiType;
    e.byteSize = sizeof e;
    e.deltaFrames = deltaFrames;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1 & 0x7F);
    e.midiData[2] = static_cast<char>(data2 & 0x7F);
    return e;
}

} // namespace fuzzrig
