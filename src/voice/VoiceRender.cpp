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
    const SampleZone& z = *v.zone;
    const float* d = z.data;
    const bool loops = z.loops();
    const std::int32_t loopEnd = z.loopEnd, loopLength = z.loopLength;
    double pos = v.position;
    for (int k = 0; k < len; ++k) {
        const double step = positionStep(v, p.pitchBendFactor);
        const std::int32_t i = static_cast<std::int32_t>(pos);
        const float frac = static_cast<float>(pos - i);
        std::int32_t j = i + 1;
        if (j >= loopEnd) j -= loopLength;
        float x = d[i] + (d[j] - d[i]) * frac;
        pos += step;
        if (p.filterOn) x = filterSample(v, x);
        v.gainNow += (v.gainTarget - v.gainNow) * v.gainCoefficient;
        const float level = v.ampEnv.step();
        out[k] += (level * level + level) * x * v.gainNow * 0.5f;
        bool finished = false;
        if (!loops) {
            finished = pos >= z.length;
        } else if (pos >= loopEnd) {
            pos -= loopLength;
            // A step longer than the loop: wrap as often as needed, so the next read stays in the loop.
            if (pos >= loopEnd)
                pos = z.loopStart + std::fmod(pos - z.loopStart, static_cast<double>(loopLength));
        }
        if (v.ampEnv.segment == SegmentEnvelope::kEnded) finished = true;
        advanceGlide(v);
        if (finished) {
            v.voiceFlags |= Voice::kFinished;
            break;
        }
    }
    v.position = pos;
}

// Windows keep kStreamWindowOverlap samples readable past their end; the step is held below that, so
// the look-ahead of the last read in a window never leaves it.
constexpr double kMaxStreamStep = kStreamWindowOverlap - 2;

void renderStream(Voice& v, float* out, int len, const RenderParams& p) {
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
}

#ifdef BRONDEL_VOICE_SSE2

// A voice can join the SSE path for this sub-block when it plays from memory and, if it loops, one
// wrap per sample is always enough: its largest step until the sub-block ends (the bend and LFO ratios
// stand still within it; a glide moves only toward its target) is shorter than the loop.
bool fitsVectorPath(const Voice& v, const RenderParams& p) {
    if (v.windowData || !v.zone || !v.zone->data || v.finished()) return false;
    if (!v.zone->loops()) return true;
    const double ratio = v.glideCount != 0 ? std::max(v.glideRatio, v.glideTarget) : v.glideRatio;
    const double k = static_cast<double>(p.pitchBendFactor) * v.lfoPitchRatio * v.baseIncrement;
    return k * ratio * 1.001 < v.zone->loopLength;
}

alignas(16) const float kSilentSamples[4] = {0.0f, 0.0f, 0.0f, 0.0f};

struct alignas(16) LaneState {
    double pos[4], k[4], end[4], wrap[4];
    std::uint64_t stops[4]; // all ones where reaching `end` finishes the voice (no loop)
    float glide[4], glideStep[4];
    float b1r[4], b2r[4], b0[4], a1[4], a2[4], x1[4], x2[4], y1[4], y2[4];
    float gain[4], gainTarget[4], gainCoef[4], level[4], increment[4];
    const float* data[4];
};

void loadLane(LaneState& s, int l, const Voice* v, const RenderParams& p) {
    if (!v) {
        s.pos[l] = 0.0;
        s.k[l] = 0.0;
        s.end[l] = 1.0e300;
        s.wrap[l] = 0.0;
        s.stops[l] = 0;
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
    s.end[l] = z.loops() ? z.loopEnd : z.length;
    s.wrap[l] = z.loops() ? z.loopLength : 0.0;
    s.stops[l] = z.loops() ? 0 : ~std::uint64_t{0};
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

// Runs up to `n` samples of four lanes. Stops after the sample in which a lane without loop reaches its
// end; answers the samples done and sets `finishedLanes` (bit per lane).
template <bool kFilter> int runLanes(LaneState& s, float* out, int n, int& finishedLanes) {
    __m128d p01 = _mm_load_pd(s.pos), p23 = _mm_load_pd(s.pos + 2);
    const __m128d k01 = _mm_load_pd(s.k), k23 = _mm_load_pd(s.k + 2);
    const __m128d e01 = _mm_load_pd(s.end), e23 = _mm_load_pd(s.end + 2);
    const __m128d w01 = _mm_load_pd(s.wrap), w23 = _mm_load_pd(s.wrap + 2);
    const __m128d st01 = _mm_load_pd(reinterpret_cast<const double*>(s.stops));
    const __m128d st23 = _mm_load_pd(reinterpret_cast<const double*>(s.stops + 2));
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

    int done = 0;
    int stopped = 0;
    while (done < n) {
        const __m128i i01 = _mm_cvttpd_epi32(p01), i23 = _mm_cvttpd_epi32(p23);
        const int i0 = _mm_cvtsi128_si32(i01), i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(i01, 1));
        const int i2 = _mm_cvtsi128_si32(i23), i3 = _mm_cvtsi128_si32(_mm_shuffle_epi32(i23, 1));
        const __m128d f01 = _mm_sub_pd(p01, _mm_cvtepi32_pd(i01)),
                      f23 = _mm_sub_pd(p23, _mm_cvtepi32_pd(i23));
        const __m128 frac = _mm_movelh_ps(_mm_cvtpd_ps(f01), _mm_cvtpd_ps(f23));
        const __m128 a = _mm_setr_ps(d0[i0], d1[i1], d2[i2], d3[i3]);
        const __m128 b = _mm_setr_ps(d0[i0 + 1], d1[i1 + 1], d2[i2 + 1], d3[i3 + 1]);
        __m128 x = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), frac));

        p01 = _mm_add_pd(p01, _mm_mul_pd(k01, _mm_cvtps_pd(glide)));
        p23 = _mm_add_pd(p23, _mm_mul_pd(k23, _mm_cvtps_pd(_mm_movehl_ps(glide, glide))));
        const __m128d m01 = _mm_cmpge_pd(p01, e01), m23 = _mm_cmpge_pd(p23, e23);
        p01 = _mm_sub_pd(p01, _mm_and_pd(m01, w01));
        p23 = _mm_sub_pd(p23, _mm_and_pd(m23, w23));
        stopped = _mm_movemask_pd(_mm_and_pd(m01, st01)) | (_mm_movemask_pd(_mm_and_pd(m23, st23)) << 2);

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
        const __m128 v = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(l, l), l), x), gain), half);
        const __m128 s2 = _mm_add_ps(v, _mm_movehl_ps(v, v));
        const __m128 s1 = _mm_add_ss(s2, _mm_shuffle_ps(s2, s2, 1));
        out[done] += _mm_cvtss_f32(s1);
        glide = _mm_mul_ps(glide, glideStep);
        ++done;
        if (stopped) break;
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
    finishedLanes = stopped;
    return done;
}

// Steps a voice can take before its envelope enters another segment or its glide lands.
int stepsWithoutEvent(const Voice& v) {
    std::int32_t n = v.ampEnv.stepsWithoutChange();
    if (v.glideCount > 0 && v.glideCount - 1 < n) n = v.glideCount - 1;
    return n;
}

void renderGroup(Voice* const* group, int count, float* out, int len, const RenderParams& p) {
    Voice* lanes[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int l = 0; l < count; ++l) lanes[l] = group[l];
    LaneState s;
    int pos = 0;
    while (pos < len) {
        int live = 0, chunk = len - pos;
        for (Voice* v : lanes) {
            if (!v) continue;
            ++live;
            chunk = std::min(chunk, stepsWithoutEvent(*v));
        }
        if (!live) return;
        if (chunk > 0) {
            for (int l = 0; l < 4; ++l) loadLane(s, l, lanes[l], p);
            int finishedLanes = 0;
            const int done = p.filterOn ? runLanes<true>(s, out + pos, chunk, finishedLanes)
                                        : runLanes<false>(s, out + pos, chunk, finishedLanes);
            for (int l = 0; l < 4; ++l) {
                if (!lanes[l]) continue;
                storeLane(s, l, *lanes[l], done, p.filterOn);
                if (finishedLanes & (1 << l)) {
                    lanes[l]->voiceFlags |= Voice::kFinished;
                    lanes[l] = nullptr;
                }
            }
            pos += done;
        } else {
            // Some lane changes segment or ends its glide on this sample: one exact sample for all.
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
