#pragma once
// The program editor opened (without a window) over a plug-in stand-in that keeps one program, loads
// "sound sets" by looking for their files in the library folder, and reports back as the plug-in
// does; a skin with every element of the program editor; a library folder of the test's own.
#include "EditorTestSupport.h"
#include "FakeSynth.h"
#include "skin/SkinTestSupport.h"

#include "editor/program/myEditor.h"
#include "model/Folders.h"
#include "model/Parameters.h"
#include "platform/Platform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace programtest {

// Every element of the program editor, on a 400 x 300 window.
inline const char* programSkin() {
    return R"(<GUI>
<background filename="bg.bmp"/>
<fileselector x="0" y="0" w="120" h="120" bkcolor="101010" textcolor="E0E0E0" selbkcolor="F2A33A" seltextcolor="000000" scrollbarcolor="505050"/>
<display x="130" y="0" w="60" h="20" id="2064" onofflike="two.bmp"/>
<display x="130" y="20" w="60" h="20" id="2065" onofflike="two.bmp"/>
<display x="130" y="40" w="60" h="20" id="2066" onofflike="two.bmp"/>
<display x="130" y="60" w="60" h="20" id="2067" onofflike="two.bmp"/>
<kick x="200" y="0" id="2068" bitmap_handle="two.bmp"/>
<kick x="200" y="20" id="2069" bitmap_handle="two.bmp"/>
<kick x="200" y="40" id="2070" bitmap_handle="two.bmp"/>
<kick x="200" y="60" id="2071" bitmap_handle="two.bmp"/>
<vumeter x="0" y="130" id="2054" leds="10" style="1" bitmap_off="two.bmp" bitmap_on="two.bmp"/>
<vumeter x="0" y="160" id="2072" leds="10" style="1" bitmap_off="two.bmp" bitmap_on="two.bmp"/>
<vumeter x="30" y="160" id="2073" leds="10" style="1" bitmap_off="two.bmp" bitmap_on="two.bmp"/>
<vumeter x="60" y="160" id="2074" leds="10" style="1" bitmap_off="two.bmp" bitmap_on="two.bmp"/>
<vumeter x="90" y="160" id="2099" leds="10" style="1" bitmap_off="two.bmp" bitmap_on="two.bmp"/>
<kick x="230" y="0" id="2055" bitmap_handle="two.bmp"/>
<kick x="230" y="20" id="2056" bitmap_handle="two.bmp"/>
<kick x="230" y="40" id="2057" bitmap_handle="two.bmp"/>
<display x="260" y="0" w="100" h="20" id="2058"/>
<display x="260" y="30" w="100" h="20" id="2075"/>
<display x="260" y="50" w="100" h="20" id="2076"/>
<onoff x="260" y="80" id="2077" bitmap_handle="two.bmp"/>
<kick x="290" y="80" id="2078" bitmap_handle="two.bmp"/>
<kick x="320" y="80" id="2079" bitmap_handle="two.bmp"/>
<onoff x="260" y="110" id="2080" bitmap_handle="two.bmp"/>
<kick x="290" y="110" id="2081" bitmap_handle="two.bmp"/>
<kick x="320" y="110" id="2082" bitmap_handle="two.bmp"/>
<kick x="350" y="110" id="999999999" bitmap_handle="two.bmp"/>
<knob x="200" y="200" w="40" h="40" id="19"/>
<optionmenu x="250" y="200" w="60" h="20" id="24"/>
<optionmenu x="250" y="230" w="60" h="20" id="30"/>
</GUI>
)";
}

class ProgramEditor : public ::testing::Test {
public:
    ProgramEditor() {
        platform::writeSetting("skin", "skin");
        skins.file("skin/bg.bmp", skintest::solidBmp(400, 300));
        skins.file("skin/two.bmp", skintest::stripBmp(20, 20, 2));
        skins.skin("skin", programSkin());
        synth.library = library.str();
        // The library of the Part's example: Slap/Pick and Root.
        library.write("Slap/Pick.VazuvSND", std::string("x"));
        library.write("Root.VazuvSND", std::string("x"));
    }
    ~ProgramEditor() override {
        if (editor) editor->close();
        synth.editor = nullptr;
        synth.setEditor(nullptr);
        brondel::resetDataPaths();
        gui::AEffGUIEditor::setGlobalKnobMode(gui::kCircularMode);
    }
    // A new editor (constructed and opened) on the library and skins as they are now.
    brondel::myEditor& make(bool openIt = true) {
        if (editor) editor->close();
        synth.editor = nullptr;
        synth.setEditor(nullptr);
        const std::string skinsPath = skins.path(), libraryPath = library.str();
        editor = std::make_unique<brondel::myEditor>(
            &synth, &synth, brondel::EditorFolders{skinsPath.c_str(), libraryPath.c_str()});
        synth.editor = editor.get();
        synth.setEditor(editor.get());
        if (openIt) editor->open(nullptr);
        return *editor;
    }
    template <typename T = gui::CControl> T* control(int tag) const {
        return dynamic_cast<T*>(editor->findControl(tag));
    }
    brondel::CDisplay* display(int tag) const { return control<brondel::CDisplay>(tag); }
    // A press and a release over a control, through the frame.
    void click(int tag) {
        gui::CControl* c = control(tag);
        ASSERT_NE(c, nullptr) << tag;
        const gui::CRect r = c->getViewSize();
        clickAt({r.left + 2, r.top + 2});
    }
    void clickAt(gui::CPoint p) {
        editor->getFrame()->onMouseDown(p, gui::kLButton);
        editor->getFrame()->onMouseUp(p, gui::kLButton);
    }
    // Clicks the browser's row showing `name`.
    bool clickRow(const char* name) {
        brondel::CKoTree* tree = editor->browser();
        for (std::size_t i = 0; i < tree->rows().size(); ++i) {
            const auto& row = tree->rows()[i];
            if (row.node->name != name) continue;
            const int y = tree->getViewSize().top +
                          (static_cast<int>(i) - tree->firstVisibleRow()) * tree->rowHeight() + 4;
            clickAt({row.rect.left + 20, y});
            return true;
        }
        return false;
    }
    brondel::myTreeNode* node(const char* folder, const char* file) {
        return editor->findSoundSet(folder, file);
    }

    editortest::MessageCapture messages;
    skintest::SkinFolder skins;
    testsupport::TempDir library{"brondel-library"};
    FakeSynth synth;
    std::unique_ptr<brondel::myEditor> editor;
};

} // namespace programtest
