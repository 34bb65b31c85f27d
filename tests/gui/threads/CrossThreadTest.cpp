// The host may automate parameters from its audio thread: control values and redraw marks set there
// while the user-interface thread idles and draws must be race free (ThreadSanitizer runs this).
#include "GuiTestSupport.h"

#include "gui/Frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace gui;

TEST(CrossThread, ValuesSetElsewhereAreDrawnAtIdle) {
    guitest::DemoBitmaps bitmaps;
    CFrame frame(CRect(0, 0, 900, 600));
    guitest::buildBusyFrame(frame, bitmaps, nullptr, 40);
    std::vector<CControl*> controls;
    for (CView* v : frame.getViews()) controls.push_back(static_cast<CControl*>(v));
    std::atomic<bool> done{false};
    std::thread automation([&] {
        for (int i = 0; i < 20000; ++i) {
            CControl* c = controls[static_cast<std::size_t>(i) % controls.size()];
            c->setValue(static_cast<float>(i % 100) / 100.0f);
        }
        done.store(true);
    });
    int idles = 0;
    while (!done.load() || idles < 3) {
        frame.idle();
        ++idles;
    }
    automation.join();
    frame.idle();
    // After the last idle every control shows its last value: nothing is left dirty.
    for (CControl* c : controls) EXPECT_FALSE(c->isDirty());
}
