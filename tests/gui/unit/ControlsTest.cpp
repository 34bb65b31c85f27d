// Controls' values under simulated mouse sequences, through the frame as a window would feed it.
#include "GuiTestSupport.h"

#include "gui/Controls.h"
#include "gui/Frame.h"
#include "gui/GUIEditor.h"

#include <gtest/gtest.h>

using namespace gui;
using guitest::RecordingListener;

namespace {

// Shared setting for the mouse tests: one frame, a listener that records reports, and three
// bitmaps. The tests allocate controls, hand them to the frame with addView() and do not delete
// them. The bitmaps are the fixture's own references.
struct ControlsFixture : ::testing::Test {
    CFrame frame{CRect(0, 0, 400, 300)};
    RecordingListener listener;
    CBitmap* strip = new CBitmap(20, 200, kGreyCColor); // 10 images of 20
    CBitmap* handle = new CBitmap(10, 10, kWhiteCColor);
    CBitmap* twoImages = new CBitmap(30, 20, kGreyCColor);

    ~ControlsFixture() override {
        // This body runs before the members are destroyed, so the frame and its controls still
        // exist here; controls that use these bitmaps need references of their own.
        for (CBitmap* b : {strip, handle, twoImages}) b->forget();
        // The knob mode is global, so a test that chose linear mode would otherwise change the
        // tests that run after it.
        AEffGUIEditor::setGlobalKnobMode(kCircularMode);
    }
    // Plays press, evenly spaced moves and release. The last move (i == steps) lands exactly on
    // the end point, so rounding on the way does not change where the drag finishes. The buttons
    // value also carries modifiers such as kShift.
    void drag(CPoint from, CPoint to, int buttons = kLButton, int steps = 4) {
        frame.onMouseDown(from, buttons);
        for (int i = 1; i <= steps; ++i)
            frame.onMouseMoved({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps},
                               buttons);
        frame.onMouseUp(to, buttons);
    }
    // Press and release at one point with no move between, so what a test sees comes from those
    // two events alone.
    void click(CPoint at, int buttons = kLButton) {
        frame.onMouseDown(at, buttons);
        frame.onMouseUp(at, buttons);
    }
};

TEST_F(ControlsFixture, KnobInLinearModeFollowsVerticalDrags) {
    AEffGUIEditor::setGlobalKnobMode(kLinearMode);
    auto* knob = new CKnob(CRect(100, 100, 140, 140), &listener, 7, nullptr, handle);
    knob->setValue(0.2f);
    frame.addView(knob);
    drag({120, 120}, {160, 70}); // 50 pixels up (sideways movement does not count)
    // The full range takes 200 pixels: 0.2 + 50 / 200 = 0.45.
    EXPECT_NEAR(knob->getValue(), 0.45f, 1e-4);
    ASSERT_FALSE(listener.changes.empty());
    EXPECT_EQ(listener.changes.back().tag, 7);
    // A drag is one gesture however many values it reports, so begin and end each come once.
    EXPECT_EQ(listener.begins, 1);
    EXPECT_EQ(listener.ends, 1);
    // 280 pixels down would be 1.4 times the range.
    drag({120, 120}, {120, 400}); // far down: stops at the minimum
    EXPECT_EQ(knob->getValue(), 0.0f);
}

TEST_F(ControlsFixture, ShiftDividesTheMovementByTheZoomFactor) {
    AEffGUIEditor::setGlobalKnobMode(kLinearMode);
    auto* knob = new CKnob(CRect(100, 100, 140, 140), &listener, 1, nullptr, nullptr);
    knob->setValue(0.5f);
    knob->setZoomFactor(4.0f);
    frame.addView(knob);
    drag({120, 120}, {120, 20}, kLButton | kShift);
    // With a zoom factor of 4 the range takes 800 pixels, so 100 pixels add 0.125 and the knob
    // ends at 0.625.
    EXPECT_NEAR(knob->getValue(), 0.5f + 100.0f / 200.0f / 4.0f, 1e-4);
    // Shift taken mid-drag goes on from where the value is, without a jump.
    frame.onMouseDown({120, 120}, kLButton);
    frame.onMouseMoved({120, 100}, kLButton); // +0.1
    // Same point, only Shift is new: the value must stay at 0.725. If the finer scale were applied
    // to the whole distance since the press, the 0.1 already gained would shrink to 0.025.
    frame.onMouseMoved({120, 100}, kLButton | kShift);
    frame.onMouseMoved({120, 60}, kLButton | kShift); // +40/800
    frame.onMouseUp({120, 60}, kLButton | kShift);
    // 0.625 before the drag, 0.1 from 20 coarse pixels and 0.05 from 40 fine ones: 0.775.
    EXPECT_NEAR(knob->getValue(), 0.625f + 0.1f + 0.05f, 1e-4);
}

TEST_F(ControlsFixture, ControlClickReturnsToTheDefaultValue) {
    auto* knob = new CKnob(CRect(100, 100, 140, 140), &listener, 3, nullptr, nullptr);
    auto* slider = new CSlider(CRect(10, 10, 110, 20), &listener, 4, 10, 100, handle, nullptr);
    knob->setValue(0.9f);
    knob->setDefaultValue(0.25f);
    slider->setValue(0.1f);
    frame.addView(knob);
    frame.addView(slider);
    click({120, 120}, kLButton | kControl);
    EXPECT_EQ(knob->getValue(), 0.25f);
    click({50, 15}, kLButton | kControl);
    EXPECT_EQ(slider->getValue(), 0.5f) << "0.5 unless another default is set";
    // One report for each reset. The setValue() calls above add none.
    EXPECT_EQ(listener.changes.size(), 2u);
    EXPECT_EQ(frame.getMouseCapture(), nullptr) << "a reset is not a drag";
}

TEST_F(ControlsFixture, WheelStepsAndFineWheelSteps) {
    auto* knob = new CKnob(CRect(100, 100, 140, 140), &listener, 3, nullptr, nullptr);
    knob->setValue(0.5f);
    knob->setWheelInc(0.1f);
    frame.addView(knob);
    frame.onWheel({120, 120}, 2.0f, 0);
    // Two steps of 0.1 from 0.5. The fine step below is a tenth of that, 0.01, which takes 0.7 to
    // 0.69.
    EXPECT_NEAR(knob->getValue(), 0.7f, 1e-5);
    frame.onWheel({120, 120}, -1.0f, kShift);
    EXPECT_NEAR(knob->getValue(), 0.69f, 1e-5);
    // 50 steps of 0.1 would add 5; the value stops at 1.
    frame.onWheel({120, 120}, 50.0f, 0);
    EXPECT_EQ(knob->getValue(), 1.0f);
    // The wheel has no press or release, so each of the three events is a complete gesture with
    // its own begin and end.
    EXPECT_EQ(listener.begins, 3);
    EXPECT_EQ(listener.ends, 3);
}

TEST_F(ControlsFixture, CircularKnobTakesTheAngleOfThePointer) {
    AEffGUIEditor::setGlobalKnobMode(kCircularMode);
    auto* knob = new CKnob(CRect(100, 100, 140, 140), &listener, 3, nullptr, nullptr);
    frame.addView(knob);
    // The knob's centre is (120, 120) and y grows downwards, so this point is right above it. No
    // movement is needed: in circular mode the press alone sets the value.
    click({120, 105}); // straight up: the middle of the sweep
    EXPECT_NEAR(knob->getValue(), 0.5f, 0.02f);
    click({135, 135}); // down right: the end
    EXPECT_NEAR(knob->getValue(), 1.0f, 0.02f);
    // The sweep leaves a gap at the bottom, where no angle stands for a value. Either end is
    // accepted, but nothing between them.
    click({120, 139}); // straight down, in the dead zone: stays at an end
    EXPECT_TRUE(knob->getValue() == 0.0f || knob->getValue() == 1.0f);
}

TEST_F(ControlsFixture, AnimatedKnobShowsTheImageOfItsValue) {
    auto* knob = new CAnimKnob(CRect(0, 0, 20, 20), &listener, 1, 10, 20, strip);
    frame.addView(knob);
    struct Case {
        float value;
        // Ten images make nine steps, and the nearest one is shown: 0.5 * 9 = 4.5 goes up to 5,
        // 0.05 * 9 = 0.45 stays at 0 and 0.06 * 9 = 0.54 becomes 1.
        int image;
    } cases[] = {{0.0f, 0}, {1.0f, 9}, {0.5f, 5}, {0.05f, 0}, {0.06f, 1}};
    for (auto c : cases) {
        knob->setValue(c.value);
        EXPECT_EQ(knob->currentImage(), c.image) << c.value;
    }
}

// One style and the corner points it must give. The low and high points trade places when the
// style puts the minimum at the other end.
struct SliderCase {
    const char* name;
    int style;
    CPoint low, high; // where the handle sits at value 0 and at value 1 (top-left)
};

class SliderStyles : public ::testing::TestWithParam<SliderCase> {};

TEST_P(SliderStyles, StyleBitsPlaceTheMinimum) {
    const SliderCase sc = GetParam();
    CFrame frame(CRect(0, 0, 300, 300));
    CBitmap* handle = new CBitmap(10, 10);
    const bool vertical = sc.style & kVertical;
    CRect size = vertical ? CRect(20, 20, 30, 120) : CRect(20, 20, 120, 30);
    // 20 and 110 are the handle's first and last positions in frame coordinates. The handle is 10
    // long, so at 110 it ends at 120, the slider's far edge.
    auto* s = new CSlider(size, nullptr, 1, 20, 110, handle, nullptr, {}, sc.style);
    // The test gives up its own reference at once; the slider must keep the bitmap alive, since
    // handleRect() is asked for below.
    handle->forget();
    frame.addView(s);
    s->setValue(0.0f);
    EXPECT_EQ(s->handleRect().topLeft(), sc.low);
    s->setValue(1.0f);
    EXPECT_EQ(s->handleRect().topLeft(), sc.high);
}

// Vertical without kTop or kBottom behaves like kBottom: the minimum is at y = 110, the lower end.
INSTANTIATE_TEST_SUITE_P(
    Slider, SliderStyles,
    ::testing::Values(SliderCase{"HorizontalLeft", kHorizontal | kLeft, {20, 20}, {110, 20}},
                      SliderCase{"HorizontalRight", kHorizontal | kRight, {110, 20}, {20, 20}},
                      SliderCase{"VerticalBottom", kVertical | kBottom, {20, 110}, {20, 20}},
                      SliderCase{"VerticalTop", kVertical | kTop, {20, 20}, {20, 110}},
                      SliderCase{"VerticalPlain", kVertical, {20, 110}, {20, 20}}),
    [](const auto& p) { return p.param.name; });

TEST_F(ControlsFixture, SliderJumpsToAClickAndDragsFromTheGrabPoint) {
    // Handle 10 wide travelling from 10 to 100 over a 100-pixel slider.
    auto* s =
        new CSlider(CRect(10, 10, 110, 20), &listener, 2, 10, 100, handle, nullptr, {}, kHorizontal | kLeft);
    frame.addView(s);
    frame.onMouseDown({60, 15}, kLButton); // beside the handle: it centres on the click
    // Half the handle (5) and the start of the travel (10) come off the click: 45 of 90 pixels, so
    // 0.5.
    EXPECT_NEAR(s->getValue(), (60 - 5 - 10) / 90.0f, 1e-4);
    frame.onMouseMoved({69, 15}, kLButton);
    EXPECT_NEAR(s->getValue(), (69 - 5 - 10) / 90.0f, 1e-4);
    // The press captured the mouse, so moves reach the slider even outside it, and the value is
    // held at 1.
    frame.onMouseMoved({300, 15}, kLButton); // outside the control: still dragging, up to the end
    EXPECT_EQ(s->getValue(), 1.0f);
    frame.onMouseUp({300, 15}, kLButton);
    // Grabbing the handle off-centre does not make it jump.
    s->setValue(0.0f);
    // The press lands 2 pixels inside the handle. That offset is kept, so the move to 21 counts as
    // 9 pixels of travel, a value of 0.1.
    frame.onMouseDown({12, 15}, kLButton);
    EXPECT_EQ(s->getValue(), 0.0f);
    frame.onMouseMoved({21, 15}, kLButton);
    EXPECT_NEAR(s->getValue(), 9 / 90.0f, 1e-4);
    // Shift scales only this last move: 90 pixels add 0.1 instead of the whole range, giving 0.2.
    frame.onMouseMoved({21 + 90, 15}, kLButton | kShift);
    EXPECT_NEAR(s->getValue(), 9 / 90.0f + 0.1f, 1e-4) << "Shift: 90 pixels are a tenth of the range";
    frame.onMouseUp({21 + 90, 15}, kLButton);
    EXPECT_EQ(listener.begins, listener.ends);
}

TEST_F(ControlsFixture, OnOffButtonFlipsOnEveryClick) {
    auto* b = new COnOffButton(CRect(0, 0, 30, 10), &listener, 9, twoImages);
    frame.addView(b);
    click({5, 5});
    EXPECT_EQ(b->getValue(), 1.0f);
    click({5, 5});
    EXPECT_EQ(b->getValue(), 0.0f);
    // A value set from code is not reported, which is why three clicks give exactly three changes
    // below.
    b->setValue(0.3f);
    click({5, 5});
    EXPECT_EQ(b->getValue(), 0.0f) << "anything but 0 counts as on";
    EXPECT_EQ(listener.changes.size(), 3u);
}

TEST_F(ControlsFixture, SwitchesPickThePositionUnderThePointer) {
    auto* v = new CVerticalSwitch(CRect(0, 0, 30, 30), &listener, 1, 3, 30, 3, strip);
    auto* h = new CHorizontalSwitch(CRect(100, 0, 160, 20), &listener, 2, 4, 20, 4, strip);
    frame.addView(v);
    frame.addView(h);
    // Three positions share 30 pixels, so each is 10 high: y = 25 is position 2 with value 2 / 2,
    // and y = 12 is position 1 with value 1 / 2.
    click({5, 25});
    EXPECT_EQ(v->getValue(), 1.0f);
    click({5, 12});
    EXPECT_EQ(v->getValue(), 0.5f);
    // Four positions of 15 pixels: x = 159 is 59 pixels in, position 3. The click at 120 is 20
    // pixels in, position 1, with value 1 / 3.
    drag({101, 5}, {159, 5});
    EXPECT_EQ(h->getValue(), 1.0f);
    EXPECT_EQ(h->currentPosition(), 3);
    click({120, 5});
    EXPECT_NEAR(h->getValue(), 1.0f / 3.0f, 1e-6);
    // One wheel step is one whole position, so the value goes from 0.5 to 0.
    frame.onWheel({5, 5}, -1.0f, 0);
    EXPECT_EQ(v->getValue(), 0.0f);
}

TEST_F(ControlsFixture, KickButtonReportsPressAndReleaseAndCancelsOutside) {
    auto* k = new CKickButton(CRect(0, 0, 30, 10), &listener, 5, 10, twoImages);
    frame.addView(k);
    click({5, 5});
    // A click inside reports twice, 1 for the press and 0 for the release, and leaves the button
    // at 0.
    ASSERT_EQ(listener.changes.size(), 2u);
    EXPECT_EQ(listener.changes[0].value, 1.0f);
    EXPECT_EQ(listener.changes[1].value, 0.0f);
    listener.changes.clear();
    frame.onMouseDown({5, 5}, kLButton);
    // Leaving the button changes its value but sends no report, so the listener's list still holds
    // only the press when the button is released outside.
    frame.onMouseMoved({100, 100}, kLButton);
    EXPECT_EQ(k->getValue(), 0.0f) << "the look follows the pointer";
    frame.onMouseUp({100, 100}, kLButton);
    ASSERT_EQ(listener.changes.size(), 1u) << "released elsewhere: only the press was reported";
    EXPECT_EQ(k->getValue(), 0.0f);
}

TEST_F(ControlsFixture, OptionMenuChoosesFromItsPopup) {
    auto* m = new COptionMenu(CRect(10, 10, 110, 30), &listener, 12);
    // The "-" is a separator but takes an index like the others, so "1/16" is entry 3, and the
    // menu's value is that index.
    for (const char* e : {"OFF", "1/8", "-", "1/16"}) m->addEntry(e);
    frame.addView(m);
    EXPECT_EQ(m->getValue(), 0.0f);
    click({50, 20});
    ASSERT_TRUE(m->isPopupOpen());
    ASSERT_EQ(frame.getModalView(), m->getPopup());
    const CRect third = m->getPopup()->entryRect(3);
    EXPECT_GE(third.top, 30) << "the list opens below the menu";
    click({third.left + 5, third.top + 2});
    EXPECT_FALSE(m->isPopupOpen());
    EXPECT_EQ(m->getValue(), 3.0f);
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_EQ(listener.changes[0].tag, 12);
    // A separator cannot be chosen; a click elsewhere closes without a change.
    click({50, 20});
    const CRect sep = m->getPopup()->entryRect(2);
    // The popup ignores this click and stays open, so the next click outside it is what closes it,
    // without a report.
    click({sep.left + 5, sep.top + 2});
    EXPECT_TRUE(m->isPopupOpen());
    click({390, 290});
    EXPECT_FALSE(m->isPopupOpen());
    EXPECT_EQ(listener.changes.size(), 1u);
    // Press, drag onto an entry, release: that entry. Choosing the current entry is reported too.
    frame.onMouseDown({50, 20}, kLButton);
    const CRect first = m->getPopup()->entryRect(0);
    frame.onMouseMoved({first.left + 5, first.top + 3}, kLButton);
    frame.onMouseUp({first.left + 5, first.top + 3}, kLButton);
    EXPECT_EQ(m->getValue(), 0.0f);
    click({50, 20});
    // Entry 0 is already the value, yet it is reported again: one change from the first choice,
    // one from the drag and one from here. The old rectangle still fits because the popup opens in
    // the same place.
    click({first.left + 5, first.top + 3});
    EXPECT_EQ(listener.changes.size(), 3u);
}

TEST_F(ControlsFixture, OptionMenuPopupAnswersKeysAndOpensAboveWhenThereIsNoRoom) {
    auto* m = new COptionMenu(CRect(10, 270, 110, 290), &listener, 1);
    for (const char* e : {"A", "B", "C"}) m->addEntry(e);
    frame.addView(m);
    m->openPopup();
    // The menu ends at 290 in a frame 300 high, which leaves 10 pixels below it, so the list must
    // end at or above the menu's top.
    EXPECT_LE(m->getPopup()->getViewSize().bottom, 270);
    // The popup is modal, so the frame passes keys to it. The selection starts at the current
    // value 0, and two steps down reach entry 2.
    frame.onKeyDown({0, kKeyDown, 0});
    frame.onKeyDown({0, kKeyDown, 0});
    frame.onKeyDown({0, kKeyReturn, 0});
    EXPECT_EQ(m->getValue(), 2.0f);
    m->openPopup();
    // Escape closes without choosing, so the count below stays at the one change made with Return.
    frame.onKeyDown({0, kKeyEscape, 0});
    EXPECT_FALSE(m->isPopupOpen());
    EXPECT_EQ(listener.changes.size(), 1u);
}

TEST_F(ControlsFixture, SplashScreenOpensOverEverythingAndAnyClickClosesIt) {
    CBitmap* pop = new CBitmap(100, 80, kYellowCColor);
    auto* splash = new CSplashScreen(CRect(0, 0, 20, 20), &listener, 1020, pop, CRect(150, 100, 250, 180));
    pop->forget();
    frame.addView(splash);
    // Added after the splash and inside its open area, so by the order of adding it would be drawn
    // over the picture and get the clicks there. Being modal must outrank that order.
    auto* above = new COnOffButton(CRect(160, 110, 190, 120), &listener, 2, twoImages);
    frame.addView(above);
    click({10, 10});
    EXPECT_TRUE(splash->isOpen());
    EXPECT_EQ(frame.getModalView(), splash);
    frame.redraw();
    EXPECT_EQ(frame.getImage().pixel(170, 115), 0xFFFF00u) << "drawn above controls added later";
    click({170, 115}); // over the on/off button: goes to the splash, which closes
    EXPECT_FALSE(splash->isOpen());
    EXPECT_EQ(above->getValue(), 0.0f);
    frame.redraw();
    // This point is inside the closed picture but outside the button, so only a fresh drawing of
    // the background can clear the yellow.
    EXPECT_NE(frame.getImage().pixel(200, 170), 0xFFFF00u) << "the area behind is drawn again";
    // Opening reports 1 and closing reports 0. The button shares this listener, so two changes
    // also show that the click did not reach it.
    ASSERT_EQ(listener.changes.size(), 2u);
    EXPECT_EQ(listener.changes[0].value, 1.0f);
    EXPECT_EQ(listener.changes[1].value, 0.0f);
}

TEST_F(ControlsFixture, VuMeterLightsWholeLedsAndFallsGently) {
    CBitmap* on = new CBitmap(10, 100, kGreenCColor);
    CBitmap* off = new CBitmap(10, 100, kBlackCColor);
    auto* vu = new CVuMeter(CRect(0, 0, 10, 100), on, off, 10, kVertical);
    on->forget();
    off->forget();
    frame.addView(vu);
    vu->setDecreaseStepValue(0.2f);
    vu->setValue(0.64f);
    // 0.64 of ten LEDs is 6.4, and only whole ones light. Each is 10 pixels high, so six cover y =
    // 40 to 99: y = 45 is lit and y = 35 is dark.
    EXPECT_EQ(vu->litLeds(), 6);
    frame.redraw();
    EXPECT_EQ(frame.getImage().pixel(5, 45), 0x00FF00u) << "lit from the bottom";
    EXPECT_EQ(frame.getImage().pixel(5, 35), 0x000000u);
    vu->setValue(0.0f);
    // A rise shows at once, but each setValue() lowers the shown level by at most the decrease
    // step: 0.64 goes to 0.44, and the three calls below take it to 0.24, 0.04 and 0.
    EXPECT_NEAR(vu->shownLevel(), 0.44f, 1e-5);
    vu->setValue(0.0f);
    vu->setValue(0.0f);
    vu->setValue(0.0f);
    EXPECT_EQ(vu->litLeds(), 0);
    EXPECT_FALSE(vu->hitTest({5, 5})) << "a meter takes no clicks";
}

TEST_F(ControlsFixture, FrameSendsThePressToTheTopmostViewThatTakesTheMouse) {
    auto* below = new COnOffButton(CRect(0, 0, 30, 10), &listener, 1, twoImages);
    auto* above = new COnOffButton(CRect(0, 0, 30, 10), &listener, 2, twoImages);
    // Both buttons cover the same area; the one added last lies on top and takes the press.
    frame.addView(below);
    frame.addView(above);
    click({5, 5});
    EXPECT_EQ(above->getValue(), 1.0f);
    EXPECT_EQ(below->getValue(), 0.0f);
    above->setMouseEnabled(false);
    click({5, 5});
    EXPECT_EQ(below->getValue(), 1.0f);
    above->setVisible(false);
    // The mouse is enabled again so that being hidden is the only reason left for the click to
    // pass through to the button below.
    above->setMouseEnabled(true);
    click({5, 5});
    EXPECT_EQ(below->getValue(), 0.0f) << "hidden views take no clicks";
}

TEST_F(ControlsFixture, CaptureAndHoverAreReported) {
    AEffGUIEditor::setGlobalKnobMode(kLinearMode);
    auto* knob = new CKnob(CRect(100, 100, 140, 140), &listener, 3, nullptr, nullptr);
    frame.addView(knob);
    frame.onMouseMoved({120, 120}, 0);
    EXPECT_EQ(frame.getHoverView(), knob);
    frame.onMouseDown({120, 120}, kLButton);
    // The pointer is now off the knob, but the capture keeps sending it moves until the release.
    // Only then is the hover view worked out from the position, and nothing lies at (10, 10).
    frame.onMouseMoved({10, 10}, kLButton);
    EXPECT_EQ(frame.getMouseCapture(), knob) << "the knob is worked with while the button is held";
    EXPECT_EQ(frame.getCurrentMouseButtons(), kLButton);
    frame.onMouseUp({10, 10}, kLButton);
    EXPECT_EQ(frame.getMouseCapture(), nullptr);
    EXPECT_EQ(frame.getHoverView(), nullptr);
    // Removing a view while it holds the mouse drops the capture.
    frame.onMouseDown({120, 120}, kLButton);
    // Without dropping the capture, the move and release below would go to a view that is no
    // longer in the frame.
    frame.removeView(knob);
    EXPECT_EQ(frame.getMouseCapture(), nullptr);
    frame.onMouseMoved({0, 0}, kLButton);
    frame.onMouseUp({0, 0}, kLButton);
}

TEST_F(ControlsFixture, ParamDisplayDrawsItsTextWithTheSettings) {
    auto* d = new CParamDisplay(CRect(10, 10, 110, 30));
    d->setValue(0.5f);
    d->setBackColor({0, 0, 80, 0});
    d->setFrameColor(kRedCColor);
    d->setFontColor(kWhiteCColor);
    d->setHoriAlign(kLeftText);
    frame.addView(d);
    frame.redraw();
    // A reference to the frame's own image, so the checks after the second redraw see the new
    // pixels without fetching it again.
    const PixelBuffer& img = frame.getImage();
    EXPECT_EQ(img.pixel(10, 10), 0xFF0000u) << "framed";
    // The back colour's blue of 80 is 0x50 in the pixel.
    EXPECT_EQ(img.pixel(100, 20), 0x000050u) << "back colour";
    // The search area starts one pixel inside the control, so the red frame is not taken for text.
    CRect ink = guitest::inkBox(img, CRect(11, 11, 109, 29), 0x000050);
    ASSERT_FALSE(ink.isEmpty()) << "the value's text";
    EXPECT_LT(ink.left, 20) << "left aligned";
    // Transparent: the frame's background shows through, only the text and frame are drawn.
    d->setTransparency(true);
    d->setStyle(kNoFrame);
    frame.redraw();
    EXPECT_EQ(img.pixel(100, 20), 0x000000u);
    EXPECT_EQ(img.pixel(10, 10), 0x000000u);
}

TEST_F(ControlsFixture, KnobHandleSweepsFromLowerLeftOverTheTopToLowerRight) {
    auto* knob = new CKnob(CRect(100, 100, 140, 140), &listener, 1, nullptr, handle);
    frame.addView(knob);
    const CPoint low = knob->valueToPoint(0.0f), mid = knob->valueToPoint(0.5f),
                 high = knob->valueToPoint(1.0f);
    // The centre is (120, 120) and y grows downwards, so a larger y is lower on the screen.
    EXPECT_LT(low.x, 120);
    EXPECT_GT(low.y, 120);
    EXPECT_EQ(mid.x, 120);
    EXPECT_LT(mid.y, 120);
    EXPECT_GT(high.x, 120);
    EXPECT_GT(high.y, 120);
    // The two conversions must undo each other; the 0.05 leaves room for what is lost on the way
    // through a point.
    for (float v : {0.0f, 0.3f, 0.5f, 0.8f, 1.0f})
        EXPECT_NEAR(knob->pointToValue(knob->valueToPoint(v)), v, 0.05f);
    knob->setValue(0.5f);
    frame.redraw();
    EXPECT_EQ(frame.getImage().pixel(mid.x, mid.y), 0xFFFFFFu) << "the handle bitmap is drawn at the angle";
}

TEST_F(ControlsFixture, AnimatedKnobDrawsTheChosenImageOfTheStrip) {
    for (int i = 0; i < 10; ++i) { // image i is coloured i
        CDrawContext c(strip->pixels());
        // Image i is filled with pixel value i + 1, so image 0 cannot be mistaken for an area left
        // black.
        c.setFillColor(CColor::fromPixel(static_cast<std::uint32_t>(i + 1)));
        c.fillRect(CRect::fromSize(0, 20 * i, 20, 20));
    }
    auto* knob = new CAnimKnob(CRect(50, 50, 70, 70), &listener, 1, 10, 20, strip, {50, 50});
    frame.addView(knob);
    // A third of nine steps is image 3, whose pixel value is 4.
    knob->setValue(1.0f / 3.0f); // image 3
    frame.redraw();
    EXPECT_EQ(frame.getImage().pixel(60, 60), 4u);
    knob->setValue(1.0f);
    // No full redraw here: setValue() marked the knob as changed, and idle() must draw it. The
    // value 1 shows image 9, pixel value 10, checked in the control's last pixel.
    frame.idle();
    EXPECT_EQ(frame.getImage().pixel(69, 69), 10u);
}

TEST_F(ControlsFixture, AModalDialogDuringAPressCancelsTheDragQuietly) {
    // A listener that shows a dialog on the press: the dialog takes the release, the frame is told.
    struct DialogOnPress : RecordingListener {
        CFrame* frame = nullptr;
        void valueChanged(CDrawContext* c, CControl* control) override {
            // The press is recorded before the cancel, so it stays in the list. The cancel then
            // runs while the button is still inside its own press handling, the way a dialog
            // opened there would cause it.
            RecordingListener::valueChanged(c, control);
            if (control->getValue() == 1.0f) frame->cancelMouse();
        }
    } dialogListener;
    // Must be set before the first press, because valueChanged() uses the pointer without a check.
    dialogListener.frame = &frame;
    auto* k = new CKickButton(CRect(0, 0, 30, 10), &dialogListener, 2081, 10, twoImages);
    frame.addView(k);
    frame.onMouseDown({5, 5}, kLButton);
    EXPECT_EQ(frame.getMouseCapture(), nullptr);
    // The cancel puts the button back to 0 without a report, so a listener that acts on a release
    // is not set off.
    EXPECT_EQ(k->getValue(), 0.0f);
    frame.onMouseUp({5, 5}, kLButton); // a stray release later reaches nobody
    ASSERT_EQ(dialogListener.changes.size(), 1u) << "no release was reported";
    EXPECT_EQ(dialogListener.begins, dialogListener.ends);
    // The same during a knob drag: the gesture ends, the next press works normally.
    AEffGUIEditor::setGlobalKnobMode(kLinearMode);
    auto* knob = new CKnob(CRect(100, 100, 140, 140), &listener, 3, nullptr, nullptr);
    frame.addView(knob);
    frame.onMouseDown({120, 120}, kLButton);
    // Called from outside any report this time. It must send the end that matches the begin from
    // the press, or the host would go on seeing the parameter as held.
    frame.cancelMouse();
    EXPECT_EQ(listener.begins, listener.ends);
    frame.onMouseMoved({120, 20}, kLButton);
    EXPECT_EQ(knob->getValue(), 0.0f) << "no drag after the cancel";
    drag({120, 120}, {120, 80});
    // 40 pixels of 200 from 0, so the cancelled drag left no offset behind.
    EXPECT_NEAR(knob->getValue(), 0.2f, 1e-4);
}

} // namespace
