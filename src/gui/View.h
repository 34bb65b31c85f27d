#pragma once
// Views and controls. A view is a rectangle of the frame that draws itself and may answer the mouse;
// a control is a view with a tag, a value from 0 to 1, a default value and a listener that hears of
// every change the user makes.
//
// Mouse input is event driven: a press goes to the topmost view under the pointer (the last one added
// that takes the mouse there); a view that answers true to onMouseDown has the mouse captured and gets
// every move and the release, also outside its rectangle, until the buttons are let go. A drag loop
// ("while the button is held: read the position, act, let the frame idle") is written as onMouseDown
// (remember the start), onMouseMoved (one pass of the loop) and onMouseUp (the end).
//
// Threads: everything runs on the user-interface thread, except setValue, getValue, setDirty and
// isDirty of a control, which any thread may call (the host may automate parameters from the audio
// thread; the frame draws the change at its next idle).
#include "gui/Bitmap.h"
#include "gui/Geometry.h"

#include <atomic>
#include <cstdint>

namespace gui {

class CDrawContext;
class CFrame;
class CControl;

// Mouse button and modifier bits, as given to the mouse operations and answered by the frame.
enum CButton : int {
    kLButton = 1,
    kMButton = 2,
    kRButton = 4,
    kShift = 8,
    kControl = 16,
    kAlt = 32,
    kApple = 64,       // the system key (Windows key, Super)
    kDoubleClick = 128 // set on the second press of a double click
};

// Keys, in the host's virtual-key numbering (effEditKeyDown); 0 for a plain character.
enum CVirtualKey : int {
    kKeyBack = 1,
    kKeyTab = 2,
    kKeyReturn = 4,
    kKeyEscape = 6,
    kKeySpace = 7,
    kKeyPageDown = 8,
    kKeyEnd = 9,
    kKeyHome = 10,
    kKeyLeft = 11,
    kKeyUp = 12,
    kKeyRight = 13,
    kKeyDown = 14,
    kKeyPageUp = 15,
    kKeyEnter = 19,
    kKeyDelete = 22
};

struct CKeyEvent {
    int character = 0;  // the character (Latin-1), 0 for a virtual key
    int virtualKey = 0; // CVirtualKey or 0
    int modifiers = 0;  // kShift, kControl, kAlt bits
};

class CView {
public:
    explicit CView(const CRect& size);
    virtual ~CView();
    CView(const CView&) = delete;
    CView& operator=(const CView&) = delete;

    // Draws the view; the context is clipped to the view's rectangle (and the region being redrawn).
    virtual void draw(CDrawContext* context);

    // A press at `where` (frame coordinates) with the button and modifier bits. True captures the
    // mouse: moves and the release then come here. The default takes nothing.
    virtual bool onMouseDown(CPoint where, int buttons) { return false; }
    virtual void onMouseMoved(CPoint where, int buttons) {}
    virtual void onMouseUp(CPoint where, int buttons) {}
    // The captured mouse was taken away (a modal dialog took the release): end the drag quietly.
    virtual void onMouseCancelled() {}
    // Wheel steps: positive away from the user. True when taken.
    virtual bool onWheel(CPoint where, float distance, int buttons) { return false; }
    virtual bool onKeyDown(const CKeyEvent& key) { return false; }
    // Called at every frame idle for views that asked for it (setWantsIdle).
    virtual void onIdle() {}

    // Whether the view takes the mouse at `where`: visible, mouse enabled and within the mouseable area.
    virtual bool hitTest(CPoint where) const;

    // Redraw marks: a dirty view is drawn again, with what lies behind it, at the frame's next idle.
    virtual void setDirty(bool dirty = true) { dirty_.store(dirty, std::memory_order_relaxed); }
    virtual bool isDirty() const { return dirty_.load(std::memory_order_relaxed); }
    void invalid() { setDirty(true); }

    const CRect& getViewSize() const { return size_; }
    // Moves or resizes the view (the mouseable area follows); marks the old and new places dirty.
    virtual void setViewSize(const CRect& size);
    const CRect& getMouseableArea() const { return mouseableArea_; }
    void setMouseableArea(const CRect& area) { mouseableArea_ = area; }
    int getWidth() const { return size_.width(); }
    int getHeight() const { return size_.height(); }

    void setMouseEnabled(bool enabled) { mouseEnabled_ = enabled; }
    bool getMouseEnabled() const { return mouseEnabled_; }
    // A transparent view draws over what lies behind it: its bitmaps with kTransparentCColor left out,
    // and (for displays) no background of its own.
    virtual void setTransparency(bool transparent) {
        transparent_ = transparent;
        setDirty();
    }
    bool getTransparency() const { return transparent_; }
    void setVisible(bool visible);
    bool isVisible() const { return visible_; }
    void setWantsIdle(bool wants) { wantsIdle_ = wants; }
    bool wantsIdle() const { return wantsIdle_; }

    CFrame* getFrame() const { return frame_; }
    // The frame calls these when the view is added and removed.
    virtual void attached(CFrame* frame) { frame_ = frame; }
    virtual void removed() { frame_ = nullptr; }

    // A region the frame must redraw when this view is redrawn, beyond its rectangle (a view that was
    // moved, or a pop-up that closed). Reset by the frame.
    CRect takeExtraDirty() {
        CRect r = extraDirty_;
        extraDirty_ = {};
        return r;
    }

protected:
    void addExtraDirty(const CRect& r) { extraDirty_.unite(r); }

    CRect size_;
    CRect mouseableArea_;
    CFrame* frame_ = nullptr;

private:
    std::atomic<bool> dirty_{true};
    bool mouseEnabled_ = true;
    bool transparent_ = false;
    bool visible_ = true;
    bool wantsIdle_ = false;
    CRect extraDirty_;
};

// Hears of the changes the user makes to controls.
class CControlListener {
public:
    virtual ~CControlListener() = default;
    // The control's value was changed by the user. `context` draws into the frame's image; drawing
    // there is allowed, but the control is redrawn with what lies behind it at the frame's next idle
    // anyway, so marking other controls dirty (invalid) is all that is needed to refresh them.
    virtual void valueChanged(CDrawContext* context, CControl* control) = 0;
    // A gesture starts and ends (press and release, or one wheel step): hosts record automation
    // between the two.
    virtual void controlBeginEdit(CControl* control) {}
    virtual void controlEndEdit(CControl* control) {}
};

class CControl : public CView {
public:
    CControl(const CRect& size, CControlListener* listener = nullptr, std::int32_t tag = 0,
             CBitmap* background = nullptr);
    ~CControl() override;

    // Any thread. Marks the control dirty when the value changes; no listener call.
    virtual void setValue(float value);
    float getValue() const { return value_.load(std::memory_order_relaxed); }
    void setMin(float v) { vmin_ = v; }
    float getMin() const { return vmin_; }
    void setMax(float v) { vmax_ = v; }
    float getMax() const { return vmax_; }
    // Keeps the value within min..max.
    void bounceValue();

    // The value a reset (Control-click) returns to; 0.5 unless set.
    void setDefaultValue(float v) { defaultValue_ = v; }
    float getDefaultValue() const { return defaultValue_; }

    void setTag(std::int32_t tag) { tag_ = tag; }
    std::int32_t getTag() const { return tag_; }
    void setListener(CControlListener* l) { listener_ = l; }
    CControlListener* getListener() const { return listener_; }

    // The background bitmap (the control holds its own reference) and the point of it drawn at the
    // control's top-left corner.
    virtual void setBackground(CBitmap* background);
    CBitmap* getBackground() const { return background_.get(); }
    void setBackOffset(CPoint offset) {
        backOffset_ = offset;
        setDirty();
    }
    CPoint getBackOffset() const { return backOffset_; }

    // Value change of one wheel step.
    void setWheelInc(float inc) { wheelInc_ = inc; }
    float getWheelInc() const { return wheelInc_; }

    // Tells the listener of a value change (with the frame's context), and the begin/end of a gesture.
    void valueChanged();
    void beginEdit();
    void endEdit();

    // Draws the background bitmap at the back offset (with transparency when the control has it).
    void draw(CDrawContext* context) override;
    // Ends an open gesture.
    void onMouseCancelled() override { endEdit(); }

protected:
    // A Control-click: the value goes back to its default, the listener is told. True when it was one.
    bool checkDefaultValue(int buttons);
    // Value of `steps` wheel steps (Shift divides a step by `fine`), told to the listener as a gesture.
    bool wheelBy(float steps, int buttons, float fine);

    CControlListener* listener_;
    std::int32_t tag_;
    BitmapRef background_;
    CPoint backOffset_;
    float vmin_ = 0.0f;
    float vmax_ = 1.0f;
    float defaultValue_ = 0.5f;
    float wheelInc_ = 0.05f;
    bool editing_ = false;

private:
    std::atomic<float> value_{0.0f};
};

} // namespace gui
