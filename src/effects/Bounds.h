#pragma once
// Limits for values that index tables and delay lines, as min/max instructions without branches (the
// compiler keeps plain comparisons as jumps, which mispredict on a clipping signal).
#include "dsp/Simd.h"

namespace brondel {

// x limited to lo..hi (lo < hi); NaN gives lo.
inline float bounded(float x, float lo, float hi) {
#if BRONDEL_EFFECTS_SSE2
    // maxss answers its second operand when either is NaN. (Broadcasts, since a vector with zeros
    // above the value would cost a trip through an integer register.)
    return _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set1_ps(x), _mm_set1_ps(lo)), _mm_set1_ps(hi)));
#else
    const float atLeastLo = x > lo ? x : lo;
    return atLeastLo < hi ? atLeastLo : hi;
#endif
}

} // namespace brondel
