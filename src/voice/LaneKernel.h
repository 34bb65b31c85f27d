#pragma once
// The voice kernel of every vector form, written once over a form's operations `Ops` (its float and
// integer vectors F and I of Ops::kWidth lanes). Each lane is one voice; per sample and lane it does
// what the one-sample path does, in the same order of operations, so that a voice's samples come out
// bit for bit as that path renders them:
//
//   read the frame pair at the position and interpolate; step the position (whole frames plus the
//   carry of the 32-bit fraction) and wrap it at the loop end; filter; smooth the gain; take the
//   envelope's level and step it; add the sample times ((L*L + L) * gain) * 0.5.
//
// Forms with fused multiply-add (Ops::kFused) round a few of those steps once instead of twice: their
// samples differ from the one-sample path's by rounding alone.
//
// While a lane's envelope holds and its gain smoother has settled, that whole product stands still
// and the variant `kSteady` forms it once. The caller cuts the calls where a lane's envelope
// enters a segment, its glide lands or its sample or window ends, and patches those lanes between calls.
//
// Besides its vectors' arithmetic a form gives: loads and stores (loadF, loadI, loadU, ...), splatF,
// toFloat, mulAdd and mulSub (fused or not), carry(f, before, after) (f plus 1 in the lanes whose biased
// fraction went from `before` down to `after`), wrap(f, last, length) (f - length where f > last),
// pairs() (each lane's frame and the next), glideSteps() (fixedStep() of rate x glide) and sum().
//
// The header also holds the control tick's arithmetic over a batch of voices (controlArithmetic()),
// plain loops that each form's region compiles into that form's vectors.
//
// A form includes this header inside its instruction-set region: each instantiation is the form's own.
#include "voice/VoiceLanes.h"

namespace brondel::lanes {

// trunc(x) limited to lo..hi, NaN giving lo, as the engine's truncClamp() makes it, in selects only
// so that the compiler takes a loop of them a vector at a time.
template <class Ops> inline std::int32_t clampedTrunc(double x, std::int32_t lo, std::int32_t hi) {
    const double low = lo, high = hi;
    double y = x >= low ? x : low;
    y = y >= high ? high : y;
    return static_cast<std::int32_t>(y);
}

// The control step's arithmetic over the batch, in the one-voice form's operations and order (the
// voice library builds without fused multiply-adds the code does not ask for, so the vectors the
// compiler makes of these loops round as that form does).
template <class Ops> void controlArithmetic(ControlBatch& b, int n, const ControlTerms& t) {
    if (t.lfoOn) {
        for (int i = 0; i < n; ++i) {
            const double x = b.phase[i] / 4294967296.0;
            const double u = 2.0 * x - 1.0;
            const double tri = 2.0 * (u < 0.0 ? -u : u) - 1.0; // (-0 gives what fabs gives: -1)
            const float d = static_cast<float>(b.fade[i] * tri);
            const std::int32_t k = 2048 - clampedTrunc<Ops>(t.pitchDepth * d * -2048.0, -(1 << 20), 1 << 20);
            b.ratioIndex[i] = k < 0 ? 0 : k > 4096 ? 4096 : k;
            b.cutoffOffset[i] = t.filterDepth * d * 1024.0f;
            b.gate[i] = t.gateDepth * d + (1.0f - t.gateDepth);
        }
    } else {
        for (int i = 0; i < n; ++i) b.cutoffOffset[i] = 0.0f;
    }
    if (t.filterOn) {
        for (int i = 0; i < n; ++i) {
            const double c = t.filterKeytrack * b.key[i] * 16.0 + b.env[i] +
                             t.filterSense * b.velocity[i] * 1536.0 / 127.0 + t.cutoffIndex +
                             b.cutoffOffset[i];
            b.cutoff[i] = clampedTrunc<Ops>(c, 0, 2047);
        }
    }
}

// The whole gain of lanes whose envelope holds and whose smoother has settled (the caller asks
// smoothedGain() whether it has): the product the other variants form at every sample, formed once in
// the same operations, so that a lane's samples do not depend on where the calls were cut.
template <class Ops, bool kSteady>
typename Ops::F standingAmplitude(typename Ops::F level, typename Ops::F gain, typename Ops::F half) {
    if constexpr (kSteady) return Ops::mulAdd(level, level, level) * gain * half;
    return half;
}

// One step of the gain smoother as the kernels take it, for a gain, target and coefficient alike in
// every lane.
template <class Ops> float smoothedGain(float gain, float target, float coefficient) {
    using F = typename Ops::F;
    const F g = Ops::splatF(gain);
    alignas(64) float out[Ops::kWidth];
    Ops::storeF(out, Ops::mulAdd(Ops::splatF(target) - g, Ops::splatF(coefficient), g));
    return out[0];
}

template <class Ops> void stepsOf(LaneBank& b, int first) {
    typename Ops::I frames, fraction;
    Ops::glideSteps(b.rate + first, Ops::loadF(b.glide + first), frames, fraction);
    Ops::storeI(b.stepFrames + first, frames);
    Ops::storeU(b.stepFraction + first, fraction);
}

template <class Ops, bool kFilter, bool kGlide, bool kWrap, bool kSteady>
void runLanes(LaneBank& b, int first, float* sums, int n) {
    using F = typename Ops::F;
    using I = typename Ops::I;
    constexpr int W = Ops::kWidth;
    I frames = Ops::loadI(b.frames + first);
    I fraction = Ops::loadU(b.fraction + first);
    I stepFrames = Ops::loadI(b.stepFrames + first);
    I stepFraction = Ops::loadU(b.stepFraction + first);
    const I lastLoopFrame = Ops::loadI(b.lastLoopFrame + first);
    const I loopLength = Ops::loadI(b.loopLength + first);
    F x1 = Ops::loadF(b.x1 + first), x2 = Ops::loadF(b.x2 + first);
    F y1 = Ops::loadF(b.y1 + first), y2 = Ops::loadF(b.y2 + first);
    const F b0 = Ops::loadF(b.b0 + first), a1 = Ops::loadF(b.a1 + first), a2 = Ops::loadF(b.a2 + first);
    const F b1r = Ops::loadF(b.b1r + first), b2r = Ops::loadF(b.b2r + first);
    F gain = Ops::loadF(b.gain + first), level = Ops::loadF(b.level + first);
    const F gainTarget = Ops::loadF(b.gainTarget + first);
    const F gainCoefficient = Ops::loadF(b.gainCoefficient + first);
    const F increment = Ops::loadF(b.increment + first);
    F glide = Ops::loadF(b.glide + first);
    const F glideStep = Ops::loadF(b.glideStep + first);
    const double* rate = b.rate + first;
    const float* const* data = b.data + first;
    const F scale = Ops::splatF(0x1p-32f), half = Ops::splatF(0.5f);
    const F amplitude = standingAmplitude<Ops, kSteady>(level, gain, half);

    for (int k = 0; k < n; ++k) {
        F a, c;
        Ops::pairs(data, frames, a, c);
        // (The scaling by 2^-32 is exact: fused or not, the weight is the same.)
        F x = Ops::mulAdd(c - a, Ops::mulAdd(Ops::toFloat(fraction), scale, half), a);

        if constexpr (kGlide) Ops::glideSteps(rate, glide, stepFrames, stepFraction);
        const I next = fraction + stepFraction;
        frames = Ops::carry(frames + stepFrames, fraction, next);
        fraction = next;
        if constexpr (kWrap) frames = Ops::wrap(frames, lastLoopFrame, loopLength);

        if constexpr (kFilter) {
            const F y = Ops::mulSub(Ops::mulAdd(b1r, x1, b2r * x2) + x, b0, Ops::mulAdd(a1, y1, a2 * y2));
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            x = y;
        }
        F gainNow = amplitude;
        if constexpr (!kSteady) {
            gain = Ops::mulAdd(gainTarget - gain, gainCoefficient, gain);
            const F l = level;
            level = level + increment;
            gainNow = Ops::mulAdd(l, l, l) * gain * half;
        }
        Ops::storeF(sums + k * W, Ops::mulAdd(x, gainNow, Ops::loadF(sums + k * W)));
        if constexpr (kGlide) glide = glide * glideStep;
    }

    Ops::storeI(b.frames + first, frames);
    Ops::storeU(b.fraction + first, fraction);
    Ops::storeF(b.x1 + first, x1);
    Ops::storeF(b.x2 + first, x2);
    Ops::storeF(b.y1 + first, y1);
    Ops::storeF(b.y2 + first, y2);
    Ops::storeF(b.gain + first, gain);
    Ops::storeF(b.level + first, level);
    Ops::storeF(b.glide + first, glide);
}

// Windowed reads, for forms whose Ops give a window (readWindow, prepareWindow): W consecutive samples
// of one lane read from one window of 2W frames, so a block of W samples costs each lane two loads and
// two permutes instead of W pair loads, and the interpolated block is turned across into the lanes.
// The caller uses it while no lane glides, every step stays below kWindowStep frames (the window then
// holds every pair of the block) and every loop is longer than 2W frames (a block crosses a loop end at
// most once, and its reads run on into the copy of the loop's start kept after the loop end, so the
// position wraps once at the block's end). Each lane's samples are those of runLanes(), bit for bit.
// A form's readWindow also starts fetching what each lane reads a few windows on: the renderer
// fetches nothing after a windowed call.
template <class Ops, bool kFilter, bool kSteady>
void runWindowed(LaneBank& b, int first, float* sums, int n) {
    using F = typename Ops::F;
    using I = typename Ops::I;
    constexpr int W = Ops::kWidth;
    I frames = Ops::loadI(b.frames + first);
    I fraction = Ops::loadU(b.fraction + first);
    const I stepFrames = Ops::loadI(b.stepFrames + first);
    const I stepFraction = Ops::loadU(b.stepFraction + first);
    const I lastLoopFrame = Ops::loadI(b.lastLoopFrame + first);
    const I loopLength = Ops::loadI(b.loopLength + first);
    F x1 = Ops::loadF(b.x1 + first), x2 = Ops::loadF(b.x2 + first);
    F y1 = Ops::loadF(b.y1 + first), y2 = Ops::loadF(b.y2 + first);
    const F b0 = Ops::loadF(b.b0 + first), a1 = Ops::loadF(b.a1 + first), a2 = Ops::loadF(b.a2 + first);
    const F b1r = Ops::loadF(b.b1r + first), b2r = Ops::loadF(b.b2r + first);
    F gain = Ops::loadF(b.gain + first), level = Ops::loadF(b.level + first);
    const F gainTarget = Ops::loadF(b.gainTarget + first);
    const F gainCoefficient = Ops::loadF(b.gainCoefficient + first);
    const F increment = Ops::loadF(b.increment + first);
    const float* const* data = b.data + first;
    const F half = Ops::splatF(0.5f);
    const F amplitude = standingAmplitude<Ops, kSteady>(level, gain, half);
    typename Ops::Window window;
    Ops::prepareWindow(stepFrames, stepFraction, window);

    for (int k0 = 0; k0 < n; k0 += W) {
        F xs[W];
        Ops::readWindow(data, frames, fraction, window, xs);
        const int m = n - k0 < W ? n - k0 : W;
        for (int k = 0; k < m; ++k) {
            F x = xs[k];
            if constexpr (kFilter) {
                const F y = Ops::mulSub(Ops::mulAdd(b1r, x1, b2r * x2) + x, b0, Ops::mulAdd(a1, y1, a2 * y2));
                x2 = x1;
                x1 = x;
                y2 = y1;
                y1 = y;
                x = y;
            }
            F gainNow = amplitude;
            if constexpr (!kSteady) {
                gain = Ops::mulAdd(gainTarget - gain, gainCoefficient, gain);
                const F l = level;
                level = level + increment;
                gainNow = Ops::mulAdd(l, l, l) * gain * half;
            }
            float* at = sums + (k0 + k) * W;
            Ops::storeF(at, Ops::mulAdd(x, gainNow, Ops::loadF(at)));
        }
        if (m == W) {
            const I next = fraction + window.blockFraction;
            frames = Ops::carry(frames + window.blockFrames, fraction, next);
            fraction = next;
        } else {
            for (int k = 0; k < m; ++k) {
                const I next = fraction + stepFraction;
                frames = Ops::carry(frames + stepFrames, fraction, next);
                fraction = next;
            }
        }
        frames = Ops::wrap(frames, lastLoopFrame, loopLength);
    }

    Ops::storeI(b.frames + first, frames);
    Ops::storeU(b.fraction + first, fraction);
    Ops::storeF(b.x1 + first, x1);
    Ops::storeF(b.x2 + first, x2);
    Ops::storeF(b.y1 + first, y1);
    Ops::storeF(b.y2 + first, y2);
    Ops::storeF(b.gain + first, gain);
    Ops::storeF(b.level + first, level);
}

template <class Ops> constexpr LaneKernels makeKernels();

// The variants of a form that reads windows too.
template <class Ops> constexpr LaneKernels makeWindowedKernels() {
    LaneKernels k = makeKernels<Ops>();
    k.windowed[0] = runWindowed<Ops, false, false>;
    k.windowed[1] = runWindowed<Ops, false, true>;
    k.windowed[2] = runWindowed<Ops, true, false>;
    k.windowed[3] = runWindowed<Ops, true, true>;
    k.windowStep = Ops::kWindowStep;
    k.fetchWholeCalls = true;
    return k;
}

// The sixteen variants, indexed as variantOf() numbers them.
template <class Ops> constexpr LaneKernels makeKernels() {
    LaneKernels k;
    k.width = Ops::kWidth;
    k.run[0] = runLanes<Ops, false, false, false, false>;
    k.run[1] = runLanes<Ops, false, false, false, true>;
    k.run[2] = runLanes<Ops, false, false, true, false>;
    k.run[3] = runLanes<Ops, false, false, true, true>;
    k.run[4] = runLanes<Ops, false, true, false, false>;
    k.run[5] = runLanes<Ops, false, true, false, true>;
    k.run[6] = runLanes<Ops, false, true, true, false>;
    k.run[7] = runLanes<Ops, false, true, true, true>;
    k.run[8] = runLanes<Ops, true, false, false, false>;
    k.run[9] = runLanes<Ops, true, false, false, true>;
    k.run[10] = runLanes<Ops, true, false, true, false>;
    k.run[11] = runLanes<Ops, true, false, true, true>;
    k.run[12] = runLanes<Ops, true, true, false, false>;
    k.run[13] = runLanes<Ops, true, true, false, true>;
    k.run[14] = runLanes<Ops, true, true, true, false>;
    k.run[15] = runLanes<Ops, true, true, true, true>;
    k.sum = Ops::sum;
    k.steps = stepsOf<Ops>;
    k.smoothedGain = smoothedGain<Ops>;
    k.control = controlArithmetic<Ops>;
    return k;
}

} // namespace brondel::lanes
