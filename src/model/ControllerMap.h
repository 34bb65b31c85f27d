#pragma once
// The MIDI controller map: which controller drives which parameter. One table for the whole loaded
// plug-in library (every instance in a host process shares it). The MIDI intake reads it on the audio
// thread; loading and learning write it on other threads, without a lock. So an entry is written in an
// order that a reader can never act on half of: assigning stores the parameter before the controller,
// freeing clears the controller first.
#include <atomic>
#include <cstdint>

namespace brondel {

struct ccMapEntry {
    std::atomic<std::int32_t> controller{-1}; // -1: free entry
    std::atomic<std::int32_t> parameter{-1};
};

constexpr int kCcMapSize = 128;
extern ccMapEntry ccMap[kCcMapSize];

// Any thread. The store orders described above.
inline void ccMapAssign(ccMapEntry& e, std::int32_t controller, std::int32_t parameter) {
    e.parameter.store(parameter, std::memory_order_relaxed);
    e.controller.store(controller, std::memory_order_release);
}
inline void ccMapFree(ccMapEntry& e) {
    e.controller.store(-1, std::memory_order_release);
    e.parameter.store(-1, std::memory_order_relaxed);
}
inline void ccMapClearAll() {
    for (auto& e : ccMap) ccMapFree(e);
}

} // namespace brondel
