#include "library/CDFDQueue.h"

#include "library/StreamSource.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>

namespace brondel {

namespace {

using Clock = std::chrono::steady_clock;

// How long an offline render waits for one block before it gives up and plays on as in real time.
constexpr auto kOfflineWaitLimit = std::chrono::seconds(10);
constexpr auto kHoldLimit = std::chrono::seconds(5);

bool pending(std::int32_t state) {
    return state == StreamBlock::kQueued || state == StreamBlock::kReading || state == StreamBlock::kSetUp;
}

StreamBlock& pendingBlock() {
    static StreamBlock block;
    block.state.store(StreamBlock::kQueued, std::memory_order_relaxed);
    return block;
}

} // namespace

StreamBlock* pendingWindow() {
    static StreamBlock& block = pendingBlock();
    return &block;
}

// One voice's stream. Its blocks hold the window being played and the next ones in playing order,
// issued as the voice moves on: a block is read from the file unless a head or loop block of the
// source holds its samples already.
class CDFDQueue::Reader final : public StreamReader {
public:
    void attach(StreamSource* source) override;
    StreamBlock* nextWindow() override;
    void release() override;

    CDFDQueue* queue = nullptr;
    StreamBlock* blocks = nullptr;
    int count = 0;
    // Null while the reader is free: only the worker clears it, once it has dropped the reader's
    // requests, so a reused reader never receives the data of its last note.
    std::atomic<StreamSource*> source{nullptr};
    std::atomic<bool> released{false};

private:
    void issue(StreamBlock& b);
    void alias(StreamBlock& b, const StreamBlock& kept, std::int64_t position);

    int consumed_ = 0, issued_ = 0;
    std::int64_t next_ = 0; // byte position of the next block to issue
    bool endReached_ = false;
    bool dropCounted_ = false; // the window being waited for was counted as a dropout
};

void CDFDQueue::Reader::attach(StreamSource* s) {
    if (!s) return;
    s->retain();
    consumed_ = 0;
    next_ = 0;
    endReached_ = dropCounted_ = false;
    released.store(false, std::memory_order_relaxed);
    source.store(s, std::memory_order_relaxed);
    for (issued_ = 0; issued_ < count - 1; ++issued_) issue(blocks[issued_]);
}

void CDFDQueue::Reader::alias(StreamBlock& b, const StreamBlock& kept, std::int64_t position) {
    const std::int64_t offset = position - kept.position;
    b.alias = &kept;
    b.position = position;
    b.windowStart = kept.windowStart + offset / 4;
    b.windowBytes = b.validBytes = kept.validBytes - static_cast<std::int32_t>(offset);
    b.lastBlock = kept.lastBlock;
    b.state.store(StreamBlock::kLoaded, std::memory_order_relaxed);
}

void CDFDQueue::Reader::issue(StreamBlock& b) {
    StreamSource* s = source.load(std::memory_order_relaxed);
    b.source = s;
    b.alias = nullptr;
    const std::int64_t at = next_;
    if (s->loops() && at >= s->loopEndBytes()) {
        const StreamBlock& loop = *s->loopBlock();
        alias(b, loop, loop.position);
        next_ = s->afterLoopBlock();
        return;
    }
    for (int i = 0; i < s->headCount(); ++i) {
        const StreamBlock& h = s->head(i);
        if (h.state.load(std::memory_order_relaxed) == StreamBlock::kLoaded && at >= h.position &&
            at < h.position + h.validBytes) {
            // Also where a loop comes back into the head: the rest of that head block plays from memory.
            alias(b, h, at);
            next_ = h.position + h.validBytes;
            return;
        }
    }
    if (at >= s->totalBytes()) {
        b.state.store(StreamBlock::kAtEnd, std::memory_order_relaxed);
        return;
    }
    const std::int64_t bytes = std::min<std::int64_t>(queue->capacity_, s->limitAt(at) - at);
    b.position = at;
    b.requestedBytes = static_cast<std::int32_t>(bytes);
    b.validBytes = 0;
    b.lastBlock = !s->loops() && at + bytes == s->totalBytes();
    next_ = at + bytes;
    queue->enqueue(b);
}

StreamBlock* CDFDQueue::Reader::nextWindow() {
    if (!source.load(std::memory_order_relaxed) || endReached_) return nullptr;
    StreamBlock& c = blocks[consumed_ % count];
    std::int32_t state = c.state.load(std::memory_order_acquire);
    if (state == StreamBlock::kSetUp) {
        queue->enqueue(c);
        state = c.state.load(std::memory_order_acquire);
    }
    if (pending(state)) {
        if (queue->offline()) state = queue->waitFor(c);
        if (pending(state)) {
            if (!dropCounted_) queue->countDropout();
            dropCounted_ = true;
            return pendingWindow();
        }
    }
    if (state == StreamBlock::kAtEnd) {
        endReached_ = true;
        return nullptr;
    }
    if (state != StreamBlock::kLoaded) return nullptr; // a failed read ends the stream
    ++consumed_;
    dropCounted_ = false;
    // The slot of the window the voice just left takes the next block.
    issue(blocks[issued_ % count]);
    ++issued_;
    return &c;
}

void CDFDQueue::Reader::release() {
    if (!source.load(std::memory_order_relaxed) || released.load(std::memory_order_relaxed)) return;
    released.store(true, std::memory_order_release);
    queue->postCancel(this);
}

// ---- the queue ----

CDFDQueue::CDFDQueue(int readerCount, int blockBytes, int blocksPerReader) {
    readerCount_ = std::clamp(readerCount, 0, kMaxReaders);
    blocksPerReader_ = std::clamp(blocksPerReader, 2, kMaxBlocksPerReader);
    blockBytes_ = std::clamp(blockBytes, 4096, 1 << 24);
    capacity_ = (blockBytes_ + 4095) / 4096 * 4096;
    const std::size_t perBlock = static_cast<std::size_t>(capacity_) + kStreamTailBytes;
    const std::size_t blockCount = static_cast<std::size_t>(readerCount_) * blocksPerReader_;
    readers_ = new (std::nothrow) Reader[static_cast<std::size_t>(std::max(readerCount_, 1))];
    blocks_ = new (std::nothrow) StreamBlock[std::max<std::size_t>(blockCount, 1)];
    // Zeroed pages come from the system as they are first touched: readers that never play cost no
    // resident memory.
    slab_ = std::calloc(std::max<std::size_t>(blockCount, 1), perBlock);
    if (!readers_ || !blocks_ || !slab_) return;
    for (int r = 0; r < readerCount_; ++r) {
        Reader& reader = readers_[r];
        reader.queue = this;
        reader.blocks = blocks_ + static_cast<std::size_t>(r) * blocksPerReader_;
        reader.count = blocksPerReader_;
        for (int b = 0; b < blocksPerReader_; ++b) {
            StreamBlock& block = reader.blocks[b];
            const std::size_t index = static_cast<std::size_t>(r) * blocksPerReader_ + b;
            block.buffer = reinterpret_cast<float*>(static_cast<char*>(slab_) + index * perBlock);
            block.capacity = capacity_;
            block.reader = &reader;
        }
    }
    valid_ = start();
}

CDFDQueue::~CDFDQueue() {
    stop();
    // Whatever the worker did not get to: released readers, and readers still attached.
    drainCancels();
    for (int r = 0; valid_ && r < readerCount_; ++r)
        if (StreamSource* s = readers_[r].source.exchange(nullptr)) StreamSource::drop(s);
    std::free(slab_);
    delete[] blocks_;
    delete[] readers_;
}

StreamReader* CDFDQueue::findFreeReader() {
    if (!valid_) return nullptr;
    for (int r = 0; r < readerCount_; ++r)
        if (!readers_[r].source.load(std::memory_order_acquire)) return &readers_[r];
    return nullptr;
}

int CDFDQueue::freeReaders() const {
    int n = 0;
    for (int r = 0; valid_ && r < readerCount_; ++r)
        if (!readers_[r].source.load(std::memory_order_acquire)) ++n;
    return n;
}

bool CDFDQueue::streams(std::int64_t totalBytes) const {
    return totalBytes > static_cast<std::int64_t>(blocksPerReader_) * blockBytes_;
}

StreamSource* CDFDQueue::makeSource(StreamFile* file, std::int64_t dataOffset, std::int64_t totalBytes,
                                    std::int64_t loopStartBytes, std::int64_t loopEndBytes) {
    auto* source = new (std::nothrow) StreamSource(file, dataOffset, totalBytes);
    if (source && !source->prepare(blocksPerReader_, blockBytes_, loopStartBytes, loopEndBytes)) {
        StreamSource::drop(source);
        return nullptr;
    }
    return source;
}

// The worker needs waking once for any number of requests that arrive before it looks: the flag is
// cleared by the worker before it drains, so a request that finds it set is seen by that drain.
void CDFDQueue::wake(std::atomic<bool>& pendingWake, void* token) {
    if (!pendingWake.exchange(true, std::memory_order_seq_cst)) postMessage(token);
}

void CDFDQueue::enqueue(StreamBlock& block) {
    // The block goes into the ring only with room for it: once queued it belongs to the worker. Without
    // room it stays set up, and the reader tries again when it needs the block.
    if (!requests_.hasRoom()) {
        block.state.store(StreamBlock::kSetUp, std::memory_order_relaxed);
        return;
    }
    block.state.store(StreamBlock::kQueued, std::memory_order_release);
    requests_.push(&block);
    wake(requestWake_, &requestToken_);
}

void CDFDQueue::postCancel(Reader* reader) {
    cancels_.push(reader); // room for every reader at once
    wake(cancelWake_, &cancelToken_);
}

std::int32_t CDFDQueue::waitFor(StreamBlock& block) {
    offlineWaits_.fetch_add(1, std::memory_order_relaxed);
    const Clock::time_point until = Clock::now() + kOfflineWaitLimit;
    std::int32_t state = block.state.load(std::memory_order_acquire);
    for (int round = 0; pending(state); ++round) {
        if (state == StreamBlock::kSetUp) enqueue(block);
        if (round < 64)
            std::this_thread::yield();
        else if (Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        else
            break;
        state = block.state.load(std::memory_order_acquire);
    }
    return state;
}

int CDFDQueue::run() {
    while (void* message = waitMessage()) {
        // Held before anything is taken: a release that comes in meanwhile must stay unhandled too.
        waitWhileHeld();
        if (message == &cancelToken_) {
            cancelWake_.store(false, std::memory_order_seq_cst);
            drainCancels();
        } else if (message == &requestToken_) {
            requestWake_.store(false, std::memory_order_seq_cst);
            drainRequests();
        }
    }
    return 0;
}

void CDFDQueue::drainCancels() {
    Reader* reader = nullptr;
    while (cancels_.pop(reader)) cancel(*reader);
}

void CDFDQueue::cancel(Reader& reader) {
    // Requests of the reader still in the ring find their blocks idle and are skipped.
    for (int b = 0; b < reader.count; ++b) {
        StreamBlock& block = reader.blocks[b];
        block.state.store(StreamBlock::kIdle, std::memory_order_relaxed);
        block.alias = nullptr;
    }
    StreamSource* s = reader.source.load(std::memory_order_relaxed);
    reader.released.store(false, std::memory_order_relaxed);
    // May be the source's last reference, when its zone was freed meanwhile.
    StreamSource::drop(s);
    reader.source.store(nullptr, std::memory_order_release);
}

void CDFDQueue::drainRequests() {
    draining_.store(true, std::memory_order_release);
    StreamBlock* block = nullptr;
    while (requests_.pop(block)) {
        std::int32_t expected = StreamBlock::kQueued;
        // A request whose block was cancelled, or read through an earlier entry of the ring, is stale.
        if (!block->state.compare_exchange_strong(expected, StreamBlock::kReading, std::memory_order_acquire))
            continue;
        if (block->reader && static_cast<Reader*>(block->reader)->released.load(std::memory_order_acquire)) {
            block->state.store(StreamBlock::kIdle, std::memory_order_relaxed);
            continue;
        }
        read(*block);
        // Releases that came in meanwhile are dealt with before the next read.
        if (!cancels_.empty()) drainCancels();
    }
    draining_.store(false, std::memory_order_release);
}

void CDFDQueue::waitWhileHeld() {
    if (!held_.load(std::memory_order_acquire)) return;
    const Clock::time_point until = Clock::now() + kHoldLimit;
    while (held_.load(std::memory_order_acquire) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CDFDQueue::read(StreamBlock& block) {
    waitWhileHeld();
    const Clock::time_point start = Clock::now();
    const bool ok = block.source->readRun(block.buffer, block.position, block.requestedBytes);
    block.validBytes = ok ? block.requestedBytes : 0;
    block.windowStart = block.buffer;
    block.windowBytes = block.validBytes;
    busyNs_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count(),
                      std::memory_order_relaxed);
    blocksRead_.fetch_add(1, std::memory_order_relaxed);
    if (ok) bytesRead_.fetch_add(block.validBytes, std::memory_order_relaxed);
    // A file that vanished or shrank fails the block: its voice ends there.
    block.state.store(ok ? StreamBlock::kLoaded : StreamBlock::kFailed, std::memory_order_release);
}

} // namespace brondel
