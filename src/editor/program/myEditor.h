#pragma once
// The instrument's editor: the skin editor plus what is particular to this instrument. The sound
// library browser (the skin's `fileselector` element) loads a picked sound set into the chosen layer;
// four layer buttons choose that layer and show what each layer holds (the one the key switches made
// active in bold), with a clear button each; meters show the output and the compressor; a tuning
// panel loads tuning files into the current program; a learning panel assigns MIDI controllers to
// parameters; buttons copy the program as recipe text, switch disk streaming for the next start and
// rebuild the library's database.
//
//   fileselector x y w h [itemclosed itemopen itemgeneric bkcolor textcolor selbkcolor seltextcolor
//                scrollbarcolor rowheight fontsize]
//
// The library tree is built once, at construction, from the library's database (or by scanning the
// library folder, writing the database); opening and closing the window only builds and drops the
// browser control. Rescan (tag 2082) rebuilds both without a restart, and so does a program naming a
// sound set that is in the library folder but not in the tree (once per editor).
//
// Threads: open, close, idle and the controls run on the user-interface thread. soundSetChanged may
// come from any thread the host runs programs on (it only hands the report over to idle);
// layerChanged and learnFromMidi may come from the audio thread and only store atomics.
#include "editor/program/CcLearning.h"
#include "editor/program/EditorHost.h"
#include "editor/program/LibraryTree.h"
#include "editor/skin/xmlGuiEditor.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace brondel {

// Tags of the program editor's controls.
constexpr std::int32_t kTagOutputMeter = 2054;
constexpr std::int32_t kTagResetTune = 2055;
constexpr std::int32_t kTagLoadTuning = 2056;
constexpr std::int32_t kTagEqualTemperament = 2057;
constexpr std::int32_t kTagTuningName = 2058;
constexpr std::int32_t kTagBrowser = 2059;
constexpr std::int32_t kTagFirstLayerButton = 2064; // to 2067
constexpr std::int32_t kTagFirstClearButton = 2068; // to 2071
constexpr std::int32_t kTagCompressorLevel = 2072;
constexpr std::int32_t kTagCompressorGain = 2073;
constexpr std::int32_t kTagCompressorOutput = 2074;
constexpr std::int32_t kTagLearnParameter = 2075;
constexpr std::int32_t kTagLearnController = 2076;
constexpr std::int32_t kTagLearn = 2077;
constexpr std::int32_t kTagUnassign = 2078;
constexpr std::int32_t kTagUnassignAll = 2079;
constexpr std::int32_t kTagNoStreaming = 2080;
constexpr std::int32_t kTagDeleteDatabase = 2081;
constexpr std::int32_t kTagRescan = 2082;
constexpr std::int32_t kTagCopyProgram = 999999999;

// What the meters show. The output: (20 log10 v + 60) / 66 up to 1, 0 below 0.001. A compressor
// reading: (d + 48) / 48 with d = 20 log10 r, or -48 below 0.00398, within 0..1.
float outputMeterValue(float peak);
float compressorMeterValue(float reading);

// Where a program editor looks, when not where the plug-in does (tests, benchmarks).
struct EditorFolders {
    const char* skins = nullptr;   // the skins folder, else the plug-in's
    const char* library = nullptr; // the library folder, else the presets folder
};

class myEditor : public xmlGuiEditor, private CcLearnPanel {
public:
    using Folders = EditorFolders;

    // The skin editor's construction (its size pass), then: knobs follow vertical movement, the
    // library folder becomes the Vazuv data path, and the library tree is built.
    myEditor(vst::AudioEffect* plugin, EditorHost* host, const Folders& folders = {});
    ~myEditor() override;

    bool open(void* parentWindow) override;
    void close() override;
    void idle() override;
    void valueChanged(gui::CDrawContext* context, gui::CControl* control) override;

    void controlChanged(gui::CDrawContext* context, gui::CControl* control) override;
    void registerMeter(int id, gui::CVuMeter* meter) override;
    void fillMenu(gui::COptionMenu* menu, int id) override;
    bool buildElement(const char* name, const skinAttributes& attributes, skinContext& context) override;

    // The plug-in tells of a layer's sound set (type -1: none, update: show it on the layer's button).
    // Any thread but the audio thread; shown at the next idle (or at once inside open).
    void soundSetChanged(int layer, std::int32_t type, const char* folder, const char* file, int update);
    // The active layer or the program changed. Any thread.
    void layerChanged();
    // The bytes of a MIDI event the host delivered. Audio thread; atomics only.
    void learnFromMidi(const unsigned char* bytes) { learning_.learnFromMidi(bytes); }
    // A plug-in that hears MIDI this editor does not (it runs in another instance) learned `controller`
    // for `parameter`: the panel follows as if the editor had learned it, when it is still armed for
    // that parameter. User-interface thread.
    void learnedByPlugin(int parameter, int controller);
    // A plug-in that loads elsewhere (its answer was kLoadPending) tells how the load the browser asked
    // for `layer` ended: `why` empty when it loaded, else the editor says so and gives the layer back
    // what it held, as when a load fails at once. User-interface thread.
    void layerLoadOutcome(int layer, const char* why);

    // Rebuilds the library tree and its database from the disk (the Rescan button). The editor does so
    // by itself, once, when a program names a sound set of the library that the tree does not know.
    void rescan();

    // ---- for tests and benchmarks ----
    myTreeNode& libraryTree() { return root_; }
    myTreeNode* libraryNode() { return library_; }
    CKoTree* browser() const { return browser_; }
    int chosenLayer() const { return chosenLayer_; }
    const std::string& libraryFolder() const { return libraryFolder_; }
    const std::string& tuningFolder() const { return tuningFolder_; }
    bool scannedAtConstruction() const { return scanned_; }
    // How often the disk was listed for the tree.
    int libraryScans() const { return scans_; }
    CcLearning& learning() { return learning_; }
    // What browsing a node does (the browser's pick).
    void pickSoundSet(kotreeNode* node);
    // The library's node for a layer's folder and file, or null.
    myTreeNode* findSoundSet(const char* folder, const char* file);

private:
    struct LayerReport {
        bool pending = false;
        std::int32_t type = -1;
        char folder[260] = {};
        char file[260] = {};
        int update = 0;
    };

    // A browser load whose outcome comes later, and what its layer held before.
    struct PendingLoad {
        int layer = -1;
        std::string name;
        std::int32_t oldType = -1;
        char oldFolder[kPathSize] = {};
        char oldSound[kPathSize] = {};
    };

    void ccPanelChanged(const char* parameterText, const char* controllerText, bool learnOn) override;
    void loadFailed(int layer, const char* name, const char* why, std::int32_t oldType, const char* oldFolder,
                    const char* oldSound);
    bool ccMapChanged() override { return host_->keepControllerMap(); }
    bool buildFileSelector(skinReader& r);
    void applyLayerReports();
    void rebuildTree();
    void showSoundSet(int layer, const LayerReport& report);
    void refreshLayerButtons();
    void updateMeters();
    void refreshTuningName();
    void loadTuning();
    void pressLayerButton(int layer);
    void clearLayer(int layer);
    CDisplay* layerButton(int layer) const { return layerButtons_[layer]; }

    EditorHost* host_;
    myTreeNode root_{"Libraries", ">"};
    myTreeNode* library_ = nullptr;
    std::string libraryFolder_;
    std::string tuningFolder_;
    PendingLoad pendingLoad_;
    bool scanned_ = false;
    int scans_ = 0;
    bool autoRescanned_ = false;

    CKoTree* browser_ = nullptr;
    CDisplay* layerButtons_[4] = {};
    int chosenLayer_ = 0;
    gui::CVuMeter* outputMeter_ = nullptr;
    gui::CVuMeter* compressorMeters_[3] = {};
    CDisplay* tuningDisplay_ = nullptr;
    bool tuningDisplaySought_ = false;
    CDisplay* learnParameterDisplay_ = nullptr;
    CDisplay* learnControllerDisplay_ = nullptr;
    gui::CControl* learnButton_ = nullptr;

    CcLearning learning_;
    std::atomic<bool> layerRefreshPending_{false};
    std::atomic<bool> reportPending_{false};
    std::atomic<bool> tuningRefreshPending_{false};
    std::mutex reportsMutex_;
    LayerReport reports_[4];
    std::atomic<bool> reportsWaiting_{false};
};

} // namespace brondel
