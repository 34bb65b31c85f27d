// The main of every test program: runs the tests with the settings store and the data folders
// pointed at a fresh folder of its own, so that no test reads or changes the developer's settings.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testsupport::TempDir home("brondel-test-home");
    auto sub = [&](const char* name) {
        auto p = home.path() / name;
        std::filesystem::create_directories(p);
        return p.string();
    };
    setenv("XDG_CONFIG_HOME", sub("config").c_str(), 1);
    setenv("XDG_DATA_HOME", sub("data").c_str(), 1);
    setenv("BRONDEL_DATA_HOME", sub("common").c_str(), 1);
    return RUN_ALL_TESTS();
}
