#pragma once
// Four floats side by side (and two doubles): SSE2 where the compiler targets it (every build of the
// plug-in does), and a plain array with the same operations elsewhere, so that each effect keeps one
// form of its loop.
// Only what SSE2 has: no fused multiply-add, no blends, no gathers.
// BRONDEL_EFFECTS_NO_SIMD selects the plain form anyway (to test it).
#if !defined(BRONDEL_EFFECTS_NO_SIMD) &&                                                                     \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define BRONDEL_EFFECTS_SSE2 1
#include <emmintrin.h>
#else
#define BRONDEL_EFFECTS_SSE2 0
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brondel::simd {

#if BRONDEL_EFFECTS_SSE2

struct F4 {
    __m128 v;
};
struct I4 {
    __m128i v;
};

inline F4 set(float a, float b, float c, float d) {
    return {_mm_setr_ps(a, b, c, d)};
}
inline F4 splat(float a) {
    return {_mm_set1_ps(a)};
}
inline F4 zero() {
    return {_mm_setzero_ps()};
}
inline F4 load(const float* p) {
    return {_mm_loadu_ps(p)};
}
inline void store(float* p, F4 a) {
    _mm_storeu_ps(p, a.v);
}
inline F4 operator+(F4 a, F4 b) {
    return {_mm_add_ps(a.v, b.v)};
}
inline F4 operator-(F4 a, F4 b) {
    return {_mm_sub_ps(a.v, b.v)};
}
inline F4 operator*(F4 a, F4 b) {
    return {_mm_mul_ps(a.v, b.v)};
}
inline F4 min(F4 a, F4 b) {
    return {_mm_min_ps(a.v, b.v)};
}
inline F4 max(F4 a, F4 b) {
    return {_mm_max_ps(a.v, b.v)};
}
inline float lane0(F4 a) {
    return _mm_cvtss_f32(a.v);
}
// Lanes a, b of x, then lanes c, d of y (the shufps pattern).
template <int A, int B, int C, int D> inline F4 shuffle(F4 x, F4 y) {
    return {_mm_shuffle_ps(x.v, y.v, _MM_SHUFFLE(D, C, B, A))};
}
// x0 y0 x1 y1 and x2 y2 x3 y3.
inline F4 unpackLow(F4 x, F4 y) {
    return {_mm_unpacklo_ps(x.v, y.v)};
}
// 0 a0 a1 a2.
inline F4 shiftUp(F4 a) {
    return {_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(a.v), 4))};
}
inline F4 sqrt(F4 a) {
    return {_mm_sqrt_ps(a.v)};
}
// All ones in the lanes where a > b, zeros elsewhere; then a lane by lane choice by such a mask.
inline F4 greater(F4 a, F4 b) {
    return {_mm_cmpgt_ps(a.v, b.v)};
}
inline F4 select(F4 mask, F4 whereSet, F4 elsewhere) {
    return {_mm_or_ps(_mm_and_ps(mask.v, whereSet.v), _mm_andnot_ps(mask.v, elsewhere.v))};
}
// f a1 a2 a3.
inline F4 replaceFirst(F4 a, float f) {
    return {_mm_move_ss(a.v, _mm_set1_ps(f))};
}
inline F4 unpackHigh(F4 x, F4 y) {
    return {_mm_unpackhi_ps(x.v, y.v)};
}
// Two floats from memory into lanes 0 and 1, zeros above. (Through the unaligned 64-bit forms: a pair
// need not lie on a multiple of 8 bytes.)
inline F4 loadPair(const float* p) {
    return {_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(p)))};
}
// Lanes 0 and 1 to memory.
inline void storePair(float* p, F4 a) {
    _mm_storel_epi64(reinterpret_cast<__m128i_u*>(p), _mm_castps_si128(a.v));
}
// Two floats from memory into lanes 0, 1 and again 2, 3.
inline F4 loadPairTwice(const float* p) {
    const __m128 v = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(p)));
    return {_mm_movelh_ps(v, v)};
}
// Truncation toward zero, and back.
inline I4 truncate(F4 a) {
    return {_mm_cvttps_epi32(a.v)};
}
inline F4 toFloat(I4 a) {
    return {_mm_cvtepi32_ps(a.v)};
}
inline void store(std::int32_t* p, I4 a) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v);
}
// Non-negative lanes as unsigned indices: they need no sign extension to address memory.
inline void store(std::uint32_t* p, I4 a) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v);
}
// The four lanes' low 16 bits, each to an integer register in one step (pextrw): the index into a
// table of at most 65536 entries, or the lane masked to 0xFFFF.
inline void lowWords(I4 a, std::uint32_t* k) {
    k[0] = static_cast<std::uint32_t>(_mm_extract_epi16(a.v, 0));
    k[1] = static_cast<std::uint32_t>(_mm_extract_epi16(a.v, 2));
    k[2] = static_cast<std::uint32_t>(_mm_extract_epi16(a.v, 4));
    k[3] = static_cast<std::uint32_t>(_mm_extract_epi16(a.v, 6));
}
// Pair number i of a table of pairs, into lanes 0 and 1.
inline F4 loadPairAt(const float* pairs, std::uint32_t i) {
    const char* at = reinterpret_cast<const char*>(pairs) + static_cast<std::size_t>(i) * 8;
    return {_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(at)))};
}
inline I4 setInt(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    return {_mm_setr_epi32(a, b, c, d)};
}
inline I4 loadInt(const std::int32_t* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}
inline I4 splatInt(std::int32_t a) {
    return {_mm_set1_epi32(a)};
}
// Wrapping 32-bit arithmetic, signed or not.
inline I4 operator+(I4 a, I4 b) {
    return {_mm_add_epi32(a.v, b.v)};
}
inline I4 operator-(I4 a, I4 b) {
    return {_mm_sub_epi32(a.v, b.v)};
}
inline I4 operator&(I4 a, I4 b) {
    return {_mm_and_si128(a.v, b.v)};
}
template <int N> inline I4 shiftRight(I4 a) { // logical
    return {_mm_srli_epi32(a.v, N)};
}
inline F4 abs(F4 a) {
    return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)};
}
// 4x4 transpose: the rows a, b, c, d become the columns.
inline void transpose(F4& a, F4& b, F4& c, F4& d) {
    _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v);
}

// Two doubles side by side, for the few recurrences whose state float rounding would make audible.
struct D2 {
    __m128d v;
};
inline D2 set(double a, double b) {
    return {_mm_setr_pd(a, b)};
}
inline D2 splat(double a) {
    return {_mm_set1_pd(a)};
}
inline D2 operator+(D2 a, D2 b) {
    return {_mm_add_pd(a.v, b.v)};
}
inline D2 operator-(D2 a, D2 b) {
    return {_mm_sub_pd(a.v, b.v)};
}
inline D2 operator*(D2 a, D2 b) {
    return {_mm_mul_pd(a.v, b.v)};
}
inline double lane0(D2 a) {
    return _mm_cvtsd_f64(a.v);
}
inline double lane1(D2 a) {
    return _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v));
}
// x0 y0.
inline D2 unpackLow(D2 x, D2 y) {
    return {_mm_unpacklo_pd(x.v, y.v)};
}
// f a1.
inline D2 replaceFirst(D2 a, double f) {
    return {_mm_move_sd(a.v, _mm_set_sd(f))};
}
// Lanes 0 and 1 of a, widened; and back, into lanes 0 and 1 (zeros above).
inline D2 widen(F4 a) {
    return {_mm_cvtps_pd(a.v)};
}
inline F4 narrow(D2 a) {
    return {_mm_cvtpd_ps(a.v)};
}

#else

struct F4 {
    float v[4];
};
struct I4 {
    std::int32_t v[4];
};

inline F4 set(float a, float b, float c, float d) {
    return {{a, b, c, d}};
}
inline F4 splat(float a) {
    return {{a, a, a, a}};
}
inline F4 zero() {
    return splat(0.0f);
}
inline F4 load(const float* p) {
    return {{p[0], p[1], p[2], p[3]}};
}
inline void store(float* p, F4 a) {
    for (int i = 0; i < 4; ++i) p[i] = a.v[i];
}
#define BRONDEL_SIMD_LANEWISE(expr)                                                                          \
    F4 r;                                                                                                    \
    for (int i = 0; i < 4; ++i) r.v[i] = expr;                                                               \
    return r
inline F4 operator+(F4 a, F4 b) {
    BRONDEL_SIMD_LANEWISE(a.v[i] + b.v[i]);
}
inline F4 operator-(F4 a, F4 b) {
    BRONDEL_SIMD_LANEWISE(a.v[i] - b.v[i]);
}
inline F4 operator*(F4 a, F4 b) {
    BRONDEL_SIMD_LANEWISE(a.v[i] * b.v[i]);
}
// As minps and maxps: the second operand when either is NaN.
inline F4 min(F4 a, F4 b) {
    BRONDEL_SIMD_LANEWISE(a.v[i] < b.v[i] ? a.v[i] : b.v[i]);
}
inline F4 max(F4 a, F4 b) {
    BRONDEL_SIMD_LANEWISE(a.v[i] > b.v[i] ? a.v[i] : b.v[i]);
}
#undef BRONDEL_SIMD_LANEWISE
inline float lane0(F4 a) {
    return a.v[0];
}
template <int A, int B, int C, int D> inline F4 shuffle(F4 x, F4 y) {
    return {{x.v[A], x.v[B], y.v[C], y.v[D]}};
}
inline F4 unpackLow(F4 x, F4 y) {
    return {{x.v[0], y.v[0], x.v[1], y.v[1]}};
}
inline F4 shiftUp(F4 a) {
    return {{0.0f, a.v[0], a.v[1], a.v[2]}};
}
inline F4 sqrt(F4 a) {
    F4 r;
    for (int i = 0; i < 4; ++i) r.v[i] = std::sqrt(a.v[i]);
    return r;
}
// The mask as a lane of all ones (NaN) or zero; only select() reads it.
inline F4 greater(F4 a, F4 b) {
    F4 r;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t bits = a.v[i] > b.v[i] ? 0xFFFFFFFFu : 0u;
        std::memcpy(&r.v[i], &bits, 4);
    }
    return r;
}
inline F4 select(F4 mask, F4 whereSet, F4 elsewhere) {
    F4 r;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &mask.v[i], 4);
        r.v[i] = bits ? whereSet.v[i] : elsewhere.v[i];
    }
    return r;
}
inline F4 replaceFirst(F4 a, float f) {
    return {{f, a.v[1], a.v[2], a.v[3]}};
}
inline F4 unpackHigh(F4 x, F4 y) {
    return {{x.v[2], y.v[2], x.v[3], y.v[3]}};
}
inline F4 loadPair(const float* p) {
    return {{p[0], p[1], 0.0f, 0.0f}};
}
inline void storePair(float* p, F4 a) {
    p[0] = a.v[0];
    p[1] = a.v[1];
}
inline F4 loadPairTwice(const float* p) {
    return {{p[0], p[1], p[0], p[1]}};
}
// cvttps2dq gives 0x80000000 for what does not fit; the callers keep their values in range.
inline I4 truncate(F4 a) {
    I4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] =
            a.v[i] > -2147483648.0f && a.v[i] < 2147483648.0f ? static_cast<std::int32_t>(a.v[i]) : INT32_MIN;
    return r;
}
inline F4 toFloat(I4 a) {
    return {{static_cast<float>(a.v[0]), static_cast<float>(a.v[1]), static_cast<float>(a.v[2]),
             static_cast<float>(a.v[3])}};
}
inline void store(std::int32_t* p, I4 a) {
    std::memcpy(p, a.v, sizeof a.v);
}
inline void store(std::uint32_t* p, I4 a) {
    std::memcpy(p, a.v, sizeof a.v);
}
inline void lowWords(I4 a, std::uint32_t* k) {
    for (int i = 0; i < 4; ++i) k[i] = static_cast<std::uint32_t>(a.v[i]) & 0xFFFFu;
}
inline F4 loadPairAt(const float* pairs, std::uint32_t i) {
    return {{pairs[2 * i], pairs[2 * i + 1], 0.0f, 0.0f}};
}
inline I4 setInt(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    return {{a, b, c, d}};
}
inline I4 loadInt(const std::int32_t* p) {
    return {{p[0], p[1], p[2], p[3]}};
}
inline I4 splatInt(std::int32_t a) {
    return {{a, a, a, a}};
}
#define BRONDEL_SIMD_INTWISE(expr)                                                                           \
    I4 r;                                                                                                    \
    for (int i = 0; i < 4; ++i) r.v[i] = static_cast<std::int32_t>(expr);                                    \
    return r
inline I4 operator+(I4 a, I4 b) {
    BRONDEL_SIMD_INTWISE(static_cast<std::uint32_t>(a.v[i]) + static_cast<std::uint32_t>(b.v[i]));
}
inline I4 operator-(I4 a, I4 b) {
    BRONDEL_SIMD_INTWISE(static_cast<std::uint32_t>(a.v[i]) - static_cast<std::uint32_t>(b.v[i]));
}
inline I4 operator&(I4 a, I4 b) {
    BRONDEL_SIMD_INTWISE(a.v[i] & b.v[i]);
}
template <int N> inline I4 shiftRight(I4 a) {
    BRONDEL_SIMD_INTWISE(static_cast<std::uint32_t>(a.v[i]) >> N);
}
#undef BRONDEL_SIMD_INTWISE
inline F4 abs(F4 a) {
    F4 r;
    for (int i = 0; i < 4; ++i) r.v[i] = std::fabs(a.v[i]);
    return r;
}
inline void transpose(F4& a, F4& b, F4& c, F4& d) {
    const F4 r[4] = {a, b, c, d};
    F4* out[4] = {&a, &b, &c, &d};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[i]->v[j] = r[j].v[i];
}

struct D2 {
    double v[2];
};
inline D2 set(double a, double b) {
    return {{a, b}};
}
inline D2 splat(double a) {
    return {{a, a}};
}
inline D2 operator+(D2 a, D2 b) {
    return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}};
}
inline D2 operator-(D2 a, D2 b) {
    return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}};
}
inline D2 operator*(D2 a, D2 b) {
    return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}};
}
inline double lane0(D2 a) {
    return a.v[0];
}
inline double lane1(D2 a) {
    return a.v[1];
}
inline D2 unpackLow(D2 x, D2 y) {
    return {{x.v[0], y.v[0]}};
}
inline D2 replaceFirst(D2 a, double f) {
    return {{f, a.v[1]}};
}
inline D2 widen(F4 a) {
    return {{a.v[0], a.v[1]}};
}
inline F4 narrow(D2 a) {
    return {{static_cast<float>(a.v[0]), static_cast<float>(a.v[1]), 0.0f, 0.0f}};
}

#endif

// A float operand stands for the same value in every lane.
inline F4 operator+(F4 a, float b) {
    return a + splat(b);
}
inline F4 operator+(float a, F4 b) {
    return splat(a) + b;
}
inline F4 operator-(F4 a, float b) {
    return a - splat(b);
}
inline F4 operator-(float a, F4 b) {
    return splat(a) - b;
}
inline F4 operator*(F4 a, float b) {
    return a * splat(b);
}
inline F4 operator*(float a, F4 b) {
    return splat(a) * b;
}

// Unsigned 32-bit values to floats, each rounded once as a scalar conversion rounds it: both halves
// convert exactly and their sum rounds.
inline F4 fromUnsigned(I4 a) {
    const F4 high = toFloat(shiftRight<16>(a)) * splat(65536.0f);
    return high + toFloat(a & splatInt(0xFFFF));
}

// The square root of a value that is never negative, without the library's check for errors.
inline float squareRoot(float x) {
#if BRONDEL_EFFECTS_SSE2
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set1_ps(x)));
#else
    return std::sqrt(x);
#endif
}

// The largest and the smallest lane.
inline float maxLanes(F4 a) {
    const F4 b = max(a, shuffle<2, 3, 2, 3>(a, a));
    return lane0(max(b, shuffle<1, 1, 1, 1>(b, b)));
}
inline float minLanes(F4 a) {
    const F4 b = min(a, shuffle<2, 3, 2, 3>(a, a));
    return lane0(min(b, shuffle<1, 1, 1, 1>(b, b)));
}

// Lane i of a (0..3), through memory: for the few places that need one lane other than the first.
inline float lane(F4 a, int i) {
    float t[4];
    store(t, a);
    return t[i];
}

// Linear interpolation at four indices in a table of (value, step to the next value) pairs, one load
// a lane. The indices must already lie within the table: the caller clamps them.
inline F4 lookupPairs(const float* pairs, F4 index) {
    const I4 whole = truncate(index);
    const F4 fraction = index - toFloat(whole);
    std::uint32_t k[4];
    lowWords(whole, k);
    const F4 p01 = unpackLow(loadPairAt(pairs, k[0]), loadPairAt(pairs, k[1]));
    const F4 p23 = unpackLow(loadPairAt(pairs, k[2]), loadPairAt(pairs, k[3]));
    return shuffle<0, 1, 0, 1>(p01, p23) + shuffle<2, 3, 2, 3>(p01, p23) * fraction;
}

} // namespace brondel::simd
