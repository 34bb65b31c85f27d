// One private X server for the whole test program.
#include "WindowHost.h"

namespace windowtest {

namespace {

guitest::XvfbServer* server = nullptr;

// Xlib's own handler ends the program on any error, so that a test asking for something the window
// cannot give (a picture larger than the window) would stop every test after it; here it fails the
// running test instead. The plug-in's own handlers, set around its calls, come back to this one.
int failTest(Display* d, XErrorEvent* e) {
    char text[160] = {};
    XGetErrorText(d, e->error_code, text, sizeof text);
    ADD_FAILURE() << "X error: " << text << " (request " << static_cast<int>(e->request_code) << ")";
    return 0;
}

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server = new guitest::XvfbServer;
        // The plug-in opens "the" display as plug-ins do: from DISPLAY.
        if (!server->display().empty()) setenv("DISPLAY", server->display().c_str(), 1);
        XSetErrorHandler(failTest);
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
