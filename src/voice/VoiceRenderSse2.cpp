// The four-lane form of the voice kernel: SSE2, which every build of the plug-in targets.
#include "dsp/Simd.h"
#include "voice/VoiceLanes.h"
#include "voice/VoiceRender.h"

#if BRONDEL_EFFECTS_SSE2
#include "voice/LaneKernel.h"

namespace brondel::lanes {

namespace {

using simd::F4;
using simd::I4;

struct Sse2Ops {
    static constexpr int kWidth = 4;
    using F = F4;
    using I = I4;

    static F loadF(const float* p) { return simd::load(p); }
    static void storeF(float* p, F a) { simd::store(p, a); }
    static I loadI(const std::int32_t* p) { return simd::loadInt(p); }
    static I loadU(const std::uint32_t* p) { return simd::loadInt(reinterpret_cast<const std::int32_t*>(p)); }
    static void storeI(std::int32_t* p, I a) { simd::store(p, a); }
    static void storeU(std::uint32_t* p, I a) { simd::store(p, a); }
    static F splatF(float a) { return simd::splat(a); }
    static I greater(I a, I b) { return {_mm_cmpgt_epi32(a.v, b.v)}; }
    // The compare gives -1 where the fraction carried.
    static I carry(I frames, I before, I after) { return frames - greater(before, after); }
    static I wrap(I frames, I last, I length) { return frames - (greater(frames, last) & length); }
    static F toFloat(I a) { return simd::toFloat(a); }
    // No fused forms: a * b + c and a * b - c round as the one-sample path rounds them.
    static F mulAdd(F a, F b, F c) { return a * b + c; }
    static F mulSub(F a, F b, F c) { return a * b - c; }

    // Each lane's frame and the next, with one 64-bit load a lane.
    static void pairs(const float* const* data, I frames, F& a, F& b) {
        alignas(16) std::int32_t at[4];
        simd::store(at, frames);
        const F4 q0 = simd::loadPair(data[0] + at[0]), q1 = simd::loadPair(data[1] + at[1]);
        const F4 q2 = simd::loadPair(data[2] + at[2]), q3 = simd::loadPair(data[3] + at[3]);
        const F4 q01 = simd::unpackLow(q0, q1), q23 = simd::unpackLow(q2, q3); // a0 a1 b0 b1, a2 a3 b2 b3
        a = simd::shuffle<0, 1, 0, 1>(q01, q23);
        b = simd::shuffle<2, 3, 2, 3>(q01, q23);
    }

    // The step of each lane from its rate and glide ratio, as fixedStep() forms it.
    static void glideSteps(const double* rate, F glide, I& frames, I& fraction) {
        const __m128d most = _mm_set1_pd(kMaxPositionStep); // also what a step that is not a number becomes
        const __m128d s01 = _mm_min_pd(_mm_mul_pd(_mm_loadu_pd(rate), _mm_cvtps_pd(glide.v)), most);
        const __m128d s23 = _mm_min_pd(
            _mm_mul_pd(_mm_loadu_pd(rate + 2), _mm_cvtps_pd(_mm_movehl_ps(glide.v, glide.v))), most);
        const __m128i w01 = _mm_cvttpd_epi32(s01), w23 = _mm_cvttpd_epi32(s23);
        const __m128d unit = _mm_set1_pd(4294967296.0), half = _mm_set1_pd(2147483648.0);
        const __m128i f01 =
            _mm_cvttpd_epi32(_mm_sub_pd(_mm_mul_pd(_mm_sub_pd(s01, _mm_cvtepi32_pd(w01)), unit), half));
        const __m128i f23 =
            _mm_cvttpd_epi32(_mm_sub_pd(_mm_mul_pd(_mm_sub_pd(s23, _mm_cvtepi32_pd(w23)), unit), half));
        frames.v = _mm_unpacklo_epi64(w01, w23);
        fraction.v =
            _mm_xor_si128(_mm_unpacklo_epi64(f01, f23), _mm_set1_epi32(static_cast<int>(kFractionBias)));
    }

    static void sum(float* sums, float* out, int n) {
        const F4 zero = simd::splat(0.0f);
        int k = 0;
        for (; k + 4 <= n; k += 4) {
            F4 v0 = simd::load(sums + 4 * k), v1 = simd::load(sums + 4 * k + 4);
            F4 v2 = simd::load(sums + 4 * k + 8), v3 = simd::load(sums + 4 * k + 12);
            for (int i = 0; i < 4; ++i) simd::store(sums + 4 * (k + i), zero);
            simd::transpose(v0, v1, v2, v3);
            simd::store(out + k, simd::load(out + k) + ((v0 + v1) + (v2 + v3)));
        }
        for (; k < n; ++k) {
            float* v = sums + 4 * k;
            out[k] += (v[0] + v[1]) + (v[2] + v[3]);
            v[0] = v[1] = v[2] = v[3] = 0.0f;
        }
    }
};

constexpr LaneKernels kSse2 = makeKernels<Sse2Ops>();

} // namespace

const LaneKernels* sse2Kernels() {
    return &kSse2;
}

} // namespace brondel::lanes

#else

const brondel::lanes::LaneKernels* brondel::lanes::sse2Kernels() {
    return nullptr;
}

#endif
