#include "effects/Chorus.h"

#include "dsp/Simd.h"
#include "effects/Bounds.h"
#include "effects/DelayLine.h"
#include "effects/Glide.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace brondel {

namespace {
constexpr float kFractionScale = 1.0f / 16777216.0f; // 2^-24: the phase's fraction of a table entry

std::uint32_t lfoStepOf(float hz, float sr) {
    return static_cast<std::uint32_t>(
        std::fmod(std::round(static_cast<double>(hz) / sr * 4294967296.0), 4294967296.0));
}
} // namespace

Chorus::Chorus() : delayLine(std::make_unique<float[]>(kLineSize + 1)) {
    initBiquad(p800);
    initBiquad(p2000);
    initBiquad(p3000);
    initBiquad(p7000);
    prepare(44100.0f, false);
}

void Chorus::prepare(float sr, bool keep) {
    sampleRate = sr;
    baseDelay = 0.028f * sr;
    lfoPhase = 0;
    for (int i = 0; i < 256; ++i) sineTable[i] = static_cast<float>(std::sin(i * kPi / 128.0));
    for (int i = 256; i < 256 + 66; ++i) sineTable[i] = sineTable[i - 256];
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
    lfoStep = lfoStepOf(rateHz, sr);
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
    lfoStep = lfoStepOf(rateHz, sampleRate);
    updateDepthTarget();
}

void Chorus::setCross(float x) {
    crossTarget = x;
    crossGliding = true;
}

void Chorus::reset() {
    std::fill(delayLine.get(), delayLine.get() + kLineSize + 1, 1.0f);
    writePos = 0;
    silentSpan_ = kLineSize;
    // Each section starts in its steady state for the constant 1 the empty line holds (reached with the
    // loop's own arithmetic, so that silence leaves it exactly where it is).
    for (Biquad* s : {&p800, &p2000, &p3000, &p7000}) {
        float w1 = 0.0f, w2 = 0.0f;
        for (int k = 0; k < 1000; ++k) {
            const float w = (1.0f - s->a2 * w2) - s->a1 * w1;
            w2 = w1;
            w1 = w;
        }
        clearBiquad(*s);
        s->state[0] = w1;
        s->state[2] = w2;
    }
}

// The state lives in locals for the block: the line writes could otherwise alias it. The four taps
// (two for the dual chorus, in the first two lanes) are read, filtered and weighted side by side:
// lanes a, b, c, d are the taps at 1 + S, 1 + C, 1 - S and 1 - C through the 800, 3000, 2000 and
// 7000 Hz sections.
template <bool Quad> void Chorus::run(const float* input, float* left, float* right, int frames) {
    using namespace simd;
    Biquad* const sections[4] = {&p800, &p3000, &p2000, &p7000};
    F4 a1, a2, b0, b1, b2, w1, w2;
    {
        float c[7][4];
        for (int l = 0; l < 4; ++l) {
            const Biquad& q = *sections[l];
            c[0][l] = q.a1, c[1][l] = q.a2, c[2][l] = q.b0, c[3][l] = q.b1, c[4][l] = q.b2;
            c[5][l] = q.state[0], c[6][l] = q.state[2];
        }
        a1 = load(c[0]), a2 = load(c[1]), b0 = load(c[2]), b1 = load(c[3]), b2 = load(c[4]);
        w1 = load(c[5]), w2 = load(c[6]);
    }
    float dep = depth, crs = cross;
    std::uint32_t phase = lfoPhase;
    int pos = writePos;
    bool depthMoving = depthGliding, crossMoving = crossGliding;
    const std::uint32_t step = lfoStep;
    const float dTarget = depthTarget, cTarget = crossTarget, g = mix, base = baseDelay;
    float* const line = delayLine.get();
    const float* const sine = sineTable;
    // The weights of the four filtered taps in each output, from the cross-mix k.
    const auto weights = [](float k, F4& wl, F4& wr) {
        if (Quad) {
            // left: a (k + 1)/2 + b (1 - (k + 1)/2) - c k/4 + d (k/4 + 1/2); right mirrors a with b, c with
            // d.
            wl = k * set(0.5f, -0.5f, -0.25f, 0.25f) + set(0.5f, 0.5f, 0.0f, 0.5f);
            wr = k * set(-0.5f, 0.5f, 0.25f, -0.25f) + set(0.5f, 0.5f, 0.5f, 0.0f);
        } else {
            // left: c (1 - k) + s k; right: s (1 - k) + c k (s in lane a, c in lane b).
            wl = k * set(1.0f, -1.0f, 0.0f, 0.0f) + set(0.0f, 1.0f, 0.0f, 0.0f);
            wr = k * set(-1.0f, 1.0f, 0.0f, 0.0f) + set(1.0f, 0.0f, 0.0f, 0.0f);
        }
    };
    F4 wl, wr;
    weights(crs, wl, wr);
    const F4 offset = splat(Quad ? 1.5f : 1.0f), wet = splat(g), dry = splat(1.0f - g);
    // One sample's outputs from its four filtered taps y (lanes a, b, c, d): left in lane 0, right in
    // lane 1, each sum in the order ((a + b) + c) + d of the four-sample path.
    const auto mixOne = [&](F4 y, float x) {
        const F4 l = y * wl, r = y * wr;
        const F4 ab = unpackLow(l, r), cd = unpackHigh(l, r); // la ra lb rb, lc rc ld rd
        const F4 sums = ((ab + shuffle<2, 3, 2, 3>(ab, ab)) + cd) + shuffle<2, 3, 2, 3>(cd, cd);
        return (sums - offset) * wet + dry * x;
    };
    const F4 signs = set(1.0f, 1.0f, -1.0f, -1.0f);
    // In stretches of kChunk samples and two passes, the reads and then the sections with the mix, so
    // that each loop is short enough for the processor to overlap its samples. The taps lie at least
    // the base delay (224 samples at 8000 Hz) behind the write position, so a stretch never reads what
    // it writes.
    constexpr int kChunk = 64;
    alignas(16) float taps[4 * kChunk]; // four per sample, or two for the dual chorus
    for (int start = 0; start < frames; start += kChunk) {
        const int n = std::min(kChunk, frames - start);
        int readPos = pos;
        // S and C of the current phase in lanes 0 and 1, each interpolated between its two entries;
        // the tap position without the modulation, and half the depth. Then one sample on.
        float from = 0.0f, halfDepth = 0.0f;
        const auto lfo = [&] {
            const std::uint32_t li = phase >> 24;
            const float phi = static_cast<float>(phase & 0xFFFFFF) * kFractionScale;
            const F4 ends = unpackLow(loadPair(sine + li), loadPair(sine + li + 64)); // s0 c0 s1 c1
            const F4 sc = ends + (shuffle<2, 3, 2, 3>(ends, ends) - ends) * phi;
            from = static_cast<float>(readPos) + base;
            halfDepth = dep * 0.5f;
            readPos = (readPos - 1) & kLineMask;
            phase += step;
            if (depthMoving && linearGlide(dep, dTarget, 1.0f, 1.0f)) depthMoving = false;
            return sc;
        };
        // Each tap at writePos + base + depth u / 2, interpolated between two neighbours.
        const auto read = [&](F4 p) {
            const I4 whole = truncate(p);
            const F4 f = p - toFloat(whole);
            // The low 16 bits are the index masked to the line.
            std::uint32_t k[4];
            lowWords(whole, k);
            const F4 p01 = unpackLow(loadPair(line + k[0]), loadPair(line + k[1]));
            const F4 p23 = unpackLow(loadPair(line + k[2]), loadPair(line + k[3]));
            const F4 near = shuffle<0, 1, 0, 1>(p01, p23), far = shuffle<2, 3, 2, 3>(p01, p23);
            return near + (far - near) * f;
        };
        if (Quad) {
            // The positions first, then the reads: two loops with short paths each.
            for (int i = 0; i < n; ++i) {
                const F4 sc = lfo();
                const F4 u = 1.0f + shuffle<0, 1, 0, 1>(sc, sc) * signs;
                store(taps + 4 * i, from + halfDepth * u);
            }
            for (int i = 0; i < n; ++i) store(taps + 4 * i, read(load(taps + 4 * i)));
        } else {
            // Two taps per sample: two samples side by side, positions first, then the reads.
            int i = 0;
            for (; i + 2 <= n; i += 2) {
                const F4 sc0 = lfo();
                const float from0 = from, half0 = halfDepth;
                const F4 sc1 = lfo();
                const F4 u = 1.0f + shuffle<0, 1, 0, 1>(sc0, sc1);
                store(taps + 2 * i, shuffle<0, 0, 0, 0>(splat(from0), splat(from)) +
                                        shuffle<0, 0, 0, 0>(splat(half0), splat(halfDepth)) * u);
            }
            if (i < n) {
                const F4 sc = lfo();
                storePair(taps + 2 * i, from + halfDepth * (1.0f + sc));
            }
            for (i = 0; i + 2 <= n; i += 2) store(taps + 2 * i, read(load(taps + 2 * i)));
            if (i < n) storePair(taps + 2 * i, read(loadPair(taps + 2 * i)));
        }
        const float* const in = input + start;
        float* const outL = left + start;
        float* const outR = right + start;
        int i = 0;
        if (!crossMoving) {
            // The sections one sample at a time, then the mix and the line writes four samples side
            // by side (the weights stand still).
            alignas(16) float filtered[4 * kChunk];
            for (i = 0; i < n; ++i) {
                const F4 w = ((Quad ? load(taps + 4 * i) : loadPair(taps + 2 * i)) - a2 * w2) - a1 * w1;
                store(filtered + 4 * i, b0 * w + b1 * w1 + b2 * w2);
                w2 = w1;
                w1 = w;
            }
            const F4 la = shuffle<0, 0, 0, 0>(wl, wl), lb = shuffle<1, 1, 1, 1>(wl, wl);
            const F4 lc = shuffle<2, 2, 2, 2>(wl, wl), ld = shuffle<3, 3, 3, 3>(wl, wl);
            const F4 ra = shuffle<0, 0, 0, 0>(wr, wr), rb = shuffle<1, 1, 1, 1>(wr, wr);
            const F4 rc = shuffle<2, 2, 2, 2>(wr, wr), rd = shuffle<3, 3, 3, 3>(wr, wr);
            for (i = 0; i + 4 <= n && pos >= 3; i += 4) {
                // The taps of four samples as columns: a, b, c, d each across the samples.
                F4 a = load(filtered + 4 * i), b = load(filtered + 4 * i + 4);
                F4 c = load(filtered + 4 * i + 8), d = load(filtered + 4 * i + 12);
                transpose(a, b, c, d);
                const F4 x = load(in + i);
                store(outL + i, (((a * la + b * lb) + c * lc) + d * ld - offset) * wet + dry * x);
                store(outR + i, (((a * ra + b * rb) + c * rc) + d * rd - offset) * wet + dry * x);
                // Written backwards: positions pos - 3 .. pos take the fourth .. the first.
                const F4 v = x + 1.0f;
                store(line + pos - 3, shuffle<3, 2, 1, 0>(v, v));
                if (pos == 3) line[kLineSize] = line[0];
                pos -= 4;
                pos &= kLineMask;
            }
            for (; i < n; ++i) {
                const F4 out = mixOne(load(filtered + 4 * i), in[i]);
                outL[i] = lane0(out);
                outR[i] = lane0(shuffle<1, 1, 1, 1>(out, out));
                line[pos] = in[i] + 1.0f;
                if (pos == 0) line[kLineSize] = in[i] + 1.0f;
                pos = (pos - 1) & kLineMask;
            }
            continue;
        }
        for (; i < n; ++i) {
            const float x = in[i];
            // The four sections in direct form II.
            const F4 w = ((Quad ? load(taps + 4 * i) : loadPair(taps + 2 * i)) - a2 * w2) - a1 * w1;
            const F4 y = b0 * w + b1 * w1 + b2 * w2;
            w2 = w1;
            w1 = w;
            // Each sample's weights from the cross-mix before its glide step (and once arrived, from
            // the target).
            weights(crs, wl, wr);
            if (crossMoving && linearGlide(crs, cTarget, 0.01f, 0.01f)) crossMoving = false;
            const F4 out = mixOne(y, x);
            outL[i] = lane0(out);
            outR[i] = lane0(shuffle<1, 1, 1, 1>(out, out));
            line[pos] = x + 1.0f;
            if (pos == 0) line[kLineSize] = x + 1.0f;
            pos = (pos - 1) & kLineMask;
        }
        // A glide that arrived: the next stretches weigh by the target.
        weights(crs, wl, wr);
    }
    {
        float s1[4], s2[4];
        store(s1, w1);
        store(s2, w2);
        // The dual chorus leaves the 2000 and 7000 Hz sections as they were.
        for (int l = 0; l < (Quad ? 4 : 2); ++l) {
            sections[l]->state[0] = s1[l];
            sections[l]->state[2] = s2[l];
        }
    }
    depth = dep;
    cross = crs;
    lfoPhase = phase;
    writePos = pos;
    silentSpan_ = 0;
    depthGliding = depthMoving;
    crossGliding = crossMoving;
}

void Chorus::process(const float* input, float* left, float* right, int frames) {
    if (mode == 0)
        run<false>(input, left, right, frames);
    else
        run<true>(input, left, right, frames);
}

void Chorus::skip(int frames) {
    if (frames <= 0) return;
    lfoPhase += static_cast<std::uint32_t>(frames) * lfoStep;
    // The taps are read at the write position plus their delay in floats, so where the write position
    // stands matters to the last bits of what they read: it moves on, over silence (stored as 1).
    const int fill = std::min(frames, kLineSize - silentSpan_);
    if (fill > 0) fillBackwards(delayLine.get(), kLineSize, 1, writePos, fill, 1.0f);
    silentSpan_ += fill;
    writePos = (writePos - frames) & kLineMask;
    for (int i = 0; i < frames && (depthGliding || crossGliding); ++i) {
        if (depthGliding && linearGlide(depth, depthTarget, 1.0f, 1.0f)) depthGliding = false;
        if (crossGliding && linearGlide(cross, crossTarget, 0.01f, 0.01f)) crossGliding = false;
    }
}

} // namespace brondel
