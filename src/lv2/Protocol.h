#pragma once
// The instrument's LV2 face: its URI, the port list and the URIs of its state and messages. Shared by
// the plug-in, the generator of its Turtle files, the tests and a user interface, which talks to the
// plug-in only through these ports and messages.
//
// Ports 0..83 are the 84 parameters, in parameter order (port index = parameter index).
//
// Messages on the control port (input, besides MIDI and time:Position) and the notify port (output)
// are patch:Get and patch:Set objects:
//   patch:Get                              the plug-in answers on the notify port with a patch:Set of
//                                          each property below that it holds
//   patch:Set kProgramIndex  atom:Int      selects a program of the bank (loads its sound sets)
//   patch:Set kProgram       atom:Chunk    replaces the current program record (a 3228-byte program
//                                          chunk) and applies it, loading its sound sets
//   patch:Set kCcMap         atom:String   replaces the controller map (the text of ccmap.xml)
//   patch:Set kParameter     atom:Tuple    (atom:Int index, atom:Float value, normalised): a parameter
//                                          changed inside the plug-in (key switch, mapped controller,
//                                          program), notify port only; a UI follows with it
//   patch:Set kLearn         atom:Int      control port only: the next MIDI control change the plug-in
//                                          hears is assigned to this parameter (-1: stop learning)
//   patch:Set kLearned       atom:Tuple    (atom:Int parameter, atom:Int controller), notify port only:
//                                          learning assigned the controller; the new kCcMap comes with it
//   patch:Set kLayerErrors   atom:Tuple    four atom:String, notify port only, after every kProgram: why
//                                          each layer's sound set did not load ("" where it loaded or the
//                                          layer is empty); loads are asynchronous, so a UI learns here
//                                          that the set it asked for failed
// Loading runs in the worker, never in run(); its result arrives on the notify port as the patch:Set
// of kProgram and kProgramIndex.
#include <cstdint>

namespace brondel::lv2 {

#define BRONDEL_LV2_URI "urn:quarrow:brondel"
#define BRONDEL_LV2_PREFIX BRONDEL_LV2_URI "#"

inline constexpr const char* kPluginUri = BRONDEL_LV2_URI;
// The editor as an LV2 user interface (an X11 UI in Brondel_ui.so).
inline constexpr const char* kUiUri = BRONDEL_LV2_PREFIX "ui";

// State keys and message properties.
inline constexpr const char* kStateVersionUri = BRONDEL_LV2_PREFIX "stateVersion"; // atom:Int
inline constexpr const char* kBankUri = BRONDEL_LV2_PREFIX "bank";                 // atom:Chunk, 413184 bytes
inline constexpr const char* kProgramUri = BRONDEL_LV2_PREFIX "program";           // atom:Chunk, 3228 bytes
inline constexpr const char* kProgramIndexUri = BRONDEL_LV2_PREFIX "programIndex"; // atom:Int, 0..127
inline constexpr const char* kCcMapUri = BRONDEL_LV2_PREFIX "ccMap";               // atom:String
inline constexpr const char* kParameterUri = BRONDEL_LV2_PREFIX "parameter";       // atom:Tuple
inline constexpr const char* kLearnUri = BRONDEL_LV2_PREFIX "learn";               // atom:Int
inline constexpr const char* kLearnedUri = BRONDEL_LV2_PREFIX "learned";           // atom:Tuple
inline constexpr const char* kLayerErrorsUri = BRONDEL_LV2_PREFIX "layerErrors";   // atom:Tuple
// The sound-set files the bank's layers load: soundSet0, soundSet1, ... (atom:Path, abstract paths
// through state:mapPath) and, for each of the 128 x 4 layers, the number of its file or -1
// (atom:Chunk of 512 little-endian int32, program-major).
inline constexpr const char* kSoundSetPrefixUri = BRONDEL_LV2_PREFIX "soundSet";
inline constexpr const char* kLayerFilesUri = BRONDEL_LV2_PREFIX "layerFiles";

inline constexpr std::int32_t kStateVersion = 1;

enum Port : std::uint32_t {
    kPortFirstParameter = 0, // .. 83
    kPortControl = 84,       // atom input: MIDI, time:Position, patch messages
    kPortNotify = 85,        // atom output: patch messages
    kPortOutLeft = 86,
    kPortOutRight = 87,
    kPortLatency = 88,   // always 0
    kPortVu = 89,        // the master peak of the last block (linear), while "VU Active" is on
    kPortCompLevel = 90, // the compressor's detected input level of the last block (linear)
    kPortCompGain = 91,  // its lowest gain (linear, 1 = none)
    kPortCompPeak = 92,  // its output peak (linear)
    kPortCount = 93
};

// Room the notify port needs for the largest message (a program record with its patch:Set frame).
inline constexpr std::uint32_t kNotifyMinimumSize = 16384;

} // namespace brondel::lv2
