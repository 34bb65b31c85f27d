#pragma once
// What the plug-in object asks of its editor. `createEditorLink` makes the skin editor's link; when
// that editor cannot be made, `HeadlessEditor` stands in: it does the editor's construction work that
// the plug-in depends on (the library folder) and reports no editor window to the host.
#include "vst/AudioEffect.h"

#include <cstdint>
#include <memory>

namespace brondel {

class EditorLink {
public:
    virtual ~EditorLink() = default;

    // The window editor to register with the host, or null when there is none.
    virtual vst::AEffEditor* windowEditor() = 0;

    // Any thread: a parameter changed (index -1: refresh every control).
    virtual void setParameter(int index, float value) = 0;
    // Any thread: a parameter's display text must be drawn again at the next idle.
    virtual void postRefresh(int index) = 0;
    // User-interface thread: a layer's sound set was assigned or loaded.
    virtual void soundSetChanged(int layer, std::int32_t type, const char* folder, const char* sound,
                                 int loaded) = 0;
    // The active layer or the program changed.
    virtual void layerChanged() = 0;
    // Audio thread: the bytes of every MIDI event the host delivers (controller learning).
    virtual void learnFromMidi(const unsigned char* bytes) = 0;
};

class HeadlessEditor final : public EditorLink {
public:
    // Sets the library folder: the Vazuv data path becomes the presets folder.
    HeadlessEditor();
    vst::AEffEditor* windowEditor() override { return nullptr; }
    void setParameter(int, float) override {}
    void postRefresh(int) override {}
    void soundSetChanged(int, std::int32_t, const char*, const char*, int) override {}
    void layerChanged() override {}
    void learnFromMidi(const unsigned char*) override {}
};

// The skin editor for `plugin` behind its link, or the headless stand-in when it cannot be made.
std::unique_ptr<EditorLink> createEditorLink(vst::AudioEffect* plugin);

} // namespace brondel
