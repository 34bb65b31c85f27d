// The factory skins as a user meets them: every parameter on a control, and pictures of both skins
// for a person to look at.
#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "SkinTestSupport.h"

#include "editor/controls/CustomControls.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace brondel;
using skintest::FakePlugin;
namespace fs = std::filesystem;

namespace {

// The factory recipes where the editor looks for wizard files.
struct FactorySkin : ::testing::TestWithParam<const char*> {
    FactorySkin() {
        fs::create_directories(wizards);
        for (const auto& e : fs::directory_iterator(BRONDEL_FACTORY_WIZARDS))
            fs::copy_file(e.path(), wizards / e.path().filename(), fs::copy_options::overwrite_existing);
    }
    ~FactorySkin() override { fs::remove_all(wizards); }
    const fs::path wizards = editortest::commonDataFolder() / "Vestrin" / "BrondelDemo" / "Wizard";
};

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
    // The recipe menus, named, with their recipes.
    EXPECT_EQ(editor.wizardCount(), 2);
    for (int w = 0; w < 2; ++w) {
        auto* menu = dynamic_cast<gui::COptionMenu*>(editor.findControl(kTagFirstWizard + w));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->getNbEntries(), 3);
        EXPECT_FALSE(menu->getTitle().empty());
    }
    editor.idle();
    guitest::savePng(editor.getFrame()->getImage(),
                     guitest::outputPath(std::string("skin-") + GetParam() + ".png"));
    // The about splash, open, with the build line and the recordings' notice.
    CAbout* about = nullptr;
    for (gui::CView* v : editor.getFrame()->getViews())
        if (auto* a = dynamic_cast<CAbout*>(v)) about = a;
    ASSERT_NE(about, nullptr);
    about->setValue(1.0f);
    editor.getFrame()->redraw();
    guitest::savePng(editor.getFrame()->getImage(),
                     guitest::outputPath(std::string("about-") + GetParam() + ".png"));
    about->setValue(0.0f);
    editor.close();
    plugin.setEditor(nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothSkins, FactorySkin, ::testing::Values("skin", "Large"));

} // namespace
