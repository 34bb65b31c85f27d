/*
 * Holds a picture that opens over a larger area on a click and closes on the next, and a level
 * meter. The picture's value is its state: setValue passes it to show, which switches the
 * rectangle and the frame's modal view, with 0 meaning closed. The meter displays shown_, which
 * follows the value with a slowed fall, as a whole number of lit segments.
 */
#include "gui/Controls.h"
#include "gui/Frame.h"

#include <cmath>

namespace gui {

// ---- splash screen ----

CSplashScreen::CSplashScreen(const CRect& size, CControlListener* listener, std::int32_t tag,
                             CBitmap* background, const CRect& toDisplay, CPoint offset)
    : CControl(size, listener, tag, background), toDisplay_(toDisplay), keepSize_(size), offset_(offset) {
    defaultValue_ = 0.0f;
}

void CSplashScreen::setValue(float value) {
    CControl::setValue(value);
    show(value != 0.0f);
}

// Open: the view covers the display rectangle and sits above everything as the frame's modal view.
void CSplashScreen::show(bool open) {
    const bool isModal = frame_ && frame_->getModalView() == this;
    if (open) {
        size_ = toDisplay_;
        mouseableArea_ = toDisplay_;
        if (frame_ && !isModal) frame_->setModalView(this);
    } else {
        // The area covered while open has to be handed over before size_ shrinks, or the frame
        // would redraw only the small rectangle.
        if (size_ != keepSize_) addExtraDirty(size_);
        size_ = keepSize_;
        mouseableArea_ = keepSize_;
        if (isModal) frame_->setModalView(nullptr);
    }
    setDirty();
}

void CSplashScreen::draw(CDrawContext* context) {
    if (!isOpen() || !background_) return;
    if (getTransparency())
        background_->drawTransparent(context, size_, offset_);
    else
        background_->draw(context, size_, offset_);
}

bool CSplashScreen::hitTest(CPoint where) const {
    return isVisible() && getMouseEnabled() && (isOpen() ? toDisplay_ : keepSize_).pointInside(where);
}

bool CSplashScreen::onMouseDown(CPoint, int buttons) {
    if (!(buttons & (kLButton | kRButton))) return false;
    beginEdit();
    setValue(isOpen() ? 0.0f : 1.0f);
    valueChanged();
    endEdit();
    // The press is the whole gesture, so the mouse is not captured.
    return false;
}

void CSplashScreen::removed() {
    // Done before the base call, which clears frame_.
    if (frame_ && frame_->getModalView() == this) frame_->setModalView(nullptr);
    CControl::removed();
}

// ---- VU meter ----

CVuMeter::CVuMeter(const CRect& size, CBitmap* onBitmap, CBitmap* offBitmap, int nbLed, int style)
    : CControl(size), on_(onBitmap), off_(offBitmap), nbLed_(std::max(1, nbLed)), style_(style) {
    // The meter only displays, so it does not take the mouse.
    setMouseEnabled(false);
}

void CVuMeter::setValue(float value) {
    CControl::setValue(value);
    const float v = std::clamp(value, 0.0f, 1.0f);
    // The fall is per call, so its speed depends on how often values arrive: from 0.8 with
    // decrease_ at 0.1, a value of 0.3 shows 0.7. shown_ is atomic because the value may be set on
    // another thread than the one drawing.
    const float before = shown_.load(std::memory_order_relaxed);
    // Falls back gently, rises at once.
    const float next = v >= before ? v : std::max(v, before - decrease_);
    shown_.store(next, std::memory_order_relaxed);
    if (next != before) setDirty();
}

int CVuMeter::litLeds() const {
    // Rounds to the nearest segment: level 0.52 of 10 lights 5.
    return std::clamp(static_cast<int>(shownLevel() * nbLed_ + 0.5f), 0, nbLed_);
}

void CVuMeter::draw(CDrawContext* context) {
    const int lit = litLeds();
    const bool horizontal = (style_ & kHorizontal) != 0;
    const int length = horizontal ? size_.width() : size_.height();
    // Seven of 10 segments on 64 pixels light 45 of them. Dividing by nbLed_ relies on the
    // constructor keeping it at 1 or more.
    const int litPixels = static_cast<int>(std::lround(static_cast<double>(lit) * length / nbLed_));
    CRect onRect = size_, offRect = size_;
    CPoint onOffset, offOffset;
    if (horizontal) {
        onRect.right = size_.left + litPixels;
        offRect.left = onRect.right;
        offOffset = {litPixels, 0};
    } else {
        onRect.top = size_.bottom - litPixels;
        offRect.bottom = onRect.top;
        // Vertical meters fill from the bottom. With a length of 100 and 30 lit pixels, the lit
        // bitmap is drawn from its row 70, so its picture stays aligned with the unlit one.
        onOffset = {0, length - litPixels};
    }
    auto paint = [&](CBitmap* b, const CRect& r, CPoint off) {
        if (!b || r.isEmpty()) return;
        if (getTransparency())
            b->drawTransparent(context, r, off);
        else
            b->draw(context, r, off);
    };
    paint(off_.get(), offRect, offOffset);
    paint(on_.get(), onRect, onOffset);
}

} // namespace gui
