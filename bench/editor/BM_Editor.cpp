// The skin editor on the default factory skin, without a window: opening it (reading the skin,
// decoding its bitmaps, building every control, the first full drawing and the first idle), the size
// pass a plug-in instance pays, an idle with nothing to do, and 84 parameters changed by automation
// drawn at the next idle.
#include "skin/SkinTestSupport.h"

#include "gui/Frame.h"
#include "model/Parameters.h"
#include "platform/Platform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace brondel;

namespace {

// Settings of the benchmark's own, so that a skin chosen on this machine does not change the figures.
const bool isolated = [] {
    const auto folder = std::filesystem::temp_directory_path() / "brondel-editor-bench";
    std::filesystem::create_directories(folder);
    setenv("XDG_CONFIG_HOME", folder.string().c_str(), 1);
    platform::setMessageBoxHandler(
        [](void*, const char* text, const char* caption) { std::fprintf(stderr, "%s: %s\n", caption, text); },
        nullptr);
    return true;
}();

struct OpenEditor {
    skintest::FakePlugin plugin;
    xmlGuiEditor editor{&plugin, skintest::factorySkins().c_str()};
    OpenEditor() {
        plugin.setEditor(&editor);
        editor.open(nullptr);
        editor.idle();
    }
    ~OpenEditor() {
        editor.close();
        plugin.setEditor(nullptr);
    }
};

void BM_OpenFactorySkin(benchmark::State& state) {
    skintest::FakePlugin plugin;
    xmlGuiEditor editor(&plugin, skintest::factorySkins().c_str());
    plugin.setEditor(&editor);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!editor.open(nullptr) || editor.skinName() != "skin")
            state.SkipWithError("the factory skin did not open");
        editor.idle();
        benchmark::DoNotOptimize(editor.getFrame()->getImage().data());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        editor.close();
    }
    plugin.setEditor(nullptr);
}
BENCHMARK(BM_OpenFactorySkin)->UseManualTime()->Unit(benchmark::kMillisecond);

// What making a plug-in instance costs the editor: the size pass (the skin file read, the background's
// size from its header).
void BM_SizePass(benchmark::State& state) {
    skintest::FakePlugin plugin;
    for (auto _ : state) {
        xmlGuiEditor editor(&plugin, skintest::factorySkins().c_str());
        vst::ERect* r = nullptr;
        editor.getRect(&r);
        if (r->right != 900) state.SkipWithError("not the factory skin's size");
    }
}
BENCHMARK(BM_SizePass)->Unit(benchmark::kMicrosecond);

void BM_IdleNothingChanged(benchmark::State& state) {
    OpenEditor e;
    const std::uint64_t drawn = e.editor.getFrame()->getRedrawCount();
    for (auto _ : state) e.editor.idle();
    if (e.editor.getFrame()->getRedrawCount() != drawn) state.SkipWithError("idle drew something");
}
BENCHMARK(BM_IdleNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_Idle84ParametersAutomated(benchmark::State& state) {
    OpenEditor e;
    int round = 0;
    std::uint64_t regions = 0;
    for (auto _ : state) {
        // One block of automation from the host: every parameter moves, then the editor's idle.
        state.PauseTiming();
        ++round;
        for (int p = 0; p < kNumParams; ++p)
            e.plugin.setParameter(p, static_cast<float>((round + p) % 2) * 0.5f + 0.25f);
        const std::uint64_t before = e.editor.getFrame()->getRedrawCount();
        state.ResumeTiming();
        e.editor.idle();
        regions += e.editor.getFrame()->getRedrawCount() - before;
    }
    for (int p = 0; p < kNumParams; ++p)
        if (e.editor.findControl(p)->isDirty()) state.SkipWithError("a control was left to a later idle");
    state.counters["regions"] =
        benchmark::Counter(static_cast<double>(regions), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Idle84ParametersAutomated)->Unit(benchmark::kMicrosecond);

} // namespace
