// The host's window on X11: a top-level window on the display that DISPLAY names (the test run's own
// Xvfb), on a connection of the host's own, as the plug-in opens its own. The mouse goes through the
// XTEST extension when libXtst is there (the server then routes it as a user's), sent events otherwise.
#include "HostSystem.h"
#include "XPointer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>

namespace hostcheck {

namespace {

// Every window below `w` (w itself not counted).
int windowsBelow(Display* d, Window w) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    int total = static_cast<int>(n);
    for (unsigned i = 0; i < n; ++i) total += windowsBelow(d, children[i]);
    if (children) XFree(children);
    return total;
}

Display* countingDisplay = nullptr; // the open host window's, for guiResources

class X11HostWindow : public HostWindow {
public:
    X11HostWindow(Display* d, Window w) : d_(d), w_(w) { countingDisplay = d_; }
    ~X11HostWindow() override {
        countingDisplay = nullptr;
        XDestroyWindow(d_, w_);
        XCloseDisplay(d_);
    }
    void* handle() const override { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(w_)); }

    int childCount() override {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        XQueryTree(d_, w_, &root, &parent, &children, &n);
        if (children) XFree(children);
        return static_cast<int>(n);
    }
    bool childSize(int& width, int& height) override {
        XWindowAttributes a{};
        const Window c = child();
        if (!c || !XGetWindowAttributes(d_, c, &a)) return false;
        width = a.width;
        height = a.height;
        return true;
    }
    void handleEvents() override {
        XSync(d_, False);
        while (XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
        }
    }

    std::vector<std::uint32_t> capture(int width, int height) override {
        std::vector<std::uint32_t> pixels;
        const Window c = child();
        XWindowAttributes a{};
        // Asking for more than the window holds is an X error, which would end the program.
        if (!c || !XGetWindowAttributes(d_, c, &a) || a.width < width || a.height < height) return pixels;
        XImage* im = XGetImage(d_, c, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                               AllPlanes, ZPixmap);
        if (!im) return pixels;
        pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back(static_cast<std::uint32_t>(XGetPixel(im, x, y)) & 0xFFFFFF);
        XDestroyImage(im);
        return pixels;
    }

    void move(int x, int y) override { mouse(MotionNotify, x, y, 0); }
    void press(int x, int y) override { mouse(ButtonPress, x, y, 0); }
    void drag(int x, int y) override { mouse(MotionNotify, x, y, Button1Mask); }
    void release(int x, int y) override { mouse(ButtonRelease, x, y, Button1Mask); }

private:
    Window child() {
        Window root, parent, *children = nullptr, c = 0;
        unsigned n = 0;
        if (XQueryTree(d_, w_, &root, &parent, &children, &n) && n > 0) c = children[n - 1];
        if (children) XFree(children);
        return c;
    }

    void mouse(int type, int x, int y, unsigned state) {
        const Window c = child();
        if (!c) return;
        guitest::sendPointer(d_, c, xtest_, type, x, y, Button1, state);
    }

    Display* d_;
    Window w_;
    guitest::Xtest xtest_;
};

} // namespace

std::unique_ptr<HostWindow> HostWindow::open(int width, int height, std::string& error) {
    const char* name = std::getenv("DISPLAY");
    Display* d = name && *name ? XOpenDisplay(name) : nullptr;
    if (!d) {
        error = name && *name ? std::string("cannot open the X display ") + name : "DISPLAY is not set";
        return nullptr;
    }
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), 0, 0, 0);
    XMapWindow(d, w);
    XSync(d, False);
    return std::make_unique<X11HostWindow>(d, w);
}

// X keeps no count of a client's resources that a client can ask for; the windows on the display
// (the test run's own server) stand in for the process's.
GuiResources guiResources() {
    GuiResources r;
    if (countingDisplay) r.windows = windowsBelow(countingDisplay, DefaultRootWindow(countingDisplay));
    return r;
}

} // namespace hostcheck
