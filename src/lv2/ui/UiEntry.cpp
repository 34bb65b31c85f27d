// The LV2 user interface's entry point: its descriptor and the idle interface.
#include "lv2/ui/Lv2Editor.h"

#include <cstring>

namespace {

using brondel::lv2::Lv2Editor;

// Refuses any other plug-in's URI. Null, from here or from create, is how LV2 learns that the
// interface could not be made.
LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features) {
    if (!pluginUri || std::strcmp(pluginUri, brondel::lv2::kPluginUri) != 0) return nullptr;
    return Lv2Editor::create(write, controller, features, widget);
}
void cleanup(LV2UI_Handle h) {
    // The handle is the pointer instantiate returned. Lv2Editor has two bases, so the void pointer
    // must be cast back to exactly that type, not to a base.
    delete static_cast<Lv2Editor*>(h);
}
void portEvent(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    static_cast<Lv2Editor*>(h)->portEvent(port, size, format, buffer);
}
int idle(LV2UI_Handle h) {
    return static_cast<Lv2Editor*>(h)->idle();
}

const LV2UI_Idle_Interface kIdle = {idle};

const void* extensionData(const char* uri) {
    // Null tells the host that an interface is not offered.
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
    return nullptr;
}

const LV2UI_Descriptor kDescriptor = {brondel::lv2::kUiUri, instantiate, cleanup, portEvent, extensionData};

} // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    // Hosts count the index up from 0 until they get null, which ends the list.
    return index == 0 ? &kDescriptor : nullptr;
}
