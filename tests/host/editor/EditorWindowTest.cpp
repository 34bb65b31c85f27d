// The built plug-in's editor as a host shows it, under a private X server: the size asked before the
// window opens, the editor in a child of the host's window through effEditOpen, a knob dragged with
// real X events reaching the host as automation inside begin/end gestures, automation from another
// thread moving the control, the skin selector choosing the large skin, and fifty openings without a
// leak. Screenshots of both factory skins are saved in the test output folder.
// GoogleTest before the X headers: Xlib's macros (None, Bool) would break its declarations.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "XvfbServer.h"

#include "editor/expr/expr.h"
#include "editor/xml/xnode.h"
#include "gui/PixelBuffer.h"
#include "platform/Platform.h"
#include "support/HeapCounter.h"
#include "vst/abi.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kCutoff = 19;

guitest::XvfbServer* server = nullptr;

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server = new guitest::XvfbServer;
        // The plug-in opens "the" display as plug-ins do: from DISPLAY.
        if (!server->display().empty()) setenv("DISPLAY", server->display().c_str(), 1);
    }
    void TearDown() override {
        delete server;
        server = nullptr;
    }
};
[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// ---- the host ----

struct HostCall {
    vst::int32 opcode;
    vst::int32 index;
    float value;
};

// Loads the plug-in binary and answers its calls as a DAW does, recording the automation it reports.
class Host {
public:
    Host() {
        library_ = dlopen(BRONDEL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library_) throw std::runtime_error(dlerror());
        auto entry = reinterpret_cast<vst::AEffect* (*)(vst::HostCallback)>(dlsym(library_, "VSTPluginMain"));
        current() = this;
        effect_ = entry(&Host::callback);
        if (!effect_) throw std::runtime_error("no plug-in");
        effect_->user = this;
        dispatch(vst::effOpen);
        dispatch(vst::effSetSampleRate, 0, 0, nullptr, 44100.0f);
        dispatch(vst::effSetBlockSize, 0, 256);
        dispatch(vst::effMainsChanged, 0, 1);
    }
    ~Host() {
        dispatch(vst::effClose);
        dlclose(library_);
        current() = nullptr;
    }
    intptr_t dispatch(vst::int32 op, vst::int32 index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0) {
        return effect_->dispatcher(effect_, op, index, value, ptr, opt);
    }
    vst::AEffect* effect() const { return effect_; }
    std::vector<HostCall> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

private:
    static Host*& current() {
        static Host* host = nullptr;
        return host;
    }
    static intptr_t callback(vst::AEffect* e, vst::int32 opcode, vst::int32 index, intptr_t value, void*,
                             float opt) {
        Host* h = e && e->user ? static_cast<Host*>(e->user) : current();
        switch (opcode) {
        case vst::audioMasterVersion:
            return 2400;
        case vst::audioMasterAutomate:
        case vst::audioMasterBeginEdit:
        case vst::audioMasterEndEdit:
        case vst::audioMasterSizeWindow:
            if (h) {
                std::lock_guard<std::mutex> lock(h->mutex_);
                h->calls_.push_back(
                    {opcode, index, opcode == vst::audioMasterSizeWindow ? float(value) : opt});
            }
            return 1;
        default:
            return 0;
        }
    }
    void* library_ = nullptr;
    vst::AEffect* effect_ = nullptr;
    std::mutex mutex_;
    std::vector<HostCall> calls_;
};

// ---- the skin's geometry, read as the editor reads it ----

std::string bundleSkin(const char* name) {
    std::string plugin = BRONDEL_PLUGIN_PATH;
    return plugin.substr(0, plugin.find_last_of('/')) + "/Skins/" + name + "/skin.xml";
}

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

// The rectangle of the first element named `element` (with `id` equal to `id`, when id >= 0).
Box elementBox(const std::string& skin, const char* element, int id = -1) {
    char error[brondel::kXmlErrorSize];
    brondel::XnodePtr root(brondel::xnodeParseFile(skin.c_str(), error));
    if (!root) throw std::runtime_error(error);
    brondel::exprVariables vars;
    auto number = [&](const brondel::xnode* n, const char* name) {
        const brondel::xattr* a = brondel::xattrFind(n, name, true, false);
        std::size_t pos = 0;
        double v = 0;
        if (!a || !a->value || !brondel::exprAssignOrEvaluate(vars, a->value, pos, v))
            throw std::runtime_error(std::string("cannot read ") + name);
        return static_cast<int>(v);
    };
    for (const brondel::xnode* n = root->children; n; n = n->next) {
        if (brondel::xmlNameEquals(n->name, "CONSTANTS", true)) brondel::exprConstantsBlock(vars, n->text);
        if (!brondel::xmlNameEquals(n->name, element, true)) continue;
        if (id >= 0 && number(n, "id") != id) continue;
        return {number(n, "x"), number(n, "y"), number(n, "w"), number(n, "h")};
    }
    throw std::runtime_error(std::string("no ") + element);
}

// ---- X input ----

// Real input through the XTEST extension when libXtst is there, events sent to the window otherwise.
struct Xtest {
    using ButtonFn = int (*)(Display*, unsigned, Bool, unsigned long);
    using MotionFn = int (*)(Display*, int, int, int, unsigned long);
    ButtonFn button = nullptr;
    MotionFn motion = nullptr;
    Xtest() {
        if (void* lib = dlopen("libXtst.so.6", RTLD_NOW)) {
            button = reinterpret_cast<ButtonFn>(dlsym(lib, "XTestFakeButtonEvent"));
            motion = reinterpret_cast<MotionFn>(dlsym(lib, "XTestFakeMotionEvent"));
        }
    }
};

class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!guitest::XvfbServer::require(server)) return;
        platform::writeSetting("skin", "skin");
        x = XOpenDisplay(server->display().c_str());
        ASSERT_NE(x, nullptr);
        parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 900, 600, 0, 0, 0);
        XMapWindow(x, parent);
        XSync(x, False);
        host = std::make_unique<Host>();
    }
    void TearDown() override {
        if (!x) return;
        if (host) host->dispatch(vst::effEditClose);
        host.reset();
        XDestroyWindow(x, parent);
        XCloseDisplay(x);
        platform::writeSetting("skin", "skin");
    }
    void* parentHandle() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent)); }
    Window child() {
        Window root, par, *children = nullptr;
        unsigned n = 0;
        Window c = 0;
        if (XQueryTree(x, parent, &root, &par, &children, &n) && n > 0) c = children[n - 1];
        if (children) XFree(children);
        return c;
    }
    unsigned childCount() {
        Window root, par, *children = nullptr;
        unsigned n = 0;
        XQueryTree(x, parent, &root, &par, &children, &n);
        if (children) XFree(children);
        return n;
    }
    // The host's idle until `done` holds (bounded; the editor handles its events in its idle).
    template <typename Done> bool pump(Done done, int rounds = 300) {
        for (int i = 0; i < rounds; ++i) {
            XSync(x, False);
            host->dispatch(vst::effEditIdle);
            if (done()) return true;
            usleep(1000);
        }
        return false;
    }
    void idleSome(int rounds = 20) {
        pump([] { return false; }, rounds);
    }
    void open() {
        ASSERT_EQ(host->dispatch(vst::effEditOpen, 0, 0, parentHandle()), 1);
        ASSERT_NE(child(), 0u) << "the editor's window is a child of the host's";
        idleSome();
    }
    void send(int type, int px, int py, unsigned button, unsigned state) {
        Window w = child();
        if (xtest.button && xtest.motion) {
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
            e.xmotion.type = MotionNotify;
            e.xmotion.window = w;
            e.xmotion.root = DefaultRootWindow(x);
            e.xmotion.x = px;
            e.xmotion.y = py;
            e.xmotion.state = state;
            e.xmotion.same_screen = True;
        } else {
            e.xbutton.type = type;
            e.xbutton.window = w;
            e.xbutton.root = DefaultRootWindow(x);
            e.xbutton.x = px;
            e.xbutton.y = py;
            e.xbutton.button = button;
            e.xbutton.state = state;
            e.xbutton.same_screen = True;
        }
        XSendEvent(x, w, False,
                   type == MotionNotify ? PointerMotionMask : (ButtonPressMask | ButtonReleaseMask), &e);
        XFlush(x);
    }
    void click(int px, int py) {
        send(ButtonPress, px, py, Button1, 0);
        idleSome(10);
        send(ButtonRelease, px, py, Button1, Button1Mask);
        idleSome(10);
    }
    gui::PixelBuffer screenshot(int width, int height) {
        gui::PixelBuffer img(width, height);
        XImage* im = XGetImage(x, child(), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                               AllPlanes, ZPixmap);
        if (!im) return {};
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
                img.setPixel(i, j, static_cast<std::uint32_t>(XGetPixel(im, i, j)) & 0xFFFFFF);
        XDestroyImage(im);
        return img;
    }
    std::vector<std::uint32_t> region(const Box& b) {
        gui::PixelBuffer shot = screenshot(900, 600);
        std::vector<std::uint32_t> pixels;
        for (int j = b.y; j < b.y + b.h; ++j)
            for (int i = b.x; i < b.x + b.w; ++i) pixels.push_back(shot.pixel(i, j));
        return pixels;
    }

    Display* x = nullptr;
    Window parent = 0;
    Xtest xtest;
    std::unique_ptr<Host> host;
};

TEST_F(EditorWindow, KnobDraggedWithTheMouseReachesTheHostAsAutomation) {
    vst::AEffect* e = host->effect();
    e->setParameter(e, kCutoff, 0.3f);
    EXPECT_TRUE(e->flags & vst::effFlagsHasEditor);
    vst::ERect* size = nullptr;
    ASSERT_EQ(host->dispatch(vst::effEditGetRect, 0, 0, &size), 1)
        << "the size is known before the window opens";
    EXPECT_EQ(size->right - size->left, 900);
    EXPECT_EQ(size->bottom - size->top, 600);
    open();
    guitest::savePng(screenshot(900, 600), guitest::outputPath("editor-window-default.png"));

    const Box knob = elementBox(bundleSkin("skin"), "knob", kCutoff);
    const float start = e->getParameter(e, kCutoff);
    host->clearCalls();
    send(ButtonPress, knob.cx(), knob.cy(), Button1, 0);
    idleSome(10);
    for (int i = 1; i <= 6; ++i) {
        send(MotionNotify, knob.cx(), knob.cy() - 10 * i, 0, Button1Mask);
        idleSome(5);
    }
    send(ButtonRelease, knob.cx(), knob.cy() - 60, Button1, Button1Mask);
    ASSERT_TRUE(pump([&] {
        auto c = host->calls();
        return !c.empty() && c.back().opcode == vst::audioMasterEndEdit;
    })) << "the gesture ends when the button is let go";

    // Dragging up 60 pixels moves the knob by 60 / 200 of its range (knobs follow vertical movement).
    EXPECT_NEAR(e->getParameter(e, kCutoff), start + 0.3f, 0.01f);
    const std::vector<HostCall> calls = host->calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().opcode, vst::audioMasterBeginEdit);
    EXPECT_EQ(calls.front().index, kCutoff);
    EXPECT_EQ(calls.back().index, kCutoff);
    float last = start;
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(calls[i].opcode, vst::audioMasterAutomate) << "automation inside the gesture only";
        EXPECT_EQ(calls[i].index, kCutoff);
        EXPECT_GT(calls[i].value, last) << "each step further up";
        last = calls[i].value;
    }
    EXPECT_NEAR(last, e->getParameter(e, kCutoff), 1e-6);
}

TEST_F(EditorWindow, AutomationFromAnotherThreadMovesTheControl) {
    vst::AEffect* e = host->effect();
    e->setParameter(e, kCutoff, 0.0f);
    open();
    const Box knob = elementBox(bundleSkin("skin"), "knob", kCutoff);
    const std::vector<std::uint32_t> before = region(knob);

    // A host automating from its audio thread while the user-interface thread idles.
    std::atomic<bool> done{false};
    std::thread automation([&] {
        for (int i = 0; i <= 400; ++i) {
            for (int p : {kCutoff, 20, 61}) e->setParameter(e, p, static_cast<float>(i % 100) / 100.0f);
            std::vector<float> l(256), r(256);
            float* outs[2] = {l.data(), r.data()};
            e->processReplacing(e, nullptr, outs, 256);
        }
        e->setParameter(e, kCutoff, 1.0f);
        done = true;
    });
    pump([&] { return done.load(); }, 20000);
    automation.join();
    idleSome();
    const std::vector<std::uint32_t> after = region(knob);
    EXPECT_NE(after, before) << "the knob shows the new value";

    // What it shows is exactly what a freshly opened editor draws for that value.
    host->dispatch(vst::effEditClose);
    open();
    EXPECT_EQ(region(knob), after);
}

TEST_F(EditorWindow, SkinSelectorChoosesTheLargeSkinForTheNextOpen) {
    open();
    const Box selector = elementBox(bundleSkin("skin"), "skinselector");
    click(selector.cx(), selector.cy()); // opens the list below the menu
    // The skins in name order: "Large" first, then the default skin. Picking one shows a message in
    // the window, which waits inside the host's idle until the user presses Return.
    std::atomic<bool> answered{false};
    std::thread user([&] {
        Display* d = XOpenDisplay(server->display().c_str());
        const KeyCode enter = XKeysymToKeycode(d, XK_Return);
        for (int i = 0; i < 500 && !answered.load(); ++i) {
            XEvent k{};
            k.xkey.type = KeyPress;
            k.xkey.window = child();
            k.xkey.root = DefaultRootWindow(d);
            k.xkey.keycode = enter;
            k.xkey.same_screen = True;
            XSendEvent(d, k.xkey.window, False, KeyPressMask, &k);
            XSync(d, False);
            usleep(20000);
        }
        XCloseDisplay(d);
    });
    click(selector.x + 20, selector.y + selector.h + 7);
    answered = true;
    user.join();
    char chosen[platform::kMaxPath] = {};
    ASSERT_TRUE(platform::readSetting("skin", chosen));
    EXPECT_STREQ(chosen, "Large");

    vst::ERect* size = nullptr;
    ASSERT_EQ(host->dispatch(vst::effEditGetRect, 0, 0, &size), 1);
    EXPECT_EQ(size->right, 1800) << "the host learns the new size before it opens the window again";
    EXPECT_EQ(size->bottom, 1200);
    host->dispatch(vst::effEditClose);
    XResizeWindow(x, parent, 1800, 1200);
    XSync(x, False);
    open();
    XWindowAttributes a{};
    XGetWindowAttributes(x, child(), &a);
    EXPECT_EQ(a.width, 1800);
    EXPECT_EQ(a.height, 1200);
    gui::PixelBuffer shot = screenshot(1800, 1200);
    guitest::savePng(shot, guitest::outputPath("editor-window-large.png"));
    // Drawn anew at twice the resolution, not enlarged: neighbouring pixels differ inside the knobs.
    const Box big = elementBox(bundleSkin("Large"), "knob", kCutoff);
    int changes = 0;
    for (int j = big.y; j < big.y + big.h; ++j)
        for (int i = big.x; i + 1 < big.x + big.w; i += 2)
            changes += shot.pixel(i, j) != shot.pixel(i + 1, j);
    EXPECT_GT(changes, big.w * big.h / 40);
}

TEST_F(EditorWindow, OpensAndClosesFiftyTimesWithoutALeak) {
    for (int i = 0; i < 3; ++i) { // the first openings load the X library and fill caches
        host->dispatch(vst::effEditOpen, 0, 0, parentHandle());
        host->dispatch(vst::effEditIdle);
        host->dispatch(vst::effEditClose);
    }
    testsupport::HeapCallScope heap;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(host->dispatch(vst::effEditOpen, 0, 0, parentHandle()), 1) << i;
        host->dispatch(vst::effEditIdle);
        host->dispatch(vst::effEditClose);
    }
    const testsupport::HeapCalls calls = heap.stop();
    XSync(x, False);
    EXPECT_EQ(childCount(), 0u) << "every window of the editor was destroyed";
    EXPECT_GT(calls.allocations, 50u * 100) << "each opening builds the whole window";

    // The X library keeps a block or so of its own per display connection opened and closed (each
    // window has its connection): measured here and allowed for, nothing more.
    testsupport::HeapCallScope xlib;
    for (int i = 0; i < 50; ++i) XCloseDisplay(XOpenDisplay(server->display().c_str()));
    const testsupport::HeapCalls bare = xlib.stop();
    auto kept = [](const testsupport::HeapCalls& c) {
        return static_cast<long long>(c.allocations) - static_cast<long long>(c.deallocations);
    };
    EXPECT_LE(kept(calls), kept(bare) + 5) << "blocks left behind by the editor itself";
}

TEST_F(EditorWindow, UnloadingThePluginAfterItsEditorShowedTextLeavesNothingBehind) {
    // Hosts unload a plug-in and load it again; the glyphs its editor drew must go with it.
    auto cycle = [&] {
        host = std::make_unique<Host>();
        host->dispatch(vst::effEditOpen, 0, 0, parentHandle());
        host->dispatch(vst::effEditIdle);
        host->dispatch(vst::effEditClose);
        host.reset();
    };
    host.reset();
    cycle(); // the X library's own first use
    testsupport::HeapCallScope heap;
    cycle();
    const testsupport::HeapCalls calls = heap.stop();
    EXPECT_GT(calls.allocations, 1000u);
    EXPECT_LE(static_cast<long long>(calls.allocations) - static_cast<long long>(calls.deallocations), 5);
    host = std::make_unique<Host>();
}

} // namespace
