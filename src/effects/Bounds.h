#pragma once
// Limits for values that index tables and delay lines. Plain comparisons: they compile to min/max
// instructions, where std::fmin and std::fmax are library calls.
namespace brondel {

// x limited to lo..hi; NaN gives lo.
inline float bounded(float x, float lo, float hi) {
    return x > lo ? (x < hi ? x : hi) : lo;
}

} // namespace brondel
