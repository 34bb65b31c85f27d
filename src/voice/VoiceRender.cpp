#include "voice/VoiceRender.h"

#include "dsp/CpuFeatures.h"
#include "library/SampleZone.h"
#include "library/StreamInterfaces.h"
#include "voice/Prefetch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace brondel {

using lanes::FixedStep;
using lanes::fixedStep;
using lanes::fractionWeight;
using lanes::kFractionBias;

namespace {

// The step of one sample: bend x LFO x base increment (`rate`) times the glide ratio, held below the
// largest step (which a step that is not a number becomes too), in fixed point.
inline FixedStep stepOf(double rate, float glideRatio, double most = kMaxPositionStep) {
    double s = rate * static_cast<double>(glideRatio);
    if (!(s < kMaxPositionStep)) s = kMaxPositionStep;
    if (s > most) s = most;
    return fixedStep(s);
}

inline void advance(FramePosition& p, FixedStep s) {
    const std::uint32_t f = p.fraction + s.fraction;
    p.frames += s.frames + (f < p.fraction ? 1 : 0);
    p.fraction = f;
}

inline double rateOf(const Voice& v, const RenderParams& p) {
    return static_cast<double>(p.pitchBendFactor) * v.lfoPitchRatio * v.baseIncrement;
}

// The envelope's step while its segment runs; 0 while it holds.
inline float envelopeIncrement(const SegmentEnvelope& env) {
    return (env.count > 0 && env.count != SegmentEnvelope::kHold) ? env.increment : 0.0f;
}

void renderMemory(Voice& v, float* out, int len, const RenderParams& p) {
    // The per-sample state lives in locals: the mix buffer is float memory the compiler would
    // otherwise have to assume overlaps the voice's floats, reloading them after every store.
    const SampleZone& z = *v.zone;
    const float* d = z.data;
    const bool loops = z.loops();
    const std::int32_t loopEnd = z.loopEnd, loopLength = z.loopLength;
    const double rate = rateOf(v, p);
    const float b0 = v.b0, a1 = v.a1, a2 = v.a2, b1r = v.b1Ratio, b2r = v.b2Ratio;
    const float gainTarget = v.gainTarget, gainCoefficient = v.gainCoefficient;
    const float glideTarget = v.glideTarget, glideStep = v.glideStep;
    FramePosition pos = v.position;
    float x1 = v.x1, x2 = v.x2, y1 = v.y1, y2 = v.y2, gain = v.gainNow, glideRatio = v.glideRatio;
    std::int32_t glideCount = v.glideCount;
    SegmentEnvelope& env = v.ampEnv;
    std::int32_t count = env.count;
    float level = env.level, increment = env.increment;
    bool finished = false;
    // The step changes only while a glide runs.
    FixedStep step = stepOf(rate, glideRatio);
    for (int k = 0; k < len && !finished; ++k) {
        const std::int32_t i = pos.frames;
        std::int32_t j = i + 1;
        if (j >= loopEnd) j -= loopLength;
        float x = d[i] + (d[j] - d[i]) * fractionWeight(pos.fraction);
        advance(pos, step);
        if (p.filterOn) {
            const float y = (b2r * x2 + b1r * x1 + x) * b0 - (a2 * y2 + a1 * y1);
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            x = y;
        }
        gain += (gainTarget - gain) * gainCoefficient;
        // The envelope step of SegmentEnvelope::step, on the local copy of its live values.
        const float l = level;
        if (count > 0 && count != SegmentEnvelope::kHold) {
            if (--count == 0) {
                env.enter(env.segment + 1);
                count = env.count;
                level = env.level;
                increment = env.increment;
            } else {
                level += increment;
            }
        }
        out[k] += x * ((l * l + l) * gain * 0.5f);
        if (!loops) {
            finished = pos.frames >= z.length;
        } else if (pos.frames >= loopEnd) {
            pos.frames -= loopLength;
            // A step longer than the loop: wrap as often as needed, so the next read stays in the loop.
            if (pos.frames >= loopEnd) pos.frames = z.loopStart + (pos.frames - z.loopStart) % loopLength;
        }
        if (env.segment == SegmentEnvelope::kEnded) finished = true;
        if (glideCount != 0) {
            if (--glideCount == 0)
                glideRatio = glideTarget;
            else
                glideRatio *= glideStep;
            step = stepOf(rate, glideRatio);
        }
    }
    v.position = pos;
    v.x1 = x1;
    v.x2 = x2;
    v.y1 = y1;
    v.y2 = y2;
    v.gainNow = gain;
    v.glideRatio = glideRatio;
    v.glideCount = glideCount;
    env.count = count;
    env.level = level;
    env.increment = increment;
    if (finished) v.voiceFlags |= Voice::kFinished;
}

// Moves a streamed voice on to the window its position has reached (a step may cross several short
// ones). False when the stream has ended; a window on its way from the disk leaves the voice waiting,
// its position still past the end of the window it played last.
bool followWindows(Voice& v, FramePosition& pos) {
    while (pos.frames >= v.windowLength) {
        StreamBlock* b = v.reader ? v.reader->nextWindow() : nullptr;
        if (!b) return false;
        if (b == pendingWindow()) {
            v.streamWaiting = true;
            return true;
        }
        pos.frames -= v.windowLength;
        v.currentBlock = b;
        v.windowData = b->windowStart;
        v.windowLength = b->windowBytes / 4;
    }
    return true;
}

// The memory path's steps with windows for the zone: each window is read only below its length (the
// look-ahead beyond it holds the next window's first samples), and the voice moves on to the next
// window right after the step that leaves one, where the memory path would wrap at a loop end or end
// at the end of the recording. While a window has not arrived (real-time processing only), the voice
// is silent and reads nothing; its envelopes, gain and glide go on, and it asks again at its next call.
void renderStream(Voice& v, float* out, int len, const RenderParams& p) {
    const double rate = rateOf(v, p);
    const float b0 = v.b0, a1 = v.a1, a2 = v.a2, b1r = v.b1Ratio, b2r = v.b2Ratio;
    const float gainTarget = v.gainTarget, gainCoefficient = v.gainCoefficient;
    const float glideTarget = v.glideTarget, glideStep = v.glideStep;
    FramePosition pos = v.position;
    float x1 = v.x1, x2 = v.x2, y1 = v.y1, y2 = v.y2, gain = v.gainNow, glideRatio = v.glideRatio;
    std::int32_t glideCount = v.glideCount;
    SegmentEnvelope& env = v.ampEnv;
    std::int32_t count = env.count;
    float level = env.level, increment = env.increment;
    bool finished = false;
    if (v.streamWaiting) {
        v.streamWaiting = false;
        finished = !followWindows(v, pos);
    }
    const float* d = v.windowData;
    FixedStep step = stepOf(rate, glideRatio);
    for (int k = 0; k < len && !finished; ++k) {
        float x = 0.0f;
        const bool waiting = v.streamWaiting;
        if (!waiting) {
            const std::int32_t i = pos.frames;
            x = d[i] + (d[i + 1] - d[i]) * fractionWeight(pos.fraction);
            advance(pos, step);
            if (p.filterOn) {
                const float y = (b2r * x2 + b1r * x1 + x) * b0 - (a2 * y2 + a1 * y1);
                x2 = x1;
                x1 = x;
                y2 = y1;
                y1 = y;
                x = y;
            }
        }
        gain += (gainTarget - gain) * gainCoefficient;
        const float l = level;
        if (count > 0 && count != SegmentEnvelope::kHold) {
            if (--count == 0) {
                env.enter(env.segment + 1);
                count = env.count;
                level = env.level;
                increment = env.increment;
            } else {
                level += increment;
            }
        }
        if (!waiting) {
            out[k] += x * ((l * l + l) * gain * 0.5f);
            if (pos.frames >= v.windowLength) {
                finished = !followWindows(v, pos);
                d = v.windowData;
            }
        }
        if (env.segment == SegmentEnvelope::kEnded) finished = true;
        if (glideCount != 0) {
            if (--glideCount == 0)
                glideRatio = glideTarget;
            else
                glideRatio *= glideStep;
            step = stepOf(rate, glideRatio);
        }
    }
    v.position = pos;
    v.x1 = x1;
    v.x2 = x2;
    v.y1 = y1;
    v.y2 = y2;
    v.gainNow = gain;
    v.glideRatio = glideRatio;
    v.glideCount = glideCount;
    env.count = count;
    env.level = level;
    env.increment = increment;
    if (finished) v.voiceFlags |= Voice::kFinished;
}

const lanes::LaneKernels* kernelsOf(RenderForm form) {
    switch (form) {
    case RenderForm::kSse2:
        return lanes::sse2Kernels();
    case RenderForm::kAvx2:
        return lanes::avx2Kernels();
    case RenderForm::kAvx512:
        return lanes::avx512Kernels();
    case RenderForm::kScalar:
        break;
    }
    return nullptr;
}

RenderForm widestRunning(RenderForm atMost) {
    for (int f = static_cast<int>(atMost); f > 0; --f)
        if (renderFormRuns(static_cast<RenderForm>(f))) return static_cast<RenderForm>(f);
    return RenderForm::kScalar;
}

// Zeros for the lanes without a voice: they never step, and read the first pair or window.
alignas(64) const float kSilentSamples[2 * lanes::kMaxWidth] = {};

inline std::uint64_t positionBits(std::int32_t frames, std::uint32_t biasedFraction) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(frames)) << 32) |
           (biasedFraction ^ kFractionBias);
}

inline std::uint64_t stepBits(FixedStep s) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(s.frames)) << 32) | s.fraction;
}

// Whether a position can reach `frame` within `steps` steps of at most `step` bits (steps up to a
// piece, steps below 2^52 bits: the product stays far inside 64 bits).
inline bool reachesWithin(std::uint64_t position, std::int32_t frame, std::uint64_t step, int steps) {
    const std::uint64_t target = static_cast<std::uint64_t>(static_cast<std::uint32_t>(frame)) << 32;
    return position >= target || target - position <= step * static_cast<std::uint64_t>(steps);
}

// The first step at which a position can be at `frame` or beyond (at least 1).
inline int stepsToReach(std::uint64_t position, std::int32_t frame, std::uint64_t step) {
    const std::uint64_t target = static_cast<std::uint64_t>(static_cast<std::uint32_t>(frame)) << 32;
    if (position >= target) return 1;
    const std::uint64_t steps = (target - position + step - 1) / step;
    return steps < 0x7FFFFFFF ? static_cast<int>(steps) : 0x7FFFFFFF;
}

// The most of a lane's zone fetched ahead for one call (a lane that steps over many frames reads only
// two of them a sample), and what forms that do not fetch whole calls fetch.
constexpr int kMostFetchedAhead = 2048, kFirstLinesFetched = 256;

} // namespace

void renderVoice(Voice& voice, float* out, int len, const RenderParams& params) {
    if (voice.finished() || len <= 0) return;
    if (voice.windowData)
        renderStream(voice, out, len, params);
    else if (voice.zone && voice.zone->data)
        renderMemory(voice, out, len, params);
    else
        voice.voiceFlags |= Voice::kFinished;
}

// ---- forms ----

const char* renderFormName(RenderForm form) {
    switch (form) {
    case RenderForm::kScalar:
        return "scalar";
    case RenderForm::kSse2:
        return "sse2";
    case RenderForm::kAvx2:
        return "avx2";
    case RenderForm::kAvx512:
        return "avx512";
    }
    return "?";
}

bool renderFormRuns(RenderForm form) {
    const simd::CpuFeatures& cpu = simd::cpuFeatures();
    switch (form) {
    case RenderForm::kScalar:
        return true;
    case RenderForm::kSse2:
        return lanes::sse2Kernels() && cpu.sse2;
    case RenderForm::kAvx2:
        return lanes::avx2Kernels() && cpu.avx2Fma;
    case RenderForm::kAvx512:
        return lanes::avx512Kernels() && cpu.avx512;
    }
    return false;
}

RenderForm processRenderForm() {
    static const RenderForm form = [] {
        RenderForm wanted = RenderForm::kAvx512;
        if (const char* name = std::getenv("BRONDEL_SIMD")) {
            for (RenderForm f :
                 {RenderForm::kScalar, RenderForm::kSse2, RenderForm::kAvx2, RenderForm::kAvx512})
                if (std::strcmp(name, renderFormName(f)) == 0) wanted = f;
        }
        return widestRunning(wanted);
    }();
    return form;
}

// ---- lanes ----
//
// Voices go into lanes in list order, width_ to a group; a streamed voice's lane reads its window as
// a recording without loop and takes the next window where one ends. A group's lanes hold the
// per-sample state of their voices (position, filter memory, gain, envelope level, glide ratio) from
// one call to the next while the same voices come in the same places, and so do the envelope's and the
// glide's counts, which cut the calls. Whatever else a tick changes (coefficients, gain target, LFO
// pitch, bend) is taken afresh in every call.

VoiceRenderer::VoiceRenderer() {
    setForm(processRenderForm());
}

void VoiceRenderer::setForm(RenderForm form) {
    flush();
    form_ = widestRunning(form);
    kernels_ = kernelsOf(form_);
    width_ = kernels_ ? kernels_->width : 0;
    windowBits_ = kernels_ ? stepBits(fixedStep(kernels_->windowStep)) : 0;
}

// Whether the voice's steps until the call ends fit a lane: finite, and (with `loopLength` > 0, a loop
// from memory) shorter than the loop, so that one wrap a sample is enough. A stream's lane leaves
// every window where it ends, and a zone without loop ends.
inline bool stepsFit(const Voice& v, double rate, std::int32_t loopLength) {
    // The largest step: a glide moves only toward its target (a little headroom covers the rounding
    // of its products). (A voice in the lanes has moved on from its glide ratio and count here,
    // toward the target: the bound still holds.)
    const float ratio = v.glideCount != 0 ? std::max(v.glideRatio, v.glideTarget) : v.glideRatio;
    const double largest = rate * ratio * 1.001;
    return largest < kMaxPositionStep && (loopLength <= 0 || largest < loopLength);
}

inline bool VoiceRenderer::fitsLanes(const Voice& v, double rate) const {
    if (!v.zone || v.finished()) return false;
    const bool streamed = v.windowData != nullptr;
    if (streamed ? v.streamWaiting : !v.zone->data) return false;
    return stepsFit(v, rate, !streamed && v.zone->loops() ? v.zone->loopLength : 0);
}

void VoiceRenderer::writeBack(int l) {
    Voice& v = *laneVoice_[l];
    v.position.frames = bank_.frames[l];
    v.position.fraction = bank_.fraction[l] ^ kFractionBias;
    v.x1 = bank_.x1[l];
    v.x2 = bank_.x2[l];
    v.y1 = bank_.y1[l];
    v.y2 = bank_.y2[l];
    v.gainNow = bank_.gain[l];
    v.ampEnv.level = bank_.level[l];
    v.ampEnv.count = laneEnvCount_[l];
    v.glideRatio = bank_.glide[l];
    v.glideCount = laneGlideCount_[l];
    if (laneStream_[l]) {
        v.windowData = bank_.data[l];
        v.windowLength = laneEnd_[l];
    }
}

void VoiceRenderer::silence(int l) {
    laneVoice_[l] = nullptr;
    laneStream_[l] = false;
    bank_.frames[l] = 0;
    bank_.fraction[l] = kFractionBias;
    bank_.x1[l] = bank_.x2[l] = bank_.y1[l] = bank_.y2[l] = 0.0f;
    bank_.gain[l] = bank_.level[l] = 0.0f;
    bank_.glide[l] = bank_.glideStep[l] = 1.0f;
    bank_.stepFrames[l] = 0;
    bank_.stepFraction[l] = 0;
    bank_.lastLoopFrame[l] = 0x7FFFFFFF;
    bank_.loopLength[l] = 0;
    bank_.b0[l] = bank_.a1[l] = bank_.a2[l] = bank_.b1r[l] = bank_.b2r[l] = 0.0f;
    bank_.gainTarget[l] = bank_.gainCoefficient[l] = bank_.increment[l] = 0.0f;
    bank_.rate[l] = 0.0;
    bank_.data[l] = kSilentSamples;
}

void VoiceRenderer::flushGroup(int g) {
    if (!groupHeld_[g]) return;
    for (int l = g * width_; l < (g + 1) * width_; ++l)
        if (laneVoice_[l]) {
            writeBack(l);
            laneVoice_[l] = nullptr;
        }
    groupHeld_[g] = false;
}

void VoiceRenderer::flush() {
    for (int g = 0; g < groups_; ++g) flushGroup(g);
    groups_ = 0;
    lastCount_ = -1;
}

void VoiceRenderer::loadGroup(int g, Voice* const* voices, int count) {
    for (int i = 0; i < width_; ++i) {
        const int l = g * width_ + i;
        if (i >= count) {
            silence(l);
            continue;
        }
        Voice& v = *voices[i];
        const SampleZone& z = *v.zone;
        laneVoice_[l] = &v;
        bank_.frames[l] = v.position.frames;
        bank_.fraction[l] = v.position.fraction ^ kFractionBias;
        bank_.x1[l] = v.x1;
        bank_.x2[l] = v.x2;
        bank_.y1[l] = v.y1;
        bank_.y2[l] = v.y2;
        bank_.gain[l] = v.gainNow;
        bank_.level[l] = v.ampEnv.level;
        bank_.glide[l] = v.glideRatio;
        laneEnvCount_[l] = v.ampEnv.count;
        laneGlideCount_[l] = v.glideCount;
        laneGlideTarget_[l] = v.glideTarget;
        // A stream's window ends like a recording without loop, and the lane moves on to the next.
        const bool streamed = v.windowData != nullptr;
        const bool loops = z.loops() && !streamed;
        laneStream_[l] = streamed;
        bank_.lastLoopFrame[l] = loops ? z.loopEnd - 1 : 0x7FFFFFFF;
        laneEnd_[l] = streamed ? v.windowLength : loops ? -1 : z.length;
        bank_.loopLength[l] = loops ? z.loopLength : 0;
        bank_.b1r[l] = v.b1Ratio;
        bank_.b2r[l] = v.b2Ratio;
        laneFilterType_[l] = v.filterType;
        bank_.gainCoefficient[l] = v.gainCoefficient;
        laneCheckedGain_[l] = std::numeric_limits<float>::quiet_NaN(); // equal to nothing: ask at once
        bank_.increment[l] = envelopeIncrement(v.ampEnv);
        bank_.data[l] = streamed ? v.windowData : z.data;
    }
    groupHeld_[g] = true;
    surveyGroup(g);
}

void VoiceRenderer::surveyGroup(int g) {
    bool quiet = true, longLoops = true;
    for (int l = g * width_; l < (g + 1) * width_; ++l) {
        if (!laneVoice_[l]) continue;
        const std::int32_t c = laneEnvCount_[l];
        quiet = quiet && !(c > 0 && c != SegmentEnvelope::kHold) && laneGlideCount_[l] == 0 &&
                laneEnd_[l] < 0 && !laneStream_[l];
        longLoops = longLoops && bank_.loopLength[l] > 2 * width_;
    }
    groupQuiet_[g] = quiet;
    groupLongLoops_[g] = longLoops;
}

// What changes from call to call: the tick's coefficients, gain target and LFO pitch, the bend (the
// rate is in place already).
inline void VoiceRenderer::prepareCall(int l) {
    const Voice& v = *laneVoice_[l];
    if (v.filterType != laneFilterType_[l]) {
        // A filter-type change at the last tick cleared the voice's filter memory.
        laneFilterType_[l] = v.filterType;
        bank_.b1r[l] = v.b1Ratio;
        bank_.b2r[l] = v.b2Ratio;
        bank_.x1[l] = v.x1;
        bank_.x2[l] = v.x2;
        bank_.y1[l] = v.y1;
        bank_.y2[l] = v.y2;
    }
    bank_.b0[l] = v.b0;
    bank_.a1[l] = v.a1;
    bank_.a2[l] = v.a2;
    bank_.gainTarget[l] = v.gainTarget;
    bank_.glideStep[l] = laneGlideCount_[l] != 0 ? v.glideStep : 1.0f;
}

inline bool VoiceRenderer::settled(int l) {
    // Asked again only when the gain or its target moved: a settled lane keeps both.
    const float gain = bank_.gain[l], target = bank_.gainTarget[l];
    if (gain != laneCheckedGain_[l] || target != laneCheckedTarget_[l]) {
        laneCheckedGain_[l] = gain;
        laneCheckedTarget_[l] = target;
        laneSettled_[l] = kernels_->smoothedGain(gain, target, bank_.gainCoefficient[l]) == gain;
    }
    return laneSettled_[l];
}

bool VoiceRenderer::nextWindowOf(int l) {
    Voice& v = *laneVoice_[l];
    FramePosition pos;
    pos.frames = bank_.frames[l];
    pos.fraction = bank_.fraction[l] ^ kFractionBias;
    v.windowData = bank_.data[l];
    v.windowLength = laneEnd_[l];
    if (!followWindows(v, pos)) return false;
    if (v.streamWaiting) return true;
    bank_.frames[l] = pos.frames;
    bank_.data[l] = v.windowData;
    laneEnd_[l] = v.windowLength;
    return true;
}

void VoiceRenderer::runGroup(int g, int n, const RenderParams& p) {
    const int first = g * width_;
    const int last = first + width_;
    if (groupQuiet_[g]) {
        // The decisions of the general path below for a quiet group, whose call is never cut and whose
        // lanes need nothing after it.
        bool live = false, wrapping = false, steady = true;
        bool windowed = kernels_->windowStep > 0.0 && groupLongLoops_[g];
        for (int l = first; l < last; ++l) {
            if (!laneVoice_[l]) continue;
            live = true;
            const std::uint64_t most = stepBits({bank_.stepFrames[l], bank_.stepFraction[l]});
            windowed = windowed && most < windowBits_;
            wrapping = wrapping || reachesWithin(positionBits(bank_.frames[l], bank_.fraction[l]),
                                                 bank_.lastLoopFrame[l] + 1, most, n);
            if (bank_.increment[l] != 0.0f || !settled(l)) steady = false;
        }
        if (!live) return;
        kernelFor(p.filterOn, windowed, false, wrapping, steady)(bank_, first, sums_, n);
        if (!windowed) fetchGroupAhead(g, n);
        return;
    }
    int pos = 0;
    bool allWindowed = true;
    while (pos < n) {
        // Cut where an envelope enters its next segment or a glide lands: the chunk's last step.
        int chunk = n - pos;
        bool live = false, gliding = false;
        for (int l = first; l < last; ++l) {
            if (!laneVoice_[l]) continue;
            live = true;
            const std::int32_t c = laneEnvCount_[l];
            if (c > 0 && c != SegmentEnvelope::kHold && c < chunk) chunk = c;
            if (laneGlideCount_[l] != 0) {
                gliding = true;
                if (laneGlideCount_[l] > 0 && laneGlideCount_[l] < chunk) chunk = laneGlideCount_[l];
            }
        }
        if (!live) return;
        // Cut where a sample may end (the lane is checked after the chunk); see whether a loop end
        // comes within reach, and whether every lane's gain stands still.
        bool wrapping = false, steady = true, windowed = !gliding && kernels_->windowStep > 0.0;
        for (int l = first; l < last; ++l) {
            if (!laneVoice_[l]) continue;
            std::uint64_t most = stepBits({bank_.stepFrames[l], bank_.stepFraction[l]});
            windowed =
                windowed && most < windowBits_ && (laneEnd_[l] >= 0 || bank_.loopLength[l] > 2 * width_);
            if (laneGlideCount_[l] != 0)
                most = stepBits(stepOf(bank_.rate[l] * 1.001, std::max(bank_.glide[l], laneGlideTarget_[l])));
            const std::uint64_t at = positionBits(bank_.frames[l], bank_.fraction[l]);
            if (laneEnd_[l] >= 0) {
                if (reachesWithin(at, laneEnd_[l], most, chunk))
                    chunk = std::min(chunk, stepsToReach(at, laneEnd_[l], most));
            } else if (!wrapping) {
                // (Tested against the chunk as cut so far: at worst a wrap test that was not needed.)
                wrapping = reachesWithin(at, bank_.lastLoopFrame[l] + 1, most, chunk);
            }
            if (bank_.increment[l] != 0.0f || !settled(l)) steady = false;
        }

        allWindowed = allWindowed && windowed;
        kernelFor(p.filterOn, windowed, gliding, wrapping, steady)(bank_, first, sums_ + pos * width_, chunk);

        for (int l = first; l < last; ++l) {
            Voice* v = laneVoice_[l];
            if (!v) continue;
            bool finished = false;
            std::int32_t& c = laneEnvCount_[l];
            if (c > 0 && c != SegmentEnvelope::kHold) {
                c -= chunk;
                if (c == 0) {
                    // The chunk's last step entered the next segment.
                    SegmentEnvelope& env = v->ampEnv;
                    env.enter(env.segment + 1);
                    c = env.count;
                    bank_.level[l] = env.level;
                    bank_.increment[l] = envelopeIncrement(env);
                    finished = env.segment == SegmentEnvelope::kEnded;
                }
            }
            std::int32_t& glide = laneGlideCount_[l];
            if (glide != 0) {
                glide -= chunk;
                if (glide == 0) {
                    // The glide landed on the chunk's last step: from here the step stands still.
                    bank_.glide[l] = laneGlideTarget_[l];
                    bank_.glideStep[l] = 1.0f;
                    const FixedStep s = stepOf(bank_.rate[l], bank_.glide[l]);
                    bank_.stepFrames[l] = s.frames;
                    bank_.stepFraction[l] = s.fraction;
                }
            }
            if (!finished && laneEnd_[l] >= 0 && bank_.frames[l] >= laneEnd_[l]) {
                if (laneStream_[l])
                    finished = !nextWindowOf(l);
                else
                    finished = true;
            }
            if (laneStream_[l] && v->streamWaiting) {
                // Silent until its window arrives: the voice goes on one sample at a time.
                writeBack(l);
                silence(l);
                continue;
            }
            if (finished) {
                writeBack(l);
                v->voiceFlags |= Voice::kFinished;
                silence(l);
            }
        }
        pos += chunk;
    }
    surveyGroup(g);
    if (!allWindowed) fetchGroupAhead(g, n);
}

inline lanes::LaneRun VoiceRenderer::kernelFor(bool filter, bool windowed, bool glide, bool wrap,
                                               bool steady) const {
    return windowed ? kernels_->windowed[(filter ? 2 : 0) | (steady ? 1 : 0)]
                    : kernels_->run[lanes::variantOf(filter, glide, wrap, steady)];
}

// What each lane of the group reads in the next call (most likely as long as this one), or its first
// lines, on its way into the cache meanwhile. (Calls that read windows fetched it as they read.)
inline void VoiceRenderer::fetchGroupAhead(int g, int samples) const {
    for (int l = g * width_; l < (g + 1) * width_; ++l)
        if (laneVoice_[l]) fetchAhead(l, samples);
}

// Voices read their zones in order, but from many places at once, and after a pause (the next
// sub-block, or the next block after the host's other work) the processor's prefetcher has lost the
// streams: without help a lane waits for memory at nearly every cache line it enters. (Inlined always,
// as prefetchRead() is: the compiler has dropped the calls of a function that only prefetches.)
BRONDEL_ALWAYS_INLINE void VoiceRenderer::fetchAhead(int l, int samples) const {
    int bytes = kFirstLinesFetched;
    if (kernels_->fetchWholeCalls) {
        // The frames the steps cover (a step below 2^52 bits: far inside 64 bits), and the last pair.
        const std::uint64_t step = stepBits({bank_.stepFrames[l], bank_.stepFraction[l]});
        const std::uint64_t frames = (step * static_cast<std::uint64_t>(samples) >> 32) + 2;
        bytes = static_cast<int>(std::min<std::uint64_t>(frames * sizeof(float), kMostFetchedAhead));
    }
    const char* from = reinterpret_cast<const char*>(bank_.data[l] + bank_.frames[l]);
    for (int b = 0; b < bytes; b += 64) prefetchRead(from + b);
}

void VoiceRenderer::render(Voice* const* voices, int count, float* out, int len, const RenderParams& p) {
    if (len <= 0) return;
    if (!kernels_) {
        for (int i = 0; i < count; ++i) renderVoice(*voices[i], out, len, p);
        return;
    }
    if (count == lastCount_ && sameVoicesFit(voices, count, p)) {
        // Every group is held and stays, and what the tick changed is taken afresh.
        for (int g = 0; g < groups_; ++g) kernels_->steps(bank_, g * width_);
        renderPieces(out, len, p);
        return;
    }
    Voice* inLanes[lanes::kBankLanes];
    bool fits[lanes::kBankLanes];
    int m = 0;
    for (int i = 0; i < count && i < lanes::kBankLanes; ++i) {
        const double rate = rateOf(*voices[i], p);
        fits[i] = fitsLanes(*voices[i], rate);
        if (!fits[i]) continue;
        // Not part of the state a held lane gives back: safe to set before the groups are sorted out.
        bank_.rate[m] = rate;
        inLanes[m++] = voices[i];
    }
    // One voice alone costs less one sample at a time.
    if (m < 2) {
        m = 0;
        for (int i = 0; i < count && i < lanes::kBankLanes; ++i) fits[i] = false;
    }
    const int groups = (m + width_ - 1) / width_;

    // Groups whose voices moved, went or came give their state back before anything reads it.
    for (int g = 0; g < std::max(groups, groups_); ++g) {
        if (!groupHeld_[g]) continue;
        bool same = g < groups;
        for (int i = 0; same && i < width_; ++i) {
            const int k = g * width_ + i;
            same = laneVoice_[k] == (k < m ? inLanes[k] : nullptr);
        }
        if (!same) flushGroup(g);
    }
    for (int i = 0; i < count; ++i)
        if (i >= lanes::kBankLanes || !fits[i]) renderVoice(*voices[i], out, len, p);
    lastCount_ = m == count && m >= 2 ? count : -1;
    if (groups == 0) {
        groups_ = 0;
        return;
    }
    bool loaded[lanes::kBankLanes]; // (fewer groups than lanes)
    for (int g = 0; g < groups; ++g) {
        loaded[g] = !groupHeld_[g];
        if (loaded[g]) loadGroup(g, inLanes + g * width_, std::min(width_, m - g * width_));
        for (int l = g * width_; l < (g + 1) * width_; ++l)
            if (laneVoice_[l]) prepareCall(l);
        // The steps of the whole group at once (a lane without voice has rate 0 and keeps step 0).
        kernels_->steps(bank_, g * width_);
    }
    groups_ = groups;
    // The reads of this call for lanes that had no call before to fetch them ahead (a group is loaded
    // anew in the first call of a block, after the host's other work): the later groups' lanes get
    // theirs while the first ones run.
    for (int g = 0; g < groups && kernels_->fetchWholeCalls; ++g)
        if (loaded[g]) fetchGroupAhead(g, std::min(len, lanes::kPieceLength));
    renderPieces(out, len, p);
}

inline bool VoiceRenderer::sameVoicesFit(Voice* const* voices, int count, const RenderParams& p) {
    // What fitsLanes() asks, from what the lane knows of its voice's zone and stream (the lane's loop
    // length is the zone's for a loop from memory, 0 otherwise). The rates and what prepareCall()
    // takes may be set before the answer is known: a held lane gives back neither, and render()
    // sets both afresh for every lane when the answer is no.
    for (int i = 0; i < count; ++i) {
        const Voice& v = *voices[i];
        if (laneVoice_[i] != &v || v.finished() || (laneStream_[i] && v.streamWaiting)) return false;
        const double rate = rateOf(v, p);
        if (!stepsFit(v, rate, bank_.loopLength[i])) return false;
        bank_.rate[i] = rate;
        prepareCall(i);
    }
    return true;
}

void VoiceRenderer::renderPieces(float* out, int len, const RenderParams& p) {
    for (int start = 0; start < len; start += lanes::kPieceLength) {
        const int n = std::min(lanes::kPieceLength, len - start);
        for (int g = 0; g < groups_; ++g) runGroup(g, n, p);
        kernels_->sum(sums_, out + start, n);
    }
}

} // namespace brondel
