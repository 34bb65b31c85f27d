#pragma once
// Stretches of a circular delay line set to one value at once: what a skipped section's line holds
// where silence would have been written. The lines keep `guard` entries past their end that repeat
// the first ones.
#include <algorithm>

namespace brondel {

// `count` entries from `pos` down (pos, pos - 1, ...), wrapping in a line of `size` (a power of two).
inline void fillBackwards(float* line, int size, int guard, int pos, int count, float value) {
    count = std::min(count, size);
    const int first = pos - count + 1;
    if (first >= 0) {
        std::fill(line + first, line + pos + 1, value);
    } else {
        std::fill(line, line + pos + 1, value);
        std::fill(line + size + first, line + size, value);
    }
    for (int i = 0; i < guard; ++i) line[size + i] = line[i];
}

// `count` entries from `pos` up (pos, pos + 1, ...), wrapping likewise.
inline void fillForwards(float* line, int size, int guard, int pos, int count, float value) {
    count = std::min(count, size);
    const int end = pos + count;
    if (end <= size) {
        std::fill(line + pos, line + end, value);
    } else {
        std::fill(line + pos, line + size, value);
        std::fill(line, line + end - size, value);
    }
    for (int i = 0; i < guard; ++i) line[size + i] = line[i];
}

} // namespace brondel
