/*
 * Keeps the start of a streamed recording and the first stretch of its loop in memory.
 * StreamSource::prepare plans the head blocks, allocates one slab for all buffers and fills the
 * loop block before the heads, since readRun copies look-ahead samples from it. Reads go through a
 * StreamFile shared by reference count; a read that fails during preparation frees the slab and
 * leaves no blocks.
 */
#include "library/StreamSource.h"

#include "library/SampleZone.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace brondel {

namespace {

constexpr int kOverlapBytes = kStreamWindowOverlap * 4;

// For n of 0 or more: 5000 rounded to 4096 is 9095 / 4096 * 4096 = 8192.
std::int64_t roundUp(std::int64_t n, std::int64_t to) {
    return (n + to - 1) / to * to;
}

// A block's buffer within the slab: its bytes and the tail, kept to whole cache lines.
std::int64_t bufferBytes(std::int64_t capacity) {
    return roundUp(capacity + kStreamTailBytes, 64);
}

void setLoaded(StreamBlock& b, StreamSource* source, std::int64_t position, std::int32_t bytes, float* buffer,
               std::int32_t capacity, bool last) {
    b.source = source;
    b.reader = nullptr;
    b.alias = nullptr;
    b.buffer = buffer;
    b.capacity = capacity;
    b.position = position;
    b.validBytes = b.requestedBytes = bytes;
    b.windowStart = buffer;
    b.windowBytes = bytes;
    b.lastBlock = last;
    b.state.store(StreamBlock::kLoaded, std::memory_order_relaxed);
}

} // namespace

StreamFile* StreamFile::open(const char* path) {
    auto* f = new (std::nothrow) StreamFile;
    if (f && !f->file_.open(path)) {
        delete f;
        return nullptr;
    }
    return f;
}

void StreamFile::drop(StreamFile* file) {
    if (file && file->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete file;
}

StreamSource::StreamSource(StreamFile* file, std::int64_t dataOffset, std::int64_t totalBytes)
    : file_(file), dataOffset_(dataOffset), total_(totalBytes) {
    // The source's own reference keeps the file open after the loader has dropped the one it
    // opened with.
    if (file_) file_->retain();
}

StreamSource::~StreamSource() {
    freeBlocks();
    StreamFile::drop(file_);
}

void StreamSource::drop(StreamSource* source) {
    if (source && source->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete source;
}

void StreamSource::freeBlocks() {
    std::free(slab_);
    slab_ = nullptr;
    slabBytes_ = 0;
    for (StreamBlock& b : heads_) {
        b.state.store(StreamBlock::kIdle, std::memory_order_relaxed);
        b.buffer = nullptr;
    }
    loop_.state.store(StreamBlock::kIdle, std::memory_order_relaxed);
    // Must become null with the slab gone: readRun takes a non-null pointer here as loop samples
    // it can copy.
    loop_.buffer = nullptr;
    headCount_ = 0;
}

bool StreamSource::readRun(float* out, std::int64_t position, std::int32_t bytes) const {
    const std::int64_t limit = limitAt(position);
    if (bytes < 0 || position < 0 || position + bytes > limit || !file_) return false;
    // The look-ahead comes with the same read while the recording goes on; past the loop end it is the
    // loop's start, past the end of the recording silence.
    const std::int64_t extra = std::min<std::int64_t>(limit - position - bytes, kOverlapBytes);
    if (!file_->readAt(dataOffset_ + position, out, static_cast<std::size_t>(bytes + extra))) return false;
    finishSamples(out, (bytes + extra) / 4);
    float* after = out + (bytes + extra) / 4;
    // With 40 bytes left before the limit, extra is 40 and rest is 24: ten look-ahead samples came
    // from the file and six are filled in below.
    const std::int64_t rest = kOverlapBytes - extra;
    if (rest <= 0) return true;
    // This also works while prepareLoop reads the loop block itself: out is then loop_.buffer,
    // whose first samples are already in place.
    if (loops() && limit == loopEnd_ && loop_.buffer)
        std::memcpy(after, loop_.buffer, static_cast<std::size_t>(rest));
    else
        std::memset(after, 0, static_cast<std::size_t>(rest));
    return true;
}

bool StreamSource::fillBlock(StreamBlock& b, std::int64_t position, std::int32_t bytes, float* buffer,
                             int capacity) {
    if (!readRun(buffer, position, bytes)) return false;
    // A looping source marks no block as last, because playing goes on from the loop end to the
    // loop start.
    setLoaded(b, this, position, bytes, buffer, capacity, !loops() && position + bytes == total_);
    return true;
}

// Needs the loop bounds and loop_.buffer set by prepare. Besides filling the block it sets
// afterLoop_, the byte position that follows the block's samples: inside the loop when only part
// of it fits, otherwise the loop end.
bool StreamSource::prepareLoop(int capacity) {
    float* buffer = loop_.buffer;
    const std::int64_t length = loopEnd_ - loopStart_;
    if (length > capacity) {
        // The loop's first block; the rest of the loop streams.
        if (!readRun(buffer, loopStart_, capacity)) return false;
        setLoaded(loop_, this, loopStart_, capacity, buffer, capacity, false);
        afterLoop_ = loopStart_ + capacity;
        return true;
    }
    // The loop repeated as often as it fits: a short loop then costs one window per block of samples,
    // not one per pass, and the block is its own successor.
    if (!file_ || !file_->readAt(dataOffset_ + loopStart_, buffer, static_cast<std::size_t>(length)))
        return false;
    finishSamples(buffer, length / 4);
    // A loop of 3000 bytes in a block of 8192 is held twice, giving a window of 6000 bytes.
    const std::int64_t repeats = capacity / length;
    for (std::int64_t r = 1; r < repeats; ++r)
        std::memcpy(reinterpret_cast<char*>(buffer) + r * length, buffer, static_cast<std::size_t>(length));
    const std::int64_t bytes =
        repeats * length; // at least one block less one loop: far more than the overlap
    // The window ends on a whole loop, so the buffer's own first samples continue it, even for a
    // loop shorter than the overlap. When the loops fill the block exactly, this copy lands in the
    // tail beyond capacity.
    std::memcpy(reinterpret_cast<char*>(buffer) + bytes, buffer, kOverlapBytes);
    setLoaded(loop_, this, loopStart_, static_cast<std::int32_t>(bytes), buffer, capacity, false);
    afterLoop_ = loopEnd_;
    return true;
}

bool StreamSource::prepare(int blockCount, int blockBytes, std::int64_t loopStartBytes,
                           std::int64_t loopEndBytes) {
    freeBlocks();
    loopStart_ = loopEnd_ = afterLoop_ = 0;
    // The upper bound on blockCount keeps the head count within sizes and heads_, as at most
    // blockCount - 1 heads are planned below.
    if (blockCount < 2 || blockCount > kMaxHeads + 1 || blockBytes <= 0 || blockBytes > (1 << 26) ||
        total_ < 0 || total_ % 4 != 0)
        return false;
    if (loopStartBytes != 0 || loopEndBytes != 0) {
        if (loopStartBytes < 0 || loopEndBytes <= loopStartBytes || loopEndBytes > total_ ||
            loopStartBytes % 4 != 0 || loopEndBytes % 4 != 0)
            return false;
        loopStart_ = loopStartBytes;
        loopEnd_ = loopEndBytes;
    }
    const int capacity = static_cast<int>(roundUp(blockBytes, 4096));

    // What the blocks cover, before anything is read.
    const bool whole = !loops() && static_cast<std::int64_t>(blockCount) * blockBytes >= total_;
    std::int64_t sizes[kMaxHeads] = {};
    int heads = 0;
    bool endMarker = false;
    if (whole) {
        sizes[heads++] = total_;
        endMarker = true;
    } else {
        const std::int64_t limit = loops() ? loopEnd_ : total_;
        // With capacity 8192, blockCount 4 and a loop ending at 12288, the heads take 8192 and
        // 4096 bytes, and the third pass stops at n == 0. Samples after the loop end get no head.
        for (std::int64_t covered = 0; heads < blockCount - 1; ++heads) {
            const std::int64_t n = std::min<std::int64_t>(capacity, limit - covered);
            if (n == 0) {
                endMarker = !loops();
                break;
            }
            sizes[heads] = n;
            covered += n;
        }
    }
    std::int64_t slab = 0;
    for (int i = 0; i < heads; ++i) slab += bufferBytes(whole ? sizes[i] : capacity);
    const std::int64_t loopOffset = slab;
    if (loops()) slab += bufferBytes(capacity);
    // Zeroed memory matters: readRun writes the samples and their look-ahead, and the tail after
    // them is left as allocated.
    slab_ = static_cast<float*>(std::calloc(static_cast<std::size_t>(slab), 1));
    if (!slab_) return false;
    slabBytes_ = slab;

    // The loop block first: the head that ends at the loop end takes its look-ahead from it.
    if (loops()) {
        // Offsets are in bytes and multiples of 64, so dividing by 4 gives an exact float index.
        loop_.buffer = slab_ + loopOffset / 4;
        if (!prepareLoop(capacity)) {
            freeBlocks();
            return false;
        }
    }
    std::int64_t at = 0, covered = 0;
    for (int i = 0; i < heads; ++i) {
        // Must match the choice made when the slab was sized, or the buffers would not fit their
        // places in it.
        const int cap = whole ? static_cast<int>(sizes[i]) : capacity;
        if (!fillBlock(heads_[i], covered, static_cast<std::int32_t>(sizes[i]), slab_ + at / 4, cap)) {
            freeBlocks();
            return false;
        }
        at += bufferBytes(cap);
        covered += sizes[i];
    }
    headCount_ = heads;
    // The marker is an empty block without a buffer, placed after the head that reaches the end of
    // the recording.
    if (endMarker && headCount_ < kMaxHeads) {
        StreamBlock& end = heads_[headCount_++];
        end.source = this;
        end.position = total_;
        end.validBytes = end.requestedBytes = end.windowBytes = 0;
        end.windowStart = nullptr;
        end.buffer = nullptr;
        end.lastBlock = true;
        end.state.store(StreamBlock::kAtEnd, std::memory_order_relaxed);
    }
    return true;
}

} // namespace brondel
