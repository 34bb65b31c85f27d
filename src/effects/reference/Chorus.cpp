// The chorus one sample at a time: the LFO, the taps and their sections, the cross-mixed outputs, the
// line write and the glides.
#include "effects/Chorus.h"

#include "effects/Glide.h"

namespace brondel {

void Chorus::processReference(const float* input, float* left, float* right, int frames) {
    const bool quad = mode != 0;
    Biquad* const sections[4] = {&p800, &p3000, &p2000, &p7000}; // taps a, b, c, d
    for (int i = 0; i < frames; ++i) {
        const float x = input[i];
        const int li = static_cast<int>(lfoPhase >> 24);
        const float phi = static_cast<float>(lfoPhase & 0xFFFFFF) / 16777216.0f;
        const float S = sineTable[li] + (sineTable[li + 1] - sineTable[li]) * phi;
        const float C = sineTable[li + 64] + (sineTable[li + 65] - sineTable[li + 64]) * phi;
        // Taps a, b, c, d at 1 + S, 1 + C, 1 - S, 1 - C (the dual chorus has a and b only).
        const float u[4] = {1.0f + S, 1.0f + C, 1.0f - S, 1.0f - C};
        const float from = static_cast<float>(writePos) + baseDelay, halfDepth = depth * 0.5f;
        float y[4];
        for (int t = 0; t < (quad ? 4 : 2); ++t) {
            const float p = from + halfDepth * u[t];
            const int k = static_cast<int>(p);
            const float f = p - static_cast<float>(k);
            const float near = delayLine[k & kLineMask], far = delayLine[(k + 1) & kLineMask];
            y[t] = runDirectForm2(*sections[t], near + (far - near) * f);
        }
        const float k = cross, g = mix;
        if (quad) {
            // left: a (k + 1)/2 + b (1 - k)/2 - c k/4 + d (k/4 + 1/2); right swaps a with b and c with d.
            const float wa = k * 0.5f + 0.5f, wb = 0.5f - k * 0.5f, wc = -(k * 0.25f), wd = k * 0.25f + 0.5f;
            left[i] = ((((y[0] * wa + y[1] * wb) + y[2] * wc) + y[3] * wd) - 1.5f) * g + (1.0f - g) * x;
            right[i] = ((((y[0] * wb + y[1] * wa) + y[2] * wd) + y[3] * wc) - 1.5f) * g + (1.0f - g) * x;
        } else {
            // s (tap a) and c (tap b): left c (1 - k) + s k, right s (1 - k) + c k.
            left[i] = ((y[0] * k + y[1] * (1.0f - k)) - 1.0f) * g + (1.0f - g) * x;
            right[i] = ((y[0] * (1.0f - k) + y[1] * k) - 1.0f) * g + (1.0f - g) * x;
        }
        delayLine[writePos] = x + 1.0f;
        if (writePos == 0) delayLine[kLineSize] = x + 1.0f;
        writePos = (writePos - 1) & kLineMask;
        lfoPhase += lfoStep; // wraps after 256 entries
        if (depthGliding && linearGlide(depth, depthTarget, 1.0f, 1.0f)) depthGliding = false;
        if (crossGliding && linearGlide(cross, crossTarget, 0.01f, 0.01f)) crossGliding = false;
    }
    silentSpan_ = 0;
}

} // namespace brondel
