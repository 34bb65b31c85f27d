// What a section does while the audio loop skips it: everything that moves by itself with time (sweeps,
// the tape's wow, glides, counters, write positions, the dither) moves on exactly as processing the same
// frames of silence would move it, whatever the blocks.
#include "ChainRig.h"
#include "EffectTestUtil.h"
#include "dsp/Dither.h"
#include "effects/Chorus.h"
#include "effects/Compressor.h"
#include "effects/Distortion.h"
#include "effects/Echo.h"
#include "effects/Equaliser.h"
#include "effects/KivFlanger.h"
#include "effects/Phaser.h"
#include "platform/Platform.h"
#include "support/HeapCounter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace brondel;
using namespace effecttest;

namespace {

const int kSizes[] = {1, 37, 512, 4096, 3, 1000, 64};

// Runs `fn(n)` over `total` frames in the block sizes above.
template <class Fn> void inBlocks(int total, Fn fn) {
    for (int pos = 0, k = 0; pos < total; ++k) {
        const int n = std::min(kSizes[k % std::size(kSizes)], total - pos);
        fn(n);
        pos += n;
    }
}

} // namespace

TEST(Dither, JumpAheadIsTheSameAsSteppingOneByOne) {
    for (std::uint32_t seed : {0u, 6u, 0xDEADBEEFu})
        for (std::uint64_t n : {0ull, 1ull, 2ull, 3ull, 255ull, 1000ull, 65543ull, 1000003ull}) {
            std::uint32_t stepped = seed;
            for (std::uint64_t i = 0; i < n; ++i) nextDither(stepped);
            EXPECT_EQ(ditherAfter(seed, n), stepped) << seed << " " << n;
        }
}

// The sweep turns at its ends, a new sweep is handed over after the first frame and the feedback glides;
// from reset, silence leaves the stages at zero, so the whole phaser is the same after either way.
TEST(Skip, PhaserSweepMovesOnAsProcessingWould) {
    struct Case {
        int mode;
        float depth, rate;
    } cases[] = {{0, 1.0f, 1.0f}, {1, 0.5f, 0.1f}, {0, 0.0f, 0.5f}, {1, 0.02f, 1.0f}};
    for (const Case& k : cases) {
        Phaser a, b;
        for (Phaser* p : {&a, &b}) {
            p->setMode(k.mode);
            p->setDepth(k.depth);
            p->setRate(k.rate);
            p->setFeedback(1.0f); // glides from 0 over a thousand samples
        }
        std::vector<float> z(4096, 0.0f), l(4096), r(4096);
        const int total = 300000;
        inBlocks(total, [&](int n) { a.process(z.data(), l.data(), r.data(), n); });
        inBlocks(total, [&](int n) { b.skip(n); });
        EXPECT_EQ(a.sweepPos, b.sweepPos) << k.mode << " " << k.depth << " " << k.rate;
        EXPECT_EQ(a.sweepStep, b.sweepStep);
        EXPECT_EQ(a.feedback, b.feedback);
        EXPECT_FALSE(b.sweepPending);
        // A change of sweep met by a skip of one frame, then of many.
        for (Phaser* p : {&a, &b}) p->setRate(0.3f);
        a.process(z.data(), l.data(), r.data(), 1);
        b.skip(1);
        a.process(z.data(), l.data(), r.data(), 3000);
        b.skip(3000);
        EXPECT_EQ(a.sweepPos, b.sweepPos);
        EXPECT_EQ(a.sweepStep, b.sweepStep);
        auto x = noise(2000, 0.5f);
        std::vector<float> la(2000), ra(2000), lb(2000), rb(2000);
        a.process(x.data(), la.data(), ra.data(), 2000);
        b.process(x.data(), lb.data(), rb.data(), 2000);
        EXPECT_EQ(la, lb);
        EXPECT_EQ(ra, rb);
    }
}

// The LFO, the depth and cross glides, and the write position over a line of silence: the chorus then
// plays a signal exactly as if it had processed the silence.
TEST(Skip, ChorusMovesOnAsProcessingWould) {
    for (int mode : {0, 1}) {
        Chorus a, b;
        for (Chorus* c : {&a, &b}) {
            c->setMode(mode);
            c->setMix(0.7f);
            c->setRate(0.6f);
            c->setDepth(1.0f); // a glide of a few hundred samples
            c->setCross(0.8f);
        }
        std::vector<float> z(4096, 0.0f), l(4096), r(4096);
        const int total = 100000; // more than the line holds
        inBlocks(total, [&](int n) { a.process(z.data(), l.data(), r.data(), n); });
        inBlocks(total, [&](int n) { b.skip(n); });
        EXPECT_EQ(a.lfoPhase, b.lfoPhase);
        EXPECT_EQ(a.writePos, b.writePos);
        EXPECT_EQ(a.depth, b.depth);
        EXPECT_EQ(a.cross, b.cross);
        auto x = noise(8000, 0.5f);
        std::vector<float> la(8000), ra(8000), lb(8000), rb(8000);
        a.process(x.data(), la.data(), ra.data(), 8000);
        b.process(x.data(), lb.data(), rb.data(), 8000);
        EXPECT_EQ(la, lb) << mode;
        EXPECT_EQ(ra, rb) << mode;
    }
}

// The rotor (re-anchored on its own count wherever the blocks fall), the smoothed values and the write
// positions: a signal afterwards comes out the same.
TEST(Skip, FlangerMovesOnAsProcessingWould) {
    for (float stereo : {0.0f, 1.0f}) {
        KivFlanger a, b;
        for (KivFlanger* f : {&a, &b}) {
            f->init(1, 2, 44100.0f);
            f->setFlangerParam(KivFlanger::kStereo, stereo);
            f->setFlangerParam(KivFlanger::kRate, 0.7f);
            f->setFlangerParam(KivFlanger::kFrequency, 0.1f); // smoothing toward it
        }
        std::vector<float> z(4096, 0.0f), l(4096), r(4096);
        const float* in[1] = {z.data()};
        float* out[2] = {l.data(), r.data()};
        const int total = 77777;
        inBlocks(total, [&](int n) { a.process(in, out, n); });
        inBlocks(total, [&](int n) { b.skip(n); });
        EXPECT_EQ(a.rotorCount, b.rotorCount);
        EXPECT_EQ(a.delay.current, b.delay.current);
        auto x = noise(8000, 0.5f);
        std::vector<float> la(8000), ra(8000), lb(8000), rb(8000);
        const float* xin[1] = {x.data()};
        float* outA[2] = {la.data(), ra.data()};
        float* outB[2] = {lb.data(), rb.data()};
        a.process(xin, outA, 8000);
        b.process(xin, outB, 8000);
        EXPECT_EQ(a.sinValue, b.sinValue);
        EXPECT_EQ(a.cosValue, b.cosValue);
        EXPECT_EQ(la, lb) << stereo;
        EXPECT_EQ(ra, rb) << stereo;
    }
}

// The wow, the glides (delay, tone, wet), both write positions and the dither, as mono input (what
// the echo would take while it is skipped) moves them.
TEST(Skip, EchoMovesOnAsProcessingWould) {
    Echo a, b;
    for (Echo* e : {&a, &b}) {
        e->setTone(0.8f);
        e->setTime(0.6f); // a long tape glide
        e->setWet(1.0f);
    }
    std::vector<float> z(4096, 0.0f), l(4096), r(4096);
    const int total = 300000; // the main line and its glide, more than once
    inBlocks(total, [&](int n) { a.process(z.data(), nullptr, l.data(), r.data(), n); });
    inBlocks(total, [&](int n) { b.skip(n); });
    EXPECT_EQ(a.wobblePhase, b.wobblePhase);
    EXPECT_EQ(a.delay, b.delay);
    EXPECT_EQ(a.tone, b.tone);
    EXPECT_EQ(a.glideFlags, b.glideFlags);
    EXPECT_EQ(a.writePos, b.writePos);
    EXPECT_EQ(a.spreadPos, b.spreadPos);
    EXPECT_EQ(a.ditherSeed, b.ditherSeed);
    auto x = noise(100000, 0.5f);
    std::vector<float> la(x.size()), ra(x.size()), lb(x.size()), rb(x.size());
    a.process(x.data(), x.data(), la.data(), ra.data(), static_cast<int>(x.size()));
    b.process(x.data(), x.data(), lb.data(), rb.data(), static_cast<int>(x.size()));
    EXPECT_EQ(la, lb);
    EXPECT_EQ(ra, rb);
}

// The detector on its floor and the gain recovering toward the curve's value there (slowly, with the
// longest release), and the make-up's glide.
TEST(Skip, CompressorRecoversAsProcessingWould) {
    platform::ScopedFlushToZero ftz;
    for (float attack : {0.0f, 0.3f}) {
        Compressor a, b;
        auto loud = sine(110.0, 44100.0, 22050, 0.9);
        for (Compressor* c : {&a, &b}) {
            c->setAttack(attack, 44100.0f);
            c->setRelease(1.0f, 44100.0f);
            c->setCurve(0.3f, 1.0f);
            auto x = loud;
            c->process(x.data(), static_cast<int>(x.size()));
            c->setMakeupGain(0.8f);
        }
        std::vector<float> z(4096, 0.0f);
        const int total = 44100 * 8;
        inBlocks(total, [&](int n) {
            std::fill(z.begin(), z.begin() + n, 0.0f);
            a.process(z.data(), n);
        });
        inBlocks(total, [&](int n) { b.skip(n); });
        EXPECT_EQ(a.envelope, b.envelope) << attack;
        EXPECT_EQ(a.gain, b.gain) << attack;
        EXPECT_EQ(a.makeup, b.makeup) << attack;
    }
}

// The drive's glide, and the bias falling once the filters have rung down (in one step for the whole
// skip: within rounding).
TEST(Skip, DistortionMovesOnAsProcessingWould) {
    platform::ScopedFlushToZero ftz;
    Distortion a, b;
    for (Distortion* d : {&a, &b}) {
        d->setMode(0.5f);
        d->setBoost(0.2f);
        d->clearState();
        auto x = sine(110.0, 44100.0, 22050, 0.9);
        x.resize(22050 + 44100, 0.0f);
        d->process(x.data(), static_cast<int>(x.size()));
        d->setBoost(1.0f);
    }
    std::vector<float> z(4096, 0.0f);
    inBlocks(20000, [&](int n) {
        std::fill(z.begin(), z.begin() + n, 0.0f);
        a.process(z.data(), n);
    });
    inBlocks(20000, [&](int n) { b.skip(n); });
    EXPECT_EQ(a.drive, b.drive);
    EXPECT_EQ(a.modeFlags, b.modeFlags);
    EXPECT_GT(a.bias, 0.0);
    EXPECT_NEAR(b.bias, a.bias, 1e-3 * a.bias);
}

// The update countdown and the bands' glides.
TEST(Skip, EqualiserGlidesAsProcessingWould) {
    Equaliser a, b;
    for (Equaliser* e : {&a, &b}) {
        e->setGain(Equaliser::kLow, 1.0f);
        e->setGain(Equaliser::kMid, 0.0f);
        e->setMidFrequency(1.0f);
    }
    std::vector<float> z(4096, 0.0f);
    for (int total : {100, 881, 882, 883, 15000}) {
        inBlocks(total, [&](int n) { a.process(z.data(), n); });
        inBlocks(total, [&](int n) { b.skip(n); });
        EXPECT_EQ(a.countdown, b.countdown) << total;
        EXPECT_EQ(a.changed, b.changed) << total;
        EXPECT_EQ(a.gains[0].current, b.gains[0].current) << total;
        EXPECT_EQ(a.gains[1].current, b.gains[1].current) << total;
        EXPECT_EQ(a.midFactor, b.midFactor) << total;
        EXPECT_EQ(a.lowShelf.b0, b.lowShelf.b0) << total;
    }
}

// The skip of every section, in each modulation mode and while glides run, makes no heap call.
TEST(Skip, MakesNoHeapCalls) {
    ChainRig rig;
    rig.start();
    auto x = noise(ChainRig::kBlock, 0.5f);
    std::vector<float> l(ChainRig::kBlock), r(ChainRig::kBlock);
    rig.run(x.data(), l.data(), r.data(), ChainRig::kBlock, kAllEffects);
    testsupport::HeapCallScope heap;
    for (float mode : {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f}) {
        rig.set(kParamPhaserStages, mode);
        rig.set(kParamPhaserFeedback, mode);
        rig.set(kParamEchoTime, mode);
        rig.set(kParamCompressorGain, mode);
        for (int i = 0; i < 40; ++i)
            rig.run(nullptr, l.data(), r.data(), ChainRig::kBlock, kAllEffects, true, true);
    }
    EXPECT_EQ(heap.stop().total(), 0u);
}
