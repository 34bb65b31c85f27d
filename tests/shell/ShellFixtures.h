#pragma once
// A host stand-in for driving VstXSynth directly: answers the callback, records what the plug-in asks,
// and captures message boxes.
#include "library/SoundSetWriter.h"
#include "model/Folders.h"
#include "platform/Platform.h"
#include "shell/VstXSynth.h"
#include "support/TempDir.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace shelltest {

struct FakeHost {
    intptr_t version = 2400;
    bool giveTime = false;
    vst::VstTimeInfo time{};
    std::vector<std::pair<int, float>> automated;
    int updateDisplayCalls = 0;
    int wantMidiCalls = 0;
    intptr_t processLevel = 0; // unknown, as many hosts answer

    FakeHost() { current() = this; }
    ~FakeHost() { current() = nullptr; }

    static FakeHost*& current() {
        static FakeHost* host = nullptr;
        return host;
    }

    static intptr_t callback(vst::AEffect*, vst::int32 opcode, vst::int32 index, intptr_t value, void*,
                             float opt) {
        FakeHost* h = current();
        if (!h) return 0;
        switch (opcode) {
        case vst::audioMasterVersion:
            return h->version;
        case vst::audioMasterAutomate:
            h->automated.emplace_back(index, opt);
            return 0;
        case vst::audioMasterUpdateDisplay:
            ++h->updateDisplayCalls;
            return 1;
        case vst::audioMasterWantMidi:
            ++h->wantMidiCalls;
            return 1;
        case vst::audioMasterGetTime:
            return h->giveTime ? reinterpret_cast<intptr_t>(&h->time) : 0;
        case vst::audioMasterGetCurrentProcessLevel:
            return h->processLevel;
        default:
            return 0;
        }
    }
};

// Message boxes shown while the object lives.
struct MessageCapture {
    std::vector<std::pair<std::string, std::string>> messages; // text, caption
    MessageCapture() { platform::setMessageBoxHandler(&MessageCapture::record, this); }
    ~MessageCapture() { platform::setMessageBoxHandler(nullptr, nullptr); }
    static void record(void* self, const char* text, const char* caption) {
        static_cast<MessageCapture*>(self)->messages.emplace_back(text, caption);
    }
};

// A plug-in instance made as a host makes it, with its host.
struct Instance {
    FakeHost host;
    std::unique_ptr<brondel::VstXSynth> synth{new brondel::VstXSynth(&FakeHost::callback)};
    brondel::VstXSynth* operator->() { return synth.get(); }
    vst::AEffect* effect() { return synth->getAeffect(); }
    intptr_t dispatch(vst::int32 op, vst::int32 index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0) {
        return synth->dispatcher(op, index, value, ptr, opt);
    }
};

// An instance started as a host starts it, with a library folder of its own for the Vazuv sound sets,
// and the MIDI and rendering calls of the audio thread.
struct Player {
    testsupport::TempDir library{"brondel-library"};
    Instance p;
    int block;
    explicit Player(float rate = 44100.0f, int blockSize = 256) : block(blockSize) {
        brondel::setVazuvDataPath(library.str().c_str());
        p->setSampleRate(rate);
        p->setBlockSize(blockSize);
        p->resume();
    }
    ~Player() { brondel::resetDataPaths(); }
    brondel::VstXSynth* operator->() { return p.synth.get(); }

    // A sound set in the library of `zones` zones of `length` looped samples at 0.25: one zone answers
    // every key; several answer one key each, from key 60 on.
    std::string writeSet(const std::string& name, int zones = 1, int length = 2000) const {
        std::vector<fixtures::ZoneSpec> specs(static_cast<std::size_t>(zones));
        for (int i = 0; i < zones; ++i) {
            if (zones > 1) specs[i].keyLow = specs[i].keyHigh = 60 + i;
            specs[i].samples = fixtures::constant(length, 0.25f);
            specs[i].loopStart = 0;
            specs[i].loopEnd = length - 1;
        }
        return library.write(name, fixtures::soundSet(specs));
    }
    // A program whose layer A plays the library's set `sound`.
    static brondel::ProgramRecord programWith(const char* sound) {
        brondel::ProgramRecord r;
        r.layerType[0] = brondel::kLayerVazuv;
        brondel::copyField(r.layerSound[0], brondel::kPathSize, sound);
        return r;
    }

    void midi(std::initializer_list<std::array<unsigned char, 3>> messages) {
        std::vector<vst::VstMidiEvent> midi;
        for (const auto& m : messages)
            midi.push_back(vst::VstMidiEvent{
                vst::kVstMidiType,
                sizeof(vst::VstMidiEvent),
                0,
                0,
                0,
                0,
                {static_cast<char>(m[0]), static_cast<char>(m[1]), static_cast<char>(m[2]), 0}});
        std::vector<unsigned char> buffer(sizeof(vst::VstEvents) + midi.size() * sizeof(vst::VstEvent*));
        auto* events = reinterpret_cast<vst::VstEvents*>(buffer.data());
        events->numEvents = static_cast<vst::int32>(midi.size());
        for (std::size_t i = 0; i < midi.size(); ++i)
            events->events[i] = reinterpret_cast<vst::VstEvent*>(&midi[i]);
        p->processEvents(events);
    }
    // Renders `blocks` blocks; answers the left channel.
    std::vector<float> render(int blocks) {
        std::vector<float> left, l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
        float* outs[2] = {l.data(), r.data()};
        for (int b = 0; b < blocks; ++b) {
            p->processReplacing(nullptr, outs, block);
            left.insert(left.end(), l.begin(), l.end());
        }
        return left;
    }
};

// The big-endian bytes of a bank file, built field by field.
struct BankWriter {
    std::vector<unsigned char> bytes;
    void u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<unsigned char>(v >> s));
    }
    void f32(float f) {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    }
    void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
    void header(std::uint32_t format, std::uint32_t id, std::uint32_t programs) {
        u32(static_cast<std::uint32_t>(vst::kChunkMagic));
        u32(0); // byte size, not read
        u32(format);
        u32(1);
        u32(id);
        u32(1);
        u32(programs);
        zeros(128);
    }
    void program(const std::vector<float>& values) {
        u32(static_cast<std::uint32_t>(vst::kChunkMagic));
        u32(0);
        u32(static_cast<std::uint32_t>(vst::kProgramMagic));
        u32(1);
        u32(static_cast<std::uint32_t>(brondel::kUniqueId));
        u32(1);
        u32(static_cast<std::uint32_t>(values.size()));
        zeros(28);
        for (float v : values) f32(v);
    }
};

} // namespace shelltest
