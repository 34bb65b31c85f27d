#include "effects/Chorus.h"

#include "effects/Bounds.h"
#include "effects/Glide.h"

#include <algorithm>
#include <cmath>

namespace brondel {

Chorus::Chorus() : delayLine(new float[kLineSize]) {
    initBiquad(p800);
    initBiquad(p2000);
    initBiquad(p3000);
    initBiquad(p7000);
    prepare(44100.0f, false);
}

Chorus::~Chorus() {
    delete[] delayLine;
}

void Chorus::prepare(float sr, bool keep) {
    sampleRate = sr;
    baseDelay = 0.028f * sr;
    lfoPhase = 0.0f;
    for (int i = 0; i < 256; ++i) sineTable[i] = static_cast<float>(std::sin(i * kPi / 128.0));
    writePos = 0;
    designPeaking(p800, 800, 6, sr, 0.70710678);
    designPeaking(p2000, 2000, 6, sr, 0.70710678);
    designPeaking(p3000, 3000, 6, sr, 1.4142136);
    designPeaking(p7000, 7000, 10, sr, 1.4142136);
    if (!keep) {
        mix = 0.5f;
        depth = depthTarget = 0.0025f * sr;
        rateHz = 1.0f;
        depthParam = 0.2f;
        cross = crossTarget = 0.0f;
        mode = 0;
    }
    lfoStep = rateHz / sr * 256.0f;
    reset();
}

void Chorus::updateDepthTarget() {
    const float t = sampleRate * depthParam * 0.13333334f / (rateHz * 10.0f);
    // The deepest tap must stay inside the line, whatever value arrives.
    const float limit = static_cast<float>(kLineSize - 4) - baseDelay;
    depthTarget = bounded(t, 0.0f, limit);
    depthGliding = true;
}

void Chorus::setDepth(float x) {
    depthParam = x;
    updateDepthTarget();
}

void Chorus::setRate(float x) {
    rateHz = 19.9f * x * x + 0.1f;
    lfoStep = rateHz / sampleRate * 256.0f;
    updateDepthTarget();
}

void Chorus::setCross(float x) {
    crossTarget = x;
    crossGliding = true;
}

void Chorus::reset() {
    std::fill(delayLine, delayLine + kLineSize, 1.0f);
    writePos = 0;
    // Each section starts in its steady state for the constant 1 the empty line holds.
    for (Biquad* s : {&p800, &p2000, &p3000, &p7000}) {
        float w1 = 0.0f, w2 = 0.0f;
        for (int k = 0; k < 1000; ++k) {
            const float w = 1.0f - s->a1 * w1 - s->a2 * w2;
            w2 = w1;
            w1 = w;
        }
        clearBiquad(*s);
        s->state[0] = w1;
        s->state[2] = w2;
    }
}

// The state lives in locals for the block: the line writes could otherwise alias it.
template <bool Quad> void Chorus::run(const float* input, float* left, float* right, int frames) {
    Biquad s800 = p800, s2000 = p2000, s3000 = p3000, s7000 = p7000;
    float dep = depth, crs = cross, phase = lfoPhase;
    int pos = writePos;
    bool depthMoving = depthGliding, crossMoving = crossGliding;
    const float dTarget = depthTarget, cTarget = crossTarget, step = lfoStep, g = mix, base = baseDelay;
    float* const line = delayLine;
    // A tap at modulation value u: linear interpolation at writePos + base + depth * u / 2.
    const auto read = [&](float u) {
        const float p = static_cast<float>(pos) + base + dep * u * 0.5f;
        const int k = static_cast<int>(p);
        const float f = p - static_cast<float>(k);
        const float a = line[k & kLineMask];
        const float b = line[(k + 1) & kLineMask];
        return a + (b - a) * f;
    };
    for (int i = 0; i < frames; ++i) {
        const float x = input[i];
        const int li = static_cast<int>(phase);
        const float phi = phase - static_cast<float>(li);
        const float s0 = sineTable[li & 255], s1 = sineTable[(li + 1) & 255];
        const float c0 = sineTable[(li + 64) & 255], c1 = sineTable[(li + 65) & 255];
        const float S = s0 + (s1 - s0) * phi;
        const float C = c0 + (c1 - c0) * phi;
        const float k = crs;
        if (!Quad) {
            const float c = runDirectForm2(s3000, read(1.0f + C));
            const float s = runDirectForm2(s800, read(1.0f + S));
            left[i] = ((1.0f - k) * c + k * s - 1.0f) * g + (1.0f - g) * x;
            right[i] = ((1.0f - k) * s + k * c - 1.0f) * g + (1.0f - g) * x;
        } else {
            const float a = runDirectForm2(s800, read(1.0f + S));
            const float b = runDirectForm2(s3000, read(1.0f + C));
            const float c = runDirectForm2(s2000, read(1.0f - S));
            const float d = runDirectForm2(s7000, read(1.0f - C));
            const float w1 = (k + 1.0f) * 0.5f, wA = 0.25f * k + 0.5f, wB = -0.25f * k;
            left[i] = (d * wA + b * (1.0f - w1) + c * wB + a * w1 - 1.5f) * g + (1.0f - g) * x;
            right[i] = (d * wB + b * w1 + c * wA + a * (1.0f - w1) - 1.5f) * g + (1.0f - g) * x;
        }
        line[pos] = x + 1.0f;
        pos = (pos - 1) & kLineMask;
        phase += step;
        if (phase >= 256.0f) phase -= 256.0f;
        if (depthMoving && linearGlide(dep, dTarget, 1.0f, 1.0f)) depthMoving = false;
        if (crossMoving && linearGlide(crs, cTarget, 0.01f, 0.01f)) crossMoving = false;
    }
    p800 = s800;
    p2000 = s2000;
    p3000 = s3000;
    p7000 = s7000;
    depth = dep;
    cross = crs;
    lfoPhase = phase;
    writePos = pos;
    depthGliding = depthMoving;
    crossGliding = crossMoving;
}

void Chorus::process(const float* input, float* left, float* right, int frames) {
    if (mode == 0)
        run<false>(input, left, right, frames);
    else
        run<true>(input, left, right, frames);
}

} // namespace brondel
