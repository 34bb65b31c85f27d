// A tiny VST 2.x instrument for testing the renderer as a host: it writes what it was told into its
// outputs, so a test can read the timing of events and the time information back from the render.
//   output 1: velocity / 127 * "Gain" at the frame of every note-on, 0 elsewhere
//   output 2: per block, [0] tempo / 1000, [1] ppq position / 1000, [2] time flags / 100000,
//             [3] sample position / 1e7, [4] number of events / 1000, [5] process level / 10
// It answers the streaming dropouts' vendor call with round("Shape" x 10).
#include "vst/abi.h"

#include <cstring>

using namespace vst;

namespace {

// All state of one instance. The AEffect handed to the host lives inside it and points back to it
// through object, so a Probe must stay at its address until effClose. The parameters are shared by
// both programs; only the names are kept per program.
struct Probe {
    AEffect effect{};
    HostCallback host = nullptr;
    float params[2] = {1.0f, 0.0f};
    int program = 0;
    char names[2][32] = {"One", "Two"};
    VstMidiEvent events[512];
    int eventCount = 0;
    float chunk[2] = {0, 0};
};

Probe* of(AEffect* e) {
    return static_cast<Probe*>(e->object);
}

intptr_t dispatcher(AEffect* e, int32 op, int32 index, intptr_t value, void* ptr, float opt) {
    Probe* p = of(e);
    switch (op) {
    case effClose:
        // Frees the AEffect along with the Probe, so the host may not use its pointer after this
        // call.
        delete p;
        return 1;
    case effSetProgram:
        // A number out of range leaves the current program alone, which keeps program a valid
        // index into names.
        if (value >= 0 && value < 2) p->program = static_cast<int>(value);
        return 0;
    case effGetProgram:
        return p->program;
    case effSetProgramName:
        // Copies at most 23 bytes into a 32-byte array that starts zero-filled, so the bytes from
        // 23 on stay zero and end even a longer name.
        std::strncpy(p->names[p->program], static_cast<char*>(ptr), 23);
        return 0;
    case effGetProgramName:
        std::strcpy(static_cast<char*>(ptr), p->names[p->program]);
        return 0;
    case effGetProgramNameIndexed:
        if (index < 0 || index > 1) return 0;
        std::strcpy(static_cast<char*>(ptr), p->names[index]);
        return 1;
    case effGetParamName:
        std::strcpy(static_cast<char*>(ptr), index == 0 ? "Gain" : "Shape");
        return 0;
    case effGetParamDisplay:
        // Masking with 1 keeps any index inside the two parameters.
        std::strcpy(static_cast<char*>(ptr), p->params[index & 1] >= 0.5f ? "high" : "low");
        return 0;
    case effProcessEvents: {
        auto* list = static_cast<VstEvents*>(ptr);
        // Each call replaces the waiting list instead of adding to it. The events are copied, so
        // processReplacing does not need the host's list any more. Entries of other types are
        // skipped without using a slot, and entries past the first 512 are ignored.
        p->eventCount = 0;
        for (int i = 0; i < list->numEvents && i < 512; ++i)
            if (list->events[i]->type == kVstMidiType)
                p->events[p->eventCount++] = *reinterpret_cast<VstMidiEvent*>(list->events[i]);
        return 1;
    }
    case effSetChunk:
        // The chunk is exactly two floats, Gain and then Shape; with another size the parameters
        // stay as they are.
        if (value != 8) return 0;
        std::memcpy(p->chunk, ptr, 8);
        p->params[0] = p->chunk[0];
        p->params[1] = p->chunk[1];
        return 1;
    case effGetChunk:
        *static_cast<void**>(ptr) = p->chunk;
        return 8;
    case effCanDo:
        return std::strcmp(static_cast<char*>(ptr), "receiveVstMidiEvent") == 0 ? 1 : 0;
    case effGetPlugCategory:
        return kPlugCategSynth;
    case effVendorSpecific:
        // The cast cuts off the fraction, so adding 0.5 rounds: a Shape of 0.36 gives 4.1 and
        // returns 4, while 0.34 gives 3.9 and returns 3.
        if (index == fourCC("brdl") && value == fourCC("drop"))
            return static_cast<intptr_t>(p->params[1] * 10 + 0.5f);
        return 0;
    case effGetEffectName:
        std::strcpy(static_cast<char*>(ptr), "Probe");
        return 1;
    default:
        return 0;
    }
}

void processReplacing(AEffect* e, float**, float** out, int32 frames) {
    Probe* p = of(e);
    for (int i = 0; i < frames; ++i) out[0][i] = out[1][i] = 0.f;
    for (int i = 0; i < p->eventCount; ++i) {
        const VstMidiEvent& m = p->events[i];
        // Drops the channel bits, so a note-on counts on whichever MIDI channel it arrives.
        int status = static_cast<unsigned char>(m.midiData[0]) & 0xF0;
        int vel = static_cast<unsigned char>(m.midiData[2]);
        // A note-on with velocity 0 is a note-off in MIDI and leaves no mark. Notes on the same
        // frame add up: two of velocity 127 with Gain 1 give 2.0.
        if (status == 0x90 && vel > 0 && m.deltaFrames >= 0 && m.deltaFrames < frames)
            out[0][m.deltaFrames] += vel / 127.0f * p->params[0];
    }
    auto* t = reinterpret_cast<VstTimeInfo*>(p->host(e, audioMasterGetTime, 0, 0, nullptr, 0.f));
    // Slot 5 exists only in blocks of six frames or more; a process level of 2 reads back as 0.2.
    if (frames >= 6)
        out[1][5] =
            static_cast<float>(p->host(e, audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0.f) / 10.0);
    // Without time information slots 0 to 4 stay 0, the event count among them.
    if (t && frames >= 5) {
        out[1][0] = static_cast<float>(t->tempo / 1000.0);
        out[1][1] = static_cast<float>(t->ppqPos / 1000.0);
        out[1][2] = static_cast<float>(t->flags / 100000.0);
        out[1][3] = static_cast<float>(t->samplePos / 1e7);
        out[1][4] = static_cast<float>(p->eventCount / 1000.0);
    }
    // Keeps a following block that brings no events from marking these again.
    p->eventCount = 0;
}

void setParameter(AEffect* e, int32 index, float v) {
    if (index >= 0 && index < 2) of(e)->params[index] = v;
}
float getParameter(AEffect* e, int32 index) {
    return index >= 0 && index < 2 ? of(e)->params[index] : 0.f;
}

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(HostCallback host) {
    // Asked before anything is allocated, so refusing an older host leaves nothing to free. There
    // is no effect yet, hence the null first argument.
    if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.f) < 2400) return nullptr;
    auto* p = new Probe;
    p->host = host;
    AEffect& e = p->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatcher;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.processReplacing = processReplacing;
    e.numPrograms = 2;
    e.numParams = 2;
    e.numInputs = 0;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing | effFlagsIsSynth | effFlagsProgramChunks;
    // The way back from the host's pointer to the Probe; every callback goes through it, so it
    // must be set before the host gets the effect.
    e.object = p;
    e.uniqueID = fourCC("prob");
    e.version = 1;
    return &e;
}
