/*
 * Links a handle's position along one axis to the control's value. Positions are frame coordinates
 * of the handle before offsetHandle_ is added, and positionToValue and valueToPosition must stay
 * inverses or the handle would jump while dragged. A press opens an edit gesture and records where
 * the handle was grabbed, moves set the value from that, and the release or a cancel closes the
 * gesture.
 */
#include "gui/Controls.h"

#include <cmath>

namespace gui {

CSlider::CSlider(const CRect& size, CControlListener* listener, std::int32_t tag, int minPos, int maxPos,
                 CBitmap* handle, CBitmap* background, CPoint offset, int style)
    : CControl(size, listener, tag, background), handle_(handle), minPos_(minPos),
      maxPos_(std::max(minPos, maxPos)), style_(style) {
    backOffset_ = offset;
    // A style with neither direction bit reads as horizontal.
    if (!(style_ & (kHorizontal | kVertical))) style_ |= kHorizontal;
}

void CSlider::setHandle(CBitmap* handle) {
    handle_.reset(handle);
    setDirty();
}

bool CSlider::inverted() const {
    // Frame coordinates grow downwards, so a vertical slider is inverted unless kTop is set: its
    // lowest position is the minimum.
    return isVertical() ? !(style_ & kTop) : (style_ & kRight) != 0;
}

float CSlider::positionToValue(int pos) const {
    // Without any travel there is nothing to divide by, and the value stays as it is.
    if (maxPos_ == minPos_) return getValue();
    float f =
        std::clamp(static_cast<float>(pos - minPos_) / static_cast<float>(maxPos_ - minPos_), 0.0f, 1.0f);
    if (inverted()) f = 1.0f - f;
    return vmin_ + f * (vmax_ - vmin_);
}

int CSlider::valueToPosition(float value) const {
    float f = vmax_ != vmin_ ? (value - vmin_) / (vmax_ - vmin_) : 0.0f;
    f = std::clamp(f, 0.0f, 1.0f);
    if (inverted()) f = 1.0f - f;
    // Inverted, with positions 10 to 110 and a range of 0 to 1, the value 0.75 becomes 0.25 of 100
    // and so position 35; positionToValue(35) gives 0.75 again.
    return minPos_ + static_cast<int>(std::lround(f * static_cast<float>(maxPos_ - minPos_)));
}

CRect CSlider::handleRect() const {
    const int w = handle_ ? handle_->getWidth() : 0, h = handle_ ? handle_->getHeight() : 0;
    const int pos = valueToPosition(getValue());
    if (isVertical()) return CRect::fromSize(size_.left + offsetHandle_.x, pos + offsetHandle_.y, w, h);
    return CRect::fromSize(pos + offsetHandle_.x, size_.top + offsetHandle_.y, w, h);
}

void CSlider::draw(CDrawContext* context) {
    if (background_) {
        if (getTransparency())
            background_->drawTransparent(context, size_, backOffset_);
        else
            background_->draw(context, size_, backOffset_);
    }
    if (handle_) {
        const CRect r = handleRect();
        if (transparentHandle_)
            handle_->drawTransparent(context, r);
        else
            handle_->draw(context, r);
    }
}

bool CSlider::onMouseDown(CPoint where, int buttons) {
    if (!(buttons & kLButton)) return false;
    // The reset is a whole gesture of its own, so no drag starts.
    if (checkDefaultValue(buttons)) return false;
    const CRect h = handleRect();
    const int handleLength = isVertical() ? h.height() : h.width();
    const int handlePos = isVertical() ? h.top - offsetHandle_.y : h.left - offsetHandle_.x;
    const bool onHandle = h.pointInside(where);
    if (!onHandle && !freeClick_) return false;
    beginEdit();
    dragging_ = true;
    // On the handle it is grabbed where it was hit; beside it the handle jumps to centre on the pointer.
    grab_ = onHandle ? along(where) - handlePos : handleLength / 2;
    lastPos_ = along(where);
    dragValue_ = getValue();
    // With Shift held, a press beside the handle does not jump; the value moves only with the drag
    // that follows.
    if (!onHandle && !(buttons & kShift)) {
        const float before = getValue();
        setValue(positionToValue(along(where) - grab_));
        if (getValue() != before) valueChanged();
        dragValue_ = getValue();
    }
    return true;
}

void CSlider::onMouseMoved(CPoint where, int buttons) {
    if (!dragging_) return;
    const float before = getValue();
    const int pos = along(where);
    if (buttons & kShift) {
        // Fine: the value follows the pointer's movement, divided by the zoom factor.
        const int range = maxPos_ - minPos_;
        // With 100 pixels of travel, a range of 1 and a zoom factor of 10, moving 20 pixels
        // changes the value by 0.02. The sum is kept in dragValue_, so a value set from elsewhere
        // during a fine drag does not shift it.
        if (range > 0) {
            float dv = static_cast<float>(pos - lastPos_) / static_cast<float>(range) * (vmax_ - vmin_) /
                       zoomFactor_;
            if (inverted()) dv = -dv;
            dragValue_ = std::clamp(dragValue_ + dv, vmin_, vmax_);
            setValue(dragValue_);
        }
        // Letting Shift go keeps the handle where it is relative to the pointer.
        grab_ = pos - valueToPosition(getValue());
    } else {
        setValue(positionToValue(pos - grab_));
        // Kept in step so that pressing Shift in mid-drag goes on from the present value.
        dragValue_ = getValue();
    }
    lastPos_ = pos;
    if (getValue() != before) valueChanged();
}

void CSlider::onMouseUp(CPoint, int) {
    if (!dragging_) return;
    dragging_ = false;
    endEdit();
}

void CSlider::onMouseCancelled() {
    dragging_ = false;
    endEdit();
}

bool CSlider::onWheel(CPoint, float distance, int buttons) {
    return wheelBy(distance, buttons, zoomFactor_);
}

} // namespace gui
