// Files from outside that are not files (FIFOs, devices, folders), and what atomic writes leave behind
// when the writer dies.
#include "library/kodir.h"
#include "platform/Platform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Runs `op` on its own thread and answers whether it came back. An open that blocks on the FIFO is
// woken by opening the other end, so that a regression fails the test instead of hanging the suite.
bool returnsPromptly(const std::function<void()>& op, const fs::path& fifo) {
    auto task = std::async(std::launch::async, op);
    if (task.wait_for(3s) == std::future_status::ready) return true;
    for (int i = 0; i < 100 && task.wait_for(50ms) != std::future_status::ready; ++i) {
        int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); // wakes a blocked reader
        int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // wakes a blocked writer
        if (w >= 0) ::close(w);
        if (r >= 0) ::close(r);
    }
    return false;
}

struct ScopedEnv {
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, saved_.c_str(), 1);
        else
            unsetenv(name_);
    }
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

} // namespace

TEST(SpecialFiles, FifoAtAnyOpenedPathIsRefusedWithoutBlocking) {
    testsupport::TempDir dir;
    const fs::path fifo = dir.path() / "Bass.ZARNsnd";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Layer paths stored on Windows reach the opener with backslashes.
    const std::string windowsStyle = dir.str() + "\\Bass.ZARNsnd";
    for (const char* mode : {"rb", "r", "r+b", "wb", "ab", "a+b"}) {
        std::FILE* f = reinterpret_cast<std::FILE*>(1);
        EXPECT_TRUE(returnsPromptly([&] { f = platform::openFile(windowsStyle.c_str(), mode); }, fifo))
            << mode;
        EXPECT_EQ(f, nullptr) << mode;
        if (f && f != reinterpret_cast<std::FILE*>(1)) std::fclose(f);
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(SpecialFiles, FifoAtTheSettingsFileIsRefusedWithoutBlocking) {
    testsupport::TempDir config("brondel-config");
    ScopedEnv env("XDG_CONFIG_HOME", config.str());
    const fs::path folder = config.path() / "Quarrow" / "Brondel";
    fs::create_directories(folder);
    const fs::path fifo = folder / "settings";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    char value[platform::kMaxPath] = "untouched";
    bool read = true, written = true;
    EXPECT_TRUE(returnsPromptly([&] { read = platform::readSetting("skin", value); }, fifo));
    EXPECT_TRUE(returnsPromptly([&] { written = platform::writeSetting("skin", "Dark"); }, fifo));
    EXPECT_FALSE(read);
    EXPECT_FALSE(written);
    EXPECT_STREQ(value, "untouched");
}

TEST(SpecialFiles, FoldersAndDevicesAreRefusedAndFilesStillOpen) {
    testsupport::TempDir dir;
    const std::string file = dir.write("ccmap.xml", "<CCMAP/>");
    fs::create_directory(dir.path() / "folder.xml");
    fs::create_symlink(file, dir.path() / "link.xml");
    for (const std::string& path :
         {(dir.path() / "folder.xml").string(), std::string("/dev/zero"), std::string("/dev/null")}) {
        for (const char* mode : {"rb", "ab"}) {
            std::FILE* f = platform::openFile(path.c_str(), mode);
            EXPECT_EQ(f, nullptr) << path << " " << mode;
            if (f) std::fclose(f);
        }
    }
    for (const std::string& path : {file, (dir.path() / "link.xml").string()}) {
        std::FILE* f = platform::openFile(path.c_str(), "rb");
        ASSERT_NE(f, nullptr) << path;
        char buf[16] = {};
        EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 8u);
        EXPECT_STREQ(buf, "<CCMAP/>");
        // The descriptor reads as an ordinary blocking one after the non-blocking open.
        EXPECT_EQ(::fcntl(::fileno(f), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(::fileno(f), F_GETFD) & FD_CLOEXEC, 0);
        std::fclose(f);
    }
}

TEST(SpecialFiles, OpenModesKeepTheirMeaning) {
    struct Case {
        const char* mode;
        bool opens;
        const char* after; // the file after writing "xy" to "abc"
    } cases[] = {{"wb", true, "xy"},   {"w", true, "xy"},    {"ab", true, "abcxy"}, {"a+b", true, "abcxy"},
                 {"r+b", true, "xyc"}, {"rb+", true, "xyc"}, {"rb", true, "abc"},   {"wxb", false, "abc"},
                 {"rw", false, "abc"}, {"q", false, "abc"},  {"", false, "abc"},    {"rbb", false, "abc"}};
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.write("f.txt", "abc");
        std::FILE* f = platform::openFile(path.c_str(), c.mode);
        ASSERT_EQ(f != nullptr, c.opens) << c.mode;
        if (f) {
            std::fwrite("xy", 1, 2, f);
            std::fclose(f);
        }
        EXPECT_EQ(readAll(path), c.after) << c.mode;
    }
    // Modes that create make the file when it is missing; reading does not.
    const fs::path fresh = dir.path() / "new.txt";
    EXPECT_EQ(platform::openFile(fresh.c_str(), "rb"), nullptr);
    std::FILE* f = platform::openFile(fresh.c_str(), "wxb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(fs::is_regular_file(fresh));
}

TEST(SpecialFiles, ListingsLeaveOutWhatCannotBeOpened) {
    testsupport::TempDir dir;
    dir.write("Finger.ZARNsnd", "x");
    fs::create_directory(dir.path() / "Synths");
    ASSERT_EQ(::mkfifo((dir.path() / "Pipe.ZARNsnd").c_str(), 0600), 0);
    fs::create_symlink(dir.path() / "Finger.ZARNsnd", dir.path() / "Linked.ZARNsnd");
    fs::create_symlink(dir.path() / "Synths", dir.path() / "LinkedFolder");
    fs::create_symlink(dir.path() / "gone", dir.path() / "Dangling.ZARNsnd");
    fs::create_symlink("/dev/zero", dir.path() / "Zero.ZARNsnd");
    std::set<std::string> files, folders;
    struct Found {
        std::set<std::string>* files;
        std::set<std::string>* folders;
    } found{&files, &folders};
    ASSERT_TRUE(platform::listFolder(
        dir.str().c_str(),
        [](void* user, const char* name, bool isFolder) {
            auto* f = static_cast<Found*>(user);
            (isFolder ? f->folders : f->files)->insert(name);
        },
        &found));
    EXPECT_EQ(files, (std::set<std::string>{"Finger.ZARNsnd", "Linked.ZARNsnd"}));
    EXPECT_EQ(folders, (std::set<std::string>{"Synths", "LinkedFolder"}));
}

// A writer killed half way through leaves its temporary; the next write of the same file clears it,
// but never the temporary of a writer that still runs, nor one of another file.
TEST(AtomicWrites, TemporaryOfAKilledWriterIsRemovedAtTheNextWrite) {
    testsupport::TempDir dir;
    const std::string name = "Finger.ZARNsnd";
    const fs::path target = dir.path() / name;
    ASSERT_TRUE(platform::writeFileAtomically(target.c_str(), "old", 3));

    // The child dies of the file-size limit in the middle of writing its temporary.
    auto killedWriter = [&](const fs::path& path) {
        pid_t child = ::fork();
        if (child == 0) {
            rlimit none{0, 0}, small{4096, 4096};
            ::setrlimit(RLIMIT_CORE, &none);
            ::setrlimit(RLIMIT_FSIZE, &small);
            std::vector<char> big(1 << 20, 'n');
            platform::writeFileAtomically(path.c_str(), big.data(), big.size());
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
        return child;
    };
    const pid_t dead = killedWriter(target);
    killedWriter(dir.path() / "Other.ZARNsnd");
    std::set<std::string> left = namesIn(dir.path());
    ASSERT_EQ(left.size(), 3u);
    left.erase(name);
    left.erase(std::find_if(left.begin(), left.end(),
                            [](const std::string& n) { return n.find("Other") != n.npos; }),
               left.end());
    ASSERT_EQ(left.size(), 1u);
    const std::string leftover = *left.begin();
    EXPECT_EQ(readAll(target), "old");

    // Nothing that lists or loads files takes the temporary for one: it is hidden and of no known kind.
    EXPECT_EQ(leftover[0], '.');
    brondel::kodir lister;
    EXPECT_EQ(lister.list(brondel::kodir::kMatchingFiles, dir.str().c_str(), "ZARNsnd\0VazuvSND\0xml\0"), 1);

    // A live writer's temporary (this process), one long abandoned, and one of the older naming.
    auto withPid = [&](std::string n, pid_t pid) {
        const std::string from = std::to_string(dead);
        return n.replace(n.find(from), from.size(), std::to_string(pid));
    };
    const std::string live = withPid(leftover, ::getpid()) + "7";
    const std::string abandoned = withPid(leftover, ::getpid()) + "8";
    const std::string older = name + ".tmp-" + std::to_string(dead);
    for (const auto& n : {live, abandoned, older}) dir.write(n, "partial");
    fs::last_write_time(dir.path() / abandoned, fs::file_time_type::clock::now() - 2h);
    const std::set<std::string> before = namesIn(dir.path());

    ASSERT_TRUE(platform::writeFileAtomically(target.c_str(), "new", 3));
    EXPECT_EQ(readAll(target), "new");
    std::set<std::string> expected = before;
    for (const auto& n : {leftover, abandoned, older}) expected.erase(n);
    EXPECT_EQ(namesIn(dir.path()), expected);
    EXPECT_EQ(expected.count(live), 1u);
}

TEST(AtomicWrites, OverlongPathIsRefusedRatherThanCut) {
    testsupport::TempDir dir;
    const std::string path = dir.str() + "/" + std::string(platform::kMaxPath, 'n');
    EXPECT_FALSE(platform::writeFileAtomically(path.c_str(), "x", 1));
    EXPECT_FALSE(platform::replaceFile(dir.write("a", "x").c_str(), path.c_str()));
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"a"});
}
