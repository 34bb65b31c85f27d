// The sixteen-lane form of the voice kernel: AVX-512, chosen at run time where the processor has it.
#include "dsp/Simd16.h"
#include "dsp/Simd8.h"
#include "voice/Prefetch.h"
#include "voice/VoiceLanes.h"
#include "voice/VoiceRender.h"

#if BRONDEL_WIDE_VECTORS
BRONDEL_AVX512_BEGIN
#include "voice/LaneKernel.h"

namespace brondel::lanes {

namespace {

using simd16::F16;
using simd16::I16;

struct Avx512Ops {
    static constexpr int kWidth = 16;
    using F = F16;
    using I = I16;

    static F loadF(const float* p) { return simd16::load(p); }
    static void storeF(float* p, F a) { simd16::store(p, a); }
    static I loadI(const std::int32_t* p) { return simd16::loadInt(p); }
    static I loadU(const std::uint32_t* p) { return simd16::loadInt(p); }
    static void storeI(std::int32_t* p, I a) { simd16::store(p, a); }
    static void storeU(std::uint32_t* p, I a) { simd16::store(p, a); }
    static F splatF(float a) { return simd16::splat(a); }
    static F toFloat(I a) { return simd16::toFloat(a); }
    static F mulAdd(F a, F b, F c) { return simd16::mulAdd(a, b, c); }
    static F mulSub(F a, F b, F c) { return simd16::mulSub(a, b, c); }
    static I carry(I frames, I before, I after) {
        return simd16::addWhere(simd16::greater(before, after), frames, simd16::splatInt(1));
    }
    static I wrap(I frames, I last, I length) {
        return simd16::subWhere(simd16::greater(frames, last), frames, length);
    }

    // Indexes of a two-source permute: the even elements of both sources, and the odd ones.
    static __m512i evenElements() {
        return _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    }
    static __m512i oddElements() {
        return _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    }

    static __m128 pair(const float* p, const float* q) {
        return _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
                            reinterpret_cast<const __m64*>(q));
    }
    static __m512 quad(const __m128 q[4]) {
        const __m256 lo = _mm256_insertf128_ps(_mm256_castps128_ps256(q[0]), q[1], 1);
        const __m256 hi = _mm256_insertf128_ps(_mm256_castps128_ps256(q[2]), q[3], 1);
        return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
    }
    // Each lane's frame and the next: one 64-bit load a lane, then the frames and their successors
    // sorted apart across the two halves.
    static void pairs(const float* const* data, I frames, F& a, F& b) {
        alignas(64) std::uint32_t at[16];
        simd16::store(at, frames);
        __m128 q[8];
        for (int j = 0; j < 8; ++j) q[j] = pair(data[2 * j] + at[2 * j], data[2 * j + 1] + at[2 * j + 1]);
        const __m512 lo = quad(q), hi = quad(q + 4); // a0 b0 a1 b1 ... a7 b7, a8 b8 ... a15 b15
        a.v = _mm512_permutex2var_ps(lo, evenElements(), hi);
        b.v = _mm512_permutex2var_ps(lo, oddElements(), hi);
    }

    // Windows: sixteen samples of a lane from 32 frames at its position. Steps below 1.9 frames keep
    // the block's last pair (at most 1 + 15 x 1.9 frames on) inside them.
    static constexpr double kWindowStep = 1.9;
    // Each window read starts fetching what the lane reads this far on (eight reads at one frame a step),
    // so the processor's own fetching, which loses its streams between calls, need not keep up.
    static constexpr int kAheadFrames = 128;
    struct Window {
        alignas(64) std::uint32_t low[16][16]; // per lane, k steps' fraction bits (k = 0..15) ...
        alignas(64) std::int32_t high[16][16]; // ... and whole frames
        I blockFrames, blockFraction;          // sixteen steps, across the lanes
    };
    static void prepareWindow(I stepFrames, I stepFraction, Window& w) {
        alignas(64) std::int32_t frames[16];
        alignas(64) std::uint32_t fraction[16];
        simd16::store(frames, stepFrames);
        simd16::store(fraction, stepFraction);
        const __m512i k0 = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7),
                      k1 = _mm512_setr_epi64(8, 9, 10, 11, 12, 13, 14, 15);
        for (int l = 0; l < 16; ++l) {
            const __m512i s = _mm512_set1_epi64(static_cast<long long>(
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(frames[l])) << 32) | fraction[l]));
            const __m512i p0 = _mm512_mullo_epi64(k0, s), p1 = _mm512_mullo_epi64(k1, s);
            // The products' low and high halves, each gathered from both products by one permute.
            _mm512_store_si512(w.low[l], _mm512_permutex2var_epi32(p0, evenElements(), p1));
            _mm512_store_si512(w.high[l], _mm512_permutex2var_epi32(p0, oddElements(), p1));
        }
        w.blockFraction.v = _mm512_slli_epi32(stepFraction.v, 4);
        w.blockFrames.v =
            _mm512_or_si512(_mm512_slli_epi32(stepFrames.v, 4), _mm512_srli_epi32(stepFraction.v, 28));
    }
    // The interpolated samples of the next sixteen steps: xs[k] holds step k of every lane.
    static void readWindow(const float* const* data, I frames, I fraction, const Window& w, F xs[16]) {
        alignas(64) std::uint32_t at[16];
        alignas(64) std::int32_t biased[16];
        simd16::store(at, frames);
        simd16::store(biased, fraction);
        const __m512i one = _mm512_set1_epi32(1);
        const __m512 scale = _mm512_set1_ps(0x1p-32f), half = _mm512_set1_ps(0.5f);
        __m512 x[16];
        for (int l = 0; l < 16; ++l) {
            const __m512i f = _mm512_set1_epi32(biased[l]);
            const __m512i low = _mm512_add_epi32(f, _mm512_load_si512(w.low[l]));
            const __m512i high = _mm512_load_si512(w.high[l]);
            // The frame of each step: whole frames on, plus the carry of the fraction.
            const __m512i offset = _mm512_mask_add_epi32(high, _mm512_cmpgt_epi32_mask(f, low), high, one);
            const float* p = data[l] + at[l];
            // What the lane reads kAheadFrames on: two lines a read cover the 30.4 frames it moves at most.
            prefetchRead(p + kAheadFrames);
            prefetchRead(p + kAheadFrames + 16);
            const __m512 w0 = _mm512_loadu_ps(p), w1 = _mm512_loadu_ps(p + 16);
            const __m512 a = _mm512_permutex2var_ps(w0, offset, w1);
            const __m512 b = _mm512_permutex2var_ps(w0, _mm512_add_epi32(offset, one), w1);
            x[l] = _mm512_fmadd_ps(_mm512_sub_ps(b, a), _mm512_fmadd_ps(_mm512_cvtepi32_ps(low), scale, half),
                                   a);
        }
        simd16::transpose(x);
        for (int k = 0; k < 16; ++k) xs[k].v = x[k];
    }

    // The step of each lane from its rate and glide ratio, as fixedStep() forms it.
    static void glideSteps(const double* rate, F glide, I& frames, I& fraction) {
        const __m512d most =
            _mm512_set1_pd(kMaxPositionStep); // also what a step that is not a number becomes
        const __m512d unit = _mm512_set1_pd(4294967296.0), half = _mm512_set1_pd(2147483648.0);
        __m256i whole[2], rest[2];
        for (int h = 0; h < 2; ++h) {
            const __m256 g = h == 0 ? _mm512_castps512_ps256(glide.v) : _mm512_extractf32x8_ps(glide.v, 1);
            const __m512d s =
                _mm512_min_pd(_mm512_mul_pd(_mm512_loadu_pd(rate + 8 * h), _mm512_cvtps_pd(g)), most);
            whole[h] = _mm512_cvttpd_epi32(s);
            rest[h] = _mm512_cvttpd_epi32(
                _mm512_sub_pd(_mm512_mul_pd(_mm512_sub_pd(s, _mm512_cvtepi32_pd(whole[h])), unit), half));
        }
        frames.v = _mm512_inserti64x4(_mm512_castsi256_si512(whole[0]), whole[1], 1);
        fraction.v = _mm512_xor_si512(_mm512_inserti64x4(_mm512_castsi256_si512(rest[0]), rest[1], 1),
                                      _mm512_set1_epi32(static_cast<int>(kFractionBias)));
    }

    // Each sample's two halves first, then eight samples at a time across.
    static void sum(float* sums, float* out, int n) {
        const F16 zero = simd16::splat(0.0f);
        int k = 0;
        for (; k + 8 <= n; k += 8) {
            simd8::F8 r[8];
            for (int i = 0; i < 8; ++i) {
                r[i] = simd8::load(sums + 16 * (k + i)) + simd8::load(sums + 16 * (k + i) + 8);
                simd16::store(sums + 16 * (k + i), zero);
            }
            simd8::transpose(r);
            const simd8::F8 s = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
            simd8::store(out + k, simd8::load(out + k) + s);
        }
        for (; k < n; ++k) {
            float* v = sums + 16 * k;
            float h[8];
            for (int i = 0; i < 8; ++i) h[i] = v[i] + v[i + 8];
            out[k] += ((h[0] + h[1]) + (h[2] + h[3])) + ((h[4] + h[5]) + (h[6] + h[7]));
            for (int i = 0; i < 16; ++i) v[i] = 0.0f;
        }
    }
};

constexpr LaneKernels kAvx512 = makeWindowedKernels<Avx512Ops>();

} // namespace

} // namespace brondel::lanes
BRONDEL_TARGET_END

// Outside the region: baseline callers ask for the table before they know the processor has AVX-512.
const brondel::lanes::LaneKernels* brondel::lanes::avx512Kernels() {
    return &kAvx512;
}

#else

const brondel::lanes::LaneKernels* brondel::lanes::avx512Kernels() {
    return nullptr;
}

#endif
