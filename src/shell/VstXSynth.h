#pragma once
// The instrument as the host sees it: the VST 2.x plug-in object. It owns the two banks of programs,
// the voice engine, the master chain and the editor, and is the only code that knows the host.
//
// Threads: the host calls the dispatcher (parameters, programs, chunks, idle, editor) on its
// user-interface thread, and processEvents / processReplacing / process on its audio thread.
// setParameter may also arrive on the audio thread (automation, key switches, mapped controllers).
#include "editor/program/EditorHost.h"
#include "effects/MasterChain.h"
#include "library/CDFDQueue.h"
#include "model/ProgramRecord.h"
#include "shell/EditorLink.h"
#include "shell/Housekeeper.h"
#include "voice/AudioEngine.h"
#include "vst/AudioEffect.h"

#include <atomic>
#include <memory>

namespace brondel {

// Process-wide: sample data is streamed from disk instead of held in memory (setting "ACT_DISABLE").
extern std::atomic<bool> streamingEnabled;

// The unique identifier 'brdl'.
constexpr vst::int32 kUniqueId = vst::fourCC("brdl");
// effVendorSpecific with index kUniqueId and this value answers how many windows of streamed samples
// came too late from the disk and played as silence.
constexpr intptr_t kVendorDropouts = vst::fourCC("drop");
// What audioMasterGetCurrentProcessLevel answers while the host renders offline.
constexpr intptr_t kProcessLevelOffline = 4;

class VstXSynth final : public vst::AudioEffectX, public EditorHost, private EngineHost {
public:
    explicit VstXSynth(vst::HostCallback audioMaster);
    ~VstXSynth() override;

    intptr_t dispatcher(vst::int32 opcode, vst::int32 index, intptr_t value, void* ptr, float opt) override;

    // Parameters.
    void setParameter(vst::int32 index, float value) override;
    float getParameter(vst::int32 index) override;
    void setParameterAutomated(vst::int32 index, float value) override {
        AudioEffectX::setParameterAutomated(index, value);
    }
    void getParameterDisplay(vst::int32 index, char* text) override;
    void getParameterName(vst::int32 index, char* text) override;

    // Rendering (audio thread).
    void process(float** inputs, float** outputs, vst::int32 frames) override;
    void processReplacing(float** inputs, float** outputs, vst::int32 frames) override;
    vst::int32 processEvents(vst::VstEvents* events) override;

    // Programs and chunks.
    void setProgram(vst::int32 index) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    bool getProgramNameIndexed(vst::int32 category, vst::int32 index, char* text) override;
    bool copyProgram(vst::int32 destination) override;
    vst::int32 getChunk(void** data, bool isPreset) override;
    vst::int32 setChunk(void* data, vst::int32 size, bool isPreset) override;

    // Host state.
    void setSampleRate(float rate) override;
    void setBlockSize(vst::int32 size) override;
    void resume() override;

    // Descriptor answers.
    bool getOutputProperties(vst::int32 index, vst::VstPinProperties* properties) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    vst::int32 getVendorVersion() override { return 1000; }
    intptr_t canDo(char* text) override;
    vst::int32 fxIdle() override;
    vst::int32 getMidiProgramName(vst::int32 channel, vst::MidiProgramName* info) override;
    vst::int32 getCurrentMidiProgram(vst::int32 channel, vst::MidiProgramName* info) override;
    bool getMidiKeyName(vst::int32 channel, vst::MidiKeyName* keyName) override;

    // Assigns a sound set to a layer of the current program and loads it. Answers 0 failed, 1 loaded
    // (or the layer cleared), 2 loaded after ".ZARNsnd" was appended, 3 after ".VazuvSND".
    vst::int32 loadLayerSoundSet(vst::int32 layer, vst::int32 type, const char* folder,
                                 const char* sound) override;
    // Tells the editor about the current program's four layers.
    vst::int32 reportLayers() override;
    // Replaces the live programs with "default.fxb" from the presets folder, when there is one.
    void loadDefaultBank();

    // For the editor (EditorHost) and tests.
    void layerLoadError(int layer, char* text, int size) override;
    float takeOutputPeak() override { return chain_.takePeak(); }
    void takeCompressorReadings(float& level, float& lowestGain, float& outputPeak) override;
    bool diskStreaming() override { return streamingEnabled.load(std::memory_order_relaxed); }
    ProgramRecord& program(int index) { return programs_[index]; }
    ProgramRecord& currentProgram() override { return *current_.load(std::memory_order_relaxed); }
    AudioEngine& engine() { return engine_; }
    MasterChain& chain() { return chain_; }
    EditorLink* editorLink() { return editorLink_.get(); }
    // The disk-streaming queue, null while streaming is off.
    CDFDQueue* diskQueue() { return diskQueue_.get(); }

private:
    // Gives back the zones of voices that have ended, so that sound sets swapped out free their memory
    // whether or not the host sends idle calls. Any thread but the audio thread, several at once.
    void releaseFinishedZones() { engine_.idle(); }

    // EngineHost
    void engineSetParameter(int index, float value) override { setParameter(index, value); }
    void engineEditorFollow(int index, float value) override;

    // Sets section bit `bit` from the current program's switch parameter `index` (any thread).
    void syncSection(std::uint32_t bit, int index);
    // The section switches with a reset on the way on ("Pha.act", "Echo act", "Lim. act").
    void switchWithReset(std::uint32_t bit, int index, void (MasterChain::*reset)());

    // Destroyed in reverse: the editor first, then the voice engine (which gives back every zone its
    // voices hold and unloads the layers), the disk queue with its worker, the banks, and the chain the
    // engine feeds.
    MasterChain chain_;
    std::unique_ptr<ProgramRecord[]> programs_;
    std::unique_ptr<ProgramRecord[]> chunkBank_;
    std::atomic<ProgramRecord*> current_{nullptr};
    vst::int32 channelPrograms_[16];
    // Outlives the engine: voices give their readers back, and sound sets their sources, as it goes.
    std::unique_ptr<CDFDQueue> diskQueue_;
    AudioEngine engine_;
    char layerErrors_[kNumLayers][128] = {};
    std::unique_ptr<EditorLink> editorLink_;
    std::unique_ptr<Housekeeper> housekeeper_;
};

} // namespace brondel
