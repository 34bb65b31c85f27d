#pragma once
// What the voices and the sound-set reader need of disk streaming. The streaming engine implements
// these; the voice engine and the zone store know only this much, so streaming can be switched on
// without touching them.
//
// Contract of a window: `windowStart` points at `windowBytes / 4` samples that continue the previous
// window sample by sample (a loop end is followed by the loop start), and at least
// kStreamWindowOverlap further samples stay readable after them, for the interpolator's look-ahead.
#include <cstdint>

namespace brondel {

constexpr int kStreamWindowOverlap = 16;

// A zone's samples on disk.
class StreamSource {
public:
    virtual ~StreamSource() = default;
};

// One window of samples handed to a voice.
struct StreamBlock {
    enum State : std::int32_t { kIdle, kSetUp, kLoaded, kQueued, kReading, kAtEnd, kFailed };
    std::int32_t state = kIdle;
    const float* windowStart = nullptr;
    std::int32_t windowBytes = 0;
};

// Reads one source for one voice. Audio thread.
class StreamReader {
public:
    virtual ~StreamReader() = default;
    virtual void attach(StreamSource* source) = 0;
    // The next window, or null when the stream cannot go on.
    virtual StreamBlock* nextWindow() = 0;
    // The voice is done with the reader; it becomes free again once the streaming side has dropped
    // any pending request.
    virtual void release() = 0;
};

// The disk queue as the voices see it. Audio thread.
class StreamQueue {
public:
    virtual ~StreamQueue() = default;
    // A reader not in use, or null when all are.
    virtual StreamReader* findFreeReader() = 0;
};

// Used by the sound-set reader while streaming is on: makes the source of one zone whose samples start
// at `dataOffset` bytes into the file at `path`, prepared for playing (loop bounds in bytes, both 0
// when the zone does not loop). Null when the source cannot be prepared; the zone then does not play.
// User-interface thread.
class StreamFactory {
public:
    virtual ~StreamFactory() = default;
    virtual StreamSource* makeSource(const char* path, std::int64_t dataOffset, std::int64_t totalBytes,
                                     std::int64_t loopStartBytes, std::int64_t loopEndBytes) = 0;
};

} // namespace brondel
