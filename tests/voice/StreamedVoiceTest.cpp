// Voices playing zones streamed from disk through the real queue: they sound sample for sample as the
// same zones held in memory, give their reader back, stay silent rather than stall the block when the
// disk is late, and end where a read fails.
#include "EngineRig.h"
#include "library/CDFDQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

using namespace brondel;
using namespace fixtures;

namespace {

// Small blocks (1024 samples) so that short fixtures stream: two head blocks, then the disk.
constexpr int kBlockBytes = 4096;

struct StreamRig {
    CDFDQueue queue;
    Rig rig;
    explicit StreamRig(bool streamed, int readers = 32, int block = 64)
        : queue(readers, kBlockBytes, 3), rig(44100.0f, block) {
        if (streamed) rig.engine.setDiskQueue(&queue, &queue);
        queue.setOffline(true);
    }
    ~StreamRig() {
        rig.engine.resume();
        rig.engine.layer(0).unload();
        rig.engine.idle();
    }
    // Waits (briefly) until the worker has let released readers go: `n` of them free, or all.
    bool readersFree(int n = -1) {
        if (n < 0) n = queue.readerCount();
        for (int i = 0; i < 5000 && queue.freeReaders() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return queue.freeReaders() >= n;
    }
};

std::vector<float> harmonics(int n, double period) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<float>(0.5 * std::sin(6.283185307 * i / period) +
                                  0.2 * std::sin(6.283185307 * i / (period * 0.31)));
    return v;
}

// Zones that stream in every way a note meets: the end of the recording, a loop starting in the head
// and longer than a block, a short loop after the head, the loop end inside the first block.
std::vector<ZoneSpec> streamedZones() {
    ZoneSpec once = zone(harmonics(9000, 37.1)), wide = loopedZone(harmonics(12000, 51.3), 900, 7999),
             shortLoop = loopedZone(harmonics(8000, 40.0), 5000, 5199),
             early = loopedZone(harmonics(6000, 20.0), 100, 499);
    once.keyHigh = 47;
    wide.keyLow = 48;
    wide.keyHigh = 59;
    shortLoop.keyLow = 60;
    shortLoop.keyHigh = 71;
    early.keyLow = 72;
    return {once, wide, shortLoop, early};
}

// Notes over every zone: chords, retriggers of one key, long releases, a glide in Mono Sample mode,
// pitch bend, the filter and the LFO on.
std::vector<float> playPassage(bool streamed) {
    StreamRig s(streamed);
    Rig& rig = s.rig;
    EXPECT_TRUE(rig.load(0, streamedZones()));
    if (streamed) {
        EXPECT_NE(rig.engine.layer(0).findZone(40, 100, false)->stream, nullptr);
    }
    rig.set(kParamFilterActive, 1.0f);
    rig.set(kParamLfoActive, 1.0f);
    rig.set(kParamLfoRate, 0.7f);
    rig.set(kParamLfoDelay, 0.0f);
    rig.set(kParamLfoPitch, 0.55f);
    rig.set(kParamReso, 0.4f);
    rig.set(kParamAA, envelopeValue(5));
    rig.set(kParamAR, envelopeValue(900));
    for (int i = 0; i < 6; ++i) rig.on(36 + 9 * i, 60 + 10 * i, 7 * i);
    rig.render(30000);
    for (int r = 0; r < 5; ++r) {
        rig.on(64, 100, 3);
        rig.render(1500 + 400 * r);
        rig.off(64);
        rig.render(300);
    }
    for (int i = 0; i < 6; ++i) rig.off(36 + 9 * i, 5 * i);
    rig.render(20000);
    rig.set(kParamPolyMode, 0.5f);
    rig.set(kParamGlide, 0.1f);
    for (int k : {50, 62, 57, 74}) {
        rig.on(k);
        rig.render(4000);
    }
    rig.bend(14000);
    rig.render(8000);
    for (int k : {50, 62, 57, 74}) rig.off(k);
    rig.render(60000);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 0);
    if (streamed) {
        EXPECT_TRUE(s.readersFree()) << "every voice gave its reader back";
        EXPECT_GT(s.queue.blocksRead(), 50);
        EXPECT_EQ(s.queue.dropouts(), 0);
    }
    return rig.left;
}

TEST(StreamedVoices, SoundSampleForSampleAsTheSameZonesInMemory) {
    const std::vector<float> memory = playPassage(false), stream = playPassage(true);
    ASSERT_EQ(memory.size(), stream.size());
    double energy = 0.0;
    for (std::size_t i = 0; i < memory.size(); ++i) {
        ASSERT_EQ(stream[i], memory[i]) << "sample " << i;
        energy += memory[i] * memory[i];
    }
    EXPECT_GT(energy, 100.0);
}

TEST(StreamedVoices, NoFreeReaderMeansNoVoiceUntilOneIsGivenBack) {
    StreamRig s(true, 2);
    Rig& rig = s.rig;
    rig.set(kParamAR, 0.0f);
    ASSERT_TRUE(rig.load(0, {zone(harmonics(9000, 30.0))}));
    for (int k : {60, 62, 64}) rig.on(k);
    rig.render(64);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 2) << "the third streamed note finds no reader";
    rig.off(60);
    rig.render(256);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 1);
    ASSERT_TRUE(s.readersFree(1)) << "once the worker let the reader go";
    rig.on(65);
    rig.render(64);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 2);
}

// A worker held up for 200 ms of real-time audio: the note that needs the disk is silent meanwhile and
// goes on where it stopped once its block arrives; the other note and the block loop carry on.
TEST(StreamedVoices, ALateDiskSilencesOneVoiceForAWhileAndStallsNothing) {
    const ZoneSpec streamed = [] {
        ZoneSpec z = zone(harmonics(20000, 41.0)); // key 60 plays it at its own speed
        z.keyHigh = 60;
        return z;
    }();
    const ZoneSpec held = [] {
        ZoneSpec z = loopedZone(harmonics(2000, 25.0), 0, 1999); // fits its head blocks: in memory
        z.keyLow = 61;
        return z;
    }();
    auto run = [&](bool hold, bool withStreamed, bool withHeld, int* gapStart, int* gapLength) {
        StreamRig s(true, 8, 64);
        s.queue.setOffline(!hold);
        Rig& rig = s.rig;
        rig.set(kParamAS, 1.0f);
        EXPECT_TRUE(rig.load(0, {streamed, held}));
        if (hold) s.queue.holdWorker(true);
        if (withStreamed) rig.on(60);
        if (withHeld) rig.on(72);
        // The streamed note leaves its head blocks after 2048 samples, then 200 ms go by.
        rig.render(2048 + 8820);
        if (hold) {
            EXPECT_TRUE(rig.voice(0).streamWaiting);
            EXPECT_EQ(s.queue.dropouts(), 1);
            EXPECT_EQ(s.queue.offlineWaits(), 0) << "real-time processing never waits";
            s.queue.holdWorker(false);
            // One sample at a time, so that the first one the note plays again is known.
            while (rig.voice(0).streamWaiting && rig.left.size() < 60000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                rig.render(1);
            }
            EXPECT_FALSE(rig.voice(0).streamWaiting);
            // From here the test renders faster than real time: wait for the disk as offline.
            s.queue.setOffline(true);
            *gapStart = 2048;
            *gapLength = static_cast<int>(rig.left.size()) - 1 - 2048;
        }
        while (rig.left.size() < 30000) rig.render(64);
        return rig.left;
    };
    int gapStart = 0, gapLength = 0;
    const std::vector<float> both = run(true, true, true, &gapStart, &gapLength);
    const std::vector<float> heldAlone = run(false, false, true, nullptr, nullptr);
    const std::vector<float> streamedAlone = run(false, true, false, nullptr, nullptr);
    ASSERT_GE(gapLength, 8820);
    // Meanwhile only the note in memory sounds, unchanged (from the next block on, when it no longer
    // shares the vector lanes with the silent one).
    for (int i = gapStart + 64; i < gapStart + gapLength; ++i)
        ASSERT_EQ(both[i], heldAlone[i]) << "sample " << i;
    // Afterwards the streamed note goes on from where it fell silent (the sum is formed in another
    // order, hence the rounding).
    for (int i = gapStart + gapLength; i < 28000; ++i)
        ASSERT_NEAR(both[i] - heldAlone[i], streamedAlone[i - gapLength], 1e-5f) << "sample " << i;
}

TEST(StreamedVoices, AVoiceReleasedWhileItsBlockIsQueuedFreesItsReader) {
    StreamRig s(true, 1);
    s.queue.setOffline(false);
    Rig& rig = s.rig;
    rig.set(kParamAR, 0.0f);
    ASSERT_TRUE(rig.load(0, {zone(harmonics(9000, 30.0))}));
    s.queue.holdWorker(true);
    rig.on(60);
    rig.render(2048 + 256);
    ASSERT_EQ(rig.engine.activeVoiceCount(), 1);
    EXPECT_TRUE(rig.voice().streamWaiting);
    rig.off(60);
    rig.render(256);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 0);
    EXPECT_EQ(s.queue.freeReaders(), 0) << "until the worker has dropped the request";
    s.queue.holdWorker(false);
    EXPECT_TRUE(s.readersFree());
    s.queue.setOffline(true);
    rig.on(60);
    rig.render(64);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 1) << "the next note takes the reader";
}

TEST(StreamedVoices, AFailedReadEndsTheVoiceWhereItsDataStops) {
    StreamRig s(true);
    Rig& rig = s.rig;
    ASSERT_TRUE(rig.load(0, {zone(constant(9000, 0.5f))}));
    // The file loses everything after its first 3000 samples behind the loader's back.
    ASSERT_EQ(::truncate((rig.dir.path() / "set0.ZARNsnd").c_str(), 200 + 44 + 4 * 3000), 0);
    rig.on(60);
    rig.render(6000);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 0);
    EXPECT_NE(rig.left[2047], 0.0f) << "the head blocks play";
    EXPECT_EQ(rig.left[2048], 0.0f) << "the next block failed";
}

} // namespace
