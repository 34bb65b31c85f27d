// Controls and parameters kept in step both ways: what the user moves goes to the host as automation
// inside gestures; what the plug-in changes reaches the controls at the next idle through the
// hand-over; menus map entries to values both ways; update rules, the any display, wizards and the
// skin selector.
#include "SkinFixture.h"

#include "editor/controls/CustomControls.h"
#include "gui/Controls.h"
#include "gui/GUIEditor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace brondel;
using skintest::FakePlugin;
using skintest::SkinFixture;

namespace {

struct Sync : SkinFixture {
    // The knob mode is global to the process, so a test that sets the linear mode would otherwise
    // change how knobs turn in the tests after it.
    ~Sync() override { gui::AEffGUIEditor::setGlobalKnobMode(gui::kCircularMode); }
    // Sends a press, four evenly spaced moves and a release. The fourth move already lies on `to`,
    // so the release adds no distance: from y 120 to 80 the moves are at 110, 100, 90 and 80.
    void drag(gui::CPoint from, gui::CPoint to, int buttons = gui::kLButton) {
        gui::CFrame* f = editor->getFrame();
        f->onMouseDown(from, buttons);
        for (int i = 1; i <= 4; ++i)
            f->onMouseMoved({from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4}, buttons);
        f->onMouseUp(to, buttons);
    }
    void click(gui::CPoint at) {
        editor->getFrame()->onMouseDown(at, gui::kLButton);
        editor->getFrame()->onMouseUp(at, gui::kLButton);
    }
    // Picks entry `index` of a menu as the user does: open the list, click the entry.
    void choose(gui::COptionMenu* menu, int index) {
        const gui::CRect r = menu->getViewSize();
        // The first click opens the list and the second lands on the entry. The entry's rectangle
        // has to be read in between, because it belongs to the open popup.
        click({r.left + 2, r.top + 2});
        // A failed ASSERT leaves this helper, not the test that called it, so the test goes on
        // with nothing chosen.
        ASSERT_TRUE(menu->isPopupOpen());
        const gui::CRect e = menu->getPopup()->entryRect(index);
        click({e.left + 2, (e.top + e.bottom) / 2});
    }
};

TEST_F(Sync, DraggingAKnobAutomatesItsParameterInsideOneGesture) {
    gui::AEffGUIEditor::setGlobalKnobMode(gui::kLinearMode);
    open(R"(<knob x="100" y="100" w="40" h="40" id="19"/>)");
    // The idle brings the knob itself to 0.2 before it is dragged. Without it the drag would start
    // from the value the knob was opened with.
    plugin.setParameter(19, 0.2f);
    editor->idle();
    // Forgets what came before, so the calls examined below are those of the drag.
    plugin.hostCalls.clear();
    drag({120, 120}, {120, 80}); // 40 pixels up
    // In linear mode 40 pixels are worth 0.2, so the full range takes 200: 0.2 + 40 / 200 = 0.4.
    EXPECT_NEAR(plugin.getParameter(19), 0.4f, 1e-4);
    // The least a gesture can be is begin, one automation and end.
    ASSERT_GE(plugin.hostCalls.size(), 3u);
    EXPECT_EQ(plugin.hostCalls.front().opcode, vst::audioMasterBeginEdit);
    EXPECT_EQ(plugin.hostCalls.back().opcode, vst::audioMasterEndEdit);
    // All calls but the first and the last are automation, so nothing else gets into the gesture.
    EXPECT_EQ(plugin.count(vst::audioMasterAutomate), static_cast<int>(plugin.hostCalls.size()) - 2);
    for (const auto& c : plugin.hostCalls) EXPECT_EQ(c.index, 19);
    // The last call but one is the last automation, and it has to carry the final value for the
    // host to record where the knob came to rest.
    EXPECT_NEAR(plugin.hostCalls[plugin.hostCalls.size() - 2].value, 0.4f, 1e-4);
}

TEST_F(Sync, ParameterChangesReachTheControlsAtTheNextIdle) {
    open(R"(<knob x="0" y="0" w="40" h="40" id="19"/><knob x="50" y="0" w="40" h="40" id="19"/>
<autodisp x="0" y="50" w="60" h="12" id="2000" link="19"/>)");
    editor->idle();
    // Both knobs have tag 19, so they are told apart by their place among the views, which follows
    // the skin file.
    auto* first = dynamic_cast<gui::CControl*>(editor->getFrame()->getView(0));
    auto* second = dynamic_cast<gui::CControl*>(editor->getFrame()->getView(1));
    auto* display = control<CParamDisplayLink>(2000);
    // Cleared so that a dirty display below comes from the parameter change and not from the
    // opening.
    display->setDirty(false);
    editor->updated.clear();
    plugin.setParameter(19, 0.75f);
    EXPECT_EQ(first->getValue(), 0.3f) << "nothing is touched on the caller's thread";
    editor->idle();
    EXPECT_EQ(first->getValue(), 0.75f);
    EXPECT_EQ(second->getValue(), 0.3f) << "only the first control of a parameter follows it";
    EXPECT_TRUE(display->isDirty() || editor->getFrame()->getRedrawCount() > 0);
    // The hook runs once for the one change, although two knobs and a display belong to parameter
    // 19.
    EXPECT_EQ(editor->updated, (std::vector<std::pair<int, float>>{{19, 0.75f}}));
    // Index -1: every control is brought in step.
    editor->setParameter(-1, 0.0f);
    editor->idle();
    // The second knob gets the plug-in's current 0.75, not the 0.0 passed along with the index -1.
    EXPECT_EQ(second->getValue(), 0.75f);
}

TEST_F(Sync, MenusMapEntriesToValuesBothWays) {
    // Set before the window opens, so the menu has to pick up the value while it is built:
    // trunc(0.6 * 1 + 0.5) = 1.
    plugin.values[14] = 0.6f;
    open(
        R"(<optionmenu x="0" y="0" w="60" h="16" id="14"><list><entry>A</entry><entry>B</entry></list></optionmenu>
<optionmenu x="0" y="30" w="60" h="16" id="65"><list><entry>1</entry><entry>2</entry><entry>3</entry><entry>4</entry><entry>5</entry></list></optionmenu>
<optionmenu x="0" y="60" w="60" h="16" id="54"><list><entry>only</entry></list></optionmenu>)");
    auto* two = control<gui::COptionMenu>(14);
    auto* five = control<gui::COptionMenu>(65);
    auto* one = control<gui::COptionMenu>(54);
    EXPECT_EQ(two->getCurrent(), 1) << "0.6 of two entries";
    choose(five, 4);
    // An entry becomes index / (entries - 1): 4 / 4 = 1.0 here and 2 / 4 = 0.5 below.
    EXPECT_EQ(plugin.getParameter(65), 1.0f);
    choose(five, 2);
    EXPECT_EQ(plugin.getParameter(65), 0.5f);
    // One automation for each choice, and none from opening the window.
    EXPECT_EQ(plugin.count(vst::audioMasterAutomate), 2);
    // With one entry, entries - 1 is 0 and there is no value to work out, so the parameter must
    // keep what it had.
    plugin.values[54] = 0.3f;
    choose(one, 0);
    EXPECT_EQ(plugin.getParameter(54), 0.3f) << "a menu of one entry has nothing to choose";
    plugin.setParameter(65, 0.26f);
    editor->idle();
    // 0.26 * 4 + 0.5 = 1.54, which is cut to 1.
    EXPECT_EQ(five->getCurrent(), 1) << "trunc(0.26 * 4 + 0.5)";
}

TEST_F(Sync, UpdateRulesCopyTheSourceToTheirDestinations) {
    open(R"(<update src="5" dst="300"/><update src="5" dst="301" fromParam="7"/>
<knob x="0" y="0" w="40" h="40" id="5"/>
<display x="50" y="0" w="40" h="12" id="300"/>
<multibitmap x="0" y="50" id="301" states="3" bitmap="three.bmp"/>)");
    auto* destination = control(300);
    auto* states = control<CMultiBitmap>(301);
    gui::AEffGUIEditor::setGlobalKnobMode(gui::kLinearMode);
    // A move by the user copies the knob's value to both destinations, even for the rule that
    // names parameter 7.
    drag({20, 20}, {20, 0});
    EXPECT_EQ(destination->getValue(), control(5)->getValue()) << "moving the control of tag 5 sets tag 300";
    EXPECT_EQ(states->getValue(), control(5)->getValue()) << "a multibitmap's value written as it is";
    // Parameter 7 gets a value different from the 0.9 below, so the check can tell which of the
    // two the rule read. It is set before the idle that applies the rules.
    plugin.values[7] = 0.125f;
    plugin.setParameter(5, 0.9f);
    editor->idle();
    EXPECT_EQ(destination->getValue(), 0.9f);
    EXPECT_EQ(states->getValue(), 0.125f) << "from the rule's parameter when a parameter changes";
}

TEST_F(Sync, AMeterDoesNotTakeThePlaceOfTheFirstParametersControl) {
    open(R"(<vumeter x="0" y="0" id="2054" leds="10" style="2" bitmap_off="two.bmp" bitmap_on="two.bmp"/>
<knob x="50" y="0" w="40" h="40" id="0"/>)");
    // The meter stands first in the skin. If it were taken for the control of parameter 0, the 0.8
    // would reach it instead of the knob.
    plugin.setParameter(0, 0.8f);
    editor->idle();
    EXPECT_EQ(control(0)->getValue(), 0.8f);
    EXPECT_EQ(editor->meters[0].second->getValue(), 0.0f);
}

TEST_F(Sync, TheAnyDisplayShowsTheTextOfTheControlUnderTheMouse) {
    open(R"(<knob x="0" y="0" w="40" h="40" id="19"/><display x="100" y="0" w="40" h="40" id="2000"/>
<anydisp x="0" y="100" w="80" h="14"/>)");
    CDisplay* any = editor->anyDisplay();
    gui::CFrame* f = editor->getFrame();
    editor->idle();
    EXPECT_STREQ(any->getText(), "");
    f->onMouseMoved({20, 20}, 0);
    editor->idle();
    EXPECT_STREQ(any->getText(), "30.0%");
    const std::uint64_t drawn = f->getRedrawCount();
    editor->idle();
    EXPECT_EQ(f->getRedrawCount(), drawn) << "the same text is not drawn again";
    // The mouse has not moved: the text follows the parameter as well as the pointer.
    plugin.setParameter(19, 0.5f);
    editor->idle();
    EXPECT_STREQ(any->getText(), "50.0%");
    // This point is on the display of tag 2000, a control that belongs to no parameter.
    f->onMouseMoved({120, 20}, 0);
    editor->idle();
    EXPECT_STREQ(any->getText(), "") << "no parameter under the mouse";
    // While a knob is dragged its text stays, wherever the mouse goes.
    gui::AEffGUIEditor::setGlobalKnobMode(gui::kLinearMode);
    f->onMouseDown({20, 20}, gui::kLButton);
    // The pointer is now far off the knob and 210 pixels below where it was pressed. That is more
    // than the 200 of the whole range, so the value falls from 0.5 to its lower limit and the text
    // reads 0.0%.
    f->onMouseMoved({300, 230}, gui::kLButton);
    editor->idle();
    EXPECT_STREQ(any->getText(), "0.0%");
    f->onMouseUp({300, 250}, gui::kLButton);
}

TEST_F(Sync, TheRefreshRingDrawsPostedTagsAndNothingWhenNothingChanged) {
    open(R"(<knob x="0" y="0" w="40" h="40" id="19"/><display x="100" y="0" w="40" h="40" id="2000"/>)");
    // Takes whatever the opening left to draw, so that the count read next stands still unless
    // something changes.
    editor->idle();
    gui::CFrame* f = editor->getFrame();
    std::uint64_t drawn = f->getRedrawCount();
    for (int i = 0; i < 5; ++i) editor->idle();
    EXPECT_EQ(f->getRedrawCount(), drawn) << "idle with nothing changed draws nothing";
    editor->postRefresh(2000);
    editor->idle();
    EXPECT_GT(f->getRedrawCount(), drawn);
    // A full ring drops what does not fit and never blocks the writer.
    for (int i = 0; i < 1000; ++i) editor->postRefresh(i % 2 ? 2000 : 19);
    // One idle empties what the ring kept of the thousand posts. No count is checked: the point is
    // to get here without blocking.
    editor->idle();
    editor->close();
    editor->postRefresh(2000); // closed: ignored
    // A parameter may still change after the window is closed. The editor has to accept that and
    // open again afterwards.
    editor->setParameter(19, 0.5f);
    EXPECT_TRUE(editor->open(nullptr));
}

TEST_F(Sync, ATagPostedAgainAfterIdleTookItIsDrawnAgain) {
    open(R"(<display x="100" y="0" w="40" h="40" id="2000"/>)");
    editor->postRefresh(2000);
    editor->idle();
    const std::uint64_t drawn = editor->getFrame()->getRedrawCount();
    // If the editor compared this post with the last one, and not with those still waiting, it
    // would drop it and the display would keep its old picture.
    editor->postRefresh(2000); // no repeat of a waiting entry: the first was taken
    editor->idle();
    EXPECT_GT(editor->getFrame()->getRedrawCount(), drawn);
}

TEST_F(Sync, WizardMenusApplyTheirRecipeWithoutAutomationAndShowTheirFirstEntryAgain) {
    const std::filesystem::path folder =
        editortest::commonDataFolder() / "Vestrin" / "BrondelDemo" / "Wizard";
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the editor reads it.
    std::ofstream(folder / "bass.xml")
        << R"(<settings><PRESET name="Slap"><SET param="k" value="0.25"/></PRESET>
<PRESET name="Pick"><SET param="k+1" value="0.75"/><SET param="21"/></PRESET></settings>)";
    // The constant k comes from the skin but is used in the recipe file: k is parameter 19 and k+1
    // is parameter 20.
    open(R"(<CONSTANTS>k = 19</CONSTANTS><wizard x="0" y="0" w="80" h="16" source="bass.xml"/>
<wizard x="0" y="30" w="80" h="16" source="missing.xml"/><wizard x="0" y="60" w="80" h="16" source="bass.xml"/>)");
    ASSERT_EQ(editor->wizardCount(), 2) << "the unreadable one is left out";
    auto* menu = control<gui::COptionMenu>(kTagFirstWizard);
    ASSERT_EQ(menu->getNbEntries(), 2);
    // The missing file takes no tag, so the third wizard element has the second tag.
    ASSERT_NE(control(kTagFirstWizard + 1), nullptr) << "the next one takes the free index";
    plugin.hostCalls.clear();
    // Entry 1 is "Pick". It sets 20 and 21, the latter without a value in the recipe.
    choose(menu, 1);
    EXPECT_EQ(plugin.getParameter(20), 0.75f);
    EXPECT_EQ(plugin.getParameter(21), 0.5f);
    // "Slap" would have made this 0.25.
    EXPECT_EQ(plugin.getParameter(19), 0.3f) << "only the chosen recipe";
    EXPECT_EQ(plugin.count(vst::audioMasterAutomate), 0);
    // Back at the first entry, so the menu does not claim that a recipe is still in force.
    EXPECT_EQ(menu->getCurrent(), 0);
}

TEST_F(Sync, TheSkinSelectorWritesTheChoiceAndTheNextSizeAndShowsNoEntry) {
    skins.file("Large/bg.bmp", skintest::solidBmp(800, 600));
    // Large has another size than the 400 x 300 of the running skin, so the width shows which skin
    // getRect describes.
    skins.skin("Large", R"(<GUI><background filename="bg.bmp"/></GUI>)");
    open(R"(<skinselector x="0" y="0" w="80" h="16"/><display x="100" y="0" w="40" h="12" id="2001"/>)");
    auto* menu = control<gui::COptionMenu>(kTagSkinSelector);
    ASSERT_EQ(menu->getNbEntries(), 2);
    EXPECT_STREQ(menu->getEntry(0), "Large");
    // Index 1 is the skin on show, listed after Large.
    EXPECT_EQ(menu->getCurrent(), 1);
    choose(menu, 0);
    char setting[platform::kMaxPath];
    ASSERT_TRUE(platform::readSetting("skin", setting));
    EXPECT_STREQ(setting, "Large");
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].second, "SKIN SELECTED!");
    // rfind with position 0 matches only at the start, so this checks how the message begins and
    // leaves the rest open.
    EXPECT_EQ(messages.messages[0].first.rfind(
                  "The new skin has been selected.\nPlease close and open this window.", 0),
              0u);
    // The value is the number of entries, one past the last index, which is why getEntry finds
    // nothing there.
    EXPECT_EQ(menu->getValue(), 2.0f) << "no entry shows as chosen";
    EXPECT_EQ(menu->getEntry(menu->getCurrent()), nullptr);
    EXPECT_EQ(editor->skinName(), "skin") << "the running window is not rebuilt";
    vst::ERect* r = nullptr;
    editor->getRect(&r);
    EXPECT_EQ(r->right, 800) << "the host learns the new size before the next open";
    editor->close();
    // The setting is read again on opening, so the same editor object comes back with the other
    // skin.
    EXPECT_TRUE(editor->open(nullptr));
    EXPECT_EQ(editor->skinName(), "Large");
}

TEST_F(Sync, ControlsOfTheEditorsOwnGoToControlChanged) {
    open(R"(<display x="0" y="0" w="40" h="20" id="2064" onofflike="two.bmp"/>)");
    // Because of onofflike this display is a button, so a click changes it and the change goes to
    // the hook once.
    click({10, 10});
    EXPECT_EQ(editor->changed, std::vector<int>{2064});
    EXPECT_EQ(plugin.count(vst::audioMasterAutomate), 0);
    EXPECT_EQ(plugin.count(vst::audioMasterBeginEdit), 0) << "no gesture for what is no parameter";
}

} // namespace
