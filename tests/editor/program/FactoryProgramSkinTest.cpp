// The factory skins under the program editor: every one of its controls is there and reachable, the
// browser shows the library, and nothing is said while they load; pictures of both.
#include "GuiTestSupport.h"
#include "ProgramEditorFixture.h"

#include <filesystem>

using namespace brondel;
using programtest::ProgramEditor;
namespace fs = std::filesystem;

namespace {

// Adds the factory recipes to the program editor fixture, because the skins refer to wizard files
// that are looked up in the wizard folder and would otherwise be reported as missing.
struct FactoryProgramSkin : ProgramEditor, ::testing::WithParamInterface<const char*> {
    FactoryProgramSkin() {
        fs::create_directories(wizards);
        // Copies left by an earlier run are overwritten, since copy_file would otherwise throw on
        // an existing target.
        for (const auto& e : fs::directory_iterator(BRONDEL_FACTORY_WIZARDS))
            fs::copy_file(e.path(), wizards / e.path().filename(), fs::copy_options::overwrite_existing);
    }
    // Removes the whole folder, so that tests running afterwards do not find these recipes.
    ~FactoryProgramSkin() override { fs::remove_all(wizards); }
    const fs::path wizards = editortest::commonDataFolder() / "Vestrin" / "BrondelDemo" / "Wizard";
};

TEST_P(FactoryProgramSkin, HoldsEveryControlOfTheProgramEditor) {
    // The editor is given only the folder of the skins; which one to load reaches it through this
    // setting, so it is written first.
    ASSERT_TRUE(platform::writeSetting("skin", GetParam()));
    myEditor e(&synth, &synth, EditorFolders{BRONDEL_FACTORY_SKINS, library.str().c_str()});
    synth.editor = &e;
    synth.setEditor(&e);
    ASSERT_TRUE(e.open(nullptr));
    // The streamed part is evaluated only when the expectation fails, so element 0 is never asked
    // of an empty list.
    EXPECT_TRUE(e.lastMessages().empty()) << e.lastMessages()[0].text;
    EXPECT_TRUE(messages.messages.empty());
    std::vector<int> tags = {kTagOutputMeter, kTagCompressorLevel, kTagCompressorGain,   kTagCompressorOutput,
                             kTagResetTune,   kTagLoadTuning,      kTagEqualTemperament, kTagTuningName,
                             kTagBrowser,     kTagCopyProgram,     kTagFirstWizard,      kTagFirstWizard + 1};
    for (int t = kTagFirstLayerButton; t < kTagFirstLayerButton + 8; ++t) tags.push_back(t);
    // The end tag is included, unlike in the loop above, which counts eight buttons from the
    // first.
    for (int t = kTagLearnParameter; t <= kTagRescan; ++t) tags.push_back(t);
    const gui::CRect window(0, 0, e.getFrame()->getWidth(), e.getFrame()->getHeight());
    for (int t : tags) {
        gui::CControl* c = e.findControl(t);
        ASSERT_NE(c, nullptr) << t;
        gui::CRect r = c->getViewSize();
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= window.right && r.bottom <= window.bottom) << t;
        // Reachable: the control itself is what a click in its middle finds (meters take no clicks).
        if (dynamic_cast<gui::CVuMeter*>(c)) continue;
        // A view lying over the control would be returned in its place, so this catches overlaps
        // that the bounds check cannot see.
        EXPECT_EQ(e.getFrame()->getViewAt({(r.left + r.right) / 2, (r.top + r.bottom) / 2}), c) << t;
    }
    ASSERT_NE(e.browser(), nullptr);
    EXPECT_GE(e.browser()->rows().size(), 4u) << "the library's folders show";
    e.idle();
    guitest::savePng(e.getFrame()->getImage(),
                     guitest::outputPath(std::string("program-skin-") + GetParam() + ".png"));
    e.close();
    // The editor is a local object and the synth belongs to the fixture, so both links are cut
    // before the editor goes out of scope.
    synth.editor = nullptr;
    synth.setEditor(nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothSkins, FactoryProgramSkin, ::testing::Values("skin", "Large"));

} // namespace
