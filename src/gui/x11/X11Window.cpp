// The X11 window back end: a child window of the host's parent window on our own display connection,
// the frame's image shown with XPutImage, events handled without blocking in the editor's idle call.
// While at least one editor window is open, the platform layer's message boxes, load dialogs, busy
// cursor and clipboard go to the most recently used window.
#include "gui/Dialogs.h"
#include "gui/Frame.h"
#include "gui/WindowBackend.h"
#include "gui/x11/Xlib.h"
#include "platform/Platform.h"

#include <X11/Xatom.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <vector>

namespace gui {
namespace x11 {

namespace {

std::atomic<int> xErrors{0};
std::atomic<int> dialogsShown{0};

Xlib loadXlib() {
    Xlib x;
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen("libX11.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return x;
    bool complete = true;
#define BRONDEL_XLIB_LOAD(name)                                                                              \
    x.name = reinterpret_cast<decltype(x.name)>(dlsym(lib, #name));                                          \
    complete = complete && x.name;
    BRONDEL_XLIB_FUNCTIONS(BRONDEL_XLIB_LOAD)
#undef BRONDEL_XLIB_LOAD
    if (!complete) {
        dlclose(lib);
        return Xlib{};
    }
    // Left loaded for the life of the process: Xlib registers state that must not vanish under it.
    return x;
}

// Displays of ours; errors on them are counted and swallowed, others go to the handler we replaced.
std::mutex displaysMutex;
std::vector<Display*> ourDisplays;
XErrorHandler previousHandler = nullptr;

int onXError(Display* d, XErrorEvent* e) {
    bool ours;
    {
        std::lock_guard<std::mutex> lock(displaysMutex);
        ours = std::find(ourDisplays.begin(), ourDisplays.end(), d) != ourDisplays.end();
    }
    if (ours) {
        xErrors.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    return previousHandler ? previousHandler(d, e) : 0;
}

// Our error handler for the span of a few requests; the host's handler is back afterwards. Errors
// come back asynchronously, so a span that sent requests waits for their answers before it ends.
class ErrorScope {
public:
    ErrorScope(const Xlib& x, Display* d) : x_(x), d_(d) {
        // Scopes nest (a dialog runs inside an event handler): only the outermost swaps handlers.
        if (depth_++ == 0) {
            XErrorHandler prev = x_.XSetErrorHandler(onXError);
            saved_ = prev != onXError ? prev : nullptr;
            previousHandler = saved_;
        }
    }
    ~ErrorScope() {
        if (sent_) x_.XSync(d_, False);
        if (--depth_ == 0) x_.XSetErrorHandler(saved_);
    }
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;
    void sent() { sent_ = true; }

private:
    static thread_local int depth_;
    static thread_local XErrorHandler saved_;
    const Xlib& x_;
    Display* d_;
    bool sent_ = false;
};
thread_local int ErrorScope::depth_ = 0;
thread_local XErrorHandler ErrorScope::saved_ = nullptr;

int mapState(unsigned state) {
    int b = 0;
    if (state & Button1Mask) b |= kLButton;
    if (state & Button2Mask) b |= kMButton;
    if (state & Button3Mask) b |= kRButton;
    if (state & ShiftMask) b |= kShift;
    if (state & ControlMask) b |= kControl;
    if (state & Mod1Mask) b |= kAlt;
    if (state & Mod4Mask) b |= kApple;
    return b;
}

int buttonBit(unsigned button) {
    switch (button) {
    case Button1:
        return kLButton;
    case Button2:
        return kMButton;
    case Button3:
        return kRButton;
    default:
        return 0;
    }
}

int virtualKeyOf(KeySym k) {
    switch (k) {
    case XK_BackSpace:
        return kKeyBack;
    case XK_Tab:
        return kKeyTab;
    case XK_Return:
        return kKeyReturn;
    case XK_KP_Enter:
        return kKeyEnter;
    case XK_Escape:
        return kKeyEscape;
    case XK_space:
        return kKeySpace;
    case XK_Next:
        return kKeyPageDown;
    case XK_Prior:
        return kKeyPageUp;
    case XK_End:
        return kKeyEnd;
    case XK_Home:
        return kKeyHome;
    case XK_Left:
        return kKeyLeft;
    case XK_Up:
        return kKeyUp;
    case XK_Right:
        return kKeyRight;
    case XK_Down:
        return kKeyDown;
    case XK_Delete:
        return kKeyDelete;
    default:
        return 0;
    }
}

class X11Window;

// Open windows, most recently opened last; the one handling events now is preferred for dialogs.
std::mutex windowsMutex;
std::vector<X11Window*> windows;
thread_local X11Window* activeWindow = nullptr;

void installHandlers();
void removeHandlers();

} // namespace

const Xlib* xlib() {
    static Xlib x = loadXlib();
    return x.XOpenDisplay ? &x : nullptr;
}

int errorCount() {
    return xErrors.load(std::memory_order_relaxed);
}

int dialogCount() {
    return dialogsShown.load(std::memory_order_relaxed);
}

namespace {

class X11Window final : public WindowBackend {
public:
    X11Window(CFrame& frame, const Xlib& x, Display* d) : frame_(frame), x_(x), d_(d) {}
    ~X11Window() override;
    bool open(Window parent, double scale);

    void pollEvents() override;
    void present(const PixelBuffer& image, const CRect* rects, int count) override;
    void* nativeHandle() const override {
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window_));
    }

    // Platform hooks.
    void messageBox(const char* text, const char* caption);
    bool fileDialog(const platform::FileDialogRequest& request, char* chosen);
    void busyCursor(bool busy);
    bool setClipboard(const char* text);
    void setRegistered() { registered_ = true; }

private:
    void handle(XEvent& e);
    // The events that the editor and a modal dialog over it take alike; false for any other.
    template <class Target> bool route(const XEvent& e, Target& target);
    // The buttons of a press, with kDoubleClick for a second press of the same button soon and close by.
    int pressButtons(const XButtonEvent& b, CPoint at);
    void dispatchMotion();
    CPoint toFrame(int x, int y) const {
        return {static_cast<int>(std::floor(x / scale_)), static_cast<int>(std::floor(y / scale_))};
    }
    // Shows a part of the scaled image (window pixels).
    void put(const CRect& windowRect);
    void convertRegion(const CRect& windowRect);
    void answerSelection(const XSelectionRequestEvent& request);
    void runModal(ModalDialog& dialog);
    void composeModal(ModalDialog& dialog);
    bool waitForEvents(int ms);
    bool viewable();
    void showPending();

    CFrame& frame_;
    const Xlib& x_;
    Display* d_;
    Window window_ = 0;
    GC gc_ = nullptr;
    XImage* image_ = nullptr;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    bool directPixels_ = false; // the visual takes our 0x00RRGGBB words as they are
    std::uint32_t alphaBits_ = 0;
    double scale_ = 1.0;
    PixelBuffer scaled_;                // the frame's image at window size
    std::vector<std::uint32_t> pixels_; // what the XImage points at when the visual needs conversion
    bool destroyed_ = false;
    bool modal_ = false;
    Cursor busyCursor_ = 0;
    XEvent pendingMotion_{};
    bool hasMotion_ = false;
    Time lastPress_ = 0;
    CPoint lastPressAt_;
    unsigned lastButton_ = 0;
    std::string clipboard_;
    bool registered_ = false;
    // Messages that came while the window could not be seen (during the host's open call, before it
    // shows its window): shown at the next idle that finds the window visible.
    struct Message {
        std::string text, caption;
    };
    std::vector<Message> pending_;
    Atom clipboardAtom_ = 0, targetsAtom_ = 0, utf8Atom_ = 0, textAtom_ = 0;
};

bool X11Window::open(Window parent, double scale) {
    scale_ = scale;
    ErrorScope errors(x_, d_);
    XWindowAttributes pa{};
    if (!parent || !x_.XGetWindowAttributes(d_, parent, &pa)) return false;
    visual_ = pa.visual;
    depth_ = pa.depth;
    const int w = std::max(1, static_cast<int>(std::lround(frame_.getWidth() * scale_)));
    const int h = std::max(1, static_cast<int>(std::lround(frame_.getHeight() * scale_)));
    XSetWindowAttributes a{};
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                   LeaveWindowMask | StructureNotifyMask;
    a.background_pixmap = None;
    window_ = x_.XCreateWindow(d_, parent, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWBackPixmap, &a);
    errors.sent();
    if (!window_) return false;
    gc_ = x_.XCreateGC(d_, window_, 0, nullptr);
    scaled_.resize(w, h);
    directPixels_ = (depth_ == 24 || depth_ == 32) && visual_->red_mask == 0xFF0000 &&
                    visual_->green_mask == 0xFF00 && visual_->blue_mask == 0xFF;
    if (depth_ == 32)
        alphaBits_ =
            ~static_cast<std::uint32_t>(visual_->red_mask | visual_->green_mask | visual_->blue_mask);
    // 32 bits per pixel in the client's byte order; Xlib swaps when the server wants another order.
    pixels_.assign(static_cast<std::size_t>(w) * h, 0);
    image_ = x_.XCreateImage(d_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                             reinterpret_cast<char*>(pixels_.data()), static_cast<unsigned>(w),
                             static_cast<unsigned>(h), 32, w * 4);
    if (image_) {
        // Our words are in this machine's byte order; Xlib swaps them for a server that wants another.
        const std::uint32_t probe = 1;
        image_->byte_order = *reinterpret_cast<const unsigned char*>(&probe) ? LSBFirst : MSBFirst;
    }
    if (!image_ || image_->bits_per_pixel != 32) {
        // A visual whose pixels are not 32-bit words (16-bit screens): let Xlib lay the image out.
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
        }
        image_ = x_.XCreateImage(d_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
        if (!image_) return false;
        pixels_.assign((static_cast<std::size_t>(image_->bytes_per_line) * h + 3) / 4, 0);
        image_->data = reinterpret_cast<char*>(pixels_.data());
        directPixels_ = false;
    }
    clipboardAtom_ = x_.XInternAtom(d_, "CLIPBOARD", False);
    targetsAtom_ = x_.XInternAtom(d_, "TARGETS", False);
    utf8Atom_ = x_.XInternAtom(d_, "UTF8_STRING", False);
    textAtom_ = x_.XInternAtom(d_, "TEXT", False);
    x_.XMapWindow(d_, window_);
    return true;
}

X11Window::~X11Window() {
    {
        std::lock_guard<std::mutex> lock(windowsMutex);
        windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
        if (registered_ && windows.empty()) removeHandlers();
    }
    if (activeWindow == this) activeWindow = nullptr;
    for (const Message& m : pending_) std::fprintf(stderr, "%s: %s\n", m.caption.c_str(), m.text.c_str());
    {
        ErrorScope errors(x_, d_);
        if (image_) {
            image_->data = nullptr; // ours
            XDestroyImage(image_);
        }
        if (busyCursor_) x_.XFreeCursor(d_, busyCursor_);
        if (gc_) x_.XFreeGC(d_, gc_);
        // The host may have destroyed its parent window (and ours with it) already: the error is ours.
        if (window_ && !destroyed_) x_.XDestroyWindow(d_, window_);
        errors.sent();
    }
    {
        std::lock_guard<std::mutex> lock(displaysMutex);
        ourDisplays.erase(std::remove(ourDisplays.begin(), ourDisplays.end(), d_), ourDisplays.end());
    }
    x_.XCloseDisplay(d_);
}

void X11Window::convertRegion(const CRect& r) {
    for (int y = r.top; y < r.bottom; ++y) {
        const std::uint32_t* in = scaled_.row(y);
        if (directPixels_) {
            std::uint32_t* out = pixels_.data() + static_cast<std::size_t>(y) * scaled_.width();
            for (int x = r.left; x < r.right; ++x) out[x] = in[x] | alphaBits_;
        } else {
            for (int x = r.left; x < r.right; ++x) {
                const CColor c = CColor::fromPixel(in[x]);
                auto channel = [](unsigned long mask, unsigned v) -> unsigned long {
                    if (!mask) return 0;
                    int shift = 0, bits = 0;
                    while (!((mask >> shift) & 1)) ++shift;
                    while ((mask >> (shift + bits)) & 1) ++bits;
                    return ((static_cast<unsigned long>(v) >> (8 - std::min(8, bits))) << shift) & mask;
                };
                unsigned long p = channel(visual_->red_mask, c.red) | channel(visual_->green_mask, c.green) |
                                  channel(visual_->blue_mask, c.blue);
                XPutPixel(image_, x, y, p);
            }
        }
    }
}

void X11Window::put(const CRect& windowRect) {
    CRect r = windowRect;
    r.bound(scaled_.bounds());
    if (r.isEmpty() || destroyed_) return;
    x_.XPutImage(d_, window_, gc_, image_, r.left, r.top, r.left, r.top, static_cast<unsigned>(r.width()),
                 static_cast<unsigned>(r.height()));
}

void X11Window::present(const PixelBuffer& image, const CRect* rects, int count) {
    if (destroyed_ || modal_) return; // a modal dialog shows its own picture; the frame's comes back after
    ErrorScope errors(x_, d_);
    for (int i = 0; i < count; ++i) {
        CRect d = scaleRegion(image, rects[i], scale_, scaled_);
        if (d.isEmpty()) continue;
        convertRegion(d);
        put(d);
    }
    x_.XFlush(d_);
    errors.sent();
}

void X11Window::dispatchMotion() {
    if (!hasMotion_) return;
    hasMotion_ = false;
    const XMotionEvent& m = pendingMotion_.xmotion;
    frame_.onMouseMoved(toFrame(m.x, m.y), mapState(m.state));
}

void X11Window::handle(XEvent& e) {
    if (e.type == MotionNotify) { // only the latest position of a burst matters
        pendingMotion_ = e;
        hasMotion_ = true;
        return;
    }
    dispatchMotion();
    if (route(e, frame_)) return;
    switch (e.type) {
    case LeaveNotify:
        frame_.onMouseExited();
        break;
    default:
        break;
    }
}

int X11Window::pressButtons(const XButtonEvent& b, CPoint at) {
    const int bit = buttonBit(b.button);
    if (!bit) return 0;
    int buttons = mapState(b.state) | bit;
    if (b.button == lastButton_ && b.time - lastPress_ < 400 && std::abs(at.x - lastPressAt_.x) < 4 &&
        std::abs(at.y - lastPressAt_.y) < 4) {
        buttons |= kDoubleClick;
        lastButton_ = 0;
    } else {
        lastButton_ = b.button;
        lastPress_ = b.time;
        lastPressAt_ = at;
    }
    return buttons;
}

template <class Target> bool X11Window::route(const XEvent& e, Target& target) {
    switch (e.type) {
    case Expose: {
        const XExposeEvent& x = e.xexpose;
        put(CRect::fromSize(x.x, x.y, x.width, x.height));
        return true;
    }
    case ButtonPress: {
        const XButtonEvent& b = e.xbutton;
        const CPoint at = toFrame(b.x, b.y);
        if (b.button == Button4 || b.button == Button5)
            target.onWheel(at, b.button == Button4 ? 1.0f : -1.0f, mapState(b.state));
        else if (const int buttons = pressButtons(b, at))
            target.onMouseDown(at, buttons);
        return true;
    }
    case ButtonRelease: {
        const XButtonEvent& b = e.xbutton;
        if (const int bit = buttonBit(b.button)) target.onMouseUp(toFrame(b.x, b.y), mapState(b.state) | bit);
        return true;
    }
    case KeyPress: {
        char text[8] = {};
        KeySym sym = 0;
        XKeyEvent k = e.xkey;
        const int n = x_.XLookupString(&k, text, sizeof text - 1, &sym, nullptr);
        CKeyEvent key;
        key.virtualKey = virtualKeyOf(sym);
        key.character = (key.virtualKey == 0 && n == 1) ? static_cast<unsigned char>(text[0]) : 0;
        key.modifiers = mapState(k.state) & (kShift | kControl | kAlt | kApple);
        if (key.virtualKey || key.character) target.onKeyDown(key);
        return true;
    }
    case SelectionRequest:
        answerSelection(e.xselectionrequest);
        return true;
    case SelectionClear:
        clipboard_.clear();
        return true;
    case DestroyNotify:
        if (e.xdestroywindow.window == window_) destroyed_ = true;
        return true;
    default:
        return false;
    }
}

void X11Window::pollEvents() {
    if (destroyed_) return;
    X11Window* outer = activeWindow;
    activeWindow = this;
    {
        ErrorScope errors(x_, d_);
        // Bounded, so that a flood of events cannot keep the host's idle call from returning.
        int handled = 0;
        for (; handled < 512 && x_.XPending(d_) > 0; ++handled) {
            XEvent e;
            x_.XNextEvent(d_, &e);
            handle(e);
            if (destroyed_) break;
        }
        dispatchMotion();
        // Handlers may have sent requests (selection answers); an idle without events stays free of
        // round trips to the server.
        if (handled) errors.sent();
    }
    showPending();
    activeWindow = outer;
    // Remember this window as the most recently used one.
    std::lock_guard<std::mutex> lock(windowsMutex);
    auto it = std::find(windows.begin(), windows.end(), this);
    if (it != windows.end() && it + 1 != windows.end()) {
        windows.erase(it);
        windows.push_back(this);
    }
}

void X11Window::answerSelection(const XSelectionRequestEvent& r) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = r.display;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    const Atom property = r.property != None ? r.property : r.target;
    if (!clipboard_.empty() && r.selection == clipboardAtom_) {
        if (r.target == targetsAtom_) {
            Atom targets[4] = {targetsAtom_, utf8Atom_, XA_STRING, textAtom_};
            x_.XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                               reinterpret_cast<unsigned char*>(targets), 4);
            reply.xselection.property = property;
        } else if (r.target == utf8Atom_ || r.target == XA_STRING || r.target == textAtom_) {
            std::string data;
            if (r.target == XA_STRING) {
                data = clipboard_;
            } else { // our texts are Latin-1
                for (unsigned char c : clipboard_) {
                    if (c < 0x80)
                        data += static_cast<char>(c);
                    else {
                        data += static_cast<char>(0xC0 | (c >> 6));
                        data += static_cast<char>(0x80 | (c & 0x3F));
                    }
                }
            }
            const Atom type = r.target == textAtom_ ? utf8Atom_ : r.target;
            x_.XChangeProperty(d_, r.requestor, property, type, 8, PropModeReplace,
                               reinterpret_cast<const unsigned char*>(data.data()),
                               static_cast<int>(data.size()));
            reply.xselection.property = property;
        }
    }
    x_.XSendEvent(d_, r.requestor, False, 0, &reply);
}

bool X11Window::setClipboard(const char* text) {
    // Bigger texts would need the incremental protocol; recipes are far smaller.
    constexpr std::size_t kMaxClipboard = 200 * 1024;
    std::size_t n = std::strlen(text);
    if (n > kMaxClipboard || destroyed_) return false;
    ErrorScope errors(x_, d_);
    clipboard_.assign(text, n);
    x_.XSetSelectionOwner(d_, clipboardAtom_, window_, CurrentTime);
    errors.sent();
    return x_.XGetSelectionOwner(d_, clipboardAtom_) == window_;
}

void X11Window::busyCursor(bool busy) {
    if (destroyed_) return;
    ErrorScope errors(x_, d_);
    if (busy) {
        if (!busyCursor_) busyCursor_ = x_.XCreateFontCursor(d_, XC_watch);
        x_.XDefineCursor(d_, window_, busyCursor_);
    } else {
        x_.XUndefineCursor(d_, window_);
    }
    x_.XFlush(d_);
    errors.sent();
}

bool X11Window::waitForEvents(int ms) {
    if (x_.XPending(d_) > 0) return true;
    pollfd p{x_.XConnectionNumber(d_), POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

void X11Window::composeModal(ModalDialog& dialog) {
    // The editor dimmed behind the dialog, then the dialog, scaled like the editor.
    PixelBuffer picture = frame_.getImage();
    for (int y = 0; y < picture.height(); ++y) {
        std::uint32_t* row = picture.row(y);
        for (int x = 0; x < picture.width(); ++x) row[x] = (row[x] >> 1) & 0x7F7F7F;
    }
    CDrawContext context(picture);
    dialog.draw(context);
    scaleRegion(picture, picture.bounds(), scale_, scaled_);
    convertRegion(scaled_.bounds());
    put(scaled_.bounds());
    x_.XFlush(d_);
}

void X11Window::runModal(ModalDialog& dialog) {
    modal_ = true;
    dialogsShown.fetch_add(1, std::memory_order_relaxed);
    dialog.layout(frame_.getWidth(), frame_.getHeight());
    bool redraw = true;
    while (!dialog.finished()) {
        if (destroyed_) {
            dialog.cancel();
            break;
        }
        {
            ErrorScope errors(x_, d_);
            if (redraw) {
                composeModal(dialog);
                redraw = false;
            }
            errors.sent();
        }
        if (!waitForEvents(50)) continue;
        ErrorScope errors(x_, d_);
        while (!dialog.finished() && x_.XPending(d_) > 0) {
            XEvent e;
            x_.XNextEvent(d_, &e);
            if (e.type == MotionNotify)
                dialog.onMouseMoved(toFrame(e.xmotion.x, e.xmotion.y), mapState(e.xmotion.state));
            else if (route(e, dialog))
                redraw |= e.type == ButtonPress || e.type == ButtonRelease || e.type == KeyPress;
        }
        errors.sent();
    }
    modal_ = false;
    // The editor's own picture again, and a pointer state that forgets what happened in the dialog:
    // the release of a press that led to the dialog was the dialog's.
    lastButton_ = 0;
    hasMotion_ = false;
    frame_.cancelMouse();
    if (!destroyed_) {
        ErrorScope errors(x_, d_);
        scaleRegion(frame_.getImage(), frame_.getImage().bounds(), scale_, scaled_);
        convertRegion(scaled_.bounds());
        put(scaled_.bounds());
        x_.XFlush(d_);
        errors.sent();
    }
}

bool X11Window::viewable() {
    if (destroyed_) return false;
    ErrorScope errors(x_, d_);
    XWindowAttributes a{};
    return x_.XGetWindowAttributes(d_, window_, &a) && a.map_state == IsViewable;
}

void X11Window::messageBox(const char* text, const char* caption) {
    if (modal_ || destroyed_) { // no dialog over a dialog
        std::fprintf(stderr, "%s: %s\n", caption, text);
        return;
    }
    if (!viewable()) {
        // A modal box nobody can see would hang the host: keep the message for later.
        constexpr std::size_t kMaxPending = 16;
        if (pending_.size() < kMaxPending)
            pending_.push_back({text, caption});
        else
            std::fprintf(stderr, "%s: %s\n", caption, text);
        return;
    }
    MessageDialog dialog(text, caption);
    runModal(dialog);
}

void X11Window::showPending() {
    if (pending_.empty() || modal_ || !viewable()) return;
    std::vector<Message> messages;
    messages.swap(pending_);
    for (const Message& m : messages) messageBox(m.text.c_str(), m.caption.c_str());
}

bool X11Window::fileDialog(const platform::FileDialogRequest& request, char* chosen) {
    chosen[0] = 0;
    if (modal_ || !viewable()) return false;
    FileDialog dialog(request);
    runModal(dialog);
    if (!dialog.accepted() || dialog.chosen().size() >= static_cast<std::size_t>(platform::kMaxPath))
        return false;
    std::memcpy(chosen, dialog.chosen().c_str(), dialog.chosen().size() + 1);
    return true;
}

// ---- platform hooks ----

X11Window* hookWindow() {
    if (activeWindow) return activeWindow;
    std::lock_guard<std::mutex> lock(windowsMutex);
    return windows.empty() ? nullptr : windows.back();
}

void hookMessage(void*, const char* text, const char* caption) {
    if (X11Window* w = hookWindow())
        w->messageBox(text, caption);
    else
        std::fprintf(stderr, "%s: %s\n", caption, text);
}

bool hookDialog(void*, const platform::FileDialogRequest& request, char* chosen) {
    X11Window* w = hookWindow();
    return w ? w->fileDialog(request, chosen) : false;
}

void hookBusy(void*, bool busy) {
    if (X11Window* w = hookWindow()) w->busyCursor(busy);
}

bool hookClipboard(void*, const char* text) {
    X11Window* w = hookWindow();
    return w ? w->setClipboard(text) : false;
}

void installHandlers() {
    platform::setMessageBoxHandler(hookMessage, nullptr);
    platform::setFileDialogHandler(hookDialog, nullptr);
    platform::setBusyCursorHandler(hookBusy, nullptr);
    platform::setClipboardHandler(hookClipboard, nullptr);
}

void removeHandlers() {
    // Only our own: a test (or another component) may have put its handler in place meanwhile.
    void* user = nullptr;
    if (platform::messageBoxHandler(&user) == hookMessage) platform::setMessageBoxHandler(nullptr, nullptr);
    platform::setFileDialogHandler(nullptr, nullptr);
    platform::setBusyCursorHandler(nullptr, nullptr);
    platform::setClipboardHandler(nullptr, nullptr);
}

} // namespace
} // namespace x11

std::unique_ptr<WindowBackend> createWindowBackend(CFrame& frame, void* parent, double scale) {
    const x11::Xlib* x = x11::xlib();
    if (!x || !parent) return nullptr;
    Display* d = x->XOpenDisplay(nullptr);
    if (!d) return nullptr;
    {
        std::lock_guard<std::mutex> lock(x11::displaysMutex);
        x11::ourDisplays.push_back(d);
    }
    auto w = std::make_unique<x11::X11Window>(frame, *x, d);
    if (!w->open(static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent)), scale)) return nullptr;
    {
        std::lock_guard<std::mutex> lock(x11::windowsMutex);
        if (x11::windows.empty()) x11::installHandlers();
        x11::windows.push_back(w.get());
        w->setRegistered();
    }
    return w;
}

} // namespace gui
