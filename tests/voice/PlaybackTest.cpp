// What a voice reads: pitch from the key table, linear interpolation, loops, the end of the sample,
// streamed windows, and the SSE path against the one-voice-at-a-time path.
#include "EngineRig.h"
#include "library/StreamInterfaces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace brondel;
using namespace fixtures;

namespace {

TEST(Playback, KeyTablePitchSetsTheReadSpeed) {
    struct Case {
        int key;
        double framesPerSample;
    } cases[] = {{60, 1.0}, {72, 2.0}, {48, 0.5}, {67, std::pow(2.0, 7.0 / 12.0)}};
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.load(0, {zone(ramp(100000))}));
        rig.on(c.key);
        rig.render(640);
        ASSERT_EQ(rig.engine.activeVoiceCount(), 1);
        EXPECT_NEAR(rig.voice().position, 640 * c.framesPerSample, 640 * c.framesPerSample * 1e-6) << c.key;
        // The ramp's value is the position read: sample k reads frame k * speed.
        EXPECT_NEAR(rig.left[400], 400 * c.framesPerSample, 0.01 * c.framesPerSample) << c.key;
    }
}

TEST(Playback, AnOctaveUpFinishesInHalfTheFrames) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {zone(constant(2000, 0.5f))}));
    rig.on(72);
    rig.render(1000);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 0) << "the last sample read starts at frame 1998";
    EXPECT_NEAR(rig.left[999], 0.5f, 1e-4);
    rig.render(10);
    EXPECT_EQ(rig.left[1000], 0.0f);
}

TEST(Playback, TuningTranposeAndFineTuneMoveThePitch) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {zone(ramp(100000), 69, 44100)}));
    rig.program.keyFrequencies[69] = 880.0f;  // a microtuned key
    rig.set(kParamTuneCoarse, 13.0f / 24.0f); // +1 semitone: key 69 plays key 70
    rig.program.keyFrequencies[70] = 660.0f;
    rig.set(kParamTuneFine, 1.0f); // +50 cents
    rig.on(69);
    rig.render(100);
    EXPECT_NEAR(rig.voice().position, 100 * 660.0 / 440.0 * std::pow(2.0, 50.0 / 1200.0), 1e-3);
}

TEST(Playback, LoopWrapsToItsStartAndInterpolatesAcrossTheSeam) {
    Rig rig;
    // 0.75 frames per sample: position 999.75 reads frame 999 and its partner across the seam, 800.
    ASSERT_TRUE(rig.load(0, {loopedZone(ramp(1200), 800, 999, 60, 33075)}));
    rig.on(60);
    rig.render(1400);
    const int k = 1333; // position 999.75
    // (Partner 1000 would read 999.75; the tolerance covers the key table's float rounding.)
    EXPECT_NEAR(rig.left[k], 999.0f + (800.0f - 999.0f) * 0.75f, 0.05);
    EXPECT_NEAR(rig.left[k + 1], 800.5f, 0.05) << "the position fell back by the loop length";
    EXPECT_EQ(rig.engine.activeVoiceCount(), 1);
}

TEST(Playback, LoopedSineHasNoStepAtTheSeam) {
    Rig rig;
    // 50 periods of 44 frames loop exactly; played a fifth up the seam must be as smooth as the rest.
    ASSERT_TRUE(rig.load(0, {loopedZone(sine(3000, 44.0), 400, 400 + 2200 - 1)}));
    rig.on(67);
    rig.render(44100 / 2);
    float largest = 0.0f;
    for (std::size_t i = 1; i < rig.left.size(); ++i)
        largest = std::fmax(largest, std::fabs(rig.left[i] - rig.left[i - 1]));
    const double speed = std::pow(2.0, 7.0 / 12.0);
    EXPECT_LT(largest, 2.0 * 3.14159265 / 44.0 * speed * 1.02) << "steepest slope of the sine itself";
}

TEST(Playback, StepLongerThanTheLoopStaysInsideTheData) {
    Rig rig;
    // A 3-frame loop played six octaves up: 64 frames per sample, wrapped as often as needed.
    ASSERT_TRUE(rig.load(0, {loopedZone(ramp(10), 2, 4)}));
    rig.on(127);
    rig.render(2000);
    ASSERT_EQ(rig.engine.activeVoiceCount(), 1);
    const Voice& v = rig.voice();
    EXPECT_GE(v.position, 2.0);
    EXPECT_LT(v.position, 5.0);
    for (std::size_t i = 100; i < rig.left.size(); ++i) ASSERT_LE(rig.left[i], 4.0f) << i;
}

TEST(Playback, AllNotesOnHighKeysAndOddRatesStayFinite) {
    Rig rig;
    ZoneSpec slow = zone(ramp(64), 0, 1), fast = loopedZone(ramp(64), 0, 63, 127, 0x7FFFFFFF);
    slow.keyHigh = 63;
    fast.keyLow = 64;
    ASSERT_TRUE(rig.load(0, {slow, fast}));
    rig.set(kParamTuneCoarse, 1.0f); // +12: keys up to 139, beyond the table
    for (int key = 0; key < 128; key += 5) rig.on(key);
    rig.render(4096);
    for (float x : rig.left) ASSERT_TRUE(std::isfinite(x));
}

// A stream that hands out the recording in windows of 100 samples, each readable 16 samples further.
struct WindowStream : StreamSource {
    std::vector<float> samples;
};
struct FakeReader : StreamReader {
    WindowStream* source = nullptr;
    StreamBlock block;
    int next = 0;
    bool released = true;
    void attach(StreamSource* s) override {
        source = static_cast<WindowStream*>(s);
        next = 0;
        released = false;
    }
    StreamBlock* nextWindow() override {
        const int total = static_cast<int>(source->samples.size()) - kStreamWindowOverlap;
        if (next >= total) {
            block.state = StreamBlock::kAtEnd;
            return &block;
        }
        block.state = StreamBlock::kLoaded;
        block.windowStart = source->samples.data() + next;
        block.windowBytes = 4 * std::min(100, total - next);
        next += 100;
        return &block;
    }
    void release() override { released = true; }
};
struct FakeQueue : StreamQueue, StreamFactory {
    FakeReader readers[2];
    StreamReader* findFreeReader() override {
        for (FakeReader& r : readers)
            if (r.released) return &r;
        return nullptr;
    }
    StreamSource* makeSource(const char* path, std::int64_t offset, std::int64_t bytes, std::int64_t,
                             std::int64_t) override {
        auto* s = new WindowStream;
        s->samples.resize(static_cast<std::size_t>(bytes / 4) + kStreamWindowOverlap);
        std::FILE* f = std::fopen(path, "rb");
        std::fseek(f, static_cast<long>(offset), SEEK_SET);
        EXPECT_EQ(std::fread(s->samples.data(), 4, static_cast<std::size_t>(bytes / 4), f),
                  static_cast<std::size_t>(bytes / 4));
        std::fclose(f);
        return s;
    }
};

TEST(Playback, StreamedZoneSoundsLikeTheSameZoneInMemory) {
    auto play = [](bool streamed, int key) {
        FakeQueue queue;
        Rig rig;
        if (streamed) rig.engine.setDiskQueue(&queue, &queue);
        EXPECT_TRUE(rig.load(0, {zone(ramp(1000))}));
        rig.on(key);
        rig.render(1200);
        EXPECT_EQ(rig.engine.activeVoiceCount(), 0);
        if (streamed) {
            EXPECT_TRUE(queue.readers[0].released) << "the voice gives its reader back when it ends";
            rig.engine.setDiskQueue(nullptr, nullptr);
        }
        return rig.left;
    };
    for (int key : {60, 67}) {
        const std::vector<float> memory = play(false, key), stream = play(true, key);
        ASSERT_EQ(memory.size(), stream.size());
        int last = 0;
        for (std::size_t i = 0; i < memory.size(); ++i) {
            if (memory[i] != 0.0f) last = static_cast<int>(i);
            if (static_cast<int>(i) < 990 * 60 / key) {
                ASSERT_NEAR(stream[i], memory[i], 1e-3) << "key " << key << " sample " << i;
            }
        }
        EXPECT_GT(last, 0);
    }
}

TEST(Playback, NoFreeStreamReaderMeansNoVoice) {
    FakeQueue queue;
    queue.readers[0].released = queue.readers[1].released = false;
    Rig rig;
    rig.engine.setDiskQueue(&queue, &queue);
    ASSERT_TRUE(rig.load(0, {zone(ramp(1000))}));
    rig.on(60);
    rig.render(64);
    EXPECT_EQ(rig.engine.activeVoiceCount(), 0);
    rig.engine.idle();
    rig.engine.layer(0).unload();
    rig.engine.setDiskQueue(nullptr, nullptr);
}

// The SSE path renders what the plain path renders, with every feature that changes per sample on.
TEST(Playback, SideBySideRenderingMatchesOneByOne) {
    auto play = [](bool simd) {
        Rig rig;
        rig.engine.setSimdRendering(simd);
        // A long loop, a short one that wraps every few dozen samples, and a sample without loop.
        ZoneSpec longLoop = loopedZone(sine(5000, 37.3), 1000, 4499),
                 shortLoop = loopedZone(sine(300, 20.0), 100, 139), once = zone(ramp(3000));
        longLoop.keyHigh = 59;
        shortLoop.keyLow = 60;
        shortLoop.keyHigh = 75;
        once.keyLow = 76;
        EXPECT_TRUE(rig.load(0, {longLoop, shortLoop, once}));
        rig.set(kParamFilterActive, 1.0f);
        rig.set(kParamLfoActive, 1.0f);
        rig.set(kParamLfoRate, 0.8f);
        rig.set(kParamLfoDelay, 0.0f);
        rig.set(kParamLfoAttack, 0.1f);
        rig.set(kParamLfoAmp, 0.3f);
        rig.set(kParamReso, 0.6f);
        rig.set(kParamAA, envelopeValue(30));
        rig.set(kParamAR, envelopeValue(40));
        rig.set(kParamPolyMode, 0.5f); // Mono Sample: every note glides in
        rig.set(kParamGlide, 0.05f);
        for (int i = 0; i < 9; ++i) rig.on(40 + 7 * i, 30 + 10 * i, 5 * i);
        rig.render(3000);
        rig.set(kParamPolyMode, 0.0f);
        for (int i = 0; i < 13; ++i) rig.on(36 + 5 * i, 60 + 5 * i, 3 * i);
        rig.render(2000);
        for (int i = 0; i < 13; ++i) rig.off(36 + 5 * i, i);
        rig.bend(12000);
        rig.render(6000);
        return rig.left;
    };
    const std::vector<float> a = play(true), b = play(false);
    ASSERT_EQ(a.size(), b.size());
    double energy = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a[i], b[i], 1e-4f * (1.0f + std::fabs(b[i]))) << i;
        energy += b[i] * b[i];
    }
    EXPECT_GT(energy, 1.0);
}

} // namespace
