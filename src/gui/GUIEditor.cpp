/*
 * Connects the host's editor calls to a CFrame that exists only between open and close. The calls
 * that need a frame do nothing, or answer false, while it is null. The scale factor is applied to
 * the rectangle reported here and read by the frame when it is constructed, so it has to be set
 * before opening. The knob mode is one value shared by all editors in the process.
 */
#include "gui/GUIEditor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

namespace gui {

namespace {
std::atomic<int> knobMode{kCircularMode};

double initialScale() {
    // A user without a host that scales plug-ins can ask for a larger editor this way.
    const char* s = std::getenv("BRONDEL_UI_SCALE");
    // Text that is not a number reads as 0 and falls back to 1. The setter then limits the result,
    // so 8 becomes 4.
    double v = s ? std::atof(s) : 1.0;
    return v > 0 ? v : 1.0;
}
} // namespace

AEffGUIEditor::AEffGUIEditor(vst::AudioEffect* effect) : vst::AEffEditor(effect) {
    setScaleFactor(initialScale());
}

AEffGUIEditor::~AEffGUIEditor() {
    delete frame;
    frame = nullptr;
}

bool AEffGUIEditor::getRect(vst::ERect** out) {
    if (!out) return false;
    // The host's rectangle holds 16-bit numbers.
    auto scaled = [this](int v) {
        // Rounds to the nearest pixel: 533 at scale 1.5 is 799.5 and becomes 800. The clamp
        // prevents wrap-around in 16 bits.
        return static_cast<vst::int16>(std::clamp<long>(std::lround(v * scale_), -32768, 32767));
    };
    // The host receives a pointer to this member, so it lasts as long as the editor and the next
    // call overwrites it.
    scaledRect_.left = scaled(rect.left);
    scaledRect_.top = scaled(rect.top);
    scaledRect_.right = scaled(rect.right);
    scaledRect_.bottom = scaled(rect.bottom);
    *out = &scaledRect_;
    return true;
}

bool AEffGUIEditor::open(void* parentWindow) {
    systemWindow = parentWindow;
    return true;
}

void AEffGUIEditor::close() {
    delete frame;
    frame = nullptr;
    systemWindow = nullptr;
}

void AEffGUIEditor::idle() {
    if (frame) frame->idle();
}

void AEffGUIEditor::draw(vst::ERect*) {
    if (frame) frame->redraw();
}

bool AEffGUIEditor::onKeyDown(vst::int32 character, vst::int32 virtualKey, vst::int32 modifiers) {
    if (!frame) return false;
    CKeyEvent key;
    key.character = character;
    key.virtualKey = virtualKey;
    // The host's modifier bits: 1 Shift, 2 Alt, 4 Command/Windows, 8 Control.
    key.modifiers = ((modifiers & 1) ? kShift : 0) | ((modifiers & 2) ? kAlt : 0) |
                    ((modifiers & 4) ? kApple : 0) | ((modifiers & 8) ? kControl : 0);
    return frame->onKeyDown(key);
}

bool AEffGUIEditor::setKnobMode(vst::int32 mode) {
    setGlobalKnobMode(mode);
    return true;
}

int AEffGUIEditor::getKnobMode() {
    return knobMode.load(std::memory_order_relaxed);
}

void AEffGUIEditor::setGlobalKnobMode(int mode) {
    // Modes outside the enum are ignored and the old one stays. Relaxed order is enough because no
    // other data depends on this number.
    if (mode >= kCircularMode && mode <= kLinearMode) knobMode.store(mode, std::memory_order_relaxed);
}

void AEffGUIEditor::beginEdit(vst::int32 index) {
    // The cast gives null for a null effect or one that is not an AudioEffectX, and the gesture is
    // then dropped.
    if (auto* x = dynamic_cast<vst::AudioEffectX*>(effect)) x->beginEdit(index);
}

void AEffGUIEditor::endEdit(vst::int32 index) {
    if (auto* x = dynamic_cast<vst::AudioEffectX*>(effect)) x->endEdit(index);
}

void AEffGUIEditor::setScaleFactor(double scale) {
    scale_ = std::clamp(scale, 0.5, 4.0);
}

void AEffGUIEditor::doIdleStuff() {
    // The host may answer audioMasterIdle by idling this editor again; the flag stops that from
    // recursing.
    if (inIdleStuff_) return;
    inIdleStuff_ = true;
    if (frame) frame->idle();
    if (effect) effect->callHost(vst::audioMasterIdle);
    inIdleStuff_ = false;
}

} // namespace gui
