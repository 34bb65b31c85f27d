/*
 * Gives views their redraw marks and controls their value and their reports to a listener. Setting
 * a value only marks the control dirty; the reset and wheel paths also limit it to its range and
 * call valueChanged between beginEdit and endEdit.
 */
#include "gui/View.h"

#include "gui/DrawContext.h"
#include "gui/Frame.h"

namespace gui {

CView::CView(const CRect& size) : size_(size), mouseableArea_(size) {}

CView::~CView() = default;

void CView::draw(CDrawContext*) {}

bool CView::hitTest(CPoint where) const {
    return visible_ && mouseEnabled_ && mouseableArea_.pointInside(where);
}

void CView::setViewSize(const CRect& size) {
    // The old rectangle is recorded before it is overwritten, so the frame also redraws the place
    // the view leaves.
    addExtraDirty(size_);
    size_ = size;
    mouseableArea_ = size;
    setDirty();
}

void CView::setVisible(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    setDirty();
}

CControl::CControl(const CRect& size, CControlListener* listener, std::int32_t tag, CBitmap* background)
    : CView(size), listener_(listener), tag_(tag), background_(background) {}

CControl::~CControl() = default;

void CControl::setValue(float value) {
    // Storing and fetching the old value in one step lets writers on different threads each
    // compare with the value they replaced.
    float old = value_.exchange(value, std::memory_order_relaxed);
    if (old != value) setDirty();
}

void CControl::bounceValue() {
    float v = getValue();
    if (v > vmax_)
        setValue(vmax_);
    else if (v < vmin_)
        setValue(vmin_);
}

void CControl::setBackground(CBitmap* background) {
    background_.reset(background);
    setDirty();
}

void CControl::valueChanged() {
    if (!listener_) return;
    // A control without a frame passes its listener a null context.
    CDrawContext* context = frame_ ? frame_->getDrawContext() : nullptr;
    if (context) context->resetClipRect(); // whatever an earlier listener left behind
    listener_->valueChanged(context, this);
    // Whatever the listener drew at once, the frame redraws the control properly before showing it.
    setDirty();
}

void CControl::beginEdit() {
    // A begin within an open gesture is ignored, so the listener gets begin and end in pairs.
    if (editing_) return;
    editing_ = true;
    if (listener_) listener_->controlBeginEdit(this);
}

void CControl::endEdit() {
    if (!editing_) return;
    editing_ = false;
    if (listener_) listener_->controlEndEdit(this);
}

void CControl::draw(CDrawContext* context) {
    if (background_) {
        if (getTransparency())
            background_->drawTransparent(context, size_, backOffset_);
        else
            background_->draw(context, size_, backOffset_);
    }
}

bool CControl::checkDefaultValue(int buttons) {
    if ((buttons & (kLButton | kControl)) != (kLButton | kControl)) return false;
    beginEdit();
    setValue(defaultValue_);
    bounceValue();
    valueChanged();
    endEdit();
    return true;
}

bool CControl::wheelBy(float steps, int buttons, float fine) {
    float inc = wheelInc_ * steps;
    if ((buttons & kShift) && fine > 0) inc /= fine;
    float before = getValue();
    setValue(before + inc);
    bounceValue();
    // The limited value is compared: 0.98 plus 0.05 becomes 1 and is reported, but a further step
    // at 1 changes nothing and opens no gesture. The wheel still counts as taken.
    if (getValue() == before) return true;
    beginEdit();
    valueChanged();
    endEdit();
    return true;
}

} // namespace gui
