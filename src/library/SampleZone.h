#pragma once
// One sample zone of a sound set: a mono recording with the key and velocity range it answers, its
// root key, loop and sample rate. Zones are shared by the set that loaded them and by every voice that
// plays them, through an atomic reference count; the last release frees the zone, and it always happens
// on the user-interface thread (voices hand their references to a ZoneReleaseRing).
#include <atomic>
#include <cstdint>

namespace brondel {

class StreamSource;

// Samples kept after the last frame of an in-memory zone: the loop repeated from its start for a
// looping zone, zeros otherwise. Interpolation and loop wrap read into it without a bounds test.
constexpr int kZoneMargin = 1024;

struct SampleZone {
    // length + kZoneMargin samples, or null when the zone is streamed or could not be read.
    const float* data = nullptr;
    std::int32_t length = 0;
    std::int32_t loopStart = -1; // first looped frame; -1 when the zone does not loop
    std::int32_t loopEnd = -1;   // one past the last looped frame; -1 when not looping
    std::int32_t loopLength = 0; // loopEnd - loopStart; 0 when not looping
    std::int32_t sampleRate = 0; // Hz; a zone without a usable rate never plays
    std::int8_t velocityLow = 0, velocityHigh = 0;
    std::int8_t keyLow = 0, keyHigh = 0;
    std::int8_t rootKey = 60;
    StreamSource* stream = nullptr; // disk-stream source, or null
    // The sample memory the zone owns; `data` points at it once every sample is in place.
    float* storage = nullptr;

    // 1 for the set that loaded the zone plus 1 per voice holding it.
    std::atomic<std::int32_t> refCount{1};

    // Release bookkeeping of ZoneReleaseRing: references handed in and not yet released, and the link
    // of the ring's pending list.
    std::atomic<std::int32_t> pendingReleases{0};
    std::atomic<SampleZone*> nextPending{nullptr};

    bool loops() const { return loopLength > 0; }
    // A zone answers lookups only when it has something to play.
    bool playable() const { return data != nullptr || stream != nullptr; }

    SampleZone() = default;
    SampleZone(const SampleZone&) = delete;
    SampleZone& operator=(const SampleZone&) = delete;
};

// Samples as stored in a sound-set file, made ready to play in place: little-endian floats, and values
// that are not finite numbers (which would poison every recursive stage downstream for good) silenced.
void finishSamples(float* samples, std::int64_t count);

// Any thread (the voice start calls it under the layer's lock).
void addRef(SampleZone* zone);
// User-interface thread only: drops one reference; the last one frees the samples and the zone, and
// gives up the zone's hold on its stream source.
void releaseZone(SampleZone* zone);

// Makes an empty zone (reference count 1) of `length` samples, with `storage` for them plus the margin
// when `withSamples` is set. Null when memory runs out. The caller fills `storage` and then sets `data`.
SampleZone* createZone(std::int32_t length, bool withSamples);

// Zones alive in the process, and an observer told of every zone freed (tests use them to prove that
// no zone is lost, leaked or freed twice, and on which thread zones are freed).
long liveZoneCount();
using ZoneFreeObserver = void (*)(void* user, const SampleZone* zone);
void setZoneFreeObserver(ZoneFreeObserver observer, void* user);

} // namespace brondel
