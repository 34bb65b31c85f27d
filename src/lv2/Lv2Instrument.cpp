/*
 * Runs the VST-style synthesizer inside LV2: the constructor creates it, and hostCallback plays
 * the VST host towards it. On the audio thread, run applies changed ports, sorts events into MIDI,
 * transport and messages, renders in pieces and forges notifications. Messages go by schedule to
 * work, on the worker thread, which answers through the snapshot_ mailbox that a later run
 * empties. The worker jobs, deactivate, save and restore take control_mutex_ and so exclude one
 * another, while run does not take it. After a restore, portsFollowState_ tells run to treat the
 * port values as a new baseline.
 */
#include "lv2/Lv2Instrument.h"

#include "editor/program/CcMapFile.h"
#include "lv2/PortMap.h"
#include "model/ControllerMap.h"
#include "model/Folders.h"
#include "platform/Platform.h"
#include "shell/PluginFactory.h"
#include "shell/SoundSetPath.h"
#include "shell/VstXSynth.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace brondel::lv2 {

// The URIs are mapped once at construction, so that the audio thread compares plain integers and
// does not call the host's map function while it renders.
struct Lv2Instrument::Uris {
    LV2_URID atomSequence, atomObject, atomBlank, atomInt, atomLong, atomFloat, atomDouble, atomChunk,
        atomPath, atomString, atomTuple, atomUrid, midiEvent, timePosition, timeTempo, timeSpeed, timeFrame,
        timeBeat, timeBeatsPerBar, timeBeatUnit, patchGet, patchSet, patchProperty, patchValue, bufMaxBlock,
        bufNominalBlock, stateVersion, bank, program, programIndex, ccMap, parameter, learn, learned,
        layerErrors, layerFiles;

    explicit Uris(LV2_URID_Map* m) {
        auto u = [m](const char* uri) { return m->map(m->handle, uri); };
        atomSequence = u(LV2_ATOM__Sequence);
        atomObject = u(LV2_ATOM__Object);
        atomBlank = u(LV2_ATOM__Blank);
        atomInt = u(LV2_ATOM__Int);
        atomLong = u(LV2_ATOM__Long);
        atomFloat = u(LV2_ATOM__Float);
        atomDouble = u(LV2_ATOM__Double);
        atomChunk = u(LV2_ATOM__Chunk);
        atomPath = u(LV2_ATOM__Path);
        atomString = u(LV2_ATOM__String);
        atomTuple = u(LV2_ATOM__Tuple);
        atomUrid = u(LV2_ATOM__URID);
        midiEvent = u(LV2_MIDI__MidiEvent);
        timePosition = u(LV2_TIME__Position);
        timeTempo = u(LV2_TIME__beatsPerMinute);
        timeSpeed = u(LV2_TIME__speed);
        timeFrame = u(LV2_TIME__frame);
        timeBeat = u(LV2_TIME__beat);
        timeBeatsPerBar = u(LV2_TIME__beatsPerBar);
        timeBeatUnit = u(LV2_TIME__beatUnit);
        patchGet = u(LV2_PATCH__Get);
        patchSet = u(LV2_PATCH__Set);
        patchProperty = u(LV2_PATCH__property);
        patchValue = u(LV2_PATCH__value);
        bufMaxBlock = u(LV2_BUF_SIZE__maxBlockLength);
        bufNominalBlock = u(LV2_BUF_SIZE__nominalBlockLength);
        stateVersion = u(kStateVersionUri);
        bank = u(kBankUri);
        program = u(kProgramUri);
        programIndex = u(kProgramIndexUri);
        ccMap = u(kCcMapUri);
        parameter = u(kParameterUri);
        learn = u(kLearnUri);
        learned = u(kLearnedUri);
        layerErrors = u(kLayerErrorsUri);
        layerFiles = u(kLayerFilesUri);
    }
};

// What the worker side tells the user interface: postSnapshot fills it and writeNotifications
// turns it into atoms. The has-flags say which parts are to be told, and learnedParameter is -1
// when there is no learned controller to tell.
struct Lv2Instrument::Snapshot {
    bool hasProgram = false;
    std::int32_t programIndex = 0;
    ProgramRecord record;
    bool hasCcMap = false;
    char ccMap[8192] = {};
    std::int32_t learnedParameter = -1, learnedController = -1;
    char layerErrors[kNumLayers][256] = {}; // with the program: why a layer's set did not load
};

namespace {

// Worker jobs: a kind, then its payload.
enum WorkKind : std::uint32_t {
    kWorkIdle = 1,     // give back the zones of finished voices
    kWorkSnapshot = 2, // answer a patch:Get
    kWorkMessage = 3,  // a patch:Set from a user interface; the payload is the object atom
};
struct WorkHeader {
    std::uint32_t kind;
};
// Sets the size of the stack buffer in schedule, so readMessage must refuse larger objects before
// they get there.
constexpr std::uint32_t kMaxWorkPayload = 8192;

// The zones of finished voices go back on the worker about four times a second.
constexpr double kIdleInterval = 0.25;

// What a VST host answers for the process level (audioMasterGetCurrentProcessLevel).
constexpr intptr_t kProcessLevelUser = 1;
constexpr intptr_t kProcessLevelRealtime = 2;

// Walks the host's array up to its null entry. Null means that the feature is missing, that it has
// no data, or that there is no array, and callers treat the three alike.
const void* featureData(const LV2_Feature* const* features, const char* uri) {
    if (!features) return nullptr;
    for (int i = 0; features[i]; ++i)
        if (std::strcmp(features[i]->URI, uri) == 0) return features[i]->data;
    return nullptr;
}

// An atom of any of the number types, as a double.
bool numberOf(const LV2_Atom* a, LV2_URID i, LV2_URID l, LV2_URID f, LV2_URID d, double& out) {
    // The size is tested along with the type, so a short atom is not read past its body. When the
    // number is infinite or not a number, `out` has been written although the answer is false, so
    // callers must go by the answer.
    if (!a) return false;
    if (a->type == i && a->size >= 4)
        out = reinterpret_cast<const LV2_Atom_Int*>(a)->body;
    else if (a->type == l && a->size >= 8)
        out = static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(a)->body);
    else if (a->type == f && a->size >= 4)
        out = reinterpret_cast<const LV2_Atom_Float*>(a)->body;
    else if (a->type == d && a->size >= 8)
        out = reinterpret_cast<const LV2_Atom_Double*>(a)->body;
    else
        return false;
    return std::isfinite(out);
}

// Paths handed out by the host's state features are freed through it when it says how.
struct PathFeatures {
    const LV2_State_Map_Path* map = nullptr;
    const LV2_State_Free_Path* free = nullptr;
    explicit PathFeatures(const LV2_Feature* const* features)
        : map(static_cast<const LV2_State_Map_Path*>(featureData(features, LV2_STATE__mapPath))),
          free(static_cast<const LV2_State_Free_Path*>(featureData(features, LV2_STATE__freePath))) {}
    void release(char* path) const {
        if (!path) return;
        if (free)
            free->free_path(free->handle, path);
        else
            std::free(path);
    }
};

// File 0 gets the prefix followed by 0, file 1 the prefix followed by 1; restore builds the same
// key from the number stored for a layer.
std::string soundSetKey(std::size_t n) {
    return std::string(kSoundSetPrefixUri) + std::to_string(n);
}

// One slot for each layer of each program, found at p * kNumLayers + l. It also bounds the number
// of distinct files, so a stored file number must lie below it.
constexpr int kLayerSlots = kNumPrograms * kNumLayers;

} // namespace

// ---- construction ----

Lv2Instrument* Lv2Instrument::create(double sampleRate, const LV2_Feature* const* features) {
    // Without the map feature no URI could be turned into a number, and both event types and state
    // keys depend on that.
    if (!featureData(features, LV2_URID__map)) return nullptr;
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return nullptr;
    try {
        auto* self = new Lv2Instrument(sampleRate, features);
        // The constructor returns early when no effect could be created, and leaves synth_ null as
        // the sign.
        if (!self->synth_) {
            delete self;
            return nullptr;
        }
        return self;
    } catch (...) {
        return nullptr;
    }
}

Lv2Instrument::Lv2Instrument(double sampleRate, const LV2_Feature* const* features)
    : sampleRate_(sampleRate), time_(sampleRate) {
    map_ = static_cast<LV2_URID_Map*>(const_cast<void*>(featureData(features, LV2_URID__map)));
    log_ = static_cast<LV2_Log_Log*>(const_cast<void*>(featureData(features, LV2_LOG__log)));
    schedule_ =
        static_cast<LV2_Worker_Schedule*>(const_cast<void*>(featureData(features, LV2_WORKER__schedule)));
    uris_ = std::make_unique<Uris>(map_);
    snapshot_ = std::make_unique<Mailbox<Snapshot>>();

    // The block length: the host's bound when it gives one; longer blocks are rendered in pieces.
    if (const auto* options =
            static_cast<const LV2_Options_Option*>(featureData(features, LV2_OPTIONS__options))) {
        int nominal = 0, bound = 0;
        for (const LV2_Options_Option* o = options; o->key; ++o) {
            if (o->type != uris_->atomInt || o->size != sizeof(std::int32_t) || !o->value) continue;
            const int v = *static_cast<const std::int32_t*>(o->value);
            if (o->key == uris_->bufMaxBlock)
                bound = v;
            else if (o->key == uris_->bufNominalBlock)
                nominal = v;
        }
        // Limited to 65536 frames: a bound of 100000 becomes 65536. When neither option is usable,
        // maxBlock_ keeps its initial value.
        if (bound > 0)
            maxBlock_ = std::min(bound, 1 << 16);
        else if (nominal > 0)
            maxBlock_ = std::min(nominal, 1 << 16);
    }

    // Not-a-number equals nothing, itself included, so the first finite value read from a port
    // counts as changed in readPorts.
    for (int i = 0; i < kNumParams; ++i) {
        lastPort_[i] = std::numeric_limits<float>::quiet_NaN();
        reported_[i] = std::numeric_limits<float>::quiet_NaN();
    }
    // Room for the header and 256 event pointers, the most renderChunk hands over in one call; the
    // trailing parentheses zero it.
    vstEvents_.reset(new unsigned char[sizeof(vst::VstEvents) + 256 * sizeof(vst::VstEvent*)]());
    std::memset(vstMidi_, 0, sizeof vstMidi_);
    lv2_atom_forge_init(&forge_, map_);

    // As the VST entry does it, then the start sequence of a VST host.
    effect_ = createPlugin(&Lv2Instrument::hostCallback);
    if (!effect_) return;
    // hostCallback finds the instrument through this field, so it is set before the calls below,
    // during which the plug-in may ask for the rate or block size.
    effect_->user = this;
    // A pointer that went through void* has to be cast back to the type it was stored as, here
    // AudioEffect, before the step down to the derived class.
    synth_ = static_cast<VstXSynth*>(static_cast<vst::AudioEffect*>(effect_->object));
    synth_->setSampleRate(static_cast<float>(sampleRate));
    synth_->setBlockSize(maxBlock_);
    for (int i = 0; i < kNumParams; ++i) reported_[i] = synth_->getParameter(i);
}

Lv2Instrument::~Lv2Instrument() {
    if (effect_) effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
}

// Called by the plug-in for what it wants from its host. Without an effect the instrument cannot
// be found, and the time, rate and block size are answered with 0.
intptr_t Lv2Instrument::hostCallback(vst::AEffect* effect, vst::int32 opcode, vst::int32, intptr_t, void*,
                                     float) {
    auto* self = effect ? static_cast<Lv2Instrument*>(effect->user) : nullptr;
    switch (opcode) {
    case vst::audioMasterVersion:
        return 2400;
    case vst::audioMasterGetTime:
        return self ? reinterpret_cast<intptr_t>(self->time_.info()) : 0;
    case vst::audioMasterGetSampleRate:
        return self ? static_cast<intptr_t>(self->sampleRate_) : 0;
    case vst::audioMasterGetBlockSize:
        return self ? self->maxBlock_ : 0;
    case vst::audioMasterGetCurrentProcessLevel:
        return self && self->inRun_ ? kProcessLevelRealtime : kProcessLevelUser;
    case vst::audioMasterWantMidi:
        return 1;
    // The host shows port values, not the plug-in's texts; there is nothing to refresh.
    case vst::audioMasterUpdateDisplay:
        return 1;
    default:
        return 0;
    }
}

// Ports below kNumParams carry the parameter of the same number. A host may connect a port to null
// or change its buffer between runs, so the pointers are tested where they are used.
void Lv2Instrument::connect(std::uint32_t port, void* data) {
    if (port < kNumParams) {
        params_[port] = static_cast<const float*>(data);
        return;
    }
    switch (port) {
    case kPortControl:
        control_ = static_cast<const LV2_Atom_Sequence*>(data);
        break;
    case kPortNotify:
        notify_ = static_cast<LV2_Atom_Sequence*>(data);
        break;
    case kPortOutLeft:
        outLeft_ = static_cast<float*>(data);
        break;
    case kPortOutRight:
        outRight_ = static_cast<float*>(data);
        break;
    case kPortLatency:
        latency_ = static_cast<float*>(data);
        break;
    case kPortVu:
    case kPortCompLevel:
    case kPortCompGain:
    case kPortCompPeak:
        // The four meter ports must be numbered without gaps from kPortVu on, since their distance
        // from it is the index that writeMeters uses.
        meters_[port - kPortVu] = static_cast<float*>(data);
        break;
    default:
        break;
    }
}

void Lv2Instrument::activate() {
    synth_->resume();
    framesSinceIdle_ = 0;
}

void Lv2Instrument::deactivate() {
    // No worker may be waiting to be run now; give the finished zones back here.
    std::lock_guard<std::mutex> lock(control_mutex_);
    synth_->fxIdle();
}

// ---- audio thread ----

void Lv2Instrument::run(std::uint32_t frames) {
    // Set for the whole of run, so that the plug-in's questions about the process level meanwhile
    // get the realtime answer.
    inRun_ = true;
    if (notify_) {
        // On entry the host has put the buffer's capacity in the atom's size. It has to be read
        // before the forge writes the sequence head over it. The sequence stays open until
        // writeNotifications closes it.
        const std::uint32_t capacity = notify_->atom.size;
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(notify_), capacity);
        lv2_atom_forge_sequence_head(&forge_, &notifyFrame_, 0);
    }

    readPorts();

    // Events: MIDI in time order, the transport, messages. A position at the block's first frame
    // describes this block; a later one, the next.
    midiCount_ = 0;
    const LV2_Atom_Object* laterPosition = nullptr;
    if (control_) {
        LV2_ATOM_SEQUENCE_FOREACH(control_, ev) {
            // Times are held inside the block: in a block of 64 frames an event at 70 is taken at
            // 63 and one at -5 at 0. An empty block puts all of them at 0.
            std::int64_t at = ev->time.frames;
            const std::uint32_t frame =
                frames == 0 ? 0 : static_cast<std::uint32_t>(std::clamp<std::int64_t>(at, 0, frames - 1));
            if (ev->body.type == uris_->midiEvent) {
                // Takes messages of 1 to 3 bytes; longer ones, such as system exclusive, do not
                // fit the three bytes kept. Once midi_ is full, further messages in the block are
                // dropped.
                if (ev->body.size < 1 || ev->body.size > 3 || midiCount_ == kMaxMidi) continue;
                const auto* bytes = static_cast<const unsigned char*>(LV2_ATOM_BODY_CONST(&ev->body));
                MidiAt& m = midi_[midiCount_++];
                m.frame = frame;
                m.bytes[0] = bytes[0];
                m.bytes[1] = ev->body.size > 1 ? bytes[1] : 0;
                m.bytes[2] = ev->body.size > 2 ? bytes[2] : 0;
                learning_.learnFromMidi(m.bytes);
            } else if (ev->body.type == uris_->atomObject || ev->body.type == uris_->atomBlank) {
                const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
                if (object->body.otype == uris_->timePosition) {
                    if (frame == 0)
                        readPosition(object);
                    else
                        laterPosition = object;
                } else {
                    readMessage(object);
                }
            }
        }
    }

    if (outLeft_ && outRight_) {
        // Carried across the pieces, so each message is taken up once, in the piece that holds its
        // frame.
        std::uint32_t nextMidi = 0;
        for (std::uint32_t start = 0; start < frames;) {
            // With maxBlock_ at 256, a block of 1000 frames becomes pieces of 256, 256, 256 and
            // 232.
            const std::uint32_t n =
                std::min<std::uint32_t>(frames - start, static_cast<std::uint32_t>(maxBlock_));
            renderChunk(start, n, nextMidi);
            // Moves the transport after each piece, so the next one sees its own start; this also
            // clears the change flag after the first.
            time_.advance(static_cast<int>(n));
            start += n;
        }
    }
    // Applied after the last advance: earlier, the position would be moved on by frames it already
    // counts, and its change flag would be cleared before the plug-in saw it.
    if (laterPosition) readPosition(laterPosition);

    if (latency_) *latency_ = 0.0f;
    writeMeters();
    writeNotifications();

    framesSinceIdle_ += frames;
    // At 48000 Hz a job is asked for once 12000 frames have gone by, counted in whole blocks.
    if (framesSinceIdle_ >= kIdleInterval * sampleRate_) {
        framesSinceIdle_ = 0;
        schedule(kWorkIdle, nullptr, 0);
    }
    inRun_ = false;
}

void Lv2Instrument::readPorts() {
    // After a restore the state holds the values; what the ports hold then (the old values, or the
    // restored ones a host wrote back) is only where changes are counted from.
    const bool baseline = portsFollowState_.exchange(false, std::memory_order_acquire);
    // Each port is compared with what it held last time and not with the plug-in's value, so a
    // value changed inside the plug-in stands until the host moves the port.
    for (int i = 0; i < kNumParams; ++i) {
        if (!params_[i]) continue;
        const float p = *params_[i];
        if (baseline) {
            lastPort_[i] = p;
            continue;
        }
        if (p == lastPort_[i] || !std::isfinite(p)) continue;
        lastPort_[i] = p;
        // A port written back with the setting it already names changes nothing.
        if (!samePortSetting(i, synth_->getParameter(i), p)) synth_->setParameter(i, toParameter(i, p));
        // Marks the value as known outside, so writeNotifications does not send the host's own
        // change back.
        reported_[i] = synth_->getParameter(i);
    }
}

void Lv2Instrument::readPosition(const LV2_Atom_Object* object) {
    const LV2_Atom *tempo = nullptr, *speed = nullptr, *frame = nullptr, *beat = nullptr, *perBar = nullptr,
                   *unit = nullptr;
    // Keys the object lacks leave their pointers null, which numberOf turns into a false flag. The
    // closing 0 ends the argument list.
    lv2_atom_object_get(object, uris_->timeTempo, &tempo, uris_->timeSpeed, &speed, uris_->timeFrame, &frame,
                        uris_->timeBeat, &beat, uris_->timeBeatsPerBar, &perBar, uris_->timeBeatUnit, &unit,
                        0);
    const Uris& u = *uris_;
    auto number = [&u](const LV2_Atom* a, double& out) {
        return numberOf(a, u.atomInt, u.atomLong, u.atomFloat, u.atomDouble, out);
    };
    HostTime::Position p;
    p.hasTempo = number(tempo, p.tempo);
    p.hasSpeed = number(speed, p.speed);
    double f = 0;
    if ((p.hasFrame = number(frame, f))) p.frame = static_cast<long long>(f);
    p.hasBeat = number(beat, p.beat);
    p.hasSignature = number(perBar, p.beatsPerBar) && number(unit, p.beatUnit);
    time_.apply(p);
}

void Lv2Instrument::readMessage(const LV2_Atom_Object* object) {
    if (object->body.otype == uris_->patchGet) {
        // From here on writeNotifications tells every parameter, starting from 0; a second request
        // during a running answer starts it over. The program and controller map come separately,
        // by snapshot from the worker.
        getPending_ = true;
        getFrom_ = 0;
        schedule(kWorkSnapshot, nullptr, 0);
    } else if (object->body.otype == uris_->patchSet) {
        // An atom's size leaves out its own 8-byte header, so the header is added to copy the
        // object whole.
        const std::uint32_t size = static_cast<std::uint32_t>(sizeof(LV2_Atom)) + object->atom.size;
        if (size <= kMaxWorkPayload) schedule(kWorkMessage, object, size);
    }
}

void Lv2Instrument::renderChunk(std::uint32_t start, std::uint32_t frames, std::uint32_t& nextMidi) {
    // The block's MIDI, as a VST host hands it over: at most 256 messages a call, later ones dropped
    // as the plug-in's own queue would drop them.
    auto* events = reinterpret_cast<vst::VstEvents*>(vstEvents_.get());
    int count = 0;
    while (nextMidi < static_cast<std::uint32_t>(midiCount_) && midi_[nextMidi].frame < start + frames) {
        const MidiAt& m = midi_[nextMidi++];
        // nextMidi has already moved on, so surplus messages are consumed here and do not spill
        // into the next piece.
        if (count == 256) continue;
        vst::VstMidiEvent& e = vstMidi_[count];
        e.type = vst::kVstMidiType;
        e.byteSize = sizeof e;
        // Relative to the piece: frame 300 in a piece that starts at 256 becomes 44.
        e.deltaFrames = static_cast<vst::int32>(m.frame - start);
        e.midiData[0] = static_cast<char>(m.bytes[0]);
        e.midiData[1] = static_cast<char>(m.bytes[1]);
        e.midiData[2] = static_cast<char>(m.bytes[2]);
        events->events[count] = reinterpret_cast<vst::VstEvent*>(&e);
        ++count;
    }
    if (count > 0) {
        events->numEvents = count;
        synth_->processEvents(events);
    }
    float* outs[2] = {outLeft_ + start, outRight_ + start};
    synth_->processReplacing(nullptr, outs, static_cast<vst::int32>(frames));
}

void Lv2Instrument::writeMeters() {
    if (meters_[0]) *meters_[0] = synth_->chain().takePeak();
    // Read once for all three ports, so that they show the same set of readings, and not at all
    // when none is connected.
    if (meters_[1] || meters_[2] || meters_[3]) {
        const CompressorReadings r = synth_->chain().takeCompressorReadings();
        if (meters_[1]) *meters_[1] = r.level;
        if (meters_[2]) *meters_[2] = r.lowestGain;
        if (meters_[3]) *meters_[3] = r.output;
    }
}

void Lv2Instrument::writeNotifications() {
    if (!notify_) return;
    const Uris& u = *uris_;
    LV2_Atom_Forge& f = forge_;
    // Opens an event at frame 0 holding a patch:Set and stops where the value belongs. On true the
    // caller writes the value and pops `frame`; on false the caller writes no value.
    auto setHead = [&](LV2_Atom_Forge_Frame& frame, LV2_URID property) {
        lv2_atom_forge_frame_time(&f, 0);
        if (!lv2_atom_forge_object(&f, &frame, 0, u.patchSet)) return false;
        lv2_atom_forge_key(&f, u.patchProperty);
        lv2_atom_forge_urid(&f, property);
        return lv2_atom_forge_key(&f, u.patchValue) != 0;
    };

    // A program change first, so that a user interface has the whole record before single values.
    snapshot_->take([&](const Snapshot& s) {
        LV2_Atom_Forge_Frame frame;
        if (s.hasProgram) {
            if (setHead(frame, u.programIndex)) {
                lv2_atom_forge_int(&f, s.programIndex);
                lv2_atom_forge_pop(&f, &frame);
            }
            if (setHead(frame, u.program)) {
                lv2_atom_forge_atom(&f, sizeof s.record, u.atomChunk);
                lv2_atom_forge_write(&f, &s.record, sizeof s.record);
                lv2_atom_forge_pop(&f, &frame);
            }
            if (setHead(frame, u.layerErrors)) {
                LV2_Atom_Forge_Frame tuple;
                lv2_atom_forge_tuple(&f, &tuple);
                for (const char* why : s.layerErrors)
                    lv2_atom_forge_string(&f, why, static_cast<std::uint32_t>(std::strlen(why)));
                lv2_atom_forge_pop(&f, &tuple);
                lv2_atom_forge_pop(&f, &frame);
            }
        }
        if (s.hasCcMap && setHead(frame, u.ccMap)) {
            lv2_atom_forge_string(&f, s.ccMap, static_cast<std::uint32_t>(std::strlen(s.ccMap)));
            lv2_atom_forge_pop(&f, &frame);
        }
        if (s.learnedParameter >= 0 && setHead(frame, u.learned)) {
            LV2_Atom_Forge_Frame tuple;
            lv2_atom_forge_tuple(&f, &tuple);
            lv2_atom_forge_int(&f, s.learnedParameter);
            lv2_atom_forge_int(&f, s.learnedController);
            lv2_atom_forge_pop(&f, &tuple);
            lv2_atom_forge_pop(&f, &frame);
        }
    });

    // Values changed inside the plug-in (key switches, mapped controllers, programs), or all of them
    // when a user interface asked.
    // A message is begun only where it fits whole: a part of one would spoil the sequence. What does
    // not fit is told in the next block (a pending answer to patch:Get stays pending until told).
    constexpr std::uint32_t kParameterMessageBytes = 128; // 96 as forged, with room to spare
    const float* params = synth_->currentProgram().params;
    bool complete = true;
    for (int i = 0; i < kNumParams; ++i) {
        const float v = readParam(params, i);
        // With a request pending and getFrom_ at 40, parameters 0 to 39 are told when they changed
        // and those from 40 on in any case. Without a request, the changed ones alone are told.
        if (v == reported_[i] && (!getPending_ || i < getFrom_)) continue;
        LV2_Atom_Forge_Frame frame, tuple;
        if (f.size - f.offset < kParameterMessageBytes || !setHead(frame, u.parameter)) {
            complete = false;
            // The maximum keeps the progress made: if getFrom_ is 40 and a changed value at 10
            // finds no room, the answer still goes on from 40.
            if (getPending_) getFrom_ = std::max(getFrom_, i);
            break;
        }
        lv2_atom_forge_tuple(&f, &tuple);
        lv2_atom_forge_int(&f, i);
        lv2_atom_forge_float(&f, v);
        lv2_atom_forge_pop(&f, &tuple);
        lv2_atom_forge_pop(&f, &frame);
        // Noted after the message is written, so a value that found no room still counts as
        // changed in the next block.
        reported_[i] = v;
    }
    if (complete) getPending_ = false;
    lv2_atom_forge_pop(&f, &notifyFrame_);
}

// Packs a kind and its payload into one message for work. The buffer is on the stack because this
// runs on the audio thread, where memory must not be allocated; `size` must not pass
// kMaxWorkPayload. Without a worker the job is dropped.
void Lv2Instrument::schedule(std::uint32_t kind, const void* payload, std::uint32_t size) {
    if (!schedule_) return;
    alignas(8) unsigned char message[sizeof(WorkHeader) + kMaxWorkPayload];
    WorkHeader header{kind};
    std::memcpy(message, &header, sizeof header);
    if (size > 0) std::memcpy(message + sizeof header, payload, size);
    schedule_->schedule_work(schedule_->handle, static_cast<std::uint32_t>(sizeof header + size), message);
}

// ---- worker ----

LV2_Worker_Status Lv2Instrument::work(LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle,
                                      std::uint32_t size, const void* data) {
    if (!data || size < sizeof(WorkHeader)) return LV2_WORKER_ERR_UNKNOWN;
    WorkHeader header;
    std::memcpy(&header, data, sizeof header);
    if (header.kind == kWorkIdle) {
        // Skipped when a restore holds the plug-in; the next one comes a quarter of a second later.
        std::unique_lock<std::mutex> lock(control_mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return LV2_WORKER_SUCCESS;
        synth_->fxIdle();
        // A controller learned since: the map is kept (as the editor keeps it) and told.
        if (learning_.changed()) {
            learning_.idle();
            postSnapshot(true, learning_.currentParameter());
        }
        return LV2_WORKER_SUCCESS;
    }
    // These jobs wait for the lock, unlike the idle one, because a request or a change skipped
    // here would not come again by itself.
    std::lock_guard<std::mutex> lock(control_mutex_);
    if (header.kind == kWorkSnapshot) {
        postSnapshot(true);
    } else if (header.kind == kWorkMessage) {
        const std::uint32_t payload = size - static_cast<std::uint32_t>(sizeof header);
        if (payload < sizeof(LV2_Atom_Object)) return LV2_WORKER_ERR_UNKNOWN;
        // A copy of our own, aligned for reading as atoms.
        std::vector<std::uint64_t> copy((payload + 7) / 8);
        std::memcpy(copy.data(), static_cast<const unsigned char*>(data) + sizeof header, payload);
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(copy.data());
        // The object states its own length; one that claims more than arrived would send the atom
        // reader past the copy.
        if (sizeof(LV2_Atom) + object->atom.size > payload) return LV2_WORKER_ERR_UNKNOWN;
        applyMessage(object);
    }
    return LV2_WORKER_SUCCESS;
}

// Has nothing to do: work ignores the respond function and hands its results to run through
// snapshot_.
LV2_Worker_Status Lv2Instrument::workResponse(std::uint32_t, const void*) {
    return LV2_WORKER_SUCCESS;
}

// Carries out one patch:Set from a user interface, with control_mutex_ held by work. A message of
// the wrong form, or with a value of the wrong type or size, is dropped without an answer; the
// accepted ones end in a snapshot, except learning.
void Lv2Instrument::applyMessage(const LV2_Atom_Object* object) {
    const Uris& u = *uris_;
    const LV2_Atom *property = nullptr, *value = nullptr;
    lv2_atom_object_get(object, u.patchProperty, &property, u.patchValue, &value, 0);
    if (!property || property->type != u.atomUrid || !value) return;
    const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
    bool withCcMap = false;
    if (key == u.programIndex && value->type == u.atomInt) {
        const std::int32_t index = reinterpret_cast<const LV2_Atom_Int*>(value)->body;
        if (index < 0 || index >= kNumPrograms) return;
        synth_->setProgram(index);
    } else if (key == u.program && value->type == u.atomChunk && value->size == sizeof(ProgramRecord)) {
        ProgramRecord incoming;
        std::memcpy(static_cast<void*>(&incoming), LV2_ATOM_BODY_CONST(value), sizeof incoming);
        repairRecord(incoming);
        copyRecord(synth_->currentProgram(), incoming);
        synth_->setProgram(synth_->getProgram());
    } else if (key == u.ccMap && value->type == u.atomString && value->size > 0) {
        const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
        ccMapLoadText(text, fieldLength(text, static_cast<int>(value->size)));
        withCcMap = true;
    } else if (key == u.learn && value->type == u.atomInt) {
        const std::int32_t parameter = reinterpret_cast<const LV2_Atom_Int*>(value)->body;
        // Learning is switched off before a parameter is chosen, so a new request replaces a
        // running one, and a number out of range, such as -1, simply cancels.
        learning_.learnButton(0.0f);
        if (parameter >= 0 && parameter < kNumParams) {
            learning_.show(parameter);
            learning_.learnButton(1.0f);
        }
        // Nothing to tell yet: the controller is reported by the idle job once learning_ has
        // changed.
        return;
    } else {
        return;
    }
    postSnapshot(withCcMap);
}

// Collects the program, its layer errors and, on request, the controller map for a later run to
// tell. The callers hold control_mutex_, so no other worker job or restore changes the program
// during the copy.
void Lv2Instrument::postSnapshot(bool withCcMap, int learnedParameter) {
    const std::string map = withCcMap ? ccMapText() : std::string();
    std::int32_t learnedController = -1;
    for (const ccMapEntry& e : ccMap)
        if (learnedParameter >= 0 && e.parameter.load(std::memory_order_relaxed) == learnedParameter &&
            e.controller.load(std::memory_order_acquire) != -1)
            learnedController = e.controller.load(std::memory_order_relaxed);
    snapshot_->post([&](Snapshot& s) {
        // Controller 0 is a valid find, so the test is by sign. Without a find the parameter is
        // withheld as well, and writeNotifications sends no learned message.
        s.learnedParameter = learnedController >= 0 ? learnedParameter : -1;
        s.learnedController = learnedController;
        s.hasProgram = true;
        s.programIndex = synth_->getProgram();
        copyRecord(s.record, synth_->currentProgram());
        for (int layer = 0; layer < kNumLayers; ++layer)
            synth_->layerLoadError(layer, s.layerErrors[layer],
                                   static_cast<int>(sizeof s.layerErrors[layer]));
        // Strictly smaller leaves room for the closing zero: 8191 characters fit, 8192 do not, and
        // then the map is left out whole.
        s.hasCcMap = withCcMap && map.size() < sizeof s.ccMap;
        if (s.hasCcMap) std::memcpy(s.ccMap, map.c_str(), map.size() + 1);
    });
}

void Lv2Instrument::log(const char* text) {
    if (log_) {
        const LV2_URID type = map_->map(map_->handle, LV2_LOG__Warning);
        log_->printf(log_->handle, type, "Brondel: %s\n", text);
    } else {
        std::fprintf(stderr, "Brondel: %s\n", text);
    }
}

// ---- state ----

LV2_State_Status Lv2Instrument::save(LV2_State_Store_Function store, LV2_State_Handle handle, std::uint32_t,
                                     const LV2_Feature* const* features) {
    // The lock keeps worker jobs from changing programs or the controller map while they are being
    // written out.
    std::lock_guard<std::mutex> lock(control_mutex_);
    const Uris& u = *uris_;
    const PathFeatures paths(features);
    constexpr std::uint32_t kPortable = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;

    const std::int32_t version = kStateVersion;
    store(handle, u.stateVersion, &version, sizeof version, u.atomInt, kPortable);
    const std::int32_t index = synth_->getProgram();
    store(handle, u.programIndex, &index, sizeof index, u.atomInt, kPortable);

    // The bank, as the VST chunk holds it (records are little-endian by definition).
    auto bank = std::make_unique<ProgramRecord[]>(kNumPrograms);
    for (int p = 0; p < kNumPrograms; ++p) copyRecord(bank[p], synth_->program(p));
    store(handle, u.bank, bank.get(), kBankChunkSize, u.atomChunk, kPortable);
    // The current program goes in a second time on its own; restore lays it over the bank's copy
    // at the saved index.
    store(handle, u.program, &bank[index], kProgramChunkSize, u.atomChunk, kPortable);

    const std::string map = ccMapText();
    store(handle, u.ccMap, map.c_str(), map.size() + 1, u.atomString, kPortable);

    // The files the layers load, each once, through the host's path mapping: a host that keeps a
    // session's files beside it (links or copies) finds them again wherever the session goes.
    std::vector<std::string> files;
    // -1 stands for a layer without a file, either because it is empty or because its file was not
    // found.
    std::vector<std::int32_t> uses(kLayerSlots, -1);
    for (int p = 0; p < kNumPrograms; ++p) {
        const ProgramRecord& r = bank[p];
        for (int l = 0; l < kNumLayers; ++l) {
            if (r.layerType[l] == kLayerNone) continue;
            char path[kPathSize];
            if (!findLayerSoundSet(r.layerType[l], r.layerFolder[l], r.layerSound[l], path, sizeof path))
                continue;
            // For a new file the search stops at end(), whose distance from the start is the index
            // the path gets below: with two files known, 2. The iterator must be used before
            // emplace_back, which can invalidate it.
            auto it = std::find(files.begin(), files.end(), path);
            uses[p * kNumLayers + l] = static_cast<std::int32_t>(it - files.begin());
            if (it == files.end()) files.emplace_back(path);
        }
    }
    for (std::size_t n = 0; n < files.size(); ++n) {
        char* abstract = paths.map ? paths.map->abstract_path(paths.map->handle, files[n].c_str())
                                   : strdup(files[n].c_str());
        if (!abstract) continue;
        const LV2_URID key = map_->map(map_->handle, soundSetKey(n).c_str());
        store(handle, key, abstract, std::strlen(abstract) + 1, u.atomPath, LV2_STATE_IS_POD);
        if (paths.map)
            paths.release(abstract);
        else
            std::free(abstract);
    }
    store(handle, u.layerFiles, uses.data(), uses.size() * sizeof(std::int32_t), u.atomChunk, kPortable);
    return LV2_STATE_SUCCESS;
}

struct Lv2Instrument::Restoring {
    LV2_State_Retrieve_Function retrieve;
    LV2_State_Handle handle;
    const Uris& u;

    // The value of `key` when it has the type and, when `size` is not 0, exactly that size.
    const void* get(LV2_URID key, LV2_URID type, std::size_t size, std::size_t* got = nullptr,
                    bool* present = nullptr) const {
        std::size_t n = 0;
        std::uint32_t t = 0, flags = 0;
        const void* v = retrieve(handle, key, &n, &t, &flags);
        // Lets restore tell a value that is missing from one that is there but unusable: both give
        // null, but only the second sets the flag.
        if (present) *present = v != nullptr;
        if (!v || t != type || (size != 0 && n != size) || n == 0) return nullptr;
        if (got) *got = n;
        return v;
    }
};

LV2_State_Status Lv2Instrument::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                        std::uint32_t, const LV2_Feature* const* features) {
    std::lock_guard<std::mutex> lock(control_mutex_);
    const Uris& u = *uris_;
    const Restoring r{retrieve, handle, u};
    const PathFeatures paths(features);

    bool versionPresent = false, bankPresent = false, programPresent = false, indexPresent = false,
         ccPresent = false;
    const auto* version =
        static_cast<const std::int32_t*>(r.get(u.stateVersion, u.atomInt, 4, nullptr, &versionPresent));
    const void* bank = r.get(u.bank, u.atomChunk, kBankChunkSize, nullptr, &bankPresent);
    const void* program = r.get(u.program, u.atomChunk, kProgramChunkSize, nullptr, &programPresent);
    const auto* index =
        static_cast<const std::int32_t*>(r.get(u.programIndex, u.atomInt, 4, nullptr, &indexPresent));
    std::size_t ccSize = 0;
    const auto* cc = static_cast<const char*>(r.get(u.ccMap, u.atomString, 0, &ccSize, &ccPresent));

    // An empty state resets the instrument; so does one of another version, which we cannot read.
    if (!versionPresent && !bankPresent && !programPresent && !indexPresent && !ccPresent) {
        resetToDefaults();
        postSnapshot(true);
        // Set after the values are in place: the next run then takes the port values as its
        // baseline and does not apply the old ones again.
        portsFollowState_.store(true, std::memory_order_release);
        return LV2_STATE_SUCCESS;
    }
    // A state that has other values but no version is still read; a version that is there must
    // have the right type and number.
    if (versionPresent && (!version || *version != kStateVersion)) {
        log("the saved state has another version; starting from the defaults");
        resetToDefaults();
        postSnapshot(true);
        portsFollowState_.store(true, std::memory_order_release);
        return LV2_STATE_ERR_BAD_TYPE;
    }

    // A state without a bank is a preset: it replaces the current program alone.
    int target = synth_->getProgram();
    if (bank) {
        ProgramRecord incoming;
        for (int p = 0; p < kNumPrograms; ++p) {
            // Records lie kProgramChunkSize bytes apart. Copying each into a local record avoids
            // reading it in place at an address of unknown alignment.
            std::memcpy(static_cast<void*>(&incoming), static_cast<const char*>(bank) + p * kProgramChunkSize,
                        sizeof incoming);
            repairRecord(incoming);
            copyRecord(synth_->program(p), incoming);
        }
        target = 0;
    } else if (bankPresent) {
        log("the saved bank is damaged; the bank starts from the defaults");
        resetToDefaults();
        target = 0;
    }
    // Settled before the single program is written, because that goes to `target`: with a bank and
    // index 5 it replaces record 5.
    if (index && *index >= 0 && *index < kNumPrograms) target = *index;
    if (program) {
        ProgramRecord incoming;
        std::memcpy(static_cast<void*>(&incoming), program, sizeof incoming);
        repairRecord(incoming);
        copyRecord(synth_->program(target), incoming);
    } else if (programPresent) {
        log("the saved program is damaged and was left out");
    }

    // Layers whose sound set is no longer where the record says, but where the host mapped the file
    // the session used, load from there.
    std::size_t usesSize = 0;
    if (const auto* uses = static_cast<const std::int32_t*>(
            r.get(u.layerFiles, u.atomChunk, kLayerSlots * sizeof(std::int32_t), &usesSize))) {
        for (int p = 0; p < kNumPrograms; ++p) {
            if (!bank && p != target) continue;
            ProgramRecord& rec = synth_->program(p);
            for (int l = 0; l < kNumLayers; ++l) {
                const std::int32_t n = uses[p * kNumLayers + l];
                // Covers -1 for no file as well as numbers outside the table, and layers that are
                // empty now.
                if (n < 0 || n >= kLayerSlots || rec.layerType[l] == kLayerNone) continue;
                char found[kPathSize];
                if (findLayerSoundSet(rec.layerType[l], rec.layerFolder[l], rec.layerSound[l], found,
                                      sizeof found))
                    continue;
                std::size_t len = 0;
                const auto* abstract = static_cast<const char*>(
                    r.get(map_->map(map_->handle, soundSetKey(static_cast<std::size_t>(n)).c_str()),
                          u.atomPath, 0, &len));
                // The stored text must contain its zero: "abc" saved with 4 bytes gives length 3
                // and passes, while text that fills all its bytes is refused.
                if (!abstract || fieldLength(abstract, static_cast<int>(len)) >= len) continue;
                char* absolute =
                    paths.map ? paths.map->absolute_path(paths.map->handle, abstract) : strdup(abstract);
                if (!absolute) continue;
                // A sound set of the own library with a full folder is how a record names a file by
                // its path (the library's base folder is empty).
                if (std::strlen(absolute) < kPathSize && platform::fileExists(absolute) &&
                    !zarnDataPathSet()) {
                    folderOfPath(absolute, rec.layerFolder[l], kPathSize);
                    fileOfPath(absolute, rec.layerSound[l], kPathSize);
                    rec.layerType[l] = kLayerZarn;
                }
                // The path is given back the way it was obtained: through the host's feature when
                // the host mapped it, by free when strdup made it.
                if (paths.map)
                    paths.release(absolute);
                else
                    std::free(absolute);
            }
        }
    }

    if (cc)
        ccMapLoadText(cc, fieldLength(cc, static_cast<int>(ccSize)));
    else if (ccPresent)
        log("the saved controller map is damaged; the map is left as it was");

    // Selected after the records and layer paths are final, so that the selection works on the
    // finished program.
    synth_->setProgram(target);
    synth_->fxIdle();
    postSnapshot(cc != nullptr);
    // The release here pairs with the acquire in readPorts: when run sees the flag, it also sees
    // the restored values written before it.
    portsFollowState_.store(true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}

// The caller holds control_mutex_. Blank records are written first, so a program that
// loadDefaultBank does not fill stays at its defaults instead of keeping old contents; the
// selection comes last.
void Lv2Instrument::resetToDefaults() {
    const ProgramRecord defaults;
    for (int p = 0; p < kNumPrograms; ++p) copyRecord(synth_->program(p), defaults);
    synth_->loadDefaultBank();
    ccMapLoad();
    synth_->setProgram(0);
}

} // namespace brondel::lv2
