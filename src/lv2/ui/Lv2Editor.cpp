/*
 * Runs the instrument's editor as an LV2 user interface by standing in for the VST 2 effect and
 * host it expects. A change made in the editor goes into a local program record and out to the
 * plug-in as a port value or a patch message. What the plug-in holds comes back through portEvent,
 * which updates the record and then the editor without writing it out again. Sound sets load in
 * the plug-in, so a request is remembered per layer until a matching record and then its error
 * text arrive. The window has to be open before the first request for the plug-in's state goes
 * out.
 */
#include "lv2/ui/Lv2Editor.h"

#include "editor/program/CcMapFile.h"
#include "editor/program/myEditor.h"
#include "gui/Frame.h"
#include "lv2/PortMap.h"
#include "model/Parameters.h"
#include "platform/Platform.h"
#include "shell/SoundSetPath.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace brondel::lv2 {

// The numbers the host assigns to the addresses used in messages. They are looked up once, at
// construction, so reading a message takes only integer comparisons.
struct Lv2Editor::Uris {
    LV2_URID atomEventTransfer, atomObject, atomBlank, atomInt, atomFloat, atomChunk, atomString, atomTuple,
        atomUrid, patchGet, patchSet, patchProperty, patchValue, program, programIndex, ccMap, parameter,
        learn, learned, layerErrors;

    explicit Uris(LV2_URID_Map* m) {
        auto u = [m](const char* uri) { return m->map(m->handle, uri); };
        atomEventTransfer = u(LV2_ATOM__eventTransfer);
        atomObject = u(LV2_ATOM__Object);
        atomBlank = u(LV2_ATOM__Blank);
        atomInt = u(LV2_ATOM__Int);
        atomFloat = u(LV2_ATOM__Float);
        atomChunk = u(LV2_ATOM__Chunk);
        atomString = u(LV2_ATOM__String);
        atomTuple = u(LV2_ATOM__Tuple);
        atomUrid = u(LV2_ATOM__URID);
        patchGet = u(LV2_PATCH__Get);
        patchSet = u(LV2_PATCH__Set);
        patchProperty = u(LV2_PATCH__property);
        patchValue = u(LV2_PATCH__value);
        program = u(kProgramUri);
        programIndex = u(kProgramIndexUri);
        ccMap = u(kCcMapUri);
        parameter = u(kParameterUri);
        learn = u(kLearnUri);
        learned = u(kLearnedUri);
        layerErrors = u(kLayerErrorsUri);
    }
};

namespace {

// Searches the host's feature list, which ends with a null pointer. A missing feature and one
// without data both give null.
const void* featureData(const LV2_Feature* const* features, const char* uri) {
    if (!features) return nullptr;
    for (int i = 0; features[i]; ++i)
        if (std::strcmp(features[i]->URI, uri) == 0) return features[i]->data;
    return nullptr;
}

// As the plug-in reads it at start: streaming is on exactly when "ACT_DISABLE" reads as the integer 0.
bool streamingSetting() {
    char value[platform::kMaxPath];
    if (!platform::readSetting("ACT_DISABLE", value)) return false;
    char* end = nullptr;
    // The end pointer tells a real 0 from text without digits, for which strtol also returns 0.
    const long n = std::strtol(value, &end, 10);
    return end != value && n == 0;
}

} // namespace

// Returns a working editor that the caller owns, or null. No exception leaves it, because the host
// calls through a C interface.
Lv2Editor* Lv2Editor::create(LV2UI_Write_Function write, LV2UI_Controller controller,
                             const LV2_Feature* const* features, LV2UI_Widget* widget,
                             const EditorFolders* folders) {
    auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(featureData(features, LV2_URID__map)));
    void* parent = const_cast<void*>(featureData(features, LV2_UI__parent));
    // The editor cannot work without these three. Resize and touch are optional and are tested
    // where they are used.
    if (!map || !parent || !write) return nullptr;
    try {
        // Owned here until the end, so an early return or an exception destroys the half-opened
        // editor.
        std::unique_ptr<Lv2Editor> self(new Lv2Editor(write, controller, map, features, folders));
        // A skin that does not load still opens a window, where the editor tells what is wrong; only
        // no window at all (no display) leaves the host to its own controls.
        self->editor_->open(parent);
        if (!self->editor_->getFrame() || !self->editor_->getFrame()->hasWindow()) return nullptr;
        if (widget) *widget = self->editor_->getFrame()->getSystemWindow();
        vst::ERect* size = nullptr;
        // The editor's rectangle gives edges, so the size to ask the host for is their difference.
        if (self->resize_ && self->editor_->getRect(&size) && size)
            self->resize_->ui_resize(self->resize_->handle, size->right - size->left,
                                     size->bottom - size->top);
        // What the plug-in holds now: the program, the controller map and every parameter.
        self->sendGet();
        return self.release();
    } catch (...) {
        return nullptr;
    }
}

Lv2Editor::Lv2Editor(LV2UI_Write_Function write, LV2UI_Controller controller, LV2_URID_Map* map,
                     const LV2_Feature* const* features, const EditorFolders* folders)
    : AudioEffectX(&Lv2Editor::hostCallback, 1, kNumParams), write_(write), controller_(controller) {
    // hostCallback gets from the effect back to this object through this pointer, so it is set
    // before the editor is built.
    getAeffect()->user = this;
    resize_ = static_cast<const LV2UI_Resize*>(featureData(features, LV2_UI__resize));
    touch_ = static_cast<const LV2UI_Touch*>(featureData(features, LV2_UI__touch));
    uris_ = std::make_unique<Uris>(map);
    lv2_atom_forge_init(&forge_, map);
    streaming_ = streamingSetting();
    // Built last, when the members its calls rely on are ready. It receives this object twice, as
    // the effect and as its host. Without folders it gets a default set.
    editor_ = std::make_unique<myEditor>(this, this, folders ? *folders : EditorFolders{});
}

Lv2Editor::~Lv2Editor() {
    // Closed and destroyed here, while the object it holds pointers to is still whole. The frame
    // test skips closing an editor that has none.
    if (editor_ && editor_->getFrame()) editor_->close();
    editor_.reset();
}

// Plays the part of the VST 2 host for the editor. Requests it does not know are answered with 0.
intptr_t Lv2Editor::hostCallback(vst::AEffect* effect, vst::int32 opcode, vst::int32 index, intptr_t value,
                                 void*, float) {
    auto* self = effect ? static_cast<Lv2Editor*>(effect->user) : nullptr;
    switch (opcode) {
    case vst::audioMasterVersion:
        // The way VST 2 writes version 2.4.
        return 2400;
    // The editor's gestures, for hosts that group a drag into one undo step.
    case vst::audioMasterBeginEdit:
    case vst::audioMasterEndEdit:
        // The index is passed on as a port number, so one outside the parameters must not get
        // through: 84 would be the control port.
        if (!self || !self->touch_ || index < 0 || index >= kNumParams) return 0;
        self->touch_->touch(self->touch_->handle, static_cast<std::uint32_t>(index),
                            opcode == vst::audioMasterBeginEdit);
        return 1;
    // The skin changed its size.
    case vst::audioMasterSizeWindow:
        if (!self || !self->resize_) return 0;
        // VST passes the width in `index` and the height in `value`. LV2 reports success as 0,
        // which is turned into the 1 that VST expects.
        return self->resize_->ui_resize(self->resize_->handle, index, static_cast<int>(value)) == 0;
    default:
        return 0;
    }
}

// ---- parameters ----

void Lv2Editor::follow(int index, float value) {
    // The common path for a new value from either side. It updates the record and the editor but
    // writes no port, so a change that came from the host or the plug-in is not sent back. An
    // unknown index or a value that is not finite is dropped.
    if (index < 0 || index >= kNumParams || !std::isfinite(value)) return;
    // Stored before the editor is told, so that anything it reads back through getParameter is
    // already new.
    record_.params[index] = value;
    editor_->setParameter(index, value);
    if (index == kParamActiveLayer) editor_->layerChanged();
    editor_->postRefresh(index);
}

// Sends a 0..1 value in port units, for instance 0 dB for eq_low at 0.5. Format 0 tells the host
// that the buffer is a single float.
void Lv2Editor::writePort(int index, float value) {
    const float port = toPort(index, value);
    write_(controller_, static_cast<std::uint32_t>(index), sizeof port, 0, &port);
}

// The plug-in is reached only through its ports: every change the editor makes is written there, also
// the ones the VST 2 plug-in keeps from the host's automation (recipes, the active layer).
void Lv2Editor::setParameter(vst::int32 index, float value) {
    if (index < 0 || index >= kNumParams) return;
    follow(index, value);
    // Sends what the record now holds instead of the argument. If follow refused a value that is
    // not finite, the port gets the previous value again.
    writePort(index, record_.params[index]);
}

void Lv2Editor::setParameterAutomated(vst::int32 index, float value) {
    setParameter(index, value);
}

float Lv2Editor::getParameter(vst::int32 index) {
    return index >= 0 && index < kNumParams ? readParam(record_.params, index) : 0.0f;
}

// The buffer must have room for 64 characters. An unknown index gives an empty text.
void Lv2Editor::getParameterName(vst::int32 index, char* text) {
    text[0] = 0;
    if (index >= 0 && index < kNumParams) copyField(text, 64, kParamInfo[index].name);
}

void Lv2Editor::getParameterDisplay(vst::int32 index, char* text) {
    text[0] = 0;
    if (index < 0 || index >= kNumParams) return;
    // The display gets the whole set of values because the text for some parameters depends on a
    // neighbouring one.
    float values[kNumParams];
    for (int i = 0; i < kNumParams; ++i) values[i] = readParam(record_.params, i);
    parameterDisplay(index, values, text, 64);
}

// ---- the host ----

void Lv2Editor::portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer) {
    // Receives what the host reports about the ports: plain floats for parameters and meters
    // (format 0), and messages from the notify port.
    if (!buffer) return;
    if (format == 0) {
        if (size != sizeof(float)) return;
        const float v = *static_cast<const float*>(buffer);
        if (!std::isfinite(v)) return;
        if (port < static_cast<std::uint32_t>(kNumParams)) {
            const int i = static_cast<int>(port);
            // The host echoes what the editor wrote; a value naming the same setting changes nothing.
            if (!samePortSetting(i, record_.params[i], v)) follow(i, toParameter(i, v));
        } else if (port == kPortVu) {
            // Several readings can arrive before the editor asks for one, so the highest is kept
            // until takeOutputPeak collects it. The compressor readings work the same way, except
            // that for the gain the lowest counts.
            peak_ = std::max(peak_, v);
        } else if (port == kPortCompLevel) {
            level_ = std::max(level_, v);
        } else if (port == kPortCompGain) {
            lowestGain_ = std::min(lowestGain_, v);
        } else if (port == kPortCompPeak) {
            compPeak_ = std::max(compPeak_, v);
        }
        return;
    }
    // The size must cover an atom's header before the header is read. The next test then makes
    // sure that the body it announces lies within the buffer.
    if (format != uris_->atomEventTransfer || port != kPortNotify || size < sizeof(LV2_Atom)) return;
    const auto* atom = static_cast<const LV2_Atom*>(buffer);
    if (sizeof(LV2_Atom) + atom->size > size) return;
    // The older blank type has the same layout and is accepted too. The body must at least hold
    // the object's id and type, since readMessage looks at the type first.
    if ((atom->type == uris_->atomObject || atom->type == uris_->atomBlank) &&
        atom->size >= sizeof(LV2_Atom_Object_Body))
        readMessage(reinterpret_cast<const LV2_Atom_Object*>(atom));
}

void Lv2Editor::readMessage(const LV2_Atom_Object* object) {
    const Uris& u = *uris_;
    // Acts only on patch:Set. The property picks a branch below, each branch checks the value's
    // type, and an unknown property is ignored.
    if (object->body.otype != u.patchSet) return;
    const LV2_Atom *property = nullptr, *value = nullptr;
    // Leaves a pointer null when its key is absent, which the next test catches. The final 0 ends
    // the list of keys.
    lv2_atom_object_get(object, u.patchProperty, &property, u.patchValue, &value, 0);
    if (!property || property->type != u.atomUrid || property->size < sizeof(LV2_URID) || !value) return;
    const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
    if (key == u.programIndex && value->type == u.atomInt && value->size >= sizeof(std::int32_t)) {
        const std::int32_t index = reinterpret_cast<const LV2_Atom_Int*>(value)->body;
        if (index >= 0 && index < kNumPrograms) programIndex_ = index;
    } else if (key == u.program && value->type == u.atomChunk && value->size == sizeof(ProgramRecord)) {
        // Read into a separate record and repaired there, so the record the editor works with is
        // replaced only by a repaired one.
        ProgramRecord incoming;
        std::memcpy(static_cast<void*>(&incoming), LV2_ATOM_BODY_CONST(value), sizeof incoming);
        repairRecord(incoming);
        copyRecord(record_, incoming);
        // The plug-in keeps the suffix that found the file: the set asked for is a prefix of its name.
        for (int layer = 0; layer < kNumLayers; ++layer) {
            // Marks a waiting load as answered only if the record names the set that was asked
            // for. A record sent for an earlier request does not match, so the error text that
            // follows it is not taken for the answer to the newer one.
            AwaitedLoad& a = awaited_[layer];
            if (a.active && record_.layerType[layer] == a.type &&
                std::strcmp(record_.layerFolder[layer], a.folder) == 0 &&
                std::strncmp(record_.layerSound[layer], a.sound, std::strlen(a.sound)) == 0)
                a.answered = true;
        }
        editor_->layerChanged();
        reportLayers();
    } else if (key == u.ccMap && value->type == u.atomString && value->size > 0) {
        const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
        // The length is bounded by the atom's size, so the text is not read past the message. The
        // map is replaced here and not sent back.
        ccMapLoadText(text, fieldLength(text, static_cast<int>(value->size)));
    } else if (key == u.layerErrors && value->type == u.atomTuple) {
        readLayerErrors(reinterpret_cast<const LV2_Atom_Tuple*>(value));
    } else if (key == u.learned && value->type == u.atomTuple) {
        const auto* tuple = reinterpret_cast<const LV2_Atom_Tuple*>(value);
        const LV2_Atom* parameter = lv2_atom_tuple_begin(tuple);
        // The first element's address is given even for an empty tuple, so each element is tested
        // against the end before it is read.
        if (lv2_atom_tuple_is_end(LV2_ATOM_BODY_CONST(tuple), tuple->atom.size, parameter)) return;
        const LV2_Atom* controller = lv2_atom_tuple_next(parameter);
        if (lv2_atom_tuple_is_end(LV2_ATOM_BODY_CONST(tuple), tuple->atom.size, controller)) return;
        if (parameter->type != u.atomInt || parameter->size < 4 || controller->type != u.atomInt ||
            controller->size < 4)
            return;
        editor_->learnedByPlugin(reinterpret_cast<const LV2_Atom_Int*>(parameter)->body,
                                 reinterpret_cast<const LV2_Atom_Int*>(controller)->body);
    } else if (key == u.parameter && value->type == u.atomTuple) {
        const auto* tuple = reinterpret_cast<const LV2_Atom_Tuple*>(value);
        const LV2_Atom* index = lv2_atom_tuple_begin(tuple);
        if (lv2_atom_tuple_is_end(LV2_ATOM_BODY_CONST(tuple), tuple->atom.size, index)) return;
        const LV2_Atom* v = lv2_atom_tuple_next(index);
        if (lv2_atom_tuple_is_end(LV2_ATOM_BODY_CONST(tuple), tuple->atom.size, v)) return;
        if (index->type != u.atomInt || index->size < 4 || v->type != u.atomFloat || v->size < 4) return;
        // The index and value need no check here because follow makes them. The plug-in already
        // has the value, so no port is written.
        follow(reinterpret_cast<const LV2_Atom_Int*>(index)->body,
               reinterpret_cast<const LV2_Atom_Float*>(v)->body);
    }
}

void Lv2Editor::readLayerErrors(const LV2_Atom_Tuple* tuple) {
    int layer = 0;
    // An element's position is its layer number, so an element of another type is still counted.
    LV2_ATOM_TUPLE_FOREACH(tuple, item) {
        if (layer >= kNumLayers) break;
        AwaitedLoad& a = awaited_[layer];
        // Error texts come after every program record. Only a layer with a request that the record
        // has answered reports an outcome, so an ordinary program change reports none.
        if (item->type == uris_->atomString && a.active && a.answered) {
            char why[256] = {};
            const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(item));
            // Copies at most 255 bytes into a zeroed array, which leaves the text terminated
            // whatever its length. An empty text means the set loaded.
            std::memcpy(why, text, std::min<std::size_t>(item->size, sizeof why - 1));
            // Cleared before the editor is told, so that a new load started from that call would
            // not be wiped out afterwards.
            a.active = a.answered = false;
            editor_->layerLoadOutcome(layer, why);
        }
        ++layer;
    }
}

int Lv2Editor::idle() {
    editor_->idle();
    // 0 tells the host to keep calling; another value would mean the window was closed.
    return 0;
}

// ---- messages to the plug-in ----

template <class Body> void Lv2Editor::sendSet(LV2_URID property, Body&& body) {
    const Uris& u = *uris_;
    // Each message is built from the start of the same buffer, so its contents hold only until the
    // next one is built.
    lv2_atom_forge_set_buffer(&forge_, message_, sizeof message_);
    LV2_Atom_Forge_Frame frame;
    auto* atom = reinterpret_cast<LV2_Atom*>(lv2_atom_forge_object(&forge_, &frame, 0, u.patchSet));
    lv2_atom_forge_key(&forge_, u.patchProperty);
    lv2_atom_forge_urid(&forge_, property);
    lv2_atom_forge_key(&forge_, u.patchValue);
    // Must write exactly one atom, the value that belongs to the key just written.
    body(forge_);
    lv2_atom_forge_pop(&forge_, &frame);
    if (!atom) return;
    // The size is the atom's header plus its body. The body's size grows as parts are written, so
    // it is read only after the object is finished.
    write_(controller_, kPortControl, static_cast<std::uint32_t>(sizeof(LV2_Atom) + atom->size),
           u.atomEventTransfer, atom);
}

// Asks without naming a property, which the plug-in answers with everything it holds.
void Lv2Editor::sendGet() {
    lv2_atom_forge_set_buffer(&forge_, message_, sizeof message_);
    LV2_Atom_Forge_Frame frame;
    auto* atom = reinterpret_cast<LV2_Atom*>(lv2_atom_forge_object(&forge_, &frame, 0, uris_->patchGet));
    lv2_atom_forge_pop(&forge_, &frame);
    if (atom)
        write_(controller_, kPortControl, static_cast<std::uint32_t>(sizeof(LV2_Atom) + atom->size),
               uris_->atomEventTransfer, atom);
}

void Lv2Editor::sendProgram() {
    sendSet(uris_->program, [this](LV2_Atom_Forge& f) {
        // Announces the record's exact size, then writes the raw bytes. Padding after them keeps
        // the message aligned but is not part of the size, which the receiver compares with that
        // of a record.
        lv2_atom_forge_atom(&f, sizeof record_, uris_->atomChunk);
        lv2_atom_forge_write(&f, &record_, sizeof record_);
    });
}

// ---- EditorHost ----

// The plug-in loads in its worker and tells the outcome with the record it then holds; here the file
// is only looked for, as loading looks for it, so that a missing file is told at once.
std::int32_t Lv2Editor::loadLayerSoundSet(std::int32_t layer, std::int32_t type, const char* folder,
                                          const char* sound) {
    // Answers 0 when the request is refused, 1 when it is complete at once and kLoadPending when
    // the outcome is still to come.
    if (layer < 0 || layer >= kNumLayers) return 0;
    loadError_.clear();
    std::int32_t answer = 1;
    AwaitedLoad& awaited = awaited_[layer];
    // Forgets any earlier request for this layer, even if the new one fails below, so a late
    // answer to the old one is not reported.
    awaited.active = awaited.answered = false;
    // Emptying a layer loads nothing, so there is no outcome to wait for and the answer stays 1.
    if (type == kLayerNone) {
        record_.layerType[layer] = kLayerNone;
        record_.layerFolder[layer][0] = record_.layerSound[layer][0] = 0;
    } else {
        char path[kPathSize];
        // A file that is not found ends the request before the record changes or anything is sent,
        // so the layer keeps the set it had.
        if (!findLayerSoundSet(type, folder, sound, path, sizeof path)) {
            loadError_ = "The sound-set file cannot be opened.";
            return 0;
        }
        copyField(record_.layerFolder[layer], kPathSize, folder ? folder : "");
        copyField(record_.layerSound[layer], kPathSize, sound ? sound : "");
        record_.layerType[layer] = type;
        // The plug-in loads it in its worker; whether it did comes back with its record.
        awaited.active = true;
        awaited.type = type;
        // Copied from the record and not from the arguments, so the later comparison sees the
        // names exactly as they were sent, including any shortening.
        copyField(awaited.folder, kPathSize, record_.layerFolder[layer]);
        copyField(awaited.sound, kPathSize, record_.layerSound[layer]);
        answer = kLoadPending;
    }
    // Sent last, when both the record and the awaited request are filled in, so that the reply can
    // be matched.
    sendProgram();
    return answer;
}

// Passes the record's layers to the editor, for instance after a new record has arrived.
std::int32_t Lv2Editor::reportLayers() {
    for (int layer = 0; layer < kNumLayers; ++layer)
        editor_->soundSetChanged(layer, record_.layerType[layer], record_.layerFolder[layer],
                                 record_.layerSound[layer], 1);
    editor_->setParameter(-1, 0.0f);
    return 0;
}

// The layer number is ignored: there is one text, from the latest load request, and each valid
// request clears it first.
void Lv2Editor::layerLoadError(int, char* text, int size) {
    copyField(text, size, loadError_.c_str());
}

// Returns the highest peak since the last call and starts again from 0, so each reading is handed
// out once.
float Lv2Editor::takeOutputPeak() {
    const float p = peak_;
    peak_ = 0.0f;
    return p;
}

void Lv2Editor::takeCompressorReadings(float& level, float& lowestGain, float& outputPeak) {
    level = level_;
    lowestGain = lowestGain_;
    outputPeak = compPeak_;
    level_ = compPeak_ = 0.0f;
    // Restarts at 1, no reduction, because the minimum is taken from here: readings of 0.7 and 0.5
    // then give 0.5, whereas a start at 0 would stay 0.
    lowestGain_ = 1.0f;
}

TuningLoad Lv2Editor::loadTuning(const char* path) {
    const TuningLoad result = loadTuningFile(path, record_);
    // The tuning is part of the program record, so the whole record is sent, and only when the
    // file was loaded.
    if (result == TuningLoad::Loaded) sendProgram();
    return result;
}

void Lv2Editor::standardTuning() {
    setEqualTemperament(record_);
    sendProgram();
}

// The file is kept as the VST editor keeps it; the plug-in, whose table plays, gets the map too and
// keeps it in the session.
bool Lv2Editor::keepControllerMap() {
    const bool saved = ccMapSave();
    // Sent whether or not the file could be saved, so the map takes effect for playing either way.
    // The return value tells only about the file.
    sendControllerMap();
    return saved;
}

void Lv2Editor::sendControllerMap() {
    const std::string text = ccMapText();
    // Reserves 64 bytes besides the text and its terminator. The object takes 16, the two keys 8
    // each, the property 16 and the string's header 8, together 56, which leaves 8 for up to 7
    // bytes of padding. A map that does not fit is not sent.
    if (sizeof(LV2_Atom) * 8 + text.size() + 1 > sizeof message_) return;
    sendSet(uris_->ccMap, [&text](LV2_Atom_Forge& f) {
        lv2_atom_forge_string(&f, text.c_str(), static_cast<std::uint32_t>(text.size()));
    });
}

// The plug-in hears the MIDI, so it learns; it tells what it learned (readMessage). Unassigning
// changes the map here, which keepControllerMap then keeps; clearing every entry is not saved (it is
// forgotten at the next start) but the playing table must follow at once.
void Lv2Editor::controllerLearning(LearnAction action, int parameter) {
    // Arming passes the parameter on as it is; -1 tells the plug-in to stop learning. An action
    // other than these two sends nothing from here.
    if (action == LearnAction::Arm)
        sendSet(uris_->learn, [parameter](LV2_Atom_Forge& f) { lv2_atom_forge_int(&f, parameter); });
    else if (action == LearnAction::ClearAll)
        sendControllerMap();
}

} // namespace brondel::lv2
