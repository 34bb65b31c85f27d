/*
 * Holds the table of the parameters' names and start values, and turns their 0..1 values into the
 * text shown to the user. parameterDisplay does most of the work: it takes the whole parameter
 * array, because some texts depend on a second parameter, such as a sync setting or the phaser
 * mode. Choices go through shownChoice and on/off values through onOff, while the list-based
 * conversions and key names have functions of their own. Apart from constant tables nothing is
 * kept between calls, and the text goes into the caller's buffer.
 */
#include "model/Parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace brondel {

// Rows carry no index, so a row's position alone ties it to its parameter, and one inserted or
// moved shifts those after it. Too many rows fail to compile, but a missing one only leaves an
// empty last row with null names. Values are on the 0..1 scale: 1/3 for Max poly is step 3 of 9,
// shown as 16, and 1/6 for PB Range is shown as 2.
const ParamInfo kParamInfo[kNumParams] = {
    {"kParamAA", "AmpA", 0.0f},
    {"kParamAD", "AmpD", 0.0f},
    {"kParamAS", "AmpS", 1.0f},
    {"kParamAR", "AmpR", 0.1f},
    {"kParamAmpKeytrack", "AmpKeyTrk", 0.5f},
    {"kParamAmpSense", "AmpVelo", 0.5f},
    {"kParamAmpKeyRate", "AmpKeyRate", 0.5f},
    {"kParamTuneCoarse", "Coarse", 0.5f},
    {"kParamTuneFine", "Fine", 0.5f},
    {"kParamFilterActive", "Flt.Active", 1.0f},
    {"kParamFA", "FltA", 0.0f},
    {"kParamFD", "FltD", 0.0f},
    {"kParamFS", "FltS", 1.0f},
    {"kParamFR", "FltR", 0.1f},
    {"kParamFilterType", "Flt.Type", 0.0f},
    {"kParamFilterEnv", "FltEnv", 0.5f},
    {"kParamFilterSense", "FltVelo", 0.75f},
    {"kParamFilterKeytrack", "FltKeyTrk", 1.0f},
    {"kParamFilterKeyRate", "FltKeyRate", 0.5f},
    {"kParamCutoff", "Cutoff", 0.3f},
    {"kParamReso", "Reso", 0.0f},
    {"kParamLevel", "Level", 0.5f},
    {"kParamLfoActive", "LFO active", 1.0f},
    {"kParamLfoRate", "LFO rate", 0.4f},
    {"kParamLfoRateSync", "LFO rate sync", 0.0f},
    {"kParamLfoDelay", "LFO delay", 0.1f},
    {"kParamLfoDelaySync", "LFO delay sync", 0.0f},
    {"kParamLfoAttack", "LFO attack", 0.5f},
    {"kParamLfoPitch", "LFO pitch", 0.5f},
    {"kParamLfoAmp", "LFO gate", 0.0f},
    {"kParamLfoFilter", "LFO filter", 0.5f},
    {"kParamMWCutoff", "MW=>Cutoff", 0.5f},
    {"kParamMWLfoPitch", "MW=>LFOPit", 0.7f},
    {"kParamMWLfoFilter", "MW=>LFOFlt", 0.5f},
    {"kParamMWLfoAmp", "MW=>LFOGate", 0.0f},
    {"kParamATCutoff", "AT=>Cutoff", 0.5f},
    {"kParamATLfoPitch", "AT=>LFOPit", 0.7f},
    {"kParamATLfoFilter", "AT=>LFOFlt", 0.5f},
    {"kParamATLfoAmp", "AT=>LFOGate", 0.0f},
    {"kParamAmpliActive", "Amp.Active", 1.0f},
    {"kParamAmpliType", "Amp.Type", 1.0f},
    {"kParamAmpliSize", "Amp.Size", 0.7f},
    {"kParamEqActive", "EQ Active", 0.0f},
    {"kParamEqLow", "EQ low", 0.5f},
    {"kParamEqMid", "EQ mid", 0.5f},
    {"kParamEqMidFreq", "EQ mid f.", 0.5f},
    {"kParamEqHigh", "EQ high", 0.5f},
    {"kParamCompressorActive", "CMP.active", 0.0f},
    {"kParamCompressorThreshold", "CMP.threshold", 0.5f},
    {"kParamCompressorGain", "CMP.gain", 0.25f},
    {"kParamCompressorRatio", "CMP.ratio", 0.1f},
    {"kParamCompressorAttack", "CMP.attack", 0.1f},
    {"kParamCompressorRelease", "CMP.release", 0.3f},
    {"kParamOverdriveActive", "Dist.Enabled", 0.0f},
    {"kParamOverdriveType", "Dist.Mode", 0.0f},
    {"kParamOverdriveBoost", "Dist.Boost", 0.0f},
    {"kParamPolyMode", "Poly Mode", 0.0f},
    {"kParamGlideMode", "Glide Mode", 1.0f},
    {"kParamGlide", "Glide Time", 0.1f},
    {"kParamMaxPoly", "Max poly", 1.0f / 3.0f},
    {"kParamPbRange", "PB Range", 1.0f / 6.0f},
    {"kParamMasterOutput", "Master out", 0.8f},
    {"kParamMasterVu", "VU Active", 1.0f},
    {"kParamPhaserActive", "Pha.act", 0.0f},
    {"kParamFxCrossover", "FX XOver", 0.25f},
    {"kParamPhaserStages", "Pha.Mode", 0.0f},
    {"kParamPhaserFrequency", "Pha.Freq", 0.25f},
    {"kParamPhaserDepth", "Pha.Depth", 0.25f},
    {"kParamPhaserRate", "Pha.Rate", 0.15f},
    {"kParamPhaserFeedback", "Pha.Fbk", 0.25f},
    {"kParamEchoEnabled", "Echo act", 0.0f},
    {"kParamEchoTime", "Echo time", 0.25f},
    {"kParamEchoSync", "Echo sync", 0.0f},
    {"kParamEchoStereo", "Echo stereo", 0.1f},
    {"kParamEchoFeedback", "Echo regen", 0.15f},
    {"kParamEchoMode", "Echo mode", 0.0f},
    {"kParamEchoDryWet", "Echo dry/wet", 0.25f},
    {"kParamKeySwitch1", "KeySw1", 0.28125f},
    {"kParamKeySwitch2", "KeySw2", 0.2890625f},
    {"kParamKeySwitch3", "KeySw3", 0.296875f},
    {"kParamKeySwitch4", "KeySw4", 0.3046875f},
    {"kParamActiveLayer", "ActiveLayer", 0.0f},
    {"kParamMasterLimiterEnabled", "Lim. act", 0.0f},
    {"kParamCompPostEq", "Comp.PostEQ", 0.0f},
};

// The position here is the bit number in sectionBitsOf: overdrive is bit 0, the amplifier bit 8.
// It is not the order of the parameter table, and reordering changes what every mask means.
const int kSectionParam[9] = {
    kParamOverdriveActive,      kParamCompressorActive, kParamLfoActive,
    kParamFilterActive,         kParamPhaserActive,     kParamEchoEnabled,
    kParamMasterLimiterEnabled, kParamEqActive,         kParamAmpliActive,
};

// Packs the nine section switches into one mask. With the values in kParamInfo the LFO (bit 2),
// the filter (bit 3) and the amplifier (bit 8) are on, which gives 4 + 8 + 256 = 268.
std::uint32_t sectionBitsOf(const float* params) {
    std::uint32_t bits = 0;
    for (int b = 0; b < 9; ++b)
        if (conv::isOn(readParam(params, kSectionParam[b]))) bits |= 1u << b;
    return bits;
}

// The numbers are lengths in quarter notes: 1/8 is 0.5, and its triplet is two thirds of that,
// 1/3. The row is the choice index, with OFF first, so the order fixes what a stored sync value
// means.
const SyncDivision kSyncDivisions[6] = {
    {"OFF", 0.0}, {"1/8", 0.5}, {"1/16", 0.25}, {"1/32", 0.125}, {"1/8T", 1.0 / 3.0}, {"1/16T", 1.0 / 6.0},
};

namespace conv {
// Seven sizes lie on six equal steps: 0.5 gives step 3, a 10 inch speaker. A value whose step
// falls outside the table also gives 10.
int speakerInches(float v) {
    static const int inches[7] = {4, 5, 8, 10, 12, 14, 15};
    int i = toIndex(v * 6.0f);
    return (i >= 0 && i <= 6) ? inches[i] : 10;
}
// Ten limits lie on nine steps, so 0 gives 4 and 1 gives 100. For a value outside the table the
// caller's own number comes back, which lets it keep a limit or detect the case.
int polyLimit(float v, int unchanged) {
    static const int limits[10] = {4, 8, 12, 16, 20, 24, 28, 32, 64, 100};
    int i = toIndex(v * 9.0f);
    return (i >= 0 && i <= 9) ? limits[i] : unchanged;
}
} // namespace conv

// Octaves start at -2, so key 0 is C-2, key 60 is C3 and key 127 is G8. The range test must come
// first, since a negative key would give a negative index into the names.
void keyName(int key, char* out, int size) {
    static const char* names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (key < 0 || key > 127) {
        std::snprintf(out, static_cast<size_t>(size), "OFF");
        return;
    }
    std::snprintf(out, static_cast<size_t>(size), "%s%d", names[key % 12], key / 12 - 2);
}

namespace {

// A choice index held inside its table for display; values outside 0..1 must not read past it.
int shownChoice(float v, int n) {
    return std::clamp(conv::choice(v, n), 0, n - 1);
}

const char* onOff(float v) {
    return conv::isOn(v) ? "On" : "Off";
}

} // namespace

// Writes the text for one parameter, cut to the buffer and terminated. `params` must be the full
// array even for a single text, since the LFO, echo and phaser cases read other entries of it.
void parameterDisplay(int index, const float* params, char* out, int size) {
    if (size <= 0) return;
    // Cleared before the index is checked, so a bad index or a parameter without a text gives an
    // empty string, not what the buffer held before.
    out[0] = 0;
    if (index < 0 || index >= kNumParams) return;
    const float v = params[index];
    const auto n = static_cast<size_t>(size);
    switch (index) {
    case kParamAA:
    case kParamAD:
    case kParamAR:
    case kParamFA:
    case kParamFD:
    case kParamFR:
        std::snprintf(out, n, "%3.1fms", conv::envelopeMs(v));
        break;
    case kParamAS:
    case kParamFS:
        std::snprintf(out, n, "%.1f%%", v * 100.0f);
        break;
    case kParamAmpKeytrack:
    case kParamAmpKeyRate:
    case kParamFilterKeytrack:
    case kParamFilterKeyRate:
        std::snprintf(out, n, "%+.2f%%", conv::bipolarPercent(v));
        break;
    case kParamAmpSense:
        std::snprintf(out, n, "%+d%%", conv::truncInt(conv::bipolarPercent(v)));
        break;
    case kParamTuneCoarse:
        // The 24 steps are shifted so that the middle is no transposition: 0.5 gives 12 - 12 =
        // 0st, and the ends give -12st and 12st.
        std::snprintf(out, n, "%dst", conv::toIndex(v * 24.0f) - 12);
        break;
    case kParamTuneFine:
        // The same shift over 100 steps: 0.5 shows 0cts, the ends -50cts and 50cts.
        std::snprintf(out, n, "%dcts", conv::toIndex(v * 100.0f) - 50);
        break;
    case kParamFilterType: {
        static const char* types[3] = {"LP", "HP", "BP"};
        std::snprintf(out, n, "%s", types[shownChoice(v, 3)]);
        break;
    }
    case kParamFilterEnv:
        // Maps 0..1 onto -100..100 percent, so 0.5 means no effect and 0.75 shows 50.0%.
        std::snprintf(out, n, "%3.1f%%", (2.0f * v - 1.0f) * 100.0f);
        break;
    case kParamFilterSense:
        std::snprintf(out, n, "%+d%%", conv::truncInt((2.0f * v - 1.0f) * 100.0f));
        break;
    case kParamCutoff:
    case kParamReso:
    case kParamLevel:
        std::snprintf(out, n, "%3.1f%%", v * 100.0f);
        break;
    case kParamLfoRate:
        // With sync on, the value is a whole count from 1X to 20X; the added 1.5 is the lowest
        // count plus a half for rounding. Without it the rate follows the square, which gives
        // finer control of slow rates: 0.4 shows 0.16 * 10 = 1.6Hz.
        if (params[kParamLfoRateSync] >= 0.0005f)
            std::snprintf(out, n, "%dX", conv::truncInt(v * 19.0f + 1.5f));
        else
            std::snprintf(out, n, "%.1fHz", v * v * 10.0f);
        break;
    case kParamLfoDelay:
        // Depends on the delay's own sync setting, not the rate's. Free times follow the square up
        // to 2000ms, so 0.5 shows 500ms.
        if (params[kParamLfoDelaySync] >= 0.0005f)
            std::snprintf(out, n, "%dX", conv::truncInt(v * 19.0f + 1.5f));
        else
            std::snprintf(out, n, "%dms", conv::truncInt(v * v * 2000.0f + 0.5f));
        break;
    case kParamLfoRateSync:
    case kParamLfoDelaySync:
    case kParamEchoSync:
        std::snprintf(out, n, "%s", kSyncDivisions[shownChoice(v, 6)].name);
        break;
    case kParamLfoAttack:
        std::snprintf(out, n, "%dms", conv::truncInt(v * v * 2000.0f + 0.5f));
        break;
    case kParamLfoPitch:
    case kParamLfoAmp:
    case kParamLfoFilter:
        std::snprintf(out, n, "%+.1f%%", conv::bipolarPercent(v));
        break;
    case kParamMWCutoff:
    case kParamMWLfoPitch:
    case kParamMWLfoFilter:
    case kParamATCutoff:
    case kParamATLfoPitch:
    case kParamATLfoFilter:
        std::snprintf(out, n, "%+3.1f%%", conv::bipolarPercent(v));
        break;
    case kParamMWLfoAmp:
    case kParamATLfoAmp:
        std::snprintf(out, n, "%3.1f%%", v * 100.0f);
        break;
    case kParamFilterActive:
    case kParamLfoActive:
    case kParamAmpliActive:
    case kParamEqActive:
    case kParamCompressorActive:
    case kParamOverdriveActive:
    case kParamPhaserActive:
    case kParamEchoEnabled:
    case kParamMasterLimiterEnabled:
    case kParamCompPostEq:
        std::snprintf(out, n, "%s", onOff(v));
        break;
    case kParamAmpliType:
        std::snprintf(out, n, "%s", v >= 0.5f ? "4 cones" : "1 cone");
        break;
    case kParamAmpliSize:
        std::snprintf(out, n, "%d\"", conv::speakerInches(v));
        break;
    case kParamEqLow:
    case kParamEqMid:
    case kParamEqHigh:
        std::snprintf(out, n, "%.1f", conv::eqGainDb(v));
        break;
    // The band really sits at 2500 Hz times the factor; the text shows that frequency.
    case kParamEqMidFreq:
        // The exponent runs from -1 to 1, one octave each way: 0 shows 1250.00, 0.5 shows 2500.00
        // and 1 shows 5000.00.
        std::snprintf(out, n, "%.2f", 2500.0 * std::pow(2.0, 2.0 * v - 1.0));
        break;
    case kParamCompressorThreshold:
        // Runs from -48dB up to 0dB; 0.5 shows -24.0dB.
        std::snprintf(out, n, "%.1fdB", v * 48.0f - 48.0f);
        break;
    // The make-up gain is in decibels.
    case kParamCompressorGain:
        // Runs from -6dB to 24dB, so no gain lies at 0.2, not at 0; 0.25 shows 1.5dB.
        std::snprintf(out, n, "%.1fdB", v * 30.0f - 6.0f);
        break;
    case kParamCompressorRatio:
        // Starts at 1:1, which is no compression, and ends at 20:1.
        std::snprintf(out, n, "%.1f:1", v * 19.0f + 1.0f);
        break;
    case kParamCompressorAttack:
        std::snprintf(out, n, "%.1fms", v * 250.0f);
        break;
    case kParamCompressorRelease:
        // The 25ms offset is the shortest release; the longest is 2500ms.
        std::snprintf(out, n, "%.1fms", v * 2475.0f + 25.0f);
        break;
    case kParamOverdriveType: {
        static const char* modes[3] = {"Heavy", "Tube", "Clean"};
        std::snprintf(out, n, "%s", modes[shownChoice(v, 3)]);
        break;
    }
    case kParamOverdriveBoost:
        // The boost is a factor of up to six doublings, turned into decibels here: 0.5 is a factor
        // of 8, shown as +18dB, and 1 is a factor of 64, shown as +36dB.
        std::snprintf(out, n, "+%ddB", conv::truncInt(20.0 * std::log10(std::pow(2.0, 6.0 * v))));
        break;
    case kParamPolyMode: {
        static const char* modes[3] = {"Poly", "Mono Sample", "Legato"};
        std::snprintf(out, n, "%s", modes[shownChoice(v, 3)]);
        break;
    }
    case kParamGlideMode:
        std::snprintf(out, n, "%s", v >= 0.5f ? "Const.Time" : "Const.Speed");
        break;
    case kParamGlide:
        // Values below 0.01 read as OFF. Above that the scale is ten times the usual percentage:
        // 0.1 shows 100% and 1 shows 1000%.
        if (v < 0.01f)
            std::snprintf(out, n, "OFF");
        else
            std::snprintf(out, n, "%d%%", conv::truncInt(v * 1000.0f + 0.5f));
        break;
    case kParamMaxPoly: {
        // No limit in the table is negative, so -1 marks a value outside it. Such a value then
        // shows the nearer end, 4 below the range and 100 above it. The 16 is not reached, because
        // 0 and 1 are both in the table.
        int limit = conv::polyLimit(v, -1);
        if (limit < 0) limit = conv::polyLimit(v < 0.0f ? 0.0f : 1.0f, 16);
        std::snprintf(out, n, "%d", limit);
        break;
    }
    case kParamPbRange:
        std::snprintf(out, n, "%d", conv::toIndex(v * 12.0f));
        break;
    case kParamMasterOutput:
        std::snprintf(out, n, "%.1fdB", conv::levelDb(v));
        break;
    case kParamMasterVu:
        // The meter switch has no text, so the string stays empty.
        break;
    case kParamFxCrossover:
        // Only exactly 0 is OFF; the smallest value above it already shows 40. The scale is
        // exponential up to 40 * 7 = 280, so equal steps of the control are equal ratios: 0.25
        // shows 65.
        if (v == 0.0f)
            std::snprintf(out, n, "OFF");
        else
            std::snprintf(out, n, "%d", conv::truncInt(40.0 * std::pow(7.0, static_cast<double>(v))));
        break;
    case kParamPhaserStages: {
        // The order matters to the frequency and depth cases below, which group these modes by
        // index: 0 and 1 phaser, 2 and 3 chorus, 4 and 5 flanger.
        static const char* modes[6] = {"Pha.Mono", "Pha.Stereo", "Cho.Dual",
                                       "Cho.Quad", "Flanger",    "Flang.St."};
        std::snprintf(out, n, "%s", modes[shownChoice(v, 6)]);
        break;
    }
    case kParamPhaserFrequency: {
        // One control has three meanings, chosen by the mode. The phaser modes show 160Hz to about
        // 3620Hz over 4.5 octaves, and the flanger modes 80Hz to 7680Hz. The chorus modes show a
        // split, 25/75 for 0.25.
        int m = shownChoice(params[kParamPhaserStages], 6);
        if (m <= 1) {
            std::snprintf(out, n, "%.1fHz", 20.0 * std::pow(2.0, 4.5 * v + 3.0));
        } else if (m <= 3) {
            int a = conv::truncInt(100.0f * v);
            // The second number is taken from the first after truncation, so the pair adds up to
            // 100.
            std::snprintf(out, n, "%d/%d", a, 100 - a);
        } else {
            std::snprintf(out, n, "%.1fHz", 80.0 * std::pow(96.0, static_cast<double>(v)));
        }
        break;
    }
    case kParamPhaserDepth:
        // Follows the same grouping: in the phaser modes 0.25 is 1.0oct of at most 4, in the
        // others 25.0%.
        if (shownChoice(params[kParamPhaserStages], 6) <= 1)
            std::snprintf(out, n, "%.1foct", 4.0f * v);
        else
            std::snprintf(out, n, "%.1f%%", 100.0f * v);
        break;
    case kParamPhaserRate:
        // Follows the square from 0.1Hz to 20Hz, so the rate never shows as zero.
        std::snprintf(out, n, "%.1fHz", v * v * 19.9f + 0.1f);
        break;
    case kParamPhaserFeedback:
        std::snprintf(out, n, "%d%%", conv::truncInt(100.0f * v + 0.5f));
        break;
    case kParamEchoTime:
        // Synced times are counts from 1X to 20X. Free times run from 4ms to 2000ms, with the 4
        // added after rounding: 0.25 gives 124.75, rounded to 125, and shows 129ms.
        if (params[kParamEchoSync] > 0.005f)
            std::snprintf(out, n, "%dX", conv::truncInt(v * 19.0f + 1.5f));
        else
            std::snprintf(out, n, "%dms", conv::truncInt(v * v * 1996.0f + 0.5f) + 4);
        break;
    case kParamEchoStereo:
        std::snprintf(out, n, "%.1fms", v * 250.0f);
        break;
    case kParamEchoFeedback:
        // The full value shows 99.0%, not 100%.
        std::snprintf(out, n, "%.1f%%", v * 99.0f);
        break;
    case kParamEchoMode:
        std::snprintf(out, n, "%c", 'A' + shownChoice(v, 3));
        break;
    case kParamEchoDryWet:
        std::snprintf(out, n, "%d/%d%%", conv::truncInt(100.0f * v), conv::truncInt(100.0f - 100.0f * v));
        break;
    case kParamKeySwitch1:
    case kParamKeySwitch2:
    case kParamKeySwitch3:
    case kParamKeySwitch4:
        keyName(conv::key(v), out, size);
        break;
    case kParamActiveLayer:
        // The clamped index picks one of the four letters and cannot reach the string's
        // terminator.
        std::snprintf(out, n, "%c", "ABCD"[shownChoice(v, 4)]);
        break;
    default:
        break;
    }
}

} // namespace brondel
