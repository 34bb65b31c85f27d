#pragma once
// A ring of N - 1 values between one writing thread and one reading thread, without locks: each index is
// written by one side only, and the value travels with the write index (release, then acquire).
#include <atomic>
#include <cstdint>

namespace brondel {

template <class T, int N> class SpscRing {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "a power of two");

public:
    // Writer. False when the ring is full.
    bool push(T value) {
        const std::uint32_t w = write_.load(std::memory_order_relaxed);
        const std::uint32_t next = (w + 1) & (N - 1);
        if (next == read_.load(std::memory_order_acquire)) return false;
        slots_[w] = value;
        write_.store(next, std::memory_order_release);
        return true;
    }
    // Writer: whether a push would succeed now (only the reader makes room, so it stays true).
    bool hasRoom() const {
        const std::uint32_t w = write_.load(std::memory_order_relaxed);
        return ((w + 1) & (N - 1)) != read_.load(std::memory_order_acquire);
    }
    // Reader. False when the ring is empty.
    bool pop(T& value) {
        const std::uint32_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return false;
        value = slots_[r];
        read_.store((r + 1) & (N - 1), std::memory_order_release);
        return true;
    }
    // Either side; a hint only while the other side runs.
    bool empty() const {
        return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire);
    }

private:
    T slots_[N] = {};
    alignas(64) std::atomic<std::uint32_t> write_{0};
    alignas(64) std::atomic<std::uint32_t> read_{0};
};

} // namespace brondel
