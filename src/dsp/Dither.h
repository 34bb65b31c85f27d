#pragma once
// The dither the effects add against denormal values: the 32-bit linear congruential generator
// x' = 214013 x + 2531011, whose bits 16..30 give an integer of -16384..16383 at each step.
#include <cstdint>

namespace brondel {

inline int nextDither(std::uint32_t& seed) {
    seed = seed * 214013u + 2531011u;
    return static_cast<int>((seed >> 16) & 0x7FFF) - 0x4000;
}

// The state after n more steps, by squaring: n steps of x -> a x + c are x -> A x + C with
// A = a^n and C = c (a^(n-1) + ... + a + 1), both built from the binary digits of n.
inline std::uint32_t ditherAfter(std::uint32_t seed, std::uint64_t n) {
    std::uint32_t a = 214013u, c = 2531011u; // one step, then 2, 4, 8, ...
    std::uint32_t A = 1u, C = 0u;            // the steps taken so far
    for (; n != 0; n >>= 1) {
        if (n & 1) {
            A *= a;
            C = C * a + c;
        }
        c *= a + 1u;
        a *= a;
    }
    return seed * A + C;
}

} // namespace brondel
