#pragma once
// A skin editor opened (without a window) on a skin the test writes: a 400 x 300 background and
// whatever elements the test adds, with a handful of bitmaps beside it.
#include "EditorTestSupport.h"
#include "SkinTestSupport.h"

#include "editor/skin/xmlGuiEditor.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace skintest {

// Records what the editor hands to the program editor's hooks.
class RecordingEditor : public brondel::xmlGuiEditor {
public:
    using xmlGuiEditor::xmlGuiEditor;
    void fillMenu(gui::COptionMenu*, int id) override { filled.push_back(id); }
    void registerMeter(int id, gui::CVuMeter* meter) override { meters.emplace_back(id, meter); }
    void controlChanged(gui::CDrawContext*, gui::CControl* c) override { changed.push_back(c->getTag()); }
    void afterParameterUpdate(int index, float value) override { updated.emplace_back(index, value); }
    std::vector<int> filled;
    std::vector<std::pair<int, gui::CVuMeter*>> meters;
    std::vector<int> changed;
    std::vector<std::pair<int, float>> updated;
};

class SkinFixture : public ::testing::Test {
public:
    SkinFixture() {
        platform::writeSetting("skin", "skin");
        skins.file("skin/bg.bmp", solidBmp(400, 300));
        skins.file("skin/handle.bmp", solidBmp(10, 20, 0xFFFFFF));
        skins.file("skin/strip.bmp", stripBmp(32, 32, 32)); // 32 images of 32 x 32
        skins.file("skin/two.bmp", stripBmp(20, 20, 2));
        skins.file("skin/three.bmp", stripBmp(30, 30, 3));
        skins.file("skin/pop.bmp", solidBmp(100, 50, 0x336699));
    }
    ~SkinFixture() override {
        if (editor) editor->close();
        plugin.setEditor(nullptr);
    }
    // Opens the skin "skin": the background, then `body`.
    RecordingEditor& open(const std::string& body) {
        skins.skin("skin", "<GUI>\n<background filename=\"bg.bmp\"/>\n" + body + "\n</GUI>\n");
        return reopen();
    }
    // A new editor on the skins as they are now.
    RecordingEditor& reopen() {
        if (editor) editor->close();
        plugin.setEditor(nullptr);
        editor = std::make_unique<RecordingEditor>(&plugin, skins.path().c_str());
        plugin.setEditor(editor.get());
        opened = editor->open(nullptr);
        return *editor;
    }
    template <typename T = gui::CControl> T* control(int tag) const {
        return dynamic_cast<T*>(editor->findControl(tag));
    }
    int views() const { return editor->getFrame()->getNbViews(); }
    // The texts of the messages shown, in order.
    std::vector<std::string> shown() const {
        std::vector<std::string> t;
        for (const auto& m : messages.messages) t.push_back(m.first);
        return t;
    }

    editortest::MessageCapture messages;
    SkinFolder skins;
    FakePlugin plugin;
    std::unique_ptr<RecordingEditor> editor;
    bool opened = false;
};

} // namespace skintest
