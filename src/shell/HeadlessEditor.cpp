#include "shell/EditorLink.h"

#include "editor/program/myEditor.h"
#include "model/Folders.h"

#include <new>

namespace brondel {

HeadlessEditor::HeadlessEditor() {
    setVazuvDataPath(presetsFolder());
}

namespace {

// The program editor as the plug-in sees it. Calls from other threads only hand work over to the
// editor's idle.
class ProgramEditorLink final : public EditorLink {
public:
    ProgramEditorLink(vst::AudioEffect* plugin, EditorHost* host)
        : editor_(std::make_unique<myEditor>(plugin, host)) {}
    vst::AEffEditor* windowEditor() override { return editor_.get(); }
    void setParameter(int index, float value) override { editor_->setParameter(index, value); }
    void postRefresh(int index) override { editor_->postRefresh(index); }
    void soundSetChanged(int layer, std::int32_t type, const char* folder, const char* sound,
                         int loaded) override {
        editor_->soundSetChanged(layer, type, folder, sound, loaded);
    }
    void layerChanged() override { editor_->layerChanged(); }
    void learnFromMidi(const unsigned char* bytes) override { editor_->learnFromMidi(bytes); }

private:
    std::unique_ptr<myEditor> editor_;
};

} // namespace

std::unique_ptr<EditorLink> createEditorLink(vst::AudioEffect* plugin, EditorHost* host) {
    try {
        return std::make_unique<ProgramEditorLink>(plugin, host);
    } catch (const std::bad_alloc&) {
        // No editor: the plug-in works on and reports none.
        return std::make_unique<HeadlessEditor>();
    }
}

} // namespace brondel
