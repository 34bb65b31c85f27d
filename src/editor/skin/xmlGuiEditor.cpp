/*
 * Builds an editor window from a skin's XML file and keeps its controls and the plug-in's
 * parameters in step. A quiet pass at construction finds the window size; opening then finds the
 * skin, builds its elements in file order and shows the collected messages at the end. Builders
 * hand their controls to the frame and keep plain pointers in side lists, which must be emptied
 * when the frame goes. Parameter changes and redraw requests are posted through atomics and taken
 * up in idle; user edits travel the other way through valueChanged. Update rules copy values
 * between controls on both paths.
 */
#include "editor/skin/xmlGuiEditor.h"

#include "editor/TextChars.h"
#include "model/Folders.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brondel {

namespace {

constexpr const char* kSkinErrorCaption = "Skin Error";
constexpr const char* kBitmapCaption = "Bitmap not found";
constexpr const char* kKoskinBitmapCaption = "KOSKIN: Bitmap not found";
constexpr const char* kSkinFileName = "skin.xml";
constexpr const char* kDefaultSkin = "skin";
// The window when no skin gave one.
constexpr int kFallbackWidth = 480;
constexpr int kFallbackHeight = 240;

// Copies at most size - 1 characters and always ends the text: with size 8, kParamCutoff is kept
// as kParamC. A null text gives an empty string. size must be at least 1, since size - 1 would
// wrap round at 0.
void copyBounded(char* out, std::size_t size, const char* text) {
    std::size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = 0;
}

bool sameName(const char* a, const char* b) {
    return xmlNameEquals(a, b, true);
}

// A bitmap name must stay inside the skin folder: no absolute path, drive, or ".." component.
bool staysInSkinFolder(const char* name) {
    // An empty name is refused as well: joined to the folder it would name the folder itself.
    if (!name || !*name || platform::isSeparator(name[0])) return false;
    // Refuses C:a.bmp as well as C:/a.bmp. Reading name[1] is in bounds because the name is not
    // empty; at worst it is the closing null.
    if (text::isLetter(name[0]) && name[1] == ':') return false;
    for (const char* p = name; *p;) {
        const char* start = p;
        while (*p && !platform::isSeparator(*p)) ++p;
        // Only a component of exactly two dots is refused: img/../a.bmp fails, while a..bmp
        // passes.
        if (p - start == 2 && start[0] == '.' && start[1] == '.') return false;
        if (*p) ++p;
    }
    return true;
}

// Skins made on Windows may spell a file name in another letter case than the file system does.
bool findCaseBlind(const char* folder, const char* name, char* found, std::size_t size) {
    // listFolder takes a plain function and a user pointer, so what the lambda needs travels in
    // this struct. The callback cannot stop the listing; hit makes the first matching file stand.
    struct Search {
        const char* name;
        char* found;
        std::size_t size;
        bool hit = false;
    } search{name, found, size};
    platform::listFolder(
        folder,
        [](void* user, const char* entry, bool isFolder) {
            auto* s = static_cast<Search*>(user);
            if (!s->hit && !isFolder && sameName(entry, s->name)) {
                copyBounded(s->found, s->size, entry);
                s->hit = true;
            }
        },
        &search);
    return search.hit;
}

} // namespace

// ---- skinAttributes ----

skinAttributes::skinAttributes(const xnode* element) : element_(element) {
    // A null element gives an empty list, and text() then answers with an empty string.
    if (!element) return;
    for (const xattr* a = element->attributes; a; a = a->next) {
        // Names and values are cut to fit their fixed buffers, kNameSize - 1 and kValueSize - 1
        // characters. The element itself is kept as a pointer, for text() and for menu entries, so
        // the tree must outlive this object.
        Attribute at;
        copyBounded(at.name, kNameSize, a->name);
        copyBounded(at.value, kValueSize, a->value);
        list_.push_back(at);
    }
}

// When an attribute is written twice the first one counts. The pointer returned leads into list_,
// so it lasts no longer than this object.
const char* skinAttributes::find(const char* name) const {
    for (const Attribute& a : list_)
        if (sameName(a.name, name)) return a.value;
    return nullptr;
}

const char* skinAttributes::text() const {
    return element_ && element_->text ? element_->text : "";
}

// ---- skinContext ----

skinContext::~skinContext() {
    // Gives up the cache's reference to each bitmap. Whatever still draws one needs a reference of
    // its own by then, because the context ends with open or with the size pass.
    for (auto& entry : cache_)
        if (entry.second) entry.second->forget();
}

// Each name is tried once per load. The result is cached even when it is null, so a missing
// picture used by ten controls is looked for once but reported ten times, with the caption of each
// use. Names that differ only in letter case share one bitmap. The reference stays with the cache.
gui::CBitmap* skinContext::bitmap(const char* fileName, const char* caption) {
    const char* name = fileName ? fileName : "";
    for (auto& entry : cache_)
        if (sameName(entry.first.c_str(), name)) {
            if (!entry.second) message(name, caption);
            return entry.second;
        }
    gui::CBitmap* loaded = nullptr;
    if (!staysInSkinFolder(name)) {
        char text[512];
        std::snprintf(text, sizeof text, "%s (bitmaps are read from the skin's own folder only)", name);
        message(text, caption);
    } else if (std::strlen(skinFolder) + 1 + std::strlen(name) >= sizeof skinFolder) {
        // Folder, separator, name and closing null must fit into a buffer the size of skinFolder;
        // a name too long for that is reported and not cut, since a cut path would name another
        // file.
        message(name, caption);
    } else {
        char path[sizeof skinFolder];
        joinPaths(path, {skinFolder, name}, sizeof path);
        loaded = gui::CBitmap::load(path);
        // The spelling as written is tried first, and the folder is listed only when that fails.
        // The name may contain subfolders, so the joined path is split again and just its last
        // part is matched without regard to case.
        if (!loaded) {
            char folder[sizeof path], file[sizeof path], actual[sizeof path];
            folderOfPath(path, folder, sizeof folder);
            fileOfPath(path, file, sizeof file);
            if (findCaseBlind(folder, file, actual, sizeof actual)) {
                joinPaths(path, {folder, actual}, sizeof path);
                loaded = gui::CBitmap::load(path);
            }
        }
        if (!loaded) message(name, caption);
    }
    cache_.emplace_back(name, loaded);
    return loaded;
}

// ---- skinReader ----

bool skinReader::number(const char* name, double& value) {
    // A missing attribute and an expression that cannot be evaluated each leave a message here, so
    // callers return at once without adding their own. value is written only on success.
    const char* text = attributes_.find(name);
    char message[256];
    if (!text) {
        std::snprintf(message, sizeof message, "Missing tag %s for object %s", name, element_);
        context_.message(message, kSkinErrorCaption);
        return false;
    }
    std::size_t position = 0;
    double v = 0;
    if (!exprAssignOrEvaluate(context_.variables, text, position, v)) {
        std::snprintf(message, sizeof message, "Error calculating value of tag %s for object %s", name,
                      element_);
        context_.message(message, kSkinErrorCaption);
        return false;
    }
    value = v;
    return true;
}

// Pixel values are clamped to plus or minus kMaxSkinCoordinate, which bounds the sums that
// builders form from them, such as x + len. Ids, styles and counts are read with pixels false and
// come through unclamped.
bool skinReader::integer(const char* name, int& value, bool pixels) {
    double v;
    if (!number(name, v)) return false;
    const std::int32_t i = exprToInt(v);
    value = pixels ? std::clamp<std::int32_t>(i, -kMaxSkinCoordinate, kMaxSkinCoordinate) : i;
    return true;
}

// Leaving the attribute out is no error, but writing one that cannot be evaluated is: the fallback
// does not stand in for a bad expression. optionalNumber keeps the same rule.
bool skinReader::optionalInteger(const char* name, int& value, int fallback, bool pixels) {
    if (!attributes_.find(name)) {
        value = fallback;
        return true;
    }
    return integer(name, value, pixels);
}

bool skinReader::optionalNumber(const char* name, double& value, double fallback) {
    if (!attributes_.find(name)) {
        value = fallback;
        return true;
    }
    return number(name, value);
}

// value points into the attribute copies, so it must not be kept beyond the element being built.
// It is null when the answer is false.
bool skinReader::text(const char* name, const char*& value) {
    value = attributes_.find(name);
    if (value) return true;
    char message[256];
    std::snprintf(message, sizeof message, "Missing tag %s for object %s", name, element_);
    context_.message(message, kSkinErrorCaption);
    return false;
}

bool skinReader::rectangle(gui::CRect& r) {
    int x, y, w, h;
    // The chain stops at the first bad attribute, so an element with several of them gives one
    // message. A negative width or height becomes 0 below instead of turning the rectangle inside
    // out.
    if (!integer("x", x) || !integer("y", y) || !integer("w", w) || !integer("h", h)) return false;
    r = gui::CRect::fromSize(x, y, std::max(0, w), std::max(0, h));
    return true;
}

// Null means that a message has been given, either here for the missing attribute or by the
// context for the missing picture, so builders can leave without a word.
gui::CBitmap* skinReader::requiredBitmap(const char* name, const char* caption) {
    const char* file;
    if (!text(name, file)) return nullptr;
    return context_.bitmap(file, caption);
}

// Null has two meanings, and failed tells them apart: false when the attribute is absent, true
// when it names a bitmap that could not be had. Builders go on in the first case and leave the
// element out in the second.
gui::CBitmap* skinReader::optionalBitmap(const char* name, const char* caption, bool& failed) {
    failed = false;
    const char* file = attributes_.find(name);
    if (!file) return nullptr;
    gui::CBitmap* b = context_.bitmap(file, caption);
    failed = b == nullptr;
    return b;
}

// ---- the editor ----

xmlGuiEditor::xmlGuiEditor(vst::AudioEffect* plugin, const char* skinsFolderOverride)
    : AEffGUIEditor(plugin), numParams_(plugin ? std::max(0, plugin->getAeffect()->numParams) : 0),
      skinsFolderOverride_(skinsFolderOverride ? skinsFolderOverride : "") {
    // One bit per parameter, rounded up to whole words: 84 parameters give (84 + 31) / 32 = 3. The
    // max below gives a plug-in without parameters an array as well.
    pendingWords_ = (numParams_ + 31) / 32;
    pending_ =
        std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(std::max(1, pendingWords_)));
    for (int i = 0; i < pendingWords_; ++i) pending_[i].store(0, std::memory_order_relaxed);
    // Working copies of the same shape as pending_, allocated here so that idle does not have to
    // allocate them each time.
    snapshot_.assign(static_cast<std::size_t>(pendingWords_), 0);
    done_.assign(static_cast<std::size_t>(pendingWords_), 0);
    for (auto& slot : ring_) slot.store(-1, std::memory_order_relaxed);
    // Gives rect a size before the host asks for one. It looks through the skins folder, so
    // skinsFolderOverride_ must be set by now.
    sizePass();
}

xmlGuiEditor::~xmlGuiEditor() {
    // Closing turns new posts away and empties the side lists before the members they use are
    // destroyed.
    if (frame) close();
}

const char* xmlGuiEditor::skinsFolder() const {
    return skinsFolderOverride_.empty() ? brondel::skinsFolder() : skinsFolderOverride_.c_str();
}

void xmlGuiEditor::sizePass() {
    // Quiet: a plug-in being scanned by a host must not stop at a message box. The full load at open
    // tells the user what is wrong.
    skinContext context;
    // load then visits background elements alone, and buildBackground creates no frame, so this
    // pass can also run while a window is open, as it does from chooseSkin.
    context.backgroundOnly = true;
    // Zeroed so that the test below can tell a skin without a usable background from one that gave
    // a size. The messages collected in context are dropped with it.
    rect = {};
    // findSkin appends to this list, so a second pass would otherwise list each skin twice.
    skinNames_.clear();
    load(context);
    if (rect.right <= 0 || rect.bottom <= 0) {
        rect.right = kFallbackWidth;
        rect.bottom = kFallbackHeight;
    }
}

void xmlGuiEditor::findSkin(skinContext& context) {
    char setting[platform::kMaxPath] = {};
    // The setting counts only if it matches a folder that holds a skin file. Otherwise
    // kDefaultSkin is chosen, whether or not that folder exists; if it does not, load reports the
    // file it could not read.
    std::string wanted = kDefaultSkin;
    if (platform::readSetting("skin", setting) && setting[0]) wanted = setting;

    struct Listing {
        const char* folder;
        std::vector<std::string>* names;
    } listing{skinsFolder(), &skinNames_};
    platform::listFolder(
        listing.folder,
        [](void* user, const char* name, bool isFolder) {
            auto* l = static_cast<Listing*>(user);
            // The 10 stands for two separators and the eight characters of skin.xml. The closing
            // null has to fit too, hence the >=; a folder whose path would be longer is passed
            // over.
            if (!isFolder || std::strlen(l->folder) + std::strlen(name) + 10 >= platform::kMaxPath) return;
            char file[platform::kMaxPath];
            joinPaths(file, {l->folder, name, kSkinFileName}, sizeof file);
            // A folder counts as a skin when its skin.xml can be opened; the contents are not
            // looked at here.
            if (std::FILE* f = platform::openFile(file, "rb")) {
                std::fclose(f);
                l->names->emplace_back(name);
            }
        },
        &listing);
    // The file system's order differs between machines; the menu should not.
    std::sort(skinNames_.begin(), skinNames_.end(), [](const std::string& a, const std::string& b) {
        // Letter case is ignored, and a name that is the beginning of another comes first: blue,
        // Blue2, red.
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            const char x = text::lower(a[i]), y = text::lower(b[i]);
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    });
    chosenSkin_ = kDefaultSkin;
    for (const std::string& name : skinNames_)
        if (sameName(name.c_str(), wanted.c_str())) chosenSkin_ = name;
    // skinFile is built from skinFolder, so these two lines must keep their order.
    joinPaths(context.skinFolder, {skinsFolder(), chosenSkin_.c_str()}, sizeof context.skinFolder);
    joinPaths(context.skinFile, {context.skinFolder, kSkinFileName}, sizeof context.skinFile);
}

bool xmlGuiEditor::load(skinContext& context) {
    findSkin(context);
    char error[kXmlErrorSize] = {};
    XnodePtr root(xnodeParseFile(context.skinFile, error));
    if (!root) {
        char message[kXmlErrorSize + platform::kMaxPath + 16];
        std::snprintf(message, sizeof message, "File %s\\%s", context.skinFile, error);
        context.message(message, "Error reading an XML file");
        return false;
    }
    if (!sameName(root->name, "GUI")) {
        context.message("<GUI> node missing", "XML error");
        return false;
    }
    // Elements are built in file order, so constants must stand before the elements that use them
    // and the background before the controls. The answer of buildElement is not used: an element
    // that fails is left out and the rest still load.
    for (const xnode* child = root->children; child; child = child->next) {
        // The size pass skips CONSTANTS too. It can, because a background's filename is taken as
        // plain text and not as an expression.
        if (context.backgroundOnly && !sameName(child->name, "background")) continue;
        skinAttributes attributes(child);
        buildElement(child->name, attributes, context);
    }
    return true;
}

// Called before a skin is read and before the base class closes the window. The pointers dropped
// here are not owned; the controls belong to the frame. rect is left alone, because the host may
// ask for the size while no window is open.
void xmlGuiEditor::clearLists() {
    linkedDisplays_.clear();
    multibitmaps_.clear();
    updateRules_.clear();
    menuParameters_.clear();
    skinNames_.clear();
    wizardCount_ = 0;
    wizardEntries_.clear();
    aboutCount_ = 0;
    std::fill(std::begin(abouts_), std::end(abouts_), nullptr);
    anyDisplay_ = nullptr;
    anyDisplaySource_ = nullptr;
    background_.reset(nullptr);
}

// Answers whether the skin loaded, not whether there is a window: after a failed load an empty
// frame is still open.
bool xmlGuiEditor::open(void* parentWindow) {
    if (frame) close();
    AEffGUIEditor::open(parentWindow);
    // Also empties the skin names left by the size pass, to which findSkin would otherwise append
    // the same names again.
    clearLists();
    // The size known to the host so far, kept because load overwrites rect.
    const vst::ERect reported = rect;

    skinContext context;
    context.parentWindow = parentWindow;
    const bool loaded = load(context);
    if (!frame) {
        // Nothing could be built: an empty window of the size the host made room for, so that the
        // messages have somewhere to appear.
        frame = new gui::CFrame(gui::CRect(0, 0, rect.right, rect.bottom), parentWindow, this);
        frame->setBackgroundColor({32, 34, 38, 0});
    } else if (background_) {
        rect.left = rect.top = 0;
        rect.right = static_cast<vst::int16>(background_->getWidth());
        rect.bottom = static_cast<vst::int16>(background_->getHeight());
    }
    if (rect.right != reported.right || rect.bottom != reported.bottom) {
        // The skin changed since the host asked for the size: ask it to make room.
        if (auto* x = dynamic_cast<vst::AudioEffectX*>(effect)) {
            // The host is given the answer of getRect, the same source it asks itself, and not
            // rect directly.
            vst::ERect* scaled = nullptr;
            getRect(&scaled);
            if (scaled) x->sizeWindow(scaled->right, scaled->bottom);
        }
    }

    // Whatever was posted while closed is stale; the first idle brings every control in step.
    ringRead_.store(ringWrite_.load(std::memory_order_acquire), std::memory_order_release);
    // Posts are turned away while open_ is false, which is why the queues are emptied before it is
    // set. refreshAll_ then makes up for the changes that were missed.
    for (int i = 0; i < pendingWords_; ++i) pending_[i].store(0, std::memory_order_relaxed);
    refreshAll_.store(true, std::memory_order_release);
    open_.store(true, std::memory_order_release);

    frame->redraw();
    showMessages(context);
    return loaded;
}

void xmlGuiEditor::showMessages(const MessageList& list) {
    // Keeps the whole list, including the messages beyond the limit that are not shown.
    lastMessages_ = list.messages;
    const int n = static_cast<int>(list.messages.size());
    for (int i = 0; i < n && i < kMaxSkinMessages; ++i)
        platform::messageBox(list.messages[i].text.c_str(), list.messages[i].caption.c_str());
    // If the limit were 10 and there were 13 messages, ten boxes would appear and one more saying
    // that 3 were not shown.
    if (n > kMaxSkinMessages) {
        char text[160];
        std::snprintf(text, sizeof text, "%d further messages about this skin were not shown.",
                      n - kMaxSkinMessages);
        platform::messageBox(text, kSkinErrorCaption);
    }
}

void xmlGuiEditor::close() {
    // Comes first, so that new posts are turned away while the lists are being emptied.
    open_.store(false, std::memory_order_release);
    // clearLists empties the skin names too, but they do not depend on the window, so they are
    // saved round the call.
    const std::vector<std::string> names = skinNames_;
    clearLists();
    skinNames_ = names;
    AEffGUIEditor::close();
}

// ---- building ----

void xmlGuiEditor::addToFrame(gui::CControl* control, skinContext& context) {
    // From here on the frame owns the control, which is why callers pass a released pointer. The
    // count is what buildElement holds against kMaxSkinControls.
    frame->addView(control);
    ++context.controlsBuilt;
}

void xmlGuiEditor::takeParameterValue(gui::CControl* control, int id) {
    // A control whose tag is no parameter keeps the value it was constructed with.
    if (isParameter(id) && effect) control->setValue(effect->getParameter(id));
}

bool xmlGuiEditor::takeDefault(gui::CControl* control, skinReader& reader) {
    double d;
    // Without the attribute the default is the middle, 0.5. False means a bad expression, which
    // has been reported.
    if (!reader.optionalNumber("default", d, 0.5)) return false;
    control->setDefaultValue(static_cast<float>(d));
    return true;
}

bool xmlGuiEditor::applyTextSettings(gui::CParamDisplay* display, skinReader& r) {
    // All four numbers are read before any is applied, so a bad one leaves the display unchanged.
    // The fallbacks are the display's present settings.
    int font, size, align, face;
    if (!r.optionalInteger("font", font, display->getFont(), false) ||
        !r.optionalInteger("fontsize", size, display->getFontSize()) ||
        !r.optionalInteger("halign", align, display->getHoriAlign(), false) ||
        !r.optionalInteger("txtface", face, display->getTxtFace(), false))
        return false;
    display->setFont(font);
    display->setFontSize(std::clamp(size, 0, 512));
    display->setHoriAlign(align);
    display->setTxtFace(face);
    // The presence of the attribute turns this on; its value is not read. With the view's top left
    // corner as offset, the part of the window picture that is drawn is the one lying under the
    // display.
    if (r.optionalText("transparent") && background_) {
        display->setBackground(background_.get());
        display->setBackOffset(display->getViewSize().topLeft());
    }
    auto colour = [&](const char* name, void (gui::CParamDisplay::*set)(gui::CColor)) {
        // Read as hexadecimal, so #ff8000 and ff8000 give the same colour, and text without
        // hexadecimal digits gives 0. Without the attribute the display keeps its own colour.
        const char* text = r.optionalText(name);
        if (!text) return;
        if (*text == '#') ++text; // as web colours are written
        (display->*set)(gui::CColor::fromRGB(static_cast<std::uint32_t>(std::strtoul(text, nullptr, 16))));
    };
    colour("fontcolor", &gui::CParamDisplay::setFontColor);
    colour("backcolor", &gui::CParamDisplay::setBackColor);
    colour("framecolor", &gui::CParamDisplay::setFrameColor);
    colour("shadowcolor", &gui::CParamDisplay::setShadowColor);
    return true;
}

bool xmlGuiEditor::isMenuParameter(std::int32_t tag) const {
    // Menus of the parameters listed here hold an entry number instead of a value in 0..1, so
    // whoever reads or sets them has to convert.
    return std::find(menuParameters_.begin(), menuParameters_.end(), tag) != menuParameters_.end();
}

bool xmlGuiEditor::buildElement(const char* name, const skinAttributes& attributes, skinContext& context) {
    skinReader r(name, attributes, context);
    // Constants, the background and update rules are handled before the frame test below, so they
    // may stand ahead of any frame. An error in a constants block is reported and does not stop
    // the load.
    if (sameName(name, "CONSTANTS")) {
        for (const std::string& e : exprConstantsBlock(context.variables, attributes.text()))
            context.message(e.c_str(), kExprParserErrorCaption);
        return true;
    }
    if (sameName(name, "background")) return buildBackground(r);
    if (sameName(name, "update")) return buildUpdate(r);

    struct Builder {
        const char* name;
        bool (xmlGuiEditor::*build)(skinReader&);
    };
    // The two switches have no function here because buildSwitch takes a second argument. They are
    // listed so that their names are known and the frame and count tests apply to them as well.
    static const Builder builders[] = {
        {"slider", &xmlGuiEditor::buildSlider},
        {"knob", &xmlGuiEditor::buildKnob},
        {"onoff", &xmlGuiEditor::buildOnOff},
        {"multibitmap", &xmlGuiEditor::buildMultiBitmap},
        {"autodisp", &xmlGuiEditor::buildAutoDisplay},
        {"display", &xmlGuiEditor::buildDisplay},
        {"anydisp", &xmlGuiEditor::buildAnyDisplay},
        {"optionmenu", &xmlGuiEditor::buildOptionMenu},
        {"skinselector", &xmlGuiEditor::buildSkinSelector},
        {"vswitch", nullptr},
        {"hswitch", nullptr},
        {"kick", &xmlGuiEditor::buildKick},
        {"about", &xmlGuiEditor::buildAbout},
        {"vumeter", &xmlGuiEditor::buildVuMeter},
        {"wizard", &xmlGuiEditor::buildWizard},
        {"DispVMouse", &xmlGuiEditor::buildDispVMouse},
    };
    const Builder* builder = nullptr;
    for (const Builder& b : builders)
        if (sameName(name, b.name)) builder = &b;
    if (!builder) return false; // not ours: left out without a word

    char message[256];
    // Builders rely on this test: during a load the frame is created together with background_, so
    // buildAbout can use background_ without checking it.
    if (!frame) {
        std::snprintf(message, sizeof message,
                      "Object %s comes before the background element and is left out", name);
        context.message(message, kSkinErrorCaption);
        return false;
    }
    if (context.controlsBuilt >= kMaxSkinControls) {
        // Equality holds for the first element over the limit only, because the count is then
        // raised past it and later elements fall through to the plain return.
        if (context.controlsBuilt == kMaxSkinControls) {
            std::snprintf(message, sizeof message,
                          "The skin has more than %d controls; the rest are left out", kMaxSkinControls);
            context.message(message, kSkinErrorCaption);
            ++context.controlsBuilt; // said once
        }
        return false;
    }
    // Must come before the call through the table, whose pointer is null for both switches.
    if (sameName(name, "vswitch")) return buildSwitch(r, false);
    if (sameName(name, "hswitch")) return buildSwitch(r, true);
    return (this->*builder->build)(r);
}

bool xmlGuiEditor::buildBackground(skinReader& r) {
    skinContext& context = r.context();
    const char* file = r.optionalText("filename");
    if (!file) return false;
    if (context.backgroundOnly) {
        // The size is all the host needs now; the header tells it without decoding the picture.
        char path[sizeof context.skinFolder];
        // The same tests as in skinContext::bitmap, repeated because readBmpSize is given the path
        // without going through it.
        if (!staysInSkinFolder(file) ||
            std::strlen(context.skinFolder) + 1 + std::strlen(file) >= sizeof path)
            return false;
        joinPaths(path, {context.skinFolder, file}, sizeof path);
        int w = 0, h = 0;
        if (!gui::readBmpSize(path, w, h)) {
            gui::CBitmap* b = context.bitmap(file, kBitmapCaption); // a name in another letter case
            if (!b) return false;
            w = b->getWidth();
            h = b->getHeight();
        }
        // The order is top, left, bottom, right, so the height comes before the width.
        rect = {0, 0, static_cast<vst::int16>(h), static_cast<vst::int16>(w)};
        return true;
    }
    if (frame) {
        context.message("Only the first background element of a skin is used", kSkinErrorCaption);
        return false;
    }
    gui::CBitmap* b = context.bitmap(file, kBitmapCaption);
    if (!b) return false;
    rect = {0, 0, static_cast<vst::int16>(b->getHeight()), static_cast<vst::int16>(b->getWidth())};
    // Once frame is set, buildElement lets the remaining elements through; while it is null,
    // controls are refused.
    frame = new gui::CFrame(gui::CRect(0, 0, b->getWidth(), b->getHeight()), context.parentWindow, this);
    frame->setBackground(b);
    // Kept for the sliders and knobs without a picture of their own and for transparent texts,
    // which draw a part of it.
    background_.reset(b);
    return true;
}

bool xmlGuiEditor::buildUpdate(skinReader& r) {
    int src, dst, from;
    if (!r.integer("src", src, false) || !r.integer("dst", dst, false) ||
        !r.optionalInteger("fromParam", from, -1, false))
        return false;
    // from is -1 when fromParam is absent, and the rule then hands on the source control's value;
    // otherwise a parameter change hands on that parameter's value. The tags are not checked here,
    // as their controls may come later in the file.
    updateRules_.push_back({src, dst, from});
    return true;
}

bool xmlGuiEditor::buildSlider(skinReader& r) {
    // xoff and yoff fall back to the slider's own position. That suits the case where the window
    // picture stands in for bitmap_bk: the part drawn is then the one beneath the slider.
    int x, y, len, id, style, xoff, yoff;
    if (!r.integer("x", x) || !r.integer("y", y) || !r.integer("len", len) || !r.integer("id", id, false) ||
        !r.optionalInteger("style", style, 9, false) || !r.optionalInteger("xoff", xoff, x) ||
        !r.optionalInteger("yoff", yoff, y))
        return false;
    bool failed;
    gui::CBitmap* back = r.optionalBitmap("bitmap_bk", kBitmapCaption, failed);
    if (failed) return false;
    if (!back) back = background_.get();
    gui::CBitmap* handle = r.requiredBitmap("bitmap_handle", kBitmapCaption);
    if (!handle) return false;
    len = std::max(0, len);
    gui::CRect size;
    // The range of the handle's top or left edge. With y = 10, len = 100 and a handle 20 high it
    // runs from 10 to 90, so that the handle's lower edge stops at the end of the track, 110.
    int minPos, maxPos;
    if (style & gui::kVertical) {
        size = gui::CRect(x, y, x + handle->getWidth(), y + len);
        minPos = y;
        maxPos = y + len - handle->getHeight();
    } else {
        size = gui::CRect(x, y, x + len, y + handle->getHeight());
        minPos = x;
        maxPos = x + len - handle->getWidth();
    }
    // Held by a unique_ptr until addToFrame, so that the early return below frees the slider.
    auto slider = std::make_unique<gui::CSlider>(size, this, id, minPos, maxPos, handle, back,
                                                 gui::CPoint(xoff, yoff), style);
    double fine;
    if (!takeDefault(slider.get(), r) || !r.optionalNumber("finestep", fine, 0)) return false;
    // Asked for again because the fallback 0 does not show whether finestep was written. Without
    // it the slider keeps its own zoom factor.
    if (r.optionalText("finestep")) slider->setZoomFactor(static_cast<float>(fine));
    takeParameterValue(slider.get(), id);
    addToFrame(slider.release(), r.context());
    return true;
}

bool xmlGuiEditor::buildKnob(skinReader& r) {
    gui::CRect size;
    int id, xoff, yoff;
    if (!r.rectangle(size) || !r.integer("id", id, false)) return false;
    const bool stacked = skinReader::flag(r.optionalText("stackbmp"));
    if (!r.optionalInteger("xoff", xoff, size.left) || !r.optionalInteger("yoff", yoff, size.top))
        return false;
    bool failed;
    gui::CBitmap* back = r.optionalBitmap("bitmap_bk", kBitmapCaption, failed);
    if (failed) return false;
    if (!back) back = background_.get();
    gui::CBitmap* handle = nullptr;
    if (stacked) {
        // A knob drawn from a strip of images has nothing to show without the strip.
        handle = r.requiredBitmap("bitmap_handle", kBitmapCaption);
        if (!handle) return false;
        // The number of images is the strip's height divided by the knob's, for example 640 / 64 =
        // 10. rectangle() turns a negative h into 0, so this test covers every height that would
        // break the division.
        if (size.height() <= 0) {
            r.context().message("A knob drawn from a strip of images needs a height (tag h)",
                                kSkinErrorCaption);
            return false;
        }
    } else {
        // A plain knob may go without a handle picture, and null is then passed on. Only a picture
        // that is named and cannot be loaded stops it.
        handle = r.optionalBitmap("bitmap_handle", kBitmapCaption, failed);
        if (failed) return false;
    }
    std::unique_ptr<gui::CKnob> knob;
    if (stacked)
        knob = std::make_unique<gui::CAnimKnob>(size, this, id, handle->getHeight() / size.height(),
                                                size.height(), handle, gui::CPoint(xoff, yoff));
    else
        knob = std::make_unique<gui::CKnob>(size, this, id, back, handle, gui::CPoint(xoff, yoff));
    if (const char* t = r.optionalText("transparent")) knob->setTransparency(skinReader::flag(t));
    double fine;
    if (!takeDefault(knob.get(), r) || !r.optionalNumber("finestep", fine, 0)) return false;
    if (r.optionalText("finestep")) knob->setZoomFactor(static_cast<float>(fine));
    takeParameterValue(knob.get(), id);
    addToFrame(knob.release(), r.context());
    return true;
}

bool xmlGuiEditor::buildOnOff(skinReader& r) {
    int x, y, id;
    if (!r.integer("x", x) || !r.integer("y", y) || !r.integer("id", id, false)) return false;
    gui::CBitmap* b = r.requiredBitmap("bitmap_handle", kKoskinBitmapCaption);
    if (!b) return false;
    // The bitmap holds two images one above the other, so the button is half as high: 40 rows give
    // a button of 20.
    auto button = std::make_unique<gui::COnOffButton>(
        gui::CRect(x, y, x + b->getWidth(), y + b->getHeight() / 2), this, id, b);
    if (!takeDefault(button.get(), r)) return false;
    takeParameterValue(button.get(), id);
    addToFrame(button.release(), r.context());
    return true;
}

bool xmlGuiEditor::buildMultiBitmap(skinReader& r) {
    int x, y, id, states;
    if (!r.integer("x", x) || !r.integer("y", y) || !r.integer("id", id, false) ||
        !r.integer("states", states, false))
        return false;
    if (states < 1) {
        r.context().message("A multibitmap needs at least one state (tag states)", kSkinErrorCaption);
        return false;
    }
    gui::CBitmap* b = r.requiredBitmap("bitmap", kKoskinBitmapCaption);
    if (!b) return false;
    // Each state is one image of the strip. The height is cut to whole rows, so 100 rows and 3
    // states give 33 each. states is at least 1 here, which keeps the division valid.
    const int h = static_cast<int>(static_cast<float>(b->getHeight()) / static_cast<float>(states));
    auto control = std::make_unique<CMultiBitmap>(gui::CRect(x, y, x + b->getWidth(), y + h), b, id, states);
    multibitmaps_.push_back(control.get());
    addToFrame(control.release(), r.context());
    return true;
}

bool xmlGuiEditor::buildAutoDisplay(skinReader& r) {
    gui::CRect size;
    int id, style, link;
    if (!r.rectangle(size) || !r.integer("id", id, false) || !r.optionalInteger("style", style, 0, false) ||
        !r.integer("link", link, false))
        return false;
    // link must be a parameter because followParameters finds the display by comparing it with
    // parameter tags. id is just the display's own tag and is not tested.
    if (!isParameter(link)) {
        r.context().message("Error attempting to link a display to an invalid parameter id",
                            kSkinErrorCaption);
        return false;
    }
    bool failed;
    gui::CBitmap* back = r.optionalBitmap("bitmap_bk", kBitmapCaption, failed);
    if (failed) return false;
    auto display = std::make_unique<CParamDisplayLink>(effect, link, size, id, back, style);
    if (!applyTextSettings(display.get(), r)) return false;
    // A second pointer that owns nothing: the frame owns the display, and followParameters and
    // drainParameters reach it through this list until clearLists empties it.
    linkedDisplays_.push_back(display.get());
    addToFrame(display.release(), r.context());
    return true;
}

bool xmlGuiEditor::buildDisplay(skinReader& r) {
    gui::CRect size;
    int id, style;
    if (!r.rectangle(size) || !r.integer("id", id, false) || !r.optionalInteger("style", style, 0, false))
        return false;
    bool failed;
    gui::CBitmap* back = r.optionalBitmap("bitmap_bk", kBitmapCaption, failed);
    if (failed) return false;
    std::unique_ptr<CDisplay> display;
    // onofflike is looked at only when there is no bitmap_bk. The attribute is known to be present
    // here, so a null button means a failed load that has been reported.
    if (!back && r.optionalText("onofflike")) {
        gui::CBitmap* button = r.optionalBitmap("onofflike", kBitmapCaption, failed);
        if (!button) return false;
        display = std::make_unique<CButtonDisplay>(this, size, button, style);
    } else {
        display = std::make_unique<CDisplay>(size, back, style);
    }
    if (!applyTextSettings(display.get(), r)) return false;
    // Neither constructor is given the id, so the tag is set here, before the display joins the
    // frame.
    display->setTag(id);
    addToFrame(display.release(), r.context());
    return true;
}

bool xmlGuiEditor::buildAnyDisplay(skinReader& r) {
    gui::CRect size;
    int style;
    if (!r.rectangle(size) || !r.optionalInteger("style", style, 0, false)) return false;
    bool failed;
    gui::CBitmap* back = r.optionalBitmap("bitmap_bk", kBitmapCaption, failed);
    if (failed) return false;
    auto display = std::make_unique<CDisplay>(size, back, style);
    display->setTag(kTagAnyDisplay);
    if (!applyTextSettings(display.get(), r)) return false;
    // updateAnyDisplay writes through this pointer, so if a skin has several such displays the
    // last one gets the text.
    anyDisplay_ = display.get();
    addToFrame(display.release(), r.context());
    return true;
}

namespace {
// The entries of a menu element: its first `list` child's `entry` children. Trailing white space of an
// entry's text (the line break before its end tag) is not part of the title.
void addListEntries(gui::COptionMenu& menu, const xnode* element) {
    const xnode* list = element->children;
    while (list && !xmlNameEquals(list->name, "list", true)) list = list->next;
    // Without a list the menu stays empty; a second list would be ignored.
    if (!list) return;
    for (const xnode* e = list->children; e; e = e->next) {
        if (!xmlNameEquals(e->name, "entry", true)) continue;
        // An entry without text is added with an empty title, so the entries after it keep their
        // numbers.
        std::string title = e->text ? e->text : "";
        while (!title.empty() &&
               (title.back() == ' ' || title.back() == '\t' || title.back() == '\r' || title.back() == '\n'))
            title.pop_back();
        menu.addEntry(title.c_str());
    }
}
} // namespace

bool xmlGuiEditor::buildOptionMenu(skinReader& r) {
    gui::CRect size;
    int id, style;
    if (!r.rectangle(size) || !r.integer("id", id, false) || !r.optionalInteger("style", style, 0, false))
        return false;
    bool failed;
    gui::CBitmap* back = r.optionalBitmap("bitmap_bk", kBitmapCaption, failed);
    if (failed) return false;
    gui::CBitmap* active = r.optionalBitmap("bitmap_bk_active", kBitmapCaption, failed);
    if (failed) return false;
    auto menu = std::make_unique<gui::COptionMenu>(size, this, id, back, active, style);
    if (!applyTextSettings(menu.get(), r)) return false;
    const xnode* element = r.attributes().element();
    // Any child element counts as the skin bringing its own entries, and fillMenu is then not
    // asked.
    if (element && element->children)
        addListEntries(*menu, element);
    else
        fillMenu(menu.get(), id);
    if (isParameter(id) && effect) {
        // Marks the parameter so that valueChanged and followParameters convert between entry
        // number and 0..1. It is listed once even when several menus share it.
        if (!isMenuParameter(id)) menuParameters_.push_back(id);
        const int n = menu->getNbEntries();
        // Rounds to the nearest entry: with 4 entries, 0.5 gives 0.5 * 3 + 0.5 = 2, which
        // valueChanged would send back as 2 / 3. The clamp keeps an empty menu, where n - 1 is -1,
        // at 0.
        const double index = std::trunc(effect->getParameter(id) * (n - 1) + 0.5);
        menu->setValue(static_cast<float>(std::clamp(index, 0.0, static_cast<double>(std::max(0, n - 1)))));
    }
    addToFrame(menu.release(), r.context());
    return true;
}

bool xmlGuiEditor::buildSkinSelector(skinReader& r) {
    gui::CRect size;
    int style;
    if (!r.rectangle(size) || !r.optionalInteger("style", style, 0, false)) return false;
    bool failed;
    gui::CBitmap* back = r.optionalBitmap("bitmap_bk", kBitmapCaption, failed);
    if (failed) return false;
    gui::CBitmap* active = r.optionalBitmap("bitmap_bk_active", kBitmapCaption, failed);
    if (failed) return false;
    auto menu = std::make_unique<gui::COptionMenu>(size, this, kTagSkinSelector, back, active, style);
    if (!applyTextSettings(menu.get(), r)) return false;
    // Starts one past the last entry and stays there if the chosen skin is not in the list.
    int current = static_cast<int>(skinNames_.size());
    // Entries must follow the order of skinNames_, because chooseSkin uses the entry number as an
    // index into it. The default skin therefore differs in its title only.
    for (std::size_t i = 0; i < skinNames_.size(); ++i) {
        const bool isDefault = sameName(skinNames_[i].c_str(), kDefaultSkin);
        menu->addEntry(isDefault ? "Default Skin" : skinNames_[i].c_str());
        if (skinNames_[i] == chosenSkin_) current = static_cast<int>(i);
    }
    menu->setValue(static_cast<float>(current)); // the skin on show
    addToFrame(menu.release(), r.context());
    return true;
}

bool xmlGuiEditor::buildSwitch(skinReader& r, bool horizontal) {
    int x, y, id, n;
    if (!r.integer("x", x) || !r.integer("y", y) || !r.integer("id", id, false) ||
        !r.integer("entries", n, false))
        return false;
    char message[160];
    if (n < 1) {
        std::snprintf(message, sizeof message, "A %s needs at least one entry (tag entries)", r.element());
        r.context().message(message, kSkinErrorCaption);
        return false;
    }
    gui::CBitmap* b = r.requiredBitmap("bitmap_handle", kBitmapCaption);
    if (!b) return false;
    // The bitmap is a column of n images: 90 rows and 3 entries give 30 each. The test above keeps
    // n from being 0 here.
    const int imageHeight = b->getHeight() / n;
    const gui::CRect size(x, y, x + b->getWidth(), y + imageHeight);
    std::unique_ptr<gui::CVerticalSwitch> s;
    if (horizontal)
        s = std::make_unique<gui::CHorizontalSwitch>(size, this, id, n, imageHeight, n, b, gui::CPoint(0, 0));
    else
        s = std::make_unique<gui::CVerticalSwitch>(size, this, id, n, imageHeight, n, b, gui::CPoint(0, 0));
    if (!takeDefault(s.get(), r)) return false;
    takeParameterValue(s.get(), id);
    addToFrame(s.release(), r.context());
    return true;
}

bool xmlGuiEditor::buildKick(skinReader& r) {
    int x, y, id;
    if (!r.integer("x", x) || !r.integer("y", y) || !r.integer("id", id, false)) return false;
    gui::CBitmap* b = r.requiredBitmap("bitmap_handle", kKoskinBitmapCaption);
    if (!b) return false;
    // As with the on-off button the bitmap holds two images, so the view and the image height are
    // both half of it.
    auto kick =
        std::make_unique<gui::CKickButton>(gui::CRect(x, y, x + b->getWidth(), y + b->getHeight() / 2), this,
                                           id, b->getHeight() / 2, b, gui::CPoint(0, 0));
    if (const char* t = r.optionalText("transparent")) kick->setTransparency(skinReader::flag(t));
    addToFrame(kick.release(), r.context());
    return true;
}

bool xmlGuiEditor::buildAbout(skinReader& r) {
    gui::CRect size;
    if (!r.rectangle(size)) return false;
    // aboutCount_ serves both as index into abouts_ and as offset from the first about tag.
    // Elements past the limit are left out without a message.
    if (aboutCount_ >= kMaxAbouts) return false;
    gui::CBitmap* b = r.requiredBitmap("bitmap_pop", kKoskinBitmapCaption);
    if (!b) return false;
    // Centres the picture over the window: a window 800 wide and a picture 300 wide give left =
    // 250. A picture larger than the window gives a negative corner.
    const int left = (background_->getWidth() - b->getWidth()) / 2;
    const int top = (background_->getHeight() - b->getHeight()) / 2;
    const gui::CRect shown = gui::CRect::fromSize(left, top, b->getWidth(), b->getHeight());
    const std::int32_t tag = kTagFirstAbout + aboutCount_;
    gui::CSplashScreen* splash;
    if (aboutCount_ == 0)
        splash = new CAbout(size, this, tag, b, shown, gui::CPoint(0, 0));
    else
        splash = new gui::CSplashScreen(size, this, tag, b, shown, gui::CPoint(0, 0));
    abouts_[aboutCount_++] = splash;
    addToFrame(splash, r.context());
    return true;
}

bool xmlGuiEditor::buildVuMeter(skinReader& r) {
    int x, y, id, leds, style;
    if (!r.integer("x", x) || !r.integer("y", y) || !r.integer("id", id, false) ||
        !r.integer("leds", leds, false) || !r.integer("style", style, false))
        return false;
    gui::CBitmap* off = r.requiredBitmap("bitmap_off", kBitmapCaption);
    if (!off) return false;
    gui::CBitmap* on = r.requiredBitmap("bitmap_on", kBitmapCaption);
    if (!on) return false;
    // The lit picture sets the meter's size, and leds is held to at least 1.
    auto* meter = new gui::CVuMeter(gui::CRect(x, y, x + on->getWidth(), y + on->getHeight()), on, off,
                                    std::clamp(leds, 1, kMaxSkinCoordinate), style);
    // Tag 0 would make the meter follow the first parameter (and keep that parameter's own control
    // from following it): a meter is no parameter until the hook says what it is.
    meter->setTag(-1);
    addToFrame(meter, r.context());
    // The id from the skin goes to this hook because the control does not carry it. The meter is
    // already in the frame by then.
    registerMeter(id, meter);
    return true;
}

bool xmlGuiEditor::buildWizard(skinReader& r) {
    gui::CRect size;
    int style;
    if (!r.rectangle(size) || !r.optionalInteger("style", style, 0, false)) return false;
    const char* source = r.optionalText("source");
    if (!source) {
        r.context().message("Source file for wizard not specified", "Skin error");
        return false;
    }
    // Wizard tags end at kTagFirstWizard + kMaxWizards - 1, the range that valueChanged tests, so
    // further wizards are left out.
    if (wizardCount_ >= kMaxWizards) return false;
    bool failed;
    gui::CBitmap* back = r.optionalBitmap("bitmap_bk", kBitmapCaption, failed);
    if (failed) return false;
    gui::CBitmap* active = r.optionalBitmap("bitmap_bk_active", kBitmapCaption, failed);
    if (failed) return false;
    auto menu =
        std::make_unique<gui::COptionMenu>(size, this, kTagFirstWizard + wizardCount_, back, active, style);
    // Settings first: recipes of a wizard that is then left out must not stay behind.
    if (!applyTextSettings(menu.get(), r)) return false;
    std::vector<std::string> names;
    // A failed read changes neither list, and wizardCount_ is raised only after a good one, so the
    // next wizard takes this number. The context is passed as the message sink, so the messages
    // join those shown after the load.
    if (!wizardReadFile(source, r.context().variables, wizardCount_, names, wizardEntries_, r.context()))
        return false;
    for (const std::string& n : names) menu->addEntry(n.c_str());
    ++wizardCount_;
    addToFrame(menu.release(), r.context());
    return true;
}

bool xmlGuiEditor::buildDispVMouse(skinReader& r) {
    gui::CRect size;
    int id, param, mul, div, style;
    if (!r.rectangle(size) || !r.integer("id", id, false) || !r.integer("param", param, false) ||
        !r.optionalInteger("mmul", mul, 1, false) || !r.optionalInteger("mdiv", div, 200, false) ||
        !r.optionalInteger("style", style, 0, false))
        return false;
    if (!isParameter(param)) {
        r.context().message("Error attempting to link a display to an invalid parameter id",
                            kSkinErrorCaption);
        return false;
    }
    // Brings both factors into 1..5000: 0 and -3 become 1, 9000 becomes 5000. The divisor can
    // therefore not be zero.
    auto clampFactor = [](int v) { return v <= 0 ? 1 : (v >= 5000 ? 5000 : v); };
    bool failed;
    gui::CBitmap* back = r.optionalBitmap("bitmap_bk", kBitmapCaption, failed);
    if (failed) return false;
    auto display = std::make_unique<CDisplayVMouse>(effect, size, this, id, style, param, back,
                                                    clampFactor(mul), clampFactor(div));
    if (!applyTextSettings(display.get(), r)) return false;
    linkedDisplays_.push_back(display.get());
    addToFrame(display.release(), r.context());
    return true;
}

// ---- controls and parameters ----

gui::CControl* xmlGuiEditor::findControl(std::int32_t tag) const {
    // Several controls may carry the same tag; the first in the frame's order is returned, or null
    // if there is none.
    if (!frame) return nullptr;
    for (gui::CView* v : frame->getViews())
        if (auto* c = dynamic_cast<gui::CControl*>(v); c && c->getTag() == tag) return c;
    return nullptr;
}

void xmlGuiEditor::setParameter(vst::int32 index, float) {
    // Just marks the parameter. The value passed in is ignored because idle reads the current one,
    // so ten changes between two idles cost one update.
    if (!open_.load(std::memory_order_acquire)) return;
    // An index of -1 asks for all parameters to be refreshed.
    if (index == -1) {
        refreshAll_.store(true, std::memory_order_release);
        return;
    }
    if (index < 0 || index >= numParams_) return;
    // Word index / 32, bit index % 32: parameter 37 is bit 5 of word 1. fetch_or keeps the bits
    // that another caller sets at the same moment.
    pending_[index >> 5].fetch_or(1u << (index & 31), std::memory_order_release);
}

void xmlGuiEditor::postRefresh(int index) {
    if (!open_.load(std::memory_order_acquire)) return;
    // Positions have 8 bits, and the casts make them wrap: 255 + 1 becomes 0. Equal positions mean
    // an empty ring, so at most 255 tags can wait, and a tag posted to a full ring is dropped.
    // Reading and storing ringWrite_ are separate steps, so two posts must not run at the same
    // time.
    const std::uint8_t w = ringWrite_.load(std::memory_order_relaxed);
    const std::uint8_t r = ringRead_.load(std::memory_order_acquire);
    if (static_cast<std::uint8_t>(w + 1) == r) return; // full: one place stays free
    // Compared with what still waits, not with what was written last: a tag posted again after idle
    // took it must be drawn again.
    if (w != r && ring_[static_cast<std::uint8_t>(w - 1)].load(std::memory_order_relaxed) == index) return;
    // The tag is stored before the new position is released, so a reader that sees the position
    // also sees the tag.
    ring_[w].store(index, std::memory_order_relaxed);
    ringWrite_.store(static_cast<std::uint8_t>(w + 1), std::memory_order_release);
}

// fromParameter is true when a parameter change drives the call and false when the user moved the
// control. frame must exist. Rules are not chained here: setting a destination does not run the
// rules that have it as their source.
void xmlGuiEditor::applyUpdateRules(std::int32_t tag, float sourceValue, bool fromParameter) {
    for (const skinUpdateRule& rule : updateRules_) {
        if (rule.sourceTag != tag) continue;
        float value = sourceValue;
        // Here the rule's own parameter replaces the value of the source control, provided the
        // rule names one.
        if (fromParameter && rule.sourceParameter != -1 && effect)
            value = effect->getParameter(rule.sourceParameter);
        for (gui::CView* v : frame->getViews()) {
            auto* c = dynamic_cast<gui::CControl*>(v);
            if (!c || c->getTag() != rule.destinationTag) continue;
            if (auto* m = dynamic_cast<CMultiBitmap*>(c))
                m->setRawValue(value);
            else
                c->setValue(value);
            c->setDirty();
        }
    }
}

// With all set, neither pending nor done_ is consulted, so each control that has a parameter tag
// is brought up to date. Otherwise pending must hold pendingWords_ words, and done_ remembers
// which parameters have had their control.
void xmlGuiEditor::followParameters(const std::uint32_t* pending, bool all) {
    std::fill(done_.begin(), done_.end(), 0u);
    for (gui::CView* v : frame->getViews()) {
        auto* c = dynamic_cast<gui::CControl*>(v);
        if (!c) continue;
        const std::int32_t tag = c->getTag();
        if (!isParameter(tag)) continue;
        const std::uint32_t bit = 1u << (tag & 31);
        if (!all) {
            // Only the first control of a parameter follows it.
            if (!(pending[tag >> 5] & bit) || (done_[static_cast<std::size_t>(tag >> 5)] & bit)) continue;
            done_[static_cast<std::size_t>(tag >> 5)] |= bit;
        }
        const float value = effect ? effect->getParameter(tag) : 0.0f;
        // Marks just the first display linked to the parameter; drainParameters afterwards lets
        // all linked displays check their own text.
        for (CParamDisplayLink* d : linkedDisplays_)
            if (d->getLinkedParameter() == tag) {
                d->setDirty();
                break;
            }
        auto* menu = dynamic_cast<gui::COptionMenu*>(c);
        if (menu && isMenuParameter(tag)) {
            // The same rounding as in buildOptionMenu, so a menu shows the same entry after
            // loading and after a parameter change.
            const int n = menu->getNbEntries();
            const double index = std::trunc(static_cast<double>(value) * (n - 1) + 0.5);
            c->setValue(static_cast<float>(std::clamp(index, 0.0, static_cast<double>(std::max(0, n - 1)))));
        } else {
            c->setValue(value);
        }
        c->setDirty();
        // The value is read back from the control, so for a menu the rules receive the entry
        // number, not the parameter's 0..1.
        applyUpdateRules(tag, c->getValue(), true);
    }
    // Goes over parameters and not over controls, so that the hook also hears of changed
    // parameters for which the skin has no control.
    for (int i = 0; i < numParams_; ++i)
        if (all || (pending[i >> 5] & (1u << (i & 31))))
            afterParameterUpdate(i, effect ? effect->getParameter(i) : 0);
}

bool xmlGuiEditor::drainParameters() {
    const bool all = refreshAll_.exchange(false, std::memory_order_acq_rel);
    bool any = all;
    for (int i = 0; i < pendingWords_; ++i) {
        // Reads and clears in one step, so a change posted meanwhile is either in this snapshot or
        // waits for the next idle. The values are fetched later, in followParameters, after the
        // marks have been taken.
        snapshot_[static_cast<std::size_t>(i)] = pending_[i].exchange(0, std::memory_order_acq_rel);
        any = any || snapshot_[static_cast<std::size_t>(i)] != 0;
    }
    if (!any) return false;
    followParameters(snapshot_.data(), all);
    // A text may depend on a neighbour's value (times shown in beats when synced).
    for (CParamDisplayLink* d : linkedDisplays_) d->refreshIfChanged();
    return true;
}

void xmlGuiEditor::drainRefreshRing() {
    std::uint8_t r = ringRead_.load(std::memory_order_relaxed);
    // The end is read once, so tags posted while this runs wait for the next idle and a steady
    // stream of them cannot keep the loop going.
    const std::uint8_t w = ringWrite_.load(std::memory_order_acquire);
    while (r != w) {
        const std::int32_t tag = ring_[r].load(std::memory_order_relaxed);
        r = static_cast<std::uint8_t>(r + 1);
        gui::CControl* c = findControl(tag);
        if (!c) continue;
        // A parameter's control is redrawn here only if it already holds the plug-in's value;
        // controls with other tags are redrawn in any case.
        if (!isParameter(tag) || (effect && c->getValue() == effect->getParameter(tag))) c->setDirty();
    }
    // The slots are given back together, after their tags have been read, so a post cannot
    // overwrite one still in use.
    ringRead_.store(r, std::memory_order_release);
}

void xmlGuiEditor::updateAnyDisplay(bool parametersChanged) {
    if (!anyDisplay_) return;
    gui::CView* view = nullptr;
    // While the left button is down the control being dragged counts, even if the pointer has left
    // it; otherwise it is the one under the pointer.
    if (frame->getCurrentMouseButtons() & gui::kLButton) view = frame->getMouseCapture();
    if (!view) view = frame->getHoverView();
    auto* control = dynamic_cast<gui::CControl*>(view);
    // The text is asked for again when another control is meant or some parameter changed, and not
    // on each idle.
    if (control == anyDisplaySource_ && !parametersChanged) return;
    anyDisplaySource_ = control;
    // Starts empty, so pointing at nothing, or at a control that is no parameter, clears the
    // display.
    char text[kDisplayTextSize] = {};
    if (control && isParameter(control->getTag()) && effect) {
        effect->getParameterDisplay(control->getTag(), text);
        text[kDisplayTextSize - 1] = 0;
    }
    anyDisplay_->setText(text);
}

void xmlGuiEditor::idle() {
    if (!frame) return;
    // Parameters come first, because the ring step compares controls with the plug-in's values and
    // the text display needs to know whether anything changed. The base class runs last and so
    // finds the dirty marks set by these steps.
    const bool changed = drainParameters();
    drainRefreshRing();
    updateAnyDisplay(changed);
    AEffGUIEditor::idle();
}

void xmlGuiEditor::chooseSkin(gui::COptionMenu* menu) {
    const int k = menu->getCurrent();
    if (k >= 0 && k < static_cast<int>(skinNames_.size())) {
        // Stores the folder name, which findSkin reads back under the same key.
        const bool written = platform::writeSetting("skin", skinNames_[static_cast<std::size_t>(k)].c_str());
        if (written) {
            // The host asks for the size before the next open: let it have the new skin's.
            const std::vector<std::string> names = skinNames_;
            const std::string showing = chosenSkin_;
            // Picks up the new setting and so replaces rect, but also skinNames_ and chosenSkin_.
            // Those two are put back because the open window still shows the old skin and its menu
            // counts by the old list.
            sizePass();
            skinNames_ = names;
            chosenSkin_ = showing;
        }
        platform::messageBox(
            written ? "The new skin has been selected.\nPlease close and open this window.\nIf "
                      "nothing changes it's probably because your host only hides\nthe editor "
                      "windows, so you may have to restart the plug-in"
                    : "The skin selected will not be loaded because an unexpected error happened.",
            "SKIN SELECTED!");
    }
    menu->setValue(static_cast<float>(skinNames_.size()));
}

void xmlGuiEditor::valueChanged(gui::CDrawContext* context, gui::CControl* control) {
    if (!control) return;
    const std::int32_t tag = control->getTag();
    // Read before the branches, because the wizard branch sets the control back to 0 and the
    // update rules still need the entry that was picked.
    const float v = control->getValue();
    if (isParameter(tag)) {
        if (isMenuParameter(tag)) {
            auto* menu = dynamic_cast<gui::COptionMenu*>(control);
            // A menu's value is an entry number and has to be scaled to 0..1: entry 2 of 4 is sent
            // as 2 / 3. With fewer than two entries the divisor n - 1 would be 0 or -1.
            const int n = menu ? menu->getNbEntries() : 0;
            // A menu of one entry (or none) has nothing to choose.
            if (n >= 2 && effect) effect->setParameterAutomated(tag, v / static_cast<float>(n - 1));
        } else if (effect) {
            effect->setParameterAutomated(tag, v);
        }
    } else if (tag >= kTagFirstWizard && tag < kTagFirstWizard + kMaxWizards) {
        // Adding 0.5 before the cut rounds to the nearest entry. Entry and preset numbers agree
        // because buildWizard adds the names in the order they were read.
        const int preset = static_cast<int>(v + 0.5f);
        wizardApply(
            wizardEntries_, tag - kTagFirstWizard, preset,
            [](void* user, int index, float value) {
                static_cast<vst::AudioEffect*>(user)->setParameter(index, value);
            },
            effect);
        control->setValue(0.0f);
    } else if (tag == kTagSkinSelector) {
        if (auto* menu = dynamic_cast<gui::COptionMenu*>(control)) chooseSkin(menu);
    } else {
        controlChanged(context, control);
    }
    // With fromParameter false the destinations receive v, what the user set, even where a rule
    // names a parameter.
    if (frame) applyUpdateRules(tag, v, false);
    control->setDirty();
}

void xmlGuiEditor::controlBeginEdit(gui::CControl* control) {
    // controlEndEdit makes the same test, so begin and end stay paired. Tags that are no
    // parameter, such as those of wizards and the skin menu, are not reported.
    if (control && isParameter(control->getTag())) beginEdit(control->getTag());
}

void xmlGuiEditor::controlEndEdit(gui::CControl* control) {
    if (control && isParameter(control->getTag())) endEdit(control->getTag());
}

} // namespace brondel
