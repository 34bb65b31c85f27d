#pragma once
// Helpers of the skin editor's tests: a plug-in stand-in with the instrument's 84 parameters and
// their display texts, which hands every change back to its editor as the plug-in does; skins written
// by the tests; and the factory skins the build drew.
#include "editor/skin/xmlGuiEditor.h"
#include "model/Parameters.h"
#include "support/TempDir.h"
#include "vst/AudioEffect.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace skintest {

// The instrument's parameters as the editor sees them through the plug-in object.
class FakePlugin : public vst::AudioEffectX {
public:
    FakePlugin() : AudioEffectX(&FakePlugin::host, 1, brondel::kNumParams) {
        getAeffect()->user = this;
        for (int i = 0; i < brondel::kNumParams; ++i) values[i] = brondel::kParamInfo[i].defaultValue;
    }
    void setParameter(vst::int32 index, float value) override {
        if (index < 0 || index >= brondel::kNumParams) return;
        ++setCalls;
        if (editor) static_cast<brondel::xmlGuiEditor*>(editor)->setParameter(index, value);
        values[index] = value;
        if (editor) static_cast<brondel::xmlGuiEditor*>(editor)->postRefresh(index);
    }
    float getParameter(vst::int32 index) override {
        return index >= 0 && index < brondel::kNumParams ? values[index].load() : 0.0f;
    }
    void getParameterDisplay(vst::int32 index, char* text) override {
        text[0] = 0;
        if (index < 0 || index >= brondel::kNumParams) return;
        float v[brondel::kNumParams];
        for (int i = 0; i < brondel::kNumParams; ++i) v[i] = values[i];
        brondel::parameterDisplay(index, v, text, 64);
    }

    std::atomic<float> values[brondel::kNumParams];
    int setCalls = 0;
    // What the editor told the host, in order: automate (index, value), begin (index), end (index).
    struct HostCall {
        vst::int32 opcode;
        vst::int32 index;
        float value;
    };
    std::vector<HostCall> hostCalls;
    int count(vst::int32 opcode) const {
        int n = 0;
        for (const HostCall& c : hostCalls) n += c.opcode == opcode;
        return n;
    }

private:
    static intptr_t host(vst::AEffect* e, vst::int32 opcode, vst::int32 index, intptr_t, void*, float opt) {
        if (opcode == vst::audioMasterVersion) return 2400;
        if (e && e->user &&
            (opcode == vst::audioMasterAutomate || opcode == vst::audioMasterBeginEdit ||
             opcode == vst::audioMasterEndEdit))
            static_cast<FakePlugin*>(e->user)->hostCalls.push_back({opcode, index, opt});
        return 0;
    }
};

// The skins the build drew (Brondel/Skins in the build folder).
inline std::string factorySkins() {
    return BRONDEL_FACTORY_SKINS;
}

// A skins folder of the test's own, with skins written by the test.
class SkinFolder {
public:
    // A skin folder `name` with its skin.xml.
    void skin(const std::string& name, const std::string& xml) { dir.write(name + "/skin.xml", xml); }
    void file(const std::string& relative, const std::vector<unsigned char>& bytes) {
        dir.write(relative, bytes);
    }
    std::string path() const { return dir.str(); }
    testsupport::TempDir dir{"brondel-skins"};
};

// A 24-bit BMP of one colour.
std::vector<unsigned char> solidBmp(int width, int height, std::uint32_t colour = 0x202020);

} // namespace skintest
