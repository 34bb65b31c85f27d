// The program editor on a plug-in stand-in: construction and the library tree, browsing and loading
// with the chain rules, the layer and clear buttons, what the plug-in reports, the meters, the sync
// menus, the buttons of the control table, and the tuning and learning panels.
#include "ProgramEditorFixture.h"

#include "editor/program/CcMapFile.h"
#include "editor/program/Tuning.h"
#include "model/ControllerMap.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace brondel;
using programtest::ProgramEditor;
namespace fs = std::filesystem;

namespace {

std::string sep() {
    return std::string(1, platform::pathSeparator());
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(ProgramEditor, ConstructionScansOnceAndOpensOnTheLibraryTree) {
    gui::AEffGUIEditor::setGlobalKnobMode(gui::kCircularMode);
    myEditor& e = make(false);
    EXPECT_EQ(gui::AEffGUIEditor::getKnobMode(), gui::kLinearMode);
    EXPECT_TRUE(vazuvDataPathSet());
    EXPECT_STREQ(vazuvDataPath(), library.str().c_str()) << "the library folder is the Vazuv data path";
    EXPECT_TRUE(e.scannedAtConstruction());
    EXPECT_EQ(e.libraryTree().name, "Libraries");
    EXPECT_EQ(e.libraryTree().payload, ">");
    ASSERT_NE(e.libraryNode(), nullptr);
    EXPECT_EQ(e.libraryNode()->name, "Vazuv Sounds");
    EXPECT_EQ(e.libraryNode()->payload, library.str());
    EXPECT_TRUE(fs::exists(libraryDatabasePath(library.str().c_str())));

    // The second start reads the database: a set added meanwhile is not there until a rescan.
    library.write("Late.VazuvSND", std::string("x"));
    make();
    EXPECT_FALSE(editor->scannedAtConstruction());
    EXPECT_EQ(node("", "Late.VazuvSND"), nullptr);
    ASSERT_NE(editor->browser(), nullptr);
    EXPECT_EQ(editor->browser()->getTag(), kTagBrowser);
    EXPECT_EQ(editor->browser()->backgroundColor, gui::CColor::fromRGB(0x101010));
    EXPECT_EQ(editor->browser()->selectedBackgroundColor, gui::CColor::fromRGB(0xF2A33A));
    // Libraries and Vazuv Sounds open at the first look: Slap and Root show.
    ASSERT_GE(editor->browser()->rows().size(), 4u);
    EXPECT_EQ(editor->browser()->rows()[2].node->name, "Slap");
    EXPECT_EQ(editor->browser()->rows()[3].node->name, "Root");

    click(kTagRescan);
    EXPECT_NE(node("", "Late.VazuvSND"), nullptr) << "rescan rebuilds the tree without a restart";
    make();
    EXPECT_NE(node("", "Late.VazuvSND"), nullptr) << "and the database";
}

TEST_F(ProgramEditor, ASecondBrowserIsLeftOutAndARescanKeepsTheFirstOneSound) {
    skins.skin("skin", R"(<GUI><background filename="bg.bmp"/>
<fileselector x="0" y="0" w="120" h="120"/>
<fileselector x="200" y="0" w="120" h="120"/>
</GUI>)");
    make();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].first, "Only the first fileselector element of a skin is used");
    EXPECT_EQ(editor->getFrame()->getNbViews(), 1);
    EXPECT_EQ(editor->browser()->getViewSize().left, 0);
    library.write("Late.VazuvSND", std::string("x"));
    editor->rescan();
    editor->getFrame()->redraw(); // the rows point into the new tree
    EXPECT_EQ(editor->browser()->rows()[2].node->name, "Slap");
    EXPECT_NE(node("", "Late.VazuvSND"), nullptr);
}

TEST_F(ProgramEditor, AProgramNamingASetTheDatabaseDoesNotKnowMakesTheEditorListTheDiskOnce) {
    make();
    // The library changes under a database written before (an update brought new sets).
    library.write("New/Fresh.VazuvSND", std::string("x"));
    copyField(synth.record.layerFolder[0], kPathSize, "New");
    copyField(synth.record.layerSound[0], kPathSize, "Fresh.VazuvSND");
    synth.record.layerType[0] = kLayerVazuv;
    copyField(synth.record.layerSound[1], kPathSize, "Gone.VazuvSND"); // not on disk: no reason to list
    synth.record.layerType[1] = kLayerVazuv;
    make();
    EXPECT_FALSE(editor->scannedAtConstruction());
    EXPECT_EQ(editor->libraryScans(), 1) << "listed once, at open, for the set it did not know";
    EXPECT_EQ(editor->browser()->selected(), node("New", "Fresh.VazuvSND"));
    EXPECT_STREQ(display(kTagFirstLayerButton)->getText(), "Fresh");
    EXPECT_STREQ(display(kTagFirstLayerButton + 1)->getText(), "Gone");
    editor->close();
    editor->open(nullptr);
    EXPECT_EQ(editor->libraryScans(), 1) << "and not again for the set that is not there";
    make();
    EXPECT_EQ(editor->libraryScans(), 0) << "the database knows it now";
}

TEST_F(ProgramEditor, TheLibraryFolderIsThePresetsFolderByDefault) {
    const fs::path presets = editortest::commonDataFolder() / "Vestrin" / "BrondelDemo" / "Presets";
    fs::create_directories(presets / "Bass");
    std::ofstream(presets / "default.fxb") << "x";
    std::ofstream(presets / "Bass" / "Deep.VazuvSND") << "x";
    myEditor e(&synth, &synth, EditorFolders{skins.path().c_str(), nullptr});
    EXPECT_EQ(e.libraryFolder(), presets.string());
    EXPECT_STREQ(vazuvDataPath(), presets.string().c_str());
    EXPECT_NE(e.findSoundSet("Bass", "Deep.VazuvSND"), nullptr);
    fs::remove_all(editortest::commonDataFolder() / "Vestrin");
}

TEST_F(ProgramEditor, PickingASoundSetLoadsItIntoTheChosenLayer) {
    synth.record.params[kParamActiveLayer] = 2.0f / 3.0f;
    make();
    EXPECT_EQ(editor->chosenLayer(), 2) << "the chosen layer comes from the active layer at open";
    ASSERT_TRUE(clickRow("Slap")) << "a folder row opens";
    ASSERT_TRUE(clickRow("Pick"));
    ASSERT_EQ(synth.loads.size(), 1u);
    EXPECT_EQ(synth.loads[0].layer, 2);
    EXPECT_EQ(synth.loads[0].type, kLayerVazuv);
    EXPECT_EQ(synth.loads[0].folder, "Slap");
    EXPECT_EQ(synth.loads[0].sound, "Pick.VazuvSND");
    EXPECT_STREQ(display(kTagFirstLayerButton + 2)->getText(), "Pick");

    ASSERT_TRUE(clickRow("Root"));
    ASSERT_EQ(synth.loads.size(), 2u);
    EXPECT_EQ(synth.loads[1].folder, "") << "a set at the top of the library has no folder";
    EXPECT_EQ(synth.loads[1].sound, "Root.VazuvSND");
}

TEST_F(ProgramEditor, AChainOfThirtyTwoNodesOrANodeOfAnotherTreeLoadsNothing) {
    make();
    struct Case {
        int folders; // below the library node
        bool loads;
    } cases[] = {{28, true}, {29, false}, {40, false}};
    for (const Case& c : cases) {
        kotreeNode* n = editor->libraryNode();
        for (int i = 0; i < c.folders; ++i) {
            n = n->addChild();
            static_cast<myTreeNode*>(n)->payload.assign(1, 'f');
        }
        auto* set = static_cast<myTreeNode*>(n->addChild());
        set->payload = "S.VazuvSND";
        synth.loads.clear();
        editor->pickSoundSet(set);
        // Root, library, the folders and the set: 31 nodes load, 32 do not.
        EXPECT_EQ(!synth.loads.empty(), c.loads) << c.folders;
        if (c.loads && !synth.loads.empty()) {
            EXPECT_EQ(synth.loads[0].folder.size(), 2u * c.folders - 1);
        }
    }
    myTreeNode foreign("Libraries", ">");
    auto* lib = static_cast<myTreeNode*>(foreign.addChild());
    lib->name = kLibraryName;
    auto* set = static_cast<myTreeNode*>(lib->addChild());
    set->payload = "Root.VazuvSND";
    synth.loads.clear();
    editor->pickSoundSet(set);
    EXPECT_TRUE(synth.loads.empty());
}

TEST_F(ProgramEditor, ASetThatFailsToLoadSaysWhyAndTheLayerKeepsItsSound) {
    library.write("Broken.VazuvSND", std::string("x"));
    copyField(synth.record.layerSound[0], kPathSize, "Root.VazuvSND");
    synth.record.layerType[0] = kLayerVazuv;
    make();
    ASSERT_TRUE(clickRow("Broken"));
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_NE(messages.messages[0].first.find("Broken"), std::string::npos);
    EXPECT_NE(messages.messages[0].first.find("The file is not a sound set."), std::string::npos)
        << "the reader's message";
    ASSERT_GE(synth.loads.size(), 2u);
    EXPECT_EQ(synth.loads.back().sound, "Root.VazuvSND") << "the old sound set is loaded again";
    EXPECT_STREQ(synth.record.layerSound[0], "Root.VazuvSND") << "the program is not lost";
    editor->idle();
    EXPECT_STREQ(display(kTagFirstLayerButton)->getText(), "Root");
    EXPECT_EQ(editor->browser()->selected(), node("", "Root.VazuvSND"));
}

TEST_F(ProgramEditor, LayerButtonsChooseTheLayerAndShowWhatTheKeySwitchMadeActive) {
    make();
    click(kTagFirstLayerButton + 2);
    EXPECT_EQ(editor->chosenLayer(), 2);
    EXPECT_FLOAT_EQ(synth.record.params[kParamActiveLayer], 0.6666667f);
    ASSERT_FALSE(synth.plainSets.empty());
    EXPECT_EQ(synth.plainSets.back().first, kParamActiveLayer) << "set without automation";
    EXPECT_TRUE(synth.automated.empty());
    EXPECT_STREQ(display(kTagLearnParameter)->getText(), kParamInfo[kParamKeySwitch3].name)
        << "the learning panel shows the layer's key switch";
    editor->idle();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(control(kTagFirstLayerButton + i)->getValue(), i == 2 ? 1.0f : 0.0f) << i;
        EXPECT_EQ(display(kTagFirstLayerButton + i)->getTxtFace(),
                  i == 2 ? gui::kBoldFace : gui::kNormalFace);
    }
    click(kTagFirstLayerButton + 2); // again: it stays chosen
    EXPECT_EQ(control(kTagFirstLayerButton + 2)->getValue(), 1.0f);

    // A key switch (on the audio thread) makes layer A active: bold moves, the chosen layer stays.
    synth.setParameter(kParamActiveLayer, 0.0f);
    const int reports = synth.reports;
    editor->idle();
    EXPECT_GT(synth.reports, reports) << "the layers are reported again at idle";
    EXPECT_EQ(display(kTagFirstLayerButton)->getTxtFace(), gui::kBoldFace);
    EXPECT_EQ(display(kTagFirstLayerButton + 2)->getTxtFace(), gui::kNormalFace);
    EXPECT_EQ(control(kTagFirstLayerButton + 2)->getValue(), 1.0f);
}

TEST_F(ProgramEditor, ClearButtonsEmptyTheirLayerOnRelease) {
    copyField(synth.record.layerFolder[1], kPathSize, "Slap");
    copyField(synth.record.layerSound[1], kPathSize, "Pick.VazuvSND");
    synth.record.layerType[1] = kLayerVazuv;
    make();
    EXPECT_STREQ(display(kTagFirstLayerButton + 1)->getText(), "Pick");
    const gui::CRect r = control(kTagFirstClearButton + 1)->getViewSize();
    editor->getFrame()->onMouseDown({r.left + 2, r.top + 2}, gui::kLButton);
    EXPECT_EQ(synth.record.layerType[1], kLayerVazuv) << "nothing yet on the press";
    editor->getFrame()->onMouseUp({r.left + 2, r.top + 2}, gui::kLButton);
    EXPECT_EQ(synth.record.layerType[1], kLayerNone);
    ASSERT_FALSE(synth.loads.empty());
    EXPECT_EQ(synth.loads.back().layer, 1);
    EXPECT_EQ(synth.loads.back().type, kLayerNone);
    EXPECT_STREQ(display(kTagFirstLayerButton + 1)->getText(), "No Sound");
}

TEST_F(ProgramEditor, ReportsOfTheLayersSelectAndNameTheirSoundSets) {
    make();
    click(kTagFirstLayerButton + 1); // layer B chosen
    editor->idle();
    struct Case {
        const char* what;
        int layer, type;
        const char* folder;
        const char* file;
        const char* shown;
        bool selected; // in the browser
    } cases[] = {
        {"a set of the tree, on the chosen layer", 1, kLayerVazuv, "Slap", "Pick.VazuvSND", "Pick", true},
        {"letter case aside, and without its suffix", 1, kLayerVazuv, "SLAP", "pick", "Pick", true},
        {"another layer names its set but leaves the browser", 3, kLayerVazuv, "", "Root.VazuvSND", "Root",
         false},
        {"no sound", 1, kLayerNone, "", "", "No Sound", false},
        {"a set outside the tree still names itself", 2, kLayerZarn, "/somewhere", "Fretless.ZARNsnd",
         "Fretless", false},
    };
    for (const Case& c : cases) {
        editor->browser()->setSelected(nullptr);
        editor->soundSetChanged(c.layer, c.type, c.folder, c.file, 1);
        editor->idle();
        EXPECT_STREQ(display(kTagFirstLayerButton + c.layer)->getText(), c.shown) << c.what;
        EXPECT_EQ(editor->browser()->selected() != nullptr, c.selected) << c.what;
    }
    // Revealed: the path to the set is open and its row shows.
    editor->soundSetChanged(1, kLayerVazuv, "Slap", "Pick.VazuvSND", 1);
    editor->idle();
    EXPECT_TRUE(node("", "Slap")->isExpanded());
    EXPECT_GE(editor->browser()->rows().size(), 5u);

    // Closed, the editor takes no report.
    editor->close();
    editor->soundSetChanged(0, kLayerVazuv, "", "Root.VazuvSND", 1);
    editor->open(nullptr);
    EXPECT_STRNE(display(kTagFirstLayerButton)->getText(), "Root")
        << "the open reports what the program holds";
}

TEST(ProgramEditorMeters, FormulasOfTheMeters) {
    struct Case {
        float in, output, compressor;
    } cases[] = {
        {1.0f, 60.0f / 66.0f, 1.0f},
        {2.0f, 1.0f, 1.0f},
        {0.5f, static_cast<float>((20 * std::log10(0.5) + 60) / 66),
         static_cast<float>((20 * std::log10(0.5) + 48) / 48)},
        {0.001f, static_cast<float>((20 * std::log10(0.001) + 60) / 66), 0.0f},
        {0.004f, static_cast<float>((20 * std::log10(0.004) + 60) / 66),
         static_cast<float>((20 * std::log10(0.004) + 48) / 48)},
        {0.0005f, 0.0f, 0.0f},
        {0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(outputMeterValue(c.in), c.output, 1e-6) << c.in;
        EXPECT_NEAR(compressorMeterValue(c.in), c.compressor, 1e-6) << c.in;
    }
    EXPECT_NEAR(compressorMeterValue(0.5f), 0.875f, 0.002f);
    EXPECT_EQ(compressorMeterValue(0.00397f), 0.0f);
}

TEST_F(ProgramEditor, MetersFollowTheEngineAtIdle) {
    make();
    auto* out = control<gui::CVuMeter>(kTagOutputMeter);
    ASSERT_NE(out, nullptr) << "a registered meter takes its id as tag";
    EXPECT_EQ(control<gui::CVuMeter>(kTagCompressorGain)->getTag(), kTagCompressorGain);
    EXPECT_EQ(control(2099), nullptr) << "another id is left to the skin editor";
    synth.peak = 1.0f;
    synth.level = 1.0f;
    synth.gain = 0.5f;
    synth.output = 0.0005f;
    editor->idle();
    EXPECT_NEAR(out->getValue(), 60.0f / 66.0f, 1e-6);
    EXPECT_NEAR(control(kTagCompressorLevel)->getValue(), 1.0f, 1e-6);
    EXPECT_NEAR(control(kTagCompressorGain)->getValue(), 0.875f, 0.002f);
    EXPECT_EQ(control(kTagCompressorOutput)->getValue(), 0.0f);
    EXPECT_EQ(synth.peak, 0.0f) << "taken and reset";

    // Without all three compressor meters, the compressor's readings are left alone.
    skins.skin("skin", R"(<GUI><background filename="bg.bmp"/>
<vumeter x="0" y="160" id="2072" leds="10" style="1" bitmap_off="two.bmp" bitmap_on="two.bmp"/>
</GUI>)");
    make();
    const int takes = synth.readingTakes, peaks = synth.peakTakes;
    editor->idle();
    EXPECT_EQ(synth.readingTakes, takes);
    EXPECT_EQ(synth.peakTakes, peaks) << "no output meter: the peak is not taken";
}

TEST_F(ProgramEditor, SyncMenusListTheDivisions) {
    synth.record.params[kParamLfoRateSync] = 0.4f;
    make();
    auto* menu = control<gui::COptionMenu>(kParamLfoRateSync);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->getNbEntries(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(menu->getEntry(i), kSyncDivisions[i].name);
    EXPECT_EQ(menu->getCurrent(), 2) << "0.4 shows 1/16";
    EXPECT_STREQ(menu->getEntry(menu->getCurrent()), "1/16");
    EXPECT_EQ(control<gui::COptionMenu>(30)->getNbEntries(), 0) << "another id gets no entries";
}

TEST_F(ProgramEditor, ButtonsOfTheControlTable) {
    make();
    for (int p : {kParamTuneCoarse, kParamTuneFine, kParamLevel}) synth.record.params[p] = 0.9f;
    click(kTagResetTune);
    for (int p : {kParamTuneCoarse, kParamTuneFine, kParamLevel})
        EXPECT_EQ(synth.record.params[p], 0.5f) << p;
    EXPECT_TRUE(synth.automated.empty()) << "set, not automated";

    click(kTagCopyProgram);
    const std::string copied = platform::clipboardText();
    int lines = 0;
    for (std::size_t at = 0; (at = copied.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    EXPECT_EQ(lines, kProgramTextCount);
    EXPECT_EQ(copied.rfind("\t\t<SET param=\"kParamAA\" value=\"", 0), 0u);

    messages.messages.clear();
    struct Case {
        float value;
        const char* setting;
    } streaming[] = {{1.0f, "1"}, {0.0f, "0"}};
    for (const Case& c : streaming) {
        control(kTagNoStreaming)->setValue(c.value);
        editor->valueChanged(nullptr, control(kTagNoStreaming));
        char value[platform::kMaxPath] = {};
        ASSERT_TRUE(platform::readSetting("ACT_DISABLE", value));
        EXPECT_STREQ(value, c.setting);
    }
    ASSERT_EQ(messages.messages.size(), 2u);
    EXPECT_EQ(messages.messages[0].first, "Please re-start Brondel to apply the change");
    EXPECT_EQ(messages.messages[0].second, "Brondel");

    // Without streaming the switch shows 1; with it, 0.
    synth.streaming = true;
    make();
    EXPECT_EQ(control(kTagNoStreaming)->getValue(), 0.0f);
    synth.streaming = false;
    make();
    EXPECT_EQ(control(kTagNoStreaming)->getValue(), 1.0f);
}

TEST_F(ProgramEditor, DeletingTheDatabaseMakesTheNextStartScanAgain) {
    make();
    const std::string db = libraryDatabasePath(library.str().c_str());
    ASSERT_TRUE(fs::exists(db));
    const gui::CRect r = control(kTagDeleteDatabase)->getViewSize();
    editor->getFrame()->onMouseDown({r.left + 2, r.top + 2}, gui::kLButton);
    EXPECT_FALSE(fs::exists(db)) << "deleted on the press";
    EXPECT_TRUE(messages.messages.empty());
    editor->getFrame()->onMouseUp({r.left + 2, r.top + 2}, gui::kLButton);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].first, "Please re-start Brondel to rebuild the database");
    EXPECT_EQ(messages.messages[0].second, "Brondel");
    library.write("Added.ZARNsnd", std::string("x"));
    make();
    EXPECT_TRUE(editor->scannedAtConstruction());
    EXPECT_NE(node("", "Added.ZARNsnd"), nullptr);
    EXPECT_TRUE(fs::exists(db));
}

TEST_F(ProgramEditor, TuningButtonsAndTheTuningName) {
    testsupport::TempDir tunings("brondel-tunings");
    const std::string just = tunings.write("just.tun", std::string("note 69 = 6700\n"));
    struct Dialog {
        std::string answer;
        platform::FileDialogRequest seen{};
        std::string title, start, filter, extensions;
        int calls = 0;
    } dialog;
    platform::setFileDialogHandler(
        [](void* user, const platform::FileDialogRequest& r, char* chosen) {
            auto* d = static_cast<Dialog*>(user);
            ++d->calls;
            d->title = r.title;
            d->start = r.startFolder;
            d->filter = r.filterName;
            d->extensions.clear();
            for (const char* e = r.extensions; e && *e; e += std::strlen(e) + 1)
                d->extensions += std::string(e) + ";";
            std::strcpy(chosen, d->answer.c_str());
            return !d->answer.empty();
        },
        &dialog);
    make();
    editor->idle();
    EXPECT_STREQ(display(kTagTuningName)->getText(), "Standard");

    click(kTagLoadTuning); // cancelled
    EXPECT_EQ(dialog.calls, 1);
    EXPECT_EQ(dialog.title, "Select the microtuning");
    EXPECT_EQ(dialog.filter, "Tuning files");
    EXPECT_EQ(dialog.extensions, "tun;scl;") << "Scala scales beside tuning files";
    EXPECT_EQ(synth.record.tuningFile[0], 0);

    dialog.answer = just;
    click(kTagLoadTuning);
    EXPECT_STREQ(display(kTagTuningName)->getText(), "just.tun");
    EXPECT_NEAR(synth.record.keyFrequencies[69], 8.1757989 * std::exp2(67.0 / 12.0), 0.01);
    EXPECT_EQ(editor->tuningFolder(), tunings.str());
    click(kTagLoadTuning);
    EXPECT_EQ(dialog.start, tunings.str()) << "the dialog starts where the last tuning came from";
    char micropath[platform::kMaxPath] = {};
    ASSERT_TRUE(platform::readSetting("micropath", micropath));
    EXPECT_EQ(std::string(micropath), tunings.str());
    make(); // a new editor starts there too
    EXPECT_EQ(editor->tuningFolder(), tunings.str());

    click(kTagEqualTemperament);
    editor->idle();
    EXPECT_STREQ(display(kTagTuningName)->getText(), "Standard");
    EXPECT_FLOAT_EQ(synth.record.keyFrequencies[69], 440.0f);

    // Another program applied: the name follows at the next idle.
    copyField(synth.record.tuningFile, kPathSize, (tunings.str() + sep() + "other.scl").c_str());
    editor->layerChanged();
    editor->idle();
    EXPECT_STREQ(display(kTagTuningName)->getText(), "other.scl");
    platform::setFileDialogHandler(nullptr, nullptr);
}

TEST_F(ProgramEditor, LearningPanelAssignsAControllerAndSavesAtIdle) {
    ccMapClearAll();
    make();
    EXPECT_STREQ(display(kTagLearnParameter)->getText(), "Touch a control");
    // Touching the cutoff knob shows it.
    const gui::CRect knob = control(kParamCutoff)->getViewSize();
    editor->getFrame()->onMouseDown({knob.left + 20, knob.top + 20}, gui::kLButton);
    editor->getFrame()->onMouseMoved({knob.left + 20, knob.top + 10}, gui::kLButton);
    editor->getFrame()->onMouseUp({knob.left + 20, knob.top + 10}, gui::kLButton);
    EXPECT_STREQ(display(kTagLearnParameter)->getText(), "Cutoff");
    EXPECT_STREQ(display(kTagLearnController)->getText(), "Unassigned");

    click(kTagLearn);
    EXPECT_EQ(control(kTagLearn)->getValue(), 1.0f);
    const unsigned char noteOn[3] = {0x90, 60, 100};
    editor->learnFromMidi(noteOn);
    const unsigned char cc[3] = {0xB3, 74, 20};
    editor->learnFromMidi(cc); // as from the audio thread: nothing shown yet
    EXPECT_EQ(control(kTagLearn)->getValue(), 1.0f);
    char path[platform::kMaxPath];
    ASSERT_TRUE(ccMapPath(path, sizeof path));
    EXPECT_FALSE(fs::exists(path)) << "no file is touched from the MIDI intake";
    editor->idle();
    EXPECT_STREQ(display(kTagLearnController)->getText(), "CC#74");
    EXPECT_EQ(control(kTagLearn)->getValue(), 0.0f);
    EXPECT_NE(readFile(path).find("<CC cc=\"74\" param=\"19\"/>"), std::string::npos);

    // The layer buttons show their key switch; unassign and clear all.
    click(kTagFirstLayerButton + 3);
    EXPECT_STREQ(display(kTagLearnParameter)->getText(), "KeySw4");
    EXPECT_STREQ(display(kTagLearnController)->getText(), "Unassigned");
    editor->getFrame()->onMouseDown({knob.left + 20, knob.top + 20}, gui::kLButton);
    editor->getFrame()->onMouseMoved({knob.left + 20, knob.top + 15}, gui::kLButton);
    editor->getFrame()->onMouseUp({knob.left + 20, knob.top + 15}, gui::kLButton);
    EXPECT_STREQ(display(kTagLearnController)->getText(), "CC#74");
    click(kTagUnassign);
    EXPECT_STREQ(display(kTagLearnController)->getText(), "Unassigned");
    editor->idle();
    EXPECT_EQ(readFile(path).find("param=\"19\""), std::string::npos) << "saved at the idle after";

    // A learning left armed when the window closes is not armed at the next open.
    click(kTagLearn);
    editor->close();
    editor->open(nullptr);
    editor->learnFromMidi(cc);
    editor->idle();
    for (const ccMapEntry& entry : ccMap) EXPECT_EQ(entry.controller.load(), -1);
}

} // namespace
