#pragma once
// The standard controls that skins build: knobs, sliders, buttons, switches, the option menu, the
// splash screen, the VU meter and the parameter display. Bitmaps given to a control are held with the
// control's own reference. Offsets are points in the bitmap drawn at the control's top-left corner.
//
// Mouse behaviour common to the value controls: Control-click (left button with Control) returns the
// value to its default; Shift divides the mouse's effect by the control's zoom (fine-adjust) factor; a
// wheel step changes the value by the wheel increment (Shift: divided by the zoom factor). Every change
// the user makes is told to the listener, inside beginEdit/endEdit of the listener.
// User-interface thread (values: see View.h).
#include "gui/DrawContext.h"
#include "gui/Font.h"
#include "gui/View.h"

#include <memory>
#include <string>
#include <vector>

namespace gui {

// Slider and meter style bits. A horizontal slider has its minimum at the left unless kRight is set;
// a vertical one has its minimum at the bottom unless kTop is set.
enum CSliderStyle : int {
    kHorizontal = 1 << 0,
    kVertical = 1 << 1,
    kLeft = 1 << 2,
    kRight = 1 << 3,
    kTop = 1 << 4,
    kBottom = 1 << 5
};

// Parameter-display style bits.
enum CDisplayStyle : int {
    kShadowText = 1 << 2, // the text is drawn a second time one pixel down-right in the shadow colour
    k3DIn = 1 << 3,       // a sunken bevel instead of the frame
    k3DOut = 1 << 4,      // a raised bevel instead of the frame
    kNoTextStyle = 1 << 11,
    kNoDrawStyle = 1 << 12, // draws nothing at all
    kNoFrame = 1 << 13      // no frame line around the display
};

// ---- knobs ----

class CKnob : public CControl {
public:
    // `background` is drawn at `offset`; `handle` (may be null) is drawn at the knob's angle, else a
    // line from the centre shows it.
    CKnob(const CRect& size, CControlListener* listener, std::int32_t tag, CBitmap* background,
          CBitmap* handle, CPoint offset = {});
    ~CKnob() override;

    void draw(CDrawContext* context) override;
    bool onMouseDown(CPoint where, int buttons) override;
    void onMouseMoved(CPoint where, int buttons) override;
    void onMouseUp(CPoint where, int buttons) override;
    bool onWheel(CPoint where, float distance, int buttons) override;
    void onMouseCancelled() override;

    void setHandleBitmap(CBitmap* handle);
    CBitmap* getHandleBitmap() const { return handle_.get(); }
    // Fine adjustment with Shift divides the movement by this factor (default 10).
    void setZoomFactor(float f) { zoomFactor_ = f > 0 ? f : 1.0f; }
    float getZoomFactor() const { return zoomFactor_; }
    // Pixels of vertical movement for the whole range in linear mode (default 200).
    void setLinearRange(int pixels) { linearRange_ = pixels > 0 ? pixels : 1; }
    // Colours of the drawn handle line and its shadow.
    void setColorHandle(CColor c) { colorHandle_ = c; }
    void setColorShadowHandle(CColor c) { colorShadowHandle_ = c; }
    // Distance of the handle from the knob's edge.
    void setInsetValue(int inset) { inset_ = inset; }
    // Angles (radians, counter-clockwise from the right) of the minimum and of the sweep (clockwise).
    void setStartAngle(float a) { startAngle_ = a; }
    void setRangeAngle(float a) { rangeAngle_ = a; }

    // The point on the knob's circle for a value (for drawing and tests).
    CPoint valueToPoint(float value) const;
    float pointToValue(CPoint where) const;

protected:
    void drawBackground(CDrawContext* context);
    void drawHandle(CDrawContext* context);

    BitmapRef handle_;
    float zoomFactor_ = 10.0f;
    int linearRange_ = 200;
    CColor colorHandle_ = kWhiteCColor;
    CColor colorShadowHandle_ = kGreyCColor;
    int inset_ = 3;
    float startAngle_;
    float rangeAngle_;

private:
    CPoint first_;
    float startValue_ = 0;
    float lastAngleValue_ = 0;
    int mode_ = 0;
    bool fine_ = false;
    bool dragging_ = false;
};

// A knob shown as one image of a vertical strip: image k of n for value k / (n − 1).
class CAnimKnob : public CKnob {
public:
    // `strip` holds `subPixmaps` images of `heightOfOneImage` each, stacked from the top. The offset is
    // kept for the background that CKnob would draw; the strip is always drawn from its own left edge.
    CAnimKnob(const CRect& size, CControlListener* listener, std::int32_t tag, int subPixmaps,
              int heightOfOneImage, CBitmap* strip, CPoint offset = {});
    void draw(CDrawContext* context) override;
    int getNbSubPixmaps() const { return subPixmaps_; }
    int getHeightOfOneImage() const { return heightOfOneImage_; }
    // The image shown for the current value.
    int currentImage() const;
    // Shows the strip from the bottom image up.
    void setInverseBitmap(bool inverse) {
        inverse_ = inverse;
        setDirty();
    }

private:
    int subPixmaps_;
    int heightOfOneImage_;
    bool inverse_ = false;
};

// ---- slider ----

class CSlider : public CControl {
public:
    // `minPos` and `maxPos` bound the handle's left (horizontal) or top (vertical) edge, in frame
    // coordinates. `background` (may be null) is drawn at `offset`; `handle` is drawn with transparency.
    CSlider(const CRect& size, CControlListener* listener, std::int32_t tag, int minPos, int maxPos,
            CBitmap* handle, CBitmap* background, CPoint offset = {}, int style = kLeft | kHorizontal);
    void draw(CDrawContext* context) override;
    bool onMouseDown(CPoint where, int buttons) override;
    void onMouseMoved(CPoint where, int buttons) override;
    void onMouseUp(CPoint where, int buttons) override;
    bool onWheel(CPoint where, float distance, int buttons) override;
    void onMouseCancelled() override;

    int getStyle() const { return style_; }
    bool isVertical() const { return (style_ & kVertical) != 0; }
    CBitmap* getHandle() const { return handle_.get(); }
    void setHandle(CBitmap* handle);
    // Shifts the handle across the direction of travel (and along it).
    void setOffsetHandle(CPoint p) {
        offsetHandle_ = p;
        setDirty();
    }
    void setZoomFactor(float f) { zoomFactor_ = f > 0 ? f : 1.0f; }
    float getZoomFactor() const { return zoomFactor_; }
    // A click beside the handle moves the handle there (default); off: only dragging moves it.
    void setFreeClick(bool free) { freeClick_ = free; }
    void setDrawTransparentHandle(bool t) { transparentHandle_ = t; }
    int getMinPos() const { return minPos_; }
    int getMaxPos() const { return maxPos_; }

    // Where the handle's rectangle lies for the current value.
    CRect handleRect() const;

private:
    float positionToValue(int pos) const; // handle edge position -> value
    int valueToPosition(float value) const;
    int along(CPoint p) const { return isVertical() ? p.y : p.x; }
    bool inverted() const;

    BitmapRef handle_;
    int minPos_;
    int maxPos_;
    int style_;
    CPoint offsetHandle_;
    float zoomFactor_ = 10.0f;
    bool freeClick_ = true;
    bool transparentHandle_ = true;
    // drag state
    int grab_ = 0; // pointer position minus handle position at the press
    int lastPos_ = 0;
    float dragValue_ = 0;
    bool dragging_ = false;
};

// ---- buttons and switches ----

// Two images in one bitmap: off above on. A click flips the value between 0 and 1.
class COnOffButton : public CControl {
public:
    COnOffButton(const CRect& size, CControlListener* listener, std::int32_t tag, CBitmap* background);
    void draw(CDrawContext* context) override;
    bool onMouseDown(CPoint where, int buttons) override;
};

// A strip of images; the value picks position k of n as k / (n − 1). A vertical switch picks the
// position from where the pointer is up and down the control, a horizontal one from left to right;
// dragging keeps picking until the release.
class CVerticalSwitch : public CControl {
public:
    CVerticalSwitch(const CRect& size, CControlListener* listener, std::int32_t tag, int subPixmaps,
                    int heightOfOneImage, int maxPositions, CBitmap* background, CPoint offset = {});
    void draw(CDrawContext* context) override;
    bool onMouseDown(CPoint where, int buttons) override;
    void onMouseMoved(CPoint where, int buttons) override;
    void onMouseUp(CPoint where, int buttons) override;
    bool onWheel(CPoint where, float distance, int buttons) override;
    int getNbPositions() const { return maxPositions_; }
    // The position the current value stands for.
    int currentPosition() const;

protected:
    virtual int positionAt(CPoint where) const;
    void pick(CPoint where);

    int subPixmaps_;
    int heightOfOneImage_;
    int maxPositions_;
};

class CHorizontalSwitch : public CVerticalSwitch {
public:
    CHorizontalSwitch(const CRect& size, CControlListener* listener, std::int32_t tag, int subPixmaps,
                      int heightOfOneImage, int maxPositions, CBitmap* background, CPoint offset = {});

protected:
    int positionAt(CPoint where) const override;
};

// Reports 1 when pressed and 0 when released over it; released elsewhere it goes back to 0 without
// telling the listener (the press is cancelled). Two images: released above pressed.
class CKickButton : public CControl {
public:
    CKickButton(const CRect& size, CControlListener* listener, std::int32_t tag, int heightOfOneImage,
                CBitmap* background, CPoint offset = {});
    void draw(CDrawContext* context) override;
    bool onMouseDown(CPoint where, int buttons) override;
    void onMouseMoved(CPoint where, int buttons) override;
    void onMouseUp(CPoint where, int buttons) override;
    void onMouseCancelled() override;

private:
    int heightOfOneImage_;
};

// ---- displays ----

// Shows a text (by default the value, "%2.2f") with a font, colours, alignment and face over a
// background colour or bitmap, framed unless kNoFrame.
class CParamDisplay : public CControl {
public:
    CParamDisplay(const CRect& size, CBitmap* background = nullptr, int style = 0);
    void draw(CDrawContext* context) override;

    void setFont(int font) {
        font_ = font;
        setDirty();
    }
    int getFont() const { return font_; }
    // A pixel size for the text instead of the font number's own (0: the number's size). Skins drawn at
    // twice the resolution need twice the text.
    void setFontSize(int pixels) {
        fontSize_ = pixels > 0 ? pixels : 0;
        setDirty();
    }
    int getFontSize() const { return fontSize_; }
    // The pixel size the text is drawn with.
    int textPixelSize() const { return fontSize_ > 0 ? fontSize_ : fontPixelSize(font_); }
    void setFontColor(CColor c) {
        fontColor_ = c;
        setDirty();
    }
    CColor getFontColor() const { return fontColor_; }
    void setBackColor(CColor c) {
        backColor_ = c;
        setDirty();
    }
    CColor getBackColor() const { return backColor_; }
    void setFrameColor(CColor c) {
        frameColor_ = c;
        setDirty();
    }
    CColor getFrameColor() const { return frameColor_; }
    void setShadowColor(CColor c) {
        shadowColor_ = c;
        setDirty();
    }
    CColor getShadowColor() const { return shadowColor_; }
    void setHoriAlign(int align) {
        horiAlign_ = align;
        setDirty();
    }
    int getHoriAlign() const { return horiAlign_; }
    // Face bits of CTxtFace (bold 1, italic 2, underline 4).
    void setTxtFace(int face) {
        txtFace_ = face;
        setDirty();
    }
    int getTxtFace() const { return txtFace_; }
    void setStyle(int style) {
        style_ = style;
        setDirty();
    }
    int getStyle() const { return style_; }
    // Turns the value into the text shown (null: the default "%2.2f"). The buffer holds 256 bytes.
    using StringConvert = void (*)(float value, char* text, void* user);
    void setStringConvert(StringConvert convert, void* user = nullptr) {
        convert_ = convert;
        convertUser_ = user;
        setDirty();
    }

protected:
    // Draws the display with `text`: background (colour or bitmap, unless transparent or not
    // `paintBackground`), frame or bevel, then the text. What CParamDisplay's own draw does.
    void drawText(CDrawContext* context, const char* text, bool paintBackground = true);

    int font_ = kNormalFont;
    int fontSize_ = 0;
    CColor fontColor_ = kWhiteCColor;
    CColor backColor_ = kBlackCColor;
    CColor frameColor_ = kBlackCColor;
    CColor shadowColor_ = kRedCColor;
    int horiAlign_ = kCenterText;
    int txtFace_ = kNormalFace;
    int style_;
    StringConvert convert_ = nullptr;
    void* convertUser_ = nullptr;
};

class COptionMenuPopup;

// A display that shows its chosen entry; a click opens a pop-up list of the entries over the frame.
// The value is the index of the chosen entry (0, 1, 2...). An entry "-" is a separator.
class COptionMenu : public CParamDisplay {
public:
    COptionMenu(const CRect& size, CControlListener* listener, std::int32_t tag,
                CBitmap* background = nullptr, CBitmap* backgroundWhenClicked = nullptr, int style = 0);
    ~COptionMenu() override;

    bool addEntry(const char* title, int index = -1); // at the end, or before `index`
    bool removeEntry(int index);
    void removeAllEntry();
    int getNbEntries() const { return static_cast<int>(entries_.size()); }
    // The title of an entry, or null.
    const char* getEntry(int index) const;
    bool setCurrent(int index);
    int getCurrent() const;
    void setBackgroundWhenClicked(CBitmap* b) { pressedBackground_.reset(b); }
    // Rows of the pop-up list are this tall (default: font height + 4).
    void setRowHeight(int h) { rowHeight_ = h; }

    void draw(CDrawContext* context) override;
    // A click opens the list; releasing over an entry after dragging onto it chooses that entry.
    bool onMouseDown(CPoint where, int buttons) override;
    void onMouseMoved(CPoint where, int buttons) override;
    void onMouseUp(CPoint where, int buttons) override;
    void removed() override;

    // Opens and closes the pop-up list (as a click does).
    void openPopup();
    void closePopup();
    bool isPopupOpen() const { return popupOpen_; }
    COptionMenuPopup* getPopup() const { return popup_.get(); }

private:
    friend class COptionMenuPopup;
    void choose(int index);

    std::vector<std::string> entries_;
    BitmapRef pressedBackground_;
    std::unique_ptr<COptionMenuPopup> popup_;
    int rowHeight_ = 0;
    bool popupOpen_ = false;
};

// The pop-up list of an option menu (a modal view of the frame while open).
class COptionMenuPopup : public CView {
public:
    explicit COptionMenuPopup(COptionMenu& menu);
    void draw(CDrawContext* context) override;
    bool onMouseDown(CPoint where, int buttons) override;
    void onMouseMoved(CPoint where, int buttons) override;
    void onMouseUp(CPoint where, int buttons) override;
    bool onWheel(CPoint where, float distance, int buttons) override;
    bool onKeyDown(const CKeyEvent& key) override;
    bool hitTest(CPoint) const override { return true; }

    // Lays the list out below the menu (above it when there is no room), within the frame.
    void layout();
    int rowHeight() const;
    // The entry at a point, or -1.
    int entryAt(CPoint where) const;
    int getHighlighted() const { return highlight_; }
    CRect entryRect(int index) const;

private:
    bool selectable(int index) const;
    COptionMenu& menu_;
    int highlight_ = -1;
    int first_ = 0;   // first row shown
    int visible_ = 0; // rows shown
    bool pressedInside_ = false;
};

// An invisible area that, when clicked, shows a bitmap over the frame (value 1); the next click
// anywhere closes it (value 0). The listener hears both.
class CSplashScreen : public CControl {
public:
    CSplashScreen(const CRect& size, CControlListener* listener, std::int32_t tag, CBitmap* background,
                  const CRect& toDisplay, CPoint offset = {});
    // Draws the bitmap while open; nothing while closed.
    void draw(CDrawContext* context) override;
    bool onMouseDown(CPoint where, int buttons) override;
    void setValue(float value) override;
    bool hitTest(CPoint where) const override;
    void removed() override;
    bool isOpen() const { return getValue() != 0.0f; }
    const CRect& getDisplayRect() const { return toDisplay_; }
    const CRect& getClickArea() const { return keepSize_; }

private:
    void show(bool open);
    CRect toDisplay_;
    CRect keepSize_;
    CPoint offset_;
};

// A level meter of LEDs: the on bitmap shows the lit part, the off bitmap the rest. Vertical meters
// light from the bottom, horizontal ones from the left; the lit count is rounded to whole LEDs. The
// shown level falls by the decrease step per new value when the value drops.
class CVuMeter : public CControl {
public:
    CVuMeter(const CRect& size, CBitmap* onBitmap, CBitmap* offBitmap, int nbLed, int style = kVertical);
    void draw(CDrawContext* context) override;
    void setValue(float value) override;
    void setDecreaseStepValue(float step) { decrease_ = step; }
    int getNbLed() const { return nbLed_; }
    int getStyle() const { return style_; }
    // LEDs lit for the level shown.
    int litLeds() const;
    float shownLevel() const { return shown_.load(std::memory_order_relaxed); }

private:
    BitmapRef on_;
    BitmapRef off_;
    int nbLed_;
    int style_;
    float decrease_ = 0.1f;
    std::atomic<float> shown_{0.0f};
};

} // namespace gui
