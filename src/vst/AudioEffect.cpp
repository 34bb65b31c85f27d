/*
 * Bridges the C struct through which a VST host drives a plug-in and the C++ objects that
 * implement it. The constructor fills the struct with plain functions and a pointer back to the
 * object; each function recovers that object and forwards the call to one of its methods. Opcodes
 * reaching the extended dispatcher are matched there first, and those it doesn't know fall through
 * to the base one. Calls the other way, from plug-in to host, go through callHost(), which answers
 * 0 when there is no callback.
 */
#include "vst/AudioEffect.h"

namespace vst {

namespace {

// The cast back from void* is exact because the constructor stored `this` as an AudioEffect*, not
// as a pointer to a derived class. A null struct or a null object gives null, and the entries
// below then do nothing or return zero.
AudioEffect* objectOf(AEffect* e) {
    return e ? static_cast<AudioEffect*>(e->object) : nullptr;
}

intptr_t dispatchEntry(AEffect* e, int32 opcode, int32 index, intptr_t value, void* ptr, float opt) {
    AudioEffect* fx = objectOf(e);
    if (!fx) return 0;
    // Closing ends the object's life: its dispatcher runs first so that close() still finds a
    // whole object, then the object is deleted. It must therefore come from new, and neither `fx`
    // nor `e` may be used afterwards. The dispatcher's own result is dropped and 1 is returned.
    if (opcode == effClose) {
        fx->dispatcher(opcode, index, value, ptr, opt);
        delete fx;
        return 1;
    }
    return fx->dispatcher(opcode, index, value, ptr, opt);
}

void processEntry(AEffect* e, float** in, float** out, int32 frames) {
    if (AudioEffect* fx = objectOf(e)) fx->process(in, out, frames);
}

void processReplacingEntry(AEffect* e, float** in, float** out, int32 frames) {
    if (AudioEffect* fx = objectOf(e)) fx->processReplacing(in, out, frames);
}

void setParameterEntry(AEffect* e, int32 index, float value) {
    if (AudioEffect* fx = objectOf(e)) fx->setParameter(index, value);
}

float getParameterEntry(AEffect* e, int32 index) {
    AudioEffect* fx = objectOf(e);
    return fx ? fx->getParameter(index) : 0.0f;
}

} // namespace

// Sets defaults that a derived constructor can change afterwards: one input, two outputs and no
// flags. Inside the body the parameter names hide the members of the same name.
AudioEffect::AudioEffect(HostCallback audioMaster, int32 numPrograms, int32 numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams) {
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEntry;
    cEffect.process = processEntry;
    cEffect.setParameter = setParameterEntry;
    cEffect.getParameter = getParameterEntry;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.flags = 0;
    cEffect.ioRatio = 1.0f;
    cEffect.object = this;
    cEffect.uniqueID = fourCC("NoEf");
    cEffect.version = 1;
    cEffect.processReplacing = processReplacingEntry;
    // Null, as there is no double-precision entry to forward to.
    cEffect.processDoubleReplacing = nullptr;
}

AudioEffect::~AudioEffect() = default;

// Keeps the flag in step with the pointer, so passing null also withdraws the editor from what the
// host sees.
void AudioEffect::setEditor(AEffEditor* e) {
    editor = e;
    setFlag(effFlagsHasEditor, e != nullptr);
}

intptr_t AudioEffect::callHost(int32 opcode, int32 index, intptr_t value, void* ptr, float opt) {
    return audioMaster ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

// A missing callback and a host that answers 0 both count as version 1.
int32 AudioEffect::getMasterVersion() {
    int32 v = static_cast<int32>(callHost(audioMasterVersion));
    return v ? v : 1;
}

// The value is set before the host is told, so a host that reads the parameter back during the
// callback gets the new one. The value travels in the float argument.
void AudioEffect::setParameterAutomated(int32 index, float value) {
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

intptr_t AudioEffect::dispatcher(int32 opcode, int32 index, intptr_t value, void* ptr, float opt) {
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    // Only calls close(); the deletion belongs to dispatchEntry(), so sending this opcode straight
    // to the dispatcher doesn't free the object.
    case effClose:
        close();
        return 0;
    case effSetProgram:
        // A negative program number would index before the bank; hosts only mean 0..n-1.
        if (value >= 0 && value < numPrograms) setProgram(static_cast<int32>(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (ptr) setProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetProgramName:
        if (ptr) getProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetParamLabel:
        if (ptr) getParameterLabel(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamDisplay:
        if (ptr) getParameterDisplay(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamName:
        if (ptr) getParameterName(index, static_cast<char*>(ptr));
        return 0;
    // Scales the float level to an integer and truncates: 1.0 gives 32767, 0.5 gives 16383.
    case effGetVu:
        return static_cast<intptr_t>(getVu() * 32767.0f);
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(static_cast<int32>(value));
        return 0;
    case effMainsChanged:
        if (value)
            resume();
        else
            suspend();
        return 0;
    // Here ptr is the place where the chunk's address is written, while for effSetChunk it is the
    // data itself and value its size. In both, a nonzero index becomes a true flag.
    case effGetChunk:
        return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        return ptr ? setChunk(ptr, static_cast<int32>(value), index != 0) : 0;
    case effEditGetRect:
        return (editor && ptr) ? editor->getRect(static_cast<ERect**>(ptr)) : 0;
    case effEditOpen:
        return editor ? editor->open(ptr) : 0;
    case effEditClose:
        if (editor) editor->close();
        return 0;
    case effEditIdle:
        if (editor) editor->idle();
        return 0;
    case effEditDraw:
        if (editor) editor->draw(static_cast<ERect*>(ptr));
        return 0;
    case effEditTop:
        if (editor) editor->top();
        return 0;
    case effEditSleep:
        if (editor) editor->sleep();
        return 0;
    case effIdentify:
        return fourCC("NvEf");
    default:
        return 0;
    }
}

AudioEffectX::AudioEffectX(HostCallback audioMaster, int32 numPrograms, int32 numParams)
    : AudioEffect(audioMaster, numPrograms, numParams) {}

// Follows the synth flag at the time of the call, so the flag has to be set before the host asks.
int32 AudioEffectX::getPlugCategory() {
    return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

void AudioEffectX::wantEvents(int32 filter) {
    callHost(audioMasterWantMidi, 0, filter);
}

// The host's integer result is really a pointer. It is null when there is no callback or the host
// answers 0, so check it before use.
VstTimeInfo* AudioEffectX::getTimeInfo(int32 filter) {
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

bool AudioEffectX::updateDisplay() {
    return callHost(audioMasterUpdateDisplay) != 0;
}
bool AudioEffectX::beginEdit(int32 index) {
    return callHost(audioMasterBeginEdit, index) != 0;
}
bool AudioEffectX::endEdit(int32 index) {
    return callHost(audioMasterEndEdit, index) != 0;
}
// The width travels in the index argument and the height in the value.
bool AudioEffectX::sizeWindow(int32 width, int32 height) {
    return callHost(audioMasterSizeWindow, width, height) != 0;
}

// A case here takes precedence over one for the same opcode in the base dispatcher.
intptr_t AudioEffectX::dispatcher(int32 opcode, int32 index, intptr_t value, void* ptr, float opt) {
    switch (opcode) {
    case effProcessEvents:
        return ptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effGetProgramNameIndexed:
        // The arguments swap places: value goes first and index second.
        return ptr ? getProgramNameIndexed(static_cast<int32>(value), index, static_cast<char*>(ptr)) : 0;
    case effCopyProgram:
        return copyProgram(index) ? 1 : 0;
    case effGetInputProperties:
        return ptr ? getInputProperties(index, static_cast<VstPinProperties*>(ptr)) : 0;
    case effGetOutputProperties:
        return ptr ? getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effGetEffectName:
        return ptr ? getEffectName(static_cast<char*>(ptr)) : 0;
    case effGetVendorString:
        return ptr ? getVendorString(static_cast<char*>(ptr)) : 0;
    case effGetProductString:
        return ptr ? getProductString(static_cast<char*>(ptr)) : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effCanDo:
        return ptr ? canDo(static_cast<char*>(ptr)) : 0;
    case effGetTailSize:
        return getTailSize();
    case effIdle:
        return fxIdle();
    case effGetVstVersion:
        return getVstVersion();
    case effGetMidiProgramName:
        return getMidiProgramName(index, static_cast<MidiProgramName*>(ptr));
    case effGetCurrentMidiProgram:
        return getCurrentMidiProgram(index, static_cast<MidiProgramName*>(ptr));
    case effGetMidiProgramCategory:
        return getMidiProgramCategory(index, ptr);
    case effHasMidiProgramsChanged:
        return hasMidiProgramsChanged(index) ? 1 : 0;
    case effGetMidiKeyName:
        return ptr ? getMidiKeyName(index, static_cast<MidiKeyName*>(ptr)) : 0;
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effEditKeyDown:
        // The third key argument arrives in the float and is cut to a whole number. Without an
        // editor the result is 0.
        return editor ? editor->onKeyDown(index, static_cast<int32>(value), static_cast<int32>(opt)) : 0;
    case effEditKeyUp:
        return editor ? editor->onKeyUp(index, static_cast<int32>(value), static_cast<int32>(opt)) : 0;
    case effSetEditKnobMode:
        return editor ? editor->setKnobMode(static_cast<int32>(value)) : 0;
    default:
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

} // namespace vst
