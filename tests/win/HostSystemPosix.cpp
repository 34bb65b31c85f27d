// POSIX: dlopen, and the plug-in's message boxes as it shows them without a window: one line
// "caption: text" each on standard error, which is sent to a file while the plug-in is loaded.
#include "HostSystem.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace hostcheck {

namespace {

class PosixModule : public PluginModule {
public:
    PosixModule(void* handle, int savedStderr, std::FILE* capture)
        : handle_(handle), savedStderr_(savedStderr), capture_(capture) {}
    ~PosixModule() override {
        // Unloading comes first, while descriptor 2 still leads to the capture file, so text
        // written during unloading does not reach the real standard error. The flush precedes dup2
        // for the same reason.
        dlclose(handle_);
        std::fflush(stderr);
        dup2(savedStderr_, 2);
        close(savedStderr_);
        std::fclose(capture_);
    }
    void* symbol(const char* name) override { return dlsym(handle_, name); }

    std::vector<Message> takeMessages() override {
        std::fflush(stderr);
        std::vector<Message> out;
        // dup2 made descriptor 2 share this file's position, so this seek moves the writer too.
        // Reading resumes at read_, just after the lines earlier calls returned.
        std::fseek(capture_, static_cast<long>(read_), SEEK_SET);
        char line[1024];
        while (std::fgets(line, sizeof line, capture_)) {
            read_ += std::strlen(line);
            std::string l(line);
            if (!l.empty() && l.back() == '\n') l.pop_back();
            // The first ": " parts caption from text: "Preset loader: Default bank error: wrong
            // unique ID" is cut at 13, and the later ": " stays in the text.
            const std::size_t colon = l.find(": ");
            if (colon == std::string::npos)
                out.push_back({l, ""});
            else
                out.push_back({l.substr(colon + 2), l.substr(0, colon)});
        }
        // Puts the shared position back at the end, so that the next line on standard error is
        // appended.
        std::fseek(capture_, 0, SEEK_END);
        return out;
    }

private:
    void* handle_;
    int savedStderr_;
    std::FILE* capture_;
    std::size_t read_ = 0;
};

} // namespace

std::unique_ptr<PluginModule> PluginModule::load(const std::string& path, std::string& error) {
    std::FILE* capture = std::tmpfile();
    if (!capture) {
        error = "no temporary file for standard error";
        return nullptr;
    }
    // Text still buffered belongs to the real standard error, so it goes out before the descriptor
    // is switched.
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(fileno(capture), 2);
    // Runs after the switch, so that what the binary's initializers print is caught too. RTLD_NOW
    // makes an unresolved function fail here instead of at its first call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        dup2(saved, 2);
        close(saved);
        std::fclose(capture);
        error = why ? why : "dlopen failed";
        return nullptr;
    }
    return std::make_unique<PosixModule>(handle, saved, capture);
}

void setEnvironment(const std::string& name, const std::string& value) {
    if (value.empty())
        unsetenv(name.c_str());
    else
        setenv(name.c_str(), value.c_str(), 1);
}

std::string systemName() {
    return sizeof(void*) == 8 ? "Linux 64-bit" : "Linux 32-bit";
}

bool hasRegistry() {
    return false;
}
bool deleteSettingsKey() {
    return false;
}
bool settingsKeyExists() {
    return false;
}
int settingsValueCount() {
    return 0;
}
bool writeSettingText(const std::string&, const std::string&) {
    return false;
}
bool writeSettingNumber(const std::string&, unsigned) {
    return false;
}
std::optional<std::string> readSettingText(const std::string&) {
    return std::nullopt;
}

void holdDesktop(const std::string&) {}

#ifdef BRONDEL_CHECK_NO_X11
// Built without the X11 headers: no window for an editor (HostWindowX11.cpp has the real one).
std::unique_ptr<HostWindow> HostWindow::open(int, int, std::string& error) {
    error = "the check host was built without X11";
    return nullptr;
}
// The defaults: 0 windows, and -1 for a GDI count the system does not keep.
GuiResources guiResources() {
    return {};
}
#endif

} // namespace hostcheck
