// The factory skins as a user meets them: every parameter on a control, and pictures of both skins
// for a person to look at.
#include "GuiTestSupport.h"
#include "SkinTestSupport.h"

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <set>

using namespace brondel;
using skintest::FakePlugin;

namespace {

struct FactorySkin : ::testing::TestWithParam<const char*> {};

TEST_P(FactorySkin, PutsEveryParameterOnAControlWithoutAMessage) {
    ASSERT_TRUE(platform::writeSetting("skin", GetParam()));
    FakePlugin plugin;
    xmlGuiEditor editor(&plugin, skintest::factorySkins().c_str());
    plugin.setEditor(&editor);
    ASSERT_TRUE(editor.open(nullptr));
    EXPECT_EQ(editor.skinName(), GetParam());
    EXPECT_TRUE(editor.lastMessages().empty()) << editor.lastMessages()[0].text;
    std::set<int> moved;
    for (gui::CView* v : editor.getFrame()->getViews())
        if (auto* c = dynamic_cast<gui::CControl*>(v); c && c->getTag() >= 0 && c->getTag() < kNumParams)
            moved.insert(c->getTag());
    EXPECT_EQ(moved.size(), 84u);
    editor.idle();
    guitest::savePng(editor.getFrame()->getImage(),
                     guitest::outputPath(std::string("skin-") + GetParam() + ".png"));
    editor.close();
    plugin.setEditor(nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothSkins, FactorySkin, ::testing::Values("skin", "Large"));

} // namespace
