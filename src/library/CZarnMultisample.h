#pragma once
// Stand-in for the multisample store: one layer's sound set. Replaced by the sound library.
#include <cstdint>

namespace brondel {

class CZarnMultisample {
public:
    CZarnMultisample() = default;
    virtual ~CZarnMultisample() = default;
    // User-interface thread. Loads the sound set at `path`; false when it cannot.
    bool load(const char* path) { return false; }
    void unload() {}
};

} // namespace brondel
