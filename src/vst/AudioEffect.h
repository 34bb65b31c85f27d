#pragma once
// Our plug-in base classes over the VST 2.x ABI: the dispatcher that maps opcodes to virtual
// operations, the defaults hosts rely on, and the calls back into the host.
//
// Threads: the dispatcher and the host callbacks it makes run on the host's user-interface thread,
// except processEvents and the render calls, which the host makes on its audio thread.
#include "vst/abi.h"

namespace vst {

class AEffEditor;

class AudioEffect {
public:
    AudioEffect(HostCallback audioMaster, int32 numPrograms, int32 numParams);
    virtual ~AudioEffect();
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    AEffect* getAeffect() { return &cEffect; }
    HostCallback getHostCallback() const { return audioMaster; }

    // Opcode entry: answers 0 for every opcode without an operation.
    virtual intptr_t dispatcher(int32 opcode, int32 index, intptr_t value, void* ptr, float opt);

    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}

    virtual void setProgram(int32 program) { curProgram = program; }
    virtual int32 getProgram() { return curProgram; }
    virtual void setProgramName(char*) {}
    virtual void getProgramName(char* name) { *name = 0; }

    virtual void setParameter(int32, float) {}
    virtual float getParameter(int32) { return 0; }
    virtual void getParameterLabel(int32, char* label) { *label = 0; }
    virtual void getParameterDisplay(int32, char* text) { *text = 0; }
    virtual void getParameterName(int32, char* text) { *text = 0; }
    virtual float getVu() { return 0; }

    virtual int32 getChunk(void** data, bool isPreset = false) { return 0; }
    virtual int32 setChunk(void* data, int32 byteSize, bool isPreset = false) { return 0; }

    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(int32 size) { blockSize = size; }

    // Audio thread.
    virtual void process(float** inputs, float** outputs, int32 frames) {}
    virtual void processReplacing(float** inputs, float** outputs, int32 frames) {}

    // Calls the plug-in makes on itself.
    void setUniqueID(int32 id) { cEffect.uniqueID = id; }
    void setNumInputs(int32 n) { cEffect.numInputs = n; }
    void setNumOutputs(int32 n) { cEffect.numOutputs = n; }
    void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
    void hasVu(bool state = true) { setFlag(effFlagsHasVu, state); }
    void hasClip(bool state = true) { setFlag(effFlagsHasClip, state); }
    void canMono(bool state = true) { setFlag(effFlagsCanMono, state); }
    void setInitialDelay(int32 delay) { cEffect.initialDelay = delay; }
    // Registers the editor; the has-editor flag follows whether one is set.
    void setEditor(AEffEditor* e);
    AEffEditor* getEditor() const { return editor; }

    // Calls into the host.
    // Any thread: stores the value, then tells the host (automate, index, value).
    virtual void setParameterAutomated(int32 index, float value);
    int32 getMasterVersion();
    intptr_t callHost(int32 opcode, int32 index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0);

    float getSampleRate() const { return sampleRate; }
    int32 getBlockSize() const { return blockSize; }

protected:
    void setFlag(int32 flag, bool state) {
        if (state)
            cEffect.flags |= flag;
        else
            cEffect.flags &= ~flag;
    }

    HostCallback audioMaster;
    AEffEditor* editor = nullptr;
    float sampleRate = 44100.0f;
    int32 blockSize = 1024;
    int32 numPrograms;
    int32 numParams;
    int32 curProgram = 0;
    AEffect cEffect{};
};

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(HostCallback audioMaster, int32 numPrograms, int32 numParams);

    intptr_t dispatcher(int32 opcode, int32 index, intptr_t value, void* ptr, float opt) override;

    // Audio thread.
    virtual int32 processEvents(VstEvents*) { return 0; }

    virtual bool canParameterBeAutomated(int32) { return true; }
    virtual bool getProgramNameIndexed(int32 category, int32 index, char* text) { return false; }
    virtual bool copyProgram(int32 destination) { return false; }
    virtual bool getInputProperties(int32, VstPinProperties*) { return false; }
    virtual bool getOutputProperties(int32, VstPinProperties*) { return false; }
    virtual int32 getPlugCategory();
    virtual bool getEffectName(char*) { return false; }
    virtual bool getVendorString(char*) { return false; }
    virtual bool getProductString(char*) { return false; }
    virtual int32 getVendorVersion() { return 0; }
    virtual intptr_t canDo(char*) { return 0; }
    virtual int32 getTailSize() { return 0; }
    virtual int32 fxIdle() { return 0; }
    virtual int32 getMidiProgramName(int32 channel, MidiProgramName*) { return 0; }
    virtual int32 getCurrentMidiProgram(int32 channel, MidiProgramName*) { return -1; }
    virtual int32 getMidiProgramCategory(int32, void*) { return 0; }
    virtual bool hasMidiProgramsChanged(int32) { return false; }
    virtual bool getMidiKeyName(int32 channel, MidiKeyName*) { return false; }
    virtual int32 getVstVersion() { return 2300; }
    virtual int32 startProcess() { return 0; }
    virtual int32 stopProcess() { return 0; }

    void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
    void noTail(bool state = true) { setFlag(effFlagsNoSoundInStop, state); }
    // Asks the host for MIDI (the old want-MIDI call).
    void wantEvents(int32 filter = 1);
    // Audio thread: the host's time information for the flags asked, or null.
    VstTimeInfo* getTimeInfo(int32 filter);
    // Asks the host to read the parameter texts again.
    bool updateDisplay();
    bool beginEdit(int32 index);
    bool endEdit(int32 index);
    bool sizeWindow(int32 width, int32 height);
};

// Base of a plug-in editor: the dispatcher's editor opcodes land here.
class AEffEditor {
public:
    explicit AEffEditor(AudioEffect* effect) : effect(effect) {}
    virtual ~AEffEditor() = default;

    virtual bool getRect(ERect** rect) {
        *rect = nullptr;
        return false;
    }
    virtual bool open(void* parentWindow) {
        systemWindow = parentWindow;
        return false;
    }
    virtual void close() { systemWindow = nullptr; }
    virtual void idle() {}
    virtual void draw(ERect*) {}
    virtual bool onKeyDown(int32 character, int32 virtualKey, int32 modifiers) { return false; }
    virtual bool onKeyUp(int32 character, int32 virtualKey, int32 modifiers) { return false; }
    virtual bool setKnobMode(int32 mode) { return false; }
    virtual void top() {}
    virtual void sleep() {}
    virtual bool isOpen() const { return systemWindow != nullptr; }

    AudioEffect* getEffect() const { return effect; }

protected:
    AudioEffect* effect;
    void* systemWindow = nullptr;
};

} // namespace vst
