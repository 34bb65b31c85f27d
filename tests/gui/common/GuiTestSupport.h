#pragma once
// Helpers for the toolkit's tests and benchmarks: PNG pictures for a person to look at, BMP files made
// in code, and the demo frame that holds every standard control over a background bitmap.
#include "gui/Controls.h"
#include "gui/Frame.h"
#include "gui/PixelBuffer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace guitest {

// Writes the image as an 8-bit RGB PNG; false when the file cannot be written.
bool savePng(const gui::PixelBuffer& image, const std::string& path);
// The path of a picture in the test output folder.
std::string outputPath(const std::string& fileName);

// A BMP file image of `pixels` (0x00RRGGBB, rows top to bottom). bpp 1, 4 and 8 use `palette`
// (indices are the pixel values then); 24 and 32 store colours. topDown writes a negative height.
std::vector<unsigned char> makeBmp(int width, int height, int bpp, const std::vector<std::uint32_t>& pixels,
                                   bool topDown = false, const std::vector<std::uint32_t>& palette = {});

// Bitmaps drawn in code for the demo frame (each with a count of 1; the caller forgets them).
struct DemoBitmaps {
    gui::CBitmap* background = nullptr; // 900 x 600
    gui::CBitmap* knobStrip = nullptr;  // 40 x (40 * 31), 31 images
    gui::CBitmap* knobHandle = nullptr; // 8 x 8 dot on magenta
    gui::CBitmap* sliderHandle = nullptr;
    gui::CBitmap* onOff = nullptr;   // 40 x 2*20
    gui::CBitmap* switch3 = nullptr; // 48 x 3*20
    gui::CBitmap* kick = nullptr;    // 40 x 2*20
    gui::CBitmap* vuOn = nullptr;
    gui::CBitmap* vuOff = nullptr;
    gui::CBitmap* splash = nullptr;
    DemoBitmaps();
    ~DemoBitmaps();
    DemoBitmaps(const DemoBitmaps&) = delete;
    DemoBitmaps& operator=(const DemoBitmaps&) = delete;
};

// Where the demo frame puts its controls (tags are the ones named here).
enum DemoTag : int {
    kTagKnob = 1,
    kTagAnimKnob,
    kTagHSlider,
    kTagVSlider,
    kTagOnOff,
    kTagVSwitch,
    kTagHSwitch,
    kTagKick,
    kTagMenu,
    kTagSplash,
    kTagDisplay,
    kTagVu
};
constexpr gui::CRect kDemoKnobRect{40, 60, 80, 100};

// Adds one of every standard control to a 900 x 600 frame with the demo background.
void buildDemoFrame(gui::CFrame& frame, const DemoBitmaps& bitmaps, gui::CControlListener* listener);
// Adds `count` controls in a grid (knobs, sliders, displays, buttons), for the redraw benchmark.
void buildBusyFrame(gui::CFrame& frame, const DemoBitmaps& bitmaps, gui::CControlListener* listener,
                    int count);

// Records what a listener hears.
struct RecordingListener : gui::CControlListener {
    struct Change {
        std::int32_t tag;
        float value;
    };
    std::vector<Change> changes;
    int begins = 0, ends = 0;
    void valueChanged(gui::CDrawContext*, gui::CControl* c) override {
        changes.push_back({c->getTag(), c->getValue()});
    }
    void controlBeginEdit(gui::CControl*) override { ++begins; }
    void controlEndEdit(gui::CControl*) override { ++ends; }
};

// The bounding box of pixels in `area` that differ from `background`; empty when none.
gui::CRect inkBox(const gui::PixelBuffer& image, const gui::CRect& area, std::uint32_t background);

} // namespace guitest
