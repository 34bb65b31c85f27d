/*
 * Gives each test a folder of its own, fills it with files on request and deletes it in the
 * destructor. A separate, lasting folder takes output meant to be kept.
 */
#include "support/TempDir.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir(const std::string& tag) {
    static std::atomic<int> counter{0};
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The process id keeps parallel test programs apart and the counter keeps folders within
        // one program apart, as in brondel-4711-0 and brondel-4711-1.
        auto candidate = base / (tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::error_code ec;
        // Answers false for a folder that already exists, so a leftover is never adopted; the next
        // number is tried.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code form does not throw on a failed removal, which in a destructor would end the
    // program.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& relative, const std::vector<unsigned char>& bytes) const {
    auto full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return full.string();
}

std::string TempDir::write(const std::string& relative, const std::string& text) const {
    return write(relative, std::vector<unsigned char>(text.begin(), text.end()));
}

std::filesystem::path testOutputFolder() {
    const char* env = std::getenv("BRONDEL_TEST_OUTPUT");
    // A variable that is set but empty counts as absent.
    std::filesystem::path p = env && *env ? std::filesystem::path(env)
                                          : std::filesystem::temp_directory_path() / "brondel-test-output";
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    return p;
}

} // namespace testsupport
