// The worker, an "audio" thread that starts and ends streamed notes in real time, and a
// "user-interface" thread that swaps the sound set under them, all at once: every window a note
// receives belongs to its own zone and continues the last one, and sources die only once no reader
// holds them.
#include "SoundSetWriter.h"
#include "library/CDFDQueue.h"
#include "library/CZarnMultisample.h"
#include "library/StreamSource.h"
#include "library/ZoneReleaseRing.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace brondel;

namespace {

// Sample i of the zone on key k in set s is s * 1000000 + k * 20000 + i.
std::string writeSet(testsupport::TempDir& dir, const char* name, int s) {
    std::vector<fixtures::ZoneSpec> zones(4);
    for (int k = 0; k < 4; ++k) {
        zones[k].keyLow = zones[k].keyHigh = k;
        zones[k].samples.resize(6000 + 1000 * k);
        for (std::size_t i = 0; i < zones[k].samples.size(); ++i)
            zones[k].samples[i] = static_cast<float>(s * 1000000 + k * 20000 + static_cast<int>(i));
        if (k % 2 == 1) {
            zones[k].loopStart = 500 * k;
            zones[k].loopEnd = 5000 + 200 * k;
        }
    }
    return dir.write(name, fixtures::soundSet(zones));
}

TEST(DiskStreamingThreads, NotesStreamWhileTheSetIsSwappedUnderThem) {
    testsupport::TempDir dir;
    const std::string paths[2] = {writeSet(dir, "a.ZARNsnd", 1), writeSet(dir, "b.ZARNsnd", 2)};
    CDFDQueue queue(6, 4096, 3);
    ASSERT_TRUE(queue.valid());
    CZarnMultisample set;
    set.setStreamFactory(&queue);
    ASSERT_TRUE(set.load(paths[0].c_str()));
    ZoneReleaseRing ring;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, notes{0}, windows{0};

    std::thread audio([&] {
        struct Note {
            SampleZone* zone = nullptr;
            StreamReader* reader = nullptr;
            float expected = 0; // the sample the next window starts with, or -1 once it looped
            int left = 0;
        } playing[6];
        unsigned seed = 1;
        while (!done.load()) {
            for (Note& n : playing) {
                seed = seed * 1103515245u + 12345u;
                if (!n.zone) {
                    SampleZone* z = set.findZone(static_cast<int>(seed >> 8) % 4, 100, true);
                    if (!z) continue;
                    StreamReader* r = z->stream ? queue.findFreeReader() : nullptr;
                    if (!r) {
                        ring.post(z);
                        continue;
                    }
                    r->attach(z->stream);
                    n = {z, r, -2.0f, 2 + static_cast<int>(seed >> 20) % 12};
                    ++notes;
                    continue;
                }
                StreamBlock* b = n.reader->nextWindow();
                if (b == pendingWindow()) continue;
                if (b) {
                    ++windows;
                    const float first = b->windowStart[0];
                    const int bytes = b->windowBytes;
                    // Its own zone's samples, continuing the last window until the first loop.
                    const float base = first - static_cast<float>(static_cast<int>(first) % 20000);
                    if (n.expected == -2.0f && first != base) ++wrong;
                    if (n.expected >= 0.0f && first != n.expected && n.zone->loopLength == 0) ++wrong;
                    if (bytes > 0 && b->windowStart[bytes / 4 - 1] - base >= n.zone->length) ++wrong;
                    n.expected = first + static_cast<float>(bytes / 4);
                }
                if (!b || --n.left == 0) {
                    n.reader->release();
                    ring.post(n.zone);
                    n = Note{};
                }
            }
        }
        for (Note& n : playing)
            if (n.zone) {
                n.reader->release();
                ring.post(n.zone);
            }
    });

    for (int round = 0; round < 60; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ring.drain();
        set.load(paths[(round + 1) % 2].c_str());
    }
    done = true;
    audio.join();
    ring.drainAll();
    set.unload();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(notes.load(), 50);
    EXPECT_GT(windows.load(), 200);
}

} // namespace
