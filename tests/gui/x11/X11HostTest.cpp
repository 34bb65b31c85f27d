// Plays a host under our own Xvfb server: makes a parent window, opens the editor in it exactly as a
// host does (effEditOpen with the parent's window id), clicks and drags a knob with real X events,
// takes a screenshot, shows a message box and a load dialog in the window, scales the editor, and
// opens and closes it a hundred times without a leak or an X error.
// GoogleTest before the X headers: Xlib's macros (None, Bool) would break its declarations.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "XvfbServer.h"

#include "gui/Dialogs.h"
#include "gui/GUIEditor.h"
#include "platform/Platform.h"

#include "gui/x11/Xlib.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "XPointer.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Plays the host on one X connection while the editor, in the same process, works on its own, so a
// request has to be synced to the server before the editor's idle can see its effect. The
// environment starts one server for all tests and points DISPLAY at it; the fixture then makes a
// parent window for each test and at the end checks that the editor's connection had no new X
// errors. A modal dialog blocks the test's thread, so a helper thread with a third connection
// sends the clicks or keys until a flag says the call has returned.
extern char** environ;

using namespace gui;

namespace {

// ---- our own X server ----

using Xvfb = guitest::XvfbServer;

// Null outside the environment's SetUp and TearDown. The fixture and the helper threads read the
// display name from it.
Xvfb* server = nullptr;

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The setenv below replaces a DISPLAY that is already set, so the editor opens on this
        // server and not on the user's own screen. Without a display name the variable stays as it
        // was.
        server = new Xvfb;
        // The editor opens "the" display as a plug-in does: from DISPLAY.
        if (!server->display().empty()) setenv("DISPLAY", server->display().c_str(), 1);
    }
    void TearDown() override {
        delete server;
        server = nullptr;
    }
};

// Runs during static initialisation, before the tests start. GoogleTest takes over the environment
// and deletes it; the variable exists only to make the call happen.
[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// ---- the host's side ----

using guitest::Xtest;

struct TestEditor : AEffGUIEditor {
    explicit TestEditor(vst::AudioEffect* e) : AEffGUIEditor(e) {
        rect.right = 900;
        rect.bottom = 600;
    }
    // Returns whether a real window came about. The frame exists even when the answer is false, so
    // close() is called after a failed open too.
    bool open(void* parent) override {
        AEffGUIEditor::open(parent);
        frame = new CFrame(CRect(0, 0, rect.right, rect.bottom), parent, this);
        guitest::buildDemoFrame(*frame, bitmaps, &listener);
        return frame->hasWindow();
    }
    // Matches type and tag, and needs an open editor, because it goes through the frame's views.
    CKnob* knob() const {
        for (CView* v : frame->getViews())
            if (auto* c = dynamic_cast<CKnob*>(v); c && c->getTag() == guitest::kTagKnob) return c;
        return nullptr;
    }
    // The demo frame is given both of these, so they must outlive it: each test closes the editor
    // before it goes out of scope.
    guitest::DemoBitmaps bitmaps;
    guitest::RecordingListener listener;
};

// Only the version question gets a real answer, 2400 for VST 2.4; every other request gets 0.
intptr_t quietHost(vst::AEffect*, vst::int32 opcode, vst::int32, intptr_t, void*, float) {
    return opcode == vst::audioMasterVersion ? 2400 : 0;
}

class X11Host : public ::testing::Test {
protected:
    void SetUp() override {
        if (!guitest::XvfbServer::require(server)) return;
        ASSERT_NE(x11::xlib(), nullptr) << "libX11.so.6 could not be loaded";
        host = XOpenDisplay(server->display().c_str());
        ASSERT_NE(host, nullptr);
        parent = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 900, 600, 0, 0, 0);
        XSelectInput(host, parent, StructureNotifyMask);
        XMapWindow(host, parent);
        // The editor names this window over another connection. Without the sync the create
        // request could still be waiting in this one's buffer, and the server would not know the
        // id.
        XSync(host, False);
        // The count runs on across tests, so only the difference from here on belongs to this one.
        errorsBefore = x11::errorCount();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp stopped early, and then there may be no
        // connection to close.
        if (!host) return;
        EXPECT_EQ(x11::errorCount(), errorsBefore) << "X errors on the editor's connection";
        // A test that destroys the parent itself sets it to 0, so that it is not destroyed twice.
        if (parent) XDestroyWindow(host, parent);
        XCloseDisplay(host);
    }
    // The window id travels as a pointer value, the way a host passes it to effEditOpen. Nothing
    // may read through it.
    void* parentHandle() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent)); }

    // The editor's window: the parent's only child.
    Window child() {
        Window root, par, *children = nullptr;
        unsigned n = 0;
        Window c = 0;
        // The server lists children from bottom to top, so the last one is the topmost. Without
        // children the result stays 0.
        if (XQueryTree(host, parent, &root, &par, &children, &n) && n > 0) c = children[n - 1];
        if (children) XFree(children);
        return c;
    }
    // Lets the events the host sent reach the editor and be handled (bounded, no sleeping).
    template <typename Done> bool pump(TestEditor& editor, Done done) {
        // Each round syncs, idles the editor and only then asks done, so a done that is true at
        // once still gives exactly one idle. After 200 rounds with a millisecond between them the
        // answer is false.
        for (int i = 0; i < 200; ++i) {
            XSync(host, False);
            // The dispatcher reaches only the editor set on the effect. Tests that open their
            // editor directly need the direct call.
            if (effect.getEditor() == &editor)
                effect.dispatcher(vst::effEditIdle, 0, 0, nullptr, 0);
            else
                editor.idle();
            if (done()) return true;
            usleep(1000);
        }
        return false;
    }
    // Positions are relative to the window w. The state holds the buttons that were down before
    // the event: 0 for a press, Button1Mask for the drag and the release.
    void press(Window w, int x, int y, unsigned button, unsigned state) {
        send(w, ButtonPress, x, y, button, state);
    }
    void release(Window w, int x, int y, unsigned button, unsigned state) {
        send(w, ButtonRelease, x, y, button, state);
    }
    void motion(Window w, int x, int y, unsigned state) { send(w, MotionNotify, x, y, 0, state); }
    void send(Window w, int type, int x, int y, unsigned button, unsigned state) {
        guitest::sendPointer(host, w, xtest, type, x, y, button, state);
    }
    // Another client clicks the OK button of a message box (placed as the dialog lays itself out in a
    // 900 x 600 frame) while the editor's thread waits inside the modal loop.
    std::thread clickOk(Window w, const char* text, const char* caption, std::atomic<bool>& stop) {
        // A second dialog with the same text, caption and frame size lays itself out alike, so its
        // OK button has the place of the real one. The strings must therefore match those of the
        // message shown, and the editor must be unscaled.
        MessageDialog model(text, caption);
        model.layout(900, 600);
        const CRect ok = model.okButton();
        const int x = (ok.left + ok.right) / 2, y = (ok.top + ok.bottom) / 2;
        // The coordinates are copied because this function returns while the thread runs. The flag
        // is held by reference, so the caller has to join the thread before the flag goes out of
        // scope.
        return std::thread([w, x, y, &stop] {
            Display* d = XOpenDisplay(server->display().c_str());
            // The click is repeated because the first ones may come before the box is up. 500
            // rounds of 10 ms bound the thread to about five seconds if the flag is never set.
            for (int i = 0; i < 500 && !stop.load(); ++i) {
                XEvent e{};
                XButtonEvent& b = e.xbutton;
                b.type = ButtonPress;
                b.send_event = True;
                b.display = d;
                b.window = w;
                b.root = DefaultRootWindow(d);
                b.x = x;
                b.y = y;
                b.button = Button1;
                b.same_screen = True;
                XSendEvent(d, w, False, ButtonPressMask, &e);
                b.type = ButtonRelease;
                b.state = Button1Mask;
                XSendEvent(d, w, False, ButtonReleaseMask, &e);
                // Pushes both events out of the connection's buffer; otherwise they could wait
                // there during the sleep.
                XSync(d, False);
                usleep(10000);
            }
            XCloseDisplay(d);
        });
    }
    PixelBuffer screenshot(Window w, int width, int height) {
        PixelBuffer img(width, height);
        XImage* x = XGetImage(host, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
        // An empty buffer tells the caller that the server gave no image. The window has to be
        // visible and the area on the screen for XGetImage to work.
        if (!x) return {};
        for (int y = 0; y < height; ++y)
            for (int i = 0; i < width; ++i)
                img.setPixel(i, y, static_cast<std::uint32_t>(XGetPixel(x, i, y)) & 0xFFFFFF);
        XDestroyImage(x);
        return img;
    }

    Display* host = nullptr;
    Window parent = 0;
    int errorsBefore = 0;
    Xtest xtest;
    vst::AudioEffectX effect{quietHost, 1, 4};
};

TEST_F(X11Host, ClicksAndDragsAKnobThroughRealEvents) {
    TestEditor editor(&effect);
    // As a host does it: through the dispatcher, with the rectangle asked first.
    effect.setEditor(&editor);
    vst::ERect* size = nullptr;
    ASSERT_EQ(effect.dispatcher(vst::effEditGetRect, 0, 0, &size, 0), 1);
    ASSERT_EQ(size->right, 900);
    // In linear mode the value follows the distance dragged, which the numbers below rely on. The
    // mode is global, so the end of the test puts the circular one back.
    effect.dispatcher(vst::effSetEditKnobMode, 0, kLinearMode, nullptr, 0);
    ASSERT_EQ(effect.dispatcher(vst::effEditOpen, 0, 0, parentHandle(), 0), 1);
    Window w = child();
    ASSERT_NE(w, 0u) << "the editor's window is a child of the host's";
    ASSERT_TRUE(pump(editor, [] { return true; }));
    CKnob* knob = editor.knob();
    ASSERT_NE(knob, nullptr);
    const float start = knob->getValue();
    const CRect k = guitest::kDemoKnobRect;
    const int cx = (k.left + k.right) / 2, cy = (k.top + k.bottom) / 2;
    press(w, cx, cy, Button1, 0);
    // The capture shows that the press has arrived and hit the knob before the drag begins.
    EXPECT_TRUE(pump(editor, [&] { return editor.getFrame()->getMouseCapture() == knob; }));
    // Five steps of 10 pixels upwards, 50 in all. 200 pixels are the whole range, so the value
    // rises by 0.25; the wait stops at 0.249 to leave room for rounding.
    for (int i = 1; i <= 5; ++i) motion(w, cx, cy - 10 * i, Button1Mask);
    EXPECT_TRUE(pump(editor, [&] { return knob->getValue() >= start + 0.249f; }));
    release(w, cx, cy - 50, Button1, Button1Mask);
    EXPECT_TRUE(pump(editor, [&] { return editor.getFrame()->getMouseCapture() == nullptr; }));
    EXPECT_NEAR(knob->getValue(), start + 50.0f / 200.0f, 1e-3);
    ASSERT_FALSE(editor.listener.changes.empty());
    EXPECT_EQ(editor.listener.changes.back().tag, guitest::kTagKnob);

    // The window shows the frame's picture.
    editor.idle();
    PixelBuffer shot = screenshot(w, 900, 600);
    ASSERT_FALSE(shot.empty());
    guitest::savePng(shot, guitest::outputPath("gui-x11-editor.png"));
    int same = 0;
    for (int y = 0; y < 600; y += 7)
        for (int x = 0; x < 900; x += 7)
            same += shot.pixel(x, y) == editor.getFrame()->getImage().pixel(x, y);
    // Every seventh pixel gives 129 columns and 86 rows, 11094 samples. 95 percent of them, 10539,
    // must be exceeded.
    EXPECT_GT(same, 129 * 86 * 95 / 100) << "the screen matches the frame's image";
    effect.dispatcher(vst::effEditClose, 0, 0, nullptr, 0);
    EXPECT_FALSE(editor.isOpen());
    // The effect belongs to the fixture and outlives this local editor, so it must not keep the
    // pointer.
    effect.setEditor(nullptr);
    AEffGUIEditor::setGlobalKnobMode(kCircularMode);
}

TEST_F(X11Host, ScaledEditorIsLargerAndMapsTheMouseBack) {
    AEffGUIEditor::setGlobalKnobMode(kLinearMode);
    TestEditor editor(&effect);
    editor.setScaleFactor(2.0);
    vst::ERect* r = nullptr;
    editor.getRect(&r);
    // A child window is cut off at its parent's edges, and the screenshot below reads the full
    // 1800 x 1200.
    XResizeWindow(host, parent, static_cast<unsigned>(r->right), static_cast<unsigned>(r->bottom));
    ASSERT_TRUE(editor.open(parentHandle()));
    Window w = child();
    XWindowAttributes a{};
    XGetWindowAttributes(host, w, &a);
    EXPECT_EQ(a.width, 1800);
    EXPECT_EQ(a.height, 1200);
    pump(editor, [] { return true; });
    CKnob* knob = editor.knob();
    const float start = knob->getValue();
    const CRect k = guitest::kDemoKnobRect;
    // The knob's middle is (left + right) / 2 in frame pixels; at scale 2 the division cancels
    // out.
    const int cx = (k.left + k.right), cy = (k.top + k.bottom); // centre times two
    press(w, cx, cy, Button1, 0);
    pump(editor, [&] { return editor.getFrame()->getMouseCapture() == knob; });
    motion(w, cx, cy - 100, Button1Mask); // 100 window pixels are 50 frame pixels
    EXPECT_TRUE(pump(editor, [&] { return knob->getValue() >= start + 0.249f; }));
    release(w, cx, cy - 100, Button1, Button1Mask);
    pump(editor, [&] { return editor.getFrame()->getMouseCapture() == nullptr; });
    EXPECT_NEAR(knob->getValue(), start + 0.25f, 1e-3);
    editor.idle();
    guitest::savePng(screenshot(w, 1800, 1200), guitest::outputPath("gui-x11-editor-2x.png"));
    editor.close();
    AEffGUIEditor::setGlobalKnobMode(kCircularMode);
}

TEST_F(X11Host, MessageBoxAndLoadDialogAreDrawnInTheWindow) {
    TestEditor editor(&effect);
    ASSERT_TRUE(editor.open(parentHandle()));
    Window w = child();
    pump(editor, [] { return true; });
    std::atomic<bool> returned{false};
    // Started first, because messageBox does not return until somebody clicks OK.
    std::thread user = clickOk(w, "Please re-start Brondel to apply the change", "Brondel", returned);
    const int dialogs = x11::dialogCount();
    platform::messageBox("Please re-start Brondel to apply the change", "Brondel");
    // Stops the repeated clicks, so that none of them reaches the load dialog opened next.
    returned.store(true);
    user.join();
    EXPECT_EQ(x11::dialogCount(), dialogs + 1) << "the message was shown in the window";
    // The load dialog, cancelled by Escape from the keyboard.
    std::atomic<bool> dialogDone{false};
    std::thread keys([&] {
        Display* d = XOpenDisplay(server->display().c_str());
        // Events carry the server's key codes and not key symbols, so the code for Escape is asked
        // from this server.
        const KeyCode esc = XKeysymToKeycode(d, XK_Escape);
        for (int i = 0; i < 500 && !dialogDone.load(); ++i) {
            XEvent e{};
            // Filled by position: type, serial, send_event, display, window, root, subwindow,
            // time, x, y, x_root, y_root, state, keycode, same_screen.
            e.xkey = XKeyEvent{KeyPress, 0, True, d,   w,   DefaultRootWindow(d), None, CurrentTime, 1, 1,
                               1,        1, 0,    esc, True};
            XSendEvent(d, w, False, KeyPressMask, &e);
            XSync(d, False);
            usleep(10000);
        }
        XCloseDisplay(d);
    });
    // Not empty at first, so the zero byte checked after the call shows that cancelling cleared
    // it.
    char chosen[platform::kMaxPath] = "x";
    platform::FileDialogRequest request{"Select the microtuning", "/", "Tuning files", "tun\0"};
    EXPECT_FALSE(platform::openFileDialog(request, chosen));
    dialogDone.store(true);
    keys.join();
    EXPECT_EQ(chosen[0], 0);
    // Busy cursor and clipboard reach the window without errors.
    platform::setBusyCursor(true);
    platform::setBusyCursor(false);
    EXPECT_TRUE(platform::setClipboardText("wizard recipe text"));
    // Asked over the host's connection, so the answer comes from the server and not from what the
    // editor believes.
    EXPECT_EQ(XGetSelectionOwner(host, XInternAtom(host, "CLIPBOARD", False)), w);
    editor.close();
    // Without a window the platform's own behaviour is back: a dialog answers cancelled at once.
    EXPECT_EQ(platform::messageBoxHandler(nullptr), nullptr);
    EXPECT_FALSE(platform::openFileDialog(request, chosen));
}

TEST_F(X11Host, OpensAndClosesAHundredTimesWithoutLeaksOrErrors) {
    // The count covers the whole program, so it is compared with its value before the loop and not
    // with zero.
    const int bitmapsBefore = CBitmap::liveCount();
    for (int i = 0; i < 100; ++i) {
        TestEditor editor(&effect);
        ASSERT_TRUE(editor.open(parentHandle())) << "open " << i;
        // Gives the window a chance to draw, so that closing also has to release what drawing
        // made.
        editor.idle();
        editor.close();
        EXPECT_FALSE(editor.isOpen());
    }
    XSync(host, False);
    Window root, par, *children = nullptr;
    unsigned n = 0;
    // Asks the server which windows are left under the parent, so one that close() forgot would be
    // counted.
    XQueryTree(host, parent, &root, &par, &children, &n);
    if (children) XFree(children);
    EXPECT_EQ(n, 0u) << "every child window was destroyed";
    EXPECT_EQ(CBitmap::liveCount(), bitmapsBefore);
}

TEST_F(X11Host, AParentDestroyedBeforeCloseDoesNotBringTheHostDown) {
    TestEditor editor(&effect);
    ASSERT_TRUE(editor.open(parentHandle()));
    editor.idle();
    // The server destroys the editor's window together with its parent, without any call to the
    // editor.
    XDestroyWindow(host, parent);
    XSync(host, False);
    parent = 0;
    editor.idle(); // learns that its window is gone
    editor.close();
    // Getting here is the result: Xlib's default answer to a protocol error is to end the process.
    SUCCEED();
}

TEST_F(X11Host, ABadParentWindowGivesNoWindow) {
    TestEditor editor(&effect);
    // An id that no window on this server has. The server's refusal must end in a false return and
    // not in the end of the process.
    EXPECT_FALSE(editor.open(reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x7FFFFFF))));
    editor.close();
    errorsBefore = x11::errorCount(); // the refused parent's error was ours and expected
}

TEST_F(X11Host, TwoOpenEditorsShareTheDialogHooksUntilTheLastCloses) {
    Window second = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 900, 600, 0, 0, 0);
    XMapWindow(host, second);
    XSync(host, False);
    // Both editors share one effect and one process but have different parents, so the dialog
    // hooks cannot belong to just one of them.
    auto a = std::make_unique<TestEditor>(&effect);
    auto b = std::make_unique<TestEditor>(&effect);
    ASSERT_TRUE(a->open(parentHandle()));
    ASSERT_TRUE(b->open(reinterpret_cast<void*>(static_cast<std::uintptr_t>(second))));
    EXPECT_NE(platform::messageBoxHandler(nullptr), nullptr);
    a->close();
    // Closing the first editor must not take the hooks away; only the last close does, as the
    // check further down shows.
    EXPECT_NE(platform::messageBoxHandler(nullptr), nullptr) << "the second window still shows messages";
    EXPECT_TRUE(platform::setClipboardText("text"));
    b->idle();
    b->close();
    EXPECT_EQ(platform::messageBoxHandler(nullptr), nullptr);
    // TearDown knows only the fixture's own parent, so this one is destroyed here, after its
    // editor has closed.
    XDestroyWindow(host, second);
}

TEST_F(X11Host, MessagesWhileTheWindowIsHiddenWaitForItToShow) {
    // Skin errors come during the host's open call, when some hosts have not shown the window yet: a
    // modal box nobody can see would hang the host.
    XUnmapWindow(host, parent);
    // The unmapping must have reached the server before the editor opens, or the editor could
    // still find its parent visible.
    XSync(host, False);
    TestEditor editor(&effect);
    ASSERT_TRUE(editor.open(parentHandle()));
    Window w = child();
    const int dialogs = x11::dialogCount();
    platform::messageBox("Missing tag x for object knob", "Skin Error"); // returns at once
    // The message is held back and not counted yet. Nothing is clicking at this point, so a modal
    // loop here would never end.
    EXPECT_EQ(x11::dialogCount(), dialogs);
    char chosen[platform::kMaxPath];
    platform::FileDialogRequest request{"Select the microtuning", "/", "Tuning files", "tun\0"};
    EXPECT_FALSE(platform::openFileDialog(request, chosen)) << "a dialog nobody sees answers cancelled";
    // Showing the parent makes the editor's window visible too, without a call to the editor.
    XMapWindow(host, parent);
    XSync(host, False);
    std::atomic<bool> shown{false};
    // The clicks must be under way before idle(), which blocks in the modal loop. The text is the
    // one held back above, so the OK button is found in the same place.
    std::thread user = clickOk(w, "Missing tag x for object knob", "Skin Error", shown);
    editor.idle(); // shows the message now, and returns once OK is clicked
    shown.store(true);
    user.join();
    // Exactly one more: the held message was shown once, and the refused load dialog was not kept
    // for later.
    EXPECT_EQ(x11::dialogCount(), dialogs + 1);
    editor.close();
}

} // namespace
