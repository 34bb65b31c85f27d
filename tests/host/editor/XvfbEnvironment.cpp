// One private X server for the whole test program.
#include "WindowHost.h"

namespace windowtest {

namespace {

guitest::XvfbServer* server = nullptr;

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server = new guitest::XvfbServer;
        // The plug-in opens "the" display as plug-ins do: from DISPLAY.
        if (!server->display().empty()) setenv("DISPLAY", server->display().c_str(), 1);
    }
    void TearDown() override {
        delete server;
        server = nullptr;
    }
};
[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

} // namespace

guitest::XvfbServer* xvfb() {
    return server;
}

} // namespace windowtest
