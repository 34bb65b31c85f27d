// The sound-set reader and the zone table.
//
// File layout (little-endian): a 196-byte header starting with "ZARN" or "Zere", the zone count, each
// zone as a 44-byte header followed by its float samples, then an optional 7744-byte trailer. The file
// is outside input: every count and length is checked against what the file can still hold before
// anything is allocated, and a bad value gives a refusal or a repaired zone, never a read past a buffer.
#include "library/CZarnMultisample.h"

#include "library/StreamInterfaces.h"
#include "library/StreamSource.h"
#include "platform/Platform.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_IX86)
#include <emmintrin.h>
#define BRONDEL_PAUSE() _mm_pause()
#else
#define BRONDEL_PAUSE() ((void)0)
#endif

namespace brondel {

namespace {

constexpr int kFileHeaderSize = 196;
constexpr int kZoneHeaderSize = 44;
constexpr int kTrailerFileSize = 7744;

std::int32_t le32(const unsigned char* p) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// The format keeps only the low byte of each range and of the root key, as a signed value.
std::int8_t lowByte(std::int32_t v) {
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(v & 0xFF));
}

} // namespace

CZarnMultisample::CZarnMultisample() = default;

CZarnMultisample::~CZarnMultisample() {
    unload();
}

void CZarnMultisample::lock() {
    while (locked_.exchange(true, std::memory_order_acquire)) {
        while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
}

bool CZarnMultisample::tryLock() {
    // The other side holds the lock for a pointer swap or a short walk; a few hundred pauses cover it
    // unless that thread was preempted, and then a silent note beats a stalled audio thread.
    for (int i = 0; i < 256; ++i) {
        if (!locked_.load(std::memory_order_relaxed) && !locked_.exchange(true, std::memory_order_acquire))
            return true;
        BRONDEL_PAUSE();
    }
    return false;
}

void CZarnMultisample::unlock() {
    locked_.store(false, std::memory_order_release);
}

void CZarnMultisample::fail(const char* text) {
    std::snprintf(lastError_, sizeof lastError_, "%s", text);
}

void CZarnMultisample::unload() {
    loadedPath_[0] = 0;
    hasTrailer_ = false;
    lock();
    std::atomic<SampleZone*>* table = table_;
    std::int32_t size = tableSize_;
    table_ = nullptr;
    tableSize_ = 0;
    unlock();
    // Out of the table, no lookup can reach these zones any more; voices that hold one keep it alive.
    for (std::int32_t i = 0; i < size; ++i)
        if (SampleZone* zone = table[i].load(std::memory_order_relaxed)) releaseZone(zone);
    delete[] table;
}

bool CZarnMultisample::load(const char* path) {
    if (!path || !*path) {
        fail("No sound-set path was given.");
        return false;
    }
    if (loadedPath_[0] && platform::samePath(path, loadedPath_)) return true;
    unload();
    lastError_[0] = 0;

    // One descriptor for the whole load, read at positions the reader keeps itself (64-bit, so large
    // sets work on every platform); streamed zones keep reading through it while they live.
    struct FileHolder {
        StreamFile* f;
        ~FileHolder() { StreamFile::drop(f); }
    } holder{StreamFile::open(path)};
    StreamFile* f = holder.f;
    if (!f) {
        fail("The sound-set file cannot be opened.");
        return false;
    }
    const std::int64_t fileSize = f->size();
    if (fileSize < 0) {
        fail("The sound-set file cannot be read.");
        return false;
    }

    unsigned char header[kFileHeaderSize + 4];
    if (!f->readAt(0, header, sizeof header)) {
        fail("The file is too short to be a sound set.");
        return false;
    }
    if (std::memcmp(header, "ZARN", 4) != 0 && std::memcmp(header, "Zere", 4) != 0) {
        fail("The file is not a sound set.");
        return false;
    }
    const std::int32_t count = le32(header + kFileHeaderSize);
    std::int64_t at = static_cast<std::int64_t>(sizeof header);
    std::int64_t remaining = fileSize - at;
    if (count < 0 || count > remaining / kZoneHeaderSize) {
        fail("The zone count of the sound set does not fit the file.");
        return false;
    }

    auto* table = new (std::nothrow) std::atomic<SampleZone*>[count > 0 ? count : 1];
    if (!table) {
        fail("Out of memory for the zone table.");
        return false;
    }
    for (std::int32_t i = 0; i < count; ++i) table[i].store(nullptr, std::memory_order_relaxed);
    lock();
    table_ = table;
    tableSize_ = count;
    zoneCount_ = count;
    unlock();

    for (std::int32_t i = 0; i < count; ++i) {
        unsigned char zh[kZoneHeaderSize];
        if (!f->readAt(at, zh, sizeof zh)) {
            fail("The sound set is cut inside a zone header.");
            return false;
        }
        at += kZoneHeaderSize;
        remaining -= kZoneHeaderSize;
        const std::int32_t length = le32(zh + 4);
        const std::int64_t bytes = static_cast<std::int64_t>(length) * 4;
        if (length < 0 || bytes > remaining) {
            fail("A zone of the sound set is longer than the file.");
            return false;
        }
        const std::int32_t sampleRate = le32(zh + 36);
        // Without a rate the zone has no pitch: it stays in the table (its ranges answer nothing) rather
        // than play at a made-up speed.
        const bool usable = sampleRate > 0;
        // A zone that fits the blocks its source would keep in memory is simply held in memory.
        const bool streamed = usable && streamFactory_ != nullptr && streamFactory_->streams(bytes);
        SampleZone* zone = createZone(length, usable && !streamed);
        if (!zone) {
            fail("Out of memory for the samples of a zone.");
            return false;
        }
        zone->velocityLow = lowByte(le32(zh + 8));
        zone->velocityHigh = lowByte(le32(zh + 12));
        zone->keyLow = lowByte(le32(zh + 16));
        zone->keyHigh = lowByte(le32(zh + 20));
        zone->rootKey = lowByte(le32(zh + 32));
        zone->sampleRate = sampleRate;
        const std::int32_t loopStart = le32(zh + 24), loopEndInclusive = le32(zh + 28);
        if (loopStart >= 0 && loopEndInclusive != 0) {
            // A loop reaching past the recording is clipped to it: the margin fill starts at the loop
            // end and must stay inside the zone's memory.
            std::int64_t end = static_cast<std::int64_t>(loopEndInclusive) + 1;
            if (end > length) end = length;
            if (end - loopStart > 0) {
                zone->loopStart = loopStart;
                zone->loopEnd = static_cast<std::int32_t>(end);
                zone->loopLength = static_cast<std::int32_t>(end - loopStart);
            }
        }

        bool ok = true;
        if (zone->storage) {
            float* samples = zone->storage;
            ok = f->readAt(at, samples, static_cast<std::size_t>(bytes));
            if (ok) {
                finishSamples(samples, length);
                std::memset(samples + length, 0, sizeof(float) * kZoneMargin);
                if (zone->loops()) {
                    for (int copied = 0; copied < kZoneMargin;) {
                        int n = kZoneMargin - copied;
                        if (n > zone->loopLength) n = zone->loopLength;
                        std::memcpy(samples + zone->loopEnd + copied, samples + zone->loopStart,
                                    sizeof(float) * n);
                        copied += n;
                    }
                }
                zone->data = samples;
            }
        } else if (streamed) {
            // A source whose head and loop blocks cannot be read is dropped: the zone plays nothing.
            const std::int64_t loopStartBytes = zone->loops() ? std::int64_t{zone->loopStart} * 4 : 0;
            const std::int64_t loopEndBytes = zone->loops() ? std::int64_t{zone->loopEnd} * 4 : 0;
            zone->stream = streamFactory_->makeSource(f, at, bytes, loopStartBytes, loopEndBytes);
        }
        table[i].store(zone, std::memory_order_release);
        if (!ok) {
            fail("The sound set is cut inside the samples of a zone.");
            return false;
        }
        at += bytes;
        remaining -= bytes;
    }

    // The trailer is optional: a file cut inside it still loads.
    unsigned char* trailer = new (std::nothrow) unsigned char[kTrailerFileSize]();
    if (trailer && f->readAt(at, trailer, kTrailerFileSize)) {
        std::memcpy(trailer_, trailer + 4, kSoundSetTrailerSize);
        hasTrailer_ = true;
    }
    delete[] trailer;
    std::snprintf(loadedPath_, sizeof loadedPath_, "%s", path);
    return true;
}

int CZarnMultisample::keyForFrequency(float frequency) {
    if (!(frequency > 0.0f) || !std::isfinite(frequency)) return -1;
    // The frequency arrives as a float, which can sit a hair below a quarter tone that was meant
    // exactly; 2e-6 semitones (about two float steps) let such a boundary round up as intended.
    long double key = 12.0L * std::log2(static_cast<long double>(frequency) / 440.0L) + 69.5L + 2e-6L;
    return static_cast<int>(key); // |key| < 2000 for every positive float
}

SampleZone* CZarnMultisample::findZoneForFrequency(float frequency, int velocity, bool hold) {
    if (!(frequency > 0.0f) || !std::isfinite(frequency)) return nullptr;
    return findZone(keyForFrequency(frequency), velocity, hold);
}

SampleZone* CZarnMultisample::findZone(int key, int velocity, bool hold) {
    if (!tryLock()) return nullptr;
    SampleZone* answer = nullptr;
    for (std::int32_t i = 0; i < tableSize_; ++i) {
        SampleZone* zone = table_[i].load(std::memory_order_acquire);
        if (!zone) continue;
        if (key < zone->keyLow || key > zone->keyHigh || velocity < zone->velocityLow ||
            velocity > zone->velocityHigh)
            continue;
        // The first zone that matches decides, even when it cannot play.
        if (zone->playable()) answer = zone;
        break;
    }
    if (answer && hold) addRef(answer);
    unlock();
    return answer;
}

} // namespace brondel
