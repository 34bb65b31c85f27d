#pragma once
// How each parameter appears as an LV2 control port. Where the parameter's display is a fixed linear,
// exponential or whole-number function of its 0..1 value, the port carries that quantity with its unit
// and range (a level in dB, a time in ms, a key, a choice's index); where the display follows a curve a
// host slider cannot draw (the cubic envelope times) or depends on a neighbouring parameter, the port
// carries the 0..1 value itself.
//
// Any thread; no allocation.
#include "model/Parameters.h"

namespace brondel::lv2 {

enum class PortKind {
    Normalised, // port = v
    Linear,     // port = v * scale + offset
    Steps,      // port = trunc(v * scale + 0.5) + offset, whole numbers; choices, keys, switches
    Exponential // port = offset * (scale / offset)^v, offset > 0: from offset at 0 to scale at 1
};

struct PortSpec {
    const char* symbol;
    PortKind kind;
    float scale;
    float offset;
    const char* unit;          // the suffix of a units: URI ("ms", "db", "pc", ...), or null
    const char* const* labels; // Steps: one label per step (an enumeration), or null
    bool toggle;               // Steps with scale 1: an on/off switch
    int offLabelStep;          // Steps without labels: the value shown "OFF", or -1
};

extern const PortSpec kPortSpecs[kNumParams];

// The port value of a parameter value, and the parameter value a port value stands for (limited to
// 0..1; Steps ports round to the nearest whole number first). `toParameter` of `toPort` gives the
// value back up to float rounding (for Steps, the value of the step).
float toPort(int index, float value);
float toParameter(int index, float port);
// The range of a port, in port units.
float portMinimum(int index);
float portMaximum(int index);
// Whether a parameter value and a port value name the same setting: the same step, or the same
// quantity up to a millionth of the port's range. A port change that does not change the setting
// leaves the stored value alone, so a host writing back what it was shown changes nothing.
bool samePortSetting(int index, float value, float port);

} // namespace brondel::lv2
