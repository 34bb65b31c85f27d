#include "voice/VoiceRender.h"

#include "library/SampleZone.h"
#include "library/StreamInterfaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define BRONDEL_VOICE_SSE2 1
#include <emmintrin.h>
#endif

namespace brondel {

namespace {

inline double positionStep(const Voice& v, float pitchBendFactor) {
    const double step = static_cast<double>(pitchBendFactor) * v.lfoPitchRatio * v.baseIncrement *
                        static_cast<double>(v.glideRatio);
    return step < kMaxPositionStep ? step : kMaxPositionStep; // also catches a step that is not a number
}

inline float filterSample(Voice& v, float x) {
    const float y = (v.b2Ratio * v.x2 + v.b1Ratio * v.x1 + x) * v.b0 - (v.a2 * v.y2 + v.a1 * v.y1);
    v.x2 = v.x1;
    v.x1 = x;
    v.y2 = v.y1;
    v.y1 = y;
    return y;
}

inline void advanceGlide(Voice& v) {
    if (v.glideCount != 0) {
        if (--v.glideCount == 0)
            v.glideRatio = v.glideTarget;
        else
            v.glideRatio *= v.glideStep;
    }
}

void renderMemory(Voice& v, float* out, int len, const RenderParams& p) {
    // The per-sample state lives in locals: the mix buffer is float memory the compiler would
    // otherwise have to assume overlaps the voice's floats, reloading them after every store.
    const SampleZone& z = *v.zone;
    const float* d = z.data;
    const bool loops = z.loops();
    const std::int32_t loopEnd = z.loopEnd, loopLength = z.loopLength;
    const double k0 = static_cast<double>(p.pitchBendFactor) * v.lfoPitchRatio * v.baseIncrement;
    const float b0 = v.b0, a1 = v.a1, a2 = v.a2, b1r = v.b1Ratio, b2r = v.b2Ratio;
    const float gainTarget = v.gainTarget, gainCoefficient = v.gainCoefficient;
    const float glideTarget = v.glideTarget, glideStep = v.glideStep;
    double pos = v.position;
    float x1 = v.x1, x2 = v.x2, y1 = v.y1, y2 = v.y2, gain = v.gainNow, glideRatio = v.glideRatio;
    std::int32_t glideCount = v.glideCount;
    SegmentEnvelope& env = v.ampEnv;
    std::int32_t count = env.count;
    float level = env.level, increment = env.increment;
    bool finished = false;
    for (int k = 0; k < len && !finished; ++k) {
        double step = k0 * static_cast<double>(glideRatio);
        if (!(step < kMaxPositionStep)) step = kMaxPositionStep;
        const std::int32_t i = static_cast<std::int32_t>(pos);
        const float frac = static_cast<float>(pos - i);
        std::int32_t j = i + 1;
        if (j >= loopEnd) j -= loopLength;
        float x = d[i] + (d[j] - d[i]) * frac;
        pos += step;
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
        out[k] += (l * l + l) * x * gain * 0.5f;
        if (!loops) {
            finished = pos >= z.length;
        } else if (pos >= loopEnd) {
            pos -= loopLength;
            // A step longer than the loop: wrap as often as needed, so the next read stays in the loop.
            if (pos >= loopEnd)
                pos = z.loopStart + std::fmod(pos - z.loopStart, static_cast<double>(loopLength));
        }
        if (env.segment == SegmentEnvelope::kEnded) finished = true;
        if (glideCount != 0) {
            if (--glideCount == 0)
                glideRatio = glideTarget;
            else
                glideRatio *= glideStep;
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

// Windows keep kStreamWindowOverlap samples readable past their end; the step is held below that, so
// the look-ahead of the last read in a window never leaves it.
constexpr double kMaxStreamStep = kStreamWindowOverlap - 2;

void renderStream(Voice& voice, float* out, int len, const RenderParams& p) {
    Voice v = voice;
    double pos = v.position;
    for (int k = 0; k < len; ++k) {
        double step = positionStep(v, p.pitchBendFactor);
        if (step > kMaxStreamStep) step = kMaxStreamStep;
        const float* d = v.windowData;
        const std::int32_t i = static_cast<std::int32_t>(pos);
        float x = d[i] + (d[i + 1] - d[i]) * static_cast<float>(pos - i);
        pos += step;
        if (i >= v.windowLength) {
            pos -= v.windowLength;
            StreamBlock* block = v.reader ? v.reader->nextWindow() : nullptr;
            if (!block || block->state == StreamBlock::kAtEnd || !block->windowStart) {
                v.voiceFlags |= Voice::kFinished;
                break;
            }
            v.currentBlock = block;
            v.windowData = block->windowStart;
            v.windowLength = block->windowBytes > 0 ? block->windowBytes / 4 : 0;
        }
        if (v.ampEnv.segment == SegmentEnvelope::kEnded) {
            v.voiceFlags |= Voice::kFinished;
            break;
        }
        if (p.filterOn) x = filterSample(v, x);
        v.gainNow += (v.gainTarget - v.gainNow) * v.gainCoefficient;
        const float level = v.ampEnv.step();
        out[k] += (level * level + level) * x * v.gainNow * 0.5f;
        advanceGlide(v);
    }
    v.position = pos;
    voice = v;
}

#ifdef BRONDEL_VOICE_SSE2

// The largest step a voice can take until the sub-block ends: the bend and LFO ratios stand still
// within it, and a glide moves only toward its target. A little headroom covers float rounding.
double largestStep(const Voice& v, const RenderParams& p) {
    const double ratio = v.glideCount != 0 ? std::max(v.glideRatio, v.glideTarget) : v.glideRatio;
    return static_cast<double>(p.pitchBendFactor) * v.lfoPitchRatio * v.baseIncrement * ratio * 1.001;
}

// A voice can join the SSE path for this sub-block when it plays from memory and, if it loops, one
// wrap per sample is always enough.
bool fitsVectorPath(const Voice& v, const RenderParams& p) {
    if (v.windowData || !v.zone || !v.zone->data || v.finished()) return false;
    const double step = largestStep(v, p);
    if (!(step < kMaxPositionStep)) return false;
    return !v.zone->loops() || step < v.zone->loopLength;
}

// Steps a voice can take on the SSE path before anything but its position changes: its envelope enters
// another segment, its glide lands, or (without loop) it nears the end of its sample. Those samples go
// through the exact one-sample path.
int stepsWithoutEvent(const Voice& v, const RenderParams& p) {
    std::int32_t n = v.ampEnv.stepsWithoutChange();
    if (v.glideCount > 0 && v.glideCount - 1 < n) n = v.glideCount - 1;
    if (!v.zone->loops()) {
        const double step = largestStep(v, p);
        const double room = step > 0.0 ? (v.zone->length - v.position) / step - 1.0 : 1.0e9;
        if (room < n) n = room > 0.0 ? static_cast<std::int32_t>(room) : 0;
    }
    return n;
}

alignas(16) const float kSilentSamples[4] = {0.0f, 0.0f, 0.0f, 0.0f};

struct alignas(16) LaneState {
    double pos[4], k[4], end[4], wrap[4];
    float glide[4], glideStep[4];
    float b1r[4], b2r[4], b0[4], a1[4], a2[4], x1[4], x2[4], y1[4], y2[4];
    float gain[4], gainTarget[4], gainCoef[4], level[4], increment[4];
    const float* data[4];
    std::int32_t index[4];
};

void loadLane(LaneState& s, int l, const Voice* v, const RenderParams& p) {
    if (!v) {
        s.pos[l] = 0.0;
        s.k[l] = 0.0;
        s.end[l] = 1.0e300;
        s.wrap[l] = 0.0;
        s.glide[l] = s.glideStep[l] = 1.0f;
        s.b1r[l] = s.b2r[l] = s.b0[l] = s.a1[l] = s.a2[l] = 0.0f;
        s.x1[l] = s.x2[l] = s.y1[l] = s.y2[l] = 0.0f;
        s.gain[l] = s.gainTarget[l] = s.gainCoef[l] = s.level[l] = s.increment[l] = 0.0f;
        s.data[l] = kSilentSamples;
        return;
    }
    const SampleZone& z = *v->zone;
    s.pos[l] = v->position;
    s.k[l] = static_cast<double>(p.pitchBendFactor) * v->lfoPitchRatio * v->baseIncrement;
    // Without loop the lane never wraps; its chunk ends before the sample does.
    s.end[l] = z.loops() ? z.loopEnd : 1.0e300;
    s.wrap[l] = z.loops() ? z.loopLength : 0.0;
    s.glide[l] = v->glideRatio;
    s.glideStep[l] = v->glideCount != 0 ? v->glideStep : 1.0f;
    s.b1r[l] = v->b1Ratio;
    s.b2r[l] = v->b2Ratio;
    s.b0[l] = v->b0;
    s.a1[l] = v->a1;
    s.a2[l] = v->a2;
    s.x1[l] = v->x1;
    s.x2[l] = v->x2;
    s.y1[l] = v->y1;
    s.y2[l] = v->y2;
    s.gain[l] = v->gainNow;
    s.gainTarget[l] = v->gainTarget;
    s.gainCoef[l] = v->gainCoefficient;
    s.level[l] = v->ampEnv.level;
    const std::int32_t c = v->ampEnv.count;
    s.increment[l] = (c > 0 && c != SegmentEnvelope::kHold) ? v->ampEnv.increment : 0.0f;
    s.data[l] = z.data;
}

void storeLane(const LaneState& s, int l, Voice& v, int steps, bool filterOn) {
    v.position = s.pos[l];
    v.glideRatio = s.glide[l];
    if (v.glideCount != 0) v.glideCount -= steps;
    if (filterOn) {
        v.x1 = s.x1[l];
        v.x2 = s.x2[l];
        v.y1 = s.y1[l];
        v.y2 = s.y2[l];
    }
    v.gainNow = s.gain[l];
    v.ampEnv.level = s.level[l];
    v.ampEnv.advanceCount(steps);
}

// Four lanes for `n` samples, none of which ends a lane or changes anything but position, filter, gain
// and envelope level. Each sample's four lane values are summed into out[] in lane order.
template <bool kFilter, bool kGlide, bool kWrap> void runLanes(LaneState& s, float* out, int n) {
    __m128d p01 = _mm_load_pd(s.pos), p23 = _mm_load_pd(s.pos + 2);
    const __m128d k01 = _mm_load_pd(s.k), k23 = _mm_load_pd(s.k + 2);
    const __m128d e01 = _mm_load_pd(s.end), e23 = _mm_load_pd(s.end + 2);
    const __m128d w01 = _mm_load_pd(s.wrap), w23 = _mm_load_pd(s.wrap + 2);
    __m128 glide = _mm_load_ps(s.glide);
    const __m128 glideStep = _mm_load_ps(s.glideStep);
    const __m128 b1r = _mm_load_ps(s.b1r), b2r = _mm_load_ps(s.b2r), b0 = _mm_load_ps(s.b0);
    const __m128 a1 = _mm_load_ps(s.a1), a2 = _mm_load_ps(s.a2);
    __m128 x1 = _mm_load_ps(s.x1), x2 = _mm_load_ps(s.x2), y1 = _mm_load_ps(s.y1), y2 = _mm_load_ps(s.y2);
    __m128 gain = _mm_load_ps(s.gain);
    const __m128 gainTarget = _mm_load_ps(s.gainTarget), gainCoef = _mm_load_ps(s.gainCoef);
    __m128 level = _mm_load_ps(s.level);
    const __m128 increment = _mm_load_ps(s.increment);
    const __m128 half = _mm_set1_ps(0.5f);
    const float* d0 = s.data[0];
    const float* d1 = s.data[1];
    const float* d2 = s.data[2];
    const float* d3 = s.data[3];
    alignas(16) std::int32_t idx[4];

    // One sample of all four lanes; answers the four contributions.
    auto sample = [&]() {
        const __m128i i01 = _mm_cvttpd_epi32(p01), i23 = _mm_cvttpd_epi32(p23);
        _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm_unpacklo_epi64(i01, i23));
        const __m128d f01 = _mm_sub_pd(p01, _mm_cvtepi32_pd(i01)),
                      f23 = _mm_sub_pd(p23, _mm_cvtepi32_pd(i23));
        const __m128 frac = _mm_movelh_ps(_mm_cvtpd_ps(f01), _mm_cvtpd_ps(f23));
        // Each lane's frame and its successor with one 64-bit load.
        const __m128 q0 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d0 + idx[0])));
        const __m128 q1 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d1 + idx[1])));
        const __m128 q2 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d2 + idx[2])));
        const __m128 q3 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d3 + idx[3])));
        const __m128 q01 = _mm_unpacklo_ps(q0, q1), q23 = _mm_unpacklo_ps(q2, q3); // a0 a1 b0 b1, a2 a3 b2 b3
        const __m128 a = _mm_movelh_ps(q01, q23), b = _mm_movehl_ps(q23, q01);
        __m128 x = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), frac));

        if constexpr (kGlide) {
            p01 = _mm_add_pd(p01, _mm_mul_pd(k01, _mm_cvtps_pd(glide)));
            p23 = _mm_add_pd(p23, _mm_mul_pd(k23, _mm_cvtps_pd(_mm_movehl_ps(glide, glide))));
        } else {
            p01 = _mm_add_pd(p01, k01);
            p23 = _mm_add_pd(p23, k23);
        }
        if constexpr (kWrap) {
            p01 = _mm_sub_pd(p01, _mm_and_pd(_mm_cmpge_pd(p01, e01), w01));
            p23 = _mm_sub_pd(p23, _mm_and_pd(_mm_cmpge_pd(p23, e23), w23));
        }

        if constexpr (kFilter) {
            const __m128 y = _mm_sub_ps(
                _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(b2r, x2), _mm_mul_ps(b1r, x1)), x), b0),
                _mm_add_ps(_mm_mul_ps(a2, y2), _mm_mul_ps(a1, y1)));
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            x = y;
        }
        gain = _mm_add_ps(gain, _mm_mul_ps(_mm_sub_ps(gainTarget, gain), gainCoef));
        const __m128 l = level;
        level = _mm_add_ps(level, increment);
        if constexpr (kGlide) glide = _mm_mul_ps(glide, glideStep);
        return _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(l, l), l), x), gain), half);
    };

    // The lanes' values go to a scratch block first and are summed per sample afterwards: the sample
    // loop then keeps its state in registers instead of spilling it around a transpose.
    constexpr int kScratch = 128;
    alignas(16) float scratch[kScratch * 4];
    for (int start = 0; start < n; start += kScratch) {
        const int m = std::min(kScratch, n - start);
        for (int k = 0; k < m; ++k) _mm_store_ps(scratch + 4 * k, sample());
        float* o = out + start;
        int k = 0;
        for (; k + 4 <= m; k += 4) {
            __m128 v0 = _mm_load_ps(scratch + 4 * k), v1 = _mm_load_ps(scratch + 4 * k + 4);
            __m128 v2 = _mm_load_ps(scratch + 4 * k + 8), v3 = _mm_load_ps(scratch + 4 * k + 12);
            _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
            const __m128 sum = _mm_add_ps(_mm_add_ps(v0, v1), _mm_add_ps(v2, v3));
            _mm_storeu_ps(o + k, _mm_add_ps(_mm_loadu_ps(o + k), sum));
        }
        for (; k < m; ++k) {
            const float* v = scratch + 4 * k;
            o[k] += (v[0] + v[1]) + (v[2] + v[3]);
        }
    }

    _mm_store_pd(s.pos, p01);
    _mm_store_pd(s.pos + 2, p23);
    _mm_store_ps(s.glide, glide);
    _mm_store_ps(s.x1, x1);
    _mm_store_ps(s.x2, x2);
    _mm_store_ps(s.y1, y1);
    _mm_store_ps(s.y2, y2);
    _mm_store_ps(s.gain, gain);
    _mm_store_ps(s.level, level);
}

using LaneRun = void (*)(LaneState&, float*, int);
// By filter, glide and wrap, as bits 2, 1 and 0.
constexpr LaneRun kLaneRuns[8] = {
    runLanes<false, false, false>, runLanes<false, false, true>, runLanes<false, true, false>,
    runLanes<false, true, true>,   runLanes<true, false, false>, runLanes<true, false, true>,
    runLanes<true, true, false>,   runLanes<true, true, true>,
};

void renderGroup(Voice* const* group, int count, float* out, int len, const RenderParams& p) {
    Voice* lanes[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int l = 0; l < count; ++l) lanes[l] = group[l];
    LaneState s;
    int pos = 0;
    while (pos < len) {
        int live = 0, chunk = len - pos;
        bool gliding = false;
        for (Voice* v : lanes) {
            if (!v) continue;
            ++live;
            chunk = std::min(chunk, stepsWithoutEvent(*v, p));
            gliding |= v->glideCount != 0;
        }
        if (!live) return;
        if (chunk > 0) {
            // Long loops wrap rarely: a chunk in which no lane reaches its loop end skips the test.
            bool wrapping = false;
            for (const Voice* v : lanes) {
                if (!v || !v->zone->loops()) continue;
                const double room = (v->zone->loopEnd - v->position) / largestStep(*v, p) - 1.0;
                wrapping |= !(room >= chunk);
            }
            for (int l = 0; l < 4; ++l) loadLane(s, l, lanes[l], p);
            kLaneRuns[(p.filterOn ? 4 : 0) | (gliding ? 2 : 0) | (wrapping ? 1 : 0)](s, out + pos, chunk);
            for (int l = 0; l < 4; ++l)
                if (lanes[l]) storeLane(s, l, *lanes[l], chunk, p.filterOn);
            pos += chunk;
        } else {
            // Some lane changes segment, ends its glide or nears its end on this sample: one exact
            // sample for all.
            for (Voice*& v : lanes) {
                if (!v) continue;
                renderMemory(*v, out + pos, 1, p);
                if (v->finished()) v = nullptr;
            }
            ++pos;
        }
    }
}

#endif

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

void renderVoices(Voice* const* voices, int count, float* out, int len, const RenderParams& params,
                  bool simd) {
#ifdef BRONDEL_VOICE_SSE2
    if (simd) {
        Voice* group[4];
        int inGroup = 0;
        for (int i = 0; i < count; ++i) {
            Voice* v = voices[i];
            if (!fitsVectorPath(*v, params)) {
                renderVoice(*v, out, len, params);
                continue;
            }
            group[inGroup++] = v;
            if (inGroup == 4) {
                renderGroup(group, 4, out, len, params);
                inGroup = 0;
            }
        }
        if (inGroup == 1)
            renderVoice(*group[0], out, len, params);
        else if (inGroup > 1)
            renderGroup(group, inGroup, out, len, params);
        return;
    }
#endif
    (void)simd;
    for (int i = 0; i < count; ++i) renderVoice(*voices[i], out, len, params);
}

} // namespace brondel
