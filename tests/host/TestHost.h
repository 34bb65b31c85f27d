/*
 * Host ties one plug-in instance to a test: it loads the binary through Library, calls the entry
 * point and keeps the AEffect that later calls go through. A test calls start first, then for each
 * block sendMidi if there are notes, and render for the sound. Calls the other way arrive in the
 * static callback, which finds its Host through the effect and reads or updates its fields.
 */
#pragma once
// A small VST 2.x host for tests: loads a plug-in binary with dlopen, answers the host callback like a
// DAW, and drives the plug-in only through the ABI.
#include "vst/abi.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace hosttest {

inline std::string pluginPath() {
    return BRONDEL_PLUGIN_PATH;
}

class Library {
public:
    explicit Library(const std::string& path) {
        // RTLD_NOW makes an unresolved symbol fail here, with a message from dlerror, instead of
        // at some later call.
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw std::runtime_error(std::string("cannot load plug-in: ") + dlerror());
    }
    ~Library() {
        if (handle_) dlclose(handle_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    void* symbol(const char* name) const { return dlsym(handle_, name); }

private:
    void* handle_;
};

using EntryProc = vst::AEffect* (*)(vst::HostCallback);

class Host {
public:
    explicit Host(const std::string& path = pluginPath()) : library_(path) {
        auto entry = reinterpret_cast<EntryProc>(library_.symbol("VSTPluginMain"));
        if (!entry) entry = reinterpret_cast<EntryProc>(library_.symbol("main"));
        if (!entry) throw std::runtime_error("no entry point");
        // Must be set before the entry call: a plug-in may call back while it is being built, when
        // the effect has no user pointer yet.
        current() = this;
        effect_ = entry(&Host::callback);
        if (!effect_) throw std::runtime_error("the plug-in refused to start");
        effect_->user = this;
    }
    ~Host() {
        // The effect is gone after effClose. It must run while the plug-in's code is still loaded;
        // library_ is destroyed only after this body.
        if (effect_) dispatch(vst::effClose);
        current() = nullptr;
    }

    vst::AEffect* effect() const { return effect_; }
    intptr_t dispatch(vst::int32 op, vst::int32 index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0) {
        return effect_->dispatcher(effect_, op, index, value, ptr, opt);
    }
    // The start sequence of a DAW: open, sample rate, block size, resume.
    void start(float rate = 44100.0f, int block = 512) {
        dispatch(vst::effOpen);
        dispatch(vst::effSetSampleRate, 0, 0, nullptr, rate);
        dispatch(vst::effSetBlockSize, 0, block);
        dispatch(vst::effMainsChanged, 0, 1);
        blockSize_ = block;
    }
    std::string text(vst::int32 op, vst::int32 index = 0) {
        // The reply must fit with its terminator. Zeroing makes an opcode that writes nothing give
        // an empty string.
        char buf[256];
        std::memset(buf, 0, sizeof buf);
        dispatch(op, index, 0, buf);
        return buf;
    }
    // Renders `frames` into two channels (replacing).
    void render(std::vector<float>& left, std::vector<float>& right, int frames, bool replacing = true) {
        // The zeros matter for process, which adds to the buffers where processReplacing
        // overwrites them.
        left.assign(static_cast<size_t>(frames), 0.0f);
        right.assign(static_cast<size_t>(frames), 0.0f);
        float* outs[2] = {left.data(), right.data()};
        if (replacing)
            effect_->processReplacing(effect_, nullptr, outs, frames);
        else
            effect_->process(effect_, nullptr, outs, frames);
    }
    // Sends MIDI messages (delta, bytes) before the next block.
    void sendMidi(const std::vector<std::pair<int, std::vector<unsigned char>>>& messages) {
        // Members, not locals, because the plug-in may keep the event pointers until the next
        // block is rendered. A second sendMidi overwrites them, so send all messages for a block
        // in one call.
        midi_.assign(messages.size(), vst::VstMidiEvent{});
        eventsBuffer_.assign(sizeof(vst::VstEvents) + messages.size() * sizeof(vst::VstEvent*), 0);
        auto* events = reinterpret_cast<vst::VstEvents*>(eventsBuffer_.data());
        events->numEvents = static_cast<vst::int32>(messages.size());
        for (size_t i = 0; i < messages.size(); ++i) {
            vst::VstMidiEvent& m = midi_[i];
            m.type = vst::kVstMidiType;
            m.byteSize = sizeof m;
            m.deltaFrames = messages[i].first;
            // Short messages keep zeros in the missing bytes: {0xC0, 5} is sent as C0 05 00. Bytes
            // past the third are dropped.
            for (size_t b = 0; b < 3 && b < messages[i].second.size(); ++b)
                m.midiData[b] = static_cast<char>(messages[i].second[b]);
            events->events[i] = reinterpret_cast<vst::VstEvent*>(&m);
        }
        dispatch(vst::effProcessEvents, 0, 0, events);
    }

    // What the plug-in asked of the host.
    std::atomic<int> automateCalls{0};
    std::atomic<int> updateDisplayCalls{0};
    bool giveTime = true;
    // What audioMasterGetCurrentProcessLevel answers: 0 unknown (as many hosts), 2 real time, 4 offline.
    std::atomic<int> processLevel{0};
    // The plug-in gets a pointer to this very object. Rendering does not advance it, so a test
    // that needs a moving position changes it between blocks.
    vst::VstTimeInfo time{0, 44100, 0, 0, 120.0, 0, 0,
                          0, 4,     4, 0, 0,     0, vst::kVstTempoValid | vst::kVstTransportPlaying};

private:
    static Host*& current() {
        static Host* host = nullptr;
        return host;
    }
    static intptr_t callback(vst::AEffect* effect, vst::int32 opcode, vst::int32 index, intptr_t value,
                             void* ptr, float opt) {
        // Without a usable effect the host under construction answers; h can still be null, hence
        // the checks below.
        Host* h = effect && effect->user ? static_cast<Host*>(effect->user) : current();
        switch (opcode) {
        case vst::audioMasterVersion:
            return 2400;
        case vst::audioMasterAutomate:
            if (h) ++h->automateCalls;
            return 0;
        case vst::audioMasterUpdateDisplay:
            if (h) ++h->updateDisplayCalls;
            return 1;
        case vst::audioMasterGetTime:
            return h && h->giveTime ? reinterpret_cast<intptr_t>(&h->time) : 0;
        case vst::audioMasterGetSampleRate:
            return 44100;
        case vst::audioMasterGetBlockSize:
            return h ? h->blockSize_ : 512;
        case vst::audioMasterWantMidi:
            return 1;
        case vst::audioMasterCanDo:
            return 0;
        case vst::audioMasterGetCurrentProcessLevel:
            return h ? h->processLevel.load() : 0;
        default:
            return 0;
        }
    }

    // Declared first so that it is destroyed last.
    Library library_;
    vst::AEffect* effect_ = nullptr;
    int blockSize_ = 512;
    std::vector<vst::VstMidiEvent> midi_;
    std::vector<unsigned char> eventsBuffer_;
};

} // namespace hosttest
