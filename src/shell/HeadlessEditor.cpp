#include "shell/EditorLink.h"

#include "editor/skin/xmlGuiEditor.h"
#include "model/Folders.h"

#include <new>

namespace brondel {

HeadlessEditor::HeadlessEditor() {
    setVazuvDataPath(presetsFolder());
}

namespace {

// The skin editor as the plug-in sees it. Parameter calls may come from any thread; the editor only
// hands them over to its idle.
class SkinEditorLink final : public EditorLink {
public:
    explicit SkinEditorLink(vst::AudioEffect* plugin) {
        setVazuvDataPath(presetsFolder());
        // Knobs follow vertical movement, as a bass player drags them; the host may choose otherwise.
        gui::AEffGUIEditor::setGlobalKnobMode(gui::kLinearMode);
        editor_ = std::make_unique<xmlGuiEditor>(plugin);
    }
    vst::AEffEditor* windowEditor() override { return editor_.get(); }
    void setParameter(int index, float value) override { editor_->setParameter(index, value); }
    void postRefresh(int index) override { editor_->postRefresh(index); }
    void soundSetChanged(int, std::int32_t, const char*, const char*, int) override {}
    void layerChanged() override {}
    void learnFromMidi(const unsigned char*) override {}

private:
    std::unique_ptr<xmlGuiEditor> editor_;
};

} // namespace

std::unique_ptr<EditorLink> createEditorLink(vst::AudioEffect* plugin) {
    try {
        return std::make_unique<SkinEditorLink>(plugin);
    } catch (const std::bad_alloc&) {
        // No editor: the plug-in works on and reports none.
        return std::make_unique<HeadlessEditor>();
    }
}

} // namespace brondel
