#pragma once
// A thread with a queue of messages: one other thread posts pointers, the thread's body takes them in
// order. Posting never blocks and takes no lock, so the audio thread may post.
#include "library/SpscRing.h"
#include "platform/Platform.h"

#include <atomic>
#include <thread>

namespace brondel {

class CTThread {
public:
    CTThread() = default;
    // A derived class stops the thread in its own destructor, before the members its body uses go.
    virtual ~CTThread();
    CTThread(const CTThread&) = delete;
    CTThread& operator=(const CTThread&) = delete;

    // One posting thread. False when 511 messages wait already. A null message is not posted.
    bool postMessage(void* message);
    // The body: the next message, once one is there; null once stop() was called.
    void* waitMessage();

    // False when the thread cannot be made.
    bool start();
    // Makes waitMessage answer null and waits for the body to end. Any thread but the body's own.
    void stop();
    bool running() const { return thread_.joinable(); }
    int exitCode() const { return exitCode_; }

protected:
    virtual int run() = 0;

private:
    SpscRing<void*, 512> messages_;
    platform::Semaphore semaphore_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    int exitCode_ = 0;
};

} // namespace brondel
