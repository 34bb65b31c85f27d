// The LV2 plug-in's state: sessions saved and restored (also after their folder moved), and damaged
// states, which must leave a playing instrument.
#include "Lv2Fixtures.h"
#include "lv2/PortMap.h"
#include "support/HeapCounter.h"

#include <algorithm>
#include <cstdlib>
#include <random>

using namespace lv2test;
namespace lv2 = brondel::lv2;
namespace fs = std::filesystem;

namespace {

// Only the left channel comes back; the right one is rendered and dropped, so comparisons made
// through this helper say nothing about the right side.
std::vector<float> playNote(Instance& in, int key = 60) {
    std::vector<float> l, r;
    renderLv2(in, shortNote(key), 10, l, r);
    return l;
}

// State keys are URIDs, so the instance serves only to map the URI. The answer points into
// `s.values` and is null for a key the state doesn't hold.
const lv2test::MemoryState::Value* find(const MemoryState& s, Instance& in, const char* uri) {
    auto it = s.values.find(in.map(uri));
    return it == s.values.end() ? nullptr : &it->second;
}

} // namespace

TEST(Lv2State, ASessionMovedToAnotherFolderFindsItsSoundSet) {
    testsupport::TempDir t("brondel-lv2-session");
    const std::string sets = (t.path() / "sets").string();
    t.write("sets/Own.ZARNsnd", sineSoundSet());
    World& w = world();

    // A program of the user's own library, saved as a session with the files it uses beside it.
    std::vector<float> before;
    const fs::path session = t.path() / "session";
    {
        // The scope ends this instance before the library is deleted, so nothing it has loaded can
        // help the second one.
        Instance a(w);
        MemoryState preset = programState(a, programWithSoundSet(sets, "Own.ZARNsnd"));
        preset.restore(a);
        before = playNote(a);
        // Two silent renders would pass the comparison at the end, so the note has to be audible
        // first.
        ASSERT_GT(peak(before), 0.05f);
        LilvState* state = lilv_state_new_from_instance(
            w.plugin(), a.lilv(), w.urids().mapFeature(), nullptr, session.c_str(), session.c_str(),
            session.c_str(),
            [](const char*, void*, std::uint32_t* size, std::uint32_t* type) -> const void* {
                *size = 0;
                *type = 0;
                // A null value makes lilv leave the port out of the state. The session then holds
                // only what the plug-in itself stores, and the second instance plays with its
                // ports at their defaults.
                return nullptr;
            },
            nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, a.features());
        ASSERT_TRUE(state);
        ASSERT_EQ(lilv_state_save(w.world(), w.urids().mapFeature(), w.urids().unmapFeature(), state, nullptr,
                                  session.c_str(), "state.ttl"),
                  0);
        lilv_state_free(state);
    }
    // Taken to another machine: the links become the files, the original library is gone, and the
    // session lives in another folder.
    for (const auto& e : fs::directory_iterator(session))
        if (fs::is_symlink(e.path())) {
            // The target is read before the link is removed, since the link is the only record of
            // it. A relative target counts from the folder that holds the link, hence `session /
            // target`.
            const fs::path target = fs::read_symlink(e.path());
            fs::remove(e.path());
            fs::copy_file(target.is_absolute() ? target : session / target, e.path());
        }
    // This has to follow the loop above, which still copies out of this folder, and come before
    // the second instance restores, or that one could find the original file.
    fs::remove_all(sets);
    const fs::path moved = t.path() / "elsewhere" / "session";
    // A rename doesn't create missing folders, so the new parent must exist first.
    fs::create_directories(moved.parent_path());
    fs::rename(session, moved);

    Instance b(w);
    LilvState* state =
        lilv_state_new_from_file(w.world(), w.urids().mapFeature(), nullptr, (moved / "state.ttl").c_str());
    ASSERT_TRUE(state);
    // With no function for setting port values, only the plug-in's own properties are restored.
    lilv_state_restore(state, b.lilv(), nullptr, nullptr, 0, b.features());
    lilv_state_free(state);
    const std::vector<float> after = playNote(b);
    EXPECT_GT(peak(after), 0.05f);
    EXPECT_LE(largestDifference(before, after), 1e-6f);
}

// Goes round twice: a state made by hand is restored and saved, that result is restored into a
// second instance and saved again, and the two saves must agree byte for byte.
TEST(Lv2State, SaveAndRestoreKeepBankProgramAndControllerMap) {
    World& w = world();
    MemoryState saved;
    {
        Instance a(w);
        // A bank of our own: program 5 renamed and made brighter, selected, and a controller learned.
        std::vector<brondel::ProgramRecord> bank(brondel::kNumPrograms);
        brondel::copyField(bank[5].name, brondel::kProgramNameSize, "Five");
        bank[5].params[brondel::kParamCutoff] = 0.9f;
        const std::int32_t index = 5, version = lv2::kStateVersion;
        const char* map = "<BR1CCMAP version=\"100\">\n\t<CC cc=\"74\" param=\"21\"/>\n</BR1CCMAP>\n";
        // No current program is put in, only the bank and the number 5. The record named "Five"
        // that is checked below must therefore have come out of the bank.
        MemoryState s;
        s.put(a.map(lv2::kStateVersionUri), a.map(LV2_ATOM__Int), &version, 4);
        s.put(a.map(lv2::kBankUri), a.map(LV2_ATOM__Chunk), bank.data(), brondel::kBankChunkSize);
        s.put(a.map(lv2::kProgramIndexUri), a.map(LV2_ATOM__Int), &index, 4);
        // The size counts the terminating null, which belongs to the body of an atom string.
        s.put(a.map(lv2::kCcMapUri), a.map(LV2_ATOM__String), map, std::strlen(map) + 1);
        ASSERT_EQ(s.restore(a), LV2_STATE_SUCCESS);
        ASSERT_EQ(saved.save(a), LV2_STATE_SUCCESS);
    }
    Instance b(w);
    ASSERT_EQ(saved.restore(b), LV2_STATE_SUCCESS);
    MemoryState again;
    ASSERT_EQ(again.save(b), LV2_STATE_SUCCESS);
    // Keys mapped through `b` also fit what `a` saved, because both instances use the URI map of
    // the same world.
    for (const char* key : {lv2::kBankUri, lv2::kProgramUri, lv2::kProgramIndexUri, lv2::kCcMapUri}) {
        SCOPED_TRACE(key);
        const auto* x = find(saved, b, key);
        const auto* y = find(again, b, key);
        ASSERT_TRUE(x && y);
        EXPECT_EQ(x->bytes, y->bytes);
    }
    const auto* program = find(again, b, lv2::kProgramUri);
    brondel::ProgramRecord current;
    // Copied out because a byte vector isn't a ProgramRecord object that could be read in place.
    std::memcpy(static_cast<void*>(&current), program->bytes.data(), sizeof current);
    EXPECT_STREQ(current.name, "Five");
    EXPECT_FLOAT_EQ(current.params[brondel::kParamCutoff], 0.9f);

    // The learned controller drives "Level" (parameter 21).
    b.run(64);
    // Controller 74 on the first channel, value 0. Notifications are read from the last block
    // only, so the event and its answer must both fall into the next run.
    b.midi(0, {0xB0, 74, 0});
    b.run(64);
    bool moved = false;
    for (const auto& [property, value] : b.notifications())
        if (property == lv2::kParameterUri) {
            // The value is a tuple whose first element is the parameter's index. One match among
            // the block's notifications is enough.
            const LV2_Atom* i = lv2_atom_tuple_begin(reinterpret_cast<const LV2_Atom_Tuple*>(value));
            moved |= reinterpret_cast<const LV2_Atom_Int*>(i)->body == brondel::kParamLevel;
        }
    EXPECT_TRUE(moved);
}

// Each case damages a good state one way; the instrument must go on playing.
TEST(Lv2State, DamagedStatesLeaveAPlayingInstrument) {
    World& w = world();
    testsupport::TempDir t("brondel-lv2-bad");
    t.write("sets/Own.ZARNsnd", sineSoundSet());
    const std::string sets = (t.path() / "sets").string();

    std::vector<float> fresh;
    {
        Instance in(w);
        fresh = playNote(in);
    }
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers; what they need,
        // such as the folder, comes in as arguments.
        void (*damage)(MemoryState&, Instance&, const std::string& sets);
        bool soundsAsNew; // falls back to the instrument's defaults
    };
    // The three cases marked true have the version missing, changed or stored as another type, and
    // must sound like an untouched instance. For the others only finite output is asked.
    const Case cases[] = {
        {"empty state", [](MemoryState& s, Instance&, const std::string&) { s.values.clear(); }, true},
        {"another version",
         [](MemoryState& s, Instance& in, const std::string&) {
             const std::int32_t v = 2;
             s.put(in.map(lv2::kStateVersionUri), in.map(LV2_ATOM__Int), &v, 4);
         },
         true},
        {"version of the wrong type",
         [](MemoryState& s, Instance& in, const std::string&) {
             s.put(in.map(lv2::kStateVersionUri), in.map(LV2_ATOM__String), "1", 2);
         },
         true},
        {"bank one byte short",
         [](MemoryState& s, Instance& in, const std::string&) {
             // The key must be in the saved state: `operator[]` would add an empty value for a
             // missing one, and `pop_back` needs at least one byte.
             auto& b = s.values[in.map(lv2::kBankUri)].bytes;
             b.pop_back();
         },
         false},
        {"program one byte short",
         [](MemoryState& s, Instance& in, const std::string&) {
             s.values[in.map(lv2::kProgramUri)].bytes.pop_back();
         },
         false},
        {"program of random bytes",
         [](MemoryState& s, Instance& in, const std::string&) {
             // The fixed seed gives the same bytes on each run. Size and type stay as saved, so
             // only the content is damaged.
             std::mt19937 rng(7);
             for (auto& byte : s.values[in.map(lv2::kProgramUri)].bytes)
                 byte = static_cast<unsigned char>(rng());
         },
         false},
        {"program number out of range",
         [](MemoryState& s, Instance& in, const std::string&) {
             const std::int32_t i = 500;
             s.put(in.map(lv2::kProgramIndexUri), in.map(LV2_ATOM__Int), &i, 4);
         },
         false},
        {"controller map without an end",
         [](MemoryState& s, Instance& in, const std::string&) {
             // The text is exactly 19 characters long, so the size leaves out the terminating
             // null: neither the markup nor the string has an end.
             s.put(in.map(lv2::kCcMapUri), in.map(LV2_ATOM__String), "<BR1CCMAP><CC cc=\"1", 19);
         },
         false},
        {"layer files of the wrong size",
         [](MemoryState& s, Instance& in, const std::string&) {
             s.values[in.map(lv2::kLayerFilesUri)].bytes.resize(7);
         },
         false},
        {"a sound set that no longer exists",
         [](MemoryState&, Instance&, const std::string& folder) {
             // The state stays whole here and the disk changes instead. The loop below writes the
             // file again when it finds it gone, so the order of the cases doesn't matter.
             fs::remove(fs::path(folder) / "Own.ZARNsnd");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!fs::exists(fs::path(sets) / "Own.ZARNsnd")) t.write("sets/Own.ZARNsnd", sineSoundSet());
        MemoryState good;
        {
            Instance a(w);
            programState(a, programWithSoundSet(sets, "Own.ZARNsnd")).restore(a);
            ASSERT_EQ(good.save(a), LV2_STATE_SUCCESS);
        }
        // Made before the damage is done, because the damage functions map their keys through it.
        Instance b(w);
        c.damage(good, b, sets);
        // The status isn't looked at, as a damaged state may be refused or partly taken; the note
        // played next is what counts.
        good.restore(b);
        const std::vector<float> out = playNote(b);
        EXPECT_TRUE(allFinite(out));
        if (c.soundsAsNew) {
            EXPECT_LE(largestDifference(out, fresh), 1e-6f);
        }
    }
}

TEST(Lv2State, RunMakesNoHeapCallsWithDenseMidiAndEveryPortMoving) {
    Instance in(world());
    for (int i = 0; i < 4; ++i) in.run(512);
    // Empties the job queue, so jobs still pending at the end must come from the counted blocks.
    in.runWorker();
    // Two settings for every port, swapped every block.
    float a[brondel::kNumParams], b[brondel::kNumParams];
    for (int i = 0; i < brondel::kNumParams; ++i) {
        a[i] = in.port(i);
        // On the scale of `toParameter`, 0.1 is paired with 0.7 and 0.8 with 0.2, so the two
        // settings lie at least 0.2 apart wherever the default is.
        b[i] = brondel::lv2::toPort(i, brondel::lv2::toParameter(i, a[i]) < 0.5f ? 0.7f : 0.2f);
    }
    // Counting starts after the warm-up blocks and stops before the checks, whose own allocations
    // would otherwise be counted.
    testsupport::HeapCallScope heap;
    for (int block = 0; block < 60; ++block) {
        for (int i = 0; i < brondel::kNumParams; ++i) in.port(i) = block % 2 ? a[i] : b[i];
        // The tempo climbs from 90 to 149, and the transport stands still in every seventh block,
        // beginning with the first.
        in.position(0, 90.0 + block, block % 7 ? 1.0 : 0.0);
        for (int e = 0; e < 120; ++e) {
            // The last event falls on frame 119 * 4 = 476, inside the block of 512.
            const std::uint32_t frame = static_cast<std::uint32_t>(e * 4);
            // Keys run from 30 to 69. Releases hit keys started in other blocks, so notes overlap:
            // block 2 starts key 32 with its first event, and block 5 releases it with its
            // twelfth.
            const unsigned char key = static_cast<unsigned char>(30 + (e * 7 + block) % 40);
            switch (e % 5) {
            case 0:
                in.midi(frame, {0x90, key, 100});
                break;
            case 1:
                in.midi(frame, {0x80, key, 0});
                break;
            case 2:
                // `e` is 2, 7, 12 and so on here, so controllers 74 and 1 take turns.
                in.midi(frame, {0xB0, static_cast<unsigned char>(e % 2 ? 1 : 74), key});
                break;
            case 3:
                in.midi(frame, {0xE0, 0, key});
                break;
            default:
                in.midi(frame, {0xD0, key});
                break;
            }
        }
        if (block % 10 == 0) in.patchGet();
        in.run(512);
    }
    const testsupport::HeapCalls calls = heap.stop();
    EXPECT_EQ(calls.total(), 0u);
    EXPECT_GT(in.pendingJobs(), 0u); // the zone hand-back and the answers went to the worker
}
