/*
 * Draws a control's value as text in a framed box, and builds on that a menu whose entries drop
 * down as a list. The menu's value is the index of its chosen entry, kept as a float, and painting
 * looks the entry up from it. A press goes through openPopup, which lays the list out and makes it
 * the frame's modal view; releasing on an entry, or Return, goes through choose, which closes the
 * list and then tells the listener. The popup reads entries, colours and font from the menu by
 * reference, so it must not outlive the menu.
 */
#include "gui/Controls.h"
#include "gui/Frame.h"

#include <cstdio>
#include <cstring>

namespace gui {

// ---- parameter display ----

CParamDisplay::CParamDisplay(const CRect& size, CBitmap* background, int style)
    : CControl(size, nullptr, 0, background), style_(style) {}

// With paintBackground false the caller has already painted behind the text, as COptionMenu::draw
// does with its pressed bitmap. Frame and text are drawn either way.
void CParamDisplay::drawText(CDrawContext* context, const char* text, bool paintBackground) {
    if (style_ & kNoDrawStyle) return;
    if (paintBackground && !getTransparency()) {
        if (background_) {
            background_->draw(context, size_, backOffset_);
        } else {
            context->setFillColor(backColor_);
            context->fillRect(size_);
        }
    }
    if (style_ & (k3DIn | k3DOut)) {
        // Bevel: the lit edges face up and left on a raised display, down and right on a sunken one.
        const CColor light = kWhiteCColor, dark = frameColor_;
        // When both bevel bits are set, k3DIn wins and the display looks sunken.
        const CColor tl = (style_ & k3DIn) ? dark : light, br = (style_ & k3DIn) ? light : dark;
        context->setLineWidth(1);
        context->setFrameColor(tl);
        // Right and bottom lie just outside the rectangle, so the last column and row are at right
        // - 1 and bottom - 1: a box from 0 to 100 has its right edge drawn at 99.
        context->drawLine({size_.left, size_.bottom - 1}, {size_.left, size_.top});
        context->drawLine({size_.left, size_.top}, {size_.right - 1, size_.top});
        context->setFrameColor(br);
        context->drawLine({size_.right - 1, size_.top + 1}, {size_.right - 1, size_.bottom - 1});
        context->drawLine({size_.right - 1, size_.bottom - 1}, {size_.left + 1, size_.bottom - 1});
    } else if (!(style_ & kNoFrame)) {
        context->setLineWidth(1);
        context->setFrameColor(frameColor_);
        context->drawRect(size_);
    }
    // Empty text ends the work here, after background and frame, so an empty display still shows
    // its box.
    if ((style_ & kNoTextStyle) || !text || !*text) return;
    context->setFont(font_, fontSize_, txtFace_);
    CRect r = size_;
    // Text aligned to a side is kept 2 pixels off the frame; centred text needs no such gap.
    if (horiAlign_ != kCenterText) r.inset(2, 0);
    if (style_ & kShadowText) {
        CRect s = r;
        s.offset(1, 1);
        context->setFontColor(shadowColor_);
        context->drawString(text, s, false, horiAlign_);
    }
    context->setFontColor(fontColor_);
    context->drawString(text, r, false, horiAlign_);
}

void CParamDisplay::draw(CDrawContext* context) {
    char text[256];
    if (convert_) {
        // The callback is not given the buffer's size, so it must keep within 256 bytes. Ending
        // the text at the start covers a callback that writes nothing, ending it at 255 one that
        // fills the buffer.
        text[0] = 0;
        convert_(getValue(), text, convertUser_);
        text[255] = 0;
    } else {
        std::snprintf(text, sizeof text, "%2.2f", static_cast<double>(getValue()));
    }
    drawText(context, text);
}

// ---- option menu ----

COptionMenu::COptionMenu(const CRect& size, CControlListener* listener, std::int32_t tag, CBitmap* background,
                         CBitmap* backgroundWhenClicked, int style)
    : CParamDisplay(size, background, style), pressedBackground_(backgroundWhenClicked) {
    // The CParamDisplay constructor passes on no listener and tag 0, so both are set here.
    listener_ = listener;
    tag_ = tag;
    setValue(0.0f);
}

COptionMenu::~COptionMenu() {
    // The popup is destroyed with the menu, so the frame must let go of it first or it would keep
    // a dangling modal view.
    if (popupOpen_ && frame_ && frame_->getModalView() == popup_.get()) frame_->setModalView(nullptr);
}

bool COptionMenu::addEntry(const char* title, int index) {
    if (!title) return false;
    std::string t(title, strnlen(title, 1024));
    // Any index outside the list appends. With three entries, 1 inserts before the second, while
    // -1 and 3 both add at the end.
    if (index < 0 || index >= getNbEntries())
        entries_.push_back(std::move(t));
    else
        entries_.insert(entries_.begin() + index, std::move(t));
    setDirty();
    return true;
}

bool COptionMenu::removeEntry(int index) {
    if (index < 0 || index >= getNbEntries()) return false;
    entries_.erase(entries_.begin() + index);
    setDirty();
    return true;
}

void COptionMenu::removeAllEntry() {
    entries_.clear();
    setDirty();
}

// Null for an index outside the list, which draw turns into empty text and selectable into false.
// The pointer refers to the stored string, so it holds only until the entries change.
const char* COptionMenu::getEntry(int index) const {
    return (index >= 0 && index < getNbEntries()) ? entries_[static_cast<std::size_t>(index)].c_str()
                                                  : nullptr;
}

int COptionMenu::getCurrent() const {
    // Adding a half before the cut rounds to the nearest index: 1.6 gives 2.
    return static_cast<int>(getValue() + 0.5f);
}

// Unlike choose, this does not tell the listener.
bool COptionMenu::setCurrent(int index) {
    if (index < 0 || index >= getNbEntries()) return false;
    setValue(static_cast<float>(index));
    return true;
}

void COptionMenu::draw(CDrawContext* context) {
    const char* text = getEntry(getCurrent());
    if (popupOpen_ && pressedBackground_ && !getTransparency()) {
        pressedBackground_->draw(context, size_, backOffset_);
        drawText(context, text ? text : "", false);
    } else {
        drawText(context, text ? text : "");
    }
}

void COptionMenu::openPopup() {
    // An empty menu does not open. The popup is made at the first opening and reused, but laid out
    // each time because entries, value or frame size may differ by then.
    if (!frame_ || popupOpen_ || entries_.empty()) return;
    if (!popup_) popup_ = std::make_unique<COptionMenuPopup>(*this);
    popup_->layout();
    // The flag is set only once the frame has accepted the list, so a refusal leaves the menu
    // closed.
    if (!frame_->setModalView(popup_.get())) return;
    popupOpen_ = true;
    setDirty();
}

void COptionMenu::closePopup() {
    if (!popupOpen_) return;
    // Cleared before the frame is called, so a nested closePopup returns at once. The check on the
    // modal view keeps another view's modal state intact.
    popupOpen_ = false;
    if (frame_ && frame_->getModalView() == popup_.get()) frame_->setModalView(nullptr);
    setDirty();
}

void COptionMenu::removed() {
    // Must come before the base call: closing needs frame_, which CView::removed sets to null.
    closePopup();
    CParamDisplay::removed();
}

void COptionMenu::choose(int index) {
    // The list is gone before the listener hears of the choice, so a listener that opens a modal
    // view of its own does not meet the menu's.
    closePopup();
    beginEdit();
    setValue(static_cast<float>(index));
    // Told even when the entry was already chosen: menus that act (wizards) act again.
    valueChanged();
    endEdit();
}

bool COptionMenu::onMouseDown(CPoint, int buttons) {
    if (!(buttons & (kLButton | kRButton))) return false;
    openPopup();
    // True captures the mouse, so the drag and the release come to the menu and not to the popup.
    // If the list could not open, nothing is captured.
    return popupOpen_;
}

void COptionMenu::onMouseMoved(CPoint where, int buttons) {
    if (popupOpen_) popup_->onMouseMoved(where, buttons);
}

void COptionMenu::onMouseUp(CPoint where, int buttons) {
    // Press on the menu, drag onto an entry, let go: that entry. A plain click leaves the list open.
    if (!popupOpen_) return;
    // entryAt gives -1 off the rows, and "-" marks a separator; a release on either leaves the
    // list open.
    int i = popup_->entryAt(where);
    if (i >= 0 && getEntry(i) && std::strcmp(getEntry(i), "-") != 0) choose(i);
}

COptionMenuPopup::COptionMenuPopup(COptionMenu& menu) : CView(menu.getViewSize()), menu_(menu) {}

int COptionMenuPopup::rowHeight() const {
    // A row height set on the menu wins; otherwise it follows the font, so ascent 11 and descent 3
    // give 18 pixels.
    if (menu_.rowHeight_ > 0) return menu_.rowHeight_;
    FontMetrics m = FontCache::instance().metrics(false, menu_.textPixelSize());
    return m.ascent + m.descent + 4;
}

void COptionMenuPopup::layout() {
    const CFrame* frame = menu_.getFrame();
    const int frameW = frame ? frame->getWidth() : 0, frameH = frame ? frame->getHeight() : 0;
    const int n = menu_.getNbEntries();
    const int rh = rowHeight();
    int widest = 0;
    const int px = menu_.textPixelSize();
    for (int i = 0; i < n; ++i)
        widest = std::max(widest, FontCache::instance().textWidth(menu_.getEntry(i), false, px));
    const CRect m = menu_.getViewSize();
    // The extra 20 pixels make room for the 12 that draw leaves before the text, plus a margin.
    // The list is at least as wide as the menu, but not wider than the frame.
    int w = std::max(m.width(), widest + 20);
    if (frameW > 0) w = std::min(w, frameW);
    // Two pixels go to the border. In a frame 200 high with rows of 18, (200 - 2) / 18 lets 11
    // rows show; a very low frame still gets one.
    visible_ = frameH > 0 ? std::max(1, std::min(n, (frameH - 2) / rh)) : n;
    const int h = visible_ * rh + 2;
    int top = m.bottom;
    // Below the menu if it fits, else above, else pushed up from the frame's bottom edge. With a
    // menu from 150 to 170, a frame of 200 and h of 92, 262 is too low, so top becomes 58.
    if (frameH > 0 && top + h > frameH) top = (m.top - h >= 0) ? m.top - h : std::max(0, frameH - h);
    int left = m.left;
    if (frameW > 0) left = std::clamp(left, 0, std::max(0, frameW - w));
    CRect r = CRect::fromSize(left, top, w, h);
    size_ = r;
    mouseableArea_ = r;
    highlight_ = menu_.getCurrent();
    // Scrolls the chosen entry to about the middle without leaving blank rows. Of 30 entries with
    // 11 visible and entry 20 chosen, first_ is 15; the upper limit would be 19.
    first_ = std::clamp(highlight_ - visible_ / 2, 0, std::max(0, n - visible_));
    setDirty();
}

CRect COptionMenuPopup::entryRect(int index) const {
    const int rh = rowHeight();
    return CRect::fromSize(size_.left + 1, size_.top + 1 + (index - first_) * rh, size_.width() - 2, rh);
}

int COptionMenuPopup::entryAt(CPoint where) const {
    CRect inner = size_;
    inner.inset(1, 1);
    if (!inner.pointInside(where)) return -1;
    // The inverse of entryRect: with first_ 15, rows of 18 and a point 41 pixels below the inner
    // top, 41 / 18 is 2, so entry 17. The next line rejects a leftover strip below the last
    // visible row.
    int i = first_ + (where.y - inner.top) / rowHeight();
    return (i >= 0 && i < menu_.getNbEntries() && i < first_ + visible_) ? i : -1;
}

bool COptionMenuPopup::selectable(int index) const {
    const char* e = menu_.getEntry(index);
    return e && std::strcmp(e, "-") != 0;
}

void COptionMenuPopup::draw(CDrawContext* context) {
    const CColor back = menu_.getBackColor(), fore = menu_.getFontColor();
    context->setFillColor(back);
    context->fillRect(size_);
    context->setFrameColor(fore);
    context->drawRect(size_);
    context->setFont(menu_.getFont(), menu_.getFontSize());
    const int current = menu_.getCurrent();
    const int n = menu_.getNbEntries();
    // Bounded by the current count as well, since the list may have got shorter since layout.
    for (int i = first_; i < std::min(n, first_ + visible_); ++i) {
        CRect r = entryRect(i);
        const char* e = menu_.getEntry(i);
        if (!selectable(i)) {
            context->setFrameColor(fore);
            context->drawLine({r.left + 4, (r.top + r.bottom) / 2}, {r.right - 5, (r.top + r.bottom) / 2});
            continue;
        }
        const bool hot = i == highlight_;
        // The highlighted row swaps the two colours, so its text and mark use the background
        // colour on a bar of the font colour.
        if (hot) {
            context->setFillColor(fore);
            context->fillRect(r);
        }
        context->setFontColor(hot ? back : fore);
        if (i == current) { // a small mark before the chosen entry
            context->setFillColor(hot ? back : fore);
            const int cy = (r.top + r.bottom) / 2;
            context->fillRect(CRect(r.left + 4, cy - 2, r.left + 8, cy + 2));
        }
        CRect t = r;
        t.left += 12;
        context->drawString(e, t, false, kLeftText);
    }
    // Marks that more entries lie above or below.
    context->setFillColor(fore);
    if (first_ > 0) {
        CPoint tri[3] = {{size_.right - 10, size_.top + 8},
                         {size_.right - 4, size_.top + 8},
                         {size_.right - 7, size_.top + 4}};
        context->fillPolygon(tri, 3);
    }
    if (first_ + visible_ < n) {
        CPoint tri[3] = {{size_.right - 10, size_.bottom - 8},
                         {size_.right - 4, size_.bottom - 8},
                         {size_.right - 7, size_.bottom - 4}};
        context->fillPolygon(tri, 3);
    }
}

bool COptionMenuPopup::onMouseDown(CPoint where, int buttons) {
    if (!size_.pointInside(where)) {
        menu_.closePopup(); // a click elsewhere closes the list and changes nothing
        return false;
    }
    // Only a release that follows a press inside the list may choose. The release of the press
    // that opened the list belongs to the menu.
    pressedInside_ = true;
    int i = entryAt(where);
    if (i != highlight_) {
        highlight_ = i;
        setDirty();
    }
    return true;
}

void COptionMenuPopup::onMouseMoved(CPoint where, int) {
    int i = entryAt(where);
    // Leaving the list keeps the last highlight, while a point on its border clears it to -1.
    if (i != highlight_ && (i >= 0 || size_.pointInside(where))) {
        highlight_ = i;
        setDirty();
    }
}

void COptionMenuPopup::onMouseUp(CPoint where, int) {
    if (!pressedInside_) return;
    pressedInside_ = false;
    int i = entryAt(where);
    if (i >= 0 && selectable(i)) menu_.choose(i);
}

bool COptionMenuPopup::onWheel(CPoint, float distance, int) {
    const int n = menu_.getNbEntries();
    // Each event scrolls one row whatever its distance; positive distance goes towards the first
    // entry. The view answers true even at the ends.
    int f = std::clamp(first_ - (distance > 0 ? 1 : (distance < 0 ? -1 : 0)), 0, std::max(0, n - visible_));
    if (f != first_) {
        first_ = f;
        setDirty();
    }
    return true;
}

bool COptionMenuPopup::onKeyDown(const CKeyEvent& key) {
    const int n = menu_.getNbEntries();
    // Steps past separators: from entry 0 of "A", "-", "B", moving down lands on 2. The loop is
    // bounded by n because clamping holds i at an end, and if no selectable entry lies that way
    // the highlight stays put.
    auto move = [&](int dir) {
        int i = highlight_;
        for (int k = 0; k < n; ++k) {
            i = std::clamp(i + dir, 0, n - 1);
            if (selectable(i)) break;
        }
        if (!selectable(i)) return;
        highlight_ = i;
        if (i < first_) first_ = i;
        // Scrolls just far enough to show the entry: with 11 rows from 0, moving to entry 11 makes
        // first_ 1.
        if (i >= first_ + visible_) first_ = i - visible_ + 1;
        setDirty();
    };
    switch (key.virtualKey) {
    case kKeyEscape:
        menu_.closePopup();
        return true;
    case kKeyUp:
        move(-1);
        return true;
    case kKeyDown:
        move(1);
        return true;
    case kKeyReturn:
    case kKeyEnter:
        // With no selectable entry highlighted, Return just closes the list.
        if (highlight_ >= 0 && selectable(highlight_))
            menu_.choose(highlight_);
        else
            menu_.closePopup();
        return true;
    default:
        return false;
    }
}

} // namespace gui
