#pragma once
// The audio-thread core of the instrument: the MIDI queue, the 128 voices and their play modes, the
// modulation and the control tick, the per-block loop that cuts a block at events and ticks, renders
// the voices into the mono mix and hands it to the master chain, and the tail gates that skip the
// chain once everything is silent. Plain C++: no host, GUI or OS types.
//
// Threads: `processEvents` and `processBlock` run on the audio thread; `setBlockSize`, `setSampleRate`
// and `resume` while the host is not rendering; the program and parameter operations on whichever
// thread changes them (user interface, or audio during automation); `idle` on the user-interface thread.
#include "library/CZarnMultisample.h"

#include <atomic>
#include <cstdint>

namespace brondel {

class MasterChain;
struct ProgramRecord;

// What the host said about time at block start.
struct HostTime {
    bool present = false; // the host answered the time request at all
    bool tempoValid = false;
    bool transportChanged = false;
    double tempo = 0.0;
};

// One MIDI message of the coming block, as the host delivered it.
struct MidiMessage {
    std::int32_t deltaFrames;
    std::uint8_t bytes[3];
};

// Calls from the engine into the plug-in object, made on the audio thread during event dispatch.
class EngineHost {
public:
    virtual ~EngineHost() = default;
    // The plug-in's parameter entry (key switches, mapped controllers).
    virtual void engineSetParameter(int index, float value) = 0;
    // A mapped controller moved a parameter: the editor's control follows.
    virtual void engineEditorFollow(int index, float value) = 0;
};

class AudioEngine {
public:
    AudioEngine(MasterChain& chain, EngineHost& host);
    // Gives back every zone reference still held by a voice.
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Host not rendering. Sizes the two block buffers.
    void setBlockSize(int frames);
    // Host not rendering: the voice-engine and loop steps of a sample-rate change (the caller then
    // re-applies the program).
    void setSampleRate(float sampleRate);
    // Host not rendering: silences every voice and restarts the loop state.
    void resume();

    // The current program: its values and its key-frequency table. The record must stay alive.
    void setCurrentProgram(const ProgramRecord* program);
    // The voice-engine steps of applying the current program, including releasing the sounding voices
    // over 20 ms (done by the audio thread within its next block).
    void applyProgram();
    // The voice-engine action of one parameter change (indices the voice engine owns; others ignored).
    void parameterChanged(int index, float value);
    // Section switches, written by the parameter path, read by the loop and the voices.
    std::atomic<std::uint32_t> sectionEnables{0};
    // Set while a sound set loads: note-ons are ignored meanwhile.
    std::atomic<std::int32_t> soundSetBusy{0};

    CZarnMultisample& layer(int index) { return layers_[index]; }

    // Audio thread: replaces the queue with the messages of the coming block.
    void processEvents(const MidiMessage* messages, int count);
    // Audio thread: renders `frames` samples into both outputs (replacing them).
    void processBlock(float* outL, float* outR, int frames, const HostTime& time);

    // User-interface thread: gives back the zones of voices that have ended.
    void idle();

private:
    MasterChain& chain_;
    EngineHost& host_;
    CZarnMultisample layers_[4];
    const ProgramRecord* program_ = nullptr;
    float* mixBuffer_ = nullptr;
    float* lowBandBuffer_ = nullptr;
    int blockSize_ = 0;
    float sampleRate_ = 44100.0f;
};

} // namespace brondel
