#include "shell/PluginFactory.h"

#include "shell/VstXSynth.h"

#include <new>

namespace brondel {

vst::AEffect* createPlugin(vst::HostCallback audioMaster) {
    // A host that answers version 0 is too old for us.
    if (!audioMaster || audioMaster(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    try {
        auto* synth = new VstXSynth(audioMaster);
        return synth->getAeffect();
    } catch (...) {
        // Out of memory while building the engines: no plug-in rather than a half-made one.
        return nullptr;
    }
}

} // namespace brondel
