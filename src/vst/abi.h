/*
 * Fixes the memory layouts and numbers that a plug-in and its host exchange as raw C data. The
 * host holds a pointer to an AEffect, reads its counts and flags directly and calls the plug-in
 * through the function pointers in it; the plug-in calls back through a HostCallback. Both
 * directions pass an opcode with index, value, ptr and opt, and the opcode decides which of those
 * count and what record ptr leads to. The compiler cannot see a mismatch with a binary built
 * elsewhere: the static_asserts at the end guard layouts, but nothing guards the opcode and flag
 * values.
 */
#pragma once
// Our declarations of the VST 2.x binary interface: record layouts, opcodes, flags. Written from the
// interface's published facts; the layouts are checked below for both x86-64 and i386.
#include <cstddef>
#include <cstdint>

namespace vst {

using int16 = std::int16_t;
using int32 = std::int32_t;

// Declared ahead because the function types below take an AEffect pointer, while AEffect itself
// has fields of those types.
struct AEffect;

using HostCallback = intptr_t (*)(AEffect* effect, int32 opcode, int32 index, intptr_t value, void* ptr,
                                  float opt);
using DispatcherProc = intptr_t (*)(AEffect* effect, int32 opcode, int32 index, intptr_t value, void* ptr,
                                    float opt);
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, int32 frames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs, int32 frames);
using SetParameterProc = void (*)(AEffect* effect, int32 index, float value);
using GetParameterProc = float (*)(AEffect* effect, int32 index);

// Four characters as the 32-bit value whose big-endian bytes spell them.
constexpr int32 fourCC(const char (&s)[5]) {
    // The parameter type accepts only an array of five chars, so a literal must have four
    // characters plus its terminator. Going through unsigned char keeps a byte of 0x80 or more
    // from sign-extending over its neighbours, and shifting as uint32 keeps the top byte out of
    // signed arithmetic.
    return static_cast<int32>((static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
                              (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
                              (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
                              static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])));
}

// 'V', 's', 't', 'P' are 0x56, 0x73, 0x74, 0x50, so the value is 0x56737450. In the memory of a
// little-endian machine the bytes therefore lie in the order "PtsV".
constexpr int32 kEffectMagic = fourCC("VstP");

// AudioEffect embeds this record and hands out its address through getAeffect, so the pointer is
// good only as long as that object lives. Field order and widths are fixed by the interface: a new
// field may not go in between, and pointer-sized fields make the offsets differ between x86-64 and
// i386.
struct AEffect {
    int32 magic;
    DispatcherProc dispatcher;
    ProcessProc process; // the old accumulating call
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    int32 numPrograms;
    int32 numParams;
    int32 numInputs;
    int32 numOutputs;
    int32 flags;
    intptr_t resvd1;
    intptr_t resvd2;
    int32 initialDelay;
    int32 realQualities;
    int32 offQualities;
    float ioRatio;
    void* object; // the plug-in's C++ object
    void* user;   // the host's
    int32 uniqueID;
    int32 version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    // Tail space that brings the record to its full size: 136 + 56 = 192 bytes on x86-64, 88 + 56
    // = 144 on i386. AudioEffect value-initializes its AEffect, so these bytes start as zero.
    char future[56];
};

// Single bits for AEffect::flags, combined with or: 16 + 32 + 256 = 304 is a synth that renders
// replacing and stores chunks. AudioEffect::setFlag changes one bit and leaves the rest, which
// works only while each value stays a separate power of two.
enum EffectFlags : int32 {
    effFlagsHasEditor = 1,
    effFlagsHasClip = 2,
    effFlagsHasVu = 4,
    effFlagsCanMono = 8,
    effFlagsCanReplacing = 16,
    effFlagsProgramChunks = 32,
    effFlagsIsSynth = 256,
    effFlagsNoSoundInStop = 512,
    effFlagsCanDoubleReplacing = 4096,
};

// Opcodes of the plug-in's dispatcher.
enum PluginOpcode : int32 {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effGetVu = 9,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditDraw = 16,
    effEditMouse = 17,
    effEditKey = 18,
    effEditIdle = 19,
    effEditTop = 20,
    effEditSleep = 21,
    effIdentify = 22,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetNumProgramCategories = 28,
    effGetProgramNameIndexed = 29,
    effCopyProgram = 30,
    effConnectInput = 31,
    effConnectOutput = 32,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    // Numbers 36 to 41 have no name here. Without the explicit 42 this enumerator would count on
    // from 35 to 36, and the later opcodes would reach the wrong operation.
    effSetSpeakerArrangement = 42,
    effSetBlockSizeAndSampleRate = 43,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetErrorText = 46,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effIdle = 53,
    effGetIcon = 54,
    effSetViewPosition = 55,
    effGetParameterProperties = 56,
    effKeysRequired = 57,
    effGetVstVersion = 58,
    effEditKeyDown = 59,
    effEditKeyUp = 60,
    effSetEditKnobMode = 61,
    effGetMidiProgramName = 62,
    effGetCurrentMidiProgram = 63,
    effGetMidiProgramCategory = 64,
    effHasMidiProgramsChanged = 65,
    effGetMidiKeyName = 66,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,
    effSetPanLaw = 74,
    effBeginLoadBank = 75,
    effBeginLoadProgram = 76,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Opcodes of the host callback that plug-ins use.
enum HostOpcode : int32 {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    // The host's numbers also have gaps, here from 3 to 6, and they overlap the plug-in's: 6 is
    // effGetParamLabel in the other direction. An opcode means something only together with the
    // side it is sent to.
    audioMasterWantMidi = 6,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterCanDo = 37,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
    audioMasterOpenFileSelector = 45,
    audioMasterCloseFileSelector = 46,
};

enum PlugCategory : int32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
};

// Events.
enum EventType : int32 {
    kVstMidiType = 1,
    kVstSysExType = 6,
};

// Common form of an event. The first four fields are the same in VstMidiEvent, so a reader can
// look at type first and then treat the 32 bytes as the record that type calls for.
struct VstEvent {
    int32 type;
    int32 byteSize;
    int32 deltaFrames;
    int32 flags;
    char data[16];
};

// The array is declared with two pointers but runs on for numEvents, so sizeof gives the true size
// only for two. On x86-64 the pointers start at offset 16, and a list of three needs 16 + 3 * 8 =
// 40 bytes.
struct VstEvents {
    int32 numEvents;
    intptr_t reserved;
    VstEvent* events[2]; // numEvents of them in practice
};

// midiData holds the raw message, status byte first. Its elements are plain char, which is
// normally signed on these targets: a status of 0xB3 then reads as -77, so convert to unsigned
// char before comparing or masking.
struct VstMidiEvent {
    int32 type;
    int32 byteSize;
    int32 deltaFrames;
    int32 flags;
    int32 noteLength;
    int32 noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// Time information.
enum TimeInfoFlags : int32 {
    kVstTransportChanged = 1,
    kVstTransportPlaying = 2,
    kVstTransportCycleActive = 4,
    kVstTransportRecording = 8,
    kVstAutomationWriting = 64,
    kVstAutomationReading = 128,
    kVstNanosValid = 256,
    kVstPpqPosValid = 512,
    kVstTempoValid = 1024,
    kVstBarsValid = 2048,
    kVstCyclePosValid = 4096,
    kVstTimeSigValid = 8192,
    kVstSmpteValid = 16384,
    kVstClockValid = 32768,
};

// The Valid bits in flags tell which fields hold something: kVstTempoValid covers tempo,
// kVstCyclePosValid both cycle positions, kVstTimeSigValid numerator and denominator. Check the
// bit before using a field. samplePos and sampleRate have no such bit. The filter of getTimeInfo
// uses the same values, so tempo and time signature together are 1024 + 8192 = 9216.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    int32 smpteOffset;
    int32 smpteFrameRate;
    int32 samplesToNextClock;
    int32 flags;
};

// Records passed through ptr.
enum PinFlags : int32 {
    kVstPinIsActive = 1,
    kVstPinIsStereo = 2,
    kVstPinUseSpeaker = 4,
};

struct VstPinProperties {
    char label[64];
    int32 flags;
    int32 arrangementType;
    char shortLabel[8];
    char future[48];
};

// The four single chars fill offsets 68 to 71, so parentCategoryIndex falls on 72 without padding.
// Removing reserved would leave a hidden padding byte in its place.
struct MidiProgramName {
    int32 thisProgramIndex;
    char name[64];
    char midiProgram;
    char midiBankMsb;
    char midiBankLsb;
    char reserved;
    int32 parentCategoryIndex;
    int32 flags;
};

struct MidiKeyName {
    int32 thisProgramIndex;
    int32 thisKeyNumber;
    char keyName[64];
    int32 reserved;
    int32 flags;
};

// The order is top, left, bottom, right, not x, y, width, height: the width is right - left.
// AEffEditor::getRect hands out a pointer to one of these, so the record must outlive that call.
struct ERect {
    int16 top;
    int16 left;
    int16 bottom;
    int16 right;
};

// Nominal text lengths of the interface.
constexpr int kProgramNameLength = 24;
// Text getters such as getParameterLabel receive a bare char pointer with no size, so the writer
// has to bound its own text.
constexpr int kParamTextLength = 8;
constexpr int kEffectNameLength = 32;
constexpr int kVendorStringLength = 64;
constexpr int kProductStringLength = 64;

// Bank and program files ('fxb', 'fxp'): magic values of their big-endian headers.
constexpr int32 kChunkMagic = fourCC("CcnK");
// The file holds the bytes 46 78 42 6B. Loaded unswapped on x86 they give 0x6B427846, while this
// constant is 0x4678426B, so header fields need a byte swap before comparing and before writing.
constexpr int32 kBankMagic = fourCC("FxBk");
constexpr int32 kChunkBankMagic = fourCC("FBCh");
constexpr int32 kProgramMagic = fourCC("FxCk");
constexpr int32 kChunkProgramMagic = fourCC("FPCh");

// Layout checks: a wrong field order or width here would corrupt every host conversation.
#if defined(__x86_64__) || defined(_M_X64)
static_assert(offsetof(AEffect, dispatcher) == 8);
// Offset 40 is 8 for magic with its four bytes of padding, plus four pointers of 8 bytes.
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, future) == 136);
static_assert(sizeof(AEffect) == 192);
static_assert(sizeof(VstEvents) == 32);
#elif defined(__i386__) || defined(_M_IX86)
// With 4-byte pointers no padding follows magic, so the offsets here are plain sums of the field
// sizes.
static_assert(offsetof(AEffect, dispatcher) == 4);
static_assert(offsetof(AEffect, numPrograms) == 20);
static_assert(offsetof(AEffect, flags) == 36);
static_assert(offsetof(AEffect, resvd1) == 40);
static_assert(offsetof(AEffect, initialDelay) == 48);
static_assert(offsetof(AEffect, object) == 64);
static_assert(offsetof(AEffect, uniqueID) == 72);
static_assert(offsetof(AEffect, processReplacing) == 80);
static_assert(offsetof(AEffect, future) == 88);
static_assert(sizeof(AEffect) == 144);
static_assert(sizeof(VstEvents) == 16);
#else
#error "unsupported target: the VST 2.x layout is checked for x86-64 and i386 only"
#endif
// The records from here on contain no pointers, so one set of numbers serves both targets.
static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, flags) == 84);
static_assert(sizeof(VstPinProperties) == 128);
static_assert(sizeof(MidiProgramName) == 80);
static_assert(sizeof(MidiKeyName) == 80);
static_assert(sizeof(ERect) == 8);

} // namespace vst
