/*
 * Turns mouse movement into a value and a value into a picture, either a handle placed on an arc
 * or one image from a strip. A press opens an edit gesture and records the starting point, moves
 * change the value according to the knob mode, and release or cancel closes the gesture.
 * valueToPoint and pointToValue share the same arc, so the handle lies in the direction that gives
 * its value.
 */
#include "gui/Controls.h"
#include "gui/GUIEditor.h"

#include <cmath>

namespace gui {

namespace {
constexpr float kPi = 3.14159265358979f;
} // namespace

CKnob::CKnob(const CRect& size, CControlListener* listener, std::int32_t tag, CBitmap* background,
             CBitmap* handle, CPoint offset)
    : CControl(size, listener, tag, background), handle_(handle), startAngle_(1.25f * kPi),
      rangeAngle_(1.5f * kPi) {
    backOffset_ = offset;
}

CKnob::~CKnob() = default;

void CKnob::setHandleBitmap(CBitmap* handle) {
    handle_.reset(handle);
    setDirty();
}

CPoint CKnob::valueToPoint(float value) const {
    // Angles run anticlockwise from the right, while values run clockwise. By default 0 is at 225
    // degrees (lower left), 0.5 at 225 - 135 = 90 (top) and 1 at -45 (lower right).
    const float a = startAngle_ - std::clamp(value, 0.0f, 1.0f) * rangeAngle_;
    const float cx = size_.left + size_.width() / 2.0f, cy = size_.top + size_.height() / 2.0f;
    float r = std::min(size_.width(), size_.height()) / 2.0f - inset_;
    // Half the handle's longer side comes off the radius so that the bitmap stays within the knob.
    if (handle_) r -= std::max(handle_->getWidth(), handle_->getHeight()) / 2.0f;
    r = std::max(r, 0.0f);
    return {static_cast<int>(std::lround(cx + std::cos(a) * r)),
            static_cast<int>(std::lround(cy - std::sin(a) * r))};
}

float CKnob::pointToValue(CPoint where) const {
    const float cx = size_.left + size_.width() / 2.0f, cy = size_.top + size_.height() / 2.0f;
    const float dx = where.x - cx, dy = cy - where.y;
    // The exact centre has no direction, so the value stays.
    if (dx == 0 && dy == 0) return getValue();
    const float angle = std::atan2(dy, dx);
    // Clockwise distance from the start. Adding two full turns keeps the fmod argument positive,
    // since atan2 can exceed startAngle_. Straight up gives 225 - 90 = 135 degrees, and 135 / 270
    // = 0.5.
    float d = std::fmod(startAngle_ - angle + 4 * kPi, 2 * kPi);
    // Beyond the arc lies a 90 degree gap by default. A pointer at -60 degrees is 285 along, 15
    // past the end, and gives 1; at -120 it is 75 past and gives 0.
    if (d <= rangeAngle_) return d / rangeAngle_;
    // In the dead zone between the two ends: the nearer end.
    return (d - rangeAngle_) < (2 * kPi - rangeAngle_) / 2 ? 1.0f : 0.0f;
}

void CKnob::drawBackground(CDrawContext* context) {
    if (!background_) return;
    if (getTransparency())
        background_->drawTransparent(context, size_, backOffset_);
    else
        background_->draw(context, size_, backOffset_);
}

void CKnob::drawHandle(CDrawContext* context) {
    CPoint p = valueToPoint(getValue());
    if (handle_) {
        const int w = handle_->getWidth(), h = handle_->getHeight();
        handle_->drawTransparent(context, CRect::fromSize(p.x - w / 2, p.y - h / 2, w, h));
        return;
    }
    const CPoint c(size_.left + size_.width() / 2, size_.top + size_.height() / 2);
    context->setLineWidth(1);
    context->setFrameColor(colorShadowHandle_);
    // The shadow is drawn first, one pixel down and right, so the handle line lies over it.
    context->drawLine({c.x + 1, c.y + 1}, {p.x + 1, p.y + 1});
    context->setFrameColor(colorHandle_);
    context->drawLine(c, p);
}

void CKnob::draw(CDrawContext* context) {
    drawBackground(context);
    drawHandle(context);
}

bool CKnob::onMouseDown(CPoint where, int buttons) {
    if (!(buttons & kLButton)) return false;
    // This comes before beginEdit so that no gesture is left open, and false keeps the frame from
    // capturing the mouse.
    if (checkDefaultValue(buttons)) return false;
    beginEdit();
    dragging_ = true;
    // Read once per press, so a mode change from the host does not disturb a drag under way.
    mode_ = AEffGUIEditor::getKnobMode();
    first_ = where;
    startValue_ = getValue();
    fine_ = (buttons & kShift) != 0;
    lastAngleValue_ = pointToValue(where);
    // Only circular mode jumps to the pointer at once; the others wait for movement.
    if (mode_ == kCircularMode) {
        setValue(pointToValue(where));
        if (getValue() != startValue_) valueChanged();
    }
    return true;
}

void CKnob::onMouseMoved(CPoint where, int buttons) {
    if (!dragging_) return;
    const bool fine = (buttons & kShift) != 0;
    const float before = getValue();
    // Without new starting points, the whole distance since the press would be rescaled and the
    // value would jump.
    if (fine != fine_) { // Shift pressed or let go during the drag: go on from here at the new rate
        fine_ = fine;
        first_ = where;
        startValue_ = before;
        lastAngleValue_ = pointToValue(where);
    }
    float v = before;
    if (mode_ == kLinearMode) {
        float range = static_cast<float>(linearRange_) * (fine ? zoomFactor_ : 1.0f);
        // Measured from the start of the drag, so rounding does not build up. Up increases: with a
        // linearRange_ of 200, 50 pixels up adds 0.25, and Shift divides that by zoomFactor_.
        v = startValue_ + static_cast<float>(first_.y - where.y) / range;
    } else if (mode_ == kRelativCircularMode || fine) {
        float a = pointToValue(where);
        float step = a - lastAngleValue_;
        lastAngleValue_ = a;
        // Going from 0.98 to 0.02 would be a step of -0.96. It is dropped, but lastAngleValue_ has
        // already moved on, so the next step counts from the new side.
        if (std::fabs(step) > 0.5f) step = 0; // jumped across the dead zone
        v = before + (fine ? step / zoomFactor_ : step);
    } else {
        v = pointToValue(where);
    }
    setValue(std::clamp(v, vmin_, vmax_));
    // Compared after setValue, so listeners hear nothing while the value sits at a limit.
    if (getValue() != before) valueChanged();
}

void CKnob::onMouseUp(CPoint, int) {
    if (!dragging_) return;
    dragging_ = false;
    endEdit();
}

void CKnob::onMouseCancelled() {
    dragging_ = false;
    endEdit();
}

bool CKnob::onWheel(CPoint, float distance, int buttons) {
    return wheelBy(distance, buttons, zoomFactor_);
}

// Both counts are raised to at least 1, so there is always an image 0 to show.
CAnimKnob::CAnimKnob(const CRect& size, CControlListener* listener, std::int32_t tag, int subPixmaps,
                     int heightOfOneImage, CBitmap* strip, CPoint offset)
    : CKnob(size, listener, tag, strip, nullptr, offset), subPixmaps_(std::max(1, subPixmaps)),
      heightOfOneImage_(std::max(1, heightOfOneImage)) {}

int CAnimKnob::currentImage() const {
    const float v = std::clamp((getValue() - vmin_) / (vmax_ - vmin_), 0.0f, 1.0f);
    // Adding 0.5 rounds to the nearest image. With 61 images, 0.26 gives 0.26 * 60 + 0.5 = 16.1,
    // so image 16, or 60 - 16 = 44 when inverse_ is set.
    int k = static_cast<int>(v * (subPixmaps_ - 1) + 0.5f);
    k = std::clamp(k, 0, subPixmaps_ - 1);
    return inverse_ ? subPixmaps_ - 1 - k : k;
}

void CAnimKnob::draw(CDrawContext* context) {
    if (!background_) return;
    // Images are stacked downwards: at a height of 40, image 16 starts at row 640.
    const CPoint where(0, currentImage() * heightOfOneImage_);
    if (getTransparency())
        background_->drawTransparent(context, size_, where);
    else
        background_->draw(context, size_, where);
}

} // namespace gui
