/*
 * Loads a VST 2.x plug-in from a shared library, feeds it MIDI events block by block and answers
 * the calls it makes back into the host. The steps build on one another: load() obtains effect_,
 * setup() makes the audio and event buffers, start() switches processing on, and blocks may then
 * run until stop(). Requests to the plug-in go through its dispatcher, while its own arrive in
 * callback(), which finds the VstHost and passes them to answer(). Both directions share state: a
 * block's transport is written to time_ before the plug-in runs, because answer() hands out a
 * pointer to it.
 */
#include "VstHost.h"

#include "common/ToolError.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>

namespace tools {

namespace {

using EntryProc = vst::AEffect* (*)(vst::HostCallback);

// The plug-in calls back from inside its entry function, before the host knows its AEffect.
thread_local VstHost* constructing = nullptr;

// Matched letter for letter in answer(); a capability that is not listed here is answered with 0.
const char* const kHostCanDo[] = {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo",
                                  "supplyIdle",    "startStopProcess", "sendVstMidiEventFlagIsRealtime"};

} // namespace

VstHost::VstHost() = default;

// The order matters: processing is stopped before the plug-in is closed, and the library goes last
// because the dispatcher's code lives in it.
VstHost::~VstHost() {
    if (effect_) {
        if (running_) stop();
        effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.f);
        effect_ = nullptr;
    }
    if (library_) dlclose(library_);
}

// Failures are thrown as ToolError. A library opened before such a failure stays in library_ and
// is released by the destructor.
void VstHost::load(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw ToolError("plug-in '" + path + "' does not exist");
    // A path without a slash would be searched for in the library path; always name the file itself.
    std::string full = std::filesystem::absolute(path, ec).string();
    // RTLD_NOW makes unresolved functions fail here instead of in the middle of a render;
    // RTLD_LOCAL keeps the plug-in's symbols from resolving those of libraries loaded later.
    library_ = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        const char* why = dlerror();
        throw ToolError("plug-in '" + path + "' cannot be loaded: " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<EntryProc>(dlsym(library_, "VSTPluginMain"));
    entryName_ = "VSTPluginMain";
    // VSTPluginMain is preferred, and main is the older name of the same entry point.
    if (!entry) {
        entry = reinterpret_cast<EntryProc>(dlsym(library_, "main"));
        entryName_ = "main";
    }
    if (!entry)
        throw ToolError("plug-in '" + path +
                        "' is not a VST 2.x plug-in: it exports neither VSTPluginMain nor main");
    // Callbacks made during entry() find this host through the thread-local pointer, so hosts
    // loading on different threads do not mix. It is cleared right after, since later calls are
    // resolved through e->user.
    constructing = this;
    vst::AEffect* e = entry(&VstHost::callback);
    constructing = nullptr;
    if (!e) throw ToolError("plug-in '" + path + "' refused to start (its entry answered no plug-in)");
    if (e->magic != vst::kEffectMagic)
        throw ToolError("plug-in '" + path + "' answered an object without the 'VstP' magic");
    if (!e->dispatcher) throw ToolError("plug-in '" + path + "' has no dispatcher");
    // setup() allocates one buffer per channel from these counts, and processRealtime() reads
    // output 0 without a check, so at least one output is required. Inputs may be 0, as is usual
    // for instruments.
    if (e->numOutputs < 1 || e->numOutputs > 64)
        throw ToolError("plug-in '" + path + "' has " + std::to_string(e->numOutputs) + " audio outputs");
    if (e->numInputs < 0 || e->numInputs > 64)
        throw ToolError("plug-in '" + path + "' has " + std::to_string(e->numInputs) + " audio inputs");
    // The replacing call counts only when both the flag and the pointer are there, the same test
    // the block functions use to choose. Whatever passes here therefore has a call they can fall
    // back to.
    if (!((e->flags & vst::effFlagsCanReplacing) && e->processReplacing) && !e->process)
        throw ToolError("plug-in '" + path + "' offers no process call");
    // Both links are set before effOpen, because the plug-in may call back while opening: user
    // leads callback() to this host, and effect_ lets answer() give the unique ID.
    e->user = this;
    effect_ = e;
    dispatch(vst::effOpen);
}

intptr_t VstHost::dispatch(vst::int32 opcode, vst::int32 index, intptr_t value, void* ptr, float opt) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

std::string VstHost::text(vst::int32 opcode, vst::int32 index) {
    // Far larger than the nominal lengths: plug-ins write longer texts than the interface allows.
    char buf[512];
    std::memset(buf, 0, sizeof buf);
    dispatch(opcode, index, 0, buf, 0.f);
    buf[sizeof buf - 1] = 0;
    return buf;
}

// Needs a loaded plug-in and comes before any block. With 2 outputs and a block size of 512 it
// makes two buffers of 512 floats, and that size is the longest block that can be run.
void VstHost::setup(double sampleRate, int blockSize) {
    sampleRate_ = sampleRate;
    blockSize_ = blockSize;
    inputs_.assign(static_cast<std::size_t>(effect_->numInputs), std::vector<float>(blockSize, 0.f));
    outputs_.assign(static_cast<std::size_t>(effect_->numOutputs), std::vector<float>(blockSize, 0.f));
    inputPtrs_.clear();
    outputPtrs_.clear();
    // The pointers are taken only after the buffers have been made anew, since assign() may move
    // or free the earlier ones.
    for (auto& b : inputs_) inputPtrs_.push_back(b.data());
    for (auto& b : outputs_) outputPtrs_.push_back(b.data());
    // Room for the largest event list processRealtime() can write, so that it need not allocate
    // while audio is running.
    eventsBuffer_.assign(offsetof(vst::VstEvents, events) + kMaxRealtimeEvents * sizeof(vst::VstEvent*), 0);
    // The rate travels in the float argument, the block size in the integer value.
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    dispatch(vst::effSetBlockSize, 0, blockSize);
}

void VstHost::start() {
    dispatch(vst::effMainsChanged, 0, 1);
    dispatch(vst::effStartProcess);
    running_ = true;
}

// Undoes start() in reverse order: processing ends before the plug-in is switched off.
void VstHost::stop() {
    dispatch(vst::effStopProcess);
    dispatch(vst::effMainsChanged, 0, 0);
    running_ = false;
}

// `frames` must not exceed the block size given to setup(), as the buffers are filled up to it
// unchecked. The result stays in outputs_.
void VstHost::processBlock(const std::vector<vst::VstMidiEvent>& events, int frames, const Transport& t) {
    time_ = vst::VstTimeInfo{};
    time_.samplePos = t.samplePos;
    time_.sampleRate = sampleRate_;
    // For example, sample 22050 at 44100 Hz is 0.5 s, or 5e8 ns.
    time_.nanoSeconds = t.samplePos / sampleRate_ * 1e9;
    time_.ppqPos = t.ppqPos;
    time_.tempo = t.tempo;
    time_.barStartPos = t.barStartPos;
    time_.timeSigNumerator = t.timeSigNumerator;
    time_.timeSigDenominator = t.timeSigDenominator;
    time_.flags = vst::kVstNanosValid | vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstBarsValid |
                  vst::kVstTimeSigValid;
    if (t.playing) time_.flags |= vst::kVstTransportPlaying;
    if (t.changed) time_.flags |= vst::kVstTransportChanged;

    inProcess_ = true;
    if (!events.empty()) {
        // VstEvents holds a count, a reserved word and then numEvents pointers.
        std::size_t header = offsetof(vst::VstEvents, events);
        eventsBuffer_.assign(header + events.size() * sizeof(vst::VstEvent*), 0);
        auto* list = reinterpret_cast<vst::VstEvents*>(eventsBuffer_.data());
        list->numEvents = static_cast<vst::int32>(events.size());
        auto** ptrs = reinterpret_cast<vst::VstEvent**>(eventsBuffer_.data() + header);
        // Only pointers are stored, so the caller's events must stay in place until the block is
        // done.
        for (std::size_t i = 0; i < events.size(); ++i)
            ptrs[i] = reinterpret_cast<vst::VstEvent*>(const_cast<vst::VstMidiEvent*>(&events[i]));
        dispatch(vst::effProcessEvents, 0, 0, list);
    }
    for (auto& b : inputs_) std::fill(b.begin(), b.begin() + frames, 0.f);
    if (effect_->flags & vst::effFlagsCanReplacing && effect_->processReplacing) {
        effect_->processReplacing(effect_, inputPtrs_.data(), outputPtrs_.data(), frames);
    } else {
        // The old call adds into the outputs.
        for (auto& b : outputs_) std::fill(b.begin(), b.begin() + frames, 0.f);
        effect_->process(effect_, inputPtrs_.data(), outputPtrs_.data(), frames);
    }
    inProcess_ = false;
}

// The counterpart of processBlock() for live playing: it works in the memory setup() made, limits
// events and frames to what fits there, and copies the result to the caller's buffers.
void VstHost::processRealtime(const vst::VstMidiEvent* events, int count, int frames, const Transport& t,
                              float* left, float* right) {
    time_.samplePos = t.samplePos;
    time_.sampleRate = sampleRate_;
    time_.nanoSeconds = t.samplePos / sampleRate_ * 1e9;
    time_.ppqPos = t.ppqPos;
    time_.tempo = t.tempo;
    time_.barStartPos = t.barStartPos;
    time_.timeSigNumerator = t.timeSigNumerator;
    time_.timeSigDenominator = t.timeSigDenominator;
    time_.flags = vst::kVstNanosValid | vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstBarsValid |
                  vst::kVstTimeSigValid | (t.playing ? vst::kVstTransportPlaying : 0) |
                  (t.changed ? vst::kVstTransportChanged : 0);
    inProcess_ = true;
    // Events over the limit are cut from the end of the list and counted: ten too many add 10 to
    // droppedEvents_.
    if (count > kMaxRealtimeEvents) {
        droppedEvents_ += count - kMaxRealtimeEvents;
        count = kMaxRealtimeEvents;
    }
    if (count > 0) {
        // The list's memory was made by setup(); only pointers are written here.
        auto* list = reinterpret_cast<vst::VstEvents*>(eventsBuffer_.data());
        list->numEvents = count;
        auto** ptrs =
            reinterpret_cast<vst::VstEvent**>(eventsBuffer_.data() + offsetof(vst::VstEvents, events));
        for (int i = 0; i < count; ++i)
            ptrs[i] = reinterpret_cast<vst::VstEvent*>(const_cast<vst::VstMidiEvent*>(&events[i]));
        dispatch(vst::effProcessEvents, 0, 0, list);
    }
    // With a block size of 512, a request for 1024 frames writes 512, and the rest of `left` and
    // `right` is left as it was.
    frames = std::min(frames, blockSize_);
    if (effect_->flags & vst::effFlagsCanReplacing && effect_->processReplacing) {
        effect_->processReplacing(effect_, inputPtrs_.data(), outputPtrs_.data(), frames);
    } else {
        for (auto& b : outputs_) std::fill(b.begin(), b.begin() + frames, 0.f);
        effect_->process(effect_, inputPtrs_.data(), outputPtrs_.data(), frames);
    }
    inProcess_ = false;
    const float* l = outputs_[0].data();
    // A plug-in with one output plays on both sides; outputs after the second are not copied.
    const float* r = outputs_.size() > 1 ? outputs_[1].data() : l;
    std::copy(l, l + frames, left);
    // A caller that passes the same buffer twice gets the left channel alone.
    if (right != left) std::copy(r, r + frames, right);
}

// Asks through a vendor-specific call marked by two four-character codes; zero or a negative
// answer counts as no dropouts.
std::int64_t VstHost::dropouts() {
    const intptr_t n = dispatch(vst::effVendorSpecific, vst::fourCC("brdl"), vst::fourCC("drop"));
    return n > 0 ? static_cast<std::int64_t>(n) : 0;
}

// The editor's idle belongs to an open editor window; offline there is none.
void VstHost::idle() {
    dispatch(vst::effIdle);
}

intptr_t VstHost::callback(vst::AEffect* effect, vst::int32 opcode, vst::int32 index, intptr_t value,
                           void* ptr, float opt) {
    // Until load() has set user, the host comes from `constructing`. The version is answered even
    // without a host, because plug-ins commonly ask for it inside their entry function.
    VstHost* host = (effect && effect->user) ? static_cast<VstHost*>(effect->user) : constructing;
    if (opcode == vst::audioMasterVersion) return 2400;
    if (!host) return 0;
    return host->answer(opcode, index, value, ptr, opt);
}

intptr_t VstHost::answer(vst::int32 opcode, vst::int32 index, intptr_t value, void* ptr, float opt) {
    switch (opcode) {
    case vst::audioMasterAutomate:
        ++automateCalls_;
        return 1;
    case vst::audioMasterCurrentId:
        return effect_ ? effect_->uniqueID : 0;
    case vst::audioMasterIdle:
        return 1;
    case vst::audioMasterWantMidi:
        return 1;
    case vst::audioMasterGetTime:
        ++timeRequests_;
        // The plug-in gets a pointer to the host's own time_, not a copy; the next block
        // overwrites what it shows.
        return reinterpret_cast<intptr_t>(&time_);
    case vst::audioMasterProcessEvents:
        return 0; // events the plug-in sends out go nowhere
    case vst::audioMasterIOChanged:
        return 0;
    case vst::audioMasterSizeWindow:
        return 0;
    case vst::audioMasterGetSampleRate:
        // The answer is an integer, so a fractional rate is cut off here; time_.sampleRate keeps
        // it whole.
        return static_cast<intptr_t>(sampleRate_);
    case vst::audioMasterGetBlockSize:
        return blockSize_;
    case vst::audioMasterGetCurrentProcessLevel:
        // Offline takes precedence, so the answer is 4 between blocks as well as during them.
        if (offline_) return 4;
        return inProcess_ ? 2 : 1; // the audio thread while rendering, else the user-interface thread
    case vst::audioMasterGetAutomationState:
        return 1; // off
    case vst::audioMasterGetVendorString:
        if (ptr) std::strcpy(static_cast<char*>(ptr), "Brondel");
        return 1;
    case vst::audioMasterGetProductString:
        if (ptr) std::strcpy(static_cast<char*>(ptr), "brondel-render");
        return 1;
    case vst::audioMasterGetVendorVersion:
        return 1000;
    case vst::audioMasterCanDo: {
        if (!ptr) return 0;
        for (const char* s : kHostCanDo)
            if (std::strcmp(s, static_cast<const char*>(ptr)) == 0) return 1;
        return 0;
    }
    case vst::audioMasterUpdateDisplay:
        return 1;
    case vst::audioMasterBeginEdit:
    case vst::audioMasterEndEdit:
        return 1;
    default:
        return 0;
    }
}

} // namespace tools
