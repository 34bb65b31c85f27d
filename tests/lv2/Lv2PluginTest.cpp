// The LV2 plug-in as an LV2 host meets it, through lilv: its description, its rendering beside the VST
// binary's, its presets and its control ports.
#include "Lv2Fixtures.h"
#include "lv2/PortMap.h"

#include <lv2/presets/presets.h>

#include <fstream>
#include <set>

using namespace lv2test;
namespace lv2 = brondel::lv2;

namespace {

// Keeps the URI nodes a test looks up and frees them together when it goes out of scope. Callers
// must not free what node() returns. Brace initialization fills only the world pointer, which has
// to stay the first member; the node list starts empty.
struct NodeList {
    LilvWorld* w;
    LilvNode* node(const char* uri) {
        nodes.push_back(lilv_new_uri(w, uri));
        return nodes.back();
    }
    ~NodeList() {
        for (LilvNode* n : nodes) lilv_node_free(n);
    }
    std::vector<LilvNode*> nodes;
};

const char* kLv2 = "http://lv2plug.in/ns/lv2core#";
// Returns a new string, so a caller that takes c_str() from it must use the pointer within the
// same expression, as the class check below does.
std::string core(const char* name) {
    return std::string(kLv2) + name;
}

} // namespace

TEST(Lv2Description, ControlPortsAreTheParametersStartingWhereTheInstrumentStarts) {
    World& w = world();
    NodeList n{w.world()};
    const LilvPlugin* p = w.plugin();
    // Fatal on a mismatch, because the loop below fetches ports by index and trusts that port i is
    // parameter i.
    ASSERT_EQ(lilv_plugin_get_num_ports(p), static_cast<std::uint32_t>(lv2::kPortCount));
    EXPECT_STREQ(lilv_node_as_string(lilv_plugin_class_get_uri(lilv_plugin_get_class(p))),
                 core("InstrumentPlugin").c_str());

    // lilv writes one float for every port of the plug-in, audio and atom ports included, so the
    // array needs kPortCount entries although only the first kNumParams are read. The two nulls
    // leave out minima and maxima.
    std::vector<float> defaults(lv2::kPortCount);
    lilv_plugin_get_port_ranges_float(p, nullptr, nullptr, defaults.data());
    hosttest::Host vst; // what the VST binary holds after construction: the bank's first program
    LilvNode* input = n.node(LILV_URI_INPUT_PORT);
    LilvNode* control = n.node(LILV_URI_CONTROL_PORT);
    for (int i = 0; i < brondel::kNumParams; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, static_cast<std::uint32_t>(i));
        SCOPED_TRACE(brondel::kParamInfo[i].name);
        EXPECT_TRUE(lilv_port_is_a(p, port, input) && lilv_port_is_a(p, port, control));
        // lilv hands out the name as a new node that the caller frees. The symbol fetched below
        // stays owned by the port and must not be freed.
        LilvNode* name = lilv_port_get_name(p, port);
        EXPECT_STREQ(lilv_node_as_string(name), brondel::kParamInfo[i].name);
        lilv_node_free(name);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), lv2::kPortSpecs[i].symbol);
        // The VST side holds a 0..1 value while the port's default is in the port's own units, so
        // the value is converted before the two are compared.
        const float expected = lv2::toPort(i, vst.effect()->getParameter(vst.effect(), i));
        // The tolerance grows with the value: 1e-6 around 0, but about 0.008 around 8000, where a
        // float can't resolve a millionth.
        EXPECT_NEAR(defaults[static_cast<std::size_t>(i)], expected, 1e-6f * (1 + std::fabs(expected)));
    }
}

TEST(Lv2Description, PortsCarryUnitsRangesAndChoices) {
    World& w = world();
    NodeList n{w.world()};
    const LilvPlugin* p = w.plugin();
    struct Case {
        int index;
        float min, max;
        const char* unit;     // units: suffix or null
        const char* property; // a port property that must be there, or null
        // Choices that must be present, not the full list: the synced LFO rate runs from 0 to 5
        // but only 0, 1 and 5 are looked up, and further points on the port are accepted.
        std::vector<std::pair<float, std::string>> points;
    };
    // The rows cover different kinds of port: plain ranges with a unit, logarithmic, integer,
    // enumeration, toggled and a bare 0..1 value. A null unit demands that the port has none,
    // whereas a null property checks nothing.
    const Case cases[] = {
        {brondel::kParamCutoff, 0, 100, "pc", nullptr, {}},
        {brondel::kParamEqMidFreq, 2000, 8000, "hz", "http://lv2plug.in/ns/ext/port-props#logarithmic", {}},
        {brondel::kParamMasterOutput, -32, 6, "db", nullptr, {}},
        {brondel::kParamTuneCoarse, -12, 12, "semitone12TET", "http://lv2plug.in/ns/lv2core#integer", {}},
        {brondel::kParamFilterType,
         0,
         2,
         nullptr,
         "http://lv2plug.in/ns/lv2core#enumeration",
         {{0, "LP"}, {1, "HP"}, {2, "BP"}}},
        {brondel::kParamLfoRateSync,
         0,
         5,
         nullptr,
         "http://lv2plug.in/ns/lv2core#enumeration",
         {{0, "OFF"}, {1, "1/8"}, {5, "1/16T"}}},
        {brondel::kParamKeySwitch1, 0, 128, "midiNote", nullptr, {{128, "OFF"}}},
        {brondel::kParamEchoEnabled, 0, 1, nullptr, "http://lv2plug.in/ns/lv2core#toggled", {}},
        {brondel::kParamAA, 0, 1, nullptr, nullptr, {}}, // a cubic time: the 0..1 value itself
    };
    LilvNode* unitUri = n.node("http://lv2plug.in/ns/extensions/units#unit");
    for (const Case& c : cases) {
        SCOPED_TRACE(brondel::kParamInfo[c.index].name);
        const LilvPort* port = lilv_plugin_get_port_by_index(p, static_cast<std::uint32_t>(c.index));
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        // The three nodes are allocated for the caller and freed below. The default is left alone
        // here because the test above compares it for every parameter.
        lilv_port_get_range(p, port, &def, &min, &max);
        EXPECT_FLOAT_EQ(lilv_node_as_float(min), c.min);
        EXPECT_FLOAT_EQ(lilv_node_as_float(max), c.max);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        LilvNodes* units = lilv_port_get_value(p, port, unitUri);
        if (c.unit) {
            // Exactly one unit has to be there before the first is read. It is compared as a whole
            // URI, so "pc" stands for the units namespace followed by "pc".
            ASSERT_EQ(lilv_nodes_size(units), 1u);
            EXPECT_EQ(std::string(lilv_node_as_uri(lilv_nodes_get_first(units))),
                      std::string("http://lv2plug.in/ns/extensions/units#") + c.unit);
        } else {
            EXPECT_EQ(lilv_nodes_size(units), 0u);
        }
        lilv_nodes_free(units);
        if (c.property) {
            EXPECT_TRUE(lilv_port_has_property(p, port, n.node(c.property)));
        }
        LilvScalePoints* points = lilv_port_get_scale_points(p, port);
        for (const auto& [value, label] : c.points) {
            bool found = false;
            LILV_FOREACH(scale_points, it, points) {
                const LilvScalePoint* sp = lilv_scale_points_get(points, it);
                // Exact float comparison is fine for these points: 0, 1, 2, 5 and 128 are whole
                // numbers that a float holds exactly. Should two points share a value, the later
                // one decides the result.
                if (lilv_node_as_float(lilv_scale_point_get_value(sp)) == value)
                    found = label == lilv_node_as_string(lilv_scale_point_get_label(sp));
            }
            EXPECT_TRUE(found) << label;
        }
        lilv_scale_points_free(points);
    }
}

TEST(Lv2Description, AtomAudioAndLatencyPorts) {
    World& w = world();
    NodeList n{w.world()};
    const LilvPlugin* p = w.plugin();
    // One input port takes both the notes and the host's transport, so it must declare support for
    // both event types.
    const LilvPort* control = lilv_plugin_get_port_by_index(p, lv2::kPortControl);
    EXPECT_TRUE(lilv_port_supports_event(p, control, n.node(LV2_MIDI__MidiEvent)));
    EXPECT_TRUE(lilv_port_supports_event(p, control, n.node(LV2_TIME__Position)));
    EXPECT_TRUE(lilv_port_is_a(p, control, n.node(LILV_URI_INPUT_PORT)));
    EXPECT_TRUE(
        lilv_port_is_a(p, lilv_plugin_get_port_by_index(p, lv2::kPortNotify), n.node(LILV_URI_OUTPUT_PORT)));
    for (std::uint32_t i : {lv2::kPortOutLeft, lv2::kPortOutRight}) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        EXPECT_TRUE(lilv_port_is_a(p, port, n.node(LILV_URI_AUDIO_PORT)));
        EXPECT_TRUE(lilv_port_is_a(p, port, n.node(LILV_URI_OUTPUT_PORT)));
    }
    // Only ports that belong to all the listed classes are counted, and the null ends the argument
    // list. Zero means that the instrument takes no audio in.
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(p, n.node(LILV_URI_AUDIO_PORT), n.node(LILV_URI_INPUT_PORT),
                                                 nullptr),
              0u);
    // Fatal, since the latency port's index means something only if the plug-in declares such a
    // port.
    ASSERT_TRUE(lilv_plugin_has_latency(p));
    EXPECT_EQ(lilv_plugin_get_latency_port_index(p), static_cast<std::uint32_t>(lv2::kPortLatency));
    Instance in(w);
    in.output(lv2::kPortLatency); // connected
    in.run(64);
    EXPECT_EQ(in.output(lv2::kPortLatency), 0.0f);
}

// Plays a note first, so that the plug-in is loaded and has rendered before the process's memory
// map is read. The map lists the libraries of the whole test process, so a libX11 brought in by
// the test program itself would fail this too.
TEST(Lv2Description, LoadsAndPlaysWithoutTheWindowLibrary) {
    Instance in(world());
    in.midi(0, {0x90, 40, 100});
    in.run(512);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) EXPECT_EQ(line.find("libX11"), std::string::npos) << line;
}

// ---- rendering beside the VST binary ----

TEST(Lv2Rendering, MidiSoundsAsTheVstBinaryOnTheSameNotes) {
    // The comparison needs the factory bank in the bundle; a build without it skips the test
    // instead of failing it.
    if (!factoryContentBuilt()) GTEST_SKIP() << "no factory content in this build";
    // Chords, a wheel, bends, sustain, a program change (which the instrument ignores), at odd frames.
    std::vector<Note> notes = {
        {0, 0, {0x90, 40, 100}},  {0, 17, {0x90, 47, 80}},  {1, 300, {0xB0, 1, 90}},
        {2, 5, {0xE0, 0, 90}},    {3, 511, {0x80, 47, 0}},  {4, 64, {0xC0, 5}},
        {4, 64, {0x90, 52, 127}}, {5, 1, {0xB0, 64, 127}},  {6, 200, {0x80, 40, 0}},
        {7, 0, {0x90, 28, 60}},   {8, 99, {0xE0, 0, 64}},   {9, 450, {0xB0, 64, 0}},
        {10, 3, {0x90, 35, 110}}, {12, 12, {0x80, 52, 0}},  {14, 300, {0xD0, 70}},
        {16, 0, {0x80, 28, 0}},   {18, 256, {0x80, 35, 0}}, {20, 100, {0x90, 33, 90}},
        {24, 400, {0x80, 33, 0}},
    };
    hosttest::Host vst;
    vst.giveTime = false; // as an LV2 host that sends no transport
    vst.start(44100.0f, 512);
    Instance in(world());
    std::vector<float> vl, vr, ll, lr;
    // Both sides get the same list. Forty blocks of 512 are 20480 frames, about 0.46 s at 44100;
    // the last message falls in block 24, so the blocks after it compare how the sound dies away.
    renderVst(vst, notes, 40, vl, vr);
    renderLv2(in, notes, 40, ll, lr);
    // Two silent renders would agree perfectly, so the reference must be audible for the
    // comparisons below to mean anything.
    EXPECT_GT(peak(vl), 0.01f);
    EXPECT_LE(largestDifference(vl, ll), 1e-6f);
    EXPECT_LE(largestDifference(vr, lr), 1e-6f);
}

TEST(Lv2Rendering, TempoFromTheTransportReachesTheSyncedLfo) {
    if (!factoryContentBuilt()) GTEST_SKIP() << "no factory content in this build";
    const int wobble = 10; // "Wobble 1/8": the cutoff follows an LFO at eighth notes
    // Renders the same note at a given tempo through either binary. Each side first runs one block
    // of 512 whose sound is not kept, so both engines are equally far along when the compared
    // blocks begin; dropping it on one side would shift the two against each other.
    auto renderAt = [&](double bpm, std::vector<float>& l, std::vector<float>& r, bool viaVst) {
        const std::vector<Note> notes = {{1, 0, {0x90, 36, 100}}, {30, 0, {0x80, 36, 0}}};
        if (viaVst) {
            hosttest::Host vst;
            vst.time.tempo = bpm;
            vst.start(44100.0f, 512);
            std::vector<float> bl, br;
            vst.render(bl, br, 512);
            vst.dispatch(vst::effSetProgram, 0, wobble);
            renderVst(vst, notes, 40, l, r);
            return;
        }
        Instance in(world());
        in.position(0, bpm, 1.0);
        in.patchSet(lv2::kProgramIndexUri, [&](LV2_Atom_Forge& f) { lv2_atom_forge_int(&f, wobble); });
        in.run(512);
        // Has to come before the render: until the worker has run, the requested program is not
        // loaded and the notes would play on the earlier one.
        EXPECT_EQ(in.runWorker(), 1); // the program loads in the worker
        renderLv2(in, notes, 40, l, r);
    };
    // Three renders: VST at 100, LV2 at 100 and LV2 at 140 beats a minute. An eighth note lasts
    // 0.3 s at 100 and about 0.21 s at 140, so the 0.45 s from the note's start is long enough for
    // the two to drift apart.
    std::vector<float> vl, vr, ll, lr, fl, fr;
    renderAt(100, vl, vr, true);
    renderAt(100, ll, lr, false);
    renderAt(140, fl, fr, false);
    EXPECT_GT(peak(ll), 0.01f);
    EXPECT_LE(largestDifference(vl, ll), 1e-6f);
    EXPECT_LE(largestDifference(vr, lr), 1e-6f);
    // Guards against a false match: if both binaries ignored the tempo, the comparisons above
    // would still pass.
    EXPECT_GT(largestDifference(ll, fl), 0.01f) << "the tempo made no difference";
}

// ---- presets ----

TEST(Lv2Presets, EveryFactoryProgramIsAPresetThatPlaysAsTheProgram) {
    if (!factoryContentBuilt()) GTEST_SKIP() << "no factory content in this build";
    World& w = world();
    NodeList n{w.world()};
    LilvNodes* presets = lilv_plugin_get_related(w.plugin(), n.node(LV2_PRESETS__Preset));
    hosttest::Host names;
    // Names of the programs that should have a preset, with those called "Basic" left out. A
    // position in this list is later used as the program number, which holds only while no "Basic"
    // program stands before a named one and the names differ.
    std::vector<std::string> programs;
    for (int i = 0; i < brondel::kNumPrograms; ++i) {
        char text[64] = {};
        names.dispatch(vst::effGetProgramNameIndexed, i, 0, text);
        if (std::string(text) != "Basic") programs.emplace_back(text);
    }
    // Equal counts catch a program that has no preset; the label lookup in the loop catches a
    // preset that belongs to no program.
    ASSERT_EQ(lilv_nodes_size(presets), programs.size());
    LILV_FOREACH(nodes, it, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, it);
        lilv_world_load_resource(w.world(), preset); // as a host does before applying one
        LilvState* state = lilv_state_new_from_world(w.world(), w.urids().mapFeature(), preset);
        ASSERT_TRUE(state);
        const std::string label = lilv_state_get_label(state);
        SCOPED_TRACE(label);
        const int program =
            static_cast<int>(std::find(programs.begin(), programs.end(), label) - programs.begin());
        // A label that isn't found gives the list's size as its position, which this stops before
        // it is used as a program number.
        ASSERT_LT(program, static_cast<int>(programs.size()));

        hosttest::Host vst;
        vst.giveTime = false;
        vst.start(44100.0f, 512);
        vst.dispatch(vst::effSetProgram, 0, program);
        Instance in(w);
        // lilv calls the function once for each port value in the state. It is a plain C callback,
        // so the lambda can't capture and the instance travels through the user pointer.
        lilv_state_restore(
            state, in.lilv(),
            [](const char* symbol, void* user, const void* value, std::uint32_t size, std::uint32_t type) {
                auto* self = static_cast<Instance*>(user);
                for (int i = 0; i < brondel::kNumParams; ++i) {
                    // Ports are matched by symbol, not by position; a symbol that is not a
                    // parameter's falls through without effect.
                    if (std::strcmp(symbol, lv2::kPortSpecs[i].symbol) != 0) continue;
                    // The size tells the two forms apart: eight bytes are a double and get
                    // narrowed, four are copied as a float. Other sizes leave the port as it was.
                    if (size == sizeof(double))
                        self->port(i) = static_cast<float>(*static_cast<const double*>(value));
                    else if (size == sizeof(float))
                        std::memcpy(&self->port(i), value, sizeof(float));
                }
                (void)type;
            },
            &in, 0, in.features());
        lilv_state_free(state);
        std::vector<float> vl, vr, ll, lr;
        renderVst(vst, shortNote(40), 12, vl, vr);
        renderLv2(in, shortNote(40), 12, ll, lr);
        // Every preset must sound on key 40 within twelve blocks, about 0.14 s, so a slow or
        // silent program can't pass by comparing near-silence with near-silence.
        EXPECT_GT(peak(vl), 0.001f);
        EXPECT_LE(largestDifference(vl, ll), 1e-6f);
        EXPECT_LE(largestDifference(vr, lr), 1e-6f);
    }
    lilv_nodes_free(presets);
}

// ---- control ports ----

TEST(Lv2Ports, AHostsPortValueReachesItsParameter) {
    if (!factoryContentBuilt()) GTEST_SKIP() << "no factory content in this build";
    // One setting written twice: as the host's port value and as the 0..1 parameter the VST takes.
    struct Case {
        int index;
        float port;      // in the port's units
        float parameter; // what the VST binary is given
    };
    // The parameter is the port value's place in its range. For the master output, -32 to 6 dB, -8
    // lies 24 above the bottom of a span of 38, hence 24/38; filter type 1 of 0..2 is 0.5, and
    // coarse tune 12 is the top of -12..12.
    const Case cases[] = {
        {brondel::kParamLevel, 40.0f, 0.4f},              // percent
        {brondel::kParamTuneCoarse, 12.0f, 1.0f},         // semitones
        {brondel::kParamFilterType, 1.0f, 0.5f},          // a choice: high-pass
        {brondel::kParamMasterOutput, -8.0f, 24.0f / 38}, // dB
        {brondel::kParamAR, 0.8f, 0.8f},                  // a 0..1 port
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(brondel::kParamInfo[c.index].name);
        hosttest::Host vst;
        vst.giveTime = false;
        vst.start(44100.0f, 512);
        vst.effect()->setParameter(vst.effect(), c.index, c.parameter);
        Instance in(world());
        // Only the port's float is written, as a host would do it; the plug-in has to pick it up
        // and convert it when it next runs.
        in.port(c.index) = c.port;
        std::vector<float> vl, vr, ll, lr;
        renderVst(vst, shortNote(45), 10, vl, vr);
        renderLv2(in, shortNote(45), 10, ll, lr);
        // The limit is ten times wider than in the rendering tests, as the port value goes through
        // a unit conversion that can round.
        EXPECT_LE(largestDifference(vl, ll), 1e-5f);
        EXPECT_LE(largestDifference(vr, lr), 1e-5f);
    }
}

TEST(Lv2Ports, ValuesChangedInsideThePluginAreToldOnTheNotifyPort) {
    // A key switch moves "ActiveLayer" without the host knowing; a user interface learns it here.
    Instance in(world());
    in.port(brondel::kParamKeySwitch2) = 38; // key 38 selects layer B
    // Lets the plug-in take in the new key switch before the key arrives in the following block.
    in.run(64);
    in.midi(10, {0x90, 38, 100});
    in.run(64);
    bool told = false;
    for (const auto& [property, value] : in.notifications()) {
        if (property != lv2::kParameterUri) continue;
        // A parameter message is a tuple of the parameter's index as an int and then its 0..1
        // value as a float, read in that order.
        const auto* tuple = reinterpret_cast<const LV2_Atom_Tuple*>(value);
        const LV2_Atom* index = lv2_atom_tuple_begin(tuple);
        const LV2_Atom* v = lv2_atom_tuple_next(index);
        // Layer B is the second of four, so the positions 0, 1/3, 2/3 and 1 put it at a third. If
        // the parameter is told more than once, the last message decides.
        if (reinterpret_cast<const LV2_Atom_Int*>(index)->body == brondel::kParamActiveLayer)
            told = std::fabs(reinterpret_cast<const LV2_Atom_Float*>(v)->body - 1.0f / 3) < 1e-6f;
    }
    EXPECT_TRUE(told);
}

// Loads run in the worker, so a user interface learns only from the notify port whether the set it
// asked for loaded: the plug-in tells why each layer did not, with the record it then holds.
TEST(Lv2Ports, ARecordWhoseSoundSetDoesNotLoadIsAnsweredWithWhy) {
    testsupport::TempDir t("brondel-lv2-layer-errors");
    t.write("Good.ZARNsnd", sineSoundSet());
    t.write("Broken.ZARNsnd", std::string("not a sound set"));
    Instance in(world());
    // Sends a record that names the given sound set and returns the error texts that come back,
    // one for each layer.
    auto apply = [&](const char* sound) {
        const brondel::ProgramRecord r = programWithSoundSet(t.str(), sound);
        in.patchSet(lv2::kProgramUri, [&](LV2_Atom_Forge& f) {
            // This writes only the atom's header, so exactly sizeof r bytes of body must follow it
            // at once.
            lv2_atom_forge_atom(&f, sizeof r, in.map(LV2_ATOM__Chunk));
            lv2_atom_forge_write(&f, &r, sizeof r);
        });
        // The first run takes in the record, the worker then does the loading, and the second run
        // brings the outcome to the notify port. Reading the notifications any earlier would miss
        // it.
        in.run(64);
        in.runWorker();
        in.run(64);
        // The errors follow the record, one text a layer.
        std::vector<std::string> errors;
        bool recordFirst = false;
        for (const auto& [property, value] : in.notifications()) {
            // True only if the record arrives while no error text has been collected. A record
            // that comes after the errors, or not at all, leaves it false.
            if (property == lv2::kProgramUri) recordFirst = errors.empty();
            if (property != lv2::kLayerErrorsUri) continue;
            const auto* tuple = reinterpret_cast<const LV2_Atom_Tuple*>(value);
            LV2_ATOM_TUPLE_FOREACH(tuple, item) {
                EXPECT_EQ(item->type, in.map(LV2_ATOM__String));
                errors.emplace_back(static_cast<const char*>(LV2_ATOM_BODY_CONST(item)));
            }
        }
        EXPECT_TRUE(recordFirst);
        return errors;
    };
    const std::vector<std::string> broken = apply("Broken.ZARNsnd");
    // Fatal, because the checks below index the list by layer.
    ASSERT_EQ(broken.size(), static_cast<std::size_t>(brondel::kNumLayers));
    EXPECT_FALSE(broken[0].empty()) << "layer A's set did not load, and the plug-in says why";
    for (int layer = 1; layer < brondel::kNumLayers; ++layer) EXPECT_EQ(broken[layer], "") << layer;
    // Uses the same instance on purpose: the error left by the broken set must be gone once a good
    // one has loaded.
    const std::vector<std::string> good = apply("Good.ZARNsnd");
    ASSERT_EQ(good.size(), static_cast<std::size_t>(brondel::kNumLayers));
    for (const std::string& why : good) EXPECT_EQ(why, "") << "a set that loads leaves no error behind";
}

// Regression: when the notify port filled up, the answer to patch:Get lost the parameters that did not
// fit (they were told again only once they changed), and a message could be begun where it did not fit.
TEST(Lv2Ports, AnAnswerLargerThanTheNotifyPortGoesOnInTheNextBlocks) {
    Instance in(world());
    in.run(64);
    in.runWorker();
    in.run(64);
    in.setNotifyCapacity(4096); // room for about forty parameters a block
    in.patchGet();
    // Collects the indices over all the blocks; a parameter told twice counts once, so only
    // missing ones lower the size.
    std::set<int> told;
    for (int block = 0; block < 4; ++block) {
        in.run(64);
        std::uint32_t bytes = 0;
        // Space an event takes in the sequence: 8 bytes of time stamp, 8 of atom header, and the
        // body rounded up to a multiple of 8. A body of 20 bytes becomes 24 and the event 40.
        in.eachNotifyEvent([&](const LV2_Atom* atom) { bytes += 16 + ((atom->size + 7) & ~7u); });
        // The sequence's own header takes 16 of the 4096 bytes, which leaves 4080 for events.
        EXPECT_LE(bytes, 4096u - sizeof(LV2_Atom_Sequence)) << "every event lies whole in the port";
        for (const auto& [property, value] : in.notifications()) {
            if (property != lv2::kParameterUri) continue;
            const LV2_Atom* index = lv2_atom_tuple_begin(reinterpret_cast<const LV2_Atom_Tuple*>(value));
            told.insert(reinterpret_cast<const LV2_Atom_Int*>(index)->body);
        }
    }
    EXPECT_EQ(told.size(), static_cast<std::size_t>(brondel::kNumParams)) << "every parameter is told";
}

TEST(Lv2PortMap, PortValuesAndParameterValuesRoundTrip) {
    for (int i = 0; i < brondel::kNumParams; ++i) {
        SCOPED_TRACE(brondel::kParamInfo[i].name);
        const lv2::PortSpec& s = lv2::kPortSpecs[i];
        const float range = lv2::portMaximum(i) - lv2::portMinimum(i);
        for (float v : {0.0f, 0.1f, 0.25f, 0.5f, 0.77f, 1.0f}) {
            const float p = lv2::toPort(i, v);
            // The slack scales with the port's range, so rounding at the ends is allowed equally
            // for a 0..1 port and for one that runs to 8000.
            EXPECT_GE(p, lv2::portMinimum(i) - range * 1e-6f);
            EXPECT_LE(p, lv2::portMaximum(i) + range * 1e-6f);
            EXPECT_TRUE(lv2::samePortSetting(i, v, p));
            const float back = lv2::toParameter(i, p);
            if (s.kind == lv2::PortKind::Steps) {
                // A stepped port can't give back a parameter that lies between two steps, so it is
                // the step that must survive: filter type 1 becomes 0.5 and has to become 1 again.
                EXPECT_EQ(lv2::toPort(i, back), p);
            } else {
                EXPECT_NEAR(back, v, 1e-5f);
            }
            // A step away (or a hundredth of the range) is another setting.
            const float other = s.kind == lv2::PortKind::Steps
                                    ? (p + 1 <= lv2::portMaximum(i) ? p + 1 : p - 1)
                                    : (v < 0.5f ? p + range * 0.01f : p - range * 0.01f);
            // The other value is picked to stay inside the range: a stepped port at its maximum
            // goes one down, and a continuous one moves away from its nearer end. For the cutoff,
            // 0 to 100, that is a move of 1.
            EXPECT_FALSE(lv2::samePortSetting(i, v, other));
        }
        // Outside the range, and not a number: the nearest end.
        EXPECT_EQ(lv2::toParameter(i, lv2::portMaximum(i) + range), 1.0f);
        EXPECT_EQ(lv2::toParameter(i, lv2::portMinimum(i) - range - 1), 0.0f);
        // Comparisons with a NaN are false, so a clamp built on them can let it through; here it
        // has to come out as 0.
        EXPECT_EQ(lv2::toParameter(i, std::nanf("")), 0.0f);
    }
}
