#pragma once
// The skin-driven editor. Everything the window shows is built at each open from a skin: a folder of
// the skins folder holding `skin.xml` and the BMP files it names. Each element of the file becomes one
// control bound to a parameter by its tag (below the number of parameters) or to the editor's own work
// (higher tags); numeric attributes are expressions over the skin's CONSTANTS. Controls and parameters
// are kept in step both ways: a control the user moves goes to the host as automation (with begin/end
// gestures), and a parameter changed by anyone, on any thread, moves its control at the next idle.
//
// Threads: setParameter and postRefresh may be called from any thread (hosts automate from their audio
// thread); they only store into lock-free hand-overs (a flag per parameter and a ring of 256 tags with
// a single writer and a single reader) that idle drains on the user-interface thread. Everything else
// runs on the user-interface thread.
//
// Skin file elements, each with its attributes (numbers are expressions, `x`, `y`, `w`, `h` the
// rectangle; letter case of names is ignored):
//   CONSTANTS                 its text: names and assignments, numbered like an enumeration
//   background filename       the window: its size and picture; must come before every control
//   update src dst [fromParam]          moving control src also sets control dst
//   slider x y len id bitmap_handle [style bitmap_bk xoff yoff finestep default]
//   knob x y w h id [stackbmp bitmap_handle bitmap_bk xoff yoff transparent finestep default]
//   onoff x y id bitmap_handle [default]                off image above the on image
//   multibitmap x y id states bitmap                     one of `states` stacked images
//   autodisp x y w h id link [style bitmap_bk]           parameter `link`'s text without its unit
//   display x y w h id [style bitmap_bk onofflike]       a text the editor sets; a toggle with onofflike
//   anydisp x y w h [style bitmap_bk]                    the text of the control under the mouse
//   optionmenu x y w h id [style bitmap_bk bitmap_bk_active] <list><entry>A</entry>...</list>
//   skinselector x y w h [style bitmap_bk bitmap_bk_active]
//   vswitch, hswitch x y id entries bitmap_handle [default]
//   kick x y id bitmap_handle [transparent]
//   about x y w h bitmap_pop                             a click shows the picture over the window
//   vumeter x y id leds style bitmap_off bitmap_on
//   wizard x y w h source [style bitmap_bk bitmap_bk_active]
//   DispVMouse x y w h id param [mmul mdiv style bitmap_bk]
// Displays, menus and wizards also take `font` (0..7), `fontsize` (pixels; overrides the font
// number's size, for skins drawn at twice the resolution), `halign` (0 left, 1 centre, 2 right),
// `txtface` (1 bold, 2 italic, 4 underline), `transparent` (show the window's picture behind) and the
// colours `fontcolor`, `backcolor`, `framecolor`, `shadowcolor` as hexadecimal RRGGBB.
#include "editor/controls/CustomControls.h"
#include "editor/expr/expr.h"
#include "editor/skin/MessageSink.h"
#include "editor/skin/wizard.h"
#include "editor/xml/xnode.h"
#include "gui/Controls.h"
#include "gui/GUIEditor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace brondel {

// Tags of the editor's own controls.
constexpr std::int32_t kTagAnyDisplay = 980;
constexpr std::int32_t kTagSkinSelector = 999;
constexpr std::int32_t kTagFirstWizard = 1000;
constexpr int kMaxWizards = 4;
constexpr std::int32_t kTagFirstAbout = 1020;
constexpr int kMaxAbouts = 4;
// Pixel coordinates and sizes are kept within this (a skin's numbers are outside input).
constexpr int kMaxSkinCoordinate = 16384;
// A skin with more controls than this has the rest left out.
constexpr int kMaxSkinControls = 4096;
// Messages of one load beyond this are counted in one last message instead of shown one by one.
constexpr int kMaxSkinMessages = 12;

struct skinUpdateRule {
    std::int32_t sourceTag;
    std::int32_t destinationTag;
    std::int32_t sourceParameter; // -1: the source control's own value
};

// One element's attributes as the builders read them. Lookup ignores letter case and answers the
// first match; names keep at most 63 characters, values 127.
class skinAttributes {
public:
    static constexpr std::size_t kNameSize = 64;
    static constexpr std::size_t kValueSize = 128;

    explicit skinAttributes(const xnode* element);
    // The value; "" for an attribute written without one; null when there is none of that name.
    const char* find(const char* name) const;
    // The element's text, or "".
    const char* text() const;
    const xnode* element() const { return element_; }

private:
    struct Attribute {
        char name[kNameSize];
        char value[kValueSize];
    };
    std::vector<Attribute> list_;
    const xnode* element_;
};

// What exists while one load runs: the bitmap cache, the skin's paths, the expression variables and
// the messages for the user.
class skinContext : public MessageList {
public:
    skinContext() = default;
    ~skinContext() override; // the cache's references go
    skinContext(const skinContext&) = delete;
    skinContext& operator=(const skinContext&) = delete;

    // The bitmap of a file in the skin folder; loaded once per name (letter case aside) and held by the
    // cache until the load ends (controls take references of their own). Null, with a message under
    // `caption`, when the name leaves the skin folder or the file cannot be read.
    gui::CBitmap* bitmap(const char* fileName, const char* caption);

    char skinFile[260] = {};
    char skinFolder[260] = {};
    bool backgroundOnly = false;
    void* parentWindow = nullptr;
    exprVariables variables;
    int controlsBuilt = 0;

private:
    std::vector<std::pair<std::string, gui::CBitmap*>> cache_;
};

// Reads one element's attributes with the messages a skin author needs: a missing required attribute
// or a number that does not evaluate gives its message and makes the reading fail (the element is then
// skipped).
class skinReader {
public:
    skinReader(const char* elementName, const skinAttributes& attributes, skinContext& context)
        : element_(elementName), attributes_(attributes), context_(context) {}

    bool number(const char* name, double& value);
    // Truncated toward zero; `pixels` keeps it within the coordinate range.
    bool integer(const char* name, int& value, bool pixels = true);
    // Absent: the default, and true.
    bool optionalInteger(const char* name, int& value, int fallback, bool pixels = true);
    bool optionalNumber(const char* name, double& value, double fallback);
    bool text(const char* name, const char*& value);
    const char* optionalText(const char* name) const { return attributes_.find(name); }
    // True when the text begins with y, Y or 1.
    static bool flag(const char* text) {
        return text && (text[0] == 'y' || text[0] == 'Y' || text[0] == '1');
    }
    // x, y, w, h as a rectangle (w and h at least 0).
    bool rectangle(gui::CRect& r);
    // A bitmap attribute: required (null, with its message, when missing or unloadable) or optional
    // (null when absent; `failed` when given but unloadable).
    gui::CBitmap* requiredBitmap(const char* name, const char* caption);
    gui::CBitmap* optionalBitmap(const char* name, const char* caption, bool& failed);

    const char* element() const { return element_; }
    skinContext& context() { return context_; }
    const skinAttributes& attributes() const { return attributes_; }

private:
    const char* element_;
    const skinAttributes& attributes_;
    skinContext& context_;
};

class xmlGuiEditor : public gui::AEffGUIEditor, public gui::CControlListener {
public:
    // Runs the size pass, so that the host learns the window's size before it opens one. Skins are
    // looked for in `skinsFolderOverride` when given (tests, benchmarks), else in the skins folder.
    explicit xmlGuiEditor(vst::AudioEffect* plugin, const char* skinsFolderOverride = nullptr);
    ~xmlGuiEditor() override;

    bool open(void* parentWindow) override;
    void close() override;
    void idle() override;
    // Any thread. Index -1 refreshes every control.
    void setParameter(vst::int32 index, float value) override;
    void valueChanged(gui::CDrawContext* context, gui::CControl* control) override;
    void controlBeginEdit(gui::CControl* control) override;
    void controlEndEdit(gui::CControl* control) override;

    // ---- hooks for the program editor, in this order ----
    // A parameter's controls were brought up to date at idle (user-interface thread).
    virtual void afterParameterUpdate(int index, float value) {}
    // A control that is no parameter, wizard or skin selector changed.
    virtual void controlChanged(gui::CDrawContext* context, gui::CControl* control) {}
    // A `vumeter` element was built (its tag is -1 until the hook gives it one).
    virtual void registerMeter(int id, gui::CVuMeter* meter) {}
    // An `optionmenu` without child elements wants its entries.
    virtual void fillMenu(gui::COptionMenu* menu, int id) {}
    // Builds one element; answers whether it made something. An override handles its own names and
    // hands every other one back here.
    virtual bool buildElement(const char* name, const skinAttributes& attributes, skinContext& context);
    // Any thread: the control of this tag must be drawn again at the next idle. A full ring (one place
    // stays free) drops the tag, and so does a tag equal to the last one still waiting.
    virtual void postRefresh(int index);

    // ---- for tests and the program editor ----
    bool editorIsOpen() const { return open_.load(std::memory_order_relaxed); }
    int numParameters() const { return numParams_; }
    gui::CBitmap* background() const { return background_.get(); }
    const std::vector<std::string>& skinNames() const { return skinNames_; }
    // The folder name of the skin the last load read.
    const std::string& skinName() const { return chosenSkin_; }
    const char* skinsFolder() const;
    CDisplay* anyDisplay() const { return anyDisplay_; }
    const std::vector<CParamDisplayLink*>& linkedDisplays() const { return linkedDisplays_; }
    const std::vector<CMultiBitmap*>& multibitmaps() const { return multibitmaps_; }
    const std::vector<skinUpdateRule>& updateRules() const { return updateRules_; }
    const std::vector<std::int32_t>& menuParameters() const { return menuParameters_; }
    const std::vector<wizardEntry>& wizardEntries() const { return wizardEntries_; }
    int wizardCount() const { return wizardCount_; }
    int aboutCount() const { return aboutCount_; }
    // The messages of the last open, in order, as they were shown.
    const std::vector<MessageList::Message>& lastMessages() const { return lastMessages_; }
    // The first control of a tag, or null.
    gui::CControl* findControl(std::int32_t tag) const;

protected:
    // One load: find the skin, read it and build its elements (only `background` in the size pass).
    // False when the file cannot be read or its root is not GUI.
    bool load(skinContext& context);
    // What every control gets after it is built, as the element table says.
    void addToFrame(gui::CControl* control, skinContext& context);
    void takeParameterValue(gui::CControl* control, int id);
    bool takeDefault(gui::CControl* control, skinReader& reader);
    // The text-display settings of displays, menus and wizards.
    bool applyTextSettings(gui::CParamDisplay* display, skinReader& reader);
    bool isParameter(std::int32_t tag) const { return tag >= 0 && tag < numParams_; }
    bool isMenuParameter(std::int32_t tag) const;

    vst::AudioEffect* plugin() const { return effect; }

private:
    bool buildBackground(skinReader& r);
    bool buildSlider(skinReader& r);
    bool buildKnob(skinReader& r);
    bool buildOnOff(skinReader& r);
    bool buildMultiBitmap(skinReader& r);
    bool buildAutoDisplay(skinReader& r);
    bool buildDisplay(skinReader& r);
    bool buildAnyDisplay(skinReader& r);
    bool buildOptionMenu(skinReader& r);
    bool buildSkinSelector(skinReader& r);
    bool buildSwitch(skinReader& r, bool horizontal);
    bool buildKick(skinReader& r);
    bool buildAbout(skinReader& r);
    bool buildVuMeter(skinReader& r);
    bool buildWizard(skinReader& r);
    bool buildDispVMouse(skinReader& r);
    bool buildUpdate(skinReader& r);

    void findSkin(skinContext& context);
    void clearLists();
    void showMessages(const MessageList& messages);
    // Brings the controls of the parameters whose bits are set (or of all, `all`) up to date.
    void followParameters(const std::uint32_t* pending, bool all);
    void applyUpdateRules(std::int32_t sourceTag, float sourceValue, bool fromParameter);
    // Answers whether any parameter was brought up to date.
    bool drainParameters();
    void drainRefreshRing();
    void updateAnyDisplay(bool parametersChanged);
    void sizePass();
    void chooseSkin(gui::COptionMenu* menu);

    int numParams_;
    std::string skinsFolderOverride_;
    std::string chosenSkin_;
    gui::BitmapRef background_;
    std::vector<CParamDisplayLink*> linkedDisplays_;
    std::vector<CMultiBitmap*> multibitmaps_;
    std::vector<skinUpdateRule> updateRules_;
    std::vector<std::int32_t> menuParameters_;
    int wizardCount_ = 0;
    std::vector<wizardEntry> wizardEntries_;
    int aboutCount_ = 0;
    gui::CSplashScreen* abouts_[kMaxAbouts] = {};
    std::vector<std::string> skinNames_;
    CDisplay* anyDisplay_ = nullptr;
    std::vector<MessageList::Message> lastMessages_;
    gui::CControl* anyDisplaySource_ = nullptr;

    std::atomic<bool> open_{false};
    // Parameters changed since the last idle, one bit each, set by any thread.
    std::unique_ptr<std::atomic<std::uint32_t>[]> pending_;
    int pendingWords_ = 0;
    std::vector<std::uint32_t> snapshot_; // idle's copy of the bits
    std::vector<std::uint32_t> done_;
    std::atomic<bool> refreshAll_{false};
    // The refresh ring: the writer owns `ringWrite_`, the reader `ringRead_`.
    std::atomic<std::int32_t> ring_[256];
    std::atomic<std::uint8_t> ringWrite_{0};
    std::atomic<std::uint8_t> ringRead_{0};
};

} // namespace brondel
