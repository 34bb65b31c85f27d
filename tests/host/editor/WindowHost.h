#pragma once
// What the window tests of the built plug-in share: a private X server for the whole test program, a
// host that loads a plug-in binary and records the automation it reports, the skin's geometry read as
// the editor reads it, and a fixture that opens the editor in a child of a host window and feeds it
// real X input.
// GoogleTest before the X headers: Xlib's macros (None, Bool) would break its declarations.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "XvfbServer.h"

#include "editor/expr/expr.h"
#include "editor/xml/xnode.h"
#include "gui/PixelBuffer.h"
#include "platform/Platform.h"
#include "vst/abi.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "XPointer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace windowtest {

// The X server every test of the program shares (started once, before the first test).
guitest::XvfbServer* xvfb();

struct HostCall {
    vst::int32 opcode;
    vst::int32 index;
    float value;
};

// Loads the plug-in binary and answers its calls as a DAW does, recording the automation it reports.
class Host {
public:
    explicit Host(const std::string& plugin = BRONDEL_PLUGIN_PATH) {
        library_ = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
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
    // MIDI messages of three bytes each, delivered at the start of the next block.
    void sendMidi(const std::vector<std::vector<unsigned char>>& messages) {
        midi_.assign(messages.size(), vst::VstMidiEvent{});
        events_.assign(sizeof(vst::VstEvents) + messages.size() * sizeof(vst::VstEvent*), 0);
        auto* events = reinterpret_cast<vst::VstEvents*>(events_.data());
        events->numEvents = static_cast<vst::int32>(messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            midi_[i].type = vst::kVstMidiType;
            midi_[i].byteSize = sizeof midi_[i];
            for (std::size_t b = 0; b < 3 && b < messages[i].size(); ++b)
                midi_[i].midiData[b] = static_cast<char>(messages[i][b]);
            events->events[i] = reinterpret_cast<vst::VstEvent*>(&midi_[i]);
        }
        dispatch(vst::effProcessEvents, 0, 0, events);
    }
    // `frames` of the left output, rendered in blocks of 256.
    std::vector<float> render(int frames) {
        std::vector<float> out, l(256), r(256);
        float* outs[2] = {l.data(), r.data()};
        while (static_cast<int>(out.size()) < frames) {
            effect_->processReplacing(effect_, nullptr, outs, 256);
            out.insert(out.end(), l.begin(), l.end());
        }
        out.resize(static_cast<std::size_t>(frames));
        return out;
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
    std::vector<vst::VstMidiEvent> midi_;
    std::vector<unsigned char> events_;
};

// ---- the skin's geometry, read as the editor reads it ----

inline std::string bundleSkin(const char* name, const std::string& plugin = BRONDEL_PLUGIN_PATH) {
    return plugin.substr(0, plugin.find_last_of('/')) + "/Skins/" + name + "/skin.xml";
}

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

// The attributes of the first element named `element` (with `id` equal to `id`, when id >= 0): the
// numbers evaluated where they are numbers, the texts as written.
struct Element {
    std::map<std::string, double> numbers;
    std::map<std::string, std::string> texts;
    int number(const char* name) const {
        auto it = numbers.find(name);
        if (it == numbers.end()) throw std::runtime_error(std::string("no number ") + name);
        return static_cast<int>(it->second);
    }
    int number(const char* name, int fallback) const { return numbers.count(name) ? number(name) : fallback; }
    // Elements whose size comes from their picture have no w and h.
    Box box() const { return {number("x"), number("y"), number("w", 0), number("h", 0)}; }
};

inline Element skinElement(const std::string& skin, const char* element, int id = -1) {
    char error[brondel::kXmlErrorSize];
    brondel::XnodePtr root(brondel::xnodeParseFile(skin.c_str(), error));
    if (!root) throw std::runtime_error(error);
    brondel::exprVariables vars;
    for (const brondel::xnode* n = root->children; n; n = n->next) {
        if (brondel::xmlNameEquals(n->name, "CONSTANTS", true)) brondel::exprConstantsBlock(vars, n->text);
        if (!brondel::xmlNameEquals(n->name, element, true)) continue;
        Element e;
        for (const brondel::xattr* a = n->attributes; a; a = a->next) {
            const std::string value = a->value ? a->value : "";
            e.texts[a->name] = value;
            std::size_t pos = 0;
            double v = 0;
            if (brondel::exprAssignOrEvaluate(vars, value.c_str(), pos, v)) e.numbers[a->name] = v;
        }
        if (id >= 0 && e.number("id") != id) continue;
        return e;
    }
    throw std::runtime_error(std::string("no ") + element);
}

inline Box elementBox(const std::string& skin, const char* element, int id = -1) {
    return skinElement(skin, element, id).box();
}

// ---- X input ----

using guitest::sendPointer;
using guitest::Xtest;

// A host window with the editor of `plugin` opened in a child of it.
class WindowFixture : public ::testing::Test {
protected:
    explicit WindowFixture(int width = 900, int height = 600) : width_(width), height_(height) {}
    // Starts the host on `plugin` (SetUp calls it with the built plug-in; a test may start another).
    void start(const std::string& plugin = BRONDEL_PLUGIN_PATH) {
        host.reset();
        host = std::make_unique<Host>(plugin);
    }
    void SetUp() override {
        if (!guitest::XvfbServer::require(xvfb())) return;
        platform::writeSetting("skin", "skin");
        x = XOpenDisplay(xvfb()->display().c_str());
        ASSERT_NE(x, nullptr);
        parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, static_cast<unsigned>(width_),
                                     static_cast<unsigned>(height_), 0, 0, 0);
        XMapWindow(x, parent);
        XSync(x, False);
        startHost();
    }
    virtual void startHost() { start(); }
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
    void resizeParent(int width, int height) {
        width_ = width;
        height_ = height;
        XResizeWindow(x, parent, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(x, False);
    }
    void send(int type, int px, int py, unsigned button, unsigned state) {
        sendPointer(x, child(), xtest, type, px, py, button, state);
    }
    void click(int px, int py) {
        send(ButtonPress, px, py, Button1, 0);
        idleSome(10);
        send(ButtonRelease, px, py, Button1, Button1Mask);
        idleSome(10);
    }
    void drag(int px, int py, int dy) {
        send(ButtonPress, px, py, Button1, 0);
        idleSome(5);
        for (int i = 1; i <= 4; ++i) {
            send(MotionNotify, px, py + dy * i / 4, 0, Button1Mask);
            idleSome(3);
        }
        send(ButtonRelease, px, py + dy, Button1, Button1Mask);
        idleSome(10);
    }
    // Plays the user of a modal dialog of the editor (which waits inside the host's idle, so another
    // thread must): from a connection of its own, waits until the window's pixel at `probe` changes
    // (the dialog is up), then presses `keys` once each. With `until`, nothing is pressed if it holds
    // before the dialog shows (a key that comes before the dialog goes to whatever the window shows
    // then), and the last key is pressed again while the dialog stays up and it does not hold.
    struct Typist {
        std::thread thread;
        ~Typist() {
            if (thread.joinable()) thread.join();
        }
    };
    void answerDialog(std::vector<KeySym> keys, int probeX, int probeY, Typist& typist,
                      const std::atomic<bool>* until = nullptr) {
        const std::string display = xvfb()->display();
        const Window target = child();
        typist.thread = std::thread([display, target, keys, probeX, probeY, until] {
            Display* d = XOpenDisplay(display.c_str());
            auto pixel = [&] {
                XImage* im = XGetImage(d, target, probeX, probeY, 1, 1, AllPlanes, ZPixmap);
                const unsigned long p = im ? XGetPixel(im, 0, 0) : 0;
                if (im) XDestroyImage(im);
                return p;
            };
            auto held = [until] { return until && until->load(); };
            auto press = [&](KeySym k) {
                XEvent e{};
                e.xkey.type = KeyPress;
                e.xkey.window = target;
                e.xkey.root = DefaultRootWindow(d);
                e.xkey.keycode = XKeysymToKeycode(d, k);
                e.xkey.same_screen = True;
                XSendEvent(d, target, False, KeyPressMask, &e);
                XSync(d, False);
                usleep(30000);
            };
            const unsigned long before = pixel();
            for (int i = 0; i < 1000 && pixel() == before && !held(); ++i) usleep(10000);
            if (!held()) {
                for (KeySym k : keys) press(k);
                for (int i = 0; i < 300 && until && !held() && !keys.empty() && pixel() != before; ++i)
                    press(keys.back());
            }
            XCloseDisplay(d);
        });
    }
    gui::PixelBuffer screenshot() { return screenshot(width_, height_); }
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
        gui::PixelBuffer shot = screenshot();
        std::vector<std::uint32_t> pixels;
        for (int j = b.y; j < b.y + b.h; ++j)
            for (int i = b.x; i < b.x + b.w; ++i) pixels.push_back(shot.pixel(i, j));
        return pixels;
    }

    Display* x = nullptr;
    Window parent = 0;
    Xtest xtest;
    std::unique_ptr<Host> host;

private:
    int width_, height_;
};

} // namespace windowtest
