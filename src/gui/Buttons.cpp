/*
 * These controls show one image out of a vertical strip and let the mouse choose which: a toggle,
 * switches with several positions, and a button that is on only while held. Drawing turns the
 * value into a vertical offset in the bitmap, and the mouse handlers turn pointer positions back
 * into values. On the switches and the kick button a left press opens an edit that the release
 * closes, so beginEdit and endEdit sit in different handlers and must stay paired.
 */
#include "gui/Controls.h"

namespace gui {

namespace {
void drawImage(CControl& c, CDrawContext* context, CBitmap* b, CPoint where) {
    if (!b) return;
    if (c.getTransparency())
        b->drawTransparent(context, c.getViewSize(), where);
    else
        b->draw(context, c.getViewSize(), where);
}
} // namespace

// ---- on/off ----

COnOffButton::COnOffButton(const CRect& size, CControlListener* listener, std::int32_t tag,
                           CBitmap* background)
    : CControl(size, listener, tag, background) {}

// The "on" image starts one control height down, so each image must be as tall as the control
// itself.
void COnOffButton::draw(CDrawContext* context) {
    drawImage(*this, context, background_.get(), {0, getValue() != 0.0f ? size_.height() : 0});
}

// The whole edit is opened and closed within the press, so nothing is left for a drag or release
// to finish.
bool COnOffButton::onMouseDown(CPoint, int buttons) {
    if (!(buttons & kLButton)) return false;
    beginEdit();
    setValue(getValue() != 0.0f ? 0.0f : 1.0f);
    valueChanged();
    endEdit();
    return false;
}

// ---- switches ----

CVerticalSwitch::CVerticalSwitch(const CRect& size, CControlListener* listener, std::int32_t tag,
                                 int subPixmaps, int heightOfOneImage, int maxPositions, CBitmap* background,
                                 CPoint offset)
    : CControl(size, listener, tag, background), subPixmaps_(std::max(1, subPixmaps)),
      heightOfOneImage_(std::max(1, heightOfOneImage)), maxPositions_(std::max(1, maxPositions)) {
    backOffset_ = offset;
}

// Adding 0.5 rounds to the nearest position: with 5 positions, 0.6 gives 0.6 * 4 + 0.5 = 2.9, so
// position 2.
int CVerticalSwitch::currentPosition() const {
    if (maxPositions_ < 2) return 0;
    return std::clamp(static_cast<int>(getValue() * (maxPositions_ - 1) + 0.5f), 0, maxPositions_ - 1);
}

void CVerticalSwitch::draw(CDrawContext* context) {
    // Images are counted apart from positions, so a strip may hold more or fewer images than the
    // switch has positions.
    const int image = std::clamp(static_cast<int>(getValue() * (subPixmaps_ - 1) + 0.5f), 0, subPixmaps_ - 1);
    drawImage(*this, context, background_.get(), {backOffset_.x, backOffset_.y + image * heightOfOneImage_});
}

int CVerticalSwitch::positionAt(CPoint where) const {
    const int h = std::max(1, size_.height());
    // Multiplying before dividing keeps integer precision: 60 pixels down a 100-pixel control with
    // 4 positions gives 240 / 100 = 2. The clamp covers drags that leave the control.
    return std::clamp((where.y - size_.top) * maxPositions_ / h, 0, maxPositions_ - 1);
}

void CVerticalSwitch::pick(CPoint where) {
    const float before = getValue();
    const int pos = positionAt(where);
    setValue(maxPositions_ > 1 ? static_cast<float>(pos) / static_cast<float>(maxPositions_ - 1) : 0.0f);
    // Dragging within one position's band leaves the value as it was, so the listener is not told
    // again.
    if (getValue() != before) valueChanged();
}

bool CVerticalSwitch::onMouseDown(CPoint where, int buttons) {
    if (!(buttons & kLButton)) return false;
    beginEdit();
    pick(where);
    return true;
}

void CVerticalSwitch::onMouseMoved(CPoint where, int buttons) {
    if (buttons & kLButton) pick(where);
}

void CVerticalSwitch::onMouseUp(CPoint, int) {
    endEdit();
}

// Moves one position per event whatever the distance. At either end the value is unchanged and the
// handler returns before opening an edit.
bool CVerticalSwitch::onWheel(CPoint, float distance, int) {
    if (maxPositions_ < 2 || distance == 0) return true;
    const int pos = std::clamp(currentPosition() + (distance > 0 ? 1 : -1), 0, maxPositions_ - 1);
    const float v = static_cast<float>(pos) / static_cast<float>(maxPositions_ - 1);
    if (v == getValue()) return true;
    beginEdit();
    setValue(v);
    valueChanged();
    endEdit();
    return true;
}

CHorizontalSwitch::CHorizontalSwitch(const CRect& size, CControlListener* listener, std::int32_t tag,
                                     int subPixmaps, int heightOfOneImage, int maxPositions,
                                     CBitmap* background, CPoint offset)
    : CVerticalSwitch(size, listener, tag, subPixmaps, heightOfOneImage, maxPositions, background, offset) {}

// Overriding this is enough to make the switch horizontal, because the inherited pick calls it
// virtually.
int CHorizontalSwitch::positionAt(CPoint where) const {
    const int w = std::max(1, size_.width());
    return std::clamp((where.x - size_.left) * maxPositions_ / w, 0, maxPositions_ - 1);
}

// ---- kick ----

CKickButton::CKickButton(const CRect& size, CControlListener* listener, std::int32_t tag,
                         int heightOfOneImage, CBitmap* background, CPoint offset)
    : CControl(size, listener, tag, background), heightOfOneImage_(std::max(1, heightOfOneImage)) {
    backOffset_ = offset;
}

void CKickButton::draw(CDrawContext* context) {
    drawImage(*this, context, background_.get(),
              {backOffset_.x, backOffset_.y + (getValue() != 0.0f ? heightOfOneImage_ : 0)});
}

bool CKickButton::onMouseDown(CPoint, int buttons) {
    if (!(buttons & kLButton)) return false;
    beginEdit();
    setValue(1.0f);
    valueChanged();
    return true;
}

void CKickButton::onMouseMoved(CPoint where, int) {
    // Only the look follows the pointer; the listener hears the release.
    setValue(size_.pointInside(where) ? 1.0f : 0.0f);
}

void CKickButton::onMouseUp(CPoint where, int) {
    // The value drops to 0 before valueChanged, so a listener that reads it there sees the
    // released state.
    setValue(0.0f);
    if (size_.pointInside(where)) valueChanged();
    endEdit();
}

void CKickButton::onMouseCancelled() {
    setValue(0.0f); // the press is cancelled: nobody hears a release
    endEdit();
}

} // namespace gui
