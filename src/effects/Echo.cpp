#include "effects/Echo.h"

#include "dsp/Dither.h"
#include "dsp/Simd.h"
#include "effects/Bounds.h"
#include "effects/DelayLine.h"
#include "effects/Glide.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brondel {

namespace {

constexpr double kSyncBeats[6] = {0.0, 0.5, 0.25, 0.125, 1.0 / 3.0, 1.0 / 6.0};
constexpr float kPhaseScale = 2.3283064e-10f; // 2^-32: the wobble's phase as a fraction of its cycle
constexpr float kDitherScale = 3.7252903e-9f; // 2^-28: the dither's step, 6.1e-5 at most

// Four-point, third-order Hermite interpolation at f (0..1) between b and c, with a before b and d
// after c; the same arithmetic one sample at a time or four side by side.
template <class T> inline T hermite(T a, T b, T c, T d, T f) {
    return (((c * 2.0f + a - (b * 5.0f + d) * 0.5f) + ((b - c) * 3.0f - a + d) * 0.5f * f) * f +
            (c - a) * 0.5f) *
               f +
           b;
}

// The tape glide of the delay and the spread: the speed accelerates toward the target, limited to
// 1.5 samples per sample; within one sample of the target the value snaps and the glide ends.
bool tapeGlide(float& value, float target, float& speed, float accel) {
    speed = std::clamp(target > value ? speed + accel : speed - accel, -1.5f, 1.5f);
    value += speed;
    if (std::fabs(target - value) <= 1.0f) {
        value = target;
        speed = 0.0f;
        return true;
    }
    return false;
}

} // namespace

Echo::Echo()
    : mainStorage_(std::make_unique<float[]>(kMainSize + kMainGuard)),
      spreadStorage_(std::make_unique<float[]>(kSpreadSize + kSpreadGuard)), mainLine(mainStorage_.get()),
      spreadLine(spreadStorage_.get()) {
    initStereoBiquad(highPass);
    initStereoBiquad(lowPass);
    prepare(44100.0f, false);
}

int Echo::syncIndex() const {
    return static_cast<int>(5.0f * syncParam + 0.5f);
}

float Echo::freeDelay(float x) const {
    // At rates above 131 kHz the longest free times would not fit the line.
    return std::min((1996.0f * x * x + 4.0f) * sampleRate * 0.001f, kMaxDelay);
}

void Echo::prepare(float sr, bool keep) {
    sampleRate = sr;
    glideAccel = 10.0f / sr;
    wobbleStep = static_cast<std::uint32_t>(2147483647.5 / sr);
    wobbleDepth = sr * 0.0028571428f;
    tonePeriod = std::max(static_cast<int>(0.004f * sr), 1);
    toneCountdown = tonePeriod;
    syncPending = false;
    if (!keep) {
        spreadParam = 0.0f;
        syncParam = 0.0f;
        spread = spreadTarget = 0.0f;
        setTime(0.25f);
        delay = delayTarget;
        wet = wetTarget = 0.25f;
        tone = toneTarget = 0.0f;
        ditherSeed = 0;
        spreadPos = 0;
        glideFlags = 0;
        regen = regenTarget = 0.495f;
        wobblePhase = 0;
    }
    // The tone sections follow the new rate at once (the program re-applied next glides from here).
    designTone();
    clear();
}

void Echo::setTime(float x) {
    timeParam = x;
    if (syncIndex() != 0) {
        syncPending = true;
    } else {
        delayTarget = freeDelay(x);
        glideFlags |= kGlideDelay;
    }
}

void Echo::setSync(float x) {
    syncParam = x;
    if (syncIndex() != 0) {
        syncPending = true;
    } else {
        delayTarget = freeDelay(timeParam);
        glideFlags |= kGlideDelay;
    }
}

void Echo::setSpread(float x) {
    spreadParam = x;
    spreadTarget = std::clamp(sampleRate * x * 0.25f, 0.0f, 65534.0f);
    glideFlags |= kGlideSpread;
}

void Echo::setRegen(float x) {
    regenTarget = 0.99f * x;
    glideFlags |= kGlideRegen;
}

void Echo::setTone(float x) {
    toneTarget = x;
    glideFlags |= kGlideTone;
}

void Echo::setWet(float x) {
    wetTarget = x;
    glideFlags |= kGlideWet;
}

void Echo::tempoSync(double tempo) {
    const int s = syncIndex();
    if (s == 0) {
        delayTarget = freeDelay(timeParam);
    } else {
        if (s < 0 || s > 5 || !(tempo > 0.0) || !std::isfinite(tempo)) return; // keeps the old target
        const int n = static_cast<int>(19.0f * timeParam + 1.5f);
        const double d = sampleRate * 60.0 / tempo * kSyncBeats[s] * n;
        delayTarget = static_cast<float>(std::clamp(d, 0.0, static_cast<double>(kMaxDelay)));
    }
    glideFlags |= kGlideDelay;
    syncPending = false;
}

void Echo::designTone() {
    const double t = tone;
    designButterworthHighPass(highPass, 1500.0 * t * t + 50.0, sampleRate);
    const double lp =
        t <= 0.333334 ? 18000.0 - 15500.0 * 2.999994 * t : 2500.0 + 10000.0 * 1.5000014 * (t - 0.333334);
    designButterworthLowPass(lowPass, lp, sampleRate);
}

void Echo::clear() {
    std::fill(mainLine, mainLine + kMainSize + kMainGuard, 0.0f);
    std::fill(spreadLine, spreadLine + kSpreadSize + kSpreadGuard, 0.0f);
    clearStereoBiquad(highPass);
    clearStereoBiquad(lowPass);
    writePos = 0;
    spreadPos = 0;
    silentMain_ = kMainSize;
    silentSpread_ = kSpreadSize;
}

std::int32_t Echo::tail() const {
    const float g = (glideFlags & kGlideRegen) ? regenTarget : regen;
    double repeats = 1.0;
    if (g >= 0.001f) {
        // A gain of 1 or more never dies away: the longest tail the count can hold.
        repeats =
            g < 1.0f ? static_cast<int>(std::log(0.0005) / std::log(static_cast<double>(g)) + 0.5) : 1e9;
    }
    // Times still gliding count at the longer of where they are and where they go: a tail measured
    // from a short delay on its way to a long one would stop the echo between its repeats.
    const float d = (glideFlags & kGlideDelay) ? std::max(delay, delayTarget) : delay;
    const float s = (glideFlags & kGlideSpread) ? std::max(spread, spreadTarget) : spread;
    const double t = (static_cast<double>(s) + d) * repeats + 0.5;
    constexpr double kLongest = std::numeric_limits<std::int32_t>::max() / 2;
    return static_cast<std::int32_t>(std::clamp(t, 0.0, kLongest));
}

inline void Echo::glides() {
    if (glideFlags & kGlideTone) {
        if (--toneCountdown <= 0) {
            toneCountdown = tonePeriod;
            if (linearGlide(tone, toneTarget, 0.01f, 0.01f)) glideFlags &= ~kGlideTone;
            designTone();
            saturation = TapeSaturation(tone);
        }
    }
    if ((glideFlags & kGlideDelay) && tapeGlide(delay, delayTarget, delaySpeed, glideAccel))
        glideFlags &= ~kGlideDelay;
    if ((glideFlags & kGlideRegen) && linearGlide(regen, regenTarget, 0.01f, 0.02f))
        glideFlags &= ~kGlideRegen;
    if ((glideFlags & kGlideWet) && linearGlide(wet, wetTarget, 0.01f, 0.02f)) glideFlags &= ~kGlideWet;
    if ((glideFlags & kGlideSpread) && tapeGlide(spread, spreadTarget, spreadSpeed, glideAccel))
        glideFlags &= ~kGlideSpread;
}

template <bool Stereo>
void Echo::run(const float* inL, const float* inR, float* outL, float* outR, int frames) {
    std::uint32_t seed = static_cast<std::uint32_t>(ditherSeed);
    for (int i = 0; i < frames; ++i) {
        const float l = inL[i];
        const float r = Stereo ? inR[i] : l;
        const float x = Stereo ? (l + r) * 0.5f : l;

        // 1, 2: the read, four-point Hermite; the offset is kept between the newest sample and the
        // oldest one the line still holds, wherever a glide overshoots.
        const float triangle = std::fabs(2.0f * static_cast<float>(wobblePhase) * kPhaseScale - 1.0f);
        const float offset = bounded(delay + wobbleDepth * tone * triangle, 1.0f, kMainSize - 3.0f);
        const float P = static_cast<float>(writePos) + offset;
        const int k = static_cast<int>(P);
        const float f = P - static_cast<float>(k);
        const float a = mainLine[(k - 1) & kMainMask], b = mainLine[k & kMainMask];
        const float c = mainLine[(k + 1) & kMainMask], d = mainLine[(k + 2) & kMainMask];
        const float v = hermite(a, b, c, d, f);

        // 3: tone and tape saturation.
        const float e = saturation(runDirectForm1(highPass, runDirectForm1(lowPass, v)));

        // 4: the right channel's extra delay.
        writeSpread(spreadPos, e);
        const int sd = std::clamp(static_cast<int>(spread), 0, kSpreadMask);
        const float er = spreadLine[(spreadPos - sd) & kSpreadMask];
        spreadPos = (spreadPos + 1) & kSpreadMask;

        // 5: the mix.
        outL[i] = (1.0f - wet) * l + wet * e;
        outR[i] = (1.0f - wet) * r + wet * er;

        // 6: the line input; the stereo path carries a tiny noise that keeps the feedback loop out of
        // denormal values.
        if (Stereo) {
            const int n = nextDither(seed);
            writeLine(writePos, static_cast<float>(n) * kDitherScale + x + regen * e);
        } else {
            writeLine(writePos, 0.5f * l + regen * e);
        }

        // 7, 8
        writePos = (writePos - 1) & kMainMask;
        wobblePhase += wobbleStep;
        if (glideFlags) glides();
    }
    ditherSeed = static_cast<std::int32_t>(seed);
}

// The same steps while nothing glides, with the state in locals for the block: the line and output
// writes could otherwise alias it. In stretches and two passes, the reads from the line and then the
// feedback path, so that each loop is short enough for the processor to overlap its samples. A
// stretch is shorter than the delay, so that it never reads what it writes itself.
template <bool Stereo>
void Echo::runSteady(const float* inL, const float* inR, float* outL, float* outR, int frames) {
    constexpr int kChunk = 64;
    StereoBiquad hp = highPass, lp = lowPass;
    int pos = writePos, sPos = spreadPos;
    std::uint32_t phase = wobblePhase, seed = static_cast<std::uint32_t>(ditherSeed);
    const std::uint32_t phaseStep = wobbleStep;
    const float dl = delay, wobble = wobbleDepth * tone, g = regen, w = wet;
    const TapeSaturation saturate = saturation;
    const int sd = std::clamp(static_cast<int>(spread), 0, kSpreadMask);
    // The nearest point a read takes lies floor(offset) - 1 samples back, and the offset is at least
    // the delay (the wobble only adds to it).
    const int stretch = std::clamp(static_cast<int>(bounded(dl, 1.0f, kMainSize - 3.0f)) - 1, 1, kChunk);
    float* const line = mainLine;
    float* const sLine = spreadLine;
    // Room for the last group of four.
    alignas(16) float read[kChunk + 3];
    using namespace simd;
    const I4 phaseOffsets =
        setInt(0, static_cast<std::int32_t>(phaseStep), static_cast<std::int32_t>(2 * phaseStep),
               static_cast<std::int32_t>(3 * phaseStep));
    const I4 phaseStep4 = splatInt(static_cast<std::int32_t>(4 * phaseStep));
    for (int start = 0; start < frames; start += stretch) {
        const int n = std::min(stretch, frames - start);
        // Four samples side by side: the same arithmetic as one at a time, so the values are the same.
        I4 phases = splatInt(static_cast<std::int32_t>(phase)) + phaseOffsets;
        I4 readPos = splatInt(pos) - setInt(0, 1, 2, 3);
        for (int i = 0; i < n; i += 4) {
            const F4 triangle = abs(2.0f * fromUnsigned(phases) * kPhaseScale - 1.0f);
            const F4 P = toFloat(readPos & splatInt(kMainMask)) +
                         min(max(dl + wobble * triangle, splat(1.0f)), splat(kMainSize - 3.0f));
            const I4 whole = truncate(P);
            const F4 f = P - toFloat(whole);
            std::int32_t k[4];
            store(k, whole - splatInt(1));
            // Each row a b c d (the points before, at and after the read position), then as columns.
            F4 a = load(line + (k[0] & kMainMask)), b = load(line + (k[1] & kMainMask));
            F4 c = load(line + (k[2] & kMainMask)), d = load(line + (k[3] & kMainMask));
            transpose(a, b, c, d);
            store(read + i, hermite(a, b, c, d, f));
            phases = phases + phaseStep4;
            readPos = readPos - splatInt(4);
        }
        phase += static_cast<std::uint32_t>(n) * phaseStep;
        const float* const l0 = inL + start;
        const float* const r0 = Stereo ? inR + start : nullptr;
        float* const oL = outL + start;
        float* const oR = outR + start;
        // (The saturation waits for the passes below, four samples at a time, off this recurrence.)
        for (int i = 0; i < n; ++i) read[i] = runDirectForm1(hp, runDirectForm1(lp, read[i]));
        int i = 0;
        // Four samples side by side while the lines do not wrap inside the group: the spread line's
        // four values are written before its four reads, which is what the reads one by one would
        // see, since each reads its own sample's value or older ones (a spread of more than
        // kSpreadSize - 4 would reach the group's own later writes, and goes one by one).
        if (sd <= kSpreadSize - 4) {
            const F4 dry = splat(1.0f - w), mix = splat(w);
            for (; i + 4 <= n && sPos <= kSpreadSize - 4 && pos >= 3; i += 4) {
                const F4 e = saturate(load(read + i)), l = load(l0 + i), r = Stereo ? load(r0 + i) : l;
                store(sLine + sPos, e);
                if (sPos < kSpreadGuard)
                    for (int m = sPos; m < kSpreadGuard; ++m) sLine[m + kSpreadSize] = sLine[m];
                const F4 er = load(sLine + ((sPos - sd) & kSpreadMask));
                sPos = (sPos + 4) & kSpreadMask;
                store(oL + i, dry * l + mix * e);
                store(oR + i, dry * r + mix * er);
                F4 v;
                if (Stereo) {
                    const int n0 = nextDither(seed), n1 = nextDither(seed);
                    const int n2 = nextDither(seed), n3 = nextDither(seed);
                    // (Built in registers: a load of the four stores would wait for all of them.)
                    v = toFloat(setInt(n0, n1, n2, n3)) * kDitherScale + (l + r) * 0.5f + g * e;
                } else {
                    v = 0.5f * l + g * e;
                }
                // Written backwards: positions pos - 3 .. pos take the fourth .. the first.
                store(line + pos - 3, shuffle<3, 2, 1, 0>(v, v));
                if (pos - 3 < kMainGuard)
                    for (int m = pos - 3; m < kMainGuard; ++m) line[m + kMainSize] = line[m];
                pos -= 4;
            }
        }
        for (; i < n; ++i) {
            const float l = l0[i];
            const float r = Stereo ? r0[i] : l;
            const float e = saturate(read[i]);
            writeSpread(sPos, e);
            const float er = sLine[(sPos - sd) & kSpreadMask];
            sPos = (sPos + 1) & kSpreadMask;
            oL[i] = (1.0f - w) * l + w * e;
            oR[i] = (1.0f - w) * r + w * er;
            if (Stereo) {
                const int noise = nextDither(seed);
                writeLine(pos, static_cast<float>(noise) * kDitherScale + (l + r) * 0.5f + g * e);
            } else {
                writeLine(pos, 0.5f * l + g * e);
            }
            pos = (pos - 1) & kMainMask;
        }
    }
    highPass = hp;
    lowPass = lp;
    writePos = pos;
    spreadPos = sPos;
    wobblePhase = phase;
    ditherSeed = static_cast<std::int32_t>(seed);
}

void Echo::process(const float* inL, const float* inR, float* outL, float* outR, int frames) {
    saturation = TapeSaturation(tone);
    silentMain_ = silentSpread_ = 0;
    if (glideFlags) {
        if (inR)
            run<true>(inL, inR, outL, outR, frames);
        else
            run<false>(inL, nullptr, outL, outR, frames);
    } else {
        if (inR)
            runSteady<true>(inL, inR, outL, outR, frames);
        else
            runSteady<false>(inL, nullptr, outL, outR, frames);
    }
    if (!inR) advanceDither(frames);
}

// The dither follows the echo's own clock: mono input carries none but moves the generator on as
// stereo input would, and so does a skip, so that the noise at a sample does not depend on how the
// blocks before it went.
void Echo::advanceDither(int frames) {
    ditherSeed = static_cast<std::int32_t>(
        ditherAfter(static_cast<std::uint32_t>(ditherSeed), static_cast<std::uint64_t>(frames)));
}

void Echo::processReference(const float* inL, const float* inR, float* outL, float* outR, int frames) {
    saturation = TapeSaturation(tone);
    silentMain_ = silentSpread_ = 0;
    if (inR) {
        run<true>(inL, inR, outL, outR, frames);
    } else {
        run<false>(inL, nullptr, outL, outR, frames);
        advanceDither(frames);
    }
}

void Echo::skip(int frames) {
    if (frames <= 0) return;
    wobblePhase += static_cast<std::uint32_t>(frames) * wobbleStep;
    // The read is the write position plus the delay in floats, so where the write position stands
    // matters to the last bits of what it reads: both positions move on, over silence.
    const int fillMain = std::min(frames, kMainSize - silentMain_);
    if (fillMain > 0) fillBackwards(mainLine, kMainSize, kMainGuard, writePos, fillMain, 0.0f);
    silentMain_ += fillMain;
    writePos = (writePos - frames) & kMainMask;
    const int fillSpread = std::min(frames, kSpreadSize - silentSpread_);
    if (fillSpread > 0) fillForwards(spreadLine, kSpreadSize, kSpreadGuard, spreadPos, fillSpread, 0.0f);
    silentSpread_ += fillSpread;
    spreadPos = (spreadPos + frames) & kSpreadMask;
    advanceDither(frames);
    for (int i = 0; i < frames && glideFlags; ++i) glides();
}

} // namespace brondel
