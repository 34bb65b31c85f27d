#pragma once
// A VST 2.x host for offline use: loads a plug-in binary, answers its callbacks as a sequencer does
// and drives it block by block. It speaks only the binary interface, so any 2.x instrument works.
//
// Single-threaded: the render loop plays both the audio thread and the user-interface thread, which
// is what makes a render repeatable to the bit.
#include "vst/abi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct Transport {
    double samplePos = 0;
    double ppqPos = 0;
    double tempo = 120;
    double barStartPos = 0;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
    bool playing = true;
    bool changed = false;
};

class VstHost {
public:
    VstHost();
    ~VstHost(); // closes the plug-in and unloads the library
    VstHost(const VstHost&) = delete;
    VstHost& operator=(const VstHost&) = delete;

    // Loads the binary and creates the plug-in; ToolError names the file and what went wrong.
    void load(const std::string& path);
    vst::AEffect* effect() const { return effect_; }
    const std::string& entryName() const { return entryName_; }

    intptr_t dispatch(vst::int32 opcode, vst::int32 index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.f);
    std::string text(vst::int32 opcode, vst::int32 index = 0); // an opcode that writes a text into ptr

    // Before start(): the rate and block size the plug-in is told.
    void setup(double sampleRate, int blockSize);
    void start(); // resume and start processing
    void stop();

    // One block: hands the events (frame offsets inside the block) and renders `frames` into the
    // host's output buffers (outputs() below), frames <= blockSize.
    void processBlock(const std::vector<vst::VstMidiEvent>& events, int frames, const Transport& transport);
    const std::vector<std::vector<float>>& outputs() const { return outputs_; }
    // The same for a real-time thread: no allocation. At most kMaxRealtimeEvents events (the rest are
    // dropped and counted); the plug-in's first two outputs go to `left` and `right` (may be equal).
    static constexpr int kMaxRealtimeEvents = 1024;
    void processRealtime(const vst::VstMidiEvent* events, int count, int frames, const Transport& transport,
                         float* left, float* right);
    int droppedEvents() const { return droppedEvents_; }
    void idle(); // what a user-interface thread does between blocks

    // Offline the host tells the plug-in so (process level 4) whatever thread asks: a plug-in may then
    // take the time it needs, as one that streams its samples from disk waits for them.
    void setOffline(bool offline) { offline_ = offline; }
    bool offline() const { return offline_; }
    // Windows of samples that came too late from the disk and played as silence, as an instrument that
    // streams answers the vendor call (index 'brdl', value 'drop'); 0 from any other plug-in.
    std::int64_t dropouts();

    double sampleRate() const { return sampleRate_; }
    int blockSize() const { return blockSize_; }
    int automateCalls() const { return automateCalls_; }
    int timeRequests() const { return timeRequests_; }

private:
    static intptr_t callback(vst::AEffect* effect, vst::int32 opcode, vst::int32 index, intptr_t value,
                             void* ptr, float opt);
    intptr_t answer(vst::int32 opcode, vst::int32 index, intptr_t value, void* ptr, float opt);

    void* library_ = nullptr;
    vst::AEffect* effect_ = nullptr;
    std::string entryName_;
    double sampleRate_ = 44100;
    int blockSize_ = 512;
    bool running_ = false;
    bool inProcess_ = false;
    bool offline_ = false;
    vst::VstTimeInfo time_{};
    std::vector<std::vector<float>> inputs_, outputs_;
    std::vector<float*> inputPtrs_, outputPtrs_;
    std::vector<unsigned char> eventsBuffer_;
    int droppedEvents_ = 0;
    int automateCalls_ = 0;
    int timeRequests_ = 0;
};

} // namespace tools
