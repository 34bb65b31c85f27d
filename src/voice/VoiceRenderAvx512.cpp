// The AVX-512 form of the voice kernel.
#include "voice/VoiceLanes.h"

const brondel::lanes::LaneKernels* brondel::lanes::avx512Kernels() {
    return nullptr;
}
