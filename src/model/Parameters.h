#pragma once
// The 84 parameters: index, symbol, host name, default, display text and the conversions every
// consumer uses. The shell, the engines, the editor, the tools and the tests all read this one table.
#include <atomic>
#include <cstdint>

namespace brondel {

// Program values cross threads: the user-interface thread (and the audio thread, for key switches and
// mapped controllers) writes them while the audio thread reads them. The record must stay a plain
// array of floats (it is the chunk format), so every access that may race goes through these
// single-value atomic loads and stores.
inline float readParam(const float* values, int index) {
    return std::atomic_ref<float>(const_cast<float&>(values[index])).load(std::memory_order_relaxed);
}
inline void writeParam(float* values, int index, float value) {
    std::atomic_ref<float>(values[index]).store(value, std::memory_order_relaxed);
}

enum ParamIndex : int {
    kParamAA = 0,
    kParamAD,
    kParamAS,
    kParamAR,
    kParamAmpKeytrack,
    kParamAmpSense,
    kParamAmpKeyRate,
    kParamTuneCoarse,
    kParamTuneFine,
    kParamFilterActive,
    kParamFA, // 10
    kParamFD,
    kParamFS,
    kParamFR,
    kParamFilterType,
    kParamFilterEnv,
    kParamFilterSense,
    kParamFilterKeytrack,
    kParamFilterKeyRate,
    kParamCutoff,
    kParamReso, // 20
    kParamLevel,
    kParamLfoActive,
    kParamLfoRate,
    kParamLfoRateSync,
    kParamLfoDelay,
    kParamLfoDelaySync,
    kParamLfoAttack,
    kParamLfoPitch,
    kParamLfoAmp,
    kParamLfoFilter, // 30
    kParamMWCutoff,
    kParamMWLfoPitch,
    kParamMWLfoFilter,
    kParamMWLfoAmp,
    kParamATCutoff,
    kParamATLfoPitch,
    kParamATLfoFilter,
    kParamATLfoAmp,
    kParamAmpliActive,
    kParamAmpliType, // 40
    kParamAmpliSize,
    kParamEqActive,
    kParamEqLow,
    kParamEqMid,
    kParamEqMidFreq,
    kParamEqHigh,
    kParamCompressorActive,
    kParamCompressorThreshold,
    kParamCompressorGain,
    kParamCompressorRatio, // 50
    kParamCompressorAttack,
    kParamCompressorRelease,
    kParamOverdriveActive,
    kParamOverdriveType,
    kParamOverdriveBoost,
    kParamPolyMode,
    kParamGlideMode,
    kParamGlide,
    kParamMaxPoly,
    kParamPbRange, // 60
    kParamMasterOutput,
    kParamMasterVu,
    kParamPhaserActive,
    kParamFxCrossover,
    kParamPhaserStages,
    kParamPhaserFrequency,
    kParamPhaserDepth,
    kParamPhaserRate,
    kParamPhaserFeedback,
    kParamEchoEnabled, // 70
    kParamEchoTime,
    kParamEchoSync,
    kParamEchoStereo,
    kParamEchoFeedback,
    kParamEchoMode,
    kParamEchoDryWet,
    kParamKeySwitch1,
    kParamKeySwitch2,
    kParamKeySwitch3,
    kParamKeySwitch4, // 80
    kParamActiveLayer,
    kParamMasterLimiterEnabled,
    kParamCompPostEq,
    kNumParams // 84
};

struct ParamInfo {
    const char* symbol; // "kParamAA"
    const char* name;   // what the host shows, "AmpA"
    float defaultValue;
};

extern const ParamInfo kParamInfo[kNumParams];

// Bits of sectionEnables, each the switch of one parameter.
enum SectionBit : std::uint32_t {
    kSectionDistortion = 1u << 0,
    kSectionCompressor = 1u << 1,
    kSectionLfo = 1u << 2,
    kSectionFilter = 1u << 3,
    kSectionModulation = 1u << 4,
    kSectionEcho = 1u << 5,
    kSectionLimiter = 1u << 6,
    kSectionEqualiser = 1u << 7,
    kSectionAmplifier = 1u << 8,
};
// The parameter that switches each bit, in bit order.
extern const int kSectionParam[9];
// The nine switch bits computed from a program's values.
std::uint32_t sectionBitsOf(const float* params);

// Conversions shared by every consumer of a value v in 0..1.
namespace conv {
// trunc(x), for values from outside too: far outside any table (or not a number at all) gives an
// integer outside every table, never an undefined conversion.
inline int truncInt(double x) {
    if (!(x > -1e9 && x < 1e9)) return x > 0 ? 1000000000 : -1000000000;
    return static_cast<int>(x);
}
inline int toIndex(double x) {
    return truncInt(x + 0.5);
} // trunc(x + 0.5)
inline float envelopeMs(float v) {
    return v * v * v * 8000.0f;
}
inline bool isOn(float v) {
    return v >= 0.5f;
}
inline int choice(float v, int n) {
    return toIndex(v * static_cast<float>(n - 1));
}
inline float bipolarPercent(float v) {
    return v * 200.0f - 100.0f;
}
inline int key(float v) {
    return toIndex(v * 128.0f);
} // 128 means off
inline float levelDb(float v) {
    return v * 38.0f - 32.0f;
}
inline float eqGainDb(float v) {
    return v * 36.0f - 18.0f;
}
int speakerInches(float v);            // 4..15, 10 for an index outside the table
int polyLimit(float v, int unchanged); // 4..100, `unchanged` for an index outside the table
} // namespace conv

// Brings switch bit `bit` of `sections` in line with the switch value that `read` answers now, where
// another thread may change the same value at any moment (host automation or a program change here, a
// mapped controller on the audio thread there). A bit computed from a value read earlier could undo a
// switch made in between, so after each store the value is read again, and the bit stored again when
// the switch has moved. The read-modify-writes order the threads: whoever stores last has seen the
// other's value, so the bit ends up as the value says. Any thread; no lock, no allocation.
template <class ReadValue>
void syncSwitchBit(std::atomic<std::uint32_t>& sections, std::uint32_t bit, ReadValue read) {
    bool on = conv::isOn(read());
    for (;;) {
        if (on)
            sections.fetch_or(bit, std::memory_order_acq_rel);
        else
            sections.fetch_and(~bit, std::memory_order_acq_rel);
        const bool now = conv::isOn(read());
        if (now == on) return;
        on = now;
    }
}

// Tempo divisions of the LFO and the echo, by choice of 6.
struct SyncDivision {
    const char* name;
    double beats;
};
extern const SyncDivision kSyncDivisions[6];

// "C1" for key 36, "C-2" for key 0, "OFF" for key 128 (and any key outside 0..127).
void keyName(int key, char* out, int size);

// The display text of parameter `index` with value `v`; `params` holds the program's values, for the
// texts that depend on a neighbour. Writes an empty text for an index outside the table. `out` holds
// at least 32 bytes.
void parameterDisplay(int index, const float* params, char* out, int size);

} // namespace brondel
