/*
 * Implements displays, a toggle, a drag control, a stacked-image control and the about splash on
 * top of the toolkit's controls. Parameter texts are fetched from the plug-in, stripped of their
 * unit and drawn, and the text drawn last is kept so that a refresh can tell whether a redraw is
 * due. Texts set by the editor are held in a buffer of the same fixed size. Controls that change a
 * value by mouse put the change between beginEdit and endEdit, and a drag keeps that edit open
 * from press to release or cancellation.
 */
#include "editor/controls/CustomControls.h"

#include "gui/DrawContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifndef BRONDEL_VERSION
// Used when the build defines no version. It has to be a string literal, because buildLine() joins
// it to its neighbours at compile time.
#define BRONDEL_VERSION "1.0.0"
#endif

namespace brondel {

namespace {
// The length test comes first, so a text shorter than the tail is never read before its start.
bool endsWith(const char* text, std::size_t length, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return length >= n && std::memcmp(text + length - n, tail, n) == 0;
}

// Null becomes an empty text, and a long one is cut to 255 characters plus the terminator; `out`
// must hold kDisplayTextSize bytes. The copy is skipped at length 0 because `text` may then be
// null.
void copyText(char* out, const char* text) {
    std::size_t n = text ? strnlen(text, kDisplayTextSize - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = 0;
}
} // namespace

// Works in place on a terminated text: "440 Hz" becomes "440 ", and "12 cts%" loses first the "%"
// and then the "cts".
void stripUnit(char* text) {
    std::size_t n = std::strlen(text);
    if (endsWith(text, n, "%")) text[--n] = 0;
    if (endsWith(text, n, "Hz") || endsWith(text, n, "ms") || endsWith(text, n, "st")) {
        n -= 2;
        text[n] = 0;
    }
    if (endsWith(text, n, "cts")) text[n - 3] = 0;
}

// ---- CParamDisplayLink ----

CParamDisplayLink::CParamDisplayLink(vst::AudioEffect* plugin, int linkedParameter, const gui::CRect& size,
                                     std::int32_t tag, gui::CBitmap* background, int style)
    : CParamDisplay(size, background, style), plugin_(plugin), linked_(linkedParameter) {
    setTag(tag);
}

CParamDisplayLink::~CParamDisplayLink() = default;

void CParamDisplayLink::currentText(char* text) const {
    // Plug-ins write display texts of up to 64 bytes; the buffer is four times that.
    text[0] = 0;
    // Without a plug-in the text stays empty, thanks to the terminator written first.
    if (plugin_) plugin_->getParameterDisplay(linked_, text);
    text[kDisplayTextSize - 1] = 0;
    stripUnit(text);
}

void CParamDisplayLink::draw(gui::CDrawContext* context) {
    currentText(drawn_);
    drawText(context, drawn_);
}

// Does not update drawn_, which only draw() does. Until the redraw happens, further calls go on
// answering true while the text still differs.
bool CParamDisplayLink::refreshIfChanged() {
    char now[kDisplayTextSize];
    currentText(now);
    if (std::strcmp(now, drawn_) == 0) return false;
    setDirty();
    return true;
}

// ---- CDisplay ----

CDisplay::CDisplay(const gui::CRect& size, gui::CBitmap* background, int style)
    : CParamDisplay(size, background, style) {
    copyText(text_, "init");
}

CDisplay::~CDisplay() = default;

bool CDisplay::setText(const char* text) {
    char next[kDisplayTextSize];
    // The comparison uses the cut copy, so two texts that differ only beyond 255 characters count
    // as equal and cause no redraw.
    copyText(next, text);
    if (std::strcmp(next, text_) == 0) return false;
    std::memcpy(text_, next, sizeof text_);
    setDirty();
    return true;
}

void CDisplay::draw(gui::CDrawContext* context) {
    drawText(context, text_);
}

// ---- CButtonDisplay ----

CButtonDisplay::CButtonDisplay(gui::CControlListener* listener, const gui::CRect& size, gui::CBitmap* bitmap,
                               int style)
    : CDisplay(size, nullptr, style), bitmap_(bitmap) {
    setListener(listener);
    setTransparency(true);
}

CButtonDisplay::~CButtonDisplay() = default;

// The whole edit is done within the press, so it answers false and no drag follows. Any value
// other than 0 flips to 0.
bool CButtonDisplay::onMouseDown(gui::CPoint, int buttons) {
    if (!(buttons & (gui::kLButton | gui::kMButton | gui::kRButton))) return false;
    beginEdit();
    setValue(getValue() == 0.0f ? 1.0f : 0.0f);
    valueChanged();
    endEdit();
    return false;
}

void CButtonDisplay::draw(gui::CDrawContext* context) {
    if (bitmap_) {
        // The second image starts halfway down: in a bitmap 40 pixels high, the "on" image is
        // taken from 20.
        const int half = bitmap_->getHeight() / 2;
        bitmap_->drawTransparent(context, size_, {0, getValue() != 0.0f ? half : 0});
    }
    drawText(context, text_, false);
    setDirty(false);
}

// ---- CDisplayVMouse ----

CDisplayVMouse::CDisplayVMouse(vst::AudioEffect* plugin, const gui::CRect& size,
                               gui::CControlListener* listener, std::int32_t tag, int style, int parameter,
                               gui::CBitmap* background, int multiplier, int divisor)
    : CParamDisplayLink(plugin, parameter, size, tag, background, style), multiplier_(multiplier),
      divisor_(divisor > 0 ? divisor : 1) {
    setListener(listener);
    // A drag adds to the control's own value and does not read the parameter again, so the two
    // have to start out equal.
    if (plugin_) setValue(plugin_->getParameter(parameter));
    setDirty();
}

CDisplayVMouse::~CDisplayVMouse() = default;

bool CDisplayVMouse::onMouseDown(gui::CPoint where, int buttons) {
    if (!getMouseEnabled()) return false;
    // The double-click flag is masked out so that the second of two quick Control-clicks counts as
    // well. The match is exact: with Shift also held, the press starts an ordinary drag.
    const int held = buttons & ~gui::kDoubleClick;
    if (held == (gui::kLButton | gui::kControl)) {
        // Already at the middle: no edit is opened and the listener hears nothing.
        if (plugin_ && plugin_->getParameter(linked_) == 0.5f) return false;
        beginEdit();
        if (plugin_) plugin_->setParameter(linked_, 0.5f);
        setValue(0.5f);
        valueChanged();
        endEdit();
        setDirty();
        return false;
    }
    if (!(buttons & gui::kLButton)) return false;
    // This edit stays open until onMouseUp or onMouseCancelled closes it.
    beginEdit();
    dragging_ = true;
    previousY_ = where.y;
    return true;
}

void CDisplayVMouse::onMouseMoved(gui::CPoint where, int buttons) {
    if (!dragging_ || where.y == previousY_) return;
    // Coordinates grow downward, so moving up gives a positive step. With multiplier 1 and divisor
    // 200, 10 pixels up add 0.05, or 0.0025 with Shift.
    float d = static_cast<float>(previousY_ - where.y) * static_cast<float>(multiplier_) /
              static_cast<float>(divisor_);
    if (buttons & gui::kShift) d *= 0.05f;
    const float next = std::clamp(getValue() + d, 0.0f, 1.0f);
    setValue(next);
    valueChanged();
    if (plugin_) plugin_->setParameter(linked_, next);
    setDirty();
    // Moves on even when the value is held at 0 or 1, so turning back after overshooting takes
    // effect at once. As each step is relative, pressing Shift in mid-drag changes only the steps
    // that follow.
    previousY_ = where.y;
}

void CDisplayVMouse::onMouseUp(gui::CPoint where, int buttons) {
    if (!dragging_) return;
    // The last position is applied while dragging_ is still set, since onMouseMoved ignores calls
    // after that.
    onMouseMoved(where, buttons);
    dragging_ = false;
    endEdit();
}

// Closes the edit but keeps the value reached so far; nothing is put back.
void CDisplayVMouse::onMouseCancelled() {
    dragging_ = false;
    endEdit();
}

// ---- CMultiBitmap ----

CMultiBitmap::CMultiBitmap(const gui::CRect& size, gui::CBitmap* bitmap, std::int32_t tag, int states)
    : CControl(size, nullptr, tag, nullptr), bitmap_(bitmap), states_(std::max(1, states)) {}

CMultiBitmap::~CMultiBitmap() = default;

// Passes on an index, not the 0 to 1 value it was given: with 4 states, 0.4 gives 1 and 0.5 gives
// 2. Something read back with getValue() therefore belongs in setRawValue, as this method would
// scale it again.
void CMultiBitmap::setValue(float value) {
    // Truncated as a double: a value far outside 0..1 must not overflow an integer.
    CControl::setValue(static_cast<float>(std::trunc(static_cast<double>(states_ - 1) * value + 0.5)));
}

void CMultiBitmap::draw(gui::CDrawContext* context) {
    if (!bitmap_) return;
    // A raw value may be anything: only a part of the bitmap can be shown.
    const double offset = static_cast<double>(getHeight()) * static_cast<double>(getValue());
    // Each image is as high as the control: index 2 at a height of 20 starts at 40. The limit is
    // applied before the conversion to int, which could otherwise overflow, and a NaN fails the
    // comparison and gives 0.
    const int y =
        offset > 0.0 ? static_cast<int>(std::min(offset, static_cast<double>(bitmap_->getHeight()))) : 0;
    if (getTransparency())
        bitmap_->drawTransparent(context, size_, {0, y});
    else
        bitmap_->draw(context, size_, {0, y});
}

// ---- CAbout ----

const char* buildLine() {
    // The date is that of this file's own compilation, so a build that recompiles only other files
    // keeps the earlier one.
    static const char line[] = "Brondel " BRONDEL_VERSION " - built " __DATE__;
    return line;
}

const char* recordingsCredit() {
    return "Recorded basses from the Fluid (R3) SoundFont, MIT licence";
}

CAbout::CAbout(const gui::CRect& size, gui::CControlListener* listener, std::int32_t tag, gui::CBitmap* popup,
               const gui::CRect& popupRect, gui::CPoint offset)
    : CSplashScreen(size, listener, tag, popup, popupRect, offset) {}

CAbout::~CAbout() = default;

// The splash picture goes first because both texts are drawn over it.
void CAbout::draw(gui::CDrawContext* context) {
    if (!isOpen()) return;
    CSplashScreen::draw(context);
    // The line sits at the foot of the picture, in a size that follows the picture's.
    const gui::CRect shown = getDisplayRect();
    // A picture 520 pixels high gives 20 pixel text; below 260 the size stays at 9.
    const int pixels = std::max(9, shown.height() / 26);
    // At 20 pixels this box runs from 44 to 4 above the bottom edge, and the credit takes the 40
    // above it.
    gui::CRect line(shown.left, shown.bottom - pixels * 2 - 4, shown.right, shown.bottom - 4);
    context->setFont(gui::kNormalFont, pixels);
    context->setFontColor(gui::CColor{200, 204, 212, 0});
    context->drawString(buildLine(), line, false, gui::kCenterText);
    // The recorded factory basses come from an MIT-licensed sound font, whose notice travels with them.
    gui::CRect credit(shown.left, line.top - pixels * 2, shown.right, line.top);
    context->setFontColor(gui::CColor{128, 134, 144, 0});
    context->drawString(recordingsCredit(), credit, false, gui::kCenterText);
}

} // namespace brondel
