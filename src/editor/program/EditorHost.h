#pragma once
// What the program editor needs of the plug-in beyond its parameters: the layers' sound sets, the
// engine's meters and the streaming state. The plug-in object implements it; tests implement it with
// a stand-in.
#include "editor/program/ProgramAccess.h"

#include <cstdint>

namespace brondel {

class EditorHost : public ProgramAccess {
public:
    // User-interface thread. Assigns a sound set to a layer of the current program and loads it
    // (type -1 clears the layer). Answers 0 failed, 1 loaded, 2 and 3 loaded after a suffix was added.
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
};

} // namespace brondel
