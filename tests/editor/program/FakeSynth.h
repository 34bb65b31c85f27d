/*
 * Calls from the editor arrive through the AudioEffectX and EditorHost overrides, are logged in
 * public lists and counters, and change the single program record. Parameter changes and layer
 * reports then go back through the editor pointer, if one is set. A test sets the library path,
 * the editor and the meter values first, lets the editor act, and reads the logs and the record
 * afterwards. Meter readings are used up by taking them, so they must be set again for each
 * reading wanted.
 */
#pragma once
// A plug-in stand-in for the program editor: one program, "sound sets" loaded by looking for their
// files in the library folder, meters fed by hand, and reports back to the editor as the plug-in
// makes them. For tests and benchmarks (no test framework here).
#include "editor/program/myEditor.h"
#include "model/Folders.h"
#include "model/Parameters.h"
#include "platform/Platform.h"
#include "vst/AudioEffect.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace programtest {

// The plug-in as the program editor reaches it.
class FakeSynth : public vst::AudioEffectX, public brondel::EditorHost {
public:
    FakeSynth() : AudioEffectX(&FakeSynth::host, 1, brondel::kNumParams) {
        getAeffect()->user = this;
        current() = this;
    }
    ~FakeSynth() override { current() = nullptr; }

    // Not owned. While it is null, changes reach only the record and the logs; it must be reset
    // before the editor is destroyed.
    brondel::myEditor* editor = nullptr;
    brondel::ProgramRecord record;
    std::string library;
    struct Load {
        int layer;
        int type;
        std::string folder, sound;
    };
    std::vector<Load> loads;
    // An automated change appears in both lists, because setParameterAutomated passes it on to
    // setParameter.
    std::vector<std::pair<int, float>> plainSets, automated;
    int reports = 0;
    float peak = 0;
    float level = 0, gain = 1, output = 0;
    int peakTakes = 0, readingTakes = 0;
    bool streaming = false;
    std::string loadError;

    // The order matters: the editor hears the new value while the record still holds the old one,
    // but layerChanged comes after the write, so an editor that reads the program then sees the
    // new active layer. Indices out of range are dropped without being logged.
    void setParameter(vst::int32 index, float value) override {
        if (index < 0 || index >= brondel::kNumParams) return;
        plainSets.emplace_back(index, value);
        if (editor) editor->setParameter(index, value);
        record.params[index] = value;
        if (index == brondel::kParamActiveLayer && editor) editor->layerChanged();
        if (editor) editor->postRefresh(index);
    }
    float getParameter(vst::int32 index) override {
        return index >= 0 && index < brondel::kNumParams ? record.params[index] : 0.0f;
    }
    void setParameterAutomated(vst::int32 index, float value) override {
        automated.emplace_back(index, value);
        setParameter(index, value);
    }
    void getParameterName(vst::int32 index, char* text) override {
        std::strcpy(text, brondel::kParamInfo[index].name);
    }
    void getParameterDisplay(vst::int32 index, char* text) override {
        brondel::parameterDisplay(index, record.params, text, 64);
    }
    brondel::ProgramRecord& currentProgram() override { return record; }

    // A sound set "loads" when its file is in the library and its name does not begin with "Broken".
    std::int32_t loadLayerSoundSet(std::int32_t layer, std::int32_t type, const char* folder,
                                   const char* sound) override {
        // Logged before the outcome is known, so failed attempts count too. Null names are stored
        // as empty strings.
        loads.push_back({layer, type, folder ? folder : "", sound ? sound : ""});
        loadError.clear();
        // Emptying a layer looks at no file and always succeeds.
        if (type == brondel::kLayerNone) {
            record.layerType[layer] = brondel::kLayerNone;
            record.layerFolder[layer][0] = record.layerSound[layer][0] = 0;
            return 1;
        }
        // The record takes the requested names and type before the file is checked, so a failed
        // load still leaves them in the layer.
        brondel::copyField(record.layerFolder[layer], brondel::kPathSize, folder);
        brondel::copyField(record.layerSound[layer], brondel::kPathSize, sound);
        record.layerType[layer] = type;
        char path[600];
        brondel::joinPaths(path, {library.c_str(), folder, sound}, sizeof path);
        if (!platform::fileExists(path)) {
            loadError = "The sound-set file cannot be opened.";
            return 0;
        }
        // Reached only when the file exists, so a test of this error must put a "Broken" file into
        // the library; otherwise the error above is given.
        if (std::strncmp(sound, "Broken", 6) == 0) {
            loadError = "The file is not a sound set.";
            return 0;
        }
        return 1;
    }
    // Counts the request even without an editor. All four layers are sent first, and the call with
    // index -1, which names no parameter, closes the report.
    std::int32_t reportLayers() override {
        ++reports;
        if (!editor) return 0;
        for (int i = 0; i < 4; ++i)
            editor->soundSetChanged(i, record.layerType[i], record.layerFolder[i], record.layerSound[i], 1);
        editor->setParameter(-1, 0.0f);
        return 0;
    }
    // One error text serves all layers, so it describes the latest load whichever layer is asked
    // about.
    void layerLoadError(int, char* text, int size) override {
        brondel::copyField(text, size, loadError.c_str());
    }
    // Reading clears the peak: after a test sets 0.8, the first call returns 0.8 and the next
    // returns 0.
    float takeOutputPeak() override {
        ++peakTakes;
        const float p = peak;
        peak = 0;
        return p;
    }
    void takeCompressorReadings(float& l, float& g, float& o) override {
        ++readingTakes;
        l = level;
        g = gain;
        o = output;
        // Back to the initial values, where gain rests at 1 and not at 0.
        level = output = 0;
        gain = 1;
    }
    bool diskStreaming() override { return streaming; }

private:
    static FakeSynth*& current() {
        static FakeSynth* s = nullptr;
        return s;
    }
    // Static, because the base class takes a plain function pointer. It uses no members, so it can
    // be called while the object is still being constructed.
    static intptr_t host(vst::AEffect*, vst::int32 opcode, vst::int32, intptr_t, void*, float) {
        return opcode == vst::audioMasterVersion ? 2400 : 0;
    }
};

} // namespace programtest
