// The built plug-in, loaded and driven exactly as a host does.
#include "TestHost.h"
#include "support/HeapCounter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace hosttest;
namespace fs = std::filesystem;

namespace {
// The ABI test holds this count against numParams, and the other tests use it as the bound when
// they walk the parameters.
constexpr int kParams = 84;
// Exact test with no tolerance: one tiny residue fails it, and so does a NaN, since NaN compares
// unequal to zero. Negative zero passes, and so does an empty vector.
bool allZero(const std::vector<float>& v) {
    for (float x : v)
        if (x != 0.0f) return false;
    return true;
}
} // namespace

TEST(PluginBinary, ExportsBothEntryPointsAndDescribesItself) {
    Library lib(pluginPath());
    EXPECT_NE(lib.symbol("VSTPluginMain"), nullptr);
    EXPECT_NE(lib.symbol("main"), nullptr);

    Host host;
    vst::AEffect* e = host.effect();
    EXPECT_EQ(e->magic, vst::kEffectMagic);
    EXPECT_EQ(e->numPrograms, 128);
    EXPECT_EQ(e->numParams, kParams);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->uniqueID, vst::fourCC("brdl"));
    EXPECT_TRUE(e->flags & vst::effFlagsIsSynth);
    EXPECT_TRUE(e->flags & vst::effFlagsProgramChunks);
    EXPECT_TRUE(e->flags & vst::effFlagsCanReplacing);
    EXPECT_EQ(host.text(vst::effGetEffectName), "Brondel");
    EXPECT_EQ(host.text(vst::effGetVendorString), "Quarrow & Vestrin");
    EXPECT_EQ(host.dispatch(vst::effGetVstVersion), 2300);

    // A writable array, because the dispatcher's pointer argument is not const and a string
    // literal would not convert to it.
    char canDo[] = "receiveVstMidiEvent";
    EXPECT_EQ(host.dispatch(vst::effCanDo, 0, 0, canDo), 1);
    char cannot[] = "sendVstMidiEvent";
    // In the VST 2 convention -1 is a definite no, while 0 would only mean that the plug-in does
    // not know.
    EXPECT_EQ(host.dispatch(vst::effCanDo, 0, 0, cannot), -1);
}

TEST(PluginBinary, ParametersThroughTheAbi) {
    Host host;
    vst::AEffect* e = host.effect();
    for (int i = 0; i < kParams; ++i) EXPECT_FALSE(host.text(vst::effGetParamName, i).empty()) << i;
    EXPECT_EQ(host.text(vst::effGetParamName, 19), "Cutoff");
    e->setParameter(e, 0, 1.0f);
    EXPECT_EQ(e->getParameter(e, 0), 1.0f);
    EXPECT_EQ(host.text(vst::effGetParamDisplay, 0), "8000.0ms");
    e->setParameter(e, 64, 0.0f);
    EXPECT_EQ(host.text(vst::effGetParamDisplay, 64), "OFF");
    // Index 200 lies past the last parameter, 83: the getter has to answer 0 instead of reading
    // beyond its table.
    EXPECT_EQ(e->getParameter(e, 200), 0.0f);
}

TEST(PluginBinary, ChunksRoundTripBetweenInstances) {
    std::vector<unsigned char> saved;
    {
        // The first instance lives only in this block, so the second one can get the edits from
        // nowhere but the saved bytes.
        Host a;
        vst::AEffect* e = a.effect();
        a.dispatch(vst::effSetProgram, 0, 3);
        e->setParameter(e, 21, 0.33f);
        char name[] = "Round trip";
        a.dispatch(vst::effSetProgramName, 0, 0, name);
        void* data = nullptr;
        auto size = a.dispatch(vst::effGetChunk, 0, 0, &data);
        // A bank is 128 program records of 3228 bytes, 128 * 3228 = 413184. This is an ASSERT
        // because the next line copies that many bytes from the returned pointer.
        ASSERT_EQ(size, 413184);
        // The chunk's memory is the plug-in's, so the bytes are copied out while the instance
        // still exists.
        saved.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
    }
    Host b;
    // Index 0 asks for the whole bank; index 1, used further down, means the current program
    // alone.
    EXPECT_EQ(b.dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(saved.size()), saved.data()), 1);
    char name[64] = {};
    b.dispatch(vst::effGetProgramNameIndexed, 3, 0, name);
    EXPECT_STREQ(name, "Round trip");
    b.dispatch(vst::effSetProgram, 0, 3);
    // Compared exactly: the chunk has to carry the float itself, not a rounded or quantised value.
    EXPECT_EQ(b.effect()->getParameter(b.effect(), 21), 0.33f);
    // The buffer really holds more than 1000 bytes, so only the announced size is wrong, and the
    // plug-in must refuse it with 0.
    EXPECT_EQ(b.dispatch(vst::effSetChunk, 0, 1000, saved.data()), 0);
}

// A copy of the plug-in in a folder of its own, with a bank beside it: the copy starts with that bank.
TEST(PluginBinary, DefaultBankBesideThePluginReplacesTheFactoryPrograms) {
    testsupport::TempDir dir("brondel-bundle");
    fs::path copy = dir.path() / "Brondel.so";
    fs::copy_file(pluginPath(), copy);

    std::vector<unsigned char> bank;
    // Appends a word with the high byte first, as the bank file format wants on any machine: 1
    // becomes 00 00 00 01.
    auto u32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) bank.push_back(static_cast<unsigned char>(v >> s));
    };
    u32(static_cast<std::uint32_t>(vst::kChunkMagic));
    u32(0);
    u32(static_cast<std::uint32_t>(vst::kChunkBankMagic));
    u32(1);
    u32(static_cast<std::uint32_t>(vst::fourCC("brdl")));
    u32(1);
    u32(128);
    // Reserved bytes of the header. Seven words, these 128 bytes and the size word below make 28 +
    // 128 + 4 = 160 bytes before the chunk.
    bank.insert(bank.end(), 128, 0);
    u32(413184);
    // Start from a real bank chunk so that every other field is as the plug-in writes it.
    {
        Host original;
        void* data = nullptr;
        original.dispatch(vst::effGetChunk, 0, 0, &data);
        const auto* b = static_cast<const unsigned char*>(data);
        bank.insert(bank.end(), b, b + 413184);
    }
    for (int p = 0; p < 128; ++p) {
        char name[24] = {};
        std::snprintf(name, sizeof name, "Factory %03d", p);
        // Skips the 160-byte header, then p records of 3228 bytes, then 2432 bytes to the name.
        // For p = 127 that is 160 + 409956 + 2432 = 412548, inside the 413344 bytes of the file.
        // All 24 bytes are copied, so the zeros behind the text wipe out the rest of the old name.
        std::memcpy(bank.data() + 160 + p * 3228 + 2432, name, sizeof name);
    }
    // The stream is a temporary, destroyed at the end of this statement; that flushes and closes
    // the file before the copy is loaded below.
    std::ofstream(dir.path() / "default.fxb", std::ios::binary)
        .write(reinterpret_cast<const char*>(bank.data()), static_cast<std::streamsize>(bank.size()));

    Host host(copy.string());
    char name[64] = {};
    host.dispatch(vst::effGetProgramNameIndexed, 0, 0, name);
    EXPECT_STREQ(name, "Factory 000");
    host.dispatch(vst::effGetProgramNameIndexed, 127, 0, name);
    EXPECT_STREQ(name, "Factory 127");
}

TEST(PluginBinary, RendersSilenceWithoutVoicesOrSections) {
    Host host;
    vst::AEffect* e = host.effect();
    // Rendering before the host ever gave a block size must not write out of bounds.
    std::vector<float> l, r;
    host.render(l, r, 256);
    EXPECT_TRUE(allZero(l) && allZero(r));

    host.start(44100.0f, 128);
    for (int i : {9, 22, 39}) e->setParameter(e, i, 0.0f); // filter, LFO, cabinet off: every section off
    for (int block = 0; block < 20; ++block) {
        host.render(l, r, 128);
        ASSERT_TRUE(allZero(l) && allZero(r)) << block;
    }
    // A block longer than the announced size: silence too, nothing written past the buffers.
    std::vector<float> big(4096, 1.0f), bigR(4096, 1.0f);
    float* outs[2] = {big.data(), bigR.data()};
    // The buffers start at 1.0, so zeros afterwards prove that all 4096 frames were written, 32
    // times the announced 128.
    e->processReplacing(e, nullptr, outs, 4096);
    EXPECT_TRUE(allZero(big) && allZero(bigR));
    host.render(l, r, 128, false);
    EXPECT_TRUE(allZero(l) && allZero(r));
}

TEST(PluginBinary, ProcessAndProcessReplacingGiveTheSameBlocks) {
    // Both instances must get the same events in every block, because voices and effects carry
    // state from one block to the next; a single difference would spread to the later comparisons.
    Host a, b;
    a.start();
    b.start();
    std::vector<float> la, ra, lb, rb;
    for (int block = 0; block < 8; ++block) {
        a.sendMidi({{10, {0x90, 40, 100}}, {300, {0x80, 40, 0}}});
        b.sendMidi({{10, {0x90, 40, 100}}, {300, {0x80, 40, 0}}});
        a.render(la, ra, 512, true);
        // process() replaces too: what the buffers held before does not show.
        lb.assign(512, 0.5f);
        rb.assign(512, 0.5f);
        float* outs[2] = {lb.data(), rb.data()};
        // Had process() added to its output, each sample would be 0.5 off and the exact comparison
        // would fail.
        b.effect()->process(b.effect(), nullptr, outs, 512);
        ASSERT_EQ(la, lb);
        ASSERT_EQ(ra, rb);
    }
}

TEST(PluginBinary, OddEventsLeaveTheProgramAndTheOutputSound) {
    Host host;
    host.start(44100.0f, 64);
    vst::AEffect* e = host.effect();
    const auto program = host.dispatch(vst::effGetProgram);
    std::vector<float> before(kParams);
    for (int i = 0; i < kParams; ++i) before[std::size_t(i)] = e->getParameter(e, i);
    std::vector<float> l, r;
    // With 64 frames the valid offsets are 0 to 63, so -5, 64 and 100000 all fall outside, and the
    // list is not in time order either. The rest are a system exclusive status, a program change
    // to 5 and all notes off.
    host.sendMidi({{-5, {0x90, 60, 100}},
                   {64, {0x90, 62, 100}},
                   {100000, {0x80, 60, 0}},
                   {3, {0xF0, 1, 2}},
                   {2, {0xC0, 5, 0}},
                   {1, {0xB0, 123, 0}}});
    host.render(l, r, 64);
    for (float v : l) ASSERT_TRUE(std::isfinite(v));
    for (float v : r) ASSERT_TRUE(std::isfinite(v));
    // Value-initialised, so numEvents is 0 and the event pointers are null.
    vst::VstEvents empty{};
    host.dispatch(vst::effProcessEvents, 0, 0, &empty);
    host.dispatch(vst::effProcessEvents, 0, 0, nullptr);
    host.render(l, r, 64);
    for (float v : l) ASSERT_TRUE(std::isfinite(v));
    // A MIDI program change is not the host's program change, and no odd event moves a parameter.
    EXPECT_EQ(host.dispatch(vst::effGetProgram), program);
    for (int i = 0; i < kParams; ++i)
        EXPECT_EQ(e->getParameter(e, i), before[std::size_t(i)]) << "parameter " << i;
}

TEST(PluginBinary, RenderingMakesNoHeapCalls) {
    {
        // The counter sees the plug-in's own allocations: making an instance allocates.
        testsupport::HeapCallScope heap;
        Host probe;
        // Without this check a count of zero at the end could just mean that the counter does not
        // see the plug-in.
        EXPECT_GT(heap.stop().allocations, 0u);
    }
    Host host;
    host.start(44100.0f, 256);
    // The buffers are allocated before counting starts, and processReplacing is called directly,
    // so nothing in the test itself adds to the count. No MIDI is sent: the blocks measured are
    // those of an instance without notes.
    std::vector<float> l(256), r(256);
    float* outs[2] = {l.data(), r.data()};
    vst::AEffect* e = host.effect();
    for (int i = 0; i < 4; ++i) e->processReplacing(e, nullptr, outs, 256); // warm up
    testsupport::HeapCallScope heap;
    for (int i = 0; i < 100; ++i) e->processReplacing(e, nullptr, outs, 256);
    EXPECT_EQ(heap.stop().total(), 0u);
}

// The audio thread renders while the user-interface thread changes parameters, programs and chunks.
TEST(PluginBinary, RenderingWhileTheUserInterfaceChangesEverything) {
    Host host;
    host.start(44100.0f, 256);
    vst::AEffect* e = host.effect();
    // Shared by both threads, hence atomic. The audio thread only raises nonFinite, and the main
    // thread checks it after the join.
    std::atomic<bool> stop{false}, nonFinite{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        float* outs[2] = {l.data(), r.data()};
        int block = 0;
        while (!stop) {
            if (block % 4 == 0) {
                vst::VstMidiEvent on{vst::kVstMidiType,      sizeof(vst::VstMidiEvent), 5, 0, 0, 0,
                                     {char(0x90), 48, 90, 0}};
                vst::VstEvents ev{1, 0, {reinterpret_cast<vst::VstEvent*>(&on), nullptr}};
                e->dispatcher(e, vst::effProcessEvents, 0, 0, &ev, 0);
            }
            e->processReplacing(e, nullptr, outs, 256);
            for (int i = 0; i < 256; ++i)
                if (!std::isfinite(l[std::size_t(i)]) || !std::isfinite(r[std::size_t(i)])) nonFinite = true;
            blocks.store(++block);
        }
    });
    void* chunk = nullptr;
    for (int round = 0; round < 200; ++round) {
        // 200 rounds over 84 parameters reach each one at least twice, with values from 0.0 to
        // 0.9.
        e->setParameter(e, round % kParams, static_cast<float>(round % 10) / 10.0f);
        if (round % 20 == 0) host.dispatch(vst::effSetProgram, 0, round % 128);
        if (round % 50 == 0) {
            auto size = host.dispatch(vst::effGetChunk, 1, 0, &chunk);
            // Copied first, so that effSetChunk does not read from the plug-in's own chunk memory
            // while it replaces the program.
            std::vector<unsigned char> copy(static_cast<unsigned char*>(chunk),
                                            static_cast<unsigned char*>(chunk) + size);
            host.dispatch(vst::effSetChunk, 1, size, copy.data());
        }
        host.dispatch(vst::effIdle);
    }
    // Both threads really overlapped before the end.
    while (blocks.load() < 50) std::this_thread::yield();
    stop = true;
    // The fatal assertions come only after this join: one that returned earlier would destroy a
    // running std::thread, which terminates the process.
    audio.join();
    EXPECT_FALSE(nonFinite.load());
    // The plug-in is left whole: values set now read back, and its bank chunk goes round unchanged.
    for (int i = 0; i < kParams; ++i) {
        // 0.25 is exact in binary floating point, so plain equality is a fair test.
        e->setParameter(e, i, 0.25f);
        EXPECT_EQ(e->getParameter(e, i), 0.25f) << "parameter " << i;
    }
    const auto size = host.dispatch(vst::effGetChunk, 0, 0, &chunk);
    ASSERT_GT(size, 0);
    // The second effGetChunk may reuse the same memory; without this copy the memcmp could compare
    // a buffer with itself.
    std::vector<unsigned char> first(static_cast<unsigned char*>(chunk),
                                     static_cast<unsigned char*>(chunk) + size);
    host.dispatch(vst::effSetChunk, 0, size, first.data());
    const auto again = host.dispatch(vst::effGetChunk, 0, 0, &chunk);
    ASSERT_EQ(again, size);
    EXPECT_EQ(std::memcmp(chunk, first.data(), first.size()), 0);
}
