#pragma once
// The instrument as an LV2 plug-in: a thin adapter over the plug-in object the VST 2.x shell drives,
// made as the VST entry makes it, with a host callback that answers from what the LV2 host gives (the
// transport from time:Position, the sample rate, the block length, the process level).
//
// Threads, as LV2 defines them:
// - instantiate, activate, deactivate and the destructor: nothing else runs.
// - run (audio): reads the control ports and hands changed values to the plug-in as parameter
//   changes, passes MIDI and the transport, renders, and writes the notify port and the meters. It
//   never allocates, never touches a file and never takes a lock.
// - save, restore and work (non-real-time, any thread): they are the plug-in's "user-interface
//   thread" and take turns on one mutex, which run never takes. Restore may run beside run
//   (state:threadSafeRestore): the plug-in applies programs while the audio thread renders, as VST
//   hosts use it. Sound sets are loaded there or in the worker, never in run.
#include "editor/program/CcLearning.h"
#include "lv2/HostTime.h"
#include "lv2/Mailbox.h"
#include "lv2/Protocol.h"
#include "model/ProgramRecord.h"
#include "vst/abi.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace brondel {
class VstXSynth;
}

namespace brondel::lv2 {

class Lv2Instrument {
public:
    // Null when the host lacks urid:map or the plug-in object cannot be made.
    static Lv2Instrument* create(double sampleRate, const LV2_Feature* const* features);
    ~Lv2Instrument();
    Lv2Instrument(const Lv2Instrument&) = delete;
    Lv2Instrument& operator=(const Lv2Instrument&) = delete;

    void connect(std::uint32_t port, void* data);
    void activate();
    void deactivate();
    void run(std::uint32_t frames);

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle, std::uint32_t flags,
                          const LV2_Feature* const* features);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                             std::uint32_t flags, const LV2_Feature* const* features);
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                           std::uint32_t size, const void* data);
    LV2_Worker_Status workResponse(std::uint32_t size, const void* body);

    // For tests in the same process.
    VstXSynth& synth() { return *synth_; }
    int maxBlock() const { return maxBlock_; }

private:
    struct Uris;
    struct Snapshot; // what the notify port tells a user interface after a program change
    struct Restoring;

    Lv2Instrument(double sampleRate, const LV2_Feature* const* features);
    static intptr_t hostCallback(vst::AEffect* effect, vst::int32 opcode, vst::int32 index, intptr_t value,
                                 void* ptr, float opt);

    void readPorts();
    void readPosition(const LV2_Atom_Object* object);
    void readMessage(const LV2_Atom_Object* object);
    void renderChunk(std::uint32_t start, std::uint32_t frames, std::uint32_t& nextMidi);
    void writeNotifications();
    void writeMeters();
    void schedule(std::uint32_t kind, const void* payload, std::uint32_t size);

    // Non-real-time side (the mutex held).
    void applyMessage(const LV2_Atom_Object* object);
    // `learnedParameter` >= 0: learning just assigned it a controller, which the snapshot tells.
    void postSnapshot(bool withCcMap, int learnedParameter = -1);
    void resetToDefaults();
    void log(const char* text);

    std::unique_ptr<Uris> uris_;
    LV2_URID_Map* map_ = nullptr;
    LV2_Log_Log* log_ = nullptr;
    LV2_Worker_Schedule* schedule_ = nullptr;
    double sampleRate_;
    int maxBlock_ = 4096;

    vst::AEffect* effect_ = nullptr;
    VstXSynth* synth_ = nullptr;
    HostTime time_;
    bool inRun_ = false;

    // Ports.
    const float* params_[kNumParams] = {};
    const LV2_Atom_Sequence* control_ = nullptr;
    LV2_Atom_Sequence* notify_ = nullptr;
    float* outLeft_ = nullptr;
    float* outRight_ = nullptr;
    float* latency_ = nullptr;
    float* meters_[4] = {};

    // Audio thread.
    float lastPort_[kNumParams]; // the port values seen last (NaN before the first run)
    float reported_[kNumParams]; // the values the notify port told last
    struct MidiAt {
        std::uint32_t frame;
        unsigned char bytes[3];
    };
    static constexpr int kMaxMidi = 1024;
    MidiAt midi_[kMaxMidi];
    int midiCount_ = 0;
    std::unique_ptr<unsigned char[]> vstEvents_; // VstEvents with room for 256 pointers
    vst::VstMidiEvent vstMidi_[256];
    LV2_Atom_Forge forge_;
    LV2_Atom_Forge_Frame notifyFrame_; // the notify port's sequence, open while run writes it
    bool getPending_ = false;
    int getFrom_ = 0; // the first parameter a pending patch:Get has not been told yet
    std::uint32_t framesSinceIdle_ = 0;

    // Between the threads.
    std::mutex control_mutex_;
    std::atomic<bool> portsFollowState_{false}; // set by restore: the next run takes the ports as they are
    std::unique_ptr<Mailbox<Snapshot>> snapshot_;
    // Controller learning a user interface armed: MIDI reaches the plug-in, not the interface. Armed
    // and read by the worker, fed by run (atomics only).
    CcLearning learning_;
};

} // namespace brondel::lv2
