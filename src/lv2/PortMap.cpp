/*
 * Converts between a parameter's 0..1 value and the value its control port shows, both ways, from
 * one table of port descriptions. A row's kind picks the formula and its scale and offset fill it
 * in, so toPort, toParameter and the two range functions must agree on how each kind reads those
 * fields. samePortSetting compares in port units by way of toPort. Nothing here changes after
 * start-up, and an index is used unchecked, so callers pass 0 to kNumParams - 1.
 */
#include "lv2/PortMap.h"

#include <algorithm>
#include <cmath>

namespace brondel::lv2 {

namespace {

constexpr PortKind N = PortKind::Normalised;
constexpr PortKind L = PortKind::Linear;
constexpr PortKind S = PortKind::Steps;
constexpr PortKind E = PortKind::Exponential;

// A label's position is its port value ("HP" is 1), so reordering a list changes what an existing
// port value selects.
const char* const kFilterTypes[] = {"LP", "HP", "BP"};
const char* const kSyncNames[] = {"OFF", "1/8", "1/16", "1/32", "1/8T", "1/16T"};
const char* const kCones[] = {"1 cone", "4 cones"};
const char* const kSpeakers[] = {"4\"", "5\"", "8\"", "10\"", "12\"", "14\"", "15\""};
const char* const kDistModes[] = {"Heavy", "Tube", "Clean"};
const char* const kPolyModes[] = {"Poly", "Mono Sample", "Legato"};
const char* const kGlideModes[] = {"Const.Speed", "Const.Time"};
const char* const kVoices[] = {"4", "8", "12", "16", "20", "24", "28", "32", "64", "100"};
const char* const kModModes[] = {"Pha.Mono", "Pha.Stereo", "Cho.Dual", "Cho.Quad", "Flanger", "Flang.St."};
const char* const kEchoModes[] = {"A", "B", "C"};
const char* const kLayers[] = {"A", "B", "C", "D"};

// 20 * log10(2^6): the boost's dB at 1.
constexpr float kBoostDb = 36.1235995f;

constexpr PortSpec normal(const char* s) {
    return {s, N, 1, 0, nullptr, nullptr, false, -1};
}
constexpr PortSpec linear(const char* s, float scale, float offset, const char* unit) {
    return {s, L, scale, offset, unit, nullptr, false, -1};
}
constexpr PortSpec percent(const char* s) {
    return linear(s, 100, 0, "pc");
}
// Puts 0.5 at the centre: 0 gives -100, 0.5 gives 0 and 1 gives 100.
constexpr PortSpec bipolar(const char* s) {
    return linear(s, 200, -100, "pc");
}
constexpr PortSpec toggle(const char* s) {
    return {s, S, 1, 0, nullptr, nullptr, true, -1};
}
// The array's length sets the scale to the last label's index. The six sync names give scale 5, so
// 0.4 becomes port value 2, "1/16".
template <int n> constexpr PortSpec choice(const char* s, const char* const (&labels)[n]) {
    return {s, S, float(n - 1), 0, nullptr, labels, false, -1};
}
// `off` is given in port units, as the value that is shown as "OFF"; -1 means there is none.
constexpr PortSpec steps(const char* s, float scale, float offset, const char* unit, int off = -1) {
    return {s, S, scale, offset, unit, nullptr, false, off};
}

} // namespace

// Rows stand in parameter order, because a row is found by parameter number and that number is
// also the port index. A row left out in the middle shifts the ones after it; one left out at the
// end still compiles and leaves a null symbol.
const PortSpec kPortSpecs[kNumParams] = {
    normal("amp_attack"),
    normal("amp_decay"),
    percent("amp_sustain"),
    normal("amp_release"),
    bipolar("amp_keytrack"),
    bipolar("amp_velocity"),
    bipolar("amp_key_rate"),
    steps("tune_coarse", 24, -12, "semitone12TET"),
    steps("tune_fine", 100, -50, "cent"),
    toggle("filter_active"),
    normal("filter_attack"), // 10
    normal("filter_decay"),
    percent("filter_sustain"),
    normal("filter_release"),
    choice("filter_type", kFilterTypes),
    bipolar("filter_env"),
    bipolar("filter_velocity"),
    bipolar("filter_keytrack"),
    bipolar("filter_key_rate"),
    percent("cutoff"),
    percent("resonance"), // 20
    percent("level"),
    toggle("lfo_active"),
    normal("lfo_rate"),
    choice("lfo_rate_sync", kSyncNames),
    normal("lfo_delay"),
    choice("lfo_delay_sync", kSyncNames),
    normal("lfo_attack"),
    bipolar("lfo_pitch"),
    bipolar("lfo_gate"),
    bipolar("lfo_filter"), // 30
    bipolar("mw_cutoff"),
    bipolar("mw_lfo_pitch"),
    bipolar("mw_lfo_filter"),
    percent("mw_lfo_gate"),
    bipolar("at_cutoff"),
    bipolar("at_lfo_pitch"),
    bipolar("at_lfo_filter"),
    percent("at_lfo_gate"),
    toggle("amp_active"),
    choice("amp_type", kCones), // 40
    choice("amp_size", kSpeakers),
    toggle("eq_active"),
    linear("eq_low", 36, -18, "db"),
    linear("eq_mid", 36, -18, "db"),
    {"eq_mid_freq", E, 8000, 2000, "hz", nullptr, false, -1},
    linear("eq_high", 36, -18, "db"),
    toggle("comp_active"),
    linear("comp_threshold", 48, -48, "db"),
    linear("comp_gain", 30, -6, "pc"),
    linear("comp_ratio", 19, 1, nullptr), // 50
    linear("comp_attack", 250, 0, "ms"),
    linear("comp_release", 2475, 25, "ms"),
    toggle("dist_active"),
    choice("dist_mode", kDistModes),
    linear("dist_boost", kBoostDb, 0, "db"),
    choice("poly_mode", kPolyModes),
    choice("glide_mode", kGlideModes),
    linear("glide_time", 1000, 0, "pc"),
    choice("max_poly", kVoices),
    steps("pb_range", 12, 0, "semitone12TET"), // 60
    linear("master_out", 38, -32, "db"),
    toggle("vu_active"),
    toggle("mod_active"),
    {"fx_crossover", E, 280, 40, "hz", nullptr, false, -1},
    choice("mod_mode", kModModes),
    normal("mod_frequency"),
    normal("mod_depth"),
    normal("mod_rate"),
    percent("mod_feedback"),
    toggle("echo_active"), // 70
    normal("echo_time"),
    choice("echo_sync", kSyncNames),
    linear("echo_stereo", 250, 0, "ms"),
    linear("echo_regen", 99, 0, "pc"),
    choice("echo_mode", kEchoModes),
    percent("echo_wet"),
    steps("key_switch1", 128, 0, "midiNote", 128),
    steps("key_switch2", 128, 0, "midiNote", 128),
    steps("key_switch3", 128, 0, "midiNote", 128),
    steps("key_switch4", 128, 0, "midiNote", 128), // 80
    choice("active_layer", kLayers),
    toggle("limiter_active"),
    toggle("comp_post_eq"),
};

float toPort(int index, float v) {
    const PortSpec& s = kPortSpecs[index];
    switch (s.kind) {
    case PortKind::Normalised:
        return v;
    case PortKind::Linear:
        return v * s.scale + s.offset;
    // The same rounding as the engines use for the value.
    case PortKind::Steps:
        // For tune_coarse, 0.3 * 24 = 7.2 becomes step 7, and the offset -12 makes it -5
        // semitones.
        return static_cast<float>(conv::toIndex(v * s.scale)) + s.offset;
    case PortKind::Exponential:
        // Equal moves multiply the frequency equally: eq_mid_freq at 0.5 is 2000 * 4^0.5 = 4000
        // Hz, not the 5000 Hz of a linear port.
        return s.offset * std::pow(s.scale / s.offset, v);
    }
    return v;
}

float toParameter(int index, float p) {
    const PortSpec& s = kPortSpecs[index];
    float v = p;
    switch (s.kind) {
    case PortKind::Normalised:
        break;
    case PortKind::Linear:
        v = (p - s.offset) / s.scale;
        break;
    case PortKind::Steps:
        // Rounds before the offset is taken off, so a host's 6.4 semitones counts as 6 and gives
        // (6 + 12) / 24 = 0.75.
        v = (std::nearbyint(p) - s.offset) / s.scale;
        break;
    case PortKind::Exponential:
        // Zero and negative values have no usable logarithm, so they go to the bottom of the
        // range. For eq_mid_freq, 4000 gives log 2 / log 4 = 0.5.
        v = p > 0 ? static_cast<float>(std::log(p / s.offset) / std::log(s.scale / s.offset)) : 0.0f;
        break;
    }
    if (!(v >= 0.0f)) return 0.0f; // also a value that is not a number
    return std::min(v, 1.0f);
}

// The port value at parameter 0. It is the minimum because the scales in the table are positive
// and the exponential rows have scale above offset.
float portMinimum(int index) {
    const PortSpec& s = kPortSpecs[index];
    return s.kind == PortKind::Normalised ? 0.0f : s.kind == PortKind::Exponential ? s.offset : s.offset;
}

float portMaximum(int index) {
    const PortSpec& s = kPortSpecs[index];
    switch (s.kind) {
    case PortKind::Normalised:
        return 1.0f;
    // Here scale is the top value itself, not a span to add to the offset as in the linear and
    // step kinds, where comp_release ends at 2475 + 25 = 2500 ms.
    case PortKind::Exponential:
        return s.scale;
    default:
        return s.scale + s.offset;
    }
}

bool samePortSetting(int index, float value, float port) {
    const PortSpec& s = kPortSpecs[index];
    switch (s.kind) {
    case PortKind::Normalised:
        // The port carries the value unconverted, so there is no rounding to allow for and the
        // test is exact.
        return value == port;
    case PortKind::Steps:
        return toPort(index, value) == std::nearbyint(port);
    default:
        break;
    }
    // The tolerance follows the port's width: eq_low spans 36 dB, so differences up to about
    // 0.000036 dB count as the same setting. A port value that is not a number matches nothing,
    // here or in the cases above.
    const float range = portMaximum(index) - portMinimum(index);
    return std::fabs(toPort(index, value) - port) <= range * 1e-6f;
}

} // namespace brondel::lv2
