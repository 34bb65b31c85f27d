#pragma once
// Counts heap calls (operator new/delete and, outside sanitizer builds, malloc/free) made by any thread
// while counting is armed, so a test can show that the audio path never allocates.
#include <cstdint>

namespace testsupport {

struct HeapCalls {
    std::uint64_t allocations = 0;
    std::uint64_t deallocations = 0;
    std::uint64_t total() const { return allocations + deallocations; }
};

void startCountingHeap();
HeapCalls stopCountingHeap();

// RAII form: counts for the lifetime of the object.
class HeapCallScope {
public:
    HeapCallScope() { startCountingHeap(); }
    ~HeapCallScope() {
        if (!stopped_) stopCountingHeap();
    }
    HeapCalls stop() {
        stopped_ = true;
        return stopCountingHeap();
    }

private:
    bool stopped_ = false;
};

} // namespace testsupport
