#include "shell/PluginFactory.h"

#include "vst/AudioEffect.h"

namespace brondel {
vst::AEffect* createPlugin(vst::HostCallback audioMaster) {
    if (!audioMaster || audioMaster(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    return nullptr;
}
} // namespace brondel
