// The LV2 entry point: the descriptor and its extension interfaces.
#include "lv2/Lv2Instrument.h"

#include <cstring>

namespace {

using brondel::lv2::Lv2Instrument;

// The handle is the pointer that instantiate returned, so this cast gets the same object back.
Lv2Instrument* self(LV2_Handle h) {
    return static_cast<Lv2Instrument*>(h);
}

// A null result from create goes to the host as a failed instantiation.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    return Lv2Instrument::create(rate, features);
}
void connectPort(LV2_Handle h, uint32_t port, void* data) {
    self(h)->connect(port, data);
}
void activate(LV2_Handle h) {
    self(h)->activate();
}
void run(LV2_Handle h, uint32_t frames) {
    self(h)->run(frames);
}
void deactivate(LV2_Handle h) {
    self(h)->deactivate();
}
void cleanup(LV2_Handle h) {
    // Ends the instrument's life; the handle is invalid afterwards.
    delete self(h);
}

// The state and worker functions pass results through unchanged; the locking between them is done
// inside the instrument.
LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                      const LV2_Feature* const* features) {
    return self(h)->save(store, handle, flags, features);
}
LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                         uint32_t flags, const LV2_Feature* const* features) {
    return self(h)->restore(retrieve, handle, flags, features);
}
LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data) {
    return self(h)->work(respond, handle, size, data);
}
LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void* body) {
    return self(h)->workResponse(size, body);
}

const LV2_State_Interface kState = {save, restore};
// The null entry is the optional end_run callback, which is not used here.
const LV2_Worker_Interface kWorker = {work, workResponse, nullptr};

// Null answers any interface other than state and worker. The returned tables are static, so they
// outlive every instance.
const void* extensionData(const char* uri) {
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &kState;
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorker;
    return nullptr;
}

const LV2_Descriptor kDescriptor = {
    brondel::lv2::kPluginUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData};

} // namespace

// Hosts count up from 0 until they get null, so index 1 ends the search.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
