#pragma once
// A temporary folder of the fuzz run's own, "brondel-fuzz-<pid>", for targets that need files; the
// folders of earlier runs whose process is gone are removed first (a run that crashes ends without
// cleaning up). The target removes its own at the end of the run.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzzrig {

// Folders of earlier runs whose process is gone: a run that crashes ends without cleaning up.
inline void removeStaleFolders(const std::filesystem::path& temp) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("brondel-fuzz-", 0) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + 13, &end, 10);
        if (pid <= 0 || *end != 0 || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

inline std::filesystem::path fuzzFolder() {
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    removeStaleFolders(temp);
    return temp / ("brondel-fuzz-" + std::to_string(::getpid()));
}

} // namespace fuzzrig
