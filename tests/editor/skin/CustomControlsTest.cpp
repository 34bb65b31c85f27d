// The editor's own controls under simulated mouse sequences, as a window feeds them through the frame.
#include "SkinTestSupport.h"

#include "GuiTestSupport.h"

#include "editor/controls/CKoTree.h"
#include "editor/controls/CustomControls.h"
#include "gui/Frame.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace brondel;
using guitest::RecordingListener;

namespace {

struct Controls : ::testing::Test {
    gui::CFrame frame{gui::CRect(0, 0, 400, 300)};
    RecordingListener listener;
    skintest::FakePlugin plugin;

    void press(gui::CPoint at, int buttons = gui::kLButton) { frame.onMouseDown(at, buttons); }
    void move(gui::CPoint at, int buttons = gui::kLButton) { frame.onMouseMoved(at, buttons); }
    void release(gui::CPoint at, int buttons = gui::kLButton) { frame.onMouseUp(at, buttons); }
    void click(gui::CPoint at, int buttons = gui::kLButton) {
        press(at, buttons);
        release(at, buttons);
    }
};

TEST(StripUnit, RemovesThePercentThenTwoLettersThenCents) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"250 ms", "250 "},     {"45%", "45"},    {"-3 st", "-3 "}, {"12 cts", "12 "}, {"1.5 kHz", "1.5 k"},
        {"8000.0ms", "8000.0"}, {"-12st", "-12"}, {"0cts", "0"},    {"+5%", "+5"},     {"On", "On"},
        {"Heavy", "Heavy"},     {"", ""},         {"%", ""}};
    for (const Case& c : cases) {
        char text[kDisplayTextSize];
        std::strcpy(text, c.in);
        stripUnit(text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

TEST_F(Controls, ParamDisplayLinkDrawsTheParametersTextWithoutItsUnit) {
    auto* d = new CParamDisplayLink(&plugin, 0, gui::CRect(10, 10, 110, 30), 2000, nullptr, 0);
    frame.addView(d);
    plugin.values[0] = 0.5f;
    char text[kDisplayTextSize];
    d->currentText(text);
    EXPECT_STREQ(text, "1000.0") << "1000.0ms without ms";
    frame.redraw();
    EXPECT_FALSE(d->refreshIfChanged());
    plugin.values[0] = 1.0f;
    EXPECT_TRUE(d->refreshIfChanged());
    EXPECT_TRUE(d->isDirty());
}

TEST_F(Controls, DisplayShowsInitUntilItsFirstTextAndRedrawsOnlyForANewOne) {
    auto* d = new CDisplay(gui::CRect(0, 0, 80, 20), nullptr, 0);
    frame.addView(d);
    EXPECT_STREQ(d->getText(), "init");
    frame.redraw();
    EXPECT_TRUE(d->setText("Fretless"));
    EXPECT_TRUE(d->isDirty());
    frame.redraw();
    EXPECT_FALSE(d->setText("Fretless"));
    EXPECT_FALSE(d->isDirty());
    std::string longText(1000, 'x');
    d->setText(longText.c_str());
    EXPECT_EQ(std::strlen(d->getText()), static_cast<std::size_t>(kDisplayTextSize - 1));
}

TEST_F(Controls, ButtonDisplayFlipsOnEveryClickAndShowsTheLowerImageWhenOn) {
    auto* two = new gui::CBitmap(40, 40, gui::kBlackCColor);
    for (int y = 20; y < 40; ++y)
        for (int x = 0; x < 40; ++x) two->pixels().setPixel(x, y, 0x00FF00);
    auto* b = new CButtonDisplay(&listener, gui::CRect(0, 0, 40, 20), two, 0);
    two->forget();
    b->setTag(2064);
    b->setText("");
    frame.addView(b);
    click({10, 10});
    EXPECT_EQ(b->getValue(), 1.0f);
    frame.redraw();
    EXPECT_EQ(frame.getImage().pixel(5, 5), 0x00FF00u);
    click({10, 10});
    EXPECT_EQ(b->getValue(), 0.0f);
    ASSERT_EQ(listener.changes.size(), 2u);
    EXPECT_EQ(listener.changes[0].value, 1.0f);
    EXPECT_EQ(listener.changes[1].value, 0.0f);
    frame.redraw();
    EXPECT_EQ(frame.getImage().pixel(5, 5), 0u);
}

TEST_F(Controls, DispVMouseFollowsVerticalDragsWithinItsRange) {
    auto* d = new CDisplayVMouse(&plugin, gui::CRect(50, 50, 100, 70), &listener, 77, 0, 77, nullptr, 1, 200);
    frame.addView(d);
    plugin.values[77] = 0.3f;
    d->setValue(0.3f);
    press({60, 60});
    for (int y = 58; y >= 40; y -= 2) move({60, y}); // 20 pixels up
    release({60, 40});
    EXPECT_NEAR(d->getValue(), 0.4f, 1e-5);
    EXPECT_NEAR(plugin.getParameter(77), 0.4f, 1e-5) << "the parameter is set directly";
    EXPECT_EQ(listener.begins, 1);
    EXPECT_EQ(listener.ends, 1);
    EXPECT_EQ(listener.changes.size(), 10u) << "told at every step";

    press({60, 60}, gui::kLButton | gui::kShift);
    move({60, 40}, gui::kLButton | gui::kShift);
    release({60, 40}, gui::kLButton | gui::kShift);
    EXPECT_NEAR(d->getValue(), 0.405f, 1e-5) << "Shift: a twentieth";

    press({60, 60});
    move({60, 400});
    release({60, 400});
    EXPECT_EQ(d->getValue(), 0.0f);
    press({60, 60});
    move({60, -900});
    release({60, -900});
    EXPECT_EQ(d->getValue(), 1.0f);
}

TEST_F(Controls, ControlClickOnDispVMouseGoesToTheMiddleUnlessItIsThere) {
    auto* d = new CDisplayVMouse(&plugin, gui::CRect(0, 0, 50, 20), &listener, 77, 0, 77, nullptr, 1, 200);
    frame.addView(d);
    plugin.values[77] = 0.5f;
    const int before = plugin.setCalls;
    click({10, 10}, gui::kLButton | gui::kControl);
    EXPECT_EQ(plugin.setCalls, before);
    EXPECT_TRUE(listener.changes.empty());
    plugin.values[77] = 0.2f;
    click({10, 10}, gui::kLButton | gui::kControl);
    EXPECT_EQ(plugin.getParameter(77), 0.5f);
    EXPECT_EQ(d->getValue(), 0.5f);
    ASSERT_EQ(listener.changes.size(), 1u);
}

TEST_F(Controls, MultiBitmapTurnsAValueIntoAStateAndShowsThatImage) {
    auto* strip =
        gui::CBitmap::fromBmpData(skintest::stripBmp(10, 10, 4).data(), skintest::stripBmp(10, 10, 4).size());
    ASSERT_NE(strip, nullptr);
    auto* m = new CMultiBitmap(gui::CRect(0, 0, 10, 10), strip, 300, 4);
    strip->forget();
    frame.addView(m);
    struct Case {
        float value;
        float state;
    } cases[] = {{1.0f, 3}, {0.4f, 1}, {0.0f, 0}, {0.5f, 2}, {-1.0f, -2}};
    for (const Case& c : cases) {
        m->setValue(c.value);
        EXPECT_EQ(m->getValue(), c.state) << c.value;
    }
    m->setValue(1.0f);
    frame.redraw();
    EXPECT_EQ(frame.getImage().pixel(5, 5), 0x000400u) << "the fourth image";
    m->setRawValue(1.5f); // an update rule's value as it is: half-way into the strip
    frame.redraw();
    EXPECT_EQ(frame.getImage().pixel(5, 2), 0x000200u);
    m->setValue(1e30f);
    frame.redraw(); // beyond the strip: nothing outside the bitmap is read
}

TEST_F(Controls, AboutDrawsNothingClosedAndPrintsTheBuildLineOpen) {
    auto* pop = new gui::CBitmap(300, 200, gui::CColor{10, 20, 30, 0});
    auto* about = new CAbout(gui::CRect(0, 0, 50, 20), &listener, kTagFirstAbout, pop,
                             gui::CRect(50, 50, 350, 250), gui::CPoint(0, 0));
    pop->forget();
    frame.addView(about);
    frame.redraw();
    EXPECT_EQ(frame.getImage().pixel(200, 150), 0u);
    click({10, 10});
    frame.redraw();
    EXPECT_EQ(frame.getImage().pixel(200, 100), 0x0A141Eu);
    const gui::CRect foot(50, 200, 350, 250);
    EXPECT_FALSE(guitest::inkBox(frame.getImage(), foot, 0x0A141E).isEmpty()) << "the build line";
    EXPECT_NE(std::strstr(buildLine(), "Brondel 1."), nullptr);
    EXPECT_NE(std::strstr(recordingsCredit(), "MIT licence"), nullptr)
        << "the sound font's notice travels with it";
    click({200, 150});
    EXPECT_FALSE(about->isOpen());
}

} // namespace
