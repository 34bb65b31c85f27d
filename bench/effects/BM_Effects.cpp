// Each effect alone and the whole chain, time per sample at 44100 Hz (the "per_sample" counter);
// the chain once silent past its hold time; a fading tail through every section.
#include "effects/Cabinet.h"
#include "effects/ChainRig.h"
#include "effects/Chorus.h"
#include "effects/Compressor.h"
#include "effects/Crossover.h"
#include "effects/Distortion.h"
#include "effects/Echo.h"
#include "effects/Equaliser.h"
#include "effects/KivFlanger.h"
#include "effects/Limiter.h"
#include "effects/MasterGain.h"
#include "effects/Phaser.h"
#include "platform/Platform.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace brondel;
using namespace effecttest;

namespace {

// Times audio processing in blocks of 256 frames on a synthetic signal and turns each result into
// a cost per frame. The single-effect benchmarks configure one object outside the timing loop and
// pass its process call as a lambda to runEffect, which supplies fresh input and reports through
// perSample. The chain benchmarks drive a ChainRig instead: they write any parameters first, then
// call start, and tick the controls before each block they process directly. State inside an
// effect or rig carries over from block to block, so what ran before a timed block affects its
// cost.
constexpr float kRate = 44100.0f;
constexpr int kBlock = 256;

// Time per sample, shown in seconds with an SI prefix (ns).
void perSample(benchmark::State& state, int framesPerIteration) {
    // The flags multiply the frames by the iteration count, divide by the measured time and invert
    // the result, which leaves time over frames: 1000 iterations of 256 frames in 2.56 ms give
    // 2.56 ms / 256000 = 10 ns.
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(framesPerIteration),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The input: a bass-like tone with some noise, refilled when an effect wrote into it.
struct Signal {
    // A 55 Hz cycle takes about 802 frames at this rate, so the block holds roughly a third of
    // one, and each refill replays the same stretch.
    std::vector<float> source = [] {
        auto s = sine(55.0, kRate, kBlock, 0.5);
        auto n = noise(kBlock, 0.1f);
        for (int i = 0; i < kBlock; ++i) s[i] += n[i];
        return s;
    }();
    // buffer is copied from source, so source has to stay declared above it: members are
    // initialised in declaration order.
    std::vector<float> buffer = source, left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    void refill() { std::copy(source.begin(), source.end(), buffer.begin()); }
};

// The refill sits inside the timed loop, so copying 256 floats is part of each figure. Without it,
// an effect that works in place would process its own output again and again.
template <class Run> void runEffect(benchmark::State& state, Run run) {
    // Held across the whole loop, so that decaying filter or delay state does not slow the figures
    // with subnormal arithmetic.
    platform::ScopedFlushToZero ftz;
    Signal s;
    for (auto _ : state) {
        s.refill();
        run(s);
        // Some effects leave their result in buffer and others in left, so both are kept from
        // being optimised away.
        benchmark::DoNotOptimize(s.buffer.data());
        benchmark::DoNotOptimize(s.left.data());
    }
    perSample(state, kBlock);
}

void BM_Compressor(benchmark::State& state) {
    Compressor c;
    c.setAttack(0.1f, kRate);
    c.setRelease(0.3f, kRate);
    c.setThreshold(0.5f);
    c.setRatio(0.5f);
    runEffect(state, [&](Signal& s) { c.process(s.buffer.data(), kBlock); });
}
BENCHMARK(BM_Compressor);

void BM_Distortion(benchmark::State& state) {
    Distortion d;
    // Arguments 0, 1 and 2 become modes 0.0, 0.5 and 1.0, in the order of the labels below.
    d.setMode(static_cast<float>(state.range(0)) * 0.5f);
    d.setBoost(0.7f);
    runEffect(state, [&](Signal& s) { d.process(s.buffer.data(), kBlock); });
    state.SetLabel(state.range(0) == 0 ? "Heavy" : state.range(0) == 1 ? "Tube" : "Clean");
}
BENCHMARK(BM_Distortion)->DenseRange(0, 2);

void BM_Equaliser(benchmark::State& state) {
    Equaliser e;
    e.setGain(Equaliser::kLow, 0.8f);
    e.setGain(Equaliser::kMid, 0.3f);
    e.setGain(Equaliser::kHigh, 0.6f);
    runEffect(state, [&](Signal& s) { e.process(s.buffer.data(), kBlock); });
}
BENCHMARK(BM_Equaliser);

void BM_Cabinet(benchmark::State& state) {
    Cabinet c;
    c.configure(true, 1.2f, kRate);
    runEffect(state, [&](Signal& s) { c.process(s.buffer.data(), kBlock); });
}
BENCHMARK(BM_Cabinet);

void BM_Crossover(benchmark::State& state) {
    Crossover c;
    c.setCorner(65.0f, kRate);
    c.tick(true);
    std::uint32_t seed = 6;
    // Allocated before the loop, so that the timing covers the split and not the memory for it.
    std::vector<float> low(kBlock);
    runEffect(state, [&](Signal& s) { c.process(s.buffer.data(), low.data(), kBlock, seed); });
}
BENCHMARK(BM_Crossover);

void BM_Phaser(benchmark::State& state) {
    Phaser p;
    p.setMode(static_cast<int>(state.range(0)));
    p.setDepth(0.8f);
    p.setFeedback(0.7f);
    runEffect(state, [&](Signal& s) { p.process(s.buffer.data(), s.left.data(), s.right.data(), kBlock); });
    state.SetLabel(state.range(0) == 0 ? "mono" : "stereo");
}
BENCHMARK(BM_Phaser)->DenseRange(0, 1);

void BM_Chorus(benchmark::State& state) {
    Chorus c;
    c.setMode(static_cast<int>(state.range(0)));
    c.setDepth(0.5f);
    c.setCross(0.3f);
    runEffect(state, [&](Signal& s) { c.process(s.buffer.data(), s.left.data(), s.right.data(), kBlock); });
    state.SetLabel(state.range(0) == 0 ? "dual" : "quad");
}
BENCHMARK(BM_Chorus)->DenseRange(0, 1);

void BM_Flanger(benchmark::State& state) {
    KivFlanger f;
    f.init(1, 2, kRate);
    f.setFlangerParam(KivFlanger::kStereo, static_cast<float>(state.range(0)));
    f.setFlangerParam(KivFlanger::kFeedback, 0.6f);
    runEffect(state, [&](Signal& s) {
        // The channel counts given to init, one in and two out, have to match the lengths of these
        // pointer arrays.
        const float* ins[1] = {s.buffer.data()};
        float* outs[2] = {s.left.data(), s.right.data()};
        f.process(ins, outs, kBlock);
    });
    state.SetLabel(state.range(0) == 0 ? "mono" : "stereo");
}
BENCHMARK(BM_Flanger)->DenseRange(0, 1);

void BM_Echo(benchmark::State& state) {
    Echo e;
    e.setTime(0.4f);
    e.setRegen(0.6f);
    e.setTone(0.5f);
    e.setSpread(0.2f);
    // The stereo case passes the same buffer as both inputs, so the two runs differ in the path
    // taken and not in the signal. A null second input selects mono.
    const bool stereo = state.range(0) != 0;
    runEffect(state, [&](Signal& s) {
        e.process(s.buffer.data(), stereo ? s.buffer.data() : nullptr, s.left.data(), s.right.data(), kBlock);
    });
    state.SetLabel(stereo ? "stereo in" : "mono in");
}
BENCHMARK(BM_Echo)->DenseRange(0, 1);

void BM_Limiter(benchmark::State& state) {
    Limiter l;
    l.reset();
    runEffect(state, [&](Signal& s) {
        // The second channel needs a fresh copy as well, or it would carry the previous
        // iteration's output back in. This copy is timed along with the limiter.
        std::copy(s.buffer.begin(), s.buffer.end(), s.left.begin());
        l.process(s.buffer.data(), s.left.data(), kBlock);
    });
}
BENCHMARK(BM_Limiter);

void BM_MasterGain(benchmark::State& state) {
    MasterGain g;
    runEffect(state, [&](Signal& s) { g.process(s.buffer.data(), s.left.data(), kBlock); });
}
BENCHMARK(BM_MasterGain);

// ---- the whole chain ----

// Every section on (the heaviest modulation mode by argument), as the loop runs it.
void BM_Chain(benchmark::State& state) {
    platform::ScopedFlushToZero ftz;
    ChainRig rig;
    // Six modes spread evenly over 0 to 1: argument 3 gives 0.6, the quad chorus. The modes table
    // below must keep the same order.
    rig.params[kParamPhaserStages] = static_cast<float>(state.range(0)) * 0.2f;
    rig.params[kParamEchoFeedback] = 0.5f;
    rig.start(kRate);
    // With no bits set the loop still ticks and calls process, so that run shows the chain's fixed
    // overhead.
    const std::uint32_t bits = state.range(1) ? kAllEffects : 0u;
    Signal s;
    for (auto _ : state) {
        s.refill();
        rig.chain.controlTick(false);
        rig.chain.process(s.buffer.data(), rig.low.data(), s.left.data(), s.right.data(), kBlock, bits, false,
                          false, rig.params);
        benchmark::DoNotOptimize(s.left.data());
    }
    perSample(state, kBlock);
    static const char* modes[6] = {"Pha.Mono", "Pha.Stereo", "Cho.Dual", "Cho.Quad", "Flanger", "Flang.St."};
    state.SetLabel(state.range(1) ? std::string("every section, ") + modes[state.range(0)]
                                  : "every section off");
}
// Seven runs: six modes with the sections on, then a single one with them off.
BENCHMARK(BM_Chain)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1}})->Args({0, 0});

// Every section on with the quad chorus (the heaviest modulation mode) and each distortion voicing:
// "Heavy" (the default program's, as above), "Tube", "Clean" (their bias loop costs more).
void BM_ChainVoicing(benchmark::State& state) {
    platform::ScopedFlushToZero ftz;
    ChainRig rig;
    // The same value as argument 3 of BM_Chain, so the "Heavy" run here is set up like that one.
    rig.params[kParamPhaserStages] = 0.6f;
    rig.params[kParamEchoFeedback] = 0.5f;
    rig.params[kParamOverdriveType] = static_cast<float>(state.range(0)) * 0.5f;
    rig.start(kRate);
    Signal s;
    for (auto _ : state) {
        s.refill();
        rig.chain.controlTick(false);
        rig.chain.process(s.buffer.data(), rig.low.data(), s.left.data(), s.right.data(), kBlock, kAllEffects,
                          false, false, rig.params);
        benchmark::DoNotOptimize(s.left.data());
    }
    perSample(state, kBlock);
    static const char* voicings[3] = {"Heavy", "Tube", "Clean"};
    state.SetLabel(std::string("every section, Cho.Quad, ") + voicings[state.range(0)]);
}
BENCHMARK(BM_ChainVoicing)->DenseRange(0, 2);

// Silent past the hold times: every section's bit set, the gates closed (the limiter still runs).
void BM_ChainSilentPastHold(benchmark::State& state) {
    platform::ScopedFlushToZero ftz;
    ChainRig rig;
    rig.start(kRate);
    std::vector<float> left(kBlock), right(kBlock), mix(kBlock);
    auto loud = noise(kBlock, 0.8f);
    // 200 blocks are 51200 frames, about 1.2 s of loud noise that fills the sections before the
    // silence begins.
    for (int i = 0; i < 200; ++i) rig.run(loud.data(), left.data(), right.data(), kBlock, kAllEffects);
    // 400 silent blocks last about 2.3 s, which has to exceed the longest hold time. If a hold is
    // lengthened beyond that, this count must grow, or the loop below would time gates that are
    // still open.
    for (int i = 0; i < 400; ++i)
        rig.run(nullptr, left.data(), right.data(), kBlock, kAllEffects, true, true);
    for (auto _ : state) {
        // Cleared for each block, so the input is silent again whatever process wrote into mix.
        std::fill(mix.begin(), mix.end(), 0.0f);
        rig.chain.controlTick(false);
        rig.chain.process(mix.data(), rig.low.data(), left.data(), right.data(), kBlock, kAllEffects, true,
                          true, rig.params);
        benchmark::DoNotOptimize(left.data());
    }
    perSample(state, kBlock);
}
BENCHMARK(BM_ChainSilentPastHold);

// A decaying tail through every section (long echo, chorus): the cost of one second of it, the first
// (argument 0) or the tenth (argument 9) after the input stopped. Without flush-to-zero when the second
// argument is 0, to show what the guard is worth.
void BM_ChainTail(benchmark::State& state) {
    const int second = static_cast<int>(state.range(0));
    const bool ftzOn = state.range(1) != 0;
    // A tail can be timed only once, so each iteration builds a new rig, excites it and lets it
    // decay to the wanted second. Manual timing keeps that preparation out of the figure.
    for (auto _ : state) {
        // Left empty when the guard is off. Otherwise it covers the preparation as well as the
        // timed part, so the tail decays under the same arithmetic that is measured.
        std::unique_ptr<platform::ScopedFlushToZero> ftz;
        if (ftzOn) ftz = std::make_unique<platform::ScopedFlushToZero>();
        auto rig = std::make_unique<ChainRig>();
        rig->params[kParamPhaserStages] = 0.6f; // quad chorus
        rig->params[kParamEchoFeedback] = 0.9f;
        rig->params[kParamEchoTime] = 0.5f;
        rig->params[kParamEchoDryWet] = 0.5f;
        rig->start(kRate);
        std::vector<float> left(kBlock), right(kBlock);
        auto loud = noise(kBlock, 0.8f);
        // 86 blocks are 22016 frames, about half a second of input.
        for (int i = 0; i < 86; ++i) rig->run(loud.data(), left.data(), right.data(), kBlock, kAllEffects);
        // Integer division gives 44100 / 256 = 172 blocks, so a "second" is really 44032 frames.
        const int blocksPerSecond = static_cast<int>(kRate) / kBlock;
        // Argument 0 skips nothing; argument 9 runs 9 * 172 = 1548 untimed blocks.
        for (int i = 0; i < blocksPerSecond * second; ++i)
            rig->run(nullptr, left.data(), right.data(), kBlock, kAllEffects);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < blocksPerSecond; ++i)
            rig->run(nullptr, left.data(), right.data(), kBlock, kAllEffects);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        benchmark::DoNotOptimize(left.data());
    }
    // Counts the 44032 frames really rendered, not 44100, so the rounding above does not skew the
    // figure.
    perSample(state, (static_cast<int>(kRate) / kBlock) * kBlock);
    state.SetLabel(std::string(ftzOn ? "flush-to-zero, " : "no flush-to-zero, ") + "second " +
                   std::to_string(second + 1));
}
// The iteration count is fixed at three because the untimed preparation can far outweigh the timed
// second.
BENCHMARK(BM_ChainTail)
    ->ArgsProduct({{0, 9}, {1, 0}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
