// Controller learning for a user interface in another instance: the plug-in hears the MIDI, so a
// patch:Set of the parameter to learn arms it there; the next control change is assigned without a
// heap call in run, and the worker tells the assignment and the new map on the notify port.
#include "Lv2Fixtures.h"
#include "support/HeapCounter.h"

using namespace lv2test;
namespace lv2 = brondel::lv2;

namespace {

// The learned (parameter, controller) and the controller map text the notify port told, if any.
struct Told {
    int parameter = -1, controller = -1;
    std::string map;
};

Told told(const Instance& in) {
    Told t;
    for (const auto& [property, value] : in.notifications()) {
        if (property == lv2::kCcMapUri) t.map = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
        if (property != lv2::kLearnedUri) continue;
        const auto* tuple = reinterpret_cast<const LV2_Atom_Tuple*>(value);
        const LV2_Atom* p = lv2_atom_tuple_begin(tuple);
        const LV2_Atom* c = lv2_atom_tuple_next(p);
        t.parameter = reinterpret_cast<const LV2_Atom_Int*>(p)->body;
        t.controller = reinterpret_cast<const LV2_Atom_Int*>(c)->body;
    }
    return t;
}

// Blocks until the plug-in's periodic worker job (every quarter second) has run, collecting what the
// notify port told after it.
Told runUntilIdleJob(Instance& in) {
    for (int block = 0; block < 100; ++block) {
        in.run(256);
        if (in.pendingJobs() > 0) {
            in.runWorker();
            in.run(256);
            Told t = told(in);
            if (t.parameter >= 0 || !t.map.empty()) return t;
        }
    }
    return {};
}

TEST(Lv2Learning, AnArmedParameterLearnsTheNextControllerAndTellsIt) {
    Instance in(world());
    in.patchSet(lv2::kCcMapUri, [](LV2_Atom_Forge& f) { lv2_atom_forge_string(&f, "", 0); });
    in.patchSet(lv2::kLearnUri, [](LV2_Atom_Forge& f) { lv2_atom_forge_int(&f, 19); });
    in.run(256);
    in.runWorker();
    in.run(256);

    // A note and a pitch bend are not controllers; the first control change is learned, the second
    // (learning has stopped) is not.
    in.midi(0, {0x90, 40, 100});
    in.midi(1, {0xE0, 0, 64});
    in.midi(2, {0xB0, 74, 10});
    in.midi(3, {0xB0, 75, 10});
    testsupport::HeapCallScope heap;
    in.run(256);
    EXPECT_EQ(heap.stop().total(), 0u) << "learning in run makes no heap call";

    const Told t = runUntilIdleJob(in);
    EXPECT_EQ(t.parameter, 19);
    EXPECT_EQ(t.controller, 74);
    EXPECT_NE(t.map.find("cc=\"74\" param=\"19\""), std::string::npos) << t.map;
    EXPECT_EQ(t.map.find("cc=\"75\""), std::string::npos) << t.map;
}

TEST(Lv2Learning, StoppedOrNeverArmedLearningAssignsNothing) {
    for (int armed : {-2, -1, 19}) {
        SCOPED_TRACE(armed);
        Instance in(world());
        in.patchSet(lv2::kCcMapUri, [](LV2_Atom_Forge& f) { lv2_atom_forge_string(&f, "", 0); });
        if (armed != -2) in.patchSet(lv2::kLearnUri, [](LV2_Atom_Forge& f) { lv2_atom_forge_int(&f, 19); });
        in.run(256);
        in.runWorker();
        // -1: armed, then stopped before any controller came.
        if (armed == -1) {
            in.patchSet(lv2::kLearnUri, [](LV2_Atom_Forge& f) { lv2_atom_forge_int(&f, -1); });
            in.run(256);
            in.runWorker();
        }
        in.run(256);
        in.midi(0, {0xB0, 74, 10});
        const Told t = runUntilIdleJob(in);
        EXPECT_EQ(t.parameter, armed == 19 ? 19 : -1);
    }
}

} // namespace
