// The skin loader: finding the skin, every element of the skin file with its geometry and defaults,
// the messages a skin author gets, and skins that are broken in the ways users' skins are.
#include "SkinFixture.h"

#include "editor/controls/CustomControls.h"
#include "gui/Controls.h"

#include <gtest/gtest.h>

#include <functional>

using namespace brondel;
using skintest::SkinFixture;

namespace {

// ---- finding the skin ----

struct FindingTheSkin : SkinFixture {
    // Runs after the fixture's constructor, which has written the setting "skin" and a 400 x 300
    // background for that folder. Other is 200 wide, so the width alone shows which skin was used.
    void SetUp() override {
        skins.file("Other/bg.bmp", skintest::solidBmp(200, 100));
        skins.skin(
            "Other",
            "<GUI><background filename=\"bg.bmp\"/><skinselector x=\"0\" y=\"0\" w=\"80\" h=\"20\"/></GUI>");
        skins.skin(
            "skin",
            "<GUI><background filename=\"bg.bmp\"/><skinselector x=\"0\" y=\"0\" w=\"80\" h=\"20\"/></GUI>");
        // A folder with a picture but no skin.xml, which the selector must leave out.
        skins.file("NoSkinFile/bg.bmp", skintest::solidBmp(10, 10));
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> e;
        auto* menu = control<gui::COptionMenu>(kTagSkinSelector);
        // Without a selector the list stays empty, so a comparison fails with a readable
        // difference instead of a crash.
        for (int i = 0; menu && i < menu->getNbEntries(); ++i) e.push_back(menu->getEntry(i));
        return e;
    }
};

TEST_F(FindingTheSkin, WithoutASettingTheFolderNamedSkinIsUsedAndTheSelectorListsEveryOne) {
    // An empty setting stands for a user who has not chosen a skin yet.
    platform::writeSetting("skin", "");
    reopen();
    EXPECT_EQ(editor->skinName(), "skin");
    // The folder "skin" appears under the title "Default Skin", while skinName still gives the
    // folder's name.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Other", "Default Skin"}))
        << "folders without skin.xml are no skins";
    vst::ERect* r = nullptr;
    editor->getRect(&r);
    EXPECT_EQ(r->right, 400);
}

TEST_F(FindingTheSkin, TheSettingChoosesAListedSkinLetterCaseAside) {
    struct Case {
        const char* setting;
        // The setting is compared with the names in the list and is not used as a path, so
        // "../Other" falls back to "skin" just as the unknown "gone" does. A match gives the
        // folder's own spelling: "OTHER" becomes "Other".
        const char* used;
    } cases[] = {{"Other", "Other"}, {"OTHER", "Other"}, {"gone", "skin"}, {"../Other", "skin"}};
    for (const Case& c : cases) {
        // Written before reopen, since the editor looks up its skin while it loads.
        platform::writeSetting("skin", c.setting);
        reopen();
        EXPECT_EQ(editor->skinName(), c.used) << c.setting;
    }
    // The last case of the loop ended on "skin", so Other has to be chosen again for its width to
    // show.
    platform::writeSetting("skin", "Other");
    reopen();
    vst::ERect* r = nullptr;
    editor->getRect(&r);
    EXPECT_EQ(r->right, 200) << "the size pass reads the chosen skin too";
}

TEST_F(FindingTheSkin, SizeIsKnownBeforeOpeningAndTheSizePassShowsNoMessage) {
    // Built but not opened: a host asks for the size first, and the editor has to read the skin
    // for that without a window.
    auto quiet = std::make_unique<xmlGuiEditor>(&plugin, skins.path().c_str());
    vst::ERect* r = nullptr;
    quiet->getRect(&r);
    EXPECT_EQ(r->right, 400);
    EXPECT_EQ(r->bottom, 300);
    EXPECT_FALSE(quiet->isOpen());
    // Nothing there at all: a window of a fallback size, and still no message until the window opens.
    skintest::SkinFolder empty;
    auto none = std::make_unique<xmlGuiEditor>(&plugin, empty.path().c_str());
    none->getRect(&r);
    EXPECT_GT(r->right, 0);
    EXPECT_GT(r->bottom, 0);
    // Covers both editors. The size pass meets the missing file too but keeps quiet, and the
    // message comes with the open that follows.
    EXPECT_TRUE(messages.messages.empty());
    // The open fails, and the user is told once, not once for each time the file was looked for.
    EXPECT_FALSE(none->open(nullptr));
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].second, "Error reading an XML file");
    // A failed open may still have made a window, so it is closed like any other.
    none->close();
}

// ---- loads that fail ----

TEST_F(SkinFixture, ARootOtherThanGuiFailsAndTheWindowStaysEmpty) {
    // The background and the knob are fine in themselves, so the root's name is the one reason for
    // the load to fail.
    skins.skin(
        "skin",
        "<skin><background filename=\"bg.bmp\"/><knob x=\"1\" y=\"1\" w=\"9\" h=\"9\" id=\"1\"/></skin>");
    reopen();
    EXPECT_FALSE(opened);
    ASSERT_NE(editor->getFrame(), nullptr) << "the host still gets a window";
    // Not even the knob is built: a wrong root stops the load before any element is read.
    EXPECT_EQ(views(), 0);
    ASSERT_EQ(messages.messages.size(), 1u);
    // In a captured message the first string is the text and the second the caption.
    EXPECT_EQ(messages.messages[0], (std::pair<std::string, std::string>{"<GUI> node missing", "XML error"}));
}

TEST_F(SkinFixture, AFileThatIsNotXmlNamesThePathAndWhereReadingStopped) {
    skins.file("skin/skin.xml", std::vector<unsigned char>{0x89, 'P', 'N', 'G', 0, 1, 2});
    reopen();
    EXPECT_FALSE(opened);
    ASSERT_EQ(messages.messages.size(), 1u);
    const std::string path = skins.path() + "/skin/skin.xml";
    // The backslash before "Error" is part of the message's wording, not a separator of the path.
    EXPECT_EQ(messages.messages[0].first,
              "File " + path + "\\Error (line 1, col. 1): Expected begin of tag '<'");
    EXPECT_EQ(messages.messages[0].second, "Error reading an XML file");
}

// ---- the element table ----

struct ElementCase {
    // One row of the element table. The xml is placed after the background of the test skin, the
    // tag finds the control that was built, and rect is its expected place in the window.
    const char* name;
    const char* xml;
    std::int32_t tag;
    gui::CRect rect;
    // Further checks, left empty when the rectangle is enough. The fixture is passed as well, so a
    // check can look at the editor's own lists.
    std::function<void(SkinFixture&, gui::CControl*)> check;
};

struct Elements : SkinFixture {
    void run(const ElementCase& c) {
        SCOPED_TRACE(c.name);
        // Captured messages pile up over the cases, so they are cleared for each one. The editor
        // is new as well, which is why a check can expect exactly one linked display or one
        // multibitmap.
        messages.messages.clear();
        open(c.xml);
        // The text after << is evaluated only when the check fails, so messages[0] is not touched
        // while the list is empty.
        EXPECT_TRUE(messages.messages.empty()) << messages.messages[0].first;
        gui::CControl* control = editor->findControl(c.tag);
        // A failed ASSERT leaves run but not the loop that calls it, so the remaining cases are
        // still tried.
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->getViewSize(), c.rect);
        if (c.check) c.check(*this, control);
    }
};

TEST_F(Elements, EachElementBuildsItsControlWithTheTableGeometry) {
    using gui::CRect;
    const ElementCase cases[] = {
        {"vertical slider: as wide as its handle, len high",
         R"(<slider x="10" y="20" len="100" id="3" style="2" bitmap_handle="handle.bmp"/>)", 3,
         CRect(10, 20, 20, 120),
         [](SkinFixture& f, gui::CControl* c) {
             auto* s = dynamic_cast<gui::CSlider*>(c);
             ASSERT_NE(s, nullptr);
             EXPECT_TRUE(s->isVertical());
             // The handle travels from y to y + len less its own height: 20 to 20 + 100 - 20 =
             // 100.
             EXPECT_EQ(s->getMinPos(), 20);
             EXPECT_EQ(s->getMaxPos(), 100);
             EXPECT_EQ(s->getBackground(), f.editor->background()) << "the window's picture behind it";
             // The offset is the slider's own position, so the part of the picture drawn behind it
             // is the part it covers.
             EXPECT_EQ(s->getBackOffset(), gui::CPoint(10, 20));
             EXPECT_EQ(s->getValue(), kParamInfo[3].defaultValue);
         }},
        {"slider without style: horizontal (9)",
         R"(<slider x="10" y="20" len="100" id="3" bitmap_handle="handle.bmp" finestep="4"/>)", 3,
         CRect(10, 20, 110, 40),
         [](SkinFixture&, gui::CControl* c) {
             auto* s = dynamic_cast<gui::CSlider*>(c);
             EXPECT_EQ(s->getStyle(), 9);
             // Across, the handle's width counts: 10 + 100 - 10 = 100. The control is as high as
             // the handle, 20 to 40.
             EXPECT_EQ(s->getMaxPos(), 100);
             // finestep becomes the zoom factor used for fine movement.
             EXPECT_EQ(s->getZoomFactor(), 4.0f);
         }},
        {"animated knob: image count from the strip",
         R"(<knob x="5" y="6" w="32" h="32" id="19" stackbmp="yes" bitmap_handle="strip.bmp"/>)", 19,
         CRect(5, 6, 37, 38),
         [](SkinFixture&, gui::CControl* c) {
             auto* k = dynamic_cast<gui::CAnimKnob*>(c);
             ASSERT_NE(k, nullptr);
             // The strip is 32 * 32 = 1024 pixels high, and 1024 / 32, the knob's height, gives 32
             // images.
             EXPECT_EQ(k->getNbSubPixmaps(), 32);
             // The value shown is the plug-in's for parameter 19. The default is a separate
             // number, 0.5 where the skin gives none.
             EXPECT_EQ(k->getValue(), 0.3f);
             EXPECT_EQ(k->getDefaultValue(), 0.5f);
         }},
        {"plain knob, attributes in other letter case",
         R"(<KNOB X="5" Y="6" W="40" H="40" ID="20" Default="0.25" Transparent="1"/>)", 20,
         CRect(5, 6, 45, 46),
         [](SkinFixture&, gui::CControl* c) {
             ASSERT_NE(dynamic_cast<gui::CKnob*>(c), nullptr);
             // Checked as well, so that a knob without a strip is not built as the animated kind.
             EXPECT_EQ(dynamic_cast<gui::CAnimKnob*>(c), nullptr);
             EXPECT_EQ(c->getDefaultValue(), 0.25f);
             EXPECT_TRUE(c->getTransparency());
         }},
        {"on/off: half the bitmap high", R"(<onoff x="1" y="2" id="9" bitmap_handle="two.bmp"/>)", 9,
         CRect(1, 2, 21, 22),
         [](SkinFixture&, gui::CControl* c) { EXPECT_NE(dynamic_cast<gui::COnOffButton*>(c), nullptr); }},
        {"multibitmap: a state's height, divided in floating point",
         R"(<multibitmap x="0" y="0" id="300" states="4" bitmap="three.bmp"/>)", 300, CRect(0, 0, 30, 22),
         [](SkinFixture& f, gui::CControl* c) {
             // The bitmap is 90 pixels high: 90 / 4 states = 22.5, and the rectangle gets 22. The
             // bitmap's height need not divide evenly by the states.
             ASSERT_NE(dynamic_cast<CMultiBitmap*>(c), nullptr);
             EXPECT_EQ(f.editor->multibitmaps().size(), 1u);
         }},
        {"autodisp: linked to its parameter",
         R"(<autodisp x="1" y="1" w="50" h="12" id="2000" link="19" fontcolor="FF8000" font="5" fontsize="13" halign="2" txtface="1"/>)",
         2000, CRect(1, 1, 51, 13),
         [](SkinFixture& f, gui::CControl* c) {
             auto* d = dynamic_cast<CParamDisplayLink*>(c);
             ASSERT_NE(d, nullptr);
             EXPECT_EQ(d->getLinkedParameter(), 19);
             // The display has to be in this list as well as linked, since the editor keeps it for
             // later updates.
             ASSERT_EQ(f.editor->linkedDisplays().size(), 1u);
             // The six hex digits are red, green and blue: FF, 80 and 00 are 255, 128 and 0.
             EXPECT_EQ(d->getFontColor(), (gui::CColor{255, 128, 0, 0}));
             EXPECT_EQ(d->getFont(), 5);
             EXPECT_EQ(d->getFontSize(), 13);
             EXPECT_EQ(d->getHoriAlign(), 2);
             EXPECT_EQ(d->getTxtFace(), 1);
         }},
        {"display: a text of the editor's",
         R"(<display x="1" y="1" w="50" h="12" id="2075" transparent="1"/>)", 2075, CRect(1, 1, 51, 13),
         [](SkinFixture& f, gui::CControl* c) {
             auto* d = dynamic_cast<CDisplay*>(c);
             ASSERT_NE(d, nullptr);
             // A placeholder that stays until the editor writes a text of its own.
             EXPECT_STREQ(d->getText(), "init");
             EXPECT_EQ(d->getBackground(), f.editor->background()) << "transparent: the window's picture";
             // Same rule as for the slider: the offset equals the position, so the picture runs on
             // behind the text without a break.
             EXPECT_EQ(d->getBackOffset(), gui::CPoint(1, 1));
         }},
        {"display onofflike: a button display",
         R"(<display x="1" y="1" w="50" h="20" id="2064" onofflike="two.bmp"/>)", 2064, CRect(1, 1, 51, 21),
         [](SkinFixture&, gui::CControl* c) { EXPECT_NE(dynamic_cast<CButtonDisplay*>(c), nullptr); }},
        {"two anydisps: the second shows the texts",
         R"(<anydisp x="0" y="0" w="10" h="10"/><anydisp x="20" y="0" w="30" h="10"/>)", kTagAnyDisplay,
         CRect(0, 0, 10, 10),
         [](SkinFixture& f, gui::CControl*) {
             // Both share one tag and findControl gives the first, hence the rectangle at 0, 0 in
             // this case. anyDisplay is the one built last.
             ASSERT_NE(f.editor->anyDisplay(), nullptr);
             EXPECT_EQ(f.editor->anyDisplay()->getViewSize(), gui::CRect(20, 0, 50, 10));
         }},
        {"option menu of a parameter: its list, and the value as an entry",
         R"(<optionmenu x="0" y="0" w="60" h="16" id="14"><list><entry>A</entry><entry>B
</entry></list></optionmenu>)",
         14, CRect(0, 0, 60, 16),
         [](SkinFixture& f, gui::CControl* c) {
             auto* m = dynamic_cast<gui::COptionMenu*>(c);
             ASSERT_EQ(m->getNbEntries(), 2);
             EXPECT_STREQ(m->getEntry(1), "B") << "the line break before the end tag is no part of the title";
             // The editor lists the menus whose entries stand for parameter values, and tag 14 is
             // a parameter.
             EXPECT_EQ(f.editor->menuParameters(), std::vector<std::int32_t>{14});
             // A list in the skin means the hook is not asked for entries.
             EXPECT_TRUE(f.editor->filled.empty());
         }},
        {"option menu without children: fillMenu", R"(<optionmenu x="0" y="0" w="60" h="16" id="24"/>)", 24,
         CRect(0, 0, 60, 16),
         [](SkinFixture& f, gui::CControl*) { EXPECT_EQ(f.editor->filled, std::vector<int>{24}); }},
        {"option menu with children but no list: no entries",
         R"(<optionmenu x="0" y="0" w="60" h="16" id="2100"><entry>A</entry></optionmenu>)", 2100,
         CRect(0, 0, 60, 16),
         [](SkinFixture& f, gui::CControl* c) {
             // The hook is for menus without any children. An entry outside a list counts as a
             // child, so this menu stays empty and the hook is not called.
             EXPECT_EQ(dynamic_cast<gui::COptionMenu*>(c)->getNbEntries(), 0);
             EXPECT_TRUE(f.editor->filled.empty());
         }},
        {"vertical switch", R"(<vswitch x="3" y="4" id="14" entries="3" bitmap_handle="three.bmp"/>)", 14,
         CRect(3, 4, 33, 34),
         [](SkinFixture&, gui::CControl* c) {
             auto* s = dynamic_cast<gui::CVerticalSwitch*>(c);
             ASSERT_NE(s, nullptr);
             // Both kinds have the same size and the same bitmap here, so only the type shows that
             // the right element was read.
             EXPECT_EQ(dynamic_cast<gui::CHorizontalSwitch*>(c), nullptr);
             // entries also gives the height: 90 / 3 = 30, from y 4 to 34.
             EXPECT_EQ(s->getNbPositions(), 3);
         }},
        {"horizontal switch", R"(<hswitch x="3" y="4" id="81" entries="3" bitmap_handle="three.bmp"/>)", 81,
         CRect(3, 4, 33, 34),
         [](SkinFixture&, gui::CControl* c) {
             EXPECT_NE(dynamic_cast<gui::CHorizontalSwitch*>(c), nullptr);
         }},
        {"kick", R"(<kick x="0" y="0" id="2078" bitmap_handle="two.bmp" transparent="y"/>)", 2078,
         CRect(0, 0, 20, 20),
         [](SkinFixture&, gui::CControl* c) {
             EXPECT_NE(dynamic_cast<gui::CKickButton*>(c), nullptr);
             // "y" switches transparency on just as "1" does for the knob above.
             EXPECT_TRUE(c->getTransparency());
         }},
        {"about: the picture centred on the window",
         R"(<about x="1" y="2" w="30" h="10" bitmap_pop="pop.bmp"/><about x="40" y="2" w="30" h="10" bitmap_pop="pop.bmp"/>)",
         kTagFirstAbout, CRect(1, 2, 31, 12),
         [](SkinFixture& f, gui::CControl* c) {
             auto* a = dynamic_cast<CAbout*>(c);
             ASSERT_NE(a, nullptr);
             // The picture is 100 x 50 and the window 400 x 300, so it starts at (400 - 100) / 2 =
             // 150 and (300 - 50) / 2 = 125. The small rectangle in the skin is the place to
             // click.
             EXPECT_EQ(a->getDisplayRect(), gui::CRect(150, 125, 250, 175));
             auto* second = f.control<gui::CSplashScreen>(kTagFirstAbout + 1);
             ASSERT_NE(second, nullptr);
             // The first about element gets the special class. A further one takes the next tag
             // and is a plain splash screen.
             EXPECT_EQ(dynamic_cast<CAbout*>(second), nullptr);
         }},
        {"DispVMouse: factors kept within 1..5000",
         R"(<DispVMouse x="0" y="0" w="30" h="12" id="77" param="77" mmul="0" mdiv="9000"/>)", 77,
         CRect(0, 0, 30, 12),
         [](SkinFixture& f, gui::CControl* c) {
             auto* d = dynamic_cast<CDisplayVMouse*>(c);
             ASSERT_NE(d, nullptr);
             // 0 is raised to 1 and 9000 lowered to 5000. A divisor held to at least 1 also cannot
             // divide by zero.
             EXPECT_EQ(d->getMultiplier(), 1);
             EXPECT_EQ(d->getDivisor(), 5000);
             EXPECT_EQ(d->getValue(), kParamInfo[77].defaultValue);
             // It shows a parameter's text like an autodisp does, so it stands in the same list.
             EXPECT_EQ(f.editor->linkedDisplays().size(), 1u);
         }},
        {"skin selector", R"(<skinselector x="0" y="0" w="80" h="16"/>)", kTagSkinSelector,
         CRect(0, 0, 80, 16),
         [](SkinFixture&, gui::CControl* c) {
             auto* m = dynamic_cast<gui::COptionMenu*>(c);
             // The fixture has written one skin only, and its folder "skin" goes by the title
             // "Default Skin".
             ASSERT_EQ(m->getNbEntries(), 1);
             EXPECT_STREQ(m->getEntry(0), "Default Skin");
             EXPECT_EQ(m->getCurrent(), 0) << "the skin on show";
         }},
    };
    // Each case opens an editor of its own, so their order does not matter.
    for (const ElementCase& c : cases) run(c);
}

TEST_F(SkinFixture, ConstantsAndUpdateRulesAndMetersMakeNoControlOfTheirOwn) {
    // A constant without a value is one more than the one before: left is 10, top is 11, size is
    // 32.
    open(R"(<CONSTANTS>left = 10, top, size = 32</CONSTANTS>
<update src="5" dst="300"/><update src="kk = 6" dst="301" fromParam="7"/>
<knob x="left" y="top*2" w="size" h="size" id="size-12" stackbmp="1" bitmap_handle="strip.bmp"/>
<vumeter x="0" y="0" id="2054" leds="10" style="2" bitmap_off="two.bmp" bitmap_on="two.bmp"/>)");
    EXPECT_TRUE(messages.messages.empty());
    // The tag is an expression too: size - 12 = 20.
    auto* knob = control<gui::CAnimKnob>(20);
    ASSERT_NE(knob, nullptr);
    // x is 10, y is 11 * 2 = 22, and with 32 added to each the far corner is 42, 54.
    EXPECT_EQ(knob->getViewSize(), gui::CRect(10, 22, 42, 54)) << "CONSTANTS numbered like an enumeration";
    ASSERT_EQ(editor->updateRules().size(), 2u);
    // -1 means the rule names no parameter and takes the value of its source.
    EXPECT_EQ(editor->updateRules()[0].sourceParameter, -1);
    // "kk = 6" is an assignment inside an attribute, and its value is the number assigned.
    EXPECT_EQ(editor->updateRules()[1].sourceTag, 6);
    EXPECT_EQ(editor->updateRules()[1].sourceParameter, 7);
    ASSERT_EQ(editor->meters.size(), 1u);
    // The number from the skin goes to the hook, which may decide what the meter shows.
    EXPECT_EQ(editor->meters[0].first, 2054);
    EXPECT_EQ(editor->meters[0].second->getTag(), -1) << "a meter is no parameter until the hook says so";
    // The knob and the meter. The constants and the two rules add no view.
    EXPECT_EQ(views(), 2);
}

// ---- messages ----

struct MessageCase {
    // One faulty element with the one message it has to cause. Text and caption are compared
    // letter by letter, including "Skin error" beside "Skin Error".
    const char* xml;
    const char* text;
    const char* caption;
};

TEST_F(SkinFixture, EachFaultOfAnElementGetsItsMessageAndBuildsNothing) {
    const std::string outside = "(bitmaps are read from the skin's own folder only)";
    // The element's name appears as the skin's author wrote it, so KNOB stays in capitals. Link 84
    // is the first number past the last parameter, 83.
    const MessageCase cases[] = {
        {R"(<knob y="1" w="2" h="3" id="4"/>)", "Missing tag x for object knob", "Skin Error"},
        {R"(<KNOB x="nope" y="1" w="2" h="3" id="4"/>)", "Error calculating value of tag x for object KNOB",
         "Skin Error"},
        {R"(<slider x="1" y="1" len="1.2.3" id="4" bitmap_handle="handle.bmp"/>)",
         "Error calculating value of tag len for object slider", "Skin Error"},
        {R"(<knob x="1" y="1" w="32" h="32" id="4" stackbmp="y"/>)",
         "Missing tag bitmap_handle for object knob", "Skin Error"},
        {R"(<autodisp x="1" y="1" w="2" h="3" id="2000" link="84"/>)",
         "Error attempting to link a display to an invalid parameter id", "Skin Error"},
        {R"(<onoff x="1" y="1" id="9" bitmap_handle="missing.bmp"/>)", "missing.bmp",
         "KOSKIN: Bitmap not found"},
        {R"(<kick x="1" y="1" id="2078" bitmap_handle="missing.bmp"/>)", "missing.bmp",
         "KOSKIN: Bitmap not found"},
        {R"(<slider x="1" y="1" len="9" id="4" bitmap_handle="missing.bmp"/>)", "missing.bmp",
         "Bitmap not found"},
        {R"(<knob x="1" y="1" w="32" h="32" id="4" bitmap_bk="missing.bmp"/>)", "missing.bmp",
         "Bitmap not found"},
        {R"(<wizard x="1" y="1" w="2" h="3"/>)", "Source file for wizard not specified", "Skin error"},
        {R"(<CONSTANTS>a, b = nope</CONSTANTS>)", "Expression parser error", "---"},
        {R"(<multibitmap x="1" y="1" id="300" states="0" bitmap="two.bmp"/>)",
         "A multibitmap needs at least one state (tag states)", "Skin Error"},
        {R"(<hswitch x="1" y="1" id="14" entries="0" bitmap_handle="two.bmp"/>)",
         "A hswitch needs at least one entry (tag entries)", "Skin Error"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.xml);
        messages.messages.clear();
        open(c.xml);
        // A faulty element is left out, but the load as a whole succeeds.
        EXPECT_TRUE(opened);
        // Exactly one: a fault must not cause a second message further on. As an ASSERT in the
        // test's own body it ends the loop at the first case that fails.
        ASSERT_EQ(messages.messages.size(), 1u);
        EXPECT_EQ(messages.messages[0].first, c.text);
        EXPECT_EQ(messages.messages[0].second, c.caption);
        EXPECT_EQ(views(), 0);
    }
}

TEST_F(SkinFixture, BitmapsOutsideTheSkinFolderAreRefused) {
    // The bitmap exists, right beside the skin's folder, so the first two names are turned down
    // for where they lead and not because the file is missing.
    skins.file("secret.bmp", skintest::solidBmp(8, 8));
    // One way out through the parent folder, one that first goes down and then up twice, an
    // absolute path, and one with a drive letter.
    for (const char* name : {"../secret.bmp", "sub/../../secret.bmp", "/etc/secret.bmp", "C:\\secret.bmp"}) {
        SCOPED_TRACE(name);
        messages.messages.clear();
        open(std::string(R"(<onoff x="1" y="1" id="9" bitmap_handle=")") + name + "\"/>");
        ASSERT_EQ(messages.messages.size(), 1u);
        // The wording differs from that for a missing bitmap, so the author learns that the place
        // is the problem.
        EXPECT_EQ(messages.messages[0].first,
                  std::string(name) + " (bitmaps are read from the skin's own folder only)");
        EXPECT_EQ(views(), 0);
    }
    // The counterpart to the names above: a slash alone must not be enough to refuse a bitmap.
    skins.file("skin/sub/inner.bmp", skintest::stripBmp(8, 8, 2));
    open(R"(<onoff x="1" y="1" id="9" bitmap_handle="sub/inner.bmp"/>)");
    EXPECT_NE(control(9), nullptr) << "a folder inside the skin is fine";
}

TEST_F(SkinFixture, BitmapsAreSharedByNameLetterCaseAsideAndReleasedWithTheWindow) {
    skins.file("skin/Mixed.bmp", skintest::stripBmp(32, 32, 32));
    // Counted before the window opens, as the number that must be reached again once it is closed.
    const int before = gui::CBitmap::liveCount();
    open(R"(<knob x="0" y="0" w="32" h="32" id="1" stackbmp="y" bitmap_handle="mixed.bmp"/>
<knob x="40" y="0" w="32" h="32" id="2" stackbmp="y" bitmap_handle="MIXED.BMP"/>)");
    EXPECT_TRUE(messages.messages.empty()) << "a Windows skin's spelling finds the file";
    auto* a = control<gui::CAnimKnob>(1);
    auto* b = control<gui::CAnimKnob>(2);
    ASSERT_TRUE(a && b);
    // The same object, although neither knob spells the name as the file does: the lookup ignores
    // letter case, and the picture is loaded once.
    EXPECT_EQ(a->getBackground(), b->getBackground());
    // One reference for each knob. A third would keep the bitmap alive after both are gone.
    EXPECT_EQ(a->getBackground()->getNbReference(), 2) << "the cache's reference went with the load";
    // The knobs go with the window, so a and b must not be used after this.
    editor->close();
    EXPECT_EQ(gui::CBitmap::liveCount(), before);
}

// ---- users' skins ----

TEST_F(SkinFixture, ControlsBeforeTheBackgroundAreLeftOutWithAMessage) {
    // Written directly because the fixture's open puts the background first, and here a knob has
    // to come before it.
    skins.skin("skin", R"(<GUI><knob x="1" y="1" w="9" h="9" id="1"/><background filename="bg.bmp"/>
<knob x="1" y="1" w="9" h="9" id="2"/></GUI>)");
    reopen();
    // The misplaced knob is dropped, but the rest of the skin loads, including the knob after the
    // background.
    EXPECT_TRUE(opened);
    EXPECT_EQ(shown(),
              std::vector<std::string>{"Object knob comes before the background element and is left out"});
    EXPECT_EQ(control(1), nullptr);
    EXPECT_NE(control(2), nullptr);
}

TEST_F(SkinFixture, AbsurdNumbersStayWithinTheCoordinateRange) {
    // Numbers beyond 32 bits read as the lowest integer, then as the lowest coordinate.
    open(R"(<knob x="99999999999" y="0-99999999999" w="99999*99999" h="9*9" id="1"/>
<knob x="16000" y="16000" w="16000" h="16000" id="2" stackbmp="y" bitmap_handle="strip.bmp"/>
<knob x="10" y="10" w="0-50" h="1/0" id="3" stackbmp="y" bitmap_handle="strip.bmp"/>
<optionmenu x="1" y="1" w="50" h="10" id="4"><list><entry>only</entry></list></optionmenu>
<DispVMouse x="1" y="1" w="1" h="1" id="77" param="77" mmul="1/0"/>)");
    ASSERT_NE(control(1), nullptr);
    // Position and width all end at the lowest coordinate; the right edge cannot go further left
    // than that. The height, 9 * 9 = 81, is an ordinary number and is added as it is.
    EXPECT_EQ(control(1)->getViewSize(), gui::CRect(-kMaxSkinCoordinate, -kMaxSkinCoordinate,
                                                    -kMaxSkinCoordinate, -kMaxSkinCoordinate + 81));
    ASSERT_NE(control(2), nullptr);
    // 16000 + 16000 = 32000 is within the range, so it stays unchanged although it lies far
    // outside the 400 x 300 window.
    EXPECT_EQ(control(2)->getViewSize(), gui::CRect(16000, 16000, 32000, 32000));
    // A division by zero in h leaves the knob without a usable height, and the number of images in
    // a strip is found by dividing by it.
    EXPECT_EQ(control(3), nullptr);
    EXPECT_EQ(shown(),
              std::vector<std::string>{"A knob drawn from a strip of images needs a height (tag h)"});
    // The menu's single entry and the multiplier of 1/0 are both divisors that could be zero. The
    // controls are built all the same.
    ASSERT_NE(control(4), nullptr);
    ASSERT_NE(control(77), nullptr);
    // The values are brought to the controls first, so the redraw goes through the odd sizes with
    // real values.
    editor->idle();
    editor->getFrame()->redraw(); // drawing all of it reads nothing outside a bitmap
}

TEST_F(SkinFixture, HundredsOfControlsAreBuiltAndBeyondTheLimitTheRestIsLeftOutOnce) {
    std::string many;
    // Forty knobs to a row, 10 pixels apart: number 41 is at x 10, y 10. The tags start again
    // after 83, so many knobs share one, and all of them have to be built.
    for (int i = 0; i < 600; ++i)
        many += "<knob x=\"" + std::to_string(i % 40 * 10) + "\" y=\"" + std::to_string(i / 40 * 10) +
                "\" w=\"10\" h=\"10\" id=\"" + std::to_string(i % 84) + "\"/>\n";
    open(many);
    // Views are counted instead of tags, since findControl gives one control for each tag.
    EXPECT_EQ(views(), 600);
    EXPECT_TRUE(messages.messages.empty());

    std::string tooMany;
    // Ten more than allowed, to show that they cause one message together and not ten.
    for (int i = 0; i < kMaxSkinControls + 10; ++i)
        tooMany += "<knob x=\"1\" y=\"1\" w=\"2\" h=\"2\" id=\"1\"/>";
    open(tooMany);
    EXPECT_EQ(views(), kMaxSkinControls);
    // The first skin caused no message, so this one belongs to the skin over the limit.
    EXPECT_EQ(messages.messages.size(), 1u);
}

TEST_F(SkinFixture, ManyFaultsAreShownUpToALimitThenCounted) {
    std::string bad;
    // x is missing from each knob, so there is one fault for each of the 20.
    for (int i = 0; i < 20; ++i) bad += "<knob y=\"1\" w=\"1\" h=\"1\" id=\"1\"/>";
    open(bad);
    // lastMessages keeps the complete list. The limit applies only to what is put before the user.
    EXPECT_EQ(editor->lastMessages().size(), 20u);
    // The extra one is the closing message with the count of those held back.
    ASSERT_EQ(messages.messages.size(), static_cast<std::size_t>(kMaxSkinMessages) + 1);
    // 20 faults less 8 not shown means 12 were, so this text has to change whenever
    // kMaxSkinMessages does.
    EXPECT_EQ(messages.messages.back().first, "8 further messages about this skin were not shown.");
}

} // namespace
