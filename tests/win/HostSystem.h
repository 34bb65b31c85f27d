#pragma once
// The operating system's side of the check host, one source file per system: loading the plug-in
// binary as a host of that system does, catching the message boxes it shows, the registry, and the
// host's window that an editor opens in.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hostcheck {

struct Message {
    std::string text;
    std::string caption;
};

class PluginModule {
public:
    // Loads the binary and arranges for its message boxes to be caught before any of its code runs
    // (a caught message box answers OK at once, so a test never waits on one). Null with `error` set
    // when the file does not load, or when its message boxes cannot be caught.
    static std::unique_ptr<PluginModule> load(const std::string& path, std::string& error);
    virtual ~PluginModule() = default;
    virtual void* symbol(const char* name) = 0;
    // The message boxes shown since load or the last call, oldest first.
    virtual std::vector<Message> takeMessages() = 0;
};

// Sets (or, with an empty value, removes) a variable of the process's environment, where the plug-in's
// C library reads it too.
void setEnvironment(const std::string& name, const std::string& value);

// "Linux x86-64", "Windows x86", ...: for the report.
std::string systemName();

// The instrument's settings key in the registry (the current user's Software\Quarrow\Brondel).
// Without a registry (POSIX) hasRegistry() is false and the others do nothing.
bool hasRegistry();
bool deleteSettingsKey();
bool settingsKeyExists();
int settingsValueCount();
bool writeSettingText(const std::string& name, const std::string& value);
bool writeSettingNumber(const std::string& name, unsigned value); // a value of another type than text
std::optional<std::string> readSettingText(const std::string& name);

// A top-level window of the host, for an editor to open in (Windows: an HWND of this thread; X11: a
// window on the display that DISPLAY names), and the mouse of a user working in the editor's window.
// Points are in the editor window's coordinates; pixels are 0x00RRGGBB, rows from the top.
class HostWindow {
public:
    // Null with `error` set when no window can be made (no display).
    static std::unique_ptr<HostWindow> open(int width, int height, std::string& error);
    virtual ~HostWindow() = default;
    // What effEditOpen is handed.
    virtual void* handle() const = 0;
    // The windows directly inside it (the editor's), and the size of the last one (false: none).
    virtual int childCount() = 0;
    virtual bool childSize(int& width, int& height) = 0;
    // One round of the host's event loop (Windows: the thread's messages are dispatched).
    virtual void handleEvents() = 0;
    // The editor window's pixels as the system shows them; empty when they cannot be read.
    virtual std::vector<std::uint32_t> capture(int width, int height) = 0;
    // The pointer moved, the left button pressed there, the pointer moved with it held, the button let
    // go: input of the system's own (Windows: SendInput; X11: XTEST when there, sent events otherwise).
    virtual void move(int x, int y) = 0;
    virtual void press(int x, int y) = 0;
    virtual void drag(int x, int y) = 0;
    virtual void release(int x, int y) = 0;
};

// What the process holds of the window system: its windows (with message-only ones), and its GDI
// objects where the system keeps such a count (-1 elsewhere).
struct GuiResources {
    int windows = 0;
    int gdiObjects = -1;
};
GuiResources guiResources();

// Windows: stays on the desktop while FILE exists (for at most an hour), so that the desktop lives as
// long as the test session: Wine closes it a second after its last program ends, and whichever
// program starts it next decides, by its DISPLAY, whether windows can be made. Elsewhere: returns.
void holdDesktop(const std::string& file);

} // namespace hostcheck
