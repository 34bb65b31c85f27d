#include "library/ZoneReleaseRing.h"

#include <thread>

namespace brondel {

void ZoneReleaseRing::post(SampleZone* zone) {
    if (!zone) return;
    // Only the post that finds no reference pending links the zone; later ones just count.
    if (zone->pendingReleases.fetch_add(1, std::memory_order_acq_rel) != 0) return;
    SampleZone* head = head_.load(std::memory_order_relaxed);
    do {
        zone->nextPending.store(head, std::memory_order_relaxed);
    } while (!head_.compare_exchange_weak(head, zone, std::memory_order_release, std::memory_order_relaxed));
}

long ZoneReleaseRing::drain() {
    if (empty()) return 0;
    if (draining_.exchange(true, std::memory_order_acquire)) return 0;
    const long released = drainList();
    draining_.store(false, std::memory_order_release);
    return released;
}

long ZoneReleaseRing::drainAll() {
    while (draining_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    const long released = drainList();
    draining_.store(false, std::memory_order_release);
    return released;
}

long ZoneReleaseRing::drainList() {
    long released = 0;
    SampleZone* zone = head_.exchange(nullptr, std::memory_order_acquire);
    while (zone) {
        // Read the link before giving the count back: from then on a post may link the zone anew.
        SampleZone* next = zone->nextPending.load(std::memory_order_relaxed);
        std::int32_t count = zone->pendingReleases.exchange(0, std::memory_order_acq_rel);
        for (std::int32_t i = 0; i < count; ++i) releaseZone(zone); // the zone may be gone after the last
        released += count;
        zone = next;
    }
    return released;
}

} // namespace brondel
