#pragma once
// A hint for memory the audio thread reads soon: the processor starts fetching it and goes on.
// Nothing is read, and an address past the end of an array is harmless.

// Functions that only prefetch are inlined always: the compiler has dropped the calls of such a
// function that it did not inline, as if they did nothing.
#if defined(__GNUC__) || defined(__clang__)
#define BRONDEL_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define BRONDEL_ALWAYS_INLINE inline
#endif

namespace brondel {

BRONDEL_ALWAYS_INLINE void prefetchRead(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, 0, 2);
#else
    (void)p;
#endif
}

} // namespace brondel
