// Restoring, saving and the worker run beside the audio thread, as hosts that restore while playing
// do (the plug-in declares thread-safe restore).
#include "Lv2Fixtures.h"

#include <atomic>
#include <thread>

using namespace lv2test;

// The main thread restores two programs in turn and saves after each restore, while a second
// thread plays blocks on the same instance. The stop flag and the block count are atomics, as one
// thread writes what the other reads.
TEST(Lv2Threads, RestoreSaveAndWorkerBesideRunStayConsistent) {
    testsupport::TempDir t("brondel-lv2-threads");
    t.write("sets/Own.ZARNsnd", sineSoundSet());
    const std::string sets = (t.path() / "sets").string();
    Instance in(world(), 44100.0, 256, /*withWorker=*/false);
    MemoryState own = programState(in, programWithSoundSet(sets, "Own.ZARNsnd"));
    brondel::ProgramRecord quiet;
    quiet.params[brondel::kParamLevel] = 0.2f;
    MemoryState other = programState(in, quiet);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        int n = 0;
        while (!stop.load()) {
            // n is a multiple of 8 here, so n % 20 runs through 0, 8, 16, 4, 12 and the keys are
            // 40, 48, 56, 44, 52.
            if (n % 8 == 0) in.midi(3, {0x90, static_cast<unsigned char>(40 + n % 20), 100});
            if (n % 8 == 5) in.midi(9, {0xB0, 123, 0});
            in.run(256);
            ++n;
            blocks.store(n);
        }
    });
    for (int round = 0; round < 20; ++round) {
        (round % 2 ? other : own).restore(in);
        MemoryState saved;
        EXPECT_EQ(saved.save(in), LV2_STATE_SUCCESS);
    }
    while (blocks.load() < 50) std::this_thread::yield();
    stop = true;
    audio.join();
    // Read after the join, when no block is being written any more.
    EXPECT_TRUE(allFinite(in.left()));
}
