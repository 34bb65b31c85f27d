/*
 * Joins the skin editor, the library tree and the host interface. The base class builds the
 * controls from a skin and calls back here for meters, menus and the browser; a control's change
 * reaches controlChanged, which turns its tag into a host call. News from the plug-in travels the
 * other way: soundSetChanged and layerChanged only leave data and flags behind, and idle takes
 * them up on the user-interface thread. Control pointers are valid between open and close only,
 * while the tree, the chosen layer and a waiting load outlive the window.
 */
#include "editor/program/myEditor.h"

#include "editor/TextChars.h"
#include "editor/program/Tuning.h"
#include "editor/skin/wizard.h"
#include "model/Folders.h"
#include "model/Parameters.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brondel {

namespace {

constexpr const char* kCaption = "Brondel";
// The header's arrays reports_ and layerButtons_ have four places, and layerOfValue scales by
// three, so this number cannot change alone.
constexpr int kLayers = 4;
// A chain of nodes this long (from the root) is refused: no loadable path is that deep.
constexpr int kMaxChain = 32;

// The exact compare with 0 lets an action run once per click of a button that sends 1 when pressed
// and 0 when let go.
bool onRelease(float v) {
    return v == 0.0f;
}

// Rounds a parameter value to the nearest of four layers: 0.33333334 gives 1.5, cut to layer 1,
// and 1.0 gives 3.5, cut to layer 3. The clamp keeps values outside 0..1 within the arrays.
int layerOfValue(float v) {
    return std::clamp(static_cast<int>(v * 3.0f + 0.5f), 0, kLayers - 1);
}

// Compares without regard to case. Both texts must end together: "Bass" against "bass2" passes the
// loop but fails the last test.
bool sameText(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (text::lower(a[i]) != text::lower(b[i])) return false;
    return i == a.size() && !b[i];
}

// Cuts the text to size - 1 characters and ends it with a zero in every case; null gives an empty
// text. The size must be at least 1, or the subtraction wraps around.
void copyText(char* out, std::size_t size, const char* text) {
    const std::size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = 0;
}

// Leaves `out` alone and answers false when the attribute is absent, so the caller keeps the
// control's own colour. "#FF8000" and "FF8000" both give 0xFF8000; a text without hex digits gives
// 0.
bool colourAttribute(skinReader& r, const char* name, gui::CColor& out) {
    const char* text = r.optionalText(name);
    if (!text) return false;
    if (*text == '#') ++text;
    out = gui::CColor::fromRGB(static_cast<std::uint32_t>(std::strtoul(text, nullptr, 16)));
    return true;
}

} // namespace

// A peak of 1.0 is 0 dB and shows 60 / 66, about 0.91; the meter is full at +6 dB. The negated
// compare also sends a NaN to 0.
float outputMeterValue(float peak) {
    if (!(peak >= 0.001f)) return 0.0f;
    return std::min(1.0f, static_cast<float>((20.0 * std::log10(peak) + 60.0) / 66.0));
}

// A reading of 0.5 is about -6 dB and shows 0.87. The threshold itself lies a hair under -48 dB,
// so the clamp is needed at the lower end too; a NaN fails the compare and shows 0.
float compressorMeterValue(float reading) {
    const double d = reading >= 0.00398f ? 20.0 * std::log10(reading) : -48.0;
    return std::clamp(static_cast<float>((d + 48.0) / 48.0), 0.0f, 1.0f);
}

myEditor::myEditor(vst::AudioEffect* plugin, EditorHost* host, const Folders& folders)
    : xmlGuiEditor(plugin, folders.skins), host_(host), learning_(this) {
    // A bass player drags knobs up and down; the host may choose otherwise.
    setGlobalKnobMode(gui::kLinearMode);
    learning_.reset();
    // The stored folder is only where the tuning dialog starts; without the setting it stays empty
    // until a tuning loads.
    char setting[platform::kMaxPath] = {};
    if (platform::readSetting("micropath", setting)) tuningFolder_ = setting;
    libraryFolder_ = folders.library ? folders.library : presetsFolder();
    setVazuvDataPath(libraryFolder_.c_str());

    // Two functions recognise this node by its fields: findSoundSet by the payload, which must
    // equal libraryFolder_, and pickSoundSet by the name, which decides the type of sound set it
    // loads.
    library_ = static_cast<myTreeNode*>(root_.addChild());
    library_->name = kLibraryName;
    library_->payload = libraryFolder_;
    // With false the database may serve instead of the disk; rebuildTree passes true. The answer
    // tells whether the disk was listed, which starts the scan count at 1 or 0.
    scanned_ = buildLibraryTree(*library_, libraryFolder_.c_str(), false);
    scans_ = scanned_ ? 1 : 0;
    // The folders show at the first look.
    root_.setExpanded(true);
    library_->setExpanded(true);
}

// The window must close while this class's members still exist, since close uses them. In a
// destructor the call reaches this class's close, not one of a derived class.
myEditor::~myEditor() {
    if (frame) close();
    // An assignment learned while the window was closed is not lost.
    learning_.idle();
}

// The pointers are cleared before the base class opens, because building the skin fills the meters
// and browser_ again. A browser_ left over from an earlier window would make buildElement refuse
// the new one.
bool myEditor::open(void* parentWindow) {
    learning_.reset();
    outputMeter_ = nullptr;
    std::fill(std::begin(compressorMeters_), std::end(compressorMeters_), nullptr);
    std::fill(std::begin(layerButtons_), std::end(layerButtons_), nullptr);
    browser_ = nullptr;
    tuningDisplay_ = nullptr;
    tuningDisplaySought_ = false;
    learnParameterDisplay_ = learnControllerDisplay_ = nullptr;
    learnButton_ = nullptr;
    tuningRefreshPending_.store(true, std::memory_order_relaxed);

    const bool loaded = xmlGuiEditor::open(parentWindow);

    // A skin may leave out a control or use another kind under its tag; the cast then gives null,
    // and the users of these pointers test for it.
    for (int i = 0; i < kLayers; ++i)
        layerButtons_[i] = dynamic_cast<CDisplay*>(findControl(kTagFirstLayerButton + i));
    learnParameterDisplay_ = dynamic_cast<CDisplay*>(findControl(kTagLearnParameter));
    learnControllerDisplay_ = dynamic_cast<CDisplay*>(findControl(kTagLearnController));
    learnButton_ = findControl(kTagLearn);
    // Until a control is touched, the panel says what to do.
    ccPanelChanged("Touch a control", "", false);
    // The control says "no streaming", so its value is the inverse of the host's state.
    if (gui::CControl* c = findControl(kTagNoStreaming)) c->setValue(host_->diskStreaming() ? 0.0f : 1.0f);
    // The chosen layer first: the reports below select its sound set in the browser.
    chosenLayer_ = layerOfValue(plugin() ? plugin()->getParameter(kParamActiveLayer) : 0.0f);
    // The host answers through soundSetChanged, which only stores the reports; the next call shows
    // them, so the buttons carry names before the first idle.
    host_->reportLayers();
    applyLayerReports();
    layerRefreshPending_.store(true, std::memory_order_relaxed);
    return loaded;
}

// Works from the inside out: finish a learned assignment, disarm the plug-in, drop the pointers,
// and only then let the base class take the controls away.
void myEditor::close() {
    learning_.idle();
    // A parameter of -1 means that none is armed. This has to come before the reset, which starts
    // the learning state afresh.
    if (learning_.armedParameter() >= 0) host_->controllerLearning(LearnAction::Arm, -1);
    browser_ = nullptr;
    outputMeter_ = nullptr;
    std::fill(std::begin(compressorMeters_), std::end(compressorMeters_), nullptr);
    std::fill(std::begin(layerButtons_), std::end(layerButtons_), nullptr);
    tuningDisplay_ = nullptr;
    learnParameterDisplay_ = learnControllerDisplay_ = nullptr;
    learnButton_ = nullptr;
    learning_.reset();
    xmlGuiEditor::close();
}

void myEditor::idle() {
    if (!frame) return;
    learning_.idle();
    updateMeters();
    // Looked for once per window. The separate flag tells "not yet sought" from "this skin has
    // none", so a skin without the display is not searched at every idle.
    if (!tuningDisplaySought_) {
        tuningDisplay_ = dynamic_cast<CDisplay*>(findControl(kTagTuningName));
        tuningDisplaySought_ = true;
    }
    // Asked before the reports are applied, so reports the host gives during the call show in this
    // same idle. Each exchange lowers its flag before the work: a change arriving meanwhile raises
    // it again and is served next time.
    if (reportPending_.exchange(false, std::memory_order_acq_rel)) host_->reportLayers();
    applyLayerReports();
    if (layerRefreshPending_.exchange(false, std::memory_order_acq_rel)) refreshLayerButtons();
    if (tuningRefreshPending_.exchange(false, std::memory_order_acq_rel)) refreshTuningName();
    xmlGuiEditor::idle();
}

// ---- what the plug-in tells ----

void myEditor::soundSetChanged(int layer, std::int32_t type, const char* folder, const char* file,
                               int update) {
    // Reports for a closed window are dropped without loss, since open asks for all of them again.
    if (layer < 0 || layer >= kLayers || !editorIsOpen()) return;
    // There is one place per layer, so a second report before the next idle replaces the first and
    // only the latest state is shown.
    std::lock_guard<std::mutex> lock(reportsMutex_);
    LayerReport& r = reports_[layer];
    r.pending = true;
    r.type = type;
    copyText(r.folder, sizeof r.folder, folder);
    copyText(r.file, sizeof r.file, file);
    r.update = update;
    // Raised once the report is complete, so that idle can test the flag without taking the lock.
    reportsWaiting_.store(true, std::memory_order_release);
}

// May run on the audio thread, so it raises flags and takes no lock; idle asks the host for the
// reports later.
void myEditor::layerChanged() {
    reportPending_.store(true, std::memory_order_release);
    layerRefreshPending_.store(true, std::memory_order_release);
    // A program was applied, or the layer moved: the tuning may have changed with it.
    tuningRefreshPending_.store(true, std::memory_order_release);
}

void myEditor::applyLayerReports() {
    // The flag goes down before the reports are copied. One that slips in between is copied now
    // and leaves the flag up, which costs an extra pass that finds nothing pending.
    if (!reportsWaiting_.exchange(false, std::memory_order_acq_rel)) return;
    // Copied out under the lock and used after it, so a thread that reports does not wait for a
    // disk scan or for drawing.
    LayerReport taken[kLayers];
    {
        std::lock_guard<std::mutex> lock(reportsMutex_);
        for (int i = 0; i < kLayers; ++i) {
            taken[i] = reports_[i];
            reports_[i].pending = false;
        }
    }
    // A program naming a set of the library that the tree does not know: the database is older than
    // the library (sound sets added, or the plug-in updated with new ones). Read the disk once.
    for (int i = 0; i < kLayers && !autoRescanned_; ++i) {
        const LayerReport& r = taken[i];
        if (!r.pending || r.type != kLayerVazuv || !r.file[0] || findSoundSet(r.folder, r.file)) continue;
        char path[3 * platform::kMaxPath];
        joinPaths(path, {libraryFolder_.c_str(), r.folder, r.file}, sizeof path);
        // A file missing from the disk cannot be found by scanning either, so it does not use up
        // the single automatic rescan.
        if (!platform::fileExists(path)) continue;
        // Ends the loop as well: one rebuild serves the sets of all layers.
        autoRescanned_ = true;
        rebuildTree();
    }
    // Shown after the possible rebuild, so that the nodes are looked up in the tree that stays.
    for (int i = 0; i < kLayers; ++i)
        if (taken[i].pending) showSoundSet(i, taken[i]);
}

// Walks down from the library, one path part per level, matching payloads without regard to case.
// Folder "Basses/Jazz" with file "fretless" looks for "Basses", then "Jazz", then "fretless"; a
// part that is not found ends the search with null.
myTreeNode* myEditor::findSoundSet(const char* folder, const char* file) {
    myTreeNode* node = nullptr;
    for (kotreeNode* n = root_.firstChild; n; n = n->next)
        if (static_cast<myTreeNode*>(n)->payload == libraryFolder_) node = static_cast<myTreeNode*>(n);
    if (!node) return nullptr;
    char joined[2 * platform::kMaxPath];
    joinPaths(joined, {folder, file}, sizeof joined);
    const char* p = joined;
    while (*p) {
        const char* start = p;
        while (*p && !platform::isSeparator(*p)) ++p;
        const std::string part(start, p);
        if (*p) ++p;
        // Doubled or leading separators give empty parts, which name no level.
        if (part.empty()) continue;
        myTreeNode* found = nullptr;
        for (kotreeNode* c = node->firstChild; c && !found; c = c->next)
            if (sameText(static_cast<myTreeNode*>(c)->payload, part.c_str()))
                found = static_cast<myTreeNode*>(c);
        // A program may name its sound set without the suffix the file has.
        if (!found && !*p)
            for (kotreeNode* c = node->firstChild; c && !found; c = c->next) {
                const std::string& payload = static_cast<myTreeNode*>(c)->payload;
                const std::size_t dot = payload.rfind('.');
                // Folders are passed over, so only a file can match this way. Just the last suffix
                // is cut: "P.Bass.abc" answers to "P.Bass".
                if (!c->hasChildren() && dot != std::string::npos &&
                    sameText(payload.substr(0, dot), part.c_str()))
                    found = static_cast<myTreeNode*>(c);
            }
        if (!found) return nullptr;
        node = found;
    }
    // An empty path never leaves the library node, which is not a sound set.
    return node == library_ ? nullptr : node;
}

void myEditor::showSoundSet(int layer, const LayerReport& report) {
    CDisplay* button = layerButton(layer);
    // The update flag governs the button only; the browser's selection follows the chosen layer
    // either way.
    const bool show = button && report.update;
    myTreeNode* node = report.type == kLayerNone ? nullptr : findSoundSet(report.folder, report.file);
    if (layer == chosenLayer_ && browser_) {
        // A null node clears the selection, so the browser does not go on showing the set of
        // another layer.
        browser_->setSelected(node);
        if (node) browser_->reveal(node);
    }
    if (!show) return;
    if (node) {
        button->setText(node->getName());
    } else if (report.type == kLayerNone || !report.file[0]) {
        button->setText("No Sound");
    } else {
        // A sound set outside the browser's library still says what the layer holds.
        char name[sizeof report.file];
        fileOfPath(report.file, name, sizeof name);
        // When the path yields no file name, the whole text stands in for it.
        if (!name[0]) copyText(name, sizeof name, report.file);
        if (char* dot = std::strrchr(name, '.')) *dot = 0;
        button->setText(displayName(name).c_str());
    }
}

// ---- building ----

bool myEditor::buildElement(const char* name, const skinAttributes& attributes, skinContext& context) {
    if (!xmlNameEquals(name, "fileselector", true))
        return xmlGuiEditor::buildElement(name, attributes, context);
    // The control is added to the frame, which the background element creates, so the order of
    // elements in the skin matters.
    if (!frame) {
        context.message("Object fileselector comes before the background element and is left out",
                        "Skin Error");
        return false;
    }
    if (browser_) {
        // Each browser shows the one library tree; a rebuilt tree could reach only one of them.
        context.message("Only the first fileselector element of a skin is used", "Skin Error");
        return false;
    }
    skinReader r(name, attributes, context);
    return buildFileSelector(r);
}

// Every attribute that can fail is read before the control is made, so a refused element leaves
// browser_ null and the frame untouched.
bool myEditor::buildFileSelector(skinReader& r) {
    gui::CRect size;
    if (!r.rectangle(size)) return false;
    int rowHeight, fontSize;
    if (!r.optionalInteger("rowheight", rowHeight, CKoTree::kRowHeight) ||
        !r.optionalInteger("fontsize", fontSize, 0))
        return false;
    // Tells apart the two reasons for a null bitmap: an attribute left out is fine, a named bitmap
    // that is missing refuses the element.
    bool failed;
    gui::CBitmap* closed = r.optionalBitmap("itemclosed", "Bitmap not found", failed);
    if (failed) return false;
    gui::CBitmap* opened = r.optionalBitmap("itemopen", "Bitmap not found", failed);
    if (failed) return false;
    gui::CBitmap* item = r.optionalBitmap("itemgeneric", "Bitmap not found", failed);
    if (failed) return false;
    auto tree = std::make_unique<CKoTree>(&root_, size, this, closed, opened, item);
    if (rowHeight != CKoTree::kRowHeight) tree->setRowHeight(rowHeight);
    // 0 is the default read above and means that the control keeps its own font size.
    if (fontSize) tree->setFontSize(fontSize);
    gui::CColor c;
    if (colourAttribute(r, "bkcolor", c)) tree->backgroundColor = c;
    if (colourAttribute(r, "textcolor", c)) tree->textColor = c;
    if (colourAttribute(r, "selbkcolor", c)) tree->selectedBackgroundColor = c;
    if (colourAttribute(r, "seltextcolor", c)) tree->selectedTextColor = c;
    if (colourAttribute(r, "scrollbarcolor", c)) tree->scrollBarColor = c;
    tree->setTag(kTagBrowser);
    // Kept as a plain pointer before the frame takes the control over; close must therefore clear
    // it.
    browser_ = tree.get();
    addToFrame(tree.release(), r.context());
    return true;
}

// The three compressor tags must stay consecutive and in this order, as the difference is the
// index: 2073 - 2072 gives place 1, the gain. Meters with other ids keep their tag and are not
// driven from here.
void myEditor::registerMeter(int id, gui::CVuMeter* meter) {
    if (id == kTagOutputMeter)
        outputMeter_ = meter;
    else if (id >= kTagCompressorLevel && id <= kTagCompressorOutput)
        compressorMeters_[id - kTagCompressorLevel] = meter;
    else
        return;
    meter->setTag(id);
}

void myEditor::fillMenu(gui::COptionMenu* menu, int id) {
    if (id != kParamLfoRateSync && id != kParamLfoDelaySync) return;
    for (const SyncDivision& d : kSyncDivisions) menu->addEntry(d.name);
    const float v = plugin() ? plugin()->getParameter(id) : 0.0f;
    // Spreads 0..1 over the entries 0 to 5, rounding to the nearest: 0.4 gives 2.5, cut to entry
    // 2.
    menu->setValue(static_cast<float>(std::clamp(static_cast<int>(v * 5.0f + 0.5f), 0, 5)));
}

// ---- the controls ----

void myEditor::valueChanged(gui::CDrawContext* context, gui::CControl* control) {
    if (!control) return;
    // Read before the base class handles the change, after which the control is not touched again.
    const std::int32_t tag = control->getTag();
    xmlGuiEditor::valueChanged(context, control);
    learning_.show(tag);
}

void myEditor::controlChanged(gui::CDrawContext*, gui::CControl* control) {
    const std::int32_t tag = control->getTag();
    const float v = control->getValue();
    // Acts on whatever value arrives, press or release; pressLayerButton sets the value back to 1,
    // so the button stays lit.
    if (tag >= kTagFirstLayerButton && tag < kTagFirstLayerButton + kLayers)
        return pressLayerButton(tag - kTagFirstLayerButton);
    if (tag >= kTagFirstClearButton && tag < kTagFirstClearButton + kLayers) {
        // A press taken back (released elsewhere) clears nothing.
        if (onRelease(v)) clearLayer(tag - kTagFirstClearButton);
        return;
    }
    switch (tag) {
    case kTagResetTune:
        if (onRelease(v))
            for (int p : {kParamTuneCoarse, kParamTuneFine, kParamLevel}) host_->setParameter(p, 0.5f);
        break;
    case kTagLoadTuning:
        if (onRelease(v)) loadTuning();
        break;
    case kTagEqualTemperament:
        if (onRelease(v)) {
            host_->standardTuning();
            refreshTuningName();
        }
        break;
    case kTagBrowser:
        if (browser_ && control == browser_) pickSoundSet(browser_->selected());
        break;
    case kTagLearn:
        // The learning state decides first whether a parameter is armed, and the plug-in is then
        // told the result, negative for none.
        learning_.learnButton(v);
        host_->controllerLearning(LearnAction::Arm, learning_.armedParameter());
        break;
    case kTagUnassign:
        if (onRelease(v)) {
            // Taken before the assignment is removed, so the host hears of the same parameter.
            const int p = learning_.currentParameter();
            learning_.unassign();
            if (p >= 0) host_->controllerLearning(LearnAction::Unassign, p);
        }
        break;
    case kTagUnassignAll:
        if (onRelease(v)) {
            learning_.clearAll();
            host_->controllerLearning(LearnAction::ClearAll, -1);
        }
        break;
    case kTagNoStreaming:
        platform::writeSetting("ACT_DISABLE", v != 0.0f ? "1" : "0");
        platform::messageBox("Please re-start Brondel to apply the change", kCaption);
        break;
    case kTagDeleteDatabase: {
        const std::string path = libraryDatabasePath(libraryFolder_.c_str());
        if (!path.empty()) {
            char native[platform::kMaxPath];
            platform::nativePath(path.c_str(), native);
            std::remove(native);
        }
        if (onRelease(v)) platform::messageBox("Please re-start Brondel to rebuild the database", kCaption);
        break;
    }
    case kTagRescan:
        if (onRelease(v)) rescan();
        break;
    case kTagCopyProgram:
        if (onRelease(v)) copyProgramToClipboard(*host_);
        break;
    default:
        break;
    }
}

// Turns a tree node back into folder and file by climbing to the root. For the chain root,
// library, "Basses", "Fretless" n is 4: the places from 2 up to n - 2 make the folder "Basses",
// and the last one is the file. A node with children is a folder and loads nothing.
void myEditor::pickSoundSet(kotreeNode* node) {
    if (!node || node->hasChildren()) return;
    kotreeNode* chain[kMaxChain];
    int n = 0;
    for (kotreeNode* p = node; p; p = p->parent) {
        if (n == kMaxChain) return;
        chain[n++] = p;
    }
    // The loop lets a chain of exactly kMaxChain nodes through; this refuses it too.
    if (n >= kMaxChain) return;
    std::reverse(chain, chain + n);
    // Root, library, the sound set at least; and only of this editor's tree.
    if (chain[0] != &root_ || n < 3) return;
    const auto* libraryNode = static_cast<const myTreeNode*>(chain[1]);
    char folder[platform::kMaxPath] = {};
    for (int i = 2; i < n - 1; ++i) {
        const std::string& part = static_cast<const myTreeNode*>(chain[i])->payload;
        // A folder text cut to fit would name another folder.
        if (std::strlen(folder) + 1 + part.size() >= sizeof folder) return;
        joinPath(folder, part.c_str(), sizeof folder);
    }
    const std::string& file = static_cast<const myTreeNode*>(chain[n - 1])->payload;
    const std::int32_t type = libraryNode->name == kLibraryName ? kLayerVazuv : kLayerZarn;
    const int layer = chosenLayer_;

    // What the layer held, to give it back when the new set does not load.
    const ProgramRecord& record = host_->currentProgram();
    const std::int32_t oldType = record.layerType[layer];
    char oldFolder[kPathSize], oldSound[kPathSize];
    copyText(oldFolder, sizeof oldFolder, record.layerFolder[layer]);
    copyText(oldSound, sizeof oldSound, record.layerSound[layer]);

    const std::int32_t answer = host_->loadLayerSoundSet(layer, type, folder, file.c_str());
    // 0 is the only failure; kLoadPending counts as success until layerLoadOutcome says otherwise.
    if (answer != 0) {
        if (CDisplay* button = layerButton(layer)) button->setText(node->getName());
        // Told later; until then the layer shows the new set, as after a load that worked.
        if (answer == kLoadPending) {
            pendingLoad_.layer = layer;
            pendingLoad_.name = node->getName();
            pendingLoad_.oldType = oldType;
            copyText(pendingLoad_.oldFolder, sizeof pendingLoad_.oldFolder, oldFolder);
            copyText(pendingLoad_.oldSound, sizeof pendingLoad_.oldSound, oldSound);
        } else if (pendingLoad_.layer == layer) {
            // A load that finished at once replaces the one still awaited for this layer, whose
            // late outcome must not bring the older set back.
            pendingLoad_.layer = -1;
        }
        return;
    }
    char why[256] = {};
    // The reason is fetched before loadFailed starts another load on the same layer.
    host_->layerLoadError(layer, why, sizeof why);
    loadFailed(layer, node->getName(), why, oldType, oldFolder, oldSound);
}

void myEditor::loadFailed(int layer, const char* name, const char* why, std::int32_t oldType,
                          const char* oldFolder, const char* oldSound) {
    char text[640];
    std::snprintf(text, sizeof text, "The sound set \"%s\" could not be loaded.%s%s", name,
                  why[0] ? "\n" : "", why);
    platform::messageBox(text, kCaption);
    // The answer is not looked at, so a set that cannot be given back opens no second message. The
    // reports asked for below then show what the layer really holds.
    if (oldType == kLayerNone)
        host_->loadLayerSoundSet(layer, kLayerNone, "", "");
    else
        host_->loadLayerSoundSet(layer, oldType, oldFolder, oldSound);
    host_->reportLayers();
    applyLayerReports();
}

void myEditor::layerLoadOutcome(int layer, const char* why) {
    // Outcomes count only for the layer being waited for. After clearLayer or a newer finished
    // load the place is -1, and a late message is ignored.
    if (layer < 0 || layer != pendingLoad_.layer) return;
    pendingLoad_.layer = -1;
    // Loaded: the button has carried the new name since the pick.
    if (!why || !why[0]) return;
    // Copied first: giving the old set back may start another load.
    const PendingLoad p = pendingLoad_;
    loadFailed(layer, p.name.c_str(), why, p.oldType, p.oldFolder, p.oldSound);
}

// The choice is set before the reports are applied, since showSoundSet moves the browser's
// selection for the chosen layer only. Layer 2 is sent as about 0.667, which layerOfValue turns
// back into 2.
void myEditor::pressLayerButton(int layer) {
    chosenLayer_ = layer;
    host_->setParameter(kParamActiveLayer, static_cast<float>(layer) * 0.33333334f);
    host_->reportLayers();
    applyLayerReports();
    if (CDisplay* button = layerButton(layer)) button->setValue(1.0f);
    learning_.show(kParamKeySwitch1 + layer);
    layerRefreshPending_.store(true, std::memory_order_relaxed);
}

void myEditor::clearLayer(int layer) {
    // Forgets a load still under way, so that its failure cannot fill the cleared layer with the
    // old set.
    if (pendingLoad_.layer == layer) pendingLoad_.layer = -1;
    host_->loadLayerSoundSet(layer, kLayerNone, "", "");
    host_->reportLayers();
    applyLayerReports();
}

void myEditor::refreshLayerButtons() {
    // The active layer comes from the parameter and may differ from the chosen one: the lit button
    // marks the layer being edited, the bold text the one being played.
    const int active = layerOfValue(plugin() ? plugin()->getParameter(kParamActiveLayer) : 0.0f);
    for (int i = 0; i < kLayers; ++i) {
        CDisplay* button = layerButton(i);
        if (!button) continue;
        button->setValue(i == chosenLayer_ ? 1.0f : 0.0f);
        button->setTxtFace(i == active ? gui::kBoldFace : gui::kNormalFace);
        button->setDirty();
    }
}

void myEditor::updateMeters() {
    if (outputMeter_) outputMeter_->setValue(outputMeterValue(host_->takeOutputPeak()));
    // One call fetches all three readings, so it is made only when the skin has all three meters.
    if (compressorMeters_[0] && compressorMeters_[1] && compressorMeters_[2]) {
        float level = 0, gain = 1, output = 0;
        host_->takeCompressorReadings(level, gain, output);
        compressorMeters_[0]->setValue(compressorMeterValue(level));
        compressorMeters_[1]->setValue(compressorMeterValue(gain));
        compressorMeters_[2]->setValue(compressorMeterValue(output));
    }
}

void myEditor::refreshTuningName() {
    // Null until the first idle has looked for the display, and for good in a skin without one.
    if (!tuningDisplay_) return;
    char name[kPathSize];
    tuningName(host_->currentProgram(), name, sizeof name);
    tuningDisplay_->setText(name);
}

void myEditor::loadTuning() {
    const platform::FileDialogRequest request{kTuningDialogTitle, tuningFolder_.c_str(), kTuningFilterName,
                                              kTuningExtensions};
    char chosen[platform::kMaxPath] = {};
    if (!platform::openFileDialog(request, chosen) || !chosen[0]) return;
    // Only a folder from which a tuning loaded is remembered, so the next dialog opens there;
    // after a failed load the old starting folder stays.
    if (host_->loadTuning(chosen) == TuningLoad::Loaded) {
        char folder[platform::kMaxPath];
        folderOfPath(chosen, folder, sizeof folder);
        tuningFolder_ = folder;
    }
    refreshTuningName();
}

void myEditor::rebuildTree() {
    platform::setBusyCursor(true);
    // The browser's rows and selection point into the tree about to go.
    if (browser_) browser_->setSelected(nullptr);
    // Rebuilds below the same library node, so library_ and root_ stay valid; the nodes beneath
    // are new, and setRoot makes the browser take them up.
    buildLibraryTree(*library_, libraryFolder_.c_str(), true);
    ++scans_;
    root_.setExpanded(true);
    library_->setExpanded(true);
    if (browser_) browser_->setRoot(&root_);
    platform::setBusyCursor(false);
}

void myEditor::rescan() {
    rebuildTree();
    // The layers' sound sets are found again in the new tree.
    host_->reportLayers();
    applyLayerReports();
}

// Feeds the learned controller in as if it had been played: controller 7 becomes the bytes B0 07
// 00, a control change on the first channel. The range test keeps the number a valid MIDI data
// byte, and a parameter no longer armed is ignored.
void myEditor::learnedByPlugin(int parameter, int controller) {
    if (parameter < 0 || learning_.armedParameter() != parameter || controller < 0 || controller > 127)
        return;
    const unsigned char bytes[3] = {0xB0, static_cast<unsigned char>(controller), 0};
    learning_.learnFromMidi(bytes);
}

// The learning state calls this through CcLearnPanel, also while the window is closed, as from the
// destructor's idle; the pointers are null then and the texts are dropped.
void myEditor::ccPanelChanged(const char* parameterText, const char* controllerText, bool learnOn) {
    if (learnParameterDisplay_) learnParameterDisplay_->setText(parameterText);
    if (learnControllerDisplay_) learnControllerDisplay_->setText(controllerText);
    if (learnButton_) {
        learnButton_->setValue(learnOn ? 1.0f : 0.0f);
        learnButton_->setDirty();
    }
}

} // namespace brondel
