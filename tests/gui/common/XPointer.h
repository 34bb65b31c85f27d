#pragma once
// The mouse of a host playing under the tests' own X server: real input through the XTEST extension
// when libXtst is there (the server then routes it as a user's hand), events sent to the window
// otherwise. Include it after any GoogleTest header: Xlib's macros (None, Bool) break its declarations.
#include <X11/Xlib.h>

#include <dlfcn.h>

namespace guitest {

struct Xtest {
    using ButtonFn = int (*)(Display*, unsigned, Bool, unsigned long);
    using MotionFn = int (*)(Display*, int, int, int, unsigned long);
    ButtonFn button = nullptr;
    MotionFn motion = nullptr;
    Xtest() {
        if (void* lib = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL)) {
            button = reinterpret_cast<ButtonFn>(dlsym(lib, "XTestFakeButtonEvent"));
            motion = reinterpret_cast<MotionFn>(dlsym(lib, "XTestFakeMotionEvent"));
        }
    }
    bool usable() const { return button && motion; }
};

// A pointer event (MotionNotify, ButtonPress or ButtonRelease) at (px, py) of `w`.
inline void sendPointer(Display* x, Window w, const Xtest& xtest, int type, int px, int py, unsigned button,
                        unsigned state) {
    if (xtest.usable()) {
        int rx = 0, ry = 0;
        Window dummy;
        XTranslateCoordinates(x, w, DefaultRootWindow(x), px, py, &rx, &ry, &dummy);
        xtest.motion(x, -1, rx, ry, 0);
        if (type == ButtonPress) xtest.button(x, button, True, 0);
        if (type == ButtonRelease) xtest.button(x, button, False, 0);
        XFlush(x);
        return;
    }
    XEvent e{};
    e.type = type;
    if (type == MotionNotify) {
        e.xmotion.window = w;
        e.xmotion.root = DefaultRootWindow(x);
        e.xmotion.x = px;
        e.xmotion.y = py;
        e.xmotion.state = state;
        e.xmotion.same_screen = True;
    } else {
        e.xbutton.window = w;
        e.xbutton.root = DefaultRootWindow(x);
        e.xbutton.x = px;
        e.xbutton.y = py;
        e.xbutton.button = button;
        e.xbutton.state = state;
        e.xbutton.same_screen = True;
    }
    XSendEvent(x, w, False, type == MotionNotify ? PointerMotionMask : (ButtonPressMask | ButtonReleaseMask),
               &e);
    XFlush(x);
}

} // namespace guitest
