/*
 * Carries a controller assignment from the panel to the table and the file in stages. Showing a
 * parameter makes it current, the learn button arms it, and the next control change writes the
 * table entry and raises two flags. The idle call consumes those flags, one to save and one to
 * redraw, which keeps file and panel work out of the MIDI path.
 */
#include "editor/program/CcLearning.h"

#include "editor/program/CcMapFile.h"
#include "model/ControllerMap.h"
#include "model/Parameters.h"
#include "model/ProgramRecord.h"

#include <cstdio>

namespace brondel {

bool CcLearnPanel::ccMapChanged() {
    return ccMapSave();
}

// Leaves changed_ alone, so a change not yet saved is still picked up by the next idle.
void CcLearning::reset() {
    current_.store(-1, std::memory_order_relaxed);
    disarm();
    learned_.store(false, std::memory_order_relaxed);
}

void CcLearning::disarm() {
    armed_.store(-1, std::memory_order_relaxed);
    learnOn_ = false;
}

void CcLearning::notify() {
    if (panel_) panel_->ccPanelChanged(parameterText_, controllerText_, learnOn_);
}

// Only prepares the texts; callers notify the panel. The parameter indexes kParamInfo unchecked,
// so it must already be in range, as show ensures before a parameter becomes current.
void CcLearning::refresh(int parameter) {
    copyField(parameterText_, kTextSize, kParamInfo[parameter].name);
    const ccMapEntry* found = nullptr;
    for (const ccMapEntry& e : ccMap) {
        if (e.parameter.load(std::memory_order_relaxed) == parameter &&
            e.controller.load(std::memory_order_acquire) != -1) {
            found = &e;
            break;
        }
    }
    if (found) {
        std::snprintf(controllerText_, kTextSize, "CC#%d",
                      static_cast<int>(found->controller.load(std::memory_order_relaxed)));
    } else {
        copyField(controllerText_, kTextSize, "Unassigned");
    }
    current_.store(parameter, std::memory_order_relaxed);
}

void CcLearning::show(int parameter) {
    if (armed_.load(std::memory_order_relaxed) >= 0) return;
    if (parameter < 0 || parameter >= kNumParams) return;
    refresh(parameter);
    notify();
}

void CcLearning::learnButton(float value) {
    if (value >= 0.5f) {
        int p = current_.load(std::memory_order_relaxed);
        // Without a current parameter this stores -1, which arms nothing, and the notification
        // turns the button back off.
        armed_.store(p, std::memory_order_relaxed);
        learnOn_ = p >= 0;
    } else {
        disarm();
    }
    notify();
}

void CcLearning::unassign() {
    // Must come first, because show does nothing while a parameter is armed and the panel would
    // keep the old controller text.
    disarm();
    int p = current_.load(std::memory_order_relaxed);
    if (p < 0) {
        notify();
        return;
    }
    for (ccMapEntry& e : ccMap) {
        if (e.parameter.load(std::memory_order_relaxed) == p &&
            e.controller.load(std::memory_order_relaxed) != -1) {
            ccMapFree(e);
            break;
        }
    }
    show(p);
    changed_.store(true, std::memory_order_release);
}

void CcLearning::clearAll() {
    disarm();
    ccMapClearAll();
    int p = current_.load(std::memory_order_relaxed);
    if (p >= 0)
        show(p);
    else
        notify();
}

void CcLearning::learnFromMidi(const unsigned char* bytes) {
    // The low four bits hold the channel, which is ignored: 0xB0 and 0xB3 both pass.
    if (!bytes || (bytes[0] & 0xF0) != 0xB0) return;
    int p = armed_.load(std::memory_order_relaxed);
    if (p < 0) return;
    ccMapEntry* entry = nullptr;
    for (ccMapEntry& e : ccMap) {
        if (e.parameter.load(std::memory_order_relaxed) == p) {
            entry = &e;
            break;
        }
    }
    if (!entry) {
        for (ccMapEntry& e : ccMap) {
            if (e.controller.load(std::memory_order_relaxed) == -1) {
                entry = &e;
                break;
            }
        }
    }
    if (!entry) return; // full: learns nothing and stays armed
    // Claim the arming before the store, so that a second event of the same block, or the button
    // switched off at this moment, cannot make a second or a late assignment.
    if (!armed_.compare_exchange_strong(p, -1, std::memory_order_relaxed)) return;
    // Written before the flags are raised with release order, so an idle that sees a flag also
    // sees the new entry.
    ccMapAssign(*entry, bytes[1], p);
    changed_.store(true, std::memory_order_release);
    learned_.store(true, std::memory_order_release);
}

bool CcLearning::idle() {
    bool saved = false;
    // Clearing the flag before saving means that a controller learned during the save raises it
    // again for the next idle.
    if (changed_.exchange(false, std::memory_order_acq_rel))
        saved = panel_ ? panel_->ccMapChanged() : ccMapSave();
    if (learned_.exchange(false, std::memory_order_acq_rel)) {
        // The button may have been armed again since the controller was learned, so its state is
        // taken from armed_ and not assumed to be off.
        learnOn_ = armed_.load(std::memory_order_relaxed) >= 0;
        int p = current_.load(std::memory_order_relaxed);
        if (p >= 0 && !learnOn_) refresh(p);
        notify();
    }
    return saved;
}

} // namespace brondel
