// A controller mapped to most parameters streams in on the audio thread while the user-interface thread
// selects programs and loads program and bank chunks: parameter values are written on both threads at
// once, which ThreadSanitizer checks, and whenever both threads rest every section switch agrees with
// the value its program holds.
#include "ShellFixtures.h"
#include "model/ControllerMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace shelltest;
using namespace brondel;

namespace {

// The audio thread of a host: notes and controller 74 every block, until stopped; it can be held
// between two blocks.
class AudioThread {
public:
    explicit AudioThread(Player& player) : player_(player), thread_([this] { run(); }) {}
    ~AudioThread() { stop(); }
    void hold() {
        holdRequested_ = true;
        while (!held_) std::this_thread::yield();
    }
    void release() {
        holdRequested_ = false;
        while (held_) std::this_thread::yield();
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int blocks() const { return blocks_; }

private:
    void run() {
        // Controller values that cross the switches' threshold both ways.
        static const unsigned char values[] = {0, 127, 40, 90, 63, 64};
        for (int n = 0; !stop_; ++n) {
            if (holdRequested_) {
                held_ = true;
                while (holdRequested_ && !stop_) std::this_thread::yield();
                held_ = false;
                continue;
            }
            const auto key = static_cast<unsigned char>(40 + n % 24);
            player_.midi({{0x90, key, 100},
                          {0xB0, 74, values[n % 6]},
                          {0x80, key, 0},
                          {0xB0, 74, values[(n + 1) % 6]}});
            player_.render(1);
            ++blocks_;
        }
    }

    Player& player_;
    std::atomic<bool> stop_{false}, holdRequested_{false}, held_{false};
    std::atomic<int> blocks_{0};
    std::thread thread_;
};

TEST(MappedControllerThreads, ControllerStreamsWhileProgramsAndChunksChange) {
    Player player(44100.0f, 128);
    player.writeSet("A.ZARNsnd");
    player.writeSet("B.ZARNsnd", 4);
    // Every parameter but the key switches (which choose layers rather than take the value) on CC 74.
    int entry = 0;
    for (int index = 0; index < kNumParams; ++index)
        if (index < kParamKeySwitch1 || index > kParamKeySwitch4) ccMapAssign(ccMap[entry++], 74, index);

    // Chunks whose programs switch the sections in other ways than the controller does.
    std::vector<ProgramRecord> bank(kNumPrograms);
    for (int p = 0; p < kNumPrograms; ++p) {
        bank[p] = Player::programWith(p % 2 ? "A" : "B");
        for (int b = 0; b < 9; ++b) bank[p].params[kSectionParam[b]] = ((p >> (b % 4)) & 1) ? 1.0f : 0.0f;
    }
    ProgramRecord single = bank[5];

    AudioThread audio(player);
    int disagreements = 0;
    auto agree = [&] {
        return player->engine().sectionEnables.load() == sectionBitsOf(player->currentProgram().params);
    };
    auto check = [&] {
        audio.hold();
        disagreements += !agree();
        audio.release();
    };
    for (int round = 0; round < 300 || audio.blocks() < 300; ++round) {
        switch (round % 4) {
        case 0:
            player->setProgram(round % 8);
            break;
        case 1:
            player.p.dispatch(vst::effSetChunk, 1, sizeof single, &single);
            break;
        case 2:
            if (round % 40 == 2) player.p.dispatch(vst::effSetChunk, 0, kBankChunkSize, bank.data());
            break;
        case 3: {
            void* data = nullptr;
            player.p.dispatch(vst::effGetChunk, 1, 0, &data);
            break;
        }
        }
        if (round % 5 == 0) check();
    }
    audio.stop();
    disagreements += !agree();
    ccMapClearAll();
    EXPECT_EQ(disagreements, 0);
    EXPECT_GE(audio.blocks(), 300);
}

} // namespace
