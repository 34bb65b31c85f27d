#include "shell/VstXSynth.h"

#include "editor/program/CcMapFile.h"
#include "model/Folders.h"
#include "model/Parameters.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace brondel {

std::atomic<bool> streamingEnabled{false};

namespace {

void copyText(char* out, const char* text, int size) {
    copyField(out, size, text);
}

// Parameter and display texts: the instrument's texts as they are (hosts pass 64 bytes or more).
constexpr int kTextSize = 64;

// How often the housekeeping thread looks for zones that finished voices gave back.
constexpr int kHousekeepingPeriodMs = 100;

// The "ACT_DISABLE" setting: streaming is on exactly when it reads as the integer 0.
void readStreamingSetting() {
    char value[platform::kMaxPath];
    if (!platform::readSetting("ACT_DISABLE", value)) return;
    char* end = nullptr;
    long n = std::strtol(value, &end, 10);
    streamingEnabled = end != value && n == 0;
}

} // namespace

VstXSynth::VstXSynth(vst::HostCallback audioMaster)
    : AudioEffectX(audioMaster, kNumPrograms, kNumParams), engine_(chain_, *this) {
    readStreamingSetting();
    if (streamingEnabled) {
        // 128 readers, blocks of 64 KB, three blocks each. Without its memory or its thread the
        // queue is dropped and samples are held in memory.
        diskQueue_ = std::make_unique<CDFDQueue>(128, 65536, 3);
        if (diskQueue_->valid())
            engine_.setDiskQueue(diskQueue_.get(), diskQueue_.get());
        else
            diskQueue_.reset();
    }
    ccMapLoad();

    programs_.reset(new ProgramRecord[kNumPrograms]);
    chunkBank_.reset(new ProgramRecord[kNumPrograms]);
    current_ = &programs_[0];
    engine_.setCurrentProgram(&programs_[0]);
    for (int c = 0; c < 16; ++c) channelPrograms_[c] = c;

    editorLink_ = createEditorLink(this, this);
    if (vst::AEffEditor* window = editorLink_->windowEditor()) setEditor(window);

    if (audioMaster) {
        setNumInputs(0);
        setNumOutputs(2);
        canProcessReplacing(true);
        hasVu(false);
        hasClip(false);
        programsAreChunks(true);
        isSynth(true);
        wantEvents();
        setUniqueID(kUniqueId);
    }

    if (vazuvDataPathSet()) {
        loadDefaultBank();
        setProgram(0);
    }
    housekeeper_ = std::make_unique<Housekeeper>([this] { releaseFinishedZones(); }, kHousekeepingPeriodMs);
}

VstXSynth::~VstXSynth() {
    // The housekeeping thread stops before anything it touches goes; the editor before the engines it
    // talks to.
    housekeeper_.reset();
    setEditor(nullptr);
    editorLink_.reset();
}

intptr_t VstXSynth::dispatcher(vst::int32 opcode, vst::int32 index, intptr_t value, void* ptr, float opt) {
    // The editor's idle is one more moment on the user-interface thread to give back finished zones.
    if (opcode == vst::effEditIdle) releaseFinishedZones();
    if (opcode == vst::effVendorSpecific && index == kUniqueId && value == kVendorDropouts)
        return diskQueue_ ? static_cast<intptr_t>(diskQueue_->dropouts()) : 0;
    return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
}

// ---- parameters ----

void VstXSynth::setParameter(vst::int32 index, float value) {
    if (index < 0 || index >= kNumParams) return;
    // A value that is not a number would make every recursive stage downstream put out nothing else.
    if (!std::isfinite(value)) return;
    editorLink_->setParameter(index, value);
    float* params = current_.load(std::memory_order_relaxed)->params;
    if (readParam(params, index) == value) return;
    writeParam(params, index, value);

    switch (index) {
    case kParamFilterActive:
        syncSection(kSectionFilter, index);
        break;
    case kParamLfoActive:
        syncSection(kSectionLfo, index);
        break;
    case kParamAmpliActive:
        syncSection(kSectionAmplifier, index);
        break;
    case kParamEqActive:
        syncSection(kSectionEqualiser, index);
        break;
    case kParamCompressorActive:
        syncSection(kSectionCompressor, index);
        break;
    case kParamOverdriveActive:
        syncSection(kSectionDistortion, index);
        break;
    case kParamPhaserActive:
        switchWithReset(kSectionModulation, index, &MasterChain::resetModulation);
        break;
    case kParamEchoEnabled:
        switchWithReset(kSectionEcho, index, &MasterChain::resetEcho);
        break;
    case kParamMasterLimiterEnabled:
        switchWithReset(kSectionLimiter, index, &MasterChain::resetLimiter);
        break;
    default:
        break;
    }
    engine_.parameterChanged(index, value);
    chain_.parameterChanged(index, value);
    // Texts of neighbouring parameters depend on these.
    if ((index >= kParamLfoRate && index <= kParamLfoAttack) || index == kParamEchoSync) updateDisplay();
    if (index == kParamActiveLayer) editorLink_->layerChanged();
    editorLink_->postRefresh(index);
}

void VstXSynth::syncSection(std::uint32_t bit, int index) {
    // The current program is looked up at every read: a program change meanwhile makes the bit follow
    // the new program.
    syncSwitchBit(engine_.sectionEnables, bit, [this, index] {
        return readParam(current_.load(std::memory_order_acquire)->params, index);
    });
}

void VstXSynth::switchWithReset(std::uint32_t bit, int index, void (MasterChain::*reset)()) {
    const bool on = conv::isOn(readParam(current_.load(std::memory_order_relaxed)->params, index));
    const bool wasOn = (engine_.sectionEnables.load(std::memory_order_acquire) & bit) != 0;
    if (on == wasOn) return;
    if (on) (chain_.*reset)();
    syncSection(bit, index);
}

float VstXSynth::getParameter(vst::int32 index) {
    if (index < 0 || index >= kNumParams) return 0.0f;
    return readParam(current_.load(std::memory_order_relaxed)->params, index);
}

void VstXSynth::getParameterDisplay(vst::int32 index, char* text) {
    text[0] = 0;
    if (index < 0 || index >= kNumParams) return;
    const float* params = current_.load(std::memory_order_relaxed)->params;
    float values[kNumParams];
    for (int i = 0; i < kNumParams; ++i) values[i] = readParam(params, i);
    char display[kTextSize];
    parameterDisplay(index, values, display, kTextSize);
    std::strcpy(text, display);
}

void VstXSynth::getParameterName(vst::int32 index, char* text) {
    if (index < 0 || index >= kNumParams) return;
    std::strcpy(text, kParamInfo[index].name);
}

void VstXSynth::engineEditorFollow(int index, float value) {
    editorLink_->setParameter(index, value);
}

// ---- rendering ----

void VstXSynth::process(float** inputs, float** outputs, vst::int32 frames) {
    processReplacing(inputs, outputs, frames);
}

void VstXSynth::processReplacing(float**, float** outputs, vst::int32 frames) {
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0) return;
    // Flush denormals to zero for the whole block; the caller's mode comes back at the end.
    platform::ScopedFlushToZero ftz;
    // Offline the disk queue may wait for a block instead of playing silence.
    if (diskQueue_)
        diskQueue_->setOffline(callHost(vst::audioMasterGetCurrentProcessLevel) == kProcessLevelOffline);
    HostTime time;
    if (const vst::VstTimeInfo* info = getTimeInfo(vst::kVstTempoValid | vst::kVstTransportChanged)) {
        time.present = true;
        time.tempoValid = (info->flags & vst::kVstTempoValid) != 0;
        time.transportChanged = (info->flags & vst::kVstTransportChanged) != 0;
        time.tempo = info->tempo;
    }
    engine_.processBlock(outputs[0], outputs[1], frames, time);
}

vst::int32 VstXSynth::processEvents(vst::VstEvents* events) {
    // The voice engine's queue holds 256 messages; later ones of a call are dropped there anyway.
    MidiMessage messages[256];
    int count = 0;
    const int n = events ? std::max(events->numEvents, 0) : 0;
    // The list is declared with two entries but holds numEvents of them.
    vst::VstEvent* const* list = n > 0 ? events->events : nullptr;
    for (int i = 0; i < n; ++i) {
        const vst::VstEvent* e = list[i];
        if (!e || e->type != vst::kVstMidiType) continue;
        const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(e);
        const auto* bytes = reinterpret_cast<const unsigned char*>(midi->midiData);
        if (count < 256) {
            MidiMessage& m = messages[count++];
            m.deltaFrames = midi->deltaFrames;
            m.bytes[0] = bytes[0];
            m.bytes[1] = bytes[1];
            m.bytes[2] = bytes[2];
        }
        editorLink_->learnFromMidi(bytes);
    }
    engine_.processEvents(messages, count);
    return 1;
}

// ---- programs ----

void VstXSynth::setProgram(vst::int32 index) {
    if (index < 0 || index >= kNumPrograms) return;
    // The zones of the sets swapped out last time are freed before new ones are read.
    releaseFinishedZones();
    curProgram = index;
    ProgramRecord& record = programs_[index];
    current_ = &record;
    engine_.setCurrentProgram(&record);
    engine_.applyProgram();
    chain_.applyProgram(record.params);
    // Bit by bit from the values as they stand: a mapped controller may switch a section of this very
    // program on the audio thread meanwhile, and a word computed beforehand would undo it.
    for (int b = 0; b < 9; ++b) syncSection(1u << b, kSectionParam[b]);
    editorLink_->layerChanged();

    for (int layer = 0; layer < kNumLayers; ++layer) {
        vst::int32 answer = loadLayerSoundSet(layer, record.layerType[layer], record.layerFolder[layer],
                                              record.layerSound[layer]);
        // The suffix that found the file is kept, so the next load finds it at the first attempt.
        if (answer == 2)
            appendField(record.layerSound[layer], kPathSize, ".ZARNsnd");
        else if (answer == 3)
            appendField(record.layerSound[layer], kPathSize, ".VazuvSND");
        editorLink_->soundSetChanged(layer, record.layerType[layer], record.layerFolder[layer],
                                     record.layerSound[layer], 1);
        editorLink_->setParameter(-1, 0.0f);
    }
}

void VstXSynth::setProgramName(char* name) {
    copyText(currentProgram().name, name, kProgramNameSize);
}

void VstXSynth::getProgramName(char* name) {
    copyText(name, currentProgram().name, kProgramNameSize);
}

bool VstXSynth::getProgramNameIndexed(vst::int32, vst::int32 index, char* text) {
    if (index < 0 || index >= kNumPrograms) return false;
    copyText(text, programs_[index].name, kProgramNameSize);
    return true;
}

bool VstXSynth::copyProgram(vst::int32 destination) {
    if (destination < 0 || destination >= kNumPrograms) return false;
    copyRecord(programs_[destination], currentProgram());
    return true;
}

vst::int32 VstXSynth::reportLayers() {
    ProgramRecord& r = currentProgram();
    for (int layer = 0; layer < kNumLayers; ++layer)
        editorLink_->soundSetChanged(layer, r.layerType[layer], r.layerFolder[layer], r.layerSound[layer], 1);
    editorLink_->setParameter(-1, 0.0f);
    return 0;
}

vst::int32 VstXSynth::getChunk(void** data, bool isPreset) {
    for (int p = 0; p < kNumPrograms; ++p) copyRecord(chunkBank_[p], programs_[p]);
    if (!isPreset) {
        *data = chunkBank_.get();
        return kBankChunkSize;
    }
    *data = &chunkBank_[curProgram];
    return kProgramChunkSize;
}

vst::int32 VstXSynth::setChunk(void* data, vst::int32 size, bool isPreset) {
    if (!data) return 0;
    const int count = isPreset ? 1 : kNumPrograms;
    if (size != (isPreset ? kProgramChunkSize : kBankChunkSize)) return 0;
    // The chunk is outside data: read it into a record of our own and repair it before it goes live.
    ProgramRecord incoming;
    for (int p = 0; p < count; ++p) {
        std::memcpy(static_cast<void*>(&incoming), static_cast<const char*>(data) + p * kProgramChunkSize,
                    sizeof incoming);
        repairRecord(incoming);
        copyRecord(isPreset ? currentProgram() : programs_[p], incoming);
    }
    setProgram(curProgram);
    return 1;
}

// ---- sound sets ----

vst::int32 VstXSynth::loadLayerSoundSet(vst::int32 layer, vst::int32 type, const char* folder,
                                        const char* sound) {
    if (layer < 0 || layer >= kNumLayers) return 0;
    struct BusyFlag {
        std::atomic<std::int32_t>& flag;
        explicit BusyFlag(std::atomic<std::int32_t>& f) : flag(f) { flag = 1; }
        ~BusyFlag() { flag = 0; }
    } busy(engine_.soundSetBusy);

    releaseFinishedZones();
    ProgramRecord& r = currentProgram();
    CZarnMultisample& multisample = engine_.layer(layer);
    if (type == kLayerNone) {
        multisample.unload();
        r.layerType[layer] = kLayerNone;
        r.layerFolder[layer][0] = 0;
        r.layerSound[layer][0] = 0;
        return 1;
    }
    copyField(r.layerFolder[layer], kPathSize, folder);
    copyField(r.layerSound[layer], kPathSize, sound);
    r.layerType[layer] = type;

    const char* base;
    if (type == kLayerVazuv) {
        if (!vazuvDataPathSet()) {
            platform::messageBox("Unable to load the soundset because the Vazuv data path is not set.",
                                 "Warning");
            return 0;
        }
        base = vazuvDataPath();
    } else if (type == kLayerZarn) {
        base = zarnDataPath();
    } else {
        return 0;
    }

    // A path that does not fit is not tried: cutting it could name another file.
    char path[2 * kPathSize];
    joinPaths(path, {base, r.layerFolder[layer], r.layerSound[layer]}, sizeof path);
    const std::size_t len = std::strlen(path);

    platform::setBusyCursor(true);
    vst::int32 answer = 0;
    static const char* const suffixes[3] = {"", ".ZARNsnd", ".VazuvSND"};
    // The reason to tell is that of the first file that is there, not of the suffixes tried after it.
    char* why = layerErrors_[layer];
    why[0] = 0;
    for (int attempt = 0; attempt < 3 && answer == 0; ++attempt) {
        if (len + std::strlen(suffixes[attempt]) >= kPathSize) continue;
        char candidate[kPathSize];
        std::memcpy(candidate, path, len);
        std::strcpy(candidate + len, suffixes[attempt]);
        if (multisample.load(candidate))
            answer = attempt + 1;
        else if (!why[0] && platform::fileExists(candidate))
            copyField(why, static_cast<int>(sizeof layerErrors_[layer]), multisample.lastError());
    }
    if (answer == 0 && !why[0])
        copyField(why, static_cast<int>(sizeof layerErrors_[layer]), multisample.lastError());
    if (answer != 0) why[0] = 0;
    platform::setBusyCursor(false);
    return answer;
}

void VstXSynth::layerLoadError(int layer, char* text, int size) {
    if (size <= 0) return;
    copyField(text, size, layer >= 0 && layer < kNumLayers ? layerErrors_[layer] : "");
}

void VstXSynth::takeCompressorReadings(float& level, float& lowestGain, float& outputPeak) {
    const CompressorReadings r = chain_.takeCompressorReadings();
    level = r.level;
    lowestGain = r.lowestGain;
    outputPeak = r.output;
}

// ---- host state ----

void VstXSynth::setSampleRate(float rate) {
    // A host that has no rate yet may send 0; keep the last usable one.
    if (!(rate > 0.0f) || !std::isfinite(rate)) return;
    AudioEffectX::setSampleRate(rate);
    chain_.setSampleRate(rate, currentProgram().params);
    engine_.setSampleRate(rate);
    setProgram(curProgram);
}

void VstXSynth::setBlockSize(vst::int32 size) {
    AudioEffectX::setBlockSize(size);
    engine_.setBlockSize(size);
}

void VstXSynth::resume() {
    chain_.resume(currentProgram().params);
    engine_.resume();
    wantEvents(1);
}

// ---- descriptor answers ----

bool VstXSynth::getOutputProperties(vst::int32 index, vst::VstPinProperties* properties) {
    if (index < 0 || index > 1 || !properties) return false;
    copyText(properties->label, index == 0 ? "Orrin" : "Orrin-R", sizeof properties->label);
    properties->flags = vst::kVstPinIsActive | vst::kVstPinIsStereo;
    return true;
}

bool VstXSynth::getEffectName(char* name) {
    std::strcpy(name, "Brondel");
    return true;
}

bool VstXSynth::getVendorString(char* text) {
    std::strcpy(text, "Quarrow & Vestrin");
    return true;
}

bool VstXSynth::getProductString(char* text) {
    return getEffectName(text);
}

intptr_t VstXSynth::canDo(char* text) {
    static const char* const supported[] = {"receiveVstEvents", "receiveVstMidiEvent", "midiProgramNames"};
    for (const char* s : supported)
        if (std::strcmp(text, s) == 0) return 1;
    return -1;
}

vst::int32 VstXSynth::fxIdle() {
    releaseFinishedZones();
    return 0;
}

vst::int32 VstXSynth::getMidiProgramName(vst::int32 channel, vst::MidiProgramName* info) {
    if (!info || info->thisProgramIndex < 0 || info->thisProgramIndex >= kNumPrograms) return 0;
    return channel == 9 ? 1 : 128;
}

vst::int32 VstXSynth::getCurrentMidiProgram(vst::int32 channel, vst::MidiProgramName* info) {
    if (channel < 0 || channel > 15 || !info) return -1;
    info->thisProgramIndex = channelPrograms_[channel];
    return channelPrograms_[channel];
}

bool VstXSynth::getMidiKeyName(vst::int32, vst::MidiKeyName* keyName) {
    if (!keyName) return false;
    keyName->keyName[0] = 0;
    keyName->reserved = 0;
    keyName->flags = 0;
    return false;
}

} // namespace brondel
