// brondel-plugincheck: loads the plug-in binary as a host of its system does and drives it only
// through the VST 2.x interface. One source, built for Linux against Brondel.so and for Windows
// against Brondel.dll (run under Wine): each case checks what must hold everywhere, records what it
// saw (answers, chunks, renders), and with --compare holds that record against another build's.
//
//   brondel-plugincheck PLUGIN --work DIR [--case NAME] [--record DIR] [--compare DIR]
//   brondel-plugincheck --list
//   brondel-plugincheck --hold-desktop FILE   (see hostcheck::holdDesktop)
#include "Check.h"
#include "HostSystem.h"
#include "Picture.h"
#include "Record.h"
#include "editor/expr/expr.h"
#include "editor/xml/xnode.h"
#include "vst/abi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using hostcheck::Record;

namespace {

constexpr int kPrograms = 128;
constexpr int kParams = 84;
constexpr std::size_t kRecordSize = 3228;
constexpr std::size_t kBankSize = kPrograms * kRecordSize;
constexpr std::size_t kNameOffset = 2432;
constexpr double kRate = 44100;
constexpr int kMaxBlock = 1024;

struct Options {
    std::string plugin;
    std::string work;
    std::string only;
    std::string recordDir;
    std::string compareDir;
};
Options options;

// The record of the running case and, with --compare, the other build's record of it.
Record record;
Record reference;
bool haveReference = false;

std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// Nine significant digits give a float back exactly.
std::string exact(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", static_cast<double>(v));
    return b;
}

std::vector<unsigned char> readFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t bigEndian(const std::vector<unsigned char>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

void putBigEndian(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// ---- the host ----

struct MidiEvent {
    int frame;
    unsigned char bytes[3];
};

// What the plug-in told the host of a user's work in its editor.
struct EditCall {
    vst::int32 opcode; // audioMasterBeginEdit, audioMasterAutomate or audioMasterEndEdit
    vst::int32 index;
    float value;
};

class Host {
public:
    explicit Host(const std::string& path) {
        std::string error;
        module_ = hostcheck::PluginModule::load(path, error);
        if (!module_) {
            CHECK_MSG(false, "cannot load " << path << ": " << error);
            throw check::Stop("no plug-in");
        }
        using Entry = vst::AEffect* (*)(vst::HostCallback);
        auto entry = reinterpret_cast<Entry>(module_->symbol("VSTPluginMain"));
        if (!entry) entry = reinterpret_cast<Entry>(module_->symbol("main"));
        REQUIRE(entry);
        constructing() = this;
        effect_ = entry(&Host::callback);
        constructing() = nullptr;
        REQUIRE(effect_);
        REQUIRE(effect_->magic == vst::kEffectMagic);
        effect_->user = this;
        dispatch(vst::effOpen);
    }
    ~Host() {
        if (effect_) dispatch(vst::effClose);
        effect_ = nullptr;
        module_.reset();
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    vst::AEffect* effect() const { return effect_; }
    intptr_t dispatch(vst::int32 op, vst::int32 index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0) {
        return effect_->dispatcher(effect_, op, index, value, ptr, opt);
    }

    // A text the plug-in writes into a host buffer. Hosts pass 64 bytes or more; a longer text would
    // overrun theirs, so it is a failure here.
    std::string text(vst::int32 op, vst::int32 index = 0, intptr_t value = 0, std::size_t limit = 64) {
        char buf[512];
        std::memset(buf, 0x7f, sizeof buf);
        dispatch(op, index, value, buf);
        const void* end = std::memchr(buf, 0, sizeof buf);
        REQUIRE(end);
        std::string s(buf);
        CHECK_MSG(s.size() < limit, "opcode " << op << " index " << index << " wrote " << s.size() + 1
                                              << " bytes: '" << s << "'");
        return s;
    }

    std::vector<hostcheck::Message> messages() { return module_->takeMessages(); }

    // The edit calls since the last take, oldest first.
    std::vector<EditCall> takeEdits() {
        std::lock_guard<std::mutex> lock(editsMutex_);
        std::vector<EditCall> out;
        out.swap(edits_);
        return out;
    }

    // The start sequence of a DAW.
    void start() {
        dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
        dispatch(vst::effSetBlockSize, 0, kMaxBlock);
        dispatch(vst::effMainsChanged, 0, 1);
        dispatch(vst::effStartProcess);
    }

    // Renders `frames` with the events at their frames, in blocks of changing sizes (so that events
    // fall inside blocks and on their edges), with a transport at 120 beats a minute.
    void render(const std::vector<MidiEvent>& events, int frames, std::vector<float>& left,
                std::vector<float>& right) {
        static const int kBlocks[] = {512, 64, 1000, 300, 17, 1024, 128};
        left.assign(static_cast<std::size_t>(frames), 0.f);
        right.assign(static_cast<std::size_t>(frames), 0.f);
        std::vector<float> in(kMaxBlock, 0.f);
        float* inputs[2] = {in.data(), in.data()};
        std::size_t next = 0;
        int block = 0;
        for (int pos = 0; pos < frames;) {
            const int n = std::min(kBlocks[block++ % std::size(kBlocks)], frames - pos);
            midi_.clear();
            while (next < events.size() && events[next].frame < pos + n) {
                vst::VstMidiEvent m{};
                m.type = vst::kVstMidiType;
                m.byteSize = sizeof m;
                m.deltaFrames = events[next].frame - pos;
                for (int b = 0; b < 3; ++b) m.midiData[b] = static_cast<char>(events[next].bytes[b]);
                midi_.push_back(m);
                ++next;
            }
            if (!midi_.empty()) {
                eventsBuffer_.assign(sizeof(vst::VstEvents) + midi_.size() * sizeof(vst::VstEvent*), 0);
                auto* list = reinterpret_cast<vst::VstEvents*>(eventsBuffer_.data());
                list->numEvents = static_cast<vst::int32>(midi_.size());
                for (std::size_t i = 0; i < midi_.size(); ++i)
                    list->events[i] = reinterpret_cast<vst::VstEvent*>(&midi_[i]);
                dispatch(vst::effProcessEvents, 0, 0, list);
            }
            time_.samplePos = pos;
            time_.ppqPos = pos / kRate * 2.0;
            time_.barStartPos = std::floor(time_.ppqPos / 4) * 4;
            float* outputs[2] = {left.data() + pos, right.data() + pos};
            effect_->processReplacing(effect_, inputs, outputs, n);
            pos += n;
            if (block % 8 == 0) dispatch(vst::effIdle); // what a user-interface thread does meanwhile
        }
    }

private:
    static Host*& constructing() {
        static Host* h = nullptr;
        return h;
    }
    static intptr_t callback(vst::AEffect* effect, vst::int32 opcode, vst::int32 index, intptr_t, void* ptr,
                             float opt) {
        Host* h = effect && effect->user ? static_cast<Host*>(effect->user) : constructing();
        switch (opcode) {
        case vst::audioMasterAutomate:
        case vst::audioMasterBeginEdit:
        case vst::audioMasterEndEdit:
            if (h) {
                std::lock_guard<std::mutex> lock(h->editsMutex_);
                h->edits_.push_back({opcode, index, opt});
            }
            return 1;
        case vst::audioMasterVersion:
            return 2400;
        case vst::audioMasterGetTime:
            return h ? reinterpret_cast<intptr_t>(&h->time_) : 0;
        case vst::audioMasterGetSampleRate:
            return static_cast<intptr_t>(kRate);
        case vst::audioMasterGetBlockSize:
            return kMaxBlock;
        case vst::audioMasterWantMidi:
            return 1;
        case vst::audioMasterCanDo: {
            const char* t = static_cast<const char*>(ptr);
            for (const char* c : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "supplyIdle"})
                if (t && std::strcmp(t, c) == 0) return 1;
            return 0;
        }
        default:
            return 0;
        }
    }

    std::unique_ptr<hostcheck::PluginModule> module_;
    vst::AEffect* effect_ = nullptr;
    vst::VstTimeInfo time_{0,
                           kRate,
                           0,
                           0,
                           120.0,
                           0,
                           0,
                           0,
                           4,
                           4,
                           0,
                           0,
                           0,
                           vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid |
                               vst::kVstBarsValid | vst::kVstTimeSigValid};
    std::vector<vst::VstMidiEvent> midi_;
    std::vector<unsigned char> eventsBuffer_;
    std::mutex editsMutex_; // automation may come from any thread
    std::vector<EditCall> edits_;
};

void expectNoMessages(Host& host) {
    for (const hostcheck::Message& m : host.messages())
        CHECK_MSG(false, "unexpected message box '" << m.caption << "': " << m.text);
}

std::vector<unsigned char> getChunk(Host& host, bool program) {
    void* data = nullptr;
    const intptr_t size = host.dispatch(vst::effGetChunk, program ? 1 : 0, 0, &data);
    REQUIRE(data && size > 0);
    const auto* p = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(p, p + size);
}

intptr_t setChunk(Host& host, std::vector<unsigned char> bytes, bool program, intptr_t size = -1) {
    if (size < 0) size = static_cast<intptr_t>(bytes.size());
    bytes.resize(std::max<std::size_t>(bytes.size(), static_cast<std::size_t>(size)));
    return host.dispatch(vst::effSetChunk, program ? 1 : 0, size, bytes.data());
}

std::string programName(Host& host, int p) {
    return host.text(vst::effGetProgramNameIndexed, p, 0, vst::kProgramNameLength);
}

float peak(const std::vector<float>& v) {
    float m = 0;
    for (float x : v) m = std::max(m, std::fabs(x));
    return m;
}

bool allFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// A bass line over 1.5 s that reaches every kind of MIDI the instrument takes: overlapping notes (legato
// and glide in the mono modes), a chord, the sustain pedal, a key-switch key, the mod wheel, pitch
// bend, channel pressure, a note-on of velocity 0 as note-off, two channels, events on the same frame.
const std::vector<MidiEvent>& passage() {
    static const std::vector<MidiEvent> events = [] {
        auto at = [](double s) { return static_cast<int>(s * kRate); };
        std::vector<MidiEvent> e = {
            {at(0.00), {0x90, 40, 100}},    {at(0.20), {0x90, 43, 70}},     {at(0.25), {0x80, 40, 0}},
            {at(0.30), {0xB0, 1, 90}},      {at(0.40), {0xE0, 0x50, 0x4F}}, {at(0.45), {0x80, 43, 0}},
            {at(0.50), {0xE0, 0x00, 0x40}}, {at(0.50), {0x90, 28, 127}},    {at(0.50), {0x95, 35, 60}},
            {at(0.55), {0xB0, 64, 127}},    {at(0.60), {0x80, 28, 0}},      {at(0.60), {0x85, 35, 0}},
            {at(0.70), {0x90, 13, 100}},    {at(0.72), {0x80, 13, 0}},      {at(0.75), {0x90, 47, 90}},
            {at(0.80), {0xD0, 100, 0}},     {at(0.90), {0xB0, 64, 0}},      {at(1.00), {0x90, 47, 0}},
            {at(1.05), {0x90, 52, 100}},    {at(1.15), {0x80, 52, 0}},      {at(1.16), {0xB0, 1, 0}},
        };
        return e;
    }();
    return events;
}
constexpr int kPassageFrames = static_cast<int>(1.5 * kRate);

fs::path pluginFolder() {
    return fs::path(options.plugin).parent_path();
}

// A fresh folder for this case below the work folder.
fs::path workFolder(const std::string& name) {
    fs::path p = fs::path(options.work) / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// ---- cases ----

void descriptor() {
    Host host(options.plugin);
    vst::AEffect* e = host.effect();
    CHECK_EQ(e->numPrograms, kPrograms);
    CHECK_EQ(e->numParams, kParams);
    CHECK_EQ(e->numInputs, 0);
    CHECK_EQ(e->numOutputs, 2);
    CHECK_EQ(e->uniqueID, vst::fourCC("brdl"));
    CHECK_EQ(e->version, 1);
    const vst::int32 required = vst::effFlagsCanReplacing | vst::effFlagsProgramChunks | vst::effFlagsIsSynth;
    CHECK_EQ(e->flags & required, required);
    REQUIRE(e->processReplacing && e->process && e->setParameter && e->getParameter);
    record.text("counts", std::to_string(e->numPrograms) + " programs, " + std::to_string(e->numParams) +
                              " parameters, " + std::to_string(e->numInputs) + " in, " +
                              std::to_string(e->numOutputs) + " out");
    record.text("identity", hex(static_cast<std::uint32_t>(e->uniqueID)) + " version " +
                                std::to_string(e->version) + " flags " +
                                hex(static_cast<std::uint32_t>(e->flags)));
    record.text("initial delay", std::to_string(e->initialDelay));

    CHECK_EQ(host.text(vst::effGetEffectName, 0, 0, vst::kEffectNameLength), std::string("Brondel"));
    CHECK_EQ(host.text(vst::effGetVendorString), std::string("Quarrow & Vestrin"));
    CHECK_EQ(host.text(vst::effGetProductString), std::string("Brondel"));
    CHECK_EQ(host.dispatch(vst::effGetVendorVersion), intptr_t{1000});
    CHECK_EQ(host.dispatch(vst::effGetVstVersion), intptr_t{2300});
    CHECK_EQ(host.dispatch(vst::effGetPlugCategory), intptr_t{vst::kPlugCategSynth});
    for (auto op : {vst::effGetEffectName, vst::effGetVendorString, vst::effGetProductString})
        record.text("text " + std::to_string(op), host.text(op));
    for (auto op : {vst::effGetVendorVersion, vst::effGetVstVersion, vst::effGetPlugCategory,
                    vst::effGetTailSize, vst::effGetVu, vst::effGetNumProgramCategories, vst::effGetProgram})
        record.text("answer " + std::to_string(op), std::to_string(host.dispatch(op)));

    // canDo compares whole texts; a host's question it does not know is "no" (-1), never "don't know".
    const std::map<std::string, intptr_t> canDo = {{"receiveVstEvents", 1}, {"receiveVstMidiEvent", 1},
                                                   {"midiProgramNames", 1}, {"receiveVstEvents ", -1},
                                                   {"sendVstEvents", -1},   {"bypass", -1}};
    for (const auto& [question, answer] : canDo) {
        std::string q = question;
        const intptr_t got = host.dispatch(vst::effCanDo, 0, 0, q.data());
        CHECK_MSG(got == answer, "canDo '" << question << "' answered " << got);
        record.text("canDo " + question, std::to_string(got));
    }

    for (int pin = 0; pin < 3; ++pin) {
        vst::VstPinProperties props{};
        const intptr_t ok = host.dispatch(vst::effGetOutputProperties, pin, 0, &props);
        props.label[sizeof props.label - 1] = 0;
        record.text("output " + std::to_string(pin),
                    std::to_string(ok) + " '" + props.label + "' flags " + std::to_string(props.flags));
        if (pin < 2) {
            CHECK_EQ(std::string(props.label), std::string(pin == 0 ? "Orrin" : "Orrin-R"));
            CHECK((props.flags & vst::kVstPinIsStereo) != 0);
        } else {
            CHECK_EQ(ok, intptr_t{0});
        }
    }

    for (int channel : {0, 9, 15, 16}) {
        vst::MidiProgramName name{};
        name.thisProgramIndex = 3;
        const intptr_t names = host.dispatch(vst::effGetMidiProgramName, channel, 0, &name);
        vst::MidiProgramName current{};
        const intptr_t now = host.dispatch(vst::effGetCurrentMidiProgram, channel, 0, &current);
        record.text("MIDI programs of channel " + std::to_string(channel),
                    std::to_string(names) + " names, current " + std::to_string(now));
    }
    expectNoMessages(host);
}

void parameters() {
    Host host(options.plugin);
    host.start();
    vst::AEffect* e = host.effect();
    auto describe = [&](const std::string& where) {
        for (int i = 0; i < kParams; ++i) {
            const std::string name = host.text(vst::effGetParamName, i);
            const std::string display = host.text(vst::effGetParamDisplay, i);
            CHECK_MSG(!name.empty(), where << ", parameter " << i);
            record.text(where + " parameter " + std::to_string(i),
                        name + " = " + display + " " + host.text(vst::effGetParamLabel, i) + " (" +
                            exact(e->getParameter(e, i)) + ")");
        }
    };
    // Every factory program as stored, then each parameter swept on an empty program: display texts
    // are where the C libraries of the two systems could part.
    int emptyProgram = -1;
    for (int p = 0; p < kPrograms; ++p) {
        const std::string name = programName(host, p);
        if (name == "Basic") {
            if (emptyProgram < 0) emptyProgram = p;
            continue;
        }
        host.dispatch(vst::effSetProgram, 0, p);
        describe("program " + std::to_string(p));
    }
    REQUIRE(emptyProgram >= 0);
    host.dispatch(vst::effSetProgram, 0, emptyProgram);
    for (int i = 0; i < kParams; ++i) {
        for (float v : {0.f, 0.1f, 0.25f, 0.5f, 0.7f, 0.999f, 1.f}) {
            e->setParameter(e, i, v);
            const float back = e->getParameter(e, i);
            record.text("sweep " + std::to_string(i) + " at " + exact(v),
                        host.text(vst::effGetParamDisplay, i) + " (" + exact(back) + ")");
        }
        CHECK(host.dispatch(vst::effCanBeAutomated, i) != 0);
    }
    expectNoMessages(host);
}

void programs() {
    Host host(options.plugin);
    host.start();
    for (int p = 0; p < kPrograms; ++p) {
        host.dispatch(vst::effSetProgram, 0, p);
        CHECK_EQ(host.dispatch(vst::effGetProgram), intptr_t{p});
        const std::string indexed = programName(host, p);
        CHECK_EQ(host.text(vst::effGetProgramName, 0, 0, vst::kProgramNameLength), indexed);
        record.text("program " + std::to_string(p), indexed);
    }
    CHECK_EQ(host.dispatch(vst::effGetProgramNameIndexed, kPrograms, 0, nullptr), intptr_t{0});

    // A name longer than the field keeps its first 23 characters.
    host.dispatch(vst::effSetProgram, 0, 4);
    char longName[] = "A name of thirty characters!!";
    host.dispatch(vst::effSetProgramName, 0, 0, longName);
    CHECK_EQ(programName(host, 4), std::string(longName, 23));
    CHECK_EQ(host.dispatch(vst::effCopyProgram, 9), intptr_t{1});
    CHECK_EQ(programName(host, 9), std::string(longName, 23));
    CHECK_EQ(host.dispatch(vst::effCopyProgram, kPrograms), intptr_t{0});
    expectNoMessages(host);
}

void chunks() {
    Host host(options.plugin);
    host.start();
    host.dispatch(vst::effSetProgram, 0, 5);
    const std::vector<unsigned char> bank = getChunk(host, false);
    REQUIRE(bank.size() == kBankSize);
    const std::vector<unsigned char> program = getChunk(host, true);
    REQUIRE(program.size() == kRecordSize);
    CHECK(std::equal(program.begin(), program.end(), bank.begin() + 5 * kRecordSize));
    record.bytes("bank chunk", bank.data(), bank.size());

    // A bank the host saved comes back as it went: another name, another value.
    std::vector<unsigned char> changed = bank;
    std::memcpy(&changed[7 * kRecordSize + kNameOffset], "Round Trip\0", 11);
    const float cutoff = 0.3125f;
    std::memcpy(&changed[7 * kRecordSize + 19 * 4], &cutoff, 4);
    CHECK_EQ(setChunk(host, changed, false), intptr_t{1});
    CHECK(getChunk(host, false) == changed);
    CHECK_EQ(programName(host, 7), std::string("Round Trip"));
    host.dispatch(vst::effSetProgram, 0, 7);
    CHECK_EQ(host.effect()->getParameter(host.effect(), 19), cutoff);

    // A program chunk replaces the current program only.
    CHECK_EQ(setChunk(host, program, true), intptr_t{1});
    CHECK(getChunk(host, true) == program);
    std::vector<unsigned char> expected = changed;
    std::copy(program.begin(), program.end(), expected.begin() + 7 * kRecordSize);
    CHECK(getChunk(host, false) == expected);

    // Sizes other than a record's or a bank's are refused and change nothing.
    for (auto [size, isProgram] : {std::pair<intptr_t, bool>{kRecordSize - 1, true},
                                   {kRecordSize + 1, true},
                                   {kBankSize - 1, false},
                                   {kBankSize + 1, false},
                                   {0, false}}) {
        std::vector<unsigned char> junk(kBankSize + 1, 0xA5);
        CHECK_MSG(setChunk(host, junk, isProgram, size) == 0, "size " << size);
    }
    CHECK(getChunk(host, false) == expected);

    // The other build's bank loads here and comes back byte for byte.
    if (haveReference) {
        const Record::Entry* other = reference.find("bank chunk");
        REQUIRE(other);
        CHECK_EQ(setChunk(host, other->data, false), intptr_t{1});
        CHECK(getChunk(host, false) == other->data);
    }
    expectNoMessages(host);
}

// The bank beside the plug-in is found there (no presets folder holds one) and replaces the programs.
void defaultBank() {
    const std::vector<unsigned char> file = readFile(pluginFolder() / "default.fxb");
    REQUIRE(!file.empty());
    REQUIRE(file.size() >= 160 + kBankSize);
    CHECK_EQ(hex(bigEndian(file, 0)), hex(static_cast<std::uint32_t>(vst::kChunkMagic)));
    CHECK_EQ(hex(bigEndian(file, 8)), hex(static_cast<std::uint32_t>(vst::kChunkBankMagic)));
    CHECK_EQ(bigEndian(file, 156), std::uint32_t{kBankSize});
    const unsigned char* records = file.data() + 160;

    Host host(options.plugin);
    host.start();
    vst::AEffect* e = host.effect();
    int factoryPrograms = 0;
    for (int p = 0; p < kPrograms; ++p) {
        const char* stored = reinterpret_cast<const char*>(records + p * kRecordSize + kNameOffset);
        const std::string name(stored, std::find(stored, stored + vst::kProgramNameLength, '\0'));
        CHECK_EQ(programName(host, p), name);
        if (name != "Basic") ++factoryPrograms;
    }
    CHECK(factoryPrograms > 0);
    for (int i = 0; i < kParams; ++i) {
        float stored;
        std::memcpy(&stored, records + 4 * i, 4);
        CHECK_MSG(e->getParameter(e, i) == stored, "parameter " << i << " of program 0");
    }
    record.text("factory programs", std::to_string(factoryPrograms));

    // Its sound sets are found in the bundle too: program 0 sounds.
    std::vector<float> left, right;
    host.render({{0, {0x90, 40, 100}}, {int(0.3 * kRate), {0x80, 40, 0}}}, int(0.5 * kRate), left, right);
    CHECK_MSG(peak(left) > 1e-3f, "program 0 is silent: its sound set was not found beside the plug-in");
    expectNoMessages(host);
}

void render() {
    std::vector<int> chosen;
    {
        Host host(options.plugin);
        bool empty = false;
        for (int p = 0; p < kPrograms; ++p) {
            const bool basic = programName(host, p) == "Basic";
            if (!basic || !empty) chosen.push_back(p);
            empty = empty || basic;
        }
    }
    for (int p : chosen) {
        // A fresh instance for each program, so that a difference in one cannot run on into the next.
        Host host(options.plugin);
        host.start();
        host.dispatch(vst::effSetProgram, 0, p);
        const std::string name = programName(host, p);
        std::vector<float> left, right;
        host.render(passage(), kPassageFrames, left, right);
        CHECK_MSG(allFinite(left) && allFinite(right), "program " << p << " '" << name << "'");
        if (name != "Basic") CHECK_MSG(peak(left) > 1e-3f, "program " << p << " '" << name << "' is silent");
        const std::string key = "program " + std::to_string(p) + " '" + name + "'";
        record.samples(key + " left", left);
        record.samples(key + " right", right);
        expectNoMessages(host);
    }
}

// A damaged default.fxb gives its message (caught: it answers at once) and the instance starts with the
// default programs; banks that are only unusable are ignored without a word.
void damagedBank() {
    const std::vector<unsigned char> good = readFile(pluginFolder() / "default.fxb");
    REQUIRE(good.size() >= 160 + kBankSize);
    const std::string notFxp = "Default bank error: not an fxp file";
    struct Damage {
        std::string name;
        std::vector<unsigned char> bytes;
        std::string message; // empty: none
    };
    auto changed = [&](std::size_t at, std::uint32_t v) {
        std::vector<unsigned char> b = good;
        putBigEndian(b, at, v);
        return b;
    };
    const std::vector<Damage> damages = {
        {"empty", {}, notFxp},
        {"shorter than its header", std::vector<unsigned char>(good.begin(), good.begin() + 100), notFxp},
        {"no bank magic", changed(0, vst::fourCC("RIFF")), notFxp},
        {"a program file's format", changed(8, vst::fourCC("FPCh")), notFxp},
        {"another plug-in's bank", changed(16, vst::fourCC("abcd")), "Default bank error: wrong unique ID"},
        {"a chunk of another size", changed(156, kBankSize - 4), ""},
        {"a chunk past the end of the file",
         std::vector<unsigned char>(good.begin(), good.begin() + 160 + 1000), ""},
        {"a chunk size near 4 GiB", changed(156, 0xFFFFFFF0u), ""},
    };
    const std::string binary = fs::path(options.plugin).filename().string();
    int n = 0;
    for (const Damage& d : damages) {
        const fs::path folder = workFolder("damaged-" + std::to_string(n++));
        fs::copy_file(options.plugin, folder / binary);
        writeFile(folder / "default.fxb", d.bytes);
        Host host((folder / binary).string());
        const std::vector<hostcheck::Message> shown = host.messages();
        if (d.message.empty()) {
            CHECK_MSG(shown.empty(), d.name << ": a message box '" << shown[0].text << "'");
        } else {
            CHECK_MSG(shown.size() == 1, d.name << ": " << shown.size() << " message boxes");
            if (!shown.empty()) {
                CHECK_MSG(shown[0].text == d.message, d.name << ": '" << shown[0].text << "'");
                CHECK_MSG(shown[0].caption == "Preset loader",
                          d.name << ": caption '" << shown[0].caption << "'");
            }
        }
        CHECK_MSG(programName(host, 0) == "Basic",
                  d.name << ": program 0 is '" << programName(host, 0) << "'");
        record.text("damage " + d.name, shown.empty() ? "" : shown[0].caption + ": " + shown[0].text);
    }
}

// The plug-in's own settings key: reading its streaming choice at start creates the key when it is
// missing (and writes nothing), and whatever the host's registry holds there, it starts and plays.
void registry() {
    if (!hostcheck::hasRegistry()) throw check::Skip("this system has no registry");
    REQUIRE(hostcheck::deleteSettingsKey());
    REQUIRE(!hostcheck::settingsKeyExists());
    std::vector<float> plain, left, right;
    const std::vector<MidiEvent> note = {{0, {0x90, 40, 100}}, {int(0.2 * kRate), {0x80, 40, 0}}};
    {
        Host host(options.plugin);
        host.start();
        host.render(note, int(0.4 * kRate), plain, right);
    }
    CHECK(hostcheck::settingsKeyExists());
    CHECK_EQ(hostcheck::settingsValueCount(), 0);

    struct Stored {
        const char* name;
        std::string text; // empty with `number`: a DWORD value instead
        bool number;
    };
    const std::vector<Stored> stored = {{"streaming on", "0", false},
                                        {"streaming off", "1", false},
                                        {"not a number", "yes please", false},
                                        {"a longer text than any setting", std::string(400, '7'), false},
                                        {"a number, not a text", "", true}};
    for (const Stored& s : stored) {
        REQUIRE(hostcheck::deleteSettingsKey());
        REQUIRE(s.number ? hostcheck::writeSettingNumber("ACT_DISABLE", 0)
                         : hostcheck::writeSettingText("ACT_DISABLE", s.text));
        {
            Host host(options.plugin);
            host.start();
            host.render(note, int(0.4 * kRate), left, right);
            expectNoMessages(host);
        }
        CHECK_MSG(left == plain, s.name << ": plays otherwise than without the setting");
        if (!s.number) CHECK_MSG(hostcheck::readSettingText("ACT_DISABLE") == s.text, s.name << ": changed");
        CHECK_MSG(hostcheck::settingsValueCount() == 1,
                  s.name << ": " << hostcheck::settingsValueCount() << " values");
    }
    hostcheck::deleteSettingsKey();
}

// ---- the editor ----

constexpr int kCutoff = 19;
constexpr int kFilterActive = 9;

// A host's window for the editor. Without an X display (no Xvfb here) the case is skipped, but not
// under CI, where a machine that should show the editor and cannot must fail; with a display, no
// window is a failure everywhere.
std::unique_ptr<hostcheck::HostWindow> hostWindow(int width, int height) {
    std::string error;
    std::unique_ptr<hostcheck::HostWindow> window = hostcheck::HostWindow::open(width, height, error);
    if (window) return window;
    const char* display = std::getenv("DISPLAY");
    if (std::getenv("CI") || (display && *display)) {
        CHECK_MSG(false, "no window for the editor: " << error);
        throw check::Stop("no window");
    }
    throw check::Skip("no window for the editor: " + error);
}

// The factory skin for every editor case (a user's choice in the registry would change the layout).
void chooseFactorySkin() {
    if (hostcheck::hasRegistry()) REQUIRE(hostcheck::writeSettingText("skin", "skin"));
}

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

// Where the factory skin puts its first `element` (with that id, when id >= 0), read as the editor
// reads the skin: its constants, then the element's expressions. A size the element leaves to its
// bitmap reads as 0.
Box skinElement(const char* element, int id = -1) {
    const std::string path = (pluginFolder() / "Skins" / "skin" / "skin.xml").string();
    char error[brondel::kXmlErrorSize] = {};
    brondel::XnodePtr root(brondel::xnodeParseFile(path.c_str(), error));
    if (!root) {
        CHECK_MSG(false, path << ": " << error);
        throw check::Stop("no skin");
    }
    brondel::exprVariables vars;
    auto number = [&](const brondel::xnode* n, const char* name) {
        const brondel::xattr* a = brondel::xattrFind(n, name, true, false);
        std::size_t pos = 0;
        double v = 0;
        if (!a || !a->value) return 0;
        REQUIRE(brondel::exprAssignOrEvaluate(vars, a->value, pos, v));
        return static_cast<int>(v);
    };
    for (const brondel::xnode* n = root->children; n; n = n->next) {
        if (brondel::xmlNameEquals(n->name, "CONSTANTS", true)) brondel::exprConstantsBlock(vars, n->text);
        if (!brondel::xmlNameEquals(n->name, element, true) || (id >= 0 && number(n, "id") != id)) continue;
        return {number(n, "x"), number(n, "y"), number(n, "w"), number(n, "h")};
    }
    CHECK_MSG(false, "the factory skin has no " << element << " " << id);
    throw check::Stop("no such element");
}

// The editor open in a host window as a DAW shows it, with the host's user-interface loop.
class OpenEditor {
public:
    OpenEditor(Host& host, hostcheck::HostWindow& window) : host_(host), window_(window) {
        REQUIRE(host_.dispatch(vst::effEditOpen, 0, 0, window_.handle()) == 1);
        idle(20);
    }
    ~OpenEditor() {
        if (open_) host_.dispatch(vst::effEditClose);
    }
    OpenEditor(const OpenEditor&) = delete;
    OpenEditor& operator=(const OpenEditor&) = delete;
    void close() {
        host_.dispatch(vst::effEditClose);
        open_ = false;
    }

    // Rounds of the loop: the window's events, then the editor's idle call (hosts make 20 to 60 a
    // second; faster here).
    void idle(int rounds) {
        idleUntil([] { return false; }, rounds);
    }
    template <class Done> bool idleUntil(Done done, int rounds = 1000) {
        for (int i = 0; i < rounds; ++i) {
            window_.handleEvents();
            host_.dispatch(vst::effEditIdle);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    hostcheck::Picture picture(int width, int height) {
        idle(5);
        return {width, height, window_.capture(width, height)};
    }

private:
    Host& host_;
    hostcheck::HostWindow& window_;
    bool open_ = true;
};

struct EditorSize {
    int width = 0, height = 0;
};

// The size the host asks for before it opens the editor.
EditorSize editorSize(Host& host) {
    REQUIRE(host.effect()->flags & vst::effFlagsHasEditor);
    vst::ERect* rect = nullptr;
    REQUIRE(host.dispatch(vst::effEditGetRect, 0, 0, &rect) == 1 && rect);
    return {rect->right - rect->left, rect->bottom - rect->top};
}

bool gestureEnded(Host& host, std::vector<EditCall>& calls) {
    for (const EditCall& c : host.takeEdits()) calls.push_back(c);
    return !calls.empty() && calls.back().opcode == vst::audioMasterEndEdit;
}

// A picture of the editor's window: saved as NAME.png in the work folder, recorded under NAME, and
// held pixel for pixel against the reference's (the differences marked in NAME-differences.png).
void holdPicture(const hostcheck::Picture& shot, const std::string& name) {
    REQUIRE(shot.valid());
    const std::string png = (fs::path(options.work) / (name + ".png")).string();
    CHECK_MSG(hostcheck::savePng(shot, png), png);
    std::printf("  the editor's window: %s\n", png.c_str());
    std::vector<std::uint32_t> colours = shot.pixels;
    std::sort(colours.begin(), colours.end());
    const auto distinct = std::unique(colours.begin(), colours.end()) - colours.begin();
    CHECK_MSG(distinct > 200, "only " << distinct << " colours: the skin is not drawn");
    const std::vector<unsigned char> rgb = shot.rgb();
    record.bytes(name, rgb.data(), rgb.size());
    if (!haveReference) return;
    const Record::Entry* other = reference.find(name);
    REQUIRE(other);
    const hostcheck::PictureDifference d =
        hostcheck::compare(shot, hostcheck::Picture::fromRgb(shot.width, shot.height, other->data));
    if (d.count == 0) return;
    const std::string marked = (fs::path(options.work) / (name + "-differences.png")).string();
    hostcheck::savePng(d.marked, marked);
    CHECK_MSG(false, d.count << " pixels differ from the reference's picture, the first at (" << d.firstX
                             << ", " << d.firstY << "); they are marked in " << marked);
}

// The editor opens in a child of the host's window at the size the host was told, draws the factory
// skin as the other builds draw it (pixel for pixel, where a reference is given), and takes its
// window away again when closed.
void editor() {
    chooseFactorySkin();
    Host host(options.plugin);
    const bool hasEditor = (host.effect()->flags & vst::effFlagsHasEditor) != 0;
    record.text("has editor", hasEditor ? "yes" : "no");
    const EditorSize size = editorSize(host);
    CHECK(size.width > 0 && size.height > 0);
    record.text("editor size", std::to_string(size.width) + " x " + std::to_string(size.height));

    std::unique_ptr<hostcheck::HostWindow> window = hostWindow(size.width, size.height);
    CHECK_EQ(window->childCount(), 0);
    window->move(size.width + 40, size.height + 40); // nothing under the pointer
    OpenEditor open(host, *window);
    CHECK_EQ(window->childCount(), 1);
    int w = 0, h = 0;
    CHECK(window->childSize(w, h));
    CHECK_MSG(w == size.width && h == size.height, "the editor's window is " << w << " x " << h);
    holdPicture(open.picture(size.width, size.height), "editor-window");
    open.close();
    window->handleEvents();
    CHECK_EQ(window->childCount(), 0);
    expectNoMessages(host);
}

// A user's scale factor enlarges the window: the frame is drawn at 1.5 times its size as the other
// builds draw it, and the mouse lands on the control drawn under it.
void editorScaled() {
    chooseFactorySkin();
    hostcheck::setEnvironment("BRONDEL_UI_SCALE", "1.5");
    struct Restore {
        ~Restore() { hostcheck::setEnvironment("BRONDEL_UI_SCALE", ""); }
    } restore;
    Host host(options.plugin);
    vst::AEffect* e = host.effect();
    e->setParameter(e, kFilterActive, 0.0f);
    const EditorSize size = editorSize(host);
    record.text("editor size", std::to_string(size.width) + " x " + std::to_string(size.height));
    std::unique_ptr<hostcheck::HostWindow> window = hostWindow(size.width, size.height);
    window->move(size.width + 40, size.height + 40);
    OpenEditor open(host, *window);
    int w = 0, h = 0;
    CHECK(window->childSize(w, h) && w == size.width && h == size.height);
    holdPicture(open.picture(size.width, size.height), "editor-window-scaled");

    const Box power = skinElement("onoff", kFilterActive);
    const int x = static_cast<int>((power.x + 4) * 1.5), y = static_cast<int>((power.y + 4) * 1.5);
    window->move(x, y);
    open.idle(3);
    window->press(x, y);
    open.idle(3);
    window->release(x, y);
    std::vector<EditCall> calls;
    REQUIRE(open.idleUntil([&] { return gestureEnded(host, calls); }));
    CHECK_EQ(e->getParameter(e, kFilterActive), 1.0f);
    expectNoMessages(host);
}

// A knob dragged and a switch clicked with the system's mouse reach the host as automation, each
// inside its begin and end of a gesture.
void editorMouse() {
    chooseFactorySkin();
    Host host(options.plugin);
    vst::AEffect* e = host.effect();
    e->setParameter(e, kCutoff, 0.3f);
    e->setParameter(e, kFilterActive, 0.0f);
    const EditorSize size = editorSize(host);
    std::unique_ptr<hostcheck::HostWindow> window = hostWindow(size.width, size.height);
    OpenEditor open(host, *window);

    const Box knob = skinElement("knob", kCutoff);
    const float start = e->getParameter(e, kCutoff);
    host.takeEdits();
    window->move(knob.cx(), knob.cy());
    open.idle(3);
    window->press(knob.cx(), knob.cy());
    open.idle(5);
    for (int i = 1; i <= 6; ++i) {
        window->drag(knob.cx(), knob.cy() - 10 * i);
        open.idle(3);
    }
    window->release(knob.cx(), knob.cy() - 60);
    std::vector<EditCall> calls;
    REQUIRE(open.idleUntil([&] { return gestureEnded(host, calls); }));
    // Up 60 pixels: 60 / 200 of the range (knobs follow vertical movement).
    CHECK_MSG(std::fabs(e->getParameter(e, kCutoff) - (start + 0.3f)) < 0.01f,
              "cutoff went from " << start << " to " << e->getParameter(e, kCutoff));
    REQUIRE(calls.size() >= 3);
    CHECK_EQ(calls.front().opcode, vst::int32{vst::audioMasterBeginEdit});
    CHECK_EQ(calls.front().index, kCutoff);
    CHECK_EQ(calls.back().index, kCutoff);
    float last = start;
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
        CHECK_MSG(calls[i].opcode == vst::audioMasterAutomate && calls[i].index == kCutoff,
                  "call " << i << ": opcode " << calls[i].opcode << " index " << calls[i].index);
        CHECK_MSG(calls[i].value > last, "step " << i << " to " << calls[i].value << " after " << last);
        last = calls[i].value;
    }
    CHECK_EQ(last, e->getParameter(e, kCutoff));

    const Box power = skinElement("onoff", kFilterActive);
    window->move(power.x + 4, power.y + 4);
    open.idle(3);
    window->press(power.x + 4, power.y + 4);
    open.idle(3);
    window->release(power.x + 4, power.y + 4);
    calls.clear();
    REQUIRE(open.idleUntil([&] { return gestureEnded(host, calls); }));
    CHECK_EQ(e->getParameter(e, kFilterActive), 1.0f);
    REQUIRE(calls.size() == 3);
    CHECK_EQ(calls[0].opcode, vst::int32{vst::audioMasterBeginEdit});
    CHECK_EQ(calls[1].opcode, vst::int32{vst::audioMasterAutomate});
    CHECK_EQ(calls[1].value, 1.0f);
    for (const EditCall& c : calls) CHECK_EQ(c.index, kFilterActive);
    expectNoMessages(host);
}

// Parameters a host automates from its audio thread move the controls while the user-interface
// thread idles, and the control ends as a freshly opened editor draws that value.
void editorAutomation() {
    chooseFactorySkin();
    Host host(options.plugin);
    host.start();
    vst::AEffect* e = host.effect();
    e->setParameter(e, kCutoff, 0.0f);
    const EditorSize size = editorSize(host);
    std::unique_ptr<hostcheck::HostWindow> window = hostWindow(size.width, size.height);
    window->move(size.width + 40, size.height + 40);
    const Box knob = skinElement("knob", kCutoff);
    auto knobPixels = [&](OpenEditor& open) {
        return open.picture(size.width, size.height).region(knob.x, knob.y, knob.w, knob.h);
    };
    std::vector<std::uint32_t> before, after;
    {
        OpenEditor open(host, *window);
        before = knobPixels(open);
        std::atomic<bool> done{false};
        std::thread audio([&] {
            std::vector<float> l(256), r(256);
            float* outs[2] = {l.data(), r.data()};
            for (int i = 0; i <= 400; ++i) {
                for (int p : {kCutoff, 20, 61}) e->setParameter(e, p, static_cast<float>(i % 100) / 100.0f);
                e->processReplacing(e, nullptr, outs, 256);
            }
            e->setParameter(e, kCutoff, 1.0f);
            done = true;
        });
        open.idleUntil([&] { return done.load(); }, 20000);
        audio.join();
        open.idle(20);
        after = knobPixels(open);
        CHECK_MSG(after != before, "the knob does not show the automated value");
    }
    OpenEditor again(host, *window);
    CHECK_MSG(knobPixels(again) == after, "the knob shows another value than a fresh editor draws");
    expectNoMessages(host);
}

// Leaving the editor's window ends the hover: the parameter display that shows the control under the
// pointer goes blank again, as the window showed it before the pointer came.
void editorPointerLeaves() {
    chooseFactorySkin();
    Host host(options.plugin);
    const EditorSize size = editorSize(host);
    std::unique_ptr<hostcheck::HostWindow> window = hostWindow(size.width, size.height);
    window->move(size.width + 40, size.height + 40);
    OpenEditor open(host, *window);
    const Box display = skinElement("anydisp");
    const Box knob = skinElement("knob", kCutoff);
    auto shown = [&] {
        return open.picture(size.width, size.height).region(display.x, display.y, display.w, display.h);
    };
    const std::vector<std::uint32_t> blank = shown();
    window->move(knob.cx(), knob.cy());
    open.idle(10);
    CHECK_MSG(shown() != blank, "the display does not show the knob under the pointer");
    window->move(size.width + 40, size.height + 40);
    // Wine looks for the pointer leaving a few times a second; Windows tells at once.
    bool cleared = false;
    for (int i = 0; i < 50 && !cleared; ++i) {
        open.idle(20);
        cleared = shown() == blank;
    }
    CHECK_MSG(cleared, "the display still shows the knob after the pointer left the window");
}

// Fifty openings and closings leave no window behind, nor a GDI object where the system counts them
// (Windows: GetGuiResources; Wine, where that answers 0: the process's GDI handle table).
void editorReopen() {
    chooseFactorySkin();
    Host host(options.plugin);
    const EditorSize size = editorSize(host);
    std::unique_ptr<hostcheck::HostWindow> window = hostWindow(size.width, size.height);
    auto cycle = [&] {
        OpenEditor open(host, *window);
        open.close();
        window->handleEvents();
    };
    for (int i = 0; i < 3; ++i) cycle(); // the first openings fill the system's caches
    {
        const int closed = hostcheck::guiResources().windows;
        OpenEditor open(host, *window);
        CHECK_MSG(hostcheck::guiResources().windows == closed + 1, "the open editor's window is not counted");
    }
    window->handleEvents();
    const hostcheck::GuiResources before = hostcheck::guiResources();
    for (int i = 0; i < 50; ++i) cycle();
    window->handleEvents();
    const hostcheck::GuiResources after = hostcheck::guiResources();
    CHECK_EQ(window->childCount(), 0);
    CHECK_MSG(after.windows == before.windows,
              after.windows << " windows after, " << before.windows << " before");
    if (before.gdiObjects >= 0) {
        CHECK_MSG(before.gdiObjects > 0, "the GDI count sees nothing");
        CHECK_MSG(after.gdiObjects == before.gdiObjects,
                  after.gdiObjects << " GDI objects after, " << before.gdiObjects << " before");
    }
    std::printf("  %d windows and %d GDI objects before and after\n", after.windows, after.gdiObjects);
    expectNoMessages(host);
}

// Wraps a case: its record is saved and held against the reference.
check::Case recorded(const std::string& name, void (*body)()) {
    return {name, [name, body] {
                record = Record();
                reference = Record();
                haveReference = false;
                if (!options.compareDir.empty()) {
                    std::string error;
                    haveReference =
                        reference.load((fs::path(options.compareDir) / (name + ".rec")).string(), error);
                    CHECK_MSG(haveReference, error);
                    if (!haveReference) return;
                }
                try {
                    body();
                } catch (const check::Skip&) {
                    // What was seen so far stands as the record, so that a build that skips the
                    // same part finds its reference; nothing is compared.
                    if (!options.recordDir.empty()) {
                        fs::create_directories(options.recordDir);
                        record.save((fs::path(options.recordDir) / (name + ".rec")).string());
                    }
                    throw;
                }
                if (!options.recordDir.empty()) {
                    fs::create_directories(options.recordDir);
                    REQUIRE(record.save((fs::path(options.recordDir) / (name + ".rec")).string()));
                }
                if (haveReference) {
                    const std::vector<std::string> diffs = record.differences(reference);
                    for (std::size_t i = 0; i < diffs.size() && i < 20; ++i)
                        CHECK_MSG(false, "differs from the reference: " << diffs[i]);
                    if (diffs.size() > 20) std::printf("  ... and %zu more differences\n", diffs.size() - 20);
                }
            }};
}

const std::vector<check::Case>& allCases() {
    static const std::vector<check::Case> cases = {
        recorded("descriptor", descriptor),
        recorded("parameters", parameters),
        recorded("programs", programs),
        recorded("chunks", chunks),
        recorded("default_bank", defaultBank),
        recorded("render", render),
        recorded("damaged_bank", damagedBank),
        {"registry", registry},
        recorded("editor", editor),
        recorded("editor_scaled", editorScaled),
        {"editor_mouse", editorMouse},
        {"editor_automation", editorAutomation},
        {"editor_pointer_leaves", editorPointerLeaves},
        {"editor_reopen", editorReopen},
    };
    return cases;
}

int usage() {
    std::printf("usage: brondel-plugincheck PLUGIN --work DIR [--case NAME] [--record DIR] [--compare DIR]\n"
                "       brondel-plugincheck --list\n"
                "       brondel-plugincheck --hold-desktop FILE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--list") {
        for (const check::Case& c : allCases()) std::printf("%s\n", c.name.c_str());
        return 0;
    }
    if (args.size() == 2 && args[0] == "--hold-desktop") {
        hostcheck::holdDesktop(args[1]);
        return 0;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        bool ok = true;
        if (a == "--work")
            ok = value(options.work);
        else if (a == "--case")
            ok = value(options.only);
        else if (a == "--record")
            ok = value(options.recordDir);
        else if (a == "--compare")
            ok = value(options.compareDir);
        else if (!a.empty() && a[0] != '-' && options.plugin.empty())
            options.plugin = a;
        else
            ok = false;
        if (!ok) return usage();
    }
    if (options.plugin.empty() || options.work.empty()) return usage();
    fs::create_directories(options.work);
    std::printf("%s, plug-in %s\n", hostcheck::systemName().c_str(), options.plugin.c_str());
    return check::runCases(allCases(), options.only);
}
