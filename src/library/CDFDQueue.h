#pragma once
// The disk-streaming queue: readers for the playing voices, each streaming its zone into a few blocks
// of its own, and one worker thread that reads those blocks from the sound-set files.
//
// The audio thread and the worker share no lock. Requests travel to the worker through a lock-free
// single-producer ring, released readers through a second one, and each block's atomic state says who
// owns it (see StreamBlock). A reader reads ahead while its voice plays the current window; when the
// next window is not read in time during real-time processing its voice plays silence until it is, and
// the dropout counter goes up. While the host renders offline, a reader waits for its block instead, so
// an offline render never drops out.
//
// Threads: findFreeReader and the readers' operations on the audio thread (and by resume and the
// destructor while the host is not rendering); makeSource on the user-interface thread; the figures on
// any thread. The worker is started by the constructor and stopped by the destructor.
#include "library/CTThread.h"
#include "library/SpscRing.h"
#include "library/StreamInterfaces.h"

#include <atomic>
#include <cstdint>

namespace brondel {

class CDFDQueue final : public CTThread, public StreamQueue, public StreamFactory {
public:
    static constexpr int kMaxReaders = 256;
    static constexpr int kMaxBlocksPerReader = 8;

    // Made with 128 readers, blocks of 65536 bytes and 3 blocks per reader: one being played, two read
    // ahead.
    CDFDQueue(int readerCount, int blockBytes, int blocksPerReader);
    ~CDFDQueue() override;

    // Whether the readers' memory was found and the worker runs; without it nothing streams.
    bool valid() const { return valid_; }

    StreamReader* findFreeReader() override;
    bool streams(std::int64_t totalBytes) const override;
    StreamSource* makeSource(StreamFile* file, std::int64_t dataOffset, std::int64_t totalBytes,
                             std::int64_t loopStartBytes, std::int64_t loopEndBytes) override;

    // The host's processing level, told by the audio thread at every block.
    void setOffline(bool offline) { offline_.store(offline, std::memory_order_relaxed); }
    bool offline() const { return offline_.load(std::memory_order_relaxed); }

    // Figures, any thread: windows that came too late in real-time processing; offline waits for a
    // block; blocks and bytes the worker read, and the time it spent reading.
    std::int64_t dropouts() const { return dropouts_.load(std::memory_order_relaxed); }
    std::int64_t offlineWaits() const { return offlineWaits_.load(std::memory_order_relaxed); }
    std::int64_t blocksRead() const { return blocksRead_.load(std::memory_order_relaxed); }
    std::int64_t bytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }
    std::int64_t workerBusyNanoseconds() const { return busyNs_.load(std::memory_order_relaxed); }
    int readerCount() const { return readerCount_; }
    // Readers not attached to a voice (a hint while the audio thread runs).
    int freeReaders() const;

    // Whether every block asked for so far has been read (a hint for tests and benchmarks).
    bool settled() const { return requests_.empty() && !draining_.load(std::memory_order_acquire); }

    // Tests: while held the worker neither reads nor frees released readers (each hold gives way after
    // five seconds).
    void holdWorker(bool held) { held_.store(held, std::memory_order_release); }

protected:
    int run() override;

private:
    class Reader;

    // Audio thread.
    void enqueue(StreamBlock& block);
    void postCancel(Reader* reader);
    std::int32_t waitFor(StreamBlock& block);
    void countDropout() { dropouts_.fetch_add(1, std::memory_order_relaxed); }
    void wake(std::atomic<bool>& pending, void* token);
    // Worker.
    void drainCancels();
    void drainRequests();
    void read(StreamBlock& block);
    // Tests only: sleeps while the worker is held.
    void waitWhileHeld();
    void cancel(Reader& reader);

    int readerCount_ = 0, blockBytes_ = 0, blocksPerReader_ = 0, capacity_ = 0;
    bool valid_ = false;
    Reader* readers_ = nullptr;
    StreamBlock* blocks_ = nullptr;
    void* slab_ = nullptr; // the readers' buffers

    SpscRing<StreamBlock*, 512> requests_;
    SpscRing<Reader*, 512> cancels_;
    // Tokens posted to the worker, at most one of each waiting at a time.
    int requestToken_ = 0, cancelToken_ = 0;
    std::atomic<bool> requestWake_{false}, cancelWake_{false};

    std::atomic<bool> offline_{false};
    std::atomic<bool> held_{false};
    std::atomic<bool> draining_{false};
    std::atomic<std::int64_t> dropouts_{0}, offlineWaits_{0}, blocksRead_{0}, bytesRead_{0}, busyNs_{0};
};

} // namespace brondel
