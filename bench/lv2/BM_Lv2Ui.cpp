// Opening the editor as the LV2 UI (lilv finds it; instantiate builds the program editor, loads the
// skin and opens its window in the host's) against opening the VST binary's editor in the same skin
// (effEditOpen: the skin load and the window; the editor itself was made with the plug-in). Both need
// an X server: run under xvfb-run.
#include "host/TestHost.h"
#include "lv2/Lv2TestHost.h" // tests/lv2

#include <benchmark/benchmark.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

namespace {

// One connection for the whole run: a server without -noreset resets when its last client leaves.
Display* sharedDisplay() {
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

struct XParent {
    Display* display = sharedDisplay();
    Window window = 0;
    XParent() {
        if (!display) return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1200, 800, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~XParent() {
        if (!display) return;
        XDestroyWindow(display, window);
        XSync(display, False);
    }
    void* handle() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window)); }
};

void writeNothing(LV2UI_Controller, std::uint32_t, std::uint32_t, std::uint32_t, const void*) {}

void BM_Lv2UiOpen(benchmark::State& state) {
    XParent parent;
    if (!parent.display) {
        state.SkipWithError("no X server (run under xvfb-run)");
        return;
    }
    static lv2test::World w;
    LilvUIs* uis = lilv_plugin_get_uis(w.plugin());
    std::string binary;
    LILV_FOREACH(uis, i, uis) {
        char* path =
            lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(lilv_uis_get(uis, i))), nullptr);
        binary = path;
        lilv_free(path);
    }
    lilv_uis_free(uis);
    void* lib = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        state.SkipWithError("the UI binary does not load");
        return;
    }
    auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(lib, "lv2ui_descriptor"));
    const LV2UI_Descriptor* d = entry(0);
    LV2_Feature map{LV2_URID__map, w.urids().mapFeature()};
    LV2_Feature parentFeature{LV2_UI__parent, parent.handle()};
    const LV2_Feature* features[] = {&map, &parentFeature, nullptr};
    for (auto _ : state) {
        LV2UI_Widget widget = nullptr;
        LV2UI_Handle ui =
            d->instantiate(d, brondel::lv2::kPluginUri, "", writeNothing, nullptr, &widget, features);
        state.PauseTiming();
        if (!ui) {
            state.SkipWithError("the UI did not open");
            break;
        }
        d->cleanup(ui);
        state.ResumeTiming();
    }
    dlclose(lib);
}
BENCHMARK(BM_Lv2UiOpen)->Unit(benchmark::kMillisecond);

void BM_VstEditorOpen(benchmark::State& state) {
    XParent parent;
    if (!parent.display) {
        state.SkipWithError("no X server (run under xvfb-run)");
        return;
    }
    hosttest::Host host;
    host.start();
    for (auto _ : state) {
        if (host.dispatch(vst::effEditOpen, 0, 0, parent.handle()) != 1) {
            state.SkipWithError("the editor did not open");
            break;
        }
        state.PauseTiming();
        host.dispatch(vst::effEditClose);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VstEditorOpen)->Unit(benchmark::kMillisecond);

} // namespace
