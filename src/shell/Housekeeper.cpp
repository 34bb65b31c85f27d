/*
 * Repeats a given function on its own thread, sleeping on a condition variable between passes so
 * that a stop cuts the wait short.
 */
#include "shell/Housekeeper.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace brondel {

Housekeeper::Housekeeper(std::function<void()> work, int periodMs)
    : work_(std::move(work)), periodMs_(periodMs) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
}

Housekeeper::~Housekeeper() {
    stop();
}

void Housekeeper::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Housekeeper::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(periodMs_), [this] { return stopping_; })) {
        // The work runs unlocked, so stop can set the flag meanwhile; the next wait then returns
        // at once.
        lock.unlock();
        work_();
        lock.lock();
    }
}

} // namespace brondel
