// A loadable module built like the plug-in around the toolkit: it must need no library beyond the C
// and C++ runtimes (libX11 is opened only when a window opens).
#include "gui/Controls.h"
#include "gui/Frame.h"

extern "C" __attribute__((visibility("default"))) int probeDraw() {
    gui::CFrame frame(gui::CRect(0, 0, 64, 32), nullptr);
    frame.addView(new gui::CParamDisplay(gui::CRect(0, 0, 64, 32)));
    frame.idle();
    return static_cast<int>(frame.getImage().pixel(0, 0));
}
