#pragma once
// The operating system's side of the check host, one source file per system: loading the plug-in
// binary as a host of that system does, catching the message boxes it shows, and the registry.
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

} // namespace hostcheck
