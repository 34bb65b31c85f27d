#pragma once
// What the program editor needs of the plug-in beyond its parameters: the layers' sound sets, the
// engine's meters, the streaming state, tuning and controller learning. The plug-in object implements
// it; an LV2 UI implements it over a copy of the plug-in's state in another instance; tests implement
// it with a stand-in.
#include "editor/program/CcMapFile.h"
#include "editor/program/ProgramAccess.h"
#include "editor/program/Tuning.h"

#include <cstdint>

namespace brondel {

// What the learning panel did to the controller table.
enum class LearnAction {
    Arm,      // a parameter armed; -1: disarmed
    Unassign, // the parameter's entry removed
    ClearAll, // every entry freed
};

inline constexpr std::int32_t kLoadPending = -1;

class EditorHost : public ProgramAccess {
public:
    // User-interface thread. Assigns a sound set to a layer of the current program and loads it
    // (type -1 clears the layer). Answers 0 failed, 1 loaded, 2 and 3 loaded after a suffix was added,
    // or kLoadPending when the load runs elsewhere and its outcome reaches the editor later
    // (myEditor::layerLoadOutcome).
    virtual std::int32_t loadLayerSoundSet(std::int32_t layer, std::int32_t type, const char* folder,
                                           const char* sound) = 0;
    // User-interface thread. Tells the editor the current program's four layers (soundSetChanged for
    // each), then refreshes every control.
    virtual std::int32_t reportLayers() = 0;
    // Why the layer's last load failed, for the user; empty when it did not.
    virtual void layerLoadError(int layer, char* text, int size) = 0;

    // Any thread; each reading starts over once taken. The largest output magnitude since the last call.
    virtual float takeOutputPeak() = 0;
    // The compressor's detected level, lowest gain and output peak of the last block it processed.
    virtual void takeCompressorReadings(float& level, float& lowestGain, float& outputPeak) = 0;

    // Whether sample data is streamed from disk (the setting read at start).
    virtual bool diskStreaming() = 0;

    // ---- user-interface thread; the defaults work on this process's program and files, where the
    // plug-in object lives. A plug-in in another instance, which the editor reaches only through
    // messages, overrides them to have the work done there too. ----
    // Loads a tuning file into the current program (loadTuningFile's answer).
    virtual TuningLoad loadTuning(const char* path) { return loadTuningFile(path, currentProgram()); }
    // Equal temperament for the current program.
    virtual void standardTuning() { setEqualTemperament(currentProgram()); }
    // The learning panel changed this process's controller table. Only a plug-in that hears MIDI the
    // editor does not (its own learning arms there) needs to know.
    virtual void controllerLearning(LearnAction action, int parameter) {}
    // Keeps the controller map after the editor's learning changed it; answers whether it was kept.
    virtual bool keepControllerMap() { return ccMapSave(); }
};

} // namespace brondel
