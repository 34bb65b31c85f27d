#pragma once
// One stored program: the 84 parameter values, the four layers' sound sets, the name, the key-frequency
// table and the tuning file. Its memory image is also the chunk format the host saves, so the layout
// is fixed: 3228 bytes, little-endian, text fields zero-terminated within their size.
#include "model/Parameters.h"

#include <cstddef>
#include <cstdint>

namespace brondel {

constexpr int kNumPrograms = 128;
constexpr int kNumLayers = 4;
constexpr int kPathSize = 260;
constexpr int kProgramNameSize = 24;

enum LayerType : std::int32_t { kLayerNone = -1, kLayerZarn = 0, kLayerVazuv = 1 };

struct ProgramRecord {
    float params[kNumParams];
    char layerFolder[kNumLayers][kPathSize];
    char layerSound[kNumLayers][kPathSize];
    std::int32_t layerType[kNumLayers];
    char name[kProgramNameSize];
    float keyFrequencies[128];
    char tuningFile[kPathSize];

    // The default program: default values, no sound sets, "Basic", equal temperament at A = 440 Hz.
    ProgramRecord();
    void setDefaults();
};

static_assert(sizeof(float) == 4 && sizeof(std::int32_t) == 4);
static_assert(offsetof(ProgramRecord, params) == 0);
static_assert(offsetof(ProgramRecord, layerFolder) == 336);
static_assert(offsetof(ProgramRecord, layerSound) == 1376);
static_assert(offsetof(ProgramRecord, layerType) == 2416);
static_assert(offsetof(ProgramRecord, name) == 2432);
static_assert(offsetof(ProgramRecord, keyFrequencies) == 2456);
static_assert(offsetof(ProgramRecord, tuningFile) == 2968);
static_assert(sizeof(ProgramRecord) == 3228);

constexpr std::int32_t kProgramChunkSize = static_cast<std::int32_t>(sizeof(ProgramRecord));
constexpr std::int32_t kBankChunkSize = kProgramChunkSize * kNumPrograms; // 413184

// Copies a whole record where another thread may be reading `dst` or writing `src`: the values and
// key frequencies one atomic float at a time, the texts as bytes (only the user-interface thread
// touches those).
void copyRecord(ProgramRecord& dst, const ProgramRecord& src);

// Repairs a record that came from outside (a chunk or a bank file) so that nothing downstream can read
// past a field or compute with a value that has no meaning: every text field ends within its size;
// every parameter is made usable as `incomingParam` says; a key frequency that is not a finite
// positive number takes its equal-tempered value.
void repairRecord(ProgramRecord& record);

// A parameter value from outside made usable. Every consumer's formula is made for 0..1, and a finite
// value far outside it (a damaged chunk's 1e30) overflows the engines as surely as a NaN does: so a
// value that is not a finite number takes the parameter's default, any other is clamped into 0..1.
float incomingParam(int index, float value);

// Equal temperament: key k -> 440 * 2^((k - 69)/12), computed in extended precision.
void equalTemperament(float* keyFrequencies);

// Bounded text helpers for the fixed fields: copy at most size - 1 bytes and always terminate;
// the length of a field never reads past its size, also when a chunk left it unterminated.
void copyField(char* dst, int size, const char* src);
std::size_t fieldLength(const char* field, int size);
// Appends `suffix`, never running past the field.
void appendField(char* dst, int size, const char* suffix);

} // namespace brondel
