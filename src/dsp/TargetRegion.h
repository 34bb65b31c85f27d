#pragma once
// Regions of code compiled for a wider instruction set than the build's baseline, for kernels that are
// chosen at run time from what the processor can do (dsp/CpuFeatures.h). Every function defined
// between a region's two marks may use that instruction set, and must only be called where the
// processor has it. Standard headers and anything shared with baseline code are included before a
// region opens, so that no inline function common to both is ever compiled with the wider set; the
// vector headers (Simd8.h, Simd16.h) open their own region and are included outside any other, so
// every copy of their functions the linker may keep is compiled alike.
//
// BRONDEL_WIDE_VECTORS is 1 where the AVX2 and AVX-512 forms are built: 64-bit x86 with GCC or clang.
// (Elsewhere, the 32-bit build among them, the SSE2 form is the widest.)
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define BRONDEL_WIDE_VECTORS 1
#else
#define BRONDEL_WIDE_VECTORS 0
#endif

// clang-format off
#define BRONDEL_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define BRONDEL_AVX2_BEGIN \
    BRONDEL_PRAGMA(clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function))
#define BRONDEL_AVX512_BEGIN \
    BRONDEL_PRAGMA(clang attribute push(__attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma"))), apply_to = function))
#define BRONDEL_TARGET_END BRONDEL_PRAGMA(clang attribute pop)
#else
#define BRONDEL_AVX2_BEGIN BRONDEL_PRAGMA(GCC push_options) BRONDEL_PRAGMA(GCC target("avx2,fma"))
#define BRONDEL_AVX512_BEGIN \
    BRONDEL_PRAGMA(GCC push_options) BRONDEL_PRAGMA(GCC target("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma"))
#define BRONDEL_TARGET_END BRONDEL_PRAGMA(GCC pop_options)
#endif
// clang-format on
