#pragma once
// One slot that a non-real-time thread fills and the audio thread empties, without either waiting on
// the other's lock: the writer replaces an unread value, and waits (never the reader) only while the
// reader is copying the slot out, which takes a bounded, short time.
#include <atomic>
#include <chrono>
#include <thread>

namespace brondel::lv2 {

template <class T> class Mailbox {
public:
    // Non-real-time thread: `fill(T&)` writes the value.
    template <class Fill> void post(Fill&& fill) {
        for (;;) {
            int s = state_.load(std::memory_order_acquire);
            if (s == kReading) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            if (state_.compare_exchange_weak(s, kWriting, std::memory_order_acquire)) break;
        }
        fill(value_);
        state_.store(kFull, std::memory_order_release);
    }

    // Audio thread: `read(const T&)` when a value waits; answers whether one did.
    template <class Read> bool take(Read&& read) {
        int s = kFull;
        if (!state_.compare_exchange_strong(s, kReading, std::memory_order_acquire)) return false;
        read(static_cast<const T&>(value_));
        state_.store(kEmpty, std::memory_order_release);
        return true;
    }

private:
    enum { kEmpty, kWriting, kFull, kReading };
    std::atomic<int> state_{kEmpty};
    T value_{};
};

} // namespace brondel::lv2
