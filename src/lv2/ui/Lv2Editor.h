#pragma once
// The program editor as an LV2 user interface (an X11 UI embedded in the host's parent window). The
// same editor the VST 2.x plug-in opens runs here over a copy of the plug-in's state, which it keeps
// only from what the plug-in publishes: the parameter ports (port_event), and on the notify port the
// program number, the program record, the controller map and parameters changed inside the plug-in.
// What the user does goes back the same ways: a moved control writes its port, and whatever changes
// the record (sound sets, tuning, the controller map) is sent as a patch:Set to the control port, so
// that the plug-in does the work (sound sets load in its worker, never in run). No memory is shared
// with the plug-in instance.
//
// Every call comes from the host's user-interface thread.
#include "editor/program/EditorHost.h"
#include "lv2/Protocol.h"
#include "model/ProgramRecord.h"
#include "vst/AudioEffect.h"

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <memory>
#include <string>

namespace brondel {
class myEditor;
struct EditorFolders;
} // namespace brondel

namespace brondel::lv2 {

class Lv2Editor final : public vst::AudioEffectX, public EditorHost {
public:
    // Null when the host gives no urid:map or no parent window, or the editor cannot be made.
    static Lv2Editor* create(LV2UI_Write_Function write, LV2UI_Controller controller,
                             const LV2_Feature* const* features, LV2UI_Widget* widget,
                             const EditorFolders* folders = nullptr);
    ~Lv2Editor() override;

    // The host's port notifications: parameter and meter ports as floats, the notify port as atoms.
    void portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer);
    // The host's idle: window events, redraws, meters. Answers 0 (the window stays open).
    int idle();

    // vst::AudioEffect: what the editor reads and writes of the parameters.
    void setParameter(vst::int32 index, float value) override;
    float getParameter(vst::int32 index) override;
    void setParameterAutomated(vst::int32 index, float value) override;
    void getParameterName(vst::int32 index, char* text) override;
    void getParameterDisplay(vst::int32 index, char* text) override;

    // EditorHost.
    ProgramRecord& currentProgram() override { return record_; }
    std::int32_t loadLayerSoundSet(std::int32_t layer, std::int32_t type, const char* folder,
                                   const char* sound) override;
    std::int32_t reportLayers() override;
    void layerLoadError(int layer, char* text, int size) override;
    float takeOutputPeak() override;
    void takeCompressorReadings(float& level, float& lowestGain, float& outputPeak) override;
    bool diskStreaming() override { return streaming_; }
    TuningLoad loadTuning(const char* path) override;
    void standardTuning() override;
    bool keepControllerMap() override;
    void controllerLearning(LearnAction action, int parameter) override;

    myEditor* editor() const { return editor_.get(); }
    int programIndex() const { return programIndex_; }

private:
    struct Uris;
    Lv2Editor(LV2UI_Write_Function write, LV2UI_Controller controller, LV2_URID_Map* map,
              const LV2_Feature* const* features, const EditorFolders* folders);
    static intptr_t hostCallback(vst::AEffect* effect, vst::int32 opcode, vst::int32 index, intptr_t value,
                                 void* ptr, float opt);

    // A parameter the plug-in reports: the copy and the controls follow, nothing is written back.
    void follow(int index, float value);
    void writePort(int index, float value);
    void readMessage(const LV2_Atom_Object* object);
    // The current record to the plug-in, which applies it (and loads its sound sets) in its worker.
    void sendProgram();
    void sendGet();
    void sendControllerMap();
    template <class Body> void sendSet(LV2_URID property, Body&& body);

    LV2UI_Write_Function write_;
    LV2UI_Controller controller_;
    const LV2UI_Resize* resize_ = nullptr;
    const LV2UI_Touch* touch_ = nullptr;
    std::unique_ptr<Uris> uris_;
    LV2_Atom_Forge forge_;
    alignas(8) unsigned char message_[kNotifyMinimumSize];

    // A load sent for a layer, until the plug-in's record names that set there and tells how it went.
    struct AwaitedLoad {
        bool active = false;
        bool answered = false;
        std::int32_t type = -1;
        char folder[kPathSize] = {};
        char sound[kPathSize] = {};
    };
    void readLayerErrors(const LV2_Atom_Tuple* tuple);

    ProgramRecord record_;
    AwaitedLoad awaited_[kNumLayers];
    int programIndex_ = 0;
    bool streaming_ = false;
    std::string loadError_;
    // The meters' readings since the editor last took them.
    float peak_ = 0.0f, level_ = 0.0f, lowestGain_ = 1.0f, compPeak_ = 0.0f;
    std::unique_ptr<myEditor> editor_;
};

} // namespace brondel::lv2
