// Disk streaming: the blocks a zone keeps in memory, the windows a reader hands its voice in playing
// order across loops and the end of the recording, the hand-over between the audio thread and the
// worker in real time and offline, cancellation, and files that shrink or vanish while they stream.
#include "SoundSetWriter.h"
#include "library/CDFDQueue.h"
#include "library/CZarnMultisample.h"
#include "library/StreamSource.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace brondel;
using fixtures::ZoneSpec;

namespace {

// Sample i of zone `id` is id * 100000 + i: exact in a float, and it tells where a window came from.
ZoneSpec marked(int id, int length, int loopStart = -1, int loopEndInclusive = 0) {
    ZoneSpec z;
    z.samples.resize(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        z.samples[static_cast<std::size_t>(i)] = static_cast<float>(id * 100000 + i);
    z.loopStart = loopStart;
    z.loopEnd = loopEndInclusive;
    return z;
}

// What a voice reads at position k of playing order: the recording up to the loop end, then the loop;
// silence after the end of a recording without loop.
float playing(const ZoneSpec& z, std::int64_t k) {
    const std::int64_t n = static_cast<std::int64_t>(z.samples.size());
    if (z.loopStart >= 0 && z.loopEnd != 0) {
        const std::int64_t end = std::min<std::int64_t>(z.loopEnd + 1, n), length = end - z.loopStart;
        if (k >= end) k = z.loopStart + (k - end) % length;
    }
    return k < n ? z.samples[static_cast<std::size_t>(k)] : 0.0f;
}

// A sound set of the given zones (each on a key of its own, from key 0 on) loaded with a queue as its
// stream factory.
struct Streamed {
    testsupport::TempDir dir{"brondel-stream"};
    CDFDQueue queue;
    CZarnMultisample set;
    std::vector<ZoneSpec> zones;
    std::string path;

    Streamed(std::vector<ZoneSpec> z, int blockBytes = 4096, int readers = 4)
        : queue(readers, blockBytes, 3), zones(std::move(z)) {
        for (std::size_t i = 0; i < zones.size(); ++i)
            zones[i].keyLow = zones[i].keyHigh = static_cast<int>(i);
        path = dir.write("s.ZARNsnd", fixtures::soundSet(zones));
        set.setStreamFactory(&queue);
        EXPECT_TRUE(queue.valid());
        EXPECT_TRUE(set.load(path.c_str())) << set.lastError();
    }
    ~Streamed() { set.unload(); }
    SampleZone* zone(int i) { return set.findZone(i, 100, false); }
};

// The windows of one note until `samples` are read or the stream ends: their samples joined, each
// window's size, and whether the overlap after every window held the samples that follow it.
struct Played {
    std::vector<float> samples;
    std::vector<int> windows;
    int badOverlaps = 0;
    bool ended = false;
};

Played play(StreamReader& reader, const ZoneSpec& z, std::int64_t samples) {
    Played p;
    while (static_cast<std::int64_t>(p.samples.size()) < samples) {
        StreamBlock* b = reader.nextWindow();
        if (!b) {
            p.ended = true;
            break;
        }
        EXPECT_NE(b, pendingWindow()) << "offline, a window is always ready";
        if (b == pendingWindow()) break;
        const int n = b->windowBytes / 4;
        p.windows.push_back(n);
        p.samples.insert(p.samples.end(), b->windowStart, b->windowStart + n);
        const std::int64_t end = static_cast<std::int64_t>(p.samples.size());
        for (int k = 0; k < kStreamWindowOverlap; ++k)
            if (b->windowStart[n + k] != playing(z, end + k)) ++p.badOverlaps;
    }
    return p;
}

TEST(DiskStreaming, WindowsFollowPlayingOrderAcrossLoopsAndTheEnd) {
    // Blocks of 1024 samples: two head blocks, and zones above 3072 samples stream.
    struct Case {
        const char* what;
        ZoneSpec zone;
    };
    const Case cases[] = {
        {"no loop: the head, three streamed blocks and the end", marked(1, 5000)},
        {"a loop longer than a block, starting inside the head", marked(2, 9000, 700, 5999)},
        {"the loop end inside the first head block", marked(3, 8000, 100, 599)},
        {"a loop of five samples after the head", marked(4, 8000, 4000, 4004)},
        {"a loop to the very end of the recording", marked(5, 6000, 3000, 5999)},
        {"a loop six samples longer than a block", marked(6, 7000, 2500, 3529)},
        {"a loop from the first sample", marked(7, 4000, 0, 3499)},
        {"a loop of one sample", marked(8, 3500, 3400, 3400)},
        {"a loop ending ten samples into the recording", marked(9, 4000, 2, 9)},
    };
    std::vector<ZoneSpec> zones;
    for (const Case& c : cases) zones.push_back(c.zone);
    Streamed s(zones);
    s.queue.setOffline(true);
    for (std::size_t i = 0; i < zones.size(); ++i) {
        SampleZone* z = s.zone(static_cast<int>(i));
        ASSERT_NE(z, nullptr) << cases[i].what;
        ASSERT_EQ(z->data, nullptr) << cases[i].what;
        ASSERT_NE(z->stream, nullptr) << cases[i].what;
        StreamReader* r = s.queue.findFreeReader();
        ASSERT_NE(r, nullptr);
        r->attach(z->stream);
        const bool loops = zones[i].loopStart >= 0;
        const std::int64_t want =
            loops ? 4 * static_cast<std::int64_t>(zones[i].samples.size()) + 3000 : 1 << 20;
        const Played p = play(*r, zones[i], want);
        r->release();
        EXPECT_EQ(p.badOverlaps, 0) << cases[i].what;
        EXPECT_EQ(p.ended, !loops) << cases[i].what;
        if (!loops) {
            EXPECT_EQ(p.samples.size(), zones[i].samples.size()) << cases[i].what;
        }
        for (std::size_t k = 0; k < p.samples.size(); ++k)
            ASSERT_EQ(p.samples[k], playing(zones[i], static_cast<std::int64_t>(k)))
                << cases[i].what << ", sample " << k;
        // Windows stay long, even for the shortest loops: the loop block repeats them.
        EXPECT_GE(p.samples.size() / p.windows.size(), 256u) << cases[i].what;
    }
    EXPECT_EQ(s.queue.dropouts(), 0);
}

TEST(DiskStreaming, ZonesKeepTheFirstTwoBlocksAndTheirLoopsFirstBlockInMemory) {
    Streamed s({marked(1, 100000), marked(2, 100000, 1000, 4999), marked(3, 200000, 50000, 150000 - 1)},
               65536, 2);
    s.queue.setOffline(true);

    // 100000 samples without loop: two head blocks of 65536 bytes, the remaining 268928 bytes streamed
    // in blocks of 65536, then the end marker.
    const StreamSource& plain = *s.zone(0)->stream;
    ASSERT_EQ(plain.headCount(), 2);
    EXPECT_EQ(plain.head(0).validBytes, 65536);
    EXPECT_EQ(plain.head(1).validBytes, 65536);
    EXPECT_EQ(plain.loopBlock(), nullptr);
    StreamReader* r = s.queue.findFreeReader();
    r->attach(s.zone(0)->stream);
    const std::int64_t readBefore = s.queue.bytesRead();
    Played p = play(*r, s.zones[0], 1 << 20);
    r->release();
    EXPECT_TRUE(p.ended);
    EXPECT_EQ(p.windows, (std::vector<int>{16384, 16384, 16384, 16384, 16384, 16384, 1696}));
    EXPECT_EQ(s.queue.bytesRead() - readBefore, 268928);

    // The loop end inside the first head block: the head stops there and the loop block follows it,
    // holding the loop of 4000 samples four times.
    const StreamSource& early = *s.zone(1)->stream;
    ASSERT_EQ(early.headCount(), 1);
    EXPECT_EQ(early.head(0).validBytes, 5000 * 4);
    ASSERT_NE(early.loopBlock(), nullptr);
    EXPECT_EQ(early.loopBlock()->validBytes, 4 * 4000 * 4);
    r = s.queue.findFreeReader();
    r->attach(s.zone(1)->stream);
    p = play(*r, s.zones[1], 60000);
    r->release();
    EXPECT_EQ(p.windows[0], 5000);
    EXPECT_EQ(p.windows[1], 16000);
    EXPECT_EQ(p.windows[2], 16000);

    // A loop longer than a block: the loop block holds its first block and the rest streams.
    const StreamSource& wide = *s.zone(2)->stream;
    ASSERT_NE(wide.loopBlock(), nullptr);
    EXPECT_EQ(wide.loopBlock()->position, 50000 * 4);
    EXPECT_EQ(wide.loopBlock()->validBytes, 65536);
    EXPECT_EQ(wide.afterLoopBlock(), 50000 * 4 + 65536);
}

TEST(DiskStreaming, ZonesThatFitTheirHeadBlocksAreHeldInMemory) {
    // 40000 samples fit three blocks of 64 KB: read whole, the zone plays from memory.
    Streamed s({marked(1, 40000), marked(2, 40000, 100, 39000)}, 65536, 1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(s.zone(i), nullptr);
        EXPECT_NE(s.zone(i)->data, nullptr);
        EXPECT_EQ(s.zone(i)->stream, nullptr);
    }
    // A source asked to prepare such a zone holds it whole in one head block, then an end marker.
    StreamFile* file = StreamFile::open(s.path.c_str());
    ASSERT_NE(file, nullptr);
    auto* source = new StreamSource(file, 200 + 44, 40000 * 4);
    StreamFile::drop(file);
    ASSERT_TRUE(source->prepare(3, 65536, 0, 0));
    ASSERT_EQ(source->headCount(), 2);
    EXPECT_EQ(source->head(0).validBytes, 160000);
    EXPECT_EQ(source->head(0).windowStart[39999], 139999.0f);
    EXPECT_EQ(source->head(0).windowStart[40000], 0.0f) << "silence after the end";
    EXPECT_EQ(source->head(1).state.load(), StreamBlock::kAtEnd);
    StreamSource::drop(source);
}

TEST(DiskStreaming, StreamedSamplesThatAreNotNumbersBecomeSilenceAsInMemory) {
    ZoneSpec z = marked(1, 8000);
    for (int i : {100, 2500, 7000})
        z.samples[static_cast<std::size_t>(i)] = std::numeric_limits<float>::quiet_NaN();
    z.samples[4000] = -std::numeric_limits<float>::infinity();
    Streamed s({z});
    s.queue.setOffline(true);
    StreamReader* r = s.queue.findFreeReader();
    r->attach(s.zone(0)->stream);
    const Played p = play(*r, s.zones[0], 1 << 20);
    r->release();
    ASSERT_EQ(p.samples.size(), 8000u);
    for (int i : {100, 2500, 4000, 7000}) EXPECT_EQ(p.samples[static_cast<std::size_t>(i)], 0.0f) << i;
    EXPECT_EQ(p.samples[2501], 102501.0f);
}

TEST(DiskStreaming, ASourceWhoseHeadBlocksCannotBeReadIsRefused) {
    testsupport::TempDir dir;
    const std::string path = dir.write("short.bin", std::vector<unsigned char>(1000, 0));
    CDFDQueue queue(1, 65536, 3);
    StreamFile* file = StreamFile::open(path.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(queue.makeSource(file, 0, 400000, 0, 0), nullptr) << "the file holds 1000 bytes";
    EXPECT_EQ(queue.makeSource(file, 0, 800, 100, 900), nullptr) << "a loop past the recording";
    EXPECT_EQ(queue.makeSource(file, 0, 800, 100, 50), nullptr) << "a loop ending before it starts";
    StreamSource* fits = queue.makeSource(file, 0, 800, 0, 0);
    EXPECT_NE(fits, nullptr);
    StreamSource::drop(fits);
    StreamFile::drop(file);
}

// Attaches `r` and takes windows until the next one is on its way (the worker is held).
void playUpToTheStream(StreamReader& r, StreamSource* source) {
    r.attach(source);
    ASSERT_NE(r.nextWindow(), nullptr); // head 0
    ASSERT_NE(r.nextWindow(), nullptr); // head 1
}

TEST(DiskStreaming, InRealTimeALateWindowIsPendingCountedOnceAndArrivesLater) {
    Streamed s({marked(1, 10000)});
    s.queue.holdWorker(true);
    StreamReader* r = s.queue.findFreeReader();
    playUpToTheStream(*r, s.zone(0)->stream);
    EXPECT_EQ(r->nextWindow(), pendingWindow());
    EXPECT_EQ(r->nextWindow(), pendingWindow());
    EXPECT_EQ(s.queue.dropouts(), 1) << "one late window, however often it is asked for";
    s.queue.holdWorker(false);
    StreamBlock* b = pendingWindow();
    for (int i = 0; i < 5000 && b == pendingWindow(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        b = r->nextWindow();
    }
    ASSERT_NE(b, pendingWindow());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->windowStart[0], 100000.0f + 2048) << "the window after the head";
    EXPECT_EQ(s.queue.dropouts(), 1);
    r->release();
}

TEST(DiskStreaming, OfflineTheReaderWaitsForItsBlock) {
    Streamed s({marked(1, 10000)});
    s.queue.holdWorker(true);
    s.queue.setOffline(true);
    StreamReader* r = s.queue.findFreeReader();
    playUpToTheStream(*r, s.zone(0)->stream);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        s.queue.holdWorker(false);
    });
    StreamBlock* b = r->nextWindow();
    late.join();
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b, pendingWindow());
    EXPECT_EQ(b->windowStart[0], 100000.0f + 2048);
    EXPECT_EQ(s.queue.dropouts(), 0);
    EXPECT_GE(s.queue.offlineWaits(), 1);
    r->release();
}

TEST(DiskStreaming, AReleasedReaderIsFreeOnlyOnceTheWorkerDroppedItsRequests) {
    Streamed s({marked(1, 10000), marked(2, 10000)}, 4096, 1);
    s.queue.holdWorker(true);
    StreamReader* r = s.queue.findFreeReader();
    playUpToTheStream(*r, s.zone(0)->stream);
    EXPECT_EQ(r->nextWindow(), pendingWindow());
    // Released while its next block is queued: in use until the worker has cancelled it.
    r->release();
    EXPECT_EQ(s.queue.findFreeReader(), nullptr);
    s.queue.holdWorker(false);
    StreamReader* again = nullptr;
    for (int i = 0; i < 5000 && !again; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        again = s.queue.findFreeReader();
    }
    ASSERT_EQ(again, r);
    // The next note on the same reader receives its own zone's samples, never the last note's.
    s.queue.setOffline(true);
    again->attach(s.zone(1)->stream);
    const Played p = play(*again, s.zones[1], 1 << 20);
    ASSERT_EQ(p.samples.size(), 10000u);
    for (std::size_t k = 0; k < p.samples.size(); ++k) ASSERT_EQ(p.samples[k], 200000.0f + k) << k;
    again->release();
}

TEST(DiskStreaming, With128ReadersPlayingThe129thNoteFindsNone) {
    Streamed s({marked(1, 60000)}, 65536, 128);
    ASSERT_NE(s.zone(0)->stream, nullptr);
    std::vector<StreamReader*> playing;
    for (int i = 0; i < 128; ++i) {
        StreamReader* r = s.queue.findFreeReader();
        ASSERT_NE(r, nullptr) << i;
        r->attach(s.zone(0)->stream);
        playing.push_back(r);
    }
    EXPECT_EQ(s.queue.findFreeReader(), nullptr);
    EXPECT_EQ(s.queue.freeReaders(), 0);
    playing[77]->release();
    StreamReader* freed = nullptr;
    for (int i = 0; i < 5000 && !freed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        freed = s.queue.findFreeReader();
    }
    EXPECT_EQ(freed, playing[77]);
    for (StreamReader* r : playing) r->release();
}

TEST(DiskStreaming, AFileThatShrinksOrVanishesWhileStreamingFailsItsBlocks) {
    Streamed s({marked(1, 20000)});
    s.queue.setOffline(true);
    // Removed: the open file goes on being read.
    std::filesystem::remove(s.path);
    StreamReader* r = s.queue.findFreeReader();
    r->attach(s.zone(0)->stream);
    Played p = play(*r, s.zones[0], 1 << 20);
    r->release();
    EXPECT_EQ(p.samples.size(), 20000u);

    // Cut behind the heads' back: the heads play, the first block past the cut fails and the stream
    // ends there.
    Streamed t({marked(1, 20000)});
    t.queue.setOffline(true);
    ASSERT_EQ(::truncate(t.path.c_str(), 200 + 44 + 4 * 6000), 0);
    r = t.queue.findFreeReader();
    r->attach(t.zone(0)->stream);
    p = play(*r, t.zones[0], 1 << 20);
    r->release();
    EXPECT_TRUE(p.ended);
    EXPECT_EQ(p.samples.size(), 5120u) << "two heads and three blocks before the cut";
    for (std::size_t k = 0; k < p.samples.size(); ++k) ASSERT_EQ(p.samples[k], 100000.0f + k);
}

} // namespace
