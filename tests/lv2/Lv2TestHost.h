/*
 * Wraps lilv's C interface so that a test can drive the plug-in block by block. A World must
 * outlive its Instances, which share its URI map, so a URID means the same in each of them. Event
 * writers append to one open sequence; `run` closes it, has the plug-in process it and opens the
 * next, and the outputs then stay readable until the following `run`. Scheduled jobs wait until
 * the test calls `runWorker`. MemoryState bypasses lilv's state functions and serves the plug-in's
 * save and restore callbacks from a map.
 */
#pragma once
// A small LV2 host for tests, on lilv: loads the built bundle, maps URIs, runs a worker on request,
// writes MIDI, transport and messages into the control port and reads the notify port. Nothing in
// `run` allocates, so that heap counts see the plug-in alone.
#include "lv2/Protocol.h"
#include "model/Parameters.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lv2test {

// The path is set by the build. lilv expects a bundle's URI to end with a slash.
inline std::string bundlePath() {
    return BRONDEL_LV2_BUNDLE;
} // ends with '/'

// Numbers URIs from 1 upwards, as LV2 keeps 0 for "no URID". The two feature structs hold this
// object's address, so it must stay where it was made while a plug-in uses them.
class UridMap {
public:
    LV2_URID map(const char* uri) {
        auto it = ids_.find(uri);
        if (it != ids_.end()) return it->second;
        uris_.emplace_back(uri);
        // The URI has just been appended, so the new size is its number: the first one gets 1 and
        // sits at index 0, which is why `unmap` subtracts one.
        return ids_[uri] = static_cast<LV2_URID>(uris_.size());
    }
    const char* unmap(LV2_URID id) const {
        // Zero and numbers not yet given out answer null.
        return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr;
    }
    LV2_URID_Map* mapFeature() { return &map_; }
    LV2_URID_Unmap* unmapFeature() { return &unmap_; }

private:
    // LV2 calls plain C functions; the handle is the `this` stored in `map_`.
    static LV2_URID mapFn(LV2_URID_Map_Handle h, const char* uri) {
        return static_cast<UridMap*>(h)->map(uri);
    }
    static const char* unmapFn(LV2_URID_Unmap_Handle h, LV2_URID id) {
        return static_cast<UridMap*>(h)->unmap(id);
    }
    std::unordered_map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;
    LV2_URID_Map map_{this, mapFn};
    LV2_URID_Unmap unmap_{this, unmapFn};
};

// One world with the built bundle loaded (and nothing else).
class World {
public:
    World() {
        world_ = lilv_world_new();
        // The LV2 specifications from the system (plug-in classes, units), and our bundle.
        LilvNode* path = lilv_new_string(world_, "/usr/lib/lv2");
        // Must be set before `lilv_world_load_all`, which searches this path.
        lilv_world_set_option(world_, LILV_OPTION_LV2_PATH, path);
        lilv_node_free(path);
        lilv_world_load_all(world_);
        // Loaded by itself, because the bundle needn't lie on the search path set above.
        LilvNode* bundle = lilv_new_file_uri(world_, nullptr, bundlePath().c_str());
        lilv_world_load_bundle(world_, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world_, brondel::lv2::kPluginUri);
        // The plug-in belongs to the world and goes with it, so it is never freed here; only the
        // URI node is.
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
        if (!plugin_)
            throw std::runtime_error("the bundle has no plug-in " + std::string(brondel::lv2::kPluginUri));
    }
    ~World() { lilv_world_free(world_); }
    // A copy would free the same lilv world a second time.
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    LilvWorld* world() const { return world_; }
    const LilvPlugin* plugin() const { return plugin_; }
    UridMap& urids() { return urids_; }

private:
    LilvWorld* world_;
    const LilvPlugin* plugin_ = nullptr;
    UridMap urids_;
};

// Owns one running plug-in and all memory its ports are connected to. The plug-in keeps pointers
// into this object (ports, options, schedule handle), so it can be neither copied nor moved.
class Instance {
public:
    // In bytes, for the control and the notify buffer each. They are allocated as 65536 / 8 = 8192
    // words of 64 bits, which gives atoms the alignment they need.
    static constexpr std::uint32_t kAtomCapacity = 1 << 16;

    explicit Instance(World& w, double rate = 44100.0, int block = 512, bool withWorker = true)
        : w_(w), block_(block) {
        UridMap& u = w.urids();
        // The option carries an address, not a number, so the value lives in a member rather than
        // in a local.
        maxBlockOption_ = block;
        options_[0] = {LV2_OPTIONS_INSTANCE,
                       0,
                       u.map(LV2_BUF_SIZE__maxBlockLength),
                       sizeof(std::int32_t),
                       u.map(LV2_ATOM__Int),
                       &maxBlockOption_};
        // An entry with key 0 and no value ends the list of options.
        options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        features_.push_back({LV2_URID__map, u.mapFeature()});
        features_.push_back({LV2_URID__unmap, u.unmapFeature()});
        features_.push_back({LV2_OPTIONS__options, options_});
        features_.push_back({LV2_BUF_SIZE__boundedBlockLength, nullptr});
        // Left out, the plug-in meets a host that offers no worker.
        if (withWorker) features_.push_back({LV2_WORKER__schedule, &schedule_});
        // Addresses are taken only after the last `push_back`, since a growing vector moves its
        // elements and would leave the pointers behind.
        for (auto& f : features_) featurePointers_.push_back(&f);
        // LV2 reads the features up to a null pointer.
        featurePointers_.push_back(nullptr);
        // 64 jobs of 16 KiB make about 1 MiB, too much for an Instance on the stack. Allocated
        // once, before the plug-in receives the schedule function, so that scheduling itself needs
        // no allocation.
        jobs_ = std::make_unique<std::array<Job, kJobs>>();

        instance_ = lilv_plugin_instantiate(w.plugin(), rate, featurePointers_.data());
        if (!instance_) throw std::runtime_error("the plug-in refused to start");
        for (int i = 0; i < brondel::kNumParams; ++i) {
            params_[i] = 0;
            // The parameters are the first ports, and a parameter's index is also its port number.
            lilv_instance_connect_port(instance_, static_cast<std::uint32_t>(i), &params_[i]);
        }
        // The ports start at their defaults, as a host sets them.
        std::vector<float> defaults(lilv_plugin_get_num_ports(w.plugin()));
        lilv_plugin_get_port_ranges_float(w.plugin(), nullptr, nullptr, defaults.data());
        for (int i = 0; i < brondel::kNumParams; ++i) params_[i] = defaults[static_cast<std::size_t>(i)];
        control_ = std::make_unique<std::uint64_t[]>(kAtomCapacity / 8);
        notify_ = std::make_unique<std::uint64_t[]>(kAtomCapacity / 8);
        left_.assign(static_cast<std::size_t>(block), 0.0f);
        right_.assign(static_cast<std::size_t>(block), 0.0f);
        lilv_instance_connect_port(instance_, brondel::lv2::kPortControl, control_.get());
        lilv_instance_connect_port(instance_, brondel::lv2::kPortNotify, notify_.get());
        lilv_instance_connect_port(instance_, brondel::lv2::kPortOutLeft, left_.data());
        lilv_instance_connect_port(instance_, brondel::lv2::kPortOutRight, right_.data());
        // The ports from the latency on are single floats, stored from index 0; `output` subtracts
        // the same offset.
        for (std::uint32_t p = brondel::lv2::kPortLatency; p < brondel::lv2::kPortCount; ++p)
            lilv_instance_connect_port(instance_, p, &outputs_[p - brondel::lv2::kPortLatency]);
        // The forge maps its atom types here, so this must come before the first sequence is
        // opened.
        lv2_atom_forge_init(&forge_, u.mapFeature());
        midiEvent_ = u.map(LV2_MIDI__MidiEvent);
        timePosition_ = u.map(LV2_TIME__Position);
        timeTempo_ = u.map(LV2_TIME__beatsPerMinute);
        timeSpeed_ = u.map(LV2_TIME__speed);
        patchGet_ = u.map(LV2_PATCH__Get);
        // With a sequence open already, a test can write events before the first `run`.
        openControl();
        lilv_instance_activate(instance_);
    }
    ~Instance() {
        if (instance_) {
            // Undoes the constructor's activation; LV2 wants an active instance deactivated before
            // it is freed.
            lilv_instance_deactivate(instance_);
            lilv_instance_free(instance_);
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    LilvInstance* lilv() const { return instance_; }
    const LV2_Feature* const* features() const { return featurePointers_.data(); }
    // A reference to the memory the port is connected to: what is written here is what the next
    // `run` sees. The index isn't checked.
    float& port(int index) { return params_[index]; }
    // Takes the port number, not an offset, and it must be `kPortLatency` or higher.
    float output(std::uint32_t port) const { return outputs_[port - brondel::lv2::kPortLatency]; }
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }

    // Events for the next block.
    void midi(std::uint32_t frame, std::initializer_list<unsigned char> bytes) {
        unsigned char b[3] = {};
        std::size_t n = 0;
        for (unsigned char c : bytes) b[n++] = c;
        lv2_atom_forge_frame_time(&forge_, frame);
        lv2_atom_forge_atom(&forge_, static_cast<std::uint32_t>(n), midiEvent_);
        // The forge pads the body to 8 bytes while the atom's size stays `n`. With 8 bytes of time
        // and 8 of header an event takes 24 bytes, so 120 of them fill 2880 of the buffer's 65536.
        lv2_atom_forge_write(&forge_, b, static_cast<std::uint32_t>(n));
    }
    // Sends tempo and speed only, with no bar or beat.
    void position(std::uint32_t frame, double bpm, double speed) {
        LV2_Atom_Forge_Frame f;
        lv2_atom_forge_frame_time(&forge_, frame);
        lv2_atom_forge_object(&forge_, &f, 0, timePosition_);
        lv2_atom_forge_key(&forge_, timeTempo_);
        lv2_atom_forge_float(&forge_, static_cast<float>(bpm));
        lv2_atom_forge_key(&forge_, timeSpeed_);
        lv2_atom_forge_float(&forge_, static_cast<float>(speed));
        // Closes the object. Left open, it would go on growing by whatever is written after it.
        lv2_atom_forge_pop(&forge_, &f);
    }
    // The object names no property and no subject. Its URID was mapped in the constructor, so this
    // can be called while heap calls are counted.
    void patchGet() {
        LV2_Atom_Forge_Frame f;
        lv2_atom_forge_frame_time(&forge_, 0);
        lv2_atom_forge_object(&forge_, &f, 0, patchGet_);
        lv2_atom_forge_pop(&forge_, &f);
    }
    // patch:Set of one of the plug-in's properties; `write` forges the value.
    template <class Write> void patchSet(const char* property, Write&& write) {
        LV2_Atom_Forge_Frame f;
        lv2_atom_forge_frame_time(&forge_, 0);
        lv2_atom_forge_object(&forge_, &f, 0, map(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge_, map(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge_, map(property));
        lv2_atom_forge_key(&forge_, map(LV2_PATCH__value));
        write(forge_);
        lv2_atom_forge_pop(&forge_, &f);
    }
    // An atom made elsewhere (a user interface's message), as it stands.
    void event(const LV2_Atom* atom) {
        lv2_atom_forge_frame_time(&forge_, 0);
        // Header and body are copied in one piece, so the body must directly follow the header in
        // memory.
        lv2_atom_forge_write(&forge_, atom, static_cast<std::uint32_t>(sizeof(LV2_Atom) + atom->size));
    }
    LV2_Atom_Forge& forge() { return forge_; }
    // The room the host gives the notify port from the next block on (at most kAtomCapacity).
    void setNotifyCapacity(std::uint32_t bytes) { notifyCapacity_ = std::min(bytes, kAtomCapacity); }

    // One block of `frames` (at most the block length): the events written since the last block go in.
    void run(std::uint32_t frames) {
        lv2_atom_forge_pop(&forge_, &sequenceFrame_);
        auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notify_.get());
        notify->atom.type = 0;
        // On entry the size tells the plug-in how much room the body has, 65536 - 8 = 65528 by
        // default. The plug-in replaces it with what it wrote, so it is set again for each block.
        notify->atom.size = notifyCapacity_ - sizeof(LV2_Atom);
        lilv_instance_run(instance_, frames);
        // Starts the control buffer afresh, which drops the events just played. The notify buffer
        // is left alone, so the answers can still be read.
        openControl();
    }
    // Blocks until `frames` are rendered, appending the output.
    void render(std::uint32_t frames, std::vector<float>& l, std::vector<float>& r) {
        while (frames > 0) {
            const std::uint32_t n = std::min<std::uint32_t>(frames, static_cast<std::uint32_t>(block_));
            run(n);
            l.insert(l.end(), left_.begin(), left_.begin() + n);
            r.insert(r.end(), right_.begin(), right_.begin() + n);
            frames -= n;
        }
    }

    // The notify port of the last block: each (property URI, value atom).
    std::vector<std::pair<std::string, const LV2_Atom*>> notifications() const {
        std::vector<std::pair<std::string, const LV2_Atom*>> out;
        const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(notify_.get());
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            // Both start as null because `lv2_atom_object_get` leaves a pointer untouched when the
            // object lacks that key; such events are skipped below.
            const LV2_Atom *property = nullptr, *value = nullptr;
            lv2_atom_object_get(obj, w_.urids().map(LV2_PATCH__property), &property,
                                w_.urids().map(LV2_PATCH__value), &value, 0);
            if (!property || !value) continue;
            out.emplace_back(w_.urids().unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body), value);
        }
        return out;
    }

    // Each event of the notify port of the last block, as a user interface receives it.
    template <class Each> void eachNotifyEvent(Each&& each) const {
        const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(notify_.get());
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev) each(&ev->body);
    }

    // Runs the jobs the plug-in scheduled, in order; answers how many ran.
    int runWorker() {
        const auto* iface = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
        int ran = 0;
        // The count is read anew on each turn, so a job scheduled while another one runs is also
        // done in this call.
        for (std::size_t i = 0; i < jobCount_; ++i, ++ran)
            iface->work(lilv_instance_get_handle(instance_), respond, this, (*jobs_)[i].size,
                        (*jobs_)[i].data);
        // Frees all slots together, and only here: without a call to `runWorker` the queue fills
        // up and further jobs are refused.
        jobCount_ = 0;
        return ran;
    }
    std::size_t pendingJobs() const { return jobCount_; }

    const LV2_State_Interface* stateInterface() const {
        return static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    }
    LV2_URID map(const char* uri) { return w_.urids().map(uri); }

private:
    static constexpr std::size_t kJobs = 64;
    struct Job {
        std::uint32_t size = 0;
        // Storage of fixed size inside the job, aligned so that a message with 8-byte members can
        // be read in place.
        alignas(8) unsigned char data[16384];
    };
    static LV2_Worker_Status scheduleFn(LV2_Worker_Schedule_Handle h, std::uint32_t size, const void* data) {
        auto* self = static_cast<Instance*>(h);
        // A full queue or a message above 16384 bytes is refused and leaves the queue as it was.
        if (self->jobCount_ == kJobs || size > sizeof(Job::data)) return LV2_WORKER_ERR_NO_SPACE;
        Job& j = (*self->jobs_)[self->jobCount_++];
        j.size = size;
        // Copied, because the plug-in's data need only last for the duration of this call.
        std::memcpy(j.data, data, size);
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, std::uint32_t size, const void* data) {
        auto* self = static_cast<Instance*>(h);
        const auto* iface = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(self->instance_, LV2_WORKER__interface));
        return iface->work_response(lilv_instance_get_handle(self->instance_), size, data);
    }
    // Resets the forge to the start of the buffer and writes a new sequence head, with time
    // counted in frames (unit 0). `run` pops the frame pushed here, so the two must stay paired.
    void openControl() {
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(control_.get()), kAtomCapacity);
        lv2_atom_forge_sequence_head(&forge_, &sequenceFrame_, 0);
    }

    World& w_;
    int block_;
    std::int32_t maxBlockOption_;
    LV2_Options_Option options_[2];
    LV2_Worker_Schedule schedule_{this, scheduleFn};
    std::vector<LV2_Feature> features_;
    std::vector<const LV2_Feature*> featurePointers_;
    std::unique_ptr<std::array<Job, kJobs>> jobs_;
    std::size_t jobCount_ = 0;
    LilvInstance* instance_ = nullptr;
    float params_[brondel::kNumParams];
    float outputs_[brondel::lv2::kPortCount - brondel::lv2::kPortLatency] = {};
    std::unique_ptr<std::uint64_t[]> control_, notify_;
    std::uint32_t notifyCapacity_ = kAtomCapacity;
    std::vector<float> left_, right_;
    LV2_Atom_Forge forge_;
    // A member because the forge keeps a pointer to it from `openControl` until the pop in `run`,
    // across all the event calls in between.
    LV2_Atom_Forge_Frame sequenceFrame_;
    // Mapped once: mapping looks up strings, which allocates.
    LV2_URID midiEvent_, timePosition_, timeTempo_, timeSpeed_, patchGet_;
};

// A state held in memory, for the plug-in's state interface directly: what `save` stored, or what a
// test makes to restore (damaged states among them).
class MemoryState {
public:
    struct Value {
        LV2_URID type;
        std::uint32_t flags;
        std::vector<unsigned char> bytes;
    };
    // Copies the bytes, so the caller's data may go away afterwards. A key already present is
    // replaced whole, with its type and flags.
    void put(LV2_URID key, LV2_URID type, const void* data, std::size_t size,
             std::uint32_t flags = LV2_STATE_IS_POD) {
        const auto* b = static_cast<const unsigned char*>(data);
        values[key] = {type, flags, std::vector<unsigned char>(b, b + size)};
    }
    // Adds to what is already held: keys from an earlier save stay unless the plug-in stores them
    // again. Without features the plug-in gets no help from the host with file paths.
    LV2_State_Status save(Instance& i, const LV2_Feature* const* features = nullptr) {
        return i.stateInterface()->save(lilv_instance_get_handle(i.lilv()), store, this, LV2_STATE_IS_POD,
                                        features);
    }
    // Leaves the values untouched, so one state can be restored into several instances.
    LV2_State_Status restore(Instance& i, const LV2_Feature* const* features = nullptr) {
        return i.stateInterface()->restore(lilv_instance_get_handle(i.lilv()), retrieve, this, 0, features);
    }
    // Public so that tests can damage single entries directly.
    std::unordered_map<LV2_URID, Value> values;

private:
    static LV2_State_Status store(LV2_State_Handle h, std::uint32_t key, const void* value, std::size_t size,
                                  std::uint32_t type, std::uint32_t flags) {
        // Takes whatever the plug-in hands over, with the flags it gave, and refuses nothing.
        static_cast<MemoryState*>(h)->put(key, type, value, size, flags);
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieve(LV2_State_Handle h, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                                std::uint32_t* flags) {
        auto& v = static_cast<MemoryState*>(h)->values;
        auto it = v.find(key);
        // Null tells the plug-in that the property is absent. A value cut down to no bytes may
        // also answer null, but with its size and type filled in.
        if (it == v.end()) return nullptr;
        if (size) *size = it->second.bytes.size();
        if (type) *type = it->second.type;
        if (flags) *flags = it->second.flags;
        // Points into the map itself, so `values` must not change while the plug-in is restoring.
        return it->second.bytes.data();
    }
};

} // namespace lv2test
