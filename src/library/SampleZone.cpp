/*
 * Manages the shared life of zones: createZone hands out the first reference, addRef and
 * releaseZone move the count, and the release that ends it frees the samples, drops the stream
 * source and deletes the zone. finishSamples prepares the file's floats in place.
 */
#include "library/SampleZone.h"

#include "library/StreamSource.h"

#include <bit>
#include <cstring>
#include <new>

namespace brondel {

namespace {
std::atomic<long> liveZones{0};
std::atomic<ZoneFreeObserver> freeObserver{nullptr};
std::atomic<void*> freeObserverUser{nullptr};
} // namespace

void finishSamples(float* samples, std::int64_t count) {
    auto* words = reinterpret_cast<std::uint32_t*>(samples);
    for (std::int64_t i = 0; i < count; ++i) {
        std::uint32_t w;
        std::memcpy(&w, &words[i], 4);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
        // All eight exponent bits set means infinity or NaN: 0x7F800000 and 0xFFC00000 become 0,
        // while the largest finite float, 0x7F7FFFFF, passes.
        if ((w & 0x7F800000u) == 0x7F800000u) w = 0;
        std::memcpy(&words[i], &w, 4);
    }
}

void addRef(SampleZone* zone) {
    zone->refCount.fetch_add(1, std::memory_order_relaxed);
}

void releaseZone(SampleZone* zone) {
    if (zone->refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Told before anything is freed, so the observer can still read the zone.
    if (ZoneFreeObserver observer = freeObserver.load(std::memory_order_acquire))
        observer(freeObserverUser.load(std::memory_order_relaxed), zone);
    delete[] zone->storage;
    // Readers still attached to the source keep it until the worker has let them go.
    if (zone->stream) StreamSource::drop(zone->stream);
    delete zone;
    liveZones.fetch_sub(1, std::memory_order_relaxed);
}

SampleZone* createZone(std::int32_t length, bool withSamples) {
    if (length < 0) return nullptr;
    SampleZone* zone = new (std::nothrow) SampleZone;
    if (!zone) return nullptr;
    if (withSamples) {
        zone->storage = new (std::nothrow) float[static_cast<std::size_t>(length) + kZoneMargin];
        if (!zone->storage) {
            delete zone;
            return nullptr;
        }
    }
    zone->length = length;
    liveZones.fetch_add(1, std::memory_order_relaxed);
    return zone;
}

long liveZoneCount() {
    return liveZones.load(std::memory_order_relaxed);
}

void setZoneFreeObserver(ZoneFreeObserver observer, void* user) {
    // The user pointer goes first: the release store of the observer publishes it to the acquire
    // load in releaseZone.
    freeObserverUser.store(user, std::memory_order_relaxed);
    freeObserver.store(observer, std::memory_order_release);
}

} // namespace brondel
