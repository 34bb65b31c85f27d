#pragma once
// What the voices and the sound-set reader need of disk streaming. The disk queue (CDFDQueue.h)
// implements these; the voice engine and the zone store know only this much.
//
// A window is a run of samples in playing order: `windowStart` points at `windowBytes / 4` samples that
// continue the previous window sample by sample (a loop end is followed by the loop start), and at
// least kStreamWindowOverlap further samples stay readable after them: the first samples of the next
// window, or zeros after the end of the recording, for the interpolator's look-ahead.
#include <atomic>
#include <cstdint>

namespace brondel {

constexpr int kStreamWindowOverlap = 16;

class StreamFile;
class StreamSource;
class StreamReader;

// One buffer of a zone's samples: a head block or the loop block kept in memory with the zone, or one
// of the blocks a reader streams into for its voice.
//
// Ownership moves with the state: the audio thread owns a reader's block except while it is queued or
// being read, when the worker does; each side publishes its writes with the state (release) and takes
// the other's with it (acquire). Head and loop blocks are filled at load and only read after that.
struct StreamBlock {
    enum State : std::int32_t { kIdle, kSetUp, kLoaded, kQueued, kReading, kAtEnd, kFailed };
    std::atomic<std::int32_t> state{kIdle};

    // The window handed to the voice while the block is loaded.
    const float* windowStart = nullptr;
    std::int32_t windowBytes = 0;

    std::int64_t position = 0;       // byte offset of the block's first sample within the zone's samples
    std::int32_t capacity = 0;       // bytes the buffer holds before its look-ahead
    std::int32_t validBytes = 0;     // bytes of samples read
    std::int32_t requestedBytes = 0; // bytes asked for
    StreamSource* source = nullptr;
    StreamReader* reader = nullptr;     // the reader streaming into it; null for head and loop blocks
    const StreamBlock* alias = nullptr; // the head or loop block whose memory stands in for this one
    float* buffer = nullptr;            // capacity bytes, then the look-ahead and a zeroed tail
    bool lastBlock = false;             // reaches the end of the recording

    StreamBlock() = default;
    StreamBlock(const StreamBlock&) = delete;
    StreamBlock& operator=(const StreamBlock&) = delete;
};

// Reads one source for one voice. Audio thread.
class StreamReader {
public:
    virtual ~StreamReader() = default;
    // Starts reading `source` from its first sample (the reader takes a reference on the source).
    virtual void attach(StreamSource* source) = 0;
    // The next window: a block in state kLoaded; pendingWindow() when it is not read yet (the voice then
    // plays silence and asks again later; only in real-time processing); or null when the stream cannot
    // go on (the end of the recording, a failed read).
    virtual StreamBlock* nextWindow() = 0;
    // The voice is done with the reader; it becomes free again once the streaming side has dropped any
    // pending request.
    virtual void release() = 0;
};

// What nextWindow answers while the next window is on its way from the disk.
StreamBlock* pendingWindow();

// The disk queue as the voices see it. Audio thread.
class StreamQueue {
public:
    virtual ~StreamQueue() = default;
    // A reader not in use, or null when all are.
    virtual StreamReader* findFreeReader() = 0;
};

// Used by the sound-set reader while streaming is on. User-interface thread.
class StreamFactory {
public:
    virtual ~StreamFactory() = default;
    // Whether a zone of `totalBytes` of samples is left on disk: one that fits the blocks a source would
    // keep in memory anyway is read into memory whole.
    virtual bool streams(std::int64_t totalBytes) const = 0;
    // The source of one zone whose samples start at `dataOffset` bytes into `file`, prepared for playing
    // (loop bounds in bytes, both 0 when the zone does not loop). Null when its head and loop blocks
    // cannot be read; the zone then does not play.
    virtual StreamSource* makeSource(StreamFile* file, std::int64_t dataOffset, std::int64_t totalBytes,
                                     std::int64_t loopStartBytes, std::int64_t loopEndBytes) = 0;
};

} // namespace brondel
