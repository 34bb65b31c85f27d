#pragma once
// The two kinds of glide every effect uses, written once: a linear step toward a target, and a
// one-pole move whose coefficient reaches 60 dB (all but 0.1 %) of a step in a given time.
#include <cmath>

namespace brondel {

// One-pole coefficient that covers 60 dB of a step in `steps` updates: 1 - 0.001^(1/steps).
inline double onePoleCoef(double steps) {
    return 1.0 - std::pow(0.001, 1.0 / steps);
}
// The same for a time in seconds at `rate` updates per second.
inline double onePoleCoef(double seconds, double rate) {
    return onePoleCoef(seconds * rate);
}

// current + (target - current) * coef, in the precision of the coefficient.
template <class Value, class Coef> inline Value onePoleStep(Value current, Value target, Coef coef) {
    return static_cast<Value>(current + (target - current) * coef);
}

// One linear step of `step` toward `target`.
inline float linearStep(float current, float target, float step) {
    return target < current ? current - step : current + step;
}

// A linear glide as most effects run it: one step toward the target, then a snap onto it once it is
// within `snap`. Answers true when the glide has arrived.
inline bool linearGlide(float& current, float target, float step, float snap) {
    current = linearStep(current, target, step);
    if (std::fabs(target - current) <= snap) {
        current = target;
        return true;
    }
    return false;
}

} // namespace brondel
