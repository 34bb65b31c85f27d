// The exported entry points. Hosts look for VSTPluginMain first, then for main (older hosts).
#include "shell/PluginFactory.h"

#if defined(__GNUC__)
#define BRONDEL_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define BRONDEL_EXPORT extern "C"
#endif

BRONDEL_EXPORT vst::AEffect* VSTPluginMain(vst::HostCallback audioMaster) {
    return brondel::createPlugin(audioMaster);
}

#if BRONDEL_MAIN_BY_ASM_LABEL
// A C function cannot be called main in C++; export a second name under that symbol instead.
BRONDEL_EXPORT vst::AEffect* brondelMainEntry(vst::HostCallback audioMaster) asm("main");
vst::AEffect* brondelMainEntry(vst::HostCallback audioMaster) {
    return brondel::createPlugin(audioMaster);
}
#endif
