// The frame's drawing: order of addition, redraw of dirty regions with what lies behind them, idle that
// draws nothing when nothing changed, and a picture of every standard control for a person to look at.
#include "GuiTestSupport.h"

#include "gui/Frame.h"
#include "gui/GUIEditor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace gui;

namespace {

// Counts its draws and paints a colour (magenta left out when transparent, like a bitmap would).
struct Probe : CView {
    Probe(const CRect& r, CColor c) : CView(r), colour(c) {}
    void draw(CDrawContext* context) override {
        ++draws;
        context->setFillColor(colour);
        CRect inner = size_;
        if (getTransparency()) inner.inset(2, 2);
        context->fillRect(inner);
    }
    CColor colour;
    int draws = 0;
};

TEST(Frame, IdleWithNothingDirtyDrawsNothing) {
    CFrame frame(CRect(0, 0, 100, 100));
    auto* p = new Probe(CRect(10, 10, 30, 30), kRedCColor);
    frame.addView(p);
    frame.idle();
    EXPECT_EQ(p->draws, 1);
    for (int i = 0; i < 50; ++i) frame.idle();
    EXPECT_EQ(p->draws, 1);
    p->invalid();
    frame.idle();
    EXPECT_EQ(p->draws, 2);
}

TEST(Frame, DirtyViewIsRedrawnWithWhatLiesBehindAndAbove) {
    CFrame frame(CRect(0, 0, 100, 100));
    CBitmap* bg = new CBitmap(100, 100, kBlueCColor);
    frame.setBackground(bg);
    bg->forget();
    auto* under = new Probe(CRect(10, 10, 50, 50), kGreenCColor);
    auto* over = new Probe(CRect(30, 30, 40, 40), kRedCColor);
    auto* far = new Probe(CRect(80, 80, 90, 90), kWhiteCColor);
    frame.addView(under);
    frame.addView(over);
    frame.addView(far);
    frame.idle();
    under->setTransparency(true); // now shows the background at its rim
    frame.idle();
    EXPECT_EQ(under->draws, 2);
    EXPECT_EQ(over->draws, 2) << "the view above is drawn again over it";
    EXPECT_EQ(far->draws, 1) << "views elsewhere are left alone";
    const PixelBuffer& img = frame.getImage();
    EXPECT_EQ(img.pixel(10, 10), 0x0000FFu) << "the rim shows the background bitmap";
    EXPECT_EQ(img.pixel(20, 20), 0x00FF00u);
    EXPECT_EQ(img.pixel(35, 35), 0xFF0000u) << "later views lie on top";
}

TEST(Frame, MovingAViewRedrawsWhereItWas) {
    CFrame frame(CRect(0, 0, 100, 100));
    auto* p = new Probe(CRect(0, 0, 10, 10), kWhiteCColor);
    frame.addView(p);
    frame.idle();
    p->setViewSize(CRect(50, 50, 60, 60));
    frame.idle();
    EXPECT_EQ(frame.getImage().pixel(5, 5), 0u);
    EXPECT_EQ(frame.getImage().pixel(55, 55), 0xFFFFFFu);
    frame.removeView(p);
    frame.idle();
    EXPECT_EQ(frame.getImage().pixel(55, 55), 0u);
}

TEST(Frame, ListenerDrawingAtOnceIsRepairedBeforeShowing) {
    // A listener that paints straight into the context; the frame redraws the control properly.
    struct Painter : CControlListener {
        void valueChanged(CDrawContext* c, CControl* control) override {
            ASSERT_NE(c, nullptr);
            c->setFillColor(kYellowCColor);
            c->fillRect(control->getViewSize());
        }
    } painter;
    CFrame frame(CRect(0, 0, 50, 50));
    CBitmap* two = new CBitmap(10, 20, kRedCColor);
    auto* b = new COnOffButton(CRect(0, 0, 10, 10), &painter, 1, two);
    two->forget();
    frame.addView(b);
    frame.idle();
    frame.onMouseDown({5, 5}, kLButton);
    frame.onMouseUp({5, 5}, kLButton);
    frame.idle();
    EXPECT_EQ(frame.getImage().pixel(5, 5), 0xFF0000u);
}

TEST(Frame, DemoFrameWithEveryControlIsSavedAsAPicture) {
    guitest::DemoBitmaps bitmaps;
    guitest::RecordingListener listener;
    CFrame frame(CRect(0, 0, 900, 600));
    guitest::buildDemoFrame(frame, bitmaps, &listener);
    frame.idle();
    const std::string path = guitest::outputPath("gui-demo-frame.png");
    ASSERT_TRUE(guitest::savePng(frame.getImage(), path));
    EXPECT_TRUE(std::ifstream(path).good());
    // The same frame with its option menu open and its splash shown.
    for (int i = 0; i < frame.getNbViews(); ++i)
        if (auto* m = dynamic_cast<COptionMenu*>(frame.getView(i))) m->openPopup();
    frame.idle();
    guitest::savePng(frame.getImage(), guitest::outputPath("gui-demo-frame-menu.png"));
    frame.onMouseDown({10, 10}, kLButton); // closes the menu
    frame.onMouseUp({10, 10}, kLButton);
    frame.onMouseDown({720, 60}, kLButton); // the splash area
    frame.onMouseUp({720, 60}, kLButton);
    frame.idle();
    guitest::savePng(frame.getImage(), guitest::outputPath("gui-demo-frame-splash.png"));
    EXPECT_EQ(frame.getImage().pixel(450, 300), 0xF0ECDCu) << "the splash bitmap is shown";
    // The knob drawn over its piece of the background: a pixel at its corner matches the background.
    EXPECT_EQ(frame.getImage().pixel(41, 61), bitmaps.background->pixels().pixel(41, 61));
}

TEST(Frame, NoWindowMeansTheX11LibraryIsNeverLoaded) {
    // The plug-in must load on machines without X: nothing here may pull libX11 in.
    CFrame frame(CRect(0, 0, 10, 10));
    frame.idle();
    std::ifstream maps("/proc/self/maps");
    if (!maps) GTEST_SKIP() << "no /proc/self/maps";
    std::string line;
    while (std::getline(maps, line)) EXPECT_EQ(line.find("libX11"), std::string::npos) << line;
}

// A minimal editor on the toolkit, as the skin editor will be.
struct TestEditor : AEffGUIEditor {
    explicit TestEditor(vst::AudioEffect* e) : AEffGUIEditor(e) {
        rect.right = 300;
        rect.bottom = 200;
    }
    bool open(void* parent) override {
        AEffGUIEditor::open(parent);
        frame = new CFrame(CRect(0, 0, rect.right, rect.bottom), parent, this);
        frame->addView(new COnOffButton(CRect(0, 0, 10, 10), nullptr, 1, nullptr));
        return true;
    }
};

std::vector<vst::int32> hostCalls;
intptr_t recordingHost(vst::AEffect*, vst::int32 opcode, vst::int32 index, intptr_t, void*, float) {
    hostCalls.push_back(opcode * 1000 + index);
    return opcode == vst::audioMasterVersion ? 2400 : 0;
}

TEST(GUIEditor, ScalesItsRectangleAndForwardsGesturesToTheHost) {
    vst::AudioEffectX effect(recordingHost, 1, 4);
    TestEditor editor(&effect);
    vst::ERect* r = nullptr;
    ASSERT_TRUE(editor.getRect(&r));
    EXPECT_EQ(r->right, 300);
    editor.setScaleFactor(1.5);
    ASSERT_TRUE(editor.getRect(&r));
    EXPECT_EQ(r->right, 450);
    EXPECT_EQ(r->bottom, 300);
    editor.setScaleFactor(100.0);
    EXPECT_EQ(editor.getScaleFactor(), 4.0) << "kept within reason";
    hostCalls.clear();
    editor.beginEdit(3);
    editor.endEdit(3);
    EXPECT_EQ(hostCalls, (std::vector<vst::int32>{vst::audioMasterBeginEdit * 1000 + 3,
                                                  vst::audioMasterEndEdit * 1000 + 3}));
}

TEST(GUIEditor, OpenCloseWithoutAWindowAndKnobMode) {
    vst::AudioEffectX effect(recordingHost, 1, 4);
    TestEditor editor(&effect);
    EXPECT_FALSE(editor.isOpen());
    editor.open(nullptr); // an off-screen frame
    ASSERT_TRUE(editor.isOpen());
    EXPECT_FALSE(editor.getFrame()->hasWindow());
    editor.idle();
    EXPECT_TRUE(editor.onKeyDown(0, kKeyEscape, 0) == false);
    editor.close();
    EXPECT_FALSE(editor.isOpen());
    EXPECT_TRUE(editor.setKnobMode(kLinearMode));
    EXPECT_EQ(AEffGUIEditor::getKnobMode(), kLinearMode);
    editor.setKnobMode(99); // ignored
    EXPECT_EQ(AEffGUIEditor::getKnobMode(), kLinearMode);
    AEffGUIEditor::setGlobalKnobMode(kCircularMode);
}

} // namespace
