// The editor as an LV2 user interface, opened as a host on lilv opens it: found through the plug-in's
// description, its binary loaded by hand and instantiated in a window of a private X server with
// ui:parent, ui:resize and ui:touch. It reaches the plug-in only through what it writes: control moves
// as port values, actions as patch:Set messages, which a plug-in instance then accepts and applies.
#include "Lv2TestHost.h"

#include "editor/program/myEditor.h"
#include "lv2/PortMap.h"
#include "lv2/Protocol.h"
#include "lv2/ui/Lv2Editor.h"
#include "model/ProgramRecord.h"
#include "platform/Platform.h"
#include "support/TempDir.h"

#include <lv2/ui/ui.h>

// Last: the X headers' macros (None, Bool) break the declarations of the others.
#include "WindowHost.h"

#include <cstdio>
#include <fstream>

namespace {

using namespace windowtest;
using brondel::lv2::toPort;

// One number in several roles: the control port, the index into ProgramRecord::params and the
// knob's tag in the skin. The learned controller map is also expected to name it, as param="19".
constexpr int kCutoff = 19;

// The size of a BMP file's picture.
std::pair<int, int> bmpSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // 26 bytes reach just to the end of the height field (22 to 25). Zeroed first, so that a
    // missing file gives width 0, which the caller's ASSERT_GT catches.
    unsigned char h[26] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    // Puts together four bytes, lowest first: 0x20 0x03 0x00 0x00 gives 0x320 = 800. The top byte
    // is widened to unsigned before its shift, so that a negative number's high bit is not shifted
    // into a signed int.
    auto i32 = [&h](int at) {
        return static_cast<std::int32_t>(h[at] | h[at + 1] << 8 | h[at + 2] << 16 |
                                         static_cast<std::uint32_t>(h[at + 3]) << 24);
    };
    // A BMP stored from the top row down has a negative height: -600 stands for 600 rows.
    return {i32(18), std::abs(i32(22))};
}

// One call of the UI's write function, kept for later checks. `size` is the byte count the editor
// gave; `bytes` is rounded up to whole words and so is longer.
struct Write {
    std::uint32_t port;
    std::uint32_t protocol;
    std::vector<std::uint64_t> bytes; // aligned for reading as an atom
    std::uint32_t size;
    // Meaningful for writes with protocol 0, whose buffer is one float.
    float value() const {
        float v;
        std::memcpy(&v, bytes.data(), sizeof v);
        return v;
    }
    // Points into `bytes`, so the atom lasts no longer than this Write: clearing `writes` ends it.
    const LV2_Atom* atom() const { return reinterpret_cast<const LV2_Atom*>(bytes.data()); }
};

// Plays the host's part. SetUp opens the display, makes the parent window and loads the UI's
// binary; open() instantiates the editor, and idleSome() then gives it time to handle what it was
// sent. What the editor calls back lands in `writes`, `resizes` and `touches`. Tests clear
// `writes` before an action, so that what they find afterwards was caused by it.
class Lv2Ui : public ::testing::Test {
protected:
    void SetUp() override {
        // After this early return `x`, `library` and `handle` are still null, which TearDown
        // checks for.
        if (!guitest::XvfbServer::require(xvfb())) return;
        // Positions and sizes are read from the skin of this name, so the editor has to be set to
        // the same one before it opens.
        platform::writeSetting("skin", "skin");
        x = XOpenDisplay(xvfb()->display().c_str());
        ASSERT_NE(x, nullptr);
        parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1200, 800, 0, 0, 0);
        // region() reads pixels with XGetImage, which needs a viewable window, and a child is
        // viewable only when its parent is mapped too.
        XMapWindow(x, parent);
        // Waits until the server has handled the requests, so that the window exists for any other
        // connection that names it.
        XSync(x, False);
        findUi();
    }
    void TearDown() override {
        // Has to come first: the cleanup code lies in `library`, and the editor's window lies in
        // `parent`.
        closeUi();
        if (library) dlclose(library);
        if (x) {
            XDestroyWindow(x, parent);
            XCloseDisplay(x);
        }
    }

    // The plug-in's X11 UI, as a host finds it.
    void findUi() {
        LilvWorld* w = world.world();
        LilvUIs* uis = lilv_plugin_get_uis(world.plugin());
        LilvNode* x11 = lilv_new_uri(w, LV2_UI__X11UI);
        LilvNode* required = lilv_new_uri(w, LV2_CORE__requiredFeature);
        LilvNode* extension = lilv_new_uri(w, LV2_CORE__extensionData);
        LILV_FOREACH(uis, i, uis) {
            const LilvUI* ui = lilv_uis_get(uis, i);
            if (!lilv_ui_is_a(ui, x11)) continue;
            uiUri = lilv_node_as_uri(lilv_ui_get_uri(ui));
            // lilv allocates this path; it is copied into `binary` and then given back with
            // lilv_free.
            char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
            binary = path;
            lilv_free(path);
            // Both queries ask for every object of the statement "this UI, p, ...". Which list
            // takes the answers depends on p.
            for (LilvNode* p : {required, extension}) {
                LilvNodes* found = lilv_world_find_nodes(w, lilv_ui_get_uri(ui), p, nullptr);
                LILV_FOREACH(nodes, n, found) {
                    const std::string uri = lilv_node_as_uri(lilv_nodes_get(found, n));
                    (p == required ? requiredFeatures : extensions).push_back(uri);
                }
                lilv_nodes_free(found);
            }
        }
        lilv_node_free(extension);
        lilv_node_free(required);
        lilv_node_free(x11);
        // Frees the UIs and the nodes they own. The URI and the path stay valid because they were
        // copied into std::string members.
        lilv_uis_free(uis);
        ASSERT_FALSE(binary.empty()) << "the plug-in names an X11 UI with a binary";
        // RTLD_NOW resolves all functions at once, so a missing one fails here with dlerror() and
        // not in the middle of a test.
        library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
        ASSERT_NE(entry, nullptr);
        // The entry function gives null past its last UI. Without a match the loop therefore ends
        // with `descriptor` null, which the check below reports.
        for (std::uint32_t i = 0; (descriptor = entry(i)); ++i)
            if (uiUri == descriptor->URI) break;
        ASSERT_NE(descriptor, nullptr) << "the binary describes the UI " << uiUri;
    }

    // The host's features; `withParent`/`withMap` false leave one out.
    struct Features {
        std::vector<LV2_Feature> f;
        std::vector<const LV2_Feature*> p;
    };
    void hostFeatures(Features& out, bool withParent = true, bool withMap = true) {
        std::vector<LV2_Feature>& f = out.f;
        // The tests map URIs through this same `world`, so the type and property numbers in the
        // editor's messages can be compared directly.
        if (withMap) f.push_back({LV2_URID__map, world.urids().mapFeature()});
        // The X window's id itself travels in the data pointer; it is not the address of a
        // variable.
        if (withParent)
            f.push_back({LV2_UI__parent, reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent))});
        f.push_back({LV2_UI__resize, &resize});
        f.push_back({LV2_UI__touch, &touch});
        f.push_back({LV2_UI__idleInterface, nullptr});
        // Done after the last push_back: a growing vector moves its elements, and pointers taken
        // earlier would dangle.
        for (auto& feature : f) out.p.push_back(&feature);
        // LV2 feature arrays end with a null pointer.
        out.p.push_back(nullptr);
    }
    // Instantiates as a host does, through the binary's descriptor.
    LV2UI_Handle instantiate(bool withParent = true, bool withMap = true) {
        // The list itself lives just for this call. The resize and touch structures it points to
        // are members and last as long as the fixture.
        Features features;
        hostFeatures(features, withParent, withMap);
        return descriptor->instantiate(descriptor, brondel::lv2::kPluginUri, "", &Lv2Ui::writeFn, this,
                                       &widget, features.p.data());
    }
    // Fetches the idle interface before the first idleSome(), which calls through it. The idle
    // rounds at the end let the editor finish what opening set off, such as its first message.
    void open() {
        handle = instantiate();
        ASSERT_NE(handle, nullptr);
        idleInterface =
            static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
        ASSERT_NE(idleInterface, nullptr);
        idleSome();
    }
    // May be called twice: the handle is nulled, so TearDown does not clean up an editor that a
    // test has closed itself.
    void closeUi() {
        if (handle) descriptor->cleanup(handle);
        handle = nullptr;
    }
    // Needs an editor made by open(), since it uses `idleInterface` and `handle`. XSync makes sure
    // the server has handled the requests sent so far before the editor looks for events. A result
    // other than 0 from idle would mean that the UI was closed.
    void idleSome(int rounds = 20) {
        for (int i = 0; i < rounds; ++i) {
            XSync(x, False);
            EXPECT_EQ(idleInterface->idle(handle), 0) << "the window stays open";
            usleep(1000);
        }
    }
    void portEvent(std::uint32_t port, float value) {
        // Format 0 is LV2's plain float protocol, whose size must be that of one float.
        descriptor->port_event(handle, port, sizeof value, 0, &value);
    }
    void portEvent(const LV2_Atom* atom) {
        // The size counts the atom's header as well as its body: an Int atom with a 4-byte body is
        // passed as 8 + 4 = 12 bytes.
        descriptor->port_event(handle, brondel::lv2::kPortNotify,
                               static_cast<std::uint32_t>(sizeof(LV2_Atom) + atom->size),
                               world.urids().map(LV2_ATOM__eventTransfer), atom);
    }
    Window child() {
        Window root, par, *children = nullptr;
        unsigned n = 0;
        Window c = 0;
        // XQueryTree lists children from bottom to top, so the last one is the topmost. Without
        // children the result stays 0, which the tests use to tell that no editor window exists.
        if (XQueryTree(x, parent, &root, &par, &children, &n) && n > 0) c = children[n - 1];
        if (children) XFree(children);
        return c;
    }
    // The pixels of `b` row by row, for comparing two states of a control. The result is empty
    // when the image could not be taken.
    std::vector<std::uint32_t> region(const Box& b) {
        std::vector<std::uint32_t> pixels;
        XImage* im = XGetImage(x, child(), b.x, b.y, static_cast<unsigned>(b.w), static_cast<unsigned>(b.h),
                               AllPlanes, ZPixmap);
        if (!im) return pixels;
        for (int j = 0; j < b.h; ++j)
            for (int i = 0; i < b.w; ++i) pixels.push_back(static_cast<std::uint32_t>(XGetPixel(im, i, j)));
        XDestroyImage(im);
        return pixels;
    }
    void send(int type, int px, int py, unsigned button, unsigned state) {
        sendPointer(x, child(), xtest, type, px, py, button, state);
    }
    // Dragging up `dy` pixels in four steps.
    void drag(int px, int py, int dy) {
        send(ButtonPress, px, py, Button1, 0);
        idleSome(5);
        for (int i = 1; i <= 4; ++i) {
            // With dy = 20 the pointer goes to 5, 10, 15 and 20 pixels above the start. The button
            // mask marks the moves as made with the button held.
            send(MotionNotify, px, py - dy * i / 4, 0, Button1Mask);
            idleSome(3);
        }
        send(ButtonRelease, px, py - dy, Button1, Button1Mask);
        idleSome(10);
    }
    void click(int px, int py) {
        send(ButtonPress, px, py, Button1, 0);
        // Lets the editor handle the press before the release is sent.
        idleSome(10);
        send(ButtonRelease, px, py, Button1, Button1Mask);
        idleSome(10);
    }
    std::vector<Write> writesTo(std::uint32_t port) const {
        // Returns copies, which outlast a later clearing of `writes`.
        std::vector<Write> out;
        for (const Write& w : writes)
            if (w.port == port) out.push_back(w);
        return out;
    }
    // The patch:Set messages written to the control port, by property.
    std::vector<const Write*> patchSets(const char* property) {
        // These point into `writes`, so they have to be used before it is cleared or takes in
        // another message.
        std::vector<const Write*> out;
        for (const Write& w : writes) {
            // Skips float writes and other ports before reading the bytes as an object, since a
            // float has no atom header.
            if (w.port != brondel::lv2::kPortControl ||
                w.protocol != world.urids().map(LV2_ATOM__eventTransfer))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(w.atom());
            if (object->body.otype != world.urids().map(LV2_PATCH__Set)) continue;
            const LV2_Atom* p = nullptr;
            // The closing 0 ends the list of key and pointer pairs. A message without this
            // property leaves p null.
            lv2_atom_object_get(object, world.urids().map(LV2_PATCH__property), &p, 0);
            if (p && reinterpret_cast<const LV2_Atom_URID*>(p)->body == world.urids().map(property))
                out.push_back(&w);
        }
        return out;
    }
    std::string skin() const { return bundleSkin("skin", binary); }

    lv2test::World world;
    Display* x = nullptr;
    Window parent = 0;
    Xtest xtest;
    std::string uiUri, binary;
    std::vector<std::string> requiredFeatures, extensions;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    std::vector<Write> writes;
    std::vector<std::pair<int, int>> resizes;
    std::vector<std::pair<std::uint32_t, bool>> touches;

    static void writeFn(LV2UI_Controller c, std::uint32_t port, std::uint32_t size, std::uint32_t protocol,
                        const void* buffer) {
        // The buffer is the caller's, so it is copied. The byte count is rounded up and one zeroed
        // word added: 20 bytes take (20 + 7) / 8 + 1 = 4 words. The extra word keeps data() usable
        // even for size 0.
        Write w{port, protocol, std::vector<std::uint64_t>((size + 7) / 8 + 1), size};
        std::memcpy(w.bytes.data(), buffer, size);
        static_cast<Lv2Ui*>(c)->writes.push_back(std::move(w));
    }
    // Notes the request and answers 0, LV2's success, without resizing the parent.
    static int resizeFn(LV2UI_Feature_Handle h, int width, int height) {
        static_cast<Lv2Ui*>(h)->resizes.emplace_back(width, height);
        return 0;
    }
    // Keeps the order of the calls: true when a control is grabbed, false when it is let go.
    static void touchFn(LV2UI_Feature_Handle h, std::uint32_t port, bool grabbed) {
        static_cast<Lv2Ui*>(h)->touches.emplace_back(port, grabbed);
    }
    LV2UI_Resize resize{this, resizeFn};
    LV2UI_Touch touch{this, touchFn};
};

TEST_F(Lv2Ui, OpensInTheHostsWindowAtTheSkinsSizeAndAsksThePluginForItsState) {
    // The description has to name the idle interface twice: as a feature the host must offer, and
    // below as extension data the host can ask for.
    EXPECT_NE(std::find(requiredFeatures.begin(), requiredFeatures.end(), LV2_UI__idleInterface),
              requiredFeatures.end());
    EXPECT_NE(std::find(extensions.begin(), extensions.end(), LV2_UI__idleInterface), extensions.end());
    open();
    ASSERT_NE(child(), 0u) << "the editor's window is a child of the host's";
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(widget), child()) << "the widget is that window";

    // The expected size is that of the skin's background picture, found from the folder the binary
    // lies in.
    const auto [width, height] =
        bmpSize(binary.substr(0, binary.find_last_of('/')) + "/Skins/skin/background.bmp");
    ASSERT_GT(width, 0);
    XWindowAttributes a{};
    XGetWindowAttributes(x, child(), &a);
    EXPECT_EQ(a.width, width);
    EXPECT_EQ(a.height, height);
    ASSERT_EQ(resizes.size(), 1u) << "the host is asked for room once";
    EXPECT_EQ(resizes[0], std::make_pair(width, height));

    // The first message asks the plug-in for what it holds; a plug-in instance answers it with its
    // program, controller map and parameters, which the editor takes in.
    ASSERT_FALSE(writes.empty());
    // A reference into `writes`, used up before the answers go to the editor further down, which
    // could make the vector grow.
    const Write& get = writes.front();
    EXPECT_EQ(get.port, brondel::lv2::kPortControl);
    EXPECT_EQ(get.protocol, world.urids().map(LV2_ATOM__eventTransfer));
    EXPECT_EQ(get.size, sizeof(LV2_Atom) + get.atom()->size);
    EXPECT_EQ(reinterpret_cast<const LV2_Atom_Object*>(get.atom())->body.otype,
              world.urids().map(LV2_PATCH__Get));
    lv2test::Instance dsp(world);
    std::map<std::string, int> told;
    std::vector<std::vector<std::uint64_t>> answer;
    auto take = [&] {
        for (const auto& n : dsp.notifications()) ++told[n.first];
        dsp.eachNotifyEvent([&](const LV2_Atom* atom) {
            // Copied in whole 64-bit words, because the atoms are handed to the editor after
            // further blocks have run.
            const std::size_t size = sizeof(LV2_Atom) + atom->size;
            answer.emplace_back((size + 7) / 8);
            std::memcpy(answer.back().data(), atom, size);
        });
    };
    dsp.event(get.atom());
    dsp.run(256); // the parameters at once, the program from the worker
    take();
    dsp.runWorker();
    dsp.run(256);
    take();
    EXPECT_EQ(told[brondel::lv2::kProgramUri], 1);
    // Counted over both blocks, so a parameter told again in the second one would make the sum too
    // high.
    EXPECT_EQ(told[brondel::lv2::kParameterUri], brondel::kNumParams);
    // An echo of any of the answers would raise this count.
    const std::size_t before = writes.size();
    for (const auto& atom : answer) portEvent(reinterpret_cast<const LV2_Atom*>(atom.data()));
    idleSome();
    EXPECT_EQ(writes.size(), before) << "what the plug-in told is not written back to it";
}

TEST_F(Lv2Ui, ControlsFollowPortEventsAndWriteTheirPortsWhenMoved) {
    open();
    const Box knob = elementBox(skin(), "knob", kCutoff);
    writes.clear();
    portEvent(kCutoff, toPort(kCutoff, 0.0f));
    idleSome();
    const std::vector<std::uint32_t> low = region(knob);
    portEvent(kCutoff, toPort(kCutoff, 1.0f));
    idleSome();
    // Should both pictures fail, two empty vectors would be equal and the check would fail too.
    EXPECT_NE(region(knob), low) << "a port event moves the control";
    // The start of the drag below: 0.2 + 60 / 200 = 0.5, the value checked at its end.
    portEvent(kCutoff, toPort(kCutoff, 0.2f));
    idleSome();
    EXPECT_TRUE(writesTo(kCutoff).empty()) << "a port event is not echoed back";

    // Dragging up 60 pixels moves a knob by 60 / 200 of its range.
    send(ButtonPress, knob.cx(), knob.cy(), Button1, 0);
    idleSome(10);
    for (int i = 1; i <= 6; ++i) {
        send(MotionNotify, knob.cx(), knob.cy() - 10 * i, 0, Button1Mask);
        idleSome(5);
    }
    send(ButtonRelease, knob.cx(), knob.cy() - 60, Button1, Button1Mask);
    idleSome(10);
    const std::vector<Write> moved = writesTo(kCutoff);
    ASSERT_FALSE(moved.empty()) << "the move is written to the cutoff's port";
    for (const Write& w : moved) {
        EXPECT_EQ(w.protocol, 0u) << "float protocol";
        EXPECT_EQ(w.size, sizeof(float));
    }
    // toPort() turns the 0 to 1 value into the port's own range, so the tolerance is scaled as
    // well: one hundredth of that range.
    EXPECT_NEAR(moved.back().value(), toPort(kCutoff, 0.5f),
                0.01f * (brondel::lv2::portMaximum(kCutoff) - brondel::lv2::portMinimum(kCutoff)));
    ASSERT_GE(touches.size(), 2u) << "the drag is one gesture";
    // The first call has to be the grab and the last one the release; repeated calls in between
    // would pass.
    EXPECT_EQ(touches.front(), std::make_pair(std::uint32_t(kCutoff), true));
    EXPECT_EQ(touches.back(), std::make_pair(std::uint32_t(kCutoff), false));
}

TEST_F(Lv2Ui, AnActionSendsAPatchSetThePluginAccepts) {
    open();
    // The editor's copy differs from the plug-in in the cutoff; the action sends the editor's record.
    portEvent(kCutoff, toPort(kCutoff, 0.75f));
    idleSome();
    writes.clear();
    const Box standard = elementBox(skin(), "kick", brondel::kTagEqualTemperament);
    send(ButtonPress, standard.x + 4, standard.y + 4, Button1, 0);
    idleSome(10);
    send(ButtonRelease, standard.x + 4, standard.y + 4, Button1, Button1Mask);
    idleSome(10);
    const std::vector<const Write*> sets = patchSets(brondel::lv2::kProgramUri);
    ASSERT_EQ(sets.size(), 1u) << "equal temperament sends the program record";
    const Write& set = *sets[0];
    EXPECT_EQ(set.size, sizeof(LV2_Atom) + set.atom()->size);
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(reinterpret_cast<const LV2_Atom_Object*>(set.atom()),
                        world.urids().map(LV2_PATCH__value), &value, 0);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, world.urids().map(LV2_ATOM__Chunk));
    // The record travels as raw bytes, so the size has to match exactly for the copying done with
    // it below.
    EXPECT_EQ(value->size, sizeof(brondel::ProgramRecord));

    lv2test::Instance dsp(world);
    dsp.event(set.atom());
    dsp.run(256);
    EXPECT_EQ(dsp.pendingJobs(), 1u) << "run hands the message to the worker";
    dsp.runWorker();
    // The job was done between the blocks; this block tells its result, which the loop below
    // reads.
    dsp.run(256);
    bool applied = false;
    for (const auto& [property, atom] : dsp.notifications()) {
        if (property != brondel::lv2::kProgramUri || atom->size != sizeof(brondel::ProgramRecord)) continue;
        brondel::ProgramRecord r;
        std::memcpy(static_cast<void*>(&r), LV2_ATOM_BODY_CONST(atom), sizeof r);
        // This instance never got the port event, so 0.75 can have come only from the editor's
        // record. The record holds the 0 to 1 value, not the port's, and the tolerance allows for
        // rounding in the conversion both ways.
        EXPECT_NEAR(r.params[kCutoff], 0.75f, 1e-4f);
        applied = true;
    }
    EXPECT_TRUE(applied) << "the plug-in applied the record and told it back";
}

// Learning: the editor arms the plug-in, which hears the MIDI; what the plug-in learned comes back,
// and the editor's panel and map follow (the editor keeps the map by sending it).
TEST_F(Lv2Ui, LearnArmsThePluginAndTheLearnedControllerComesBack) {
    open();
    lv2test::Instance dsp(world);
    dsp.patchSet(brondel::lv2::kCcMapUri, [](LV2_Atom_Forge& f) { lv2_atom_forge_string(&f, "", 0); });
    dsp.run(256);
    dsp.runWorker();

    // Moving the cutoff makes it the panel's parameter; Learn arms it.
    const Box knob = elementBox(skin(), "knob", kCutoff);
    drag(knob.cx(), knob.cy(), 20);
    writes.clear();
    const Box learn = elementBox(skin(), "onoff", brondel::kTagLearn);
    click(learn.x + 4, learn.y + 4);
    const std::vector<const Write*> arms = patchSets(brondel::lv2::kLearnUri);
    ASSERT_EQ(arms.size(), 1u);
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(reinterpret_cast<const LV2_Atom_Object*>(arms[0]->atom()),
                        world.urids().map(LV2_PATCH__value), &value, 0);
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(value->type, world.urids().map(LV2_ATOM__Int));
    // The message carries the index of the parameter to learn.
    EXPECT_EQ(reinterpret_cast<const LV2_Atom_Int*>(value)->body, kCutoff);

    dsp.event(arms[0]->atom());
    dsp.run(256);
    dsp.runWorker();
    // Controller 74 with value 10 on the first channel. The map sent by the editor must later pair
    // this number with the cutoff.
    dsp.midi(0, {0xB0, 74, 10});
    bool learned = false;
    // What was learned may take several passes between run and worker to come back, so the loop
    // tries up to 100 times and ends at the first success.
    for (int block = 0; block < 100 && !learned; ++block) {
        dsp.run(256);
        dsp.runWorker();
        dsp.run(256);
        dsp.eachNotifyEvent([&](const LV2_Atom* atom) {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(atom);
            const LV2_Atom* p = nullptr;
            lv2_atom_object_get(object, world.urids().map(LV2_PATCH__property), &p, 0);
            // Or-ed in, so that a later message in the same block cannot undo the find.
            learned |= p && reinterpret_cast<const LV2_Atom_URID*>(p)->body ==
                                world.urids().map(brondel::lv2::kLearnedUri);
            // Every message goes on to the editor, not just the one looked for, as a host would
            // pass them.
            portEvent(atom);
        });
    }
    ASSERT_TRUE(learned) << "the plug-in tells what it learned";
    // Cleared after the messages were passed on, so what is counted next is sent while the editor
    // idles and not from within port_event.
    writes.clear();
    idleSome();
    const std::vector<const Write*> maps = patchSets(brondel::lv2::kCcMapUri);
    ASSERT_EQ(maps.size(), 1u) << "the editor keeps the changed map by sending it";
    value = nullptr; // lv2_atom_object_get fills only null pointers
    lv2_atom_object_get(reinterpret_cast<const LV2_Atom_Object*>(maps[0]->atom()),
                        world.urids().map(LV2_PATCH__value), &value, 0);
    ASSERT_NE(value, nullptr);
    EXPECT_NE(
        std::string(static_cast<const char*>(LV2_ATOM_BODY_CONST(value))).find("cc=\"74\" param=\"19\""),
        std::string::npos)
        << static_cast<const char*>(LV2_ATOM_BODY_CONST(value));

    // Unassigning every controller reaches the playing table at once.
    writes.clear();
    const Box clearAll = elementBox(skin(), "kick", brondel::kTagUnassignAll);
    click(clearAll.x + 4, clearAll.y + 4);
    const std::vector<const Write*> cleared = patchSets(brondel::lv2::kCcMapUri);
    ASSERT_EQ(cleared.size(), 1u);
    value = nullptr;
    lv2_atom_object_get(reinterpret_cast<const LV2_Atom_Object*>(cleared[0]->atom()),
                        world.urids().map(LV2_PATCH__value), &value, 0);
    ASSERT_NE(value, nullptr);
    // Not one assignment may be left, whatever its controller number.
    EXPECT_EQ(std::string(static_cast<const char*>(LV2_ATOM_BODY_CONST(value))).find("cc="),
              std::string::npos);

    // Closing the editor while armed stops learning in the plug-in.
    drag(knob.cx(), knob.cy(), 20);
    click(learn.x + 4, learn.y + 4);
    // Drops the message that armed the plug-in again, which has the same property as the one
    // expected from closing.
    writes.clear();
    closeUi();
    const std::vector<const Write*> stops = patchSets(brondel::lv2::kLearnUri);
    ASSERT_EQ(stops.size(), 1u);
    value = nullptr;
    lv2_atom_object_get(reinterpret_cast<const LV2_Atom_Object*>(stops[0]->atom()),
                        world.urids().map(LV2_PATCH__value), &value, 0);
    ASSERT_NE(value, nullptr);
    // Arming sent the parameter's index, 19; stopping sends -1.
    EXPECT_EQ(reinterpret_cast<const LV2_Atom_Int*>(value)->body, -1);
}

// Loads run in the plug-in's worker, so whether the set the browser asked for loaded comes later,
// with the record the plug-in then holds. Built into the test here (not loaded from the bundle), so
// that the editor's message reaches the test instead of a modal box.
TEST_F(Lv2Ui, ASoundSetThePluginCouldNotLoadIsToldAndTheLayerGetsBackWhatItHeld) {
    using brondel::ProgramRecord;
    // Hides the fixture's member of the same name, the handle of the loaded binary, which TearDown
    // still closes.
    testsupport::TempDir library("brondel-lv2-ui-library");
    library.write("Bass/Broken.ZARNsnd", std::string("not a sound set"));
    library.write("Bass/Good.ZARNsnd", std::string("not read here either"));
    // In a parent never shown: what the open has to say (the wizard files are not beside this test)
    // waits for a window that can be seen; what comes later goes to the test's handler.
    const Window shown = parent;
    // Put into the member because hostFeatures() reads it from there. The window from SetUp is put
    // back at the end, for TearDown to destroy.
    parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1200, 800, 0, 0, 0);
    XSync(x, False);
    Features features;
    hostFeatures(features);
    const std::string skins = std::string(BRONDEL_LV2_BUNDLE) + "Skins";
    const std::string libraryFolder = library.str();
    // Holds plain pointers into the two strings above, so these have to be named variables that
    // outlast the call.
    const brondel::EditorFolders folders{skins.c_str(), libraryFolder.c_str()};
    // `handle` and `idleInterface` stay null in this test, so it calls the editor directly and not
    // through idleSome() or the fixture's portEvent().
    std::unique_ptr<brondel::lv2::Lv2Editor> ui(
        brondel::lv2::Lv2Editor::create(&Lv2Ui::writeFn, this, features.p.data(), &widget, &folders));
    ASSERT_NE(ui, nullptr);
    std::vector<std::string> messages;
    platform::setMessageBoxHandler(
        [](void* user, const char* text, const char*) {
            static_cast<std::vector<std::string>*>(user)->push_back(text);
        },
        &messages);
    // Chooses a file as the browser would. `writes` is cleared just before the pick, so that
    // sentRecord() finds what the pick sent.
    auto pick = [&](const char* file) {
        brondel::myTreeNode* node = ui->editor()->findSoundSet("Bass", file);
        ASSERT_NE(node, nullptr) << file;
        writes.clear();
        ui->editor()->pickSoundSet(node);
    };
    auto sentRecord = [&] {
        ProgramRecord r;
        const std::vector<const Write*> sets = patchSets(brondel::lv2::kProgramUri);
        // EXPECT, since ASSERT cannot be used in a function that returns a value. With no message
        // the default record is returned, and the caller's check of the name fails.
        EXPECT_EQ(sets.size(), 1u);
        if (sets.empty()) return r;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get(reinterpret_cast<const LV2_Atom_Object*>(sets.back()->atom()),
                            world.urids().map(LV2_PATCH__value), &value, 0);
        if (value && value->size == sizeof r)
            std::memcpy(static_cast<void*>(&r), LV2_ATOM_BODY_CONST(value), sizeof r);
        return r;
    };
    // The plug-in's answer: the record it holds, then why each layer did not load.
    auto answer = [&](const ProgramRecord& r, const char* why) {
        // Aligned because the editor reads the atoms in place. Both messages use this buffer in
        // turn, so each has to fit in it alone.
        alignas(8) unsigned char buffer[8192];
        LV2_Atom_Forge f;
        lv2_atom_forge_init(&f, world.urids().mapFeature());
        auto set = [&](const char* property, auto&& body) {
            // Starts again at the front, overwriting the message before, which has been delivered
            // by then.
            lv2_atom_forge_set_buffer(&f, buffer, sizeof buffer);
            LV2_Atom_Forge_Frame frame;
            auto* atom = reinterpret_cast<LV2_Atom*>(
                lv2_atom_forge_object(&f, &frame, 0, world.urids().map(LV2_PATCH__Set)));
            lv2_atom_forge_key(&f, world.urids().map(LV2_PATCH__property));
            lv2_atom_forge_urid(&f, world.urids().map(property));
            lv2_atom_forge_key(&f, world.urids().map(LV2_PATCH__value));
            body();
            lv2_atom_forge_pop(&f, &frame);
            // atom->size grows while the body is forged, so it is read after the message is
            // complete.
            ui->portEvent(brondel::lv2::kPortNotify,
                          static_cast<std::uint32_t>(sizeof(LV2_Atom) + atom->size),
                          world.urids().map(LV2_ATOM__eventTransfer), atom);
        };
        set(brondel::lv2::kProgramUri, [&] {
            lv2_atom_forge_atom(&f, sizeof r, world.urids().map(LV2_ATOM__Chunk));
            lv2_atom_forge_write(&f, &r, sizeof r);
        });
        set(brondel::lv2::kLayerErrorsUri, [&] {
            LV2_Atom_Forge_Frame tuple;
            lv2_atom_forge_tuple(&f, &tuple);
            // One string for each layer, so the place in the tuple tells the layer. A reason is
            // given for layer 0 alone, the one this test loads.
            for (int layer = 0; layer < brondel::kNumLayers; ++layer) {
                const char* text = layer == 0 ? why : "";
                lv2_atom_forge_string(&f, text, static_cast<std::uint32_t>(std::strlen(text)));
            }
            lv2_atom_forge_pop(&f, &tuple);
        });
        // The editor idles after both messages are in, so it has the record and the reasons
        // together.
        ui->idle();
    };

    pick("Good.ZARNsnd");
    const ProgramRecord good = sentRecord();
    ASSERT_STREQ(good.layerSound[0], "Good.ZARNsnd");
    answer(good, "");
    EXPECT_TRUE(messages.empty()) << "a set that loaded says nothing";

    pick("Broken.ZARNsnd");
    const ProgramRecord broken = sentRecord();
    ASSERT_STREQ(broken.layerSound[0], "Broken.ZARNsnd");
    // An answer to an earlier message, still naming the set before, is not the outcome of this load.
    writes.clear();
    answer(good, "The file has no sound-set header.");
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(patchSets(brondel::lv2::kProgramUri).empty());
    // The plug-in's answer to it, with the suffix its load kept.
    ProgramRecord held = broken;
    brondel::copyField(held.layerSound[0], brondel::kPathSize, "Broken.ZARNsnd");
    answer(held, "The file has no sound-set header.");
    ASSERT_EQ(messages.size(), 1u) << "the failed load is told once";
    EXPECT_NE(messages[0].find("could not be loaded"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("The file has no sound-set header."), std::string::npos) << messages[0];
    // `writes` was last cleared before the outdated answer, which sent nothing, so the single
    // record found here is the one that gives the set back.
    const ProgramRecord back = sentRecord();
    EXPECT_STREQ(back.layerSound[0], "Good.ZARNsnd") << "the layer is given back the set it held";
    EXPECT_EQ(back.layerType[0], good.layerType[0]);
    // The answer to giving it back is no new message.
    answer(back, "");
    EXPECT_EQ(messages.size(), 1u);

    // The editor goes before the window it was opened in, the same order as in TearDown.
    ui.reset();
    // The handler points at `messages`, a local of this test, and must not outlast it.
    platform::setMessageBoxHandler(nullptr, nullptr);
    XDestroyWindow(x, parent);
    parent = shown;
}

TEST_F(Lv2Ui, RefusesToOpenWithoutAParentWindowOrAUridMap) {
    // Calls instantiate() and not open(), so `handle` stays null and TearDown has no editor to
    // clean up. Each call leaves out one feature, so each refusal has a single cause.
    EXPECT_EQ(instantiate(false, true), nullptr);
    EXPECT_EQ(instantiate(true, false), nullptr);
    EXPECT_EQ(child(), 0u) << "no window was left behind";
}

} // namespace
