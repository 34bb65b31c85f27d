#pragma once
// The X11 client library, opened with dlopen the first time an editor window opens, so that the
// plug-in loads (and runs without an editor) on machines that have no X libraries at all. Only the
// declarations of Xlib's headers are used; nothing links against libX11. User-interface thread.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace gui::x11 {

struct Xlib {
#define BRONDEL_XLIB_FUNCTIONS(X)                                                                            \
    X(XOpenDisplay)                                                                                          \
    X(XCloseDisplay)                                                                                         \
    X(XDefaultScreen)                                                                                        \
    X(XConnectionNumber)                                                                                     \
    X(XGetWindowAttributes)                                                                                  \
    X(XCreateWindow)                                                                                         \
    X(XDestroyWindow)                                                                                        \
    X(XMapWindow)                                                                                            \
    X(XFlush)                                                                                                \
    X(XSync)                                                                                                 \
    X(XPending)                                                                                              \
    X(XNextEvent)                                                                                            \
    X(XPeekEvent)                                                                                            \
    X(XCreateGC)                                                                                             \
    X(XFreeGC)                                                                                               \
    X(XCreateImage)                                                                                          \
    X(XPutImage)                                                                                             \
    X(XInternAtom)                                                                                           \
    X(XSetSelectionOwner)                                                                                    \
    X(XGetSelectionOwner)                                                                                    \
    X(XChangeProperty)                                                                                       \
    X(XSendEvent)                                                                                            \
    X(XCreateFontCursor)                                                                                     \
    X(XDefineCursor)                                                                                         \
    X(XUndefineCursor)                                                                                       \
    X(XFreeCursor)                                                                                           \
    X(XSetErrorHandler)                                                                                      \
    X(XLookupString)                                                                                         \
    X(XFree)
#define BRONDEL_XLIB_POINTER(name) decltype(&::name) name = nullptr;
    BRONDEL_XLIB_FUNCTIONS(BRONDEL_XLIB_POINTER)
#undef BRONDEL_XLIB_POINTER
};

// The loaded library, or null when libX11.so.6 cannot be opened (it then stays unloaded).
const Xlib* xlib();

// X errors raised by our own connections since the process started (for tests; 0 is the goal).
int errorCount();
// Modal dialogs (message boxes, load dialogs) shown in editor windows since the process started.
int dialogCount();

} // namespace gui::x11
