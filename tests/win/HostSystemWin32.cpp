// Windows: LoadLibrary, and the plug-in's message boxes caught in its import table. A real message
// box would wait for a click (under Wine as on Windows), so before the plug-in's entry runs, the
// user32 message-box functions it imports are pointed at a recorder that answers OK. The host's
// window is a top-level window of this thread, its input SendInput's.
#include "HostSystem.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace hostcheck {

namespace {

// Guards caught, which is global because the recorders must have MessageBox's exact signature and
// so get no pointer to a module. All loaded modules share the one list.
std::mutex messagesMutex;
std::vector<Message> caught;

int WINAPI recordMessageA(HWND, LPCSTR text, LPCSTR caption, UINT) {
    std::lock_guard<std::mutex> lock(messagesMutex);
    caught.push_back({text ? text : "", caption ? caption : ""});
    return IDOK;
}

std::string narrow(LPCWSTR s) {
    if (!s) return {};
    // With length -1 the count includes the terminator: "Hi" gives 3, so the string is made 2 long
    // and the second call's final zero lands on the string's own terminator. A failed conversion
    // gives 0 and an empty result.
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
    // A module handle is the address the image is loaded at, and the offsets in its headers are
    // relative to that address, hence the additions to base below.
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return false;
    // The descriptor array carries no count; an entry whose Name is zero ends it.
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name;
         ++imp) {
        if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), dll) != 0) continue;
        // The name table; the address table beside it is what the code calls through.
        const DWORD namesAt = imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + namesAt);
        // The loader has already overwritten these slots with function addresses, so the search
        // goes by the name table. Both arrays run in step: entry i of one belongs to entry i of
        // the other.
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal has no name to compare; its value must not be followed as an
            // offset.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            DWORD old = 0;
            // The page that holds the slots may be read-only once the image is loaded, so it is
            // opened for this one write and then given back its old protection.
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
        // The swap empties the shared list while the lock is held, so a message is handed out once
        // and one that arrives meanwhile waits for the next call.
        out.swap(caught);
        return out;
    }

private:
    HMODULE module_;
};

// Must be called straight after the failing call, since another system call may replace the error
// code. The zeroed buffer makes the result empty when the system has no text for the code.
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
    // One of the two is enough, since a binary may use only the ANSI or only the wide function. No
    // WindowsModule owns the handle yet, so it is freed here.
    if (!a && !w) {
        FreeLibrary(module);
        error = "the plug-in imports neither MessageBoxA nor MessageBoxW from user32.dll: its messages "
                "cannot be caught, and a real message box would wait for a click";
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(messagesMutex);
        // Messages left over from a module loaded earlier must not be taken for this one's.
        caught.clear();
    }
    return std::make_unique<WindowsModule>(module);
}

void setEnvironment(const std::string& name, const std::string& value) {
    // The C library's copy (which getenv reads) and the system's.
    _putenv((name + "=" + value).c_str());
    // A null value removes the variable here, while _putenv removes it when nothing follows the
    // equals sign.
    SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
}

std::string systemName() {
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    // The pointer size settles the 64-bit case at compile time; wow64 only tells a 32-bit process
    // on 64-bit Windows from one on a 32-bit system.
    if (sizeof(void*) == 8) return "Windows 64-bit";
    return wow64 ? "Windows 32-bit (on 64-bit Windows)" : "Windows 32-bit";
}

bool hasRegistry() {
    return true;
}

bool deleteSettingsKey() {
    const LONG r = RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
    // A key that was not there counts as success: what the caller is promised is that the key is
    // gone afterwards.
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

bool settingsKeyExists() {
    HKEY key;
    // Opens and never creates, so that asking does not bring the key into being.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Gives -1 when the key is missing or cannot be read, which keeps that apart from 0, a key that
// exists without values.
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
    // The size of a REG_SZ value includes its terminator, so the text "0" is stored as 2 bytes.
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
    // The type filter refuses a value that is not text, such as the one writeSettingNumber stores,
    // and a text too long for the buffer fails as well; both read as nullopt.
    if (RegGetValueA(HKEY_CURRENT_USER, kKey, name.c_str(), RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::string(buf);
}

namespace {

class WindowsHostWindow : public HostWindow {
public:
    explicit WindowsHostWindow(HWND hwnd) : hwnd_(hwnd) {}
    // Windows destroys a window's children with it, and DestroyWindow works only on the thread
    // that created the window.
    ~WindowsHostWindow() override { DestroyWindow(hwnd_); }
    void* handle() const override { return hwnd_; }

    int childCount() override {
        int n = 0;
        for (HWND c = GetWindow(hwnd_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) ++n;
        return n;
    }
    bool childSize(int& width, int& height) override {
        RECT r;
        if (!child() || !GetClientRect(child(), &r)) return false;
        width = r.right - r.left;
        height = r.bottom - r.top;
        return true;
    }
    void handleEvents() override {
        MSG m;
        // The null window handle takes messages for every window of this thread, the editor's
        // included. PeekMessageA does not wait, so the round ends when the queue is empty.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }

    std::vector<std::uint32_t> capture(int width, int height) override {
        std::vector<std::uint32_t> pixels;
        HWND c = child();
        if (!c || width <= 0 || height <= 0) return pixels;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // A negative height makes the bitmap top-down, so its first row is the top one. At 32 bits
        // a pixel, rows have no padding, and the whole picture can be copied in one piece.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HDC window = GetDC(c);
        HDC memory = CreateCompatibleDC(window);
        HBITMAP dib = CreateDIBSection(window, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (memory && dib && bits) {
            HGDIOBJ old = SelectObject(memory, dib);
            if (BitBlt(memory, 0, 0, width, height, window, 0, 0, SRCCOPY)) {
                // GDI may batch its calls; the copy must be finished before the bitmap's memory is
                // read directly.
                GdiFlush();
                const auto* p = static_cast<const std::uint32_t*>(bits);
                pixels.assign(p, p + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
                // The fourth byte of a BI_RGB pixel has no defined value, so it is cleared to make
                // pixels comparable.
                for (std::uint32_t& v : pixels) v &= 0xFFFFFF;
            }
            // A bitmap cannot be deleted while it is selected into a device context, so the old
            // one goes back first. A leak here would also show in the count guiResources gives.
            SelectObject(memory, old);
        }
        if (dib) DeleteObject(dib);
        if (memory) DeleteDC(memory);
        ReleaseDC(c, window);
        return pixels;
    }

    void move(int x, int y) override { mouse(x, y, 0); }
    void press(int x, int y) override { mouse(x, y, MOUSEEVENTF_LEFTDOWN); }
    // The same input as move: the system itself remembers that the button has been down since
    // press.
    void drag(int x, int y) override { mouse(x, y, 0); }
    void release(int x, int y) override { mouse(x, y, MOUSEEVENTF_LEFTUP); }

private:
    HWND child() const { return GetWindow(hwnd_, GW_CHILD); }

    // The pointer moved to (x, y) of the editor window, then `buttons` (if any), as one input.
    void mouse(int x, int y, DWORD buttons) {
        POINT p{x, y};
        ClientToScreen(child() ? child() : hwnd_, &p);
        // Absolute input is in 65536ths of the virtual screen; round up so that it lands on the pixel.
        const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
        const int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
        INPUT in[2]{};
        in[0].type = INPUT_MOUSE;
        // On a screen 1920 wide, pixel 100 gives (6553600 + 1919) / 1920 = 3414, and 3414 * 1920 /
        // 65536 is 100.02, inside the pixel; the truncated 3413 would give 99.99, the pixel
        // before. The product is 64-bit because 32768 * 65536 already overflows a LONG.
        in[0].mi.dx = static_cast<LONG>((static_cast<long long>(p.x - left) * 65536 + w - 1) / w);
        in[0].mi.dy = static_cast<LONG>((static_cast<long long>(p.y - top) * 65536 + h - 1) / h);
        // VIRTUALDESK spreads the range over all monitors, which the metrics above measure;
        // without it the same numbers would refer to the primary monitor alone.
        in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
        in[1].type = INPUT_MOUSE;
        in[1].mi.dwFlags = buttons;
        // Both go in one call, so no other input comes between the move and the button. Without a
        // button only the move is sent.
        SendInput(buttons ? 2 : 1, in, sizeof(INPUT));
    }

    HWND hwnd_;
};

// Under Wine, GetGuiResources answers 0 for every process; Wine keeps the GDI handle table of the
// process where Windows does, though (the PEB's GdiSharedHandleTable), with 24-byte entries in 32-
// and 64-bit processes alike, whose type byte is non-zero while the handle lives.
bool underWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

int wineGdiObjects() {
    constexpr bool k64 = sizeof(void*) == 8;
    const auto* teb = reinterpret_cast<const unsigned char*>(NtCurrentTeb());
    // From the thread's block to the process's block to the table; each offset depends on the
    // pointer size.
    const auto* peb = *reinterpret_cast<const unsigned char* const*>(teb + (k64 ? 0x60 : 0x30));
    const auto* table = *reinterpret_cast<const unsigned char* const*>(peb + (k64 ? 0xF8 : 0x94));
    if (!table) return -1;
    constexpr int kEntries = 0x10000, kEntrySize = 24, kTypeAt = 14;
    int n = 0;
    // Each comparison adds 0 or 1. All 65536 entries are visited, since live handles need not be
    // contiguous.
    for (int i = 0; i < kEntries; ++i) n += table[i * kEntrySize + kTypeAt] != 0;
    return n;
}

BOOL CALLBACK countChild(HWND, LPARAM counter) {
    ++*reinterpret_cast<int*>(counter);
    return TRUE;
}

// A window of this process and every window inside it.
BOOL CALLBACK countWindow(HWND hwnd, LPARAM counter) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // TRUE continues the enumeration; returning FALSE at another process's window would end the
    // count early.
    if (pid != GetCurrentProcessId()) return TRUE;
    ++*reinterpret_cast<int*>(counter);
    // EnumChildWindows descends to nested windows by itself, so countChild must not recurse, or
    // they would be counted twice.
    EnumChildWindows(hwnd, countChild, counter);
    return TRUE;
}

} // namespace

std::unique_ptr<HostWindow> HostWindow::open(int width, int height, std::string& error) {
    const char* kClass = "BrondelCheckHost";
    WNDCLASSA c{};
    // The class stays registered for the life of the process, so only the first opening registers
    // it.
    if (!GetClassInfoA(GetModuleHandleA(nullptr), kClass, &c)) {
        c.lpfnWndProc = DefWindowProcA;
        c.hInstance = GetModuleHandleA(nullptr);
        c.lpszClassName = kClass;
        RegisterClassA(&c);
    }
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    RECT r{0, 0, width, height};
    // Grows the rectangle from the client area to the whole window with its frame and title. The
    // left and top edges turn negative, so the size is taken as a difference.
    AdjustWindowRect(&r, style, FALSE);
    HWND hwnd = CreateWindowExA(0, kClass, "Brondel check host", style, 0, 0, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!hwnd) {
        error = "cannot make a window (under Wine: no X display; DISPLAY is " +
                std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "unset") + ")";
        return nullptr;
    }
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    SetForegroundWindow(hwnd);
    return std::make_unique<WindowsHostWindow>(hwnd);
}

void holdDesktop(const std::string& file) {
    GetDesktopWindow(); // joins the desktop
    // 3600 * 4 rounds of 250 ms make the hour. A file that does not exist at the start ends the
    // wait at once.
    for (int i = 0; i < 3600 * 4 && GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(250);
}

GuiResources guiResources() {
    GuiResources r;
    EnumWindows(countWindow, reinterpret_cast<LPARAM>(&r.windows));
    // EnumWindows leaves out message-only windows, so they are walked separately, each search
    // starting after the last find. They may belong to other processes, which countWindow filters
    // out.
    for (HWND m = FindWindowExA(HWND_MESSAGE, nullptr, nullptr, nullptr); m;
         m = FindWindowExA(HWND_MESSAGE, m, nullptr, nullptr))
        countWindow(m, reinterpret_cast<LPARAM>(&r.windows));
    r.gdiObjects = underWine() ? wineGdiObjects()
                               : static_cast<int>(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
    return r;
}

} // namespace hostcheck
