#pragma once
// The editor's own controls beside the toolkit's standard ones: displays of a parameter's text without
// its unit, of a text the editor sets, a display that doubles as a toggle button, a parameter display
// adjusted by dragging up and down, a bitmap that shows one of several stacked images, and the about
// splash that prints the build line.
//
// User-interface thread, except what CControl allows from any thread (setValue, setDirty).
#include "gui/Controls.h"
#include "vst/AudioEffect.h"

#include <cstdint>

namespace brondel {

constexpr int kDisplayTextSize = 256;

// Removes a unit from the end of a parameter's display text, each test on what the previous one left:
// a last "%", then a last "Hz", "ms" or "st", then a last "cts". Spaces before the unit stay.
void stripUnit(char* text);

// Shows the display text of a linked parameter without its unit.
class CParamDisplayLink : public gui::CParamDisplay {
public:
    CParamDisplayLink(vst::AudioEffect* plugin, int linkedParameter, const gui::CRect& size, std::int32_t tag,
                      gui::CBitmap* background, int style);
    ~CParamDisplayLink() override;
    void draw(gui::CDrawContext* context) override;

    int getLinkedParameter() const { return linked_; }
    // The text as it would be drawn now (kDisplayTextSize bytes).
    void currentText(char* text) const;
    // Whether the text differs from the one drawn last; marks the display dirty when it does.
    bool refreshIfChanged();

protected:
    vst::AudioEffect* plugin_;
    int linked_;

private:
    char drawn_[kDisplayTextSize] = {};
};

// Shows a text the editor sets; "init" until the first setText.
class CDisplay : public gui::CParamDisplay {
public:
    CDisplay(const gui::CRect& size, gui::CBitmap* background, int style);
    ~CDisplay() override;
    void draw(gui::CDrawContext* context) override;

    // Copies the text (bounded) and marks the display dirty only when it differs. Answers whether it did.
    bool setText(const char* text);
    const char* getText() const { return text_; }

protected:
    char text_[kDisplayTextSize];
};

// A display whose two-image bitmap (off above on) shows its value; any click flips it between 0 and 1.
// Its text is drawn over the image. Transparent: it draws over what lies behind it.
class CButtonDisplay : public CDisplay {
public:
    CButtonDisplay(gui::CControlListener* listener, const gui::CRect& size, gui::CBitmap* bitmap, int style);
    ~CButtonDisplay() override;
    void draw(gui::CDrawContext* context) override;
    bool onMouseDown(gui::CPoint where, int buttons) override;

private:
    gui::BitmapRef bitmap_;
};

// A parameter's text, adjusted by dragging: every pixel upward adds multiplier / divisor (times 0.05 with
// Shift), within 0..1; Control-click returns it to 0.5. The parameter is set directly and the listener
// told of each step. The drag is a press, moves and a release: the host's thread is never held.
class CDisplayVMouse : public CParamDisplayLink {
public:
    CDisplayVMouse(vst::AudioEffect* plugin, const gui::CRect& size, gui::CControlListener* listener,
                   std::int32_t tag, int style, int parameter, gui::CBitmap* background, int multiplier,
                   int divisor);
    ~CDisplayVMouse() override;
    bool onMouseDown(gui::CPoint where, int buttons) override;
    void onMouseMoved(gui::CPoint where, int buttons) override;
    void onMouseUp(gui::CPoint where, int buttons) override;
    void onMouseCancelled() override;

    int getMultiplier() const { return multiplier_; }
    int getDivisor() const { return divisor_; }

private:
    int multiplier_;
    int divisor_;
    int previousY_ = 0;
    bool dragging_ = false;
};

// One of a stack of state images, chosen by the value: a value x from 0 to 1 becomes the state index
// trunc((states - 1) * x + 0.5); setRawValue writes an index (or any number) as it is.
class CMultiBitmap : public gui::CControl {
public:
    CMultiBitmap(const gui::CRect& size, gui::CBitmap* bitmap, std::int32_t tag, int states);
    ~CMultiBitmap() override;
    void draw(gui::CDrawContext* context) override;
    void setValue(float value) override;
    void setRawValue(float value) { CControl::setValue(value); }
    int getStates() const { return states_; }

private:
    gui::BitmapRef bitmap_;
    int states_;
};

// The text CAbout prints: the product, its version and the build date.
const char* buildLine();
// The notice CAbout prints above it for the recorded factory sound sets.
const char* recordingsCredit();

// The about splash: a splash screen that also prints the build line at the foot of its picture.
class CAbout : public gui::CSplashScreen {
public:
    CAbout(const gui::CRect& size, gui::CControlListener* listener, std::int32_t tag, gui::CBitmap* popup,
           const gui::CRect& popupRect, gui::CPoint offset);
    ~CAbout() override;
    void draw(gui::CDrawContext* context) override;
};

} // namespace brondel
