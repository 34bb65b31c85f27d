#pragma once
// A host stand-in for driving VstXSynth directly: answers the callback, records what the plug-in asks,
// and captures message boxes.
#include "platform/Platform.h"
#include "shell/VstXSynth.h"

#include <cstring>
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

    FakeHost() { current() = this; }
    ~FakeHost() { current() = nullptr; }

    static FakeHost*& current() {
        static FakeHost* host = nullptr;
        return host;
    }

    static intptr_t callback(vst::AEffect*, vst::int32 opcode, vst::int32 index, intptr_t value, void*, float opt) {
        FakeHost* h = current();
        if (!h) return 0;
        switch (opcode) {
        case vst::audioMasterVersion: return h->version;
        case vst::audioMasterAutomate: h->automated.emplace_back(index, opt); return 0;
        case vst::audioMasterUpdateDisplay: ++h->updateDisplayCalls; return 1;
        case vst::audioMasterWantMidi: ++h->wantMidiCalls; return 1;
        case vst::audioMasterGetTime: return h->giveTime ? reinterpret_cast<intptr_t>(&h->time) : 0;
        default: return 0;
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
    intptr_t dispatch(vst::int32 op, vst::int32 index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0) {
        return synth->dispatcher(op, index, value, ptr, opt);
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
