// Windows: LoadLibrary, and the plug-in's message boxes caught in its import table. A real message
// box would wait for a click (under Wine as on Windows), so before the plug-in's entry runs, the
// user32 message-box functions it imports are pointed at a recorder that answers OK.
#include "HostSystem.h"

#include <windows.h>

#include <cstring>
#include <mutex>

namespace hostcheck {

namespace {

std::mutex messagesMutex;
std::vector<Message> caught;

int WINAPI recordMessageA(HWND, LPCSTR text, LPCSTR caption, UINT) {
    std::lock_guard<std::mutex> lock(messagesMutex);
    caught.push_back({text ? text : "", caption ? caption : ""});
    return IDOK;
}

std::string narrow(LPCWSTR s) {
    if (!s) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return out;
}

int WINAPI recordMessageW(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
    std::lock_guard<std::mutex> lock(messagesMutex);
    caught.push_back({narrow(text), narrow(caption)});
    return IDOK;
}

// Points the module's import of `function` from `dll` at `replacement`; false when it imports no such.
bool patchImport(HMODULE module, const char* dll, const char* function, void* replacement) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return false;
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name;
         ++imp) {
        if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), dll) != 0) continue;
        // The name table; the address table beside it is what the code calls through.
        const DWORD namesAt = imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + namesAt);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            DWORD old = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old))
                return false;
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}

class WindowsModule : public PluginModule {
public:
    explicit WindowsModule(HMODULE module) : module_(module) {}
    ~WindowsModule() override { FreeLibrary(module_); }
    void* symbol(const char* name) override { return reinterpret_cast<void*>(GetProcAddress(module_, name)); }
    std::vector<Message> takeMessages() override {
        std::lock_guard<std::mutex> lock(messagesMutex);
        std::vector<Message> out;
        out.swap(caught);
        return out;
    }

private:
    HMODULE module_;
};

std::string lastError() {
    char buf[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0,
                   buf, sizeof buf, nullptr);
    return buf;
}

const char kKey[] = "Software\\Quarrow\\Brondel";

} // namespace

std::unique_ptr<PluginModule> PluginModule::load(const std::string& path, std::string& error) {
    // The search for the DLL's own dependencies starts in its folder, as hosts load plug-ins.
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        error = "LoadLibrary failed: " + lastError();
        return nullptr;
    }
    const bool a = patchImport(module, "user32.dll", "MessageBoxA", reinterpret_cast<void*>(&recordMessageA));
    const bool w = patchImport(module, "user32.dll", "MessageBoxW", reinterpret_cast<void*>(&recordMessageW));
    if (!a && !w) {
        FreeLibrary(module);
        error = "the plug-in imports neither MessageBoxA nor MessageBoxW from user32.dll: its messages "
                "cannot be caught, and a real message box would wait for a click";
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(messagesMutex);
        caught.clear();
    }
    return std::make_unique<WindowsModule>(module);
}

std::string systemName() {
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    if (sizeof(void*) == 8) return "Windows 64-bit";
    return wow64 ? "Windows 32-bit (on 64-bit Windows)" : "Windows 32-bit";
}

bool hasRegistry() {
    return true;
}

bool deleteSettingsKey() {
    const LONG r = RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

bool settingsKeyExists() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

int settingsValueCount() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    DWORD values = 0;
    const LONG r = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                    nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? static_cast<int>(values) : -1;
}

bool writeSettingText(const std::string& name, const std::string& value) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const LONG r = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

bool writeSettingNumber(const std::string& name, unsigned value) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const DWORD v = value;
    const LONG r =
        RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

std::optional<std::string> readSettingText(const std::string& name) {
    char buf[1024] = {};
    DWORD size = sizeof buf - 1;
    if (RegGetValueA(HKEY_CURRENT_USER, kKey, name.c_str(), RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::string(buf);
}

} // namespace hostcheck
