#pragma once
// The audio-thread core of the instrument: the MIDI queue, the 128 voices and their play modes, the
// modulation and the control tick, the per-block loop that cuts a block at events and ticks, renders
// the voices into the mono mix and hands it to the master chain, and the tail gates that skip the
// chain once everything is silent. Plain C++: no host, GUI or OS types.
//
// Threads: `processEvents` and `processBlock` run on the audio thread; `setBlockSize`, `setSampleRate`
// and `resume` while the host is not rendering; the program and parameter operations on whichever
// thread changes them (user interface, or audio during automation); `idle` on any other thread.
// The user-interface thread never touches the voice list: what it asks of the voices (a program change
// releasing them, a new resonance) is posted and done by the audio thread.
#include "library/CZarnMultisample.h"
#include "library/ZoneReleaseRing.h"
#include "voice/FilterTable.h"
#include "voice/MidiEventQueue.h"
#include "voice/Voice.h"
#include "voice/VoiceRender.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace brondel {

class MasterChain;
struct ProgramRecord;
class StreamQueue;
class StreamFactory;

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

// Bits of voiceUpdateFlags: slow work waiting for the next control tick.
enum VoiceUpdateBit : std::uint32_t {
    kUpdateLfoPitchRamp = 0x10,
    kUpdateNoWork = 0x20,
    kUpdateLfoFilterRamp = 0x40,
    kUpdatePitchBendRamp = 0x80,
    kUpdateModTargets = 0x100,
    kUpdateCutoffRamp = 0x200,
    kUpdateResonance = 0x1000, // the voices take the new resonance
    kUpdateLfoTiming = 0x2000,
    kUpdateFilterTypeLow = 0x4000,
    kUpdateFilterTypeHigh = 0x8000,
    kUpdateRamps = 0x3F0,
};

// The current program's voice values, converted. Written by the parameter path, read at note start and
// at control ticks.
struct VoiceSettings {
    std::atomic<float> ampAttack{0}, ampDecay{0}, ampSustain{1}, ampRelease{0}, ampKeytrack{0.5f},
        ampSense{0.5f};
    std::atomic<std::int32_t> transpose{0}, fineTune{0};
    std::atomic<float> fltAttack{0}, fltDecay{0}, fltSustain{1}, fltRelease{0};
    std::atomic<std::int32_t> filterType{0};
    std::atomic<float> cutoffValue{0.3f}, resonance{0}, filterEnvAmount{0}, filterKeytrack{1},
        filterSense{0.75f};
    std::atomic<float> level{0.5f};
};

// The modulation state, for tests and the editor's displays (audio thread, or while it is stopped).
struct ModulationState {
    std::uint32_t lfoPhaseStep;
    std::int32_t lfoDelayTicks, lfoAttackTicks;
    float lfoPitchDepth, lfoPitchTarget, lfoFilterDepth, lfoFilterTarget, lfoGateDepth;
    float cutoffNow, cutoffTarget, pitchBendFactor, pitchBendTarget;
    std::uint32_t voiceUpdateFlags;
};

class AudioEngine {
public:
    static constexpr int kVoiceSlots = 128;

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
    // Host not rendering: the disk-streaming queue the voices take readers from (null: none), and the
    // factory the layers give streamed zones their sources with (null: samples held in memory).
    void setDiskQueue(StreamQueue* queue, StreamFactory* factory);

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

    // Any thread but the audio thread, several at once: gives back the zones of voices that have
    // ended. Cheap when there are none.
    void idle();

    // Inspection for tests and benchmarks (audio thread, or while it is stopped). A voice is asked for
    // its state back from the renderer's lanes, which keep it from one block to the next.
    int activeVoiceCount() const { return voiceCount_; }
    const Voice& activeVoice(int i) {
        renderer_.flush();
        return *activeVoices_[i];
    }
    int polyLimit() const { return polyLimit_.load(std::memory_order_relaxed); }
    int heldNoteCount() const { return noteStackLength_; }
    int heldNote(int i) const { return noteStack_[i]; }
    ModulationState modulation() const;
    int tickLength() const { return tickLength_; }
    const VoiceSettings& settings() const { return settings_; }
    // Renders voices side by side in the widest vector form of the process (on by default); off renders
    // them one sample at a time. Host not rendering.
    void setSimdRendering(bool on) { renderer_.setForm(on ? processRenderForm() : RenderForm::kScalar); }
    // The renderer's form: the widest at most as wide as `form` that runs here. Host not rendering.
    void setRenderForm(RenderForm form) { renderer_.setForm(form); }
    RenderForm renderForm() const { return renderer_.form(); }
    // Steps the voices' control a batch at a time in the renderer form's vectors (the default, where
    // the form has vectors) or one voice at a time, the plain form that tests hold the batches to.
    // Host not rendering.
    void setBatchedControl(bool on) { batchedControl_ = on; }

private:
    // Event handlers (audio thread, inside dispatch).
    void dispatch(const MidiQueueEntry& e);
    void noteOn(int channel, int key, int velocity);
    void noteOff(int channel, int key, int velocity);
    void controlChange(int channel, int controller, int value);
    void pitchBend(int channel, int lsb, int msb);
    void channelPressure(int channel, int pressure, int unused);

    // Voices.
    bool startVoice(Voice& v, std::uint32_t serial, int key, int velocity);
    void retuneVoice(Voice& v, int key, std::int32_t glide);
    void startGlide(Voice& v, int fromKey, std::int32_t glide);
    void releaseVoice(Voice& v, std::int32_t samples);
    void releaseEnvelopes(Voice& v);
    Voice* freeSlot();
    void dropVoice(Voice& v); // gives back the voice's reader and zone; the slot becomes free
    void removeListed(int i); // removes entry i of the active list at once
    std::int32_t glideLength() const;
    // trunc(sampleRate x seconds), the way every time in samples is formed here.
    std::int32_t samples(double seconds) const;
    float keyFrequency(int key) const;
    int activeLayerIndex() const;
    float param(int index) const;

    // Control rate.
    void controlTick(bool init);
    struct TickValues;
    void updateVoiceControl(Voice& v, const TickValues& t);
    void updateVoicesControl(const TickValues& t, const lanes::LaneKernels& kernels);
    void updateModTargets(bool init);
    void updateTempoSync(const HostTime& time);
    void computeLfoTiming(bool withTempo, double tempo);
    void rampsStep();
    void setFlags(std::uint32_t bits) { voiceUpdateFlags_.fetch_or(bits, std::memory_order_relaxed); }
    void clearFlags(std::uint32_t bits) { voiceUpdateFlags_.fetch_and(~bits, std::memory_order_relaxed); }

    void pushNote(int key);
    void removeNote(int key);

    MasterChain& chain_;
    EngineHost& host_;
    CZarnMultisample layers_[4];
    std::atomic<const ProgramRecord*> program_{nullptr};
    std::unique_ptr<float[]> mixBuffer_;
    std::unique_ptr<float[]> lowBandBuffer_;
    int blockSize_ = 0;
    float sampleRate_ = 44100.0f;

    // Voices.
    Voice voices_[kVoiceSlots];
    Voice* activeVoices_[kVoiceSlots] = {};
    int voiceCount_ = 0;
    bool batchedControl_ = true;
    lanes::ControlBatch controlBatch_;
    std::atomic<int> polyLimit_{16};
    std::uint32_t noteSerial_ = 0;
    std::int8_t noteStack_[64] = {};
    int noteStackLength_ = 0;
    VoiceSettings settings_;
    StreamQueue* diskQueue_ = nullptr;
    VoiceRenderer renderer_;

    // MIDI.
    MidiEventQueue queue_;
    std::atomic<std::uint8_t> modWheel_{0}, sustainPedal_{0}, aftertouch_{0};

    // Modulation.
    std::atomic<std::uint32_t> voiceUpdateFlags_{0};
    std::uint32_t lfoPhaseStep_ = 0;
    std::int32_t lfoDelayTicks_ = 0, lfoAttackTicks_ = 0;
    double lastTempo_ = -1.0;
    std::atomic<float> lfoPitchDepth_{0}, lfoPitchTarget_{0}, lfoFilterDepth_{0}, lfoFilterTarget_{0};
    std::atomic<float> lfoGateDepth_{0};
    std::atomic<float> cutoffNow_{0}, cutoffTarget_{0}, modBaseCutoff_{0};
    std::atomic<float> pitchBendFactor_{1}, pitchBendTarget_{1};

    // Loop.
    float controlRate_ = 400.0f;
    int tickLength_ = 110, samplesToTick_ = 110;
    std::int32_t silenceCount_ = 0, effectsHold_ = 0, echoHold_ = 0;
    ZoneReleaseRing releaseRing_;
    FilterTable filterTable_;
    std::atomic<bool> releaseAllPending_{false};
};

} // namespace brondel
