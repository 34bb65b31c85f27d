// The built plug-in's editor as a host shows it, under a private X server: the size asked before the
// window opens, the editor in a child of the host's window through effEditOpen, a knob dragged with
// real X events reaching the host as automation inside begin/end gestures, automation from another
// thread moving the control, the skin selector choosing the large skin, and fifty openings without a
// leak. Screenshots of both factory skins are saved in the test output folder.
#include "WindowHost.h"

#include "support/HeapCounter.h"

namespace {

using namespace windowtest;

constexpr int kCutoff = 19;

using EditorWindow = WindowFixture;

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
    // the middle of the window, which waits inside the host's idle until the user presses Return.
    // Return while the list is still open would pick the entry already chosen.
    std::atomic<bool> answered{false};
    Typist user;
    answerDialog({XK_Return}, 450, 300, user, &answered);
    click(selector.x + 20, selector.y + selector.h + 7);
    answered = true;
    user.thread.join();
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
    ASSERT_EQ(a.width, 1800);
    ASSERT_EQ(a.height, 1200);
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
    for (int i = 0; i < 50; ++i) XCloseDisplay(XOpenDisplay(xvfb()->display().c_str()));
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
