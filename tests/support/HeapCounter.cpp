/*
 * Counts heap calls by replacing the global operator new and delete and, with glibc outside
 * sanitizer builds, malloc and its relatives. Each replacement reports to countAlloc or countFree
 * and then passes the request on to the real allocator. The flag and both counters are shared by
 * the whole process, so a second start wipes the first count.
 */
#include "support/HeapCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Constant-initialised, so allocations made before main already find valid counters.
std::atomic<bool> armed{false};
std::atomic<std::uint64_t> allocs{0};
std::atomic<std::uint64_t> frees{0};

inline void countAlloc() {
    if (armed.load(std::memory_order_relaxed)) allocs.fetch_add(1, std::memory_order_relaxed);
}
inline void countFree(void* p) {
    // Deleting or freeing null releases nothing and is not counted.
    if (p && armed.load(std::memory_order_relaxed)) frees.fetch_add(1, std::memory_order_relaxed);
}

void* allocOrThrow(std::size_t n) {
    countAlloc();
    // operator new must answer zero bytes with a non-null pointer, while malloc(0) may return
    // null.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* allocAligned(std::size_t n, std::align_val_t a) {
    countAlloc();
    std::size_t al = static_cast<std::size_t>(a);
    // aligned_alloc takes a multiple of the alignment: 20 bytes at 16 become 35 / 16 * 16 = 32. A
    // size of 0 stays 0 and is raised to one alignment unit below.
    std::size_t size = (n + al - 1) / al * al;
    void* p = std::aligned_alloc(al, size ? size : al);
    if (!p) throw std::bad_alloc();
    return p;
}
} // namespace

namespace testsupport {
void startCountingHeap() {
    // Zeroed before arming, since the other order could wipe calls already counted.
    allocs = 0;
    frees = 0;
    armed = true;
}
HeapCalls stopCountingHeap() {
    armed = false;
    return {allocs.load(), frees.load()};
}
} // namespace testsupport

// Replacements of the global allocation functions. std::malloc underneath, so that a sanitizer's own
// malloc interception keeps working.
void* operator new(std::size_t n) {
    return allocOrThrow(n);
}
void* operator new[](std::size_t n) {
    return allocOrThrow(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    countAlloc();
    // Failure goes back as null; a throw from allocOrThrow would end the program in this noexcept
    // function.
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    countAlloc();
    return std::malloc(n ? n : 1);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return allocAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return allocAligned(n, a);
}
void operator delete(void* p) noexcept {
    countFree(p);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    countFree(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    countFree(p);
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    countFree(p);
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    countFree(p);
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    countFree(p);
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    countFree(p);
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    countFree(p);
    std::free(p);
}

#if !defined(BRONDEL_SANITIZED) && defined(__GLIBC__)
// malloc itself, through glibc's internal entry points, so that C-style allocations count as well.
extern "C" {
// A replacement that called malloc would call itself, so it reaches the allocator by these names.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* malloc(std::size_t n) {
    countAlloc();
    return __libc_malloc(n);
}
void* calloc(std::size_t a, std::size_t b) {
    countAlloc();
    return __libc_calloc(a, b);
}
void* realloc(void* p, std::size_t n) {
    countAlloc();
    return __libc_realloc(p, n);
}
void free(void* p) {
    countFree(p);
    __libc_free(p);
}
}
#endif
