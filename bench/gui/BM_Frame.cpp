// Drawing costs of the toolkit: a full redraw of a 900 x 600 frame with 100 controls, idle with
// nothing (or one control) dirty, scaling for the window, text, and decoding a skin bitmap.
#include "GuiTestSupport.h"

#include "gui/Bitmap.h"
#include "gui/Frame.h"

#include <benchmark/benchmark.h>

using namespace gui;

namespace {

// Measures drawing into memory: whole frames, idle passes, scaling, text and bitmap decoding. The
// frame benchmarks share BusyFrame, whose constructor adds 100 controls and runs one idle, so that
// drawing pending from the setup is done before timing starts. The others work on pixel buffers or
// file bytes prepared ahead of their loops.
struct BusyFrame {
    // Declared before the frame, so it is destroyed after it and outlives the controls built from
    // it.
    guitest::DemoBitmaps bitmaps;
    CFrame frame{CRect(0, 0, 900, 600)};
    BusyFrame() {
        guitest::buildBusyFrame(frame, bitmaps, nullptr, 100);
        frame.idle();
    }
};

void BM_FullRedraw900x600_100Controls(benchmark::State& state) {
    BusyFrame f;
    for (auto _ : state) {
        f.frame.redraw();
        benchmark::DoNotOptimize(f.frame.getImage().data());
    }
}
BENCHMARK(BM_FullRedraw900x600_100Controls)->Unit(benchmark::kMillisecond);

void BM_IdleNothingDirty(benchmark::State& state) {
    BusyFrame f;
    for (auto _ : state) f.frame.idle();
}
BENCHMARK(BM_IdleNothingDirty)->Unit(benchmark::kMicrosecond);

void BM_IdleOneKnobMoved(benchmark::State& state) {
    BusyFrame f;
    auto* knob = static_cast<CControl*>(f.frame.getView(0));
    float v = 0;
    for (auto _ : state) {
        // Steps by 0.01 and wraps to 0 once past 0.99, so the value differs on each pass and idle
        // has a change to draw.
        v = v > 0.99f ? 0.0f : v + 0.01f;
        knob->setValue(v);
        f.frame.idle();
    }
}
BENCHMARK(BM_IdleOneKnobMoved)->Unit(benchmark::kMicrosecond);

void BM_ScaleFrameForWindow(benchmark::State& state) {
    BusyFrame f;
    const double scale = static_cast<double>(state.range(0)) / 10.0;
    // Adding 0.5 rounds to the nearest pixel: argument 15 means a scale of 1.5 and a 1350 x 900
    // window.
    PixelBuffer window(static_cast<int>(900 * scale + 0.5), static_cast<int>(600 * scale + 0.5));
    for (auto _ : state) {
        scaleRegion(f.frame.getImage(), f.frame.getImage().bounds(), scale, window);
        benchmark::DoNotOptimize(window.data());
    }
}
BENCHMARK(BM_ScaleFrameForWindow)->Arg(15)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_DrawString(benchmark::State& state) {
    PixelBuffer img(200, 20);
    CDrawContext c(img);
    c.setFontColor(kWhiteCColor);
    for (auto _ : state) c.drawString("Filter cutoff 1.5 kHz", CRect(0, 0, 200, 20), false, kLeftText);
}
BENCHMARK(BM_DrawString)->Unit(benchmark::kMicrosecond);

void BM_DecodeBmp24_900x600(benchmark::State& state) {
    std::vector<std::uint32_t> pixels(900 * 600, 0x336699);
    // Built in memory once, so no disk access is timed. A row takes 900 * 3 = 2700 bytes, already
    // a multiple of four, so the rows need no padding.
    auto file = guitest::makeBmp(900, 600, 24, pixels);
    PixelBuffer out;
    std::string error;
    for (auto _ : state) benchmark::DoNotOptimize(decodeBmp(file.data(), file.size(), out, error));
}
BENCHMARK(BM_DecodeBmp24_900x600)->Unit(benchmark::kMillisecond);

} // namespace
