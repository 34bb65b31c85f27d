/*
 * Multiplies one or two channels by a gain that moves toward its target one step per frame, so a
 * new setting causes no jump.
 */
#include "effects/MasterGain.h"

#include "effects/Glide.h"

#include <cmath>

namespace brondel {

// For example, x = 1 gives +6 dB, a gain of about 1.995.
float MasterGain::gainOf(float x) {
    return static_cast<float>(std::pow(10.0, (x * 38.0 - 32.0) * 0.05));
}

void MasterGain::setTarget(float g) {
    gainTarget = g;
    ramping = true;
}

void MasterGain::settle() {
    gain = gainTarget;
    ramping = false;
}

inline void MasterGain::step() {
    gain = linearStep(gain, gainTarget, gainStep);
    // Within 1 % of the target the ramp ends on it.
    if (1.01f * gain > gainTarget && gainTarget > 0.99f * gain) {
        // Landing exactly on the target ends the ramp, and later frames skip the step.
        gain = gainTarget;
        ramping = false;
    }
}

void MasterGain::process(float* buffer, int frames) {
    for (int i = 0; i < frames; ++i) {
        buffer[i] *= gain;
        if (ramping) step();
    }
}

void MasterGain::process(float* left, float* right, int frames) {
    for (int i = 0; i < frames; ++i) {
        left[i] *= gain;
        right[i] *= gain;
        if (ramping) step();
    }
}

} // namespace brondel
