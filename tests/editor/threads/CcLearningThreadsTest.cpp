// Learning on the audio thread while the user-interface thread works the panel and saves, and the
// MIDI intake reads the map as it does on every controller message.
#include "editor/program/CcLearning.h"
#include "editor/program/CcMapFile.h"

#include "model/ControllerMap.h"
#include "model/Parameters.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace brondel;

namespace {

TEST(CcLearningThreads, AudioThreadLearnsWhileThePanelWorks) {
    platform::setMessageBoxHandler([](void*, const char*, const char*) {}, nullptr);
    ccMapClearAll();
    CcLearning learning;
    std::atomic<bool> done{false};
    const int armed[] = {kParamCutoff, kParamReso, kParamLevel};
    std::atomic<int> badReads{0};

    std::thread audio([&] {
        unsigned char cc[4] = {0xB0, 0, 100, 0};
        while (!done.load(std::memory_order_relaxed)) {
            cc[1] = static_cast<unsigned char>((cc[1] + 1) & 0x7F);
            learning.learnFromMidi(cc);
            // The intake: controller first, then the parameter it drives.
            for (const ccMapEntry& e : ccMap) {
                if (e.controller.load(std::memory_order_acquire) != cc[1]) continue;
                int p = e.parameter.load(std::memory_order_relaxed);
                if (p != -1 && p != kParamCutoff && p != kParamReso && p != kParamLevel)
                    badReads.fetch_add(1);
            }
        }
    });

    for (int i = 0; i < 3000; ++i) {
        learning.show(armed[i % 3]);
        learning.learnButton(1.0f);
        if (i % 7 == 0) learning.unassign();
        if (i % 101 == 0) learning.clearAll();
        if (i % 50 == 0) learning.idle(); // saves now and then
        (void)learning.controllerText();
    }
    done = true;
    audio.join();
    learning.idle();

    EXPECT_EQ(badReads.load(), 0);
    // Learning kept one entry per parameter.
    std::set<int> seen;
    for (const ccMapEntry& e : ccMap) {
        if (e.controller.load() == -1) continue;
        int p = e.parameter.load();
        if (p == -1) continue; // an entry freed while it was being assigned
        EXPECT_TRUE(seen.insert(p).second) << "parameter " << p << " twice";
    }
    ccMapClearAll();
}

} // namespace
