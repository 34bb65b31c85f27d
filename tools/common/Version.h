#pragma once
// What every tool answers to --version.
#include <cstdio>

namespace tools {

inline void printVersion(const char* tool) {
    std::printf("%s %s\n", tool, BRONDEL_VERSION);
}

} // namespace tools
