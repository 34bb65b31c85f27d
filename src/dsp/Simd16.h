#pragma once
// Sixteen floats side by side in AVX-512 registers: the vocabulary of dsp/Simd8.h one size up, for
// kernels chosen at run time on processors with AVX-512 (F, VL, DQ, BW). Every function here is compiled
// for that instruction set (see dsp/TargetRegion.h), so it may only be called from code in such a region.
// Compares answer lane masks rather than vectors of ones, as the instruction set does.
#include "dsp/TargetRegion.h"

#if BRONDEL_WIDE_VECTORS
#include <cstdint>
#include <immintrin.h>

BRONDEL_AVX512_BEGIN
namespace brondel::simd16 {

struct F16 {
    __m512 v;
};
struct I16 {
    __m512i v;
};
using Mask = __mmask16;

inline F16 splat(float a) {
    return {_mm512_set1_ps(a)};
}
inline F16 zero() {
    return {_mm512_setzero_ps()};
}
inline F16 load(const float* p) {
    return {_mm512_loadu_ps(p)};
}
inline void store(float* p, F16 a) {
    _mm512_storeu_ps(p, a.v);
}
inline F16 operator+(F16 a, F16 b) {
    return {_mm512_add_ps(a.v, b.v)};
}
inline F16 operator-(F16 a, F16 b) {
    return {_mm512_sub_ps(a.v, b.v)};
}
inline F16 operator*(F16 a, F16 b) {
    return {_mm512_mul_ps(a.v, b.v)};
}
// a * b + c and a * b - c, rounded once.
inline F16 mulAdd(F16 a, F16 b, F16 c) {
    return {_mm512_fmadd_ps(a.v, b.v, c.v)};
}
inline F16 mulSub(F16 a, F16 b, F16 c) {
    return {_mm512_fmsub_ps(a.v, b.v, c.v)};
}

inline I16 splatInt(std::int32_t a) {
    return {_mm512_set1_epi32(a)};
}
inline I16 loadInt(const std::int32_t* p) {
    return {_mm512_loadu_si512(p)};
}
inline I16 loadInt(const std::uint32_t* p) {
    return {_mm512_loadu_si512(p)};
}
inline void store(std::int32_t* p, I16 a) {
    _mm512_storeu_si512(p, a.v);
}
inline void store(std::uint32_t* p, I16 a) {
    _mm512_storeu_si512(p, a.v);
}
// Wrapping 32-bit arithmetic, signed or not.
inline I16 operator+(I16 a, I16 b) {
    return {_mm512_add_epi32(a.v, b.v)};
}
inline I16 operator-(I16 a, I16 b) {
    return {_mm512_sub_epi32(a.v, b.v)};
}
inline I16 operator^(I16 a, I16 b) {
    return {_mm512_xor_si512(a.v, b.v)};
}
// The lanes where a > b (signed).
inline Mask greater(I16 a, I16 b) {
    return _mm512_cmpgt_epi32_mask(a.v, b.v);
}
// a + b in the lanes of the mask, a elsewhere; a - b likewise.
inline I16 addWhere(Mask m, I16 a, I16 b) {
    return {_mm512_mask_add_epi32(a.v, m, a.v, b.v)};
}
inline I16 subWhere(Mask m, I16 a, I16 b) {
    return {_mm512_mask_sub_epi32(a.v, m, a.v, b.v)};
}
inline F16 toFloat(I16 a) {
    return {_mm512_cvtepi32_ps(a.v)};
}

// 16x16 transpose: row i of the input becomes column i.
inline void transpose(__m512 r[16]) {
    __m512 t[16], u[16];
    for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm512_unpacklo_ps(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm512_unpackhi_ps(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i) {
        const __m512d t0 = _mm512_castps_pd(t[4 * i]), t1 = _mm512_castps_pd(t[4 * i + 1]);
        const __m512d t2 = _mm512_castps_pd(t[4 * i + 2]), t3 = _mm512_castps_pd(t[4 * i + 3]);
        u[4 * i] = _mm512_castpd_ps(_mm512_unpacklo_pd(t0, t2));
        u[4 * i + 1] = _mm512_castpd_ps(_mm512_unpackhi_pd(t0, t2));
        u[4 * i + 2] = _mm512_castpd_ps(_mm512_unpacklo_pd(t1, t3));
        u[4 * i + 3] = _mm512_castpd_ps(_mm512_unpackhi_pd(t1, t3));
    }
    // u[4i + j] now holds, in its 128-bit block q, elements 4i .. 4i+3 of column 4q + j.
    for (int j = 0; j < 4; ++j) {
        const __m512 a = _mm512_shuffle_f32x4(u[j], u[4 + j], 0x88),
                     b = _mm512_shuffle_f32x4(u[j], u[4 + j], 0xDD);
        const __m512 c = _mm512_shuffle_f32x4(u[8 + j], u[12 + j], 0x88);
        const __m512 d = _mm512_shuffle_f32x4(u[8 + j], u[12 + j], 0xDD);
        r[j] = _mm512_shuffle_f32x4(a, c, 0x88);
        r[j + 8] = _mm512_shuffle_f32x4(a, c, 0xDD);
        r[j + 4] = _mm512_shuffle_f32x4(b, d, 0x88);
        r[j + 12] = _mm512_shuffle_f32x4(b, d, 0xDD);
    }
}

} // namespace brondel::simd16
BRONDEL_TARGET_END

#endif
