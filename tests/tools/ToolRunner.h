#pragma once
// Runs a tool as a user would, from a shell, and captures what it says.
#include "common/FileIo.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace toolstest {

struct ToolRun {
    int code = -1;
    std::string out, err;
};

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// `args` are quoted one by one; `env` is prefixed as NAME=value words.
inline ToolRun run(const std::string& exe, const std::vector<std::string>& args,
                   const std::string& env = "") {
    static int counter = 0;
    auto base = std::filesystem::temp_directory_path() /
                ("brondel-tool-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::string cmd = env;
    if (!env.empty()) cmd += ' ';
    cmd += quote(exe);
    for (const auto& a : args) {
        cmd += ' ';
        cmd += quote(a);
    }
    cmd += " >";
    cmd += quote(base.string() + ".out");
    cmd += " 2>";
    cmd += quote(base.string() + ".err");
    cmd += " </dev/null";
    ToolRun r;
    int status = std::system(cmd.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto slurp = [](const std::string& p) {
        try {
            return tools::readFileText(p);
        } catch (...) {
            return std::string();
        }
    };
    r.out = slurp(base.string() + ".out");
    r.err = slurp(base.string() + ".err");
    std::filesystem::remove(base.string() + ".out");
    std::filesystem::remove(base.string() + ".err");
    return r;
}

// Plug-ins from outside the project are not built with our sanitizers; their leaks are not ours.
inline std::string foreignPluginEnv() {
    return "ASAN_OPTIONS=detect_leaks=0";
}

} // namespace toolstest
