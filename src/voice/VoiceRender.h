#pragma once
// The innermost loop of the instrument: reads each voice's zone with linear interpolation, advances the
// read position by the voice's pitch, runs the voice filter, the gain smoother and the amplitude
// envelope, and adds the voice into the mono mix. Audio thread.
#include "voice/Voice.h"

namespace brondel {

struct RenderParams {
    float pitchBendFactor = 1.0f; // engine-wide bend ratio
    bool filterOn = false;        // the voice filter's section switch
};

// Adds up to `len` samples of one voice into `out`, one sample at a time in the documented order.
// A voice that ends sets its finished flag and adds nothing after its last sample.
void renderVoice(Voice& voice, float* out, int len, const RenderParams& params);

// Adds `count` voices into `out` for `len` samples. With `simd`, voices playing from memory are
// rendered four side by side in SSE registers; the result equals rendering them one by one up to the
// order in which the voices' samples are summed.
void renderVoices(Voice* const* voices, int count, float* out, int len, const RenderParams& params,
                  bool simd);

// The largest position step a voice may take per sample. Beyond it no recording sounds as anything but
// noise, and it keeps the position arithmetic finite whatever a tuning table or a zone's rate says.
constexpr double kMaxPositionStep = 1.0e6;

} // namespace brondel
