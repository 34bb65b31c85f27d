#include "library/ZoneReleaseRing.h"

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
