#pragma once
// An X server of the test's own (Xvfb on a display it picks), for tests that play a host with real X
// windows and events. Tests skip only where no Xvfb program is installed, and not even there when the
// environment says CI: a CI machine that cannot run them must fail, not pass quietly.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace guitest {

class XvfbServer {
public:
    XvfbServer() {
        program_ = onPath("Xvfb");
        if (!installed()) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        // -displayfd: the server picks a free display and tells us its number once it is ready.
        // -noreset: otherwise the server resets (and refuses connections a moment) whenever its last
        // client leaves, as happens between two tests. Without GLX: nothing here draws with OpenGL,
        // and the server then starts in a few milliseconds instead of a tenth of a second and
        // starts no renderer threads of its own.
        std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",      "-displayfd", fd.c_str(), "-screen",    "0",   "2048x1536x24",
                              "-nolisten", "tcp",        "-noreset", "-extension", "GLX", nullptr};
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // A test program that dies without its destructors (a crash, an exit from inside a
            // library) takes the server with it, and the server holds none of the program's output:
            // otherwise the test runner waits on that output until its timeout.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(1);
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
            execv(program_.c_str(), const_cast<char**>(argv));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            pid_ = 0;
            close(fds[0]);
            return;
        }
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~XvfbServer() {
        if (pid_ <= 0) return;
        // A server can hang on its way out (seen once in CI, after every test had passed), so the
        // wait is bounded and a server still there after it is killed outright.
        kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }
    bool installed() const { return !program_.empty(); }

    // For a test's SetUp: skips without an Xvfb program (outside CI); anything else that keeps the
    // server from running fails the test. Answers whether the test can go on.
    static bool require(const XvfbServer* server) {
        if (server && !server->display().empty()) return true;
        const bool ci = std::getenv("CI") != nullptr;
        if ((!server || !server->installed()) && !ci) {
            // Recorded for the running test, which then does not run its body.
            [] { GTEST_SKIP_("Xvfb is not installed (scripts/setup installs it)"); }();
            return false;
        }
        const char* why = server && server->installed() ? "Xvfb is installed but did not start"
                                                        : "Xvfb is not installed on this CI machine";
        [why] { FAIL() << why; }(); // fatal: the test's body does not run
        return false;
    }

private:
    // The program's full name, or nothing where PATH has none.
    static std::string onPath(const char* program) {
        const char* path = std::getenv("PATH");
        if (!path) return {};
        std::string all = path;
        for (std::size_t start = 0; start <= all.size();) {
            std::size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            std::string file = all.substr(start, end - start) + "/" + program;
            struct stat st;
            if (stat(file.c_str(), &st) == 0 && (st.st_mode & S_IXUSR)) return file;
            start = end + 1;
        }
        return {};
    }

    std::string program_;
    pid_t pid_ = 0;
    std::string display_;
};

} // namespace guitest
