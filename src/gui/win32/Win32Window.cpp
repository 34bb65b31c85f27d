// The Win32 window back end: a child window (WS_CHILD) of the host's parent HWND, the frame's image
// shown with a device-independent-bitmap blit. The host's message loop delivers our window's messages,
// which go to the frame at once; message boxes and file dialogs are the system's (platform layer).
#include "gui/Frame.h"
#include "gui/WindowBackend.h"

#include <windows.h>
#include <windowsx.h>

#include <cmath>
#include <cstdio>

namespace gui {

namespace {

// Shows a scaled frame image in a child window and turns the messages Windows sends it into calls
// on the frame. Opening fixes the pixel size, makes the window and then points its window
// procedure at the object. From there data runs two ways: present scales changed parts into a kept
// bitmap and blits them, while proc finds the object for a window and handle translates mouse, key
// and paint messages. That bitmap also answers repaints, so they need no drawing by the frame.
HINSTANCE moduleInstance() {
    HMODULE m = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&moduleInstance), &m);
    return m;
}

// GetKeyState gives a negative value while a key is down, as of the message being handled rather
// than this instant.
int modifiers() {
    int b = 0;
    if (GetKeyState(VK_SHIFT) < 0) b |= kShift;
    if (GetKeyState(VK_CONTROL) < 0) b |= kControl;
    if (GetKeyState(VK_MENU) < 0) b |= kAlt;
    if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) b |= kApple;
    return b;
}

// The mouse message's own flags carry no Alt or Windows key, so modifiers come from the keyboard
// state and only the buttons from w.
int buttonsOf(WPARAM w) {
    int b = modifiers();
    if (w & MK_LBUTTON) b |= kLButton;
    if (w & MK_MBUTTON) b |= kMButton;
    if (w & MK_RBUTTON) b |= kRButton;
    return b;
}

// Zero means the key has no code here; WM_KEYDOWN then leaves it to the default procedure, and a
// printable one arrives as WM_CHAR.
int virtualKeyOf(WPARAM vk) {
    switch (vk) {
    case VK_BACK:
        return kKeyBack;
    case VK_TAB:
        return kKeyTab;
    case VK_RETURN:
        return kKeyReturn;
    case VK_ESCAPE:
        return kKeyEscape;
    case VK_SPACE:
        return kKeySpace;
    case VK_NEXT:
        return kKeyPageDown;
    case VK_PRIOR:
        return kKeyPageUp;
    case VK_END:
        return kKeyEnd;
    case VK_HOME:
        return kKeyHome;
    case VK_LEFT:
        return kKeyLeft;
    case VK_UP:
        return kKeyUp;
    case VK_RIGHT:
        return kKeyRight;
    case VK_DOWN:
        return kKeyDown;
    case VK_DELETE:
        return kKeyDelete;
    default:
        return 0;
    }
}

class Win32Window final : public WindowBackend {
public:
    explicit Win32Window(CFrame& frame) : frame_(frame) {}
    ~Win32Window() override;
    bool open(HWND parent, double scale);
    void pollEvents() override {}
    void present(const PixelBuffer& image, const CRect* rects, int count) override;
    void* nativeHandle() const override { return hwnd_; }

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
    LRESULT handle(UINT msg, WPARAM w, LPARAM l);
    // Rounds down, not toward zero: under capture the pointer may be left of or above the window,
    // and at scale 2 an x of -1 must become -1, not 0, which lies inside the frame.
    CPoint toFrame(int x, int y) const {
        return {static_cast<int>(std::floor(x / scale_)), static_cast<int>(std::floor(y / scale_))};
    }
    void blit(HDC dc, const CRect& r);

    CFrame& frame_;
    // Stays null until open succeeds; present and the destructor do nothing without it.
    HWND hwnd_ = nullptr;
    double scale_ = 1.0;
    // The frame's image at window size, kept between calls because WM_PAINT is served from it.
    PixelBuffer scaled_;
    BITMAPINFO info_{};
    int held_ = 0;          // buttons held, for capture
    bool tracking_ = false; // a WM_MOUSELEAVE is asked for
};

// The module's address is part of the name, so two modules holding this code in one process don't
// share a window class. Built on the first call only.
const char* className() {
    static char name[64];
    if (!name[0]) std::snprintf(name, sizeof name, "BrondelFrame%p", static_cast<void*>(moduleInstance()));
    return name;
}

bool registerClass() {
    WNDCLASSEXA c{};
    // A later window finds the class already there; registering the same name again would fail.
    if (GetClassInfoExA(moduleInstance(), className(), &c)) return true;
    c.cbSize = sizeof c;
    c.style = CS_DBLCLKS;
    // Messages sent during creation get default handling; open puts proc in place once the object
    // pointer is stored.
    c.lpfnWndProc = DefWindowProcA;
    c.hInstance = moduleInstance();
    c.hCursor = LoadCursor(nullptr, IDC_ARROW);
    c.lpszClassName = className();
    return RegisterClassExA(&c) != 0;
}

bool Win32Window::open(HWND parent, double scale) {
    scale_ = scale;
    if (!parent || !registerClass()) return false;
    // Rounded to the nearest pixel and at least 1: a width of 401 at scale 1.5 gives 601.5, so
    // 602.
    const int w = std::max(1, static_cast<int>(std::lround(frame_.getWidth() * scale_)));
    const int h = std::max(1, static_cast<int>(std::lround(frame_.getHeight() * scale_)));
    scaled_.resize(w, h);
    info_.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info_.bmiHeader.biWidth = w;
    info_.bmiHeader.biHeight = -h; // top-down rows, as our buffers are
    info_.bmiHeader.biPlanes = 1;
    info_.bmiHeader.biBitCount = 32;
    info_.bmiHeader.biCompression = BI_RGB;
    hwnd_ = CreateWindowExA(0, className(), "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, w, h, parent,
                            nullptr, moduleInstance(), nullptr);
    if (!hwnd_) return false;
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrA(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Window::proc));
    return true;
}

Win32Window::~Win32Window() {
    if (!hwnd_) return;
    // Cleared first: releasing the capture and destroying the window send messages at once, and
    // proc must no longer pass them to this object or its frame.
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
    if (GetCapture() == hwnd_) ReleaseCapture();
    // The window may be gone already, since destroying a parent destroys its children.
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

void Win32Window::blit(HDC dc, const CRect& rect) {
    CRect r = rect;
    r.bound(scaled_.bounds());
    if (r.isEmpty()) return;
    // StretchDIBits takes a part's y from the bottom of the image even when its rows run top-down, so
    // a part of the whole image came from the wrong rows; the part's own rows, handed over as an image
    // of their own, leave no y to misread.
    BITMAPINFO rows = info_;
    // For rows 20 to 60 the height is -40 and the data starts at row 20, so the source y is 0. The
    // source x stays r.left, because each row is still handed over at full width.
    rows.bmiHeader.biHeight = -r.height();
    StretchDIBits(dc, r.left, r.top, r.width(), r.height(), r.left, 0, r.width(), r.height(),
                  scaled_.row(r.top), &rows, DIB_RGB_COLORS, SRCCOPY);
}

void Win32Window::present(const PixelBuffer& image, const CRect* rects, int count) {
    if (!hwnd_) return;
    HDC dc = GetDC(hwnd_);
    if (!dc) return;
    for (int i = 0; i < count; ++i) {
        // scaleRegion updates scaled_ and returns the part in window pixels, which is what blit
        // expects.
        CRect d = scaleRegion(image, rects[i], scale_, scaled_);
        blit(dc, d);
    }
    ReleaseDC(hwnd_, dc);
}

LRESULT CALLBACK Win32Window::proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcA(hwnd, msg, w, l);
    return self->handle(msg, w, l);
}

LRESULT Win32Window::handle(UINT msg, WPARAM w, LPARAM l) {
    const CPoint at = toFrame(GET_X_LPARAM(l), GET_Y_LPARAM(l));
    switch (msg) {
    case WM_ERASEBKGND:
        // Claims the background as erased, so nothing is painted between two pictures.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint also marks the area as valid; without it Windows would keep sending WM_PAINT.
        HDC dc = BeginPaint(hwnd_, &ps);
        blit(dc, CRect(ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom));
        EndPaint(hwnd_, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK: {
        int buttons = buttonsOf(w);
        // With CS_DBLCLKS the second press arrives as a double-click message instead of a
        // button-down, so it must count as a press too.
        if (msg == WM_LBUTTONDBLCLK || msg == WM_MBUTTONDBLCLK || msg == WM_RBUTTONDBLCLK)
            buttons |= kDoubleClick;
        // Captured at the first button only and kept until the last is up, so a drag that leaves
        // the window still gets its moves and release.
        if (!held_) SetCapture(hwnd_);
        held_ = buttons & (kLButton | kMButton | kRButton);
        frame_.onMouseDown(at, buttons);
        return 0;
    }
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP: {
        const int bit = msg == WM_LBUTTONUP ? kLButton : (msg == WM_MBUTTONUP ? kMButton : kRButton);
        held_ = buttonsOf(w) & (kLButton | kMButton | kRButton);
        // ReleaseCapture sends WM_CAPTURECHANGED before it returns; held_ is already 0 by then, so
        // a normal release isn't taken for a cancelled one.
        if (!held_ && GetCapture() == hwnd_) ReleaseCapture();
        // The flags of a release no longer include the released button, so its bit is added back.
        frame_.onMouseUp(at, buttonsOf(w) | bit);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (!tracking_) { // Windows tells of the pointer leaving only when asked, once each time
            TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, hwnd_, 0};
            tracking_ = TrackMouseEvent(&t) != 0;
        }
        frame_.onMouseMoved(at, buttonsOf(w));
        return 0;
    case WM_MOUSELEAVE:
        tracking_ = false;
        frame_.onMouseExited();
        return 0;
    case WM_MOUSEWHEEL: {
        POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)}; // screen coordinates
        ScreenToClient(hwnd_, &p);
        // One wheel notch is 120: a delta of -240 gives -2.0, and a finer wheel's 60 gives 0.5.
        frame_.onWheel(toFrame(p.x, p.y), GET_WHEEL_DELTA_WPARAM(w) / 120.0f,
                       buttonsOf(GET_KEYSTATE_WPARAM(w)));
        return 0;
    }
    case WM_CAPTURECHANGED: // a system dialog took the mouse: the release will not come here
        if (held_) frame_.cancelMouse();
        held_ = 0;
        return 0;
    case WM_KEYDOWN: {
        CKeyEvent key;
        key.virtualKey = virtualKeyOf(w);
        key.modifiers = modifiers();
        if (key.virtualKey && frame_.onKeyDown(key)) return 0;
        break;
    }
    case WM_CHAR: {
        CKeyEvent key;
        key.character = static_cast<int>(w & 0xFF);
        key.modifiers = modifiers();
        // Control codes are left out: Backspace, Tab, Return and Escape also come as characters 8,
        // 9, 13 and 27, but WM_KEYDOWN has already offered them.
        if (key.character >= 32 && frame_.onKeyDown(key)) return 0;
        break;
    }
    default:
        break;
    }
    return DefWindowProcA(hwnd_, msg, w, l);
}

} // namespace

// The window keeps a reference to the frame, so the frame must outlive it. If open fails, no
// handle was stored and the half-made object is simply dropped.
std::unique_ptr<WindowBackend> createWindowBackend(CFrame& frame, void* parent, double scale) {
    auto w = std::make_unique<Win32Window>(frame);
    if (!w->open(static_cast<HWND>(parent), scale)) return nullptr;
    return w;
}

} // namespace gui
