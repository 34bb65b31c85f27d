#pragma once
// What the processor this process runs on can execute, asked once. Kernels compiled for wider vector
// units than the build's baseline are chosen from this at run time.
namespace brondel::simd {

struct CpuFeatures {
    bool sse2 = false;
    bool avx2Fma = false; // AVX2 and FMA, with the operating system saving the 256-bit registers
    bool avx512 = false;  // AVX-512 F, VL, DQ and BW, with the 512-bit and mask registers saved
};

// Any thread; the first call asks the processor.
const CpuFeatures& cpuFeatures();

} // namespace brondel::simd
