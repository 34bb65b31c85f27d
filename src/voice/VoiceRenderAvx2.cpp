// The eight-lane form of the voice kernel: AVX2, chosen at run time where the processor has it.
#include "dsp/Simd8.h"
#include "voice/VoiceLanes.h"
#include "voice/VoiceRender.h"

#if BRONDEL_WIDE_VECTORS
BRONDEL_AVX2_BEGIN
#include "voice/LaneKernel.h"

namespace brondel::lanes {

namespace {

using simd8::F8;
using simd8::I8;

struct Avx2Ops {
    static constexpr int kWidth = 8;
    using F = F8;
    using I = I8;

    static F loadF(const float* p) { return simd8::load(p); }
    static void storeF(float* p, F a) { simd8::store(p, a); }
    static I loadI(const std::int32_t* p) { return simd8::loadInt(p); }
    static I loadU(const std::uint32_t* p) { return simd8::loadInt(p); }
    static void storeI(std::int32_t* p, I a) { simd8::store(p, a); }
    static void storeU(std::uint32_t* p, I a) { simd8::store(p, a); }
    static F splatF(float a) { return simd8::splat(a); }
    static I greater(I a, I b) { return simd8::greater(a, b); }
    // The compare gives -1 where the fraction carried.
    static I carry(I frames, I before, I after) { return frames - greater(before, after); }
    static I wrap(I frames, I last, I length) { return frames - (greater(frames, last) & length); }
    static F toFloat(I a) { return simd8::toFloat(a); }
    static F mulAdd(F a, F b, F c) { return simd8::mulAdd(a, b, c); }
    static F mulSub(F a, F b, F c) { return simd8::mulSub(a, b, c); }

    // Each lane's frame and the next: one 64-bit load a lane, two lanes to a 128-bit register, then
    // the frames and their successors sorted apart. (The gather instructions are slower here.)
    static __m128 pair(const float* p, const float* q) {
        return _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
                            reinterpret_cast<const __m64*>(q));
    }
    static void pairs(const float* const* data, I frames, F& a, F& b) {
        alignas(32) std::uint32_t at[8];
        simd8::store(at, frames);
        const __m128 q01 = pair(data[0] + at[0], data[1] + at[1]); // a0 b0 a1 b1
        const __m128 q23 = pair(data[2] + at[2], data[3] + at[3]);
        const __m128 q45 = pair(data[4] + at[4], data[5] + at[5]);
        const __m128 q67 = pair(data[6] + at[6], data[7] + at[7]);
        const __m256 lo =
            _mm256_insertf128_ps(_mm256_castps128_ps256(q01), q45, 1); // a0 b0 a1 b1 | a4 b4 a5 b5
        const __m256 hi = _mm256_insertf128_ps(_mm256_castps128_ps256(q23), q67, 1);
        a.v = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        b.v = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    }

    // The step of each lane from its rate and glide ratio, as fixedStep() forms it.
    static void glideSteps(const double* rate, F glide, I& frames, I& fraction) {
        const __m256d most =
            _mm256_set1_pd(kMaxPositionStep); // also what a step that is not a number becomes
        const __m256d unit = _mm256_set1_pd(4294967296.0), half = _mm256_set1_pd(2147483648.0);
        __m128i whole[2], rest[2];
        for (int h = 0; h < 2; ++h) {
            const __m128 g = h == 0 ? _mm256_castps256_ps128(glide.v) : _mm256_extractf128_ps(glide.v, 1);
            const __m256d s =
                _mm256_min_pd(_mm256_mul_pd(_mm256_loadu_pd(rate + 4 * h), _mm256_cvtps_pd(g)), most);
            whole[h] = _mm256_cvttpd_epi32(s);
            rest[h] = _mm256_cvttpd_epi32(
                _mm256_sub_pd(_mm256_mul_pd(_mm256_sub_pd(s, _mm256_cvtepi32_pd(whole[h])), unit), half));
        }
        frames.v = _mm256_set_m128i(whole[1], whole[0]);
        fraction.v = _mm256_xor_si256(_mm256_set_m128i(rest[1], rest[0]),
                                      _mm256_set1_epi32(static_cast<int>(kFractionBias)));
    }

    static void sum(float* sums, float* out, int n) {
        const F8 zero = simd8::splat(0.0f);
        int k = 0;
        for (; k + 8 <= n; k += 8) {
            F8 r[8];
            for (int i = 0; i < 8; ++i) {
                r[i] = simd8::load(sums + 8 * (k + i));
                simd8::store(sums + 8 * (k + i), zero);
            }
            simd8::transpose(r);
            const F8 s = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
            simd8::store(out + k, simd8::load(out + k) + s);
        }
        for (; k < n; ++k) {
            float* v = sums + 8 * k;
            out[k] += ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
            for (int i = 0; i < 8; ++i) v[i] = 0.0f;
        }
    }
};

constexpr LaneKernels kAvx2 = makeKernels<Avx2Ops>();

} // namespace

} // namespace brondel::lanes
BRONDEL_TARGET_END

// Outside the region: baseline callers ask for the table before they know the processor has AVX2.
const brondel::lanes::LaneKernels* brondel::lanes::avx2Kernels() {
    return &kAvx2;
}

#else

const brondel::lanes::LaneKernels* brondel::lanes::avx2Kernels() {
    return nullptr;
}

#endif
