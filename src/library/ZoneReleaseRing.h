#pragma once
// Zone references that voices have finished with, waiting to be released on the user-interface thread
// (freeing memory is never done on the audio thread).
//
// Hosts need not send the idle call that drains it (it is deprecated in VST 2.4), so the ring must
// hold any number of references without losing one: each zone counts the references handed in, and a
// zone enters a lock-free list only when its count leaves 0. The list therefore holds each zone at
// most once, however many voices ended on it, and needs no storage of its own.
//
// Threads: `post` from whoever ends voices (the audio thread while rendering; resume and the
// destructor while it is stopped), without locks or allocation. `drain` and `drainAll` from any thread
// but the audio thread: the user interface, and a housekeeping thread for hosts that never idle. One
// drain runs at a time.
#include "library/SampleZone.h"

namespace brondel {

class ZoneReleaseRing {
public:
    ZoneReleaseRing() = default;
    ZoneReleaseRing(const ZoneReleaseRing&) = delete;
    ZoneReleaseRing& operator=(const ZoneReleaseRing&) = delete;

    void post(SampleZone* zone);
    // Releases every reference posted so far; answers how many. When another thread is draining at
    // this moment, answers 0 at once: that drain, or the next, takes the rest.
    long drain();
    // Waits for a drain running elsewhere, then drains: every reference posted before the call has
    // been released when it returns.
    long drainAll();
    bool empty() const { return head_.load(std::memory_order_acquire) == nullptr; }

private:
    long drainList();

    std::atomic<SampleZone*> head_{nullptr};
    std::atomic<bool> draining_{false};
};

} // namespace brondel
