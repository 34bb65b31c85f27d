/*
 * Two modal boxes drawn with the GUI's own drawing calls: a message with an OK button, and a file
 * chooser with a folder list, a filter toggle and Open and Cancel buttons. For both, layout
 * computes the rectangles that drawing and mouse handling then share, so it has to run before
 * either and again when the available size changes. In the file chooser, openFolder rebuilds the
 * entry list, while select and activate work on indexes into it. Activating a folder lists that
 * folder; activating a file stores its path in chosen_ and ends the dialog through finish(true),
 * whereas cancelling calls finish(false).
 */
#include "gui/Dialogs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace gui {

namespace {
constexpr CColor kBoxBack{236, 236, 236, 0};
constexpr CColor kBoxFrame{60, 60, 60, 0};
constexpr CColor kTitleBack{48, 64, 96, 0};
constexpr CColor kSelectBack{64, 104, 176, 0};
constexpr int kTitleHeight = 20;
constexpr int kRow = 16;

// Measures at the pixel size of kNormalFont, the font the dialogs draw with, so wrapping and box
// widths agree with the drawn text.
int textWidth(const char* t, bool bold = false) {
    return FontCache::instance().textWidth(t, bold, fontPixelSize(kNormalFont));
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 can be where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Splits at line breaks, then wraps each line at spaces to fit `width`.
std::vector<std::string> wrap(const std::string& text, int width) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Using <= lets empty text, or text after a final line break, still produce one empty line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string para = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!para.empty() && para.back() == '\r') para.pop_back();
        std::string line;
        std::size_t i = 0;
        while (i <= para.size()) {
            std::size_t sp = para.find(' ', i);
            std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
            std::string candidate = line.empty() ? word : line + " " + word;
            // Only a line that already holds something is broken, so a single word wider than the
            // limit stays whole on its own line.
            if (!line.empty() && textWidth(candidate.c_str()) > width) {
                out.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
            if (sp == std::string::npos) break;
            i = sp + 1;
        }
        out.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}
} // namespace

// Paints the shared box and returns the area inside the frame and below the title. The clip stays
// on the box and the font is back to normal for the caller's own drawing, so the caller must reset
// the clip when it is done.
CRect ModalDialog::drawBox(CDrawContext& context, const char* title) {
    context.setClipRect(box_);
    context.setFillColor(kBoxBack);
    context.fillRect(box_);
    CRect bar(box_.left, box_.top, box_.right, box_.top + kTitleHeight);
    context.setFillColor(kTitleBack);
    context.fillRect(bar);
    context.setFont(kNormalFont, 0, kBoldFace);
    context.setFontColor(kWhiteCColor);
    CRect t = bar;
    t.inset(6, 0);
    context.drawString(title, t, false, kLeftText);
    context.setFrameColor(kBoxFrame);
    context.drawRect(box_);
    context.setFont(kNormalFont);
    return CRect(box_.left + 1, bar.bottom, box_.right - 1, box_.bottom - 1);
}

void ModalDialog::drawButton(CDrawContext& context, const CRect& r, const char* text, bool pressed,
                             bool enabled) {
    context.setFillColor(pressed ? CColor{200, 200, 200, 0} : CColor{250, 250, 250, 0});
    context.fillRect(r);
    context.setFrameColor(kBoxFrame);
    context.drawRect(r);
    context.setFont(kNormalFont);
    context.setFontColor(enabled ? kBlackCColor : kGreyCColor);
    context.drawString(text, r, false, kCenterText);
}

// ---- message ----

MessageDialog::MessageDialog(const char* text, const char* caption)
    : text_(text ? text : ""), caption_(caption ? caption : "") {}

void MessageDialog::layout(int width, int height) {
    // Leaves 20 pixels on each side but keeps the wrap width between 80 and 460: a width of 300
    // wraps at 260.
    const int maxText = std::max(80, std::min(460, width - 40));
    lines_ = wrap(text_, maxText);
    int widest = textWidth(caption_.c_str(), true) + 12;
    for (const auto& l : lines_) widest = std::max(widest, textWidth(l.c_str()));
    // The 32 extra pixels are the 16-pixel margins left and right of the text in draw. The box is
    // at least 200 wide unless the window is too narrow, and then it may shrink to 120.
    const int w = std::min(std::max(200, widest + 32), std::max(120, width - 8));
    // Title, gap, text rows, gap, button, bottom margin: three lines give 20 + 16 + 48 + 16 + 24 +
    // 12 = 136.
    const int h = kTitleHeight + 16 + static_cast<int>(lines_.size()) * kRow + 16 + 24 + 12;
    const int left = std::max(0, (width - w) / 2), top = std::max(0, (height - h) / 2);
    box_ = CRect::fromSize(left, top, w, h);
    ok_ = CRect::fromSize(left + (w - 72) / 2, box_.bottom - 12 - 24, 72, 24);
}

void MessageDialog::draw(CDrawContext& context) {
    CRect inner = drawBox(context, caption_.c_str());
    context.setFontColor(kBlackCColor);
    int y = inner.top + 16;
    for (const auto& l : lines_) {
        context.drawString(l.c_str(), CRect(inner.left + 15, y, inner.right - 15, y + kRow), false,
                           kLeftText);
        y += kRow;
    }
    drawButton(context, ok_, "OK", pressed_);
    context.resetClipRect();
}

void MessageDialog::onMouseDown(CPoint where, int buttons) {
    if ((buttons & kLButton) && ok_.pointInside(where)) pressed_ = true;
}

// The button counts only if both the press and the release fall on it; sliding off before letting
// go cancels the click.
void MessageDialog::onMouseUp(CPoint where, int) {
    if (pressed_ && ok_.pointInside(where)) finish(true);
    pressed_ = false;
}

void MessageDialog::onKeyDown(const CKeyEvent& key) {
    if (key.virtualKey == kKeyReturn || key.virtualKey == kKeyEnter || key.virtualKey == kKeyEscape ||
        key.virtualKey == kKeySpace)
        finish(true);
}

// ---- load dialog ----

FileDialog::FileDialog(const platform::FileDialogRequest& request)
    : title_(request.title && *request.title ? request.title : "Open"),
      filterName_(request.filterName ? request.filterName : "") {
    if (request.extensions) {
        // The extensions come as consecutive zero-terminated strings, ended by an empty one, so
        // each step skips a string and its terminator. ".WAV" is stored as "wav", and "*" is
        // dropped because it filters nothing.
        for (const char* e = request.extensions; *e; e += std::strlen(e) + 1) {
            std::string x = lower(e);
            if (!x.empty() && x[0] == '.') x.erase(0, 1);
            if (!x.empty() && x != "*") extensions_.push_back(x);
            if (extensions_.size() > 32) break;
        }
    }
    allFiles_ = extensions_.empty();
    std::string start = request.startFolder ? request.startFolder : "";
    // A missing or unusable start folder falls back to HOME, and then to the root.
    if (start.empty() || !platform::isFolder(start.c_str())) {
        const char* home = std::getenv("HOME");
        start = home && platform::isFolder(home) ? home : "/";
    }
    openFolder(start);
    // folder_ is still empty if the first listing failed, so the root is tried before giving up.
    if (folder_.empty()) openFolder("/");
}

// Compares only what follows the last dot, in lower case: "Kick.WAV" is tested as "wav". While a
// filter is active, a name without a dot does not match.
bool FileDialog::matches(const std::string& name) const {
    if (allFiles_) return true;
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = lower(name.substr(dot + 1));
    return std::find(extensions_.begin(), extensions_.end(), ext) != extensions_.end();
}

std::string FileDialog::childPath(const std::string& name) const {
    std::string p = folder_;
    // The root already ends in a separator, so adding another would double it.
    if (p.empty() || !platform::isSeparator(p.back())) p += platform::pathSeparator();
    return p + name;
}

// Gathers the listing in a local object and changes the dialog's state only once listing has
// succeeded, so a folder that cannot be read leaves the current path, entries and selection in
// place. It also serves to reload the same folder when the filter changes.
void FileDialog::openFolder(const std::string& folderIn) {
    std::string folder = folderIn;
    // A folder stored on Windows (backslashes) is shown and joined as this system spells paths.
    if (folder.size() < static_cast<std::size_t>(platform::kMaxPath)) {
        char native[platform::kMaxPath];
        platform::nativePath(folder.c_str(), native);
        folder = native;
    }
    // Keep the path plain: no trailing separator except for the root.
    while (folder.size() > 1 && platform::isSeparator(folder.back())) folder.pop_back();
    struct Lister {
        std::vector<Entry> folders, files;
        int count = 0;
        bool truncated = false;
    } found;
    auto add = [](void* user, const char* name, bool isFolder) {
        auto* f = static_cast<Lister*>(user);
        // This also drops any "." and ".." the system reports; the parent row is added by hand
        // further down.
        if (!name || name[0] == '.') return; // hidden
        // Folders and files that the filter will later reject count towards the limit too, so a
        // list can be cut short while showing few files.
        if (++f->count > kMaxEntries) {
            f->truncated = true;
            return;
        }
        (isFolder ? f->folders : f->files).push_back({name, isFolder});
    };
    if (!platform::listFolder(folder.c_str(), add, &found)) return; // stay where we are
    folder_ = folder;
    truncated_ = found.truncated;
    auto byName = [](const Entry& a, const Entry& b) { return lower(a.name) < lower(b.name); };
    std::sort(found.folders.begin(), found.folders.end(), byName);
    std::sort(found.files.begin(), found.files.end(), byName);
    entries_.clear();
    bool root = folder_.size() <= 1 && (folder_.empty() || platform::isSeparator(folder_[0]));
    // The parent row goes in first, ahead of the sorted folders and files; the Backspace key
    // relies on finding it at index 0.
    if (!root) entries_.push_back({"..", true});
    for (auto& e : found.folders) entries_.push_back(std::move(e));
    for (auto& e : found.files)
        if (matches(e.name)) entries_.push_back(std::move(e));
    selected_ = entries_.empty() ? -1 : 0;
    first_ = 0;
}

// With no extensions there is nothing to filter by, so the "all" state cannot be turned off.
// Otherwise the folder is read again, since entries_ holds only the files that passed the old
// filter, and the selection returns to the top.
void FileDialog::setAllFiles(bool all) {
    if (extensions_.empty()) all = true;
    if (all == allFiles_) return;
    allFiles_ = all;
    openFolder(folder_);
}

// Out-of-range indexes are ignored, which lets the key handler pass its results on without
// checking for an empty list.
void FileDialog::select(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    selected_ = index;
    scrollToSelection();
}

void FileDialog::activate(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    // This must be a copy: openFolder clears entries_, which would leave a reference dangling.
    const Entry e = entries_[static_cast<std::size_t>(index)];
    if (e.folder) {
        if (e.name == "..") {
            std::string f = folder_;
            std::size_t cut = f.find_last_of("/\\");
            if (cut == std::string::npos) return;
            // Cutting at the last separator turns "/audio/kits" into "/audio". For "/audio" the
            // cut is at 0, so the separator itself is kept to give the root.
            openFolder(cut == 0 ? f.substr(0, 1) : f.substr(0, cut));
        } else {
            openFolder(childPath(e.name));
        }
        return;
    }
    std::string path = childPath(e.name);
    if (path.size() >= static_cast<std::size_t>(platform::kMaxPath)) return; // cannot be handed back whole
    chosen_ = path;
    finish(true);
}

int FileDialog::visibleRows() const {
    // Counts whole rows only, but at least one, so scrolling and paging always have a step to work
    // with.
    return std::max(1, list_.height() / kRow);
}

// Scrolls no further than needed to show the selection: with 10 rows, first_ 0 and selected_ 12,
// first_ becomes 3. The last line matters when selected_ is -1, which would otherwise make first_
// negative.
void FileDialog::scrollToSelection() {
    const int rows = visibleRows();
    if (selected_ < first_) first_ = selected_;
    if (selected_ >= first_ + rows) first_ = selected_ - rows + 1;
    first_ = std::max(0, first_);
}

void FileDialog::layout(int width, int height) {
    const int w = std::max(160, std::min(520, width - 16));
    const int h = std::max(140, std::min(420, height - 16));
    box_ = CRect::fromSize(std::max(0, (width - w) / 2), std::max(0, (height - h) / 2), w, h);
    const int top = box_.top + kTitleHeight + 24; // below the title and the folder line
    const int bottom = box_.bottom - 10 - 24 - 10;
    // The list takes the height between the folder line and the buttons, and keeps at least one
    // row in a very low box.
    list_ = CRect(box_.left + 10, top, box_.right - 10, std::max(top + kRow, bottom));
    const int by = box_.bottom - 10 - 24;
    cancelButton_ = CRect::fromSize(box_.right - 10 - 76, by, 76, 24);
    open_ = CRect::fromSize(cancelButton_.left - 8 - 76, by, 76, 24);
    filter_ = CRect(box_.left + 10, by, std::max(box_.left + 60, open_.left - 10), by + 24);
    // A new height changes how many rows fit, so the selection may need scrolling back into view.
    scrollToSelection();
}

void FileDialog::draw(CDrawContext& context) {
    CRect inner = drawBox(context, title_.c_str());
    context.setFontColor(kBlackCColor);
    CRect line(inner.left + 9, inner.top + 4, inner.right - 9, inner.top + 20);
    context.setClipRect(line);
    // A long folder path shows its end.
    std::string shown = folder_;
    while (shown.size() > 4 && textWidth(shown.c_str()) > line.width()) shown.erase(0, 1);
    context.drawString(shown.c_str(), line, false, kLeftText);
    context.setClipRect(box_);
    context.setFillColor(kWhiteCColor);
    context.fillRect(list_);
    context.setFrameColor(kBoxFrame);
    context.drawRect(list_);
    CRect rows = list_;
    rows.inset(1, 1);
    context.setClipRect(rows);
    const int n = static_cast<int>(entries_.size());
    for (int i = first_; i < n && i < first_ + visibleRows(); ++i) {
        // Rows start one pixel below the list's top to clear the frame; entryAt subtracts the same
        // pixel, and the two must stay in step.
        CRect r(rows.left, list_.top + 1 + (i - first_) * kRow, rows.right,
                list_.top + 1 + (i - first_ + 1) * kRow);
        const Entry& e = entries_[static_cast<std::size_t>(i)];
        if (i == selected_) {
            context.setFillColor(kSelectBack);
            context.fillRect(r);
        }
        context.setFontColor(i == selected_ ? kWhiteCColor : kBlackCColor);
        context.setFont(kNormalFont, 0, e.folder ? kBoldFace : kNormalFace);
        std::string label = e.folder && e.name != ".." ? e.name + "/" : e.name;
        CRect t = r;
        t.left += 4;
        context.drawString(label.c_str(), t, false, kLeftText);
    }
    if (n == 0) {
        context.setFontColor(kGreyCColor);
        context.drawString("(no matching files)", rows, false, kCenterText);
    }
    context.setClipRect(box_);
    context.setFont(kNormalFont);
    std::string filter;
    if (extensions_.empty() || allFiles_) {
        filter = "All files";
    } else {
        filter = filterName_.empty() ? std::string("Files") : filterName_;
        filter += " (";
        for (std::size_t i = 0; i < extensions_.size(); ++i) filter += (i ? ";*." : "*.") + extensions_[i];
        filter += ")";
    }
    if (truncated_) filter += " - list cut short";
    // Buttons are identified by their rectangles: pressedButton_ holds a copy of the pressed one
    // and is empty when none is. With no extensions the filter button is greyed, matching
    // setAllFiles, which then does nothing.
    drawButton(context, filter_, filter.c_str(), pressedButton_ == filter_, !extensions_.empty());
    drawButton(context, open_, "Open", pressedButton_ == open_, selected_ >= 0);
    drawButton(context, cancelButton_, "Cancel", pressedButton_ == cancelButton_);
    context.resetClipRect();
}

int FileDialog::entryAt(CPoint where) const {
    CRect rows = list_;
    rows.inset(1, 1);
    if (!rows.pointInside(where)) return -1;
    // With first_ 5 and a point 40 pixels below the list's top, (40 - 1) / 16 is 2, so entry 7.
    // Blank space below the last entry gives -1.
    int i = first_ + (where.y - list_.top - 1) / kRow;
    return i < static_cast<int>(entries_.size()) ? i : -1;
}

void FileDialog::onMouseDown(CPoint where, int buttons) {
    if (!(buttons & kLButton)) return;
    for (const CRect* b : {&open_, &cancelButton_, &filter_})
        if (b->pointInside(where)) {
            pressedButton_ = *b;
            return;
        }
    int i = entryAt(where);
    if (i < 0) return;
    // A double click activates only the row that is already selected, normally by its first click;
    // on another row it just selects.
    if ((buttons & kDoubleClick) && i == selected_)
        activate(i);
    else
        select(i);
}

void FileDialog::onMouseUp(CPoint where, int) {
    CRect pressed = pressedButton_;
    // Cleared before anything else, so a release off the button also leaves none drawn as pressed.
    pressedButton_ = {};
    if (pressed.isEmpty() || !pressed.pointInside(where)) return;
    if (pressed == cancelButton_)
        finish(false);
    else if (pressed == open_)
        activate(selected_);
    else if (pressed == filter_)
        setAllFiles(!allFiles_);
}

void FileDialog::onWheel(CPoint, float distance, int) {
    const int n = static_cast<int>(entries_.size());
    // One wheel unit moves three rows, and a positive distance scrolls towards the top. The upper
    // bound stops the scroll when the last entry reaches the bottom row. The selection does not
    // move.
    first_ = std::clamp(first_ - static_cast<int>(distance * 3), 0, std::max(0, n - visibleRows()));
}

void FileDialog::onKeyDown(const CKeyEvent& key) {
    const int n = static_cast<int>(entries_.size());
    switch (key.virtualKey) {
    case kKeyEscape:
        finish(false);
        break;
    case kKeyReturn:
    case kKeyEnter:
        activate(selected_);
        break;
    case kKeyUp:
        select(std::max(0, selected_ - 1));
        break;
    case kKeyDown:
        // In an empty list n - 1 is -1, which select ignores.
        select(std::min(n - 1, selected_ + 1));
        break;
    case kKeyPageUp:
        select(std::max(0, selected_ - visibleRows()));
        break;
    case kKeyPageDown:
        select(std::min(n - 1, selected_ + visibleRows()));
        break;
    case kKeyHome:
        select(0);
        break;
    case kKeyEnd:
        select(n - 1);
        break;
    case kKeyBack:
        // Goes to the parent folder through the ".." row; at the root there is no such row, so the
        // key does nothing.
        if (n > 0 && entries_[0].name == "..") activate(0);
        break;
    default:
        break;
    }
}

} // namespace gui
