#pragma once
// The toolkit's editor: a VST editor whose window is a CFrame. A derived editor sets `rect` to its size
// (before the host asks for it), builds `frame` in open and its views in it, and lets this class do
// the plumbing: the scaled rectangle for the host, idle (events, redraw), knob mode, keys, and the
// begin/end of automation gestures. User-interface thread.
#include "gui/Frame.h"
#include "vst/AudioEffect.h"

namespace gui {

// How knobs follow the mouse (the host's effSetEditKnobMode values).
enum CKnobMode : int { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

class AEffGUIEditor : public vst::AEffEditor {
public:
    explicit AEffGUIEditor(vst::AudioEffect* effect);
    // Deletes a frame that is still open.
    ~AEffGUIEditor() override;

    // The editor's rectangle times the scale factor: the window size the host makes room for.
    bool getRect(vst::ERect** rect) override;
    // Remembers the parent window. A derived editor calls this first, then makes
    // `frame = new CFrame(size, parentWindow, this)` and adds its views. Answers true.
    bool open(void* parentWindow) override;
    // Deletes the frame (and every view in it) and forgets the parent window.
    void close() override;
    // Handles window events and redraws what is dirty; almost free when nothing changed.
    void idle() override;
    // The host asks for a redraw (effEditDraw): everything is drawn and shown again.
    void draw(vst::ERect* area) override;
    // The host's keys go to the frame's pop-up or the view under the mouse. True when taken.
    bool onKeyDown(vst::int32 character, vst::int32 virtualKey, vst::int32 modifiers) override;
    bool setKnobMode(vst::int32 mode) override;
    bool isOpen() const override { return frame != nullptr; }

    // A parameter changed (the plug-in calls this; a derived editor updates its controls). Any thread.
    virtual void setParameter(vst::int32 index, float value) {}
    // Automation gestures for the host, when the plug-in is a VST 2 effect (AudioEffectX).
    void beginEdit(vst::int32 index);
    void endEdit(vst::int32 index);

    CFrame* getFrame() const { return frame; }
    // Knob mode for every knob of the process (the host sets it; the program editor sets linear).
    static int getKnobMode();
    static void setGlobalKnobMode(int mode);

    // The factor the frame is shown with (1, 1.5 or 2 are sensible; kept within 0.5..4). Takes effect at
    // the next open; the frame and its views keep working in the skin's own pixels.
    void setScaleFactor(double scale);
    double getScaleFactor() const { return scale_; }

    // Handles window events and redraws now, and lets the host idle too (for long work on the
    // user-interface thread). Safe to call from inside event handlers.
    void doIdleStuff();

protected:
    vst::ERect rect{};       // the editor's size at scale 1, set by the derived editor
    CFrame* frame = nullptr; // the open frame, or null while closed

private:
    vst::ERect scaledRect_{};
    double scale_ = 1.0;
    bool inIdleStuff_ = false;
};

} // namespace gui
