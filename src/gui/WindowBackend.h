#pragma once
// What a window back end does for a frame: a child window of the host's parent window that shows the
// frame's image (scaled) and feeds the frame with mouse and key events in frame coordinates. The X11
// and Win32 back ends implement it; CMake picks one. User-interface thread.
#include "gui/Geometry.h"
#include "gui/PixelBuffer.h"

#include <memory>

namespace gui {

class CFrame;

class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    // Hands pending window events to the frame; never waits.
    virtual void pollEvents() = 0;
    // Shows these parts (frame coordinates) of the frame's image.
    virtual void present(const PixelBuffer& image, const CRect* rects, int count) = 0;
    // The platform's window handle (an X window id or an HWND).
    virtual void* nativeHandle() const = 0;
};

// Opens the child window of `parent` at the frame's size times `scale`; null when no window can be
// made (no display, no X11 library, a bad parent).
std::unique_ptr<WindowBackend> createWindowBackend(CFrame& frame, void* parent, double scale);

} // namespace gui
