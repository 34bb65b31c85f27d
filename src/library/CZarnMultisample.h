#pragma once
// One layer's sound set: the zones of a ".ZARNsnd" / ".VazuvSND" file, looked up by pitch and velocity.
//
// Threads: `load` and `unload` run on the user-interface thread (or the thread that restores a
// project); the lookups run on the audio thread at note start, while a load may be filling the table.
// The table is guarded by a lock that both sides hold only for a pointer swap or a walk of the table;
// the audio thread only ever tries it, briefly, and answers "no zone" rather than wait.
#include "library/SampleZone.h"

#include <atomic>
#include <cstdint>

namespace brondel {

class StreamFactory;

constexpr int kSoundSetTrailerSize = 7740;

class CZarnMultisample {
public:
    CZarnMultisample();
    virtual ~CZarnMultisample();
    CZarnMultisample(const CZarnMultisample&) = delete;
    CZarnMultisample& operator=(const CZarnMultisample&) = delete;

    // Loads the sound set at `path`; false when the file is missing, not a sound set, cut short, or
    // memory runs out (zones read before the fault stay usable). The same path again (compared as the
    // file system compares names) reads nothing and answers true.
    bool load(const char* path);
    // Drops the set's own reference on every zone; zones still held by voices live on until released.
    void unload();

    // The first zone, in file order, whose ranges hold `key` and `velocity`; null when there is none
    // or when that zone has nothing to play. With `hold`, the caller's reference is taken before the
    // table can change. Any thread; never blocks for long.
    SampleZone* findZone(int key, int velocity, bool hold);
    // The zone of the equal-tempered key nearest `frequency` (Hz).
    SampleZone* findZoneForFrequency(float frequency, int velocity, bool hold);
    // trunc(12 log2(f / 440) + 69.5); a frequency that is not a positive number answers -1.
    static int keyForFrequency(float frequency);

    // While set, `load` leaves samples on disk and gives each zone a stream source instead.
    void setStreamFactory(StreamFactory* factory) { streamFactory_ = factory; }

    // User-interface thread.
    std::int32_t zoneCount() const { return zoneCount_; }
    const char* loadedPath() const { return loadedPath_; }
    bool hasTrailer() const { return hasTrailer_; }
    const unsigned char* trailer() const { return trailer_; }
    // Why the last `load` answered false (empty after a success).
    const char* lastError() const { return lastError_; }

private:
    class Loader;
    friend class Loader;
    // Lock of the zone table: `lock` waits (user-interface side); `tryLock` spins a few hundred times
    // at most (audio side).
    void lock();
    bool tryLock();
    void unlock();
    void fail(const char* text);

    std::int32_t zoneCount_ = 0;
    std::atomic<SampleZone*>* table_ = nullptr;
    std::int32_t tableSize_ = 0;
    unsigned char trailer_[kSoundSetTrailerSize] = {};
    bool hasTrailer_ = false;
    char loadedPath_[260] = {};
    char lastError_[128] = {};
    std::atomic<bool> locked_{false};
    StreamFactory* streamFactory_ = nullptr;
};

} // namespace brondel
