/*
 * Pairs the message ring with a semaphore: each message pushed is followed by one post, and stop()
 * adds a post of its own to wake a body that has nothing queued.
 */
#include "library/CTThread.h"

#include <system_error>

namespace brondel {

CTThread::~CTThread() {
    stop();
}

bool CTThread::postMessage(void* message) {
    if (!message || !messages_.push(message)) return false;
    semaphore_.post();
    return true;
}

void* CTThread::waitMessage() {
    for (;;) {
        semaphore_.wait();
        // Tested before the pop, so messages still queued when stop() is called stay in the ring.
        if (stopping_.load(std::memory_order_acquire)) return nullptr;
        void* message = nullptr;
        if (messages_.pop(message)) return message;
    }
}

bool CTThread::start() {
    if (thread_.joinable() || !semaphore_.valid()) return false;
    stopping_.store(false, std::memory_order_relaxed);
    try {
        thread_ = std::thread([this] { exitCode_ = run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CTThread::stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true, std::memory_order_release);
    semaphore_.post();
    thread_.join();
}

} // namespace brondel
