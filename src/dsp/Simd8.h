#pragma once
// Eight floats side by side in AVX2 registers: the vocabulary of dsp/Simd.h one size up, for kernels
// chosen at run time on processors that have AVX2 and FMA. Every function here is compiled for that
// instruction set (see dsp/TargetRegion.h), so it may only be called from code in such a region.
#include "dsp/TargetRegion.h"

#if BRONDEL_WIDE_VECTORS
#include <cstdint>
#include <immintrin.h>

BRONDEL_AVX2_BEGIN
namespace brondel::simd8 {

struct F8 {
    __m256 v;
};
struct I8 {
    __m256i v;
};

inline F8 splat(float a) {
    return {_mm256_set1_ps(a)};
}
inline F8 zero() {
    return {_mm256_setzero_ps()};
}
inline F8 load(const float* p) {
    return {_mm256_loadu_ps(p)};
}
inline void store(float* p, F8 a) {
    _mm256_storeu_ps(p, a.v);
}
inline F8 operator+(F8 a, F8 b) {
    return {_mm256_add_ps(a.v, b.v)};
}
inline F8 operator-(F8 a, F8 b) {
    return {_mm256_sub_ps(a.v, b.v)};
}
inline F8 operator*(F8 a, F8 b) {
    return {_mm256_mul_ps(a.v, b.v)};
}
// a * b + c rounded once.
inline F8 mulAdd(F8 a, F8 b, F8 c) {
    return {_mm256_fmadd_ps(a.v, b.v, c.v)};
}
// a * b - c rounded once.
inline F8 mulSub(F8 a, F8 b, F8 c) {
    return {_mm256_fmsub_ps(a.v, b.v, c.v)};
}
inline F8 min(F8 a, F8 b) {
    return {_mm256_min_ps(a.v, b.v)};
}
inline F8 max(F8 a, F8 b) {
    return {_mm256_max_ps(a.v, b.v)};
}

inline I8 splatInt(std::int32_t a) {
    return {_mm256_set1_epi32(a)};
}
inline I8 loadInt(const std::int32_t* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
}
inline I8 loadInt(const std::uint32_t* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
}
inline void store(std::int32_t* p, I8 a) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v);
}
inline void store(std::uint32_t* p, I8 a) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v);
}
// Wrapping 32-bit arithmetic, signed or not.
inline I8 operator+(I8 a, I8 b) {
    return {_mm256_add_epi32(a.v, b.v)};
}
inline I8 operator-(I8 a, I8 b) {
    return {_mm256_sub_epi32(a.v, b.v)};
}
inline I8 operator&(I8 a, I8 b) {
    return {_mm256_and_si256(a.v, b.v)};
}
inline I8 operator^(I8 a, I8 b) {
    return {_mm256_xor_si256(a.v, b.v)};
}
// All ones in the lanes where a > b (signed), zeros elsewhere.
inline I8 greater(I8 a, I8 b) {
    return {_mm256_cmpgt_epi32(a.v, b.v)};
}
// Truncation toward zero, and back.
inline I8 truncate(F8 a) {
    return {_mm256_cvttps_epi32(a.v)};
}
inline F8 toFloat(I8 a) {
    return {_mm256_cvtepi32_ps(a.v)};
}

// 8x8 transpose: row i of the input becomes column i.
inline void transpose(F8 r[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0].v, r[1].v), t1 = _mm256_unpackhi_ps(r[0].v, r[1].v);
    const __m256 t2 = _mm256_unpacklo_ps(r[2].v, r[3].v), t3 = _mm256_unpackhi_ps(r[2].v, r[3].v);
    const __m256 t4 = _mm256_unpacklo_ps(r[4].v, r[5].v), t5 = _mm256_unpackhi_ps(r[4].v, r[5].v);
    const __m256 t6 = _mm256_unpacklo_ps(r[6].v, r[7].v), t7 = _mm256_unpackhi_ps(r[6].v, r[7].v);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0].v = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1].v = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2].v = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3].v = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4].v = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5].v = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6].v = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7].v = _mm256_permute2f128_ps(s3, s7, 0x31);
}

} // namespace brondel::simd8
BRONDEL_TARGET_END

#endif
