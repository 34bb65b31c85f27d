#pragma once
// The disk side of a streamed zone: the sound-set file it reads from, and the zone's source with the
// blocks it keeps in memory (the beginning of the recording and the beginning of its loop), so that a
// note starts and loops without waiting for the disk.
//
// Playing order is the recording from its first sample to the loop end, then the loop for ever; a
// zone without loop ends with its recording. Every block holds a run of samples in playing order and,
// after them, the kStreamWindowOverlap samples that follow in playing order (zeros after the end),
// so that any window cut from it can be read to its end without looking at another block.
#include "library/StreamInterfaces.h"
#include "platform/Platform.h"

#include <atomic>
#include <cstdint>

namespace brondel {

// Bytes after a block's samples: its look-ahead, then zeros, so that vector reads running a little
// past a window stay inside the buffer.
constexpr int kStreamTailBytes = 256;

// One open sound-set file, shared by the load that opened it and by the sources of its zones: one
// descriptor per file, read at positions of their own. Closed with the last reference, on whichever
// thread drops it (never the audio thread).
class StreamFile {
public:
    // Null when `path` is not a regular file that opens.
    static StreamFile* open(const char* path);
    void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
    static void drop(StreamFile* file);

    bool readAt(std::int64_t offset, void* out, std::size_t bytes) const {
        return file_.readAt(offset, out, bytes);
    }
    std::int64_t size() const { return file_.size(); }

private:
    StreamFile() = default;
    ~StreamFile() = default;
    platform::ReadOnlyFile file_;
    std::atomic<std::int32_t> refs_{1};
};

class StreamSource {
public:
    static constexpr int kMaxHeads = 16;

    // The zone's samples: `totalBytes` bytes from `dataOffset` on in `file`, which the source holds
    // (null: a source without a file, for tests that stand in for the disk). The reference count starts
    // at 1, the zone's.
    StreamSource(StreamFile* file, std::int64_t dataOffset, std::int64_t totalBytes);

    // Reads the blocks kept in memory, with buffers of `blockBytes` rounded up to 4096: up to
    // blockCount - 1 head blocks from the start (the whole recording in one when blockCount blocks
    // would hold it and it does not loop, followed by an end marker), and when the zone loops the loop
    // block, which holds the loop repeated as often as fits, or its first block when it is longer. Loop
    // bounds in bytes, the end exclusive; both 0 when the zone does not loop. False when a bound does
    // not fit the recording, memory runs out or a read comes up short. User-interface thread.
    bool prepare(int blockCount, int blockBytes, std::int64_t loopStartBytes, std::int64_t loopEndBytes);

    // References: the zone's, and one for each reader attached to the source. Any thread but the audio
    // thread may drop the last one (the audio thread only ever takes one).
    void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
    static void drop(StreamSource* source);

    // After prepare, for the readers (audio thread) and the worker: all read-only.
    std::int64_t totalBytes() const { return total_; }
    bool loops() const { return loopEnd_ > loopStart_; }
    std::int64_t loopStartBytes() const { return loopStart_; }
    std::int64_t loopEndBytes() const { return loopEnd_; }
    int headCount() const { return headCount_; }
    const StreamBlock& head(int i) const { return heads_[i]; }
    const StreamBlock* loopBlock() const { return loops() ? &loop_ : nullptr; }
    // Where playing goes on after the loop block: the loop end again when it holds whole loops.
    std::int64_t afterLoopBlock() const { return afterLoop_; }
    // The end of the run of recorded samples that `position` lies in: the loop end up to it, else the
    // end of the recording.
    std::int64_t limitAt(std::int64_t position) const {
        return loops() && position < loopEnd_ ? loopEnd_ : total_;
    }
    // Bytes of blocks held in memory.
    std::int64_t residentBytes() const { return slabBytes_; }

    // Reads `bytes` of recorded samples from `position` on into `out`, followed by the look-ahead:
    // position + bytes must not pass limitAt(position). Worker (and prepare).
    bool readRun(float* out, std::int64_t position, std::int32_t bytes) const;

protected:
    virtual ~StreamSource();

private:
    void freeBlocks();
    bool prepareLoop(int capacity);
    bool fillBlock(StreamBlock& b, std::int64_t position, std::int32_t bytes, float* buffer, int capacity);

    StreamFile* file_;
    std::int64_t dataOffset_, total_;
    std::int64_t loopStart_ = 0, loopEnd_ = 0, afterLoop_ = 0;
    int headCount_ = 0;
    StreamBlock heads_[kMaxHeads];
    StreamBlock loop_;
    float* slab_ = nullptr; // the buffers of the head and loop blocks
    std::int64_t slabBytes_ = 0;
    std::atomic<std::int32_t> refs_{1};
};

} // namespace brondel
