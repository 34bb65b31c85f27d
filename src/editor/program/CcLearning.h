#pragma once
// Controller learning: the state behind the editor's learning panel (the parameter display, the
// controller display, the learn button, the unassign and clear-all buttons) and the rules that
// change the controller map.
//
// Rules: a parameter has at most one entry (learning again replaces its controller); a new
// parameter takes the first free entry; a full table learns nothing. Learning disarms after one
// controller. Clearing all empties the table but marks nothing for saving, so the file keeps the old
// assignments until the next learned or removed one is saved.
//
// Threads: learnFromMidi runs where the host delivers MIDI (usually the audio thread) and only loads
// and stores atomics; everything else is user-interface thread. What learning changes reaches the
// panel and the file at the next idle.
#include <atomic>

namespace brondel {

// The learning panel's controls, as the editor shows them. User-interface thread.
class CcLearnPanel {
public:
    virtual ~CcLearnPanel() = default;
    // The parameter display's text (the parameter's name), the controller display's text ("CC#74" or
    // "Unassigned") and the learn button's state.
    virtual void ccPanelChanged(const char* parameterText, const char* controllerText, bool learnOn) = 0;
    // Learning changed the map (a controller learned or unassigned): keeps it, answering whether it
    // was kept. Saves the file; a panel whose plug-in keeps the map elsewhere has it kept there.
    virtual bool ccMapChanged();
};

class CcLearning {
public:
    static constexpr int kTextSize = 32;

    explicit CcLearning(CcLearnPanel* panel = nullptr) : panel_(panel) {}
    void setPanel(CcLearnPanel* panel) { panel_ = panel; }

    // Nothing current, nothing armed (construction and every open of the editor).
    void reset();

    // Shows parameter p in the panel and makes it the current one; nothing happens while learning is
    // armed or when p is not a parameter. Called after every value change of a control (its tag) and
    // for a layer button (its key-switch parameter).
    void show(int parameter);

    // The learn button: on (value >= 0.5) arms the current parameter, or switches back off when
    // there is none; off disarms.
    void learnButton(float value);
    // Removes the current parameter's entry.
    void unassign();
    // Frees every entry.
    void clearAll();

    // The bytes of one MIDI event. While armed, a control change assigns its controller number to the
    // armed parameter and disarms. No allocation, no lock, no file.
    void learnFromMidi(const unsigned char* bytes);

    // The editor's idle: saves the map when it changed, through the panel when there is one (the
    // flag is cleared first; a failed save is not retried), and brings the panel up to date after
    // learning. Answers whether it saved.
    bool idle();

    int currentParameter() const { return current_.load(std::memory_order_relaxed); }
    int armedParameter() const { return armed_.load(std::memory_order_relaxed); }
    bool learnOn() const { return learnOn_; }
    bool changed() const { return changed_.load(std::memory_order_relaxed); }
    const char* parameterText() const { return parameterText_; }
    const char* controllerText() const { return controllerText_; }

private:
    void disarm();
    void refresh(int parameter);
    void notify();

    CcLearnPanel* panel_;
    std::atomic<int> current_{-1};
    std::atomic<int> armed_{-1};
    std::atomic<bool> changed_{false};
    std::atomic<bool> learned_{false}; // the panel must follow a learned controller
    bool learnOn_ = false;
    char parameterText_[kTextSize] = {};
    char controllerText_[kTextSize] = {};
};

} // namespace brondel
