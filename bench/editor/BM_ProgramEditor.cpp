// The program editor's library: constructing the editor over a library of 2,000 sound sets in 100
// folders, from its database and by scanning the disk (page cache warm); and a sound set picked in the
// browser until it sounds, with the audio thread's blocks timed while picks load on another thread.
#include "program/FakeSynth.h"
#include "skin/SkinTestSupport.h"

#include "editor/program/myEditor.h"
#include "shell/VstXSynth.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace brondel;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// 100 folders of 20 sound sets each (the scan lists names; the files' contents do not matter).
const fs::path& library() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("brondel-library-bench-" + std::to_string(::getpid()));
        for (int d = 0; d < 100; ++d) {
            char name[64];
            std::snprintf(name, sizeof name, "Basses %02d", d);
            fs::create_directories(f / name);
            for (int s = 0; s < 20; ++s) {
                char file[64];
                std::snprintf(file, sizeof file, "Bass %02d-%02d.VazuvSND", d, s);
                std::ofstream(f / name / file) << "x";
            }
        }
        return f;
    }();
    return folder;
}

struct Removed {
    ~Removed() {
        std::error_code ec;
        fs::remove_all(library(), ec);
    }
} removeAtExit;

void construct(benchmark::State& state, bool scan) {
    programtest::FakeSynth synth;
    const std::string folder = library().string();
    const std::string db = libraryDatabasePath(folder.c_str());
    const std::string skins = skintest::factorySkins();
    { myEditor first(&synth, &synth, EditorFolders{skins.c_str(), folder.c_str()}); }
    std::size_t nodes = 0;
    for (auto _ : state) {
        if (scan) fs::remove(db);
        const auto start = Clock::now();
        myEditor editor(&synth, &synth, EditorFolders{skins.c_str(), folder.c_str()});
        state.SetIterationTime(seconds(start));
        if (editor.scannedAtConstruction() != scan) state.SkipWithError("the database was not used as meant");
        nodes = 0;
        for (const kotreeNode* f = editor.libraryNode()->firstChild; f; f = f->next)
            for (const kotreeNode* s = f->firstChild; s; s = s->next) ++nodes;
    }
    if (nodes != 2000) state.SkipWithError("not the whole library");
}

// Construction with the database present: the size pass, then the tree read from the database.
void BM_ConstructWithDatabase(benchmark::State& state) {
    construct(state, false);
}
BENCHMARK(BM_ConstructWithDatabase)->UseManualTime()->Unit(benchmark::kMillisecond);

// Construction without it: the library listed folder by folder, the database written as it goes.
void BM_ConstructScanning(benchmark::State& state) {
    construct(state, true);
}
BENCHMARK(BM_ConstructScanning)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opening the program editor on the factory skin: the skin editor's open, the browser on the library
// tree, the layers reported and the first idle.
void BM_OpenProgramEditor(benchmark::State& state) {
    programtest::FakeSynth synth;
    const std::string folder = library().string(), skins = skintest::factorySkins();
    myEditor editor(&synth, &synth, EditorFolders{skins.c_str(), folder.c_str()});
    synth.editor = &editor;
    synth.setEditor(&editor);
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!editor.open(nullptr) || !editor.browser()) state.SkipWithError("the factory skin did not open");
        editor.idle();
        state.SetIterationTime(seconds(start));
        editor.close();
    }
    synth.editor = nullptr;
    synth.setEditor(nullptr);
}
BENCHMARK(BM_OpenProgramEditor)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- picking a sound set on the plug-in itself ----

intptr_t quietHost(vst::AEffect*, vst::int32 opcode, vst::int32, intptr_t, void*, float) {
    return opcode == vst::audioMasterVersion ? 2400 : 0;
}

// The plug-in with the factory bank and sound sets as its library, its editor open without a window.
struct Instrument {
    Instrument() {
        const fs::path home =
            fs::temp_directory_path() / ("brondel-pick-bench-" + std::to_string(::getpid()));
        const fs::path presets = home / "Vestrin" / "BrondelDemo" / "Presets";
        fs::create_directories(presets);
        fs::copy_file(fs::path(BRONDEL_BUNDLE_DIR) / "default.fxb", presets / "default.fxb",
                      fs::copy_options::overwrite_existing);
        std::error_code ec;
        fs::create_directory_symlink(fs::path(BRONDEL_BUNDLE_DIR) / "Factory", presets / "Factory", ec);
        fs::create_directory_symlink(fs::path(BRONDEL_BUNDLE_DIR) / "Skins", presets.parent_path() / "Skins",
                                     ec);
        fs::create_directory_symlink(fs::path(BRONDEL_BUNDLE_DIR) / "Sounds",
                                     presets.parent_path() / "Wizard", ec);
        setenv("BRONDEL_DATA_HOME", home.string().c_str(), 1);
        synth = std::make_unique<VstXSynth>(&quietHost);
        synth->setSampleRate(44100.0f);
        synth->setBlockSize(256);
        synth->resume();
        editor = dynamic_cast<myEditor*>(synth->editorLink()->windowEditor());
        editor->open(nullptr);
        sets[0] = editor->findSoundSet("Factory", "Pick Bass.ZARNsnd");
        sets[1] = editor->findSoundSet("Factory", "Finger Bass.ZARNsnd");
        home_ = home;
    }
    ~Instrument() {
        editor->close();
        synth.reset();
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    void note(unsigned char status, unsigned char key) {
        vst::VstMidiEvent m{};
        m.type = vst::kVstMidiType;
        m.byteSize = sizeof m;
        m.midiData[0] = static_cast<char>(status);
        m.midiData[1] = static_cast<char>(key);
        m.midiData[2] = 100;
        vst::VstEvents list{};
        list.numEvents = 1;
        list.events[0] = reinterpret_cast<vst::VstEvent*>(&m);
        synth->processEvents(&list);
    }
    float block() {
        float* outs[2] = {left, right};
        synth->processReplacing(nullptr, outs, 256);
        float peak = 0;
        for (float v : left) peak = std::max(peak, std::abs(v));
        return peak;
    }
    std::unique_ptr<VstXSynth> synth;
    myEditor* editor = nullptr;
    myTreeNode* sets[2] = {};
    float left[256], right[256];
    fs::path home_;
};

// From the pick in the browser (the set read into the layer) to the first block in which a note on it
// sounds.
void BM_PickToSound(benchmark::State& state) {
    Instrument in;
    if (!in.sets[0] || !in.sets[1]) return state.SkipWithError("no factory sound sets in the library");
    int which = 0;
    double loading = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        in.editor->pickSoundSet(in.sets[which]);
        loading += seconds(start);
        in.note(0x90, 40);
        int blocks = 0;
        while (in.block() == 0.0f && ++blocks < 40) {
        }
        state.SetIterationTime(seconds(start));
        if (blocks >= 40) state.SkipWithError("the picked set did not sound");
        in.note(0x80, 40);
        for (int i = 0; i < 40; ++i) in.block();
        which ^= 1;
    }
    state.counters["load_ms"] = benchmark::Counter(loading * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PickToSound)->UseManualTime()->Unit(benchmark::kMillisecond);

// The audio thread's 256-frame blocks (eight notes held, one retriggered each block, half a
// millisecond apart) while another thread keeps picking sound sets, against the same blocks with
// nothing loading. A block that waited for a load would last as long as the load (milliseconds).
// Run it on two cores: on one, the picking thread's time slices would count as the audio thread's.
void blocksWhile(benchmark::State& state, bool loading) {
    Instrument in;
    if (!in.sets[0] || !in.sets[1]) return state.SkipWithError("no factory sound sets in the library");
    for (unsigned char k = 36; k < 44; ++k) in.note(0x90, k);
    std::atomic<bool> stop{false};
    std::atomic<int> picks{0};
    std::thread ui;
    if (loading)
        ui = std::thread([&] {
            for (int which = 0; !stop.load(); which ^= 1) {
                in.editor->pickSoundSet(in.sets[which]);
                picks.fetch_add(1);
            }
        });
    std::vector<double> times;
    unsigned char retrigger = 36;
    for (auto _ : state) {
        const auto start = Clock::now();
        in.note(0x80, retrigger);
        in.note(0x90, retrigger);
        in.block();
        const double t = seconds(start);
        state.SetIterationTime(t);
        times.push_back(t);
        // Blocks come at the pace of a host's audio thread, not back to back, so that loads overlap them.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        retrigger = static_cast<unsigned char>(36 + (retrigger - 35) % 8);
    }
    stop = true;
    if (ui.joinable()) ui.join();
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["max_us"] = times.back() * 1e6;
        state.counters["p999_us"] = times[std::min(times.size() - 1, times.size() * 999 / 1000)] * 1e6;
    }
    state.counters["picks"] = picks.load();
}

void BM_AudioBlockWhilePicksLoad(benchmark::State& state) {
    blocksWhile(state, true);
}
BENCHMARK(BM_AudioBlockWhilePicksLoad)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(4000);

void BM_AudioBlockNothingLoading(benchmark::State& state) {
    blocksWhile(state, false);
}
BENCHMARK(BM_AudioBlockNothingLoading)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(4000);

} // namespace
