// The audio thread renders while another thread changes parameters, applies programs, switches
// sections on and reads the meters: no data race (run under ThreadSanitizer), nothing lost.
#include "../ChainRig.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace brondel;
using namespace effecttest;

TEST(MasterChainThreads, RenderingWhileAnotherThreadChangesEverything) {
    ChainRig rig;
    rig.start();
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    // A plain bool is enough here: only the audio thread touches it while that thread runs, and
    // the main thread reads it after join(), which orders the two.
    bool finite = true;

    std::thread audio([&] {
        platform::ScopedFlushToZero ftz;
        auto x = noise(ChainRig::kBlock, 0.5f);
        std::vector<float> l(ChainRig::kBlock), r(ChainRig::kBlock);
        for (int b = 0; b < 400; ++b) {
            if (rig.chain.echoSyncPending()) rig.chain.echoTempoSync(90.0 + b % 60);
            rig.chain.controlTick(false);
            rig.chain.echoTail();
            rig.chain.process(x.data(), rig.low.data(), l.data(), r.data(), ChainRig::kBlock, kAllEffects,
                              false, b % 97 == 0, rig.params);
            finite = finite && allFinite(l.data(), ChainRig::kBlock) && allFinite(r.data(), ChainRig::kBlock);
            x.swap(l); // feed the output back in, so the values keep changing
            // The finite check has to come before this clamp: fmax turns a NaN into -1 and the
            // limits cut infinities, so a bad sample would no longer show in the next block.
            for (auto& v : x) v = std::fmin(std::fmax(v, -1.0f), 1.0f);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
        done = true;
    });

    std::uint32_t seed = 7;
    auto next = [&] {
        // The unsigned product wraps modulo 2^32. Dropping the low 8 bits leaves 24, which a float
        // holds exactly, so the result lies in 0 to just under 1.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    int changes = 0;
    while (!done) {
        const int index = static_cast<int>(next() * static_cast<float>(kNumParams)) % kNumParams;
        const float v = next();
        writeParam(rig.params, index, v);
        rig.chain.parameterChanged(index, v);
        // The differing periods make the calls fall together only now and then; programs and
        // modulation resets first meet at change 350.
        if (++changes % 50 == 0) rig.chain.applyProgram(rig.params);
        if (changes % 70 == 0) rig.chain.resetModulation();
        if (changes % 90 == 0) rig.chain.resetEcho();
        if (changes % 110 == 0) rig.chain.resetLimiter();
        rig.chain.takePeak();
        rig.chain.takeCompressorReadings();
        if (changes % 4 == 0) std::this_thread::yield();
    }
    audio.join();
    EXPECT_EQ(blocks.load(), 400);
    EXPECT_TRUE(finite);
    EXPECT_GT(changes, 0);
}
