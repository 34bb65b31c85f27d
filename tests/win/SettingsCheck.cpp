// brondel-settingscheck: the settings store's registry back end, held against the registry as other
// programs see it (the current user's Software\Quarrow\Brondel, string values). Windows only.
//
//   brondel-settingscheck [--case NAME] | --list
#include "Check.h"
#include "platform/Platform.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const char kKey[] = "Software\\Quarrow\\Brondel";

struct Raw {
    bool found = false;
    DWORD type = 0;
    std::string bytes; // as stored, terminating zero included when there is one
};

Raw rawValue(const char* key, const char* name) {
    Raw r;
    HKEY k;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return r;
    char buf[2048];
    DWORD size = sizeof buf;
    if (RegQueryValueExA(k, name, nullptr, &r.type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS) {
        r.found = true;
        r.bytes.assign(buf, size);
    }
    RegCloseKey(k);
    return r;
}

bool keyExists(const char* key) {
    HKEY k;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

int valueCount() {
    HKEY k;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return -1;
    DWORD n = 0;
    RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(k);
    return static_cast<int>(n);
}

// What another program (or an older version) left there: the bytes of `data` as they are.
void storeRaw(const char* name, const std::string& data, DWORD type = REG_SZ) {
    HKEY k;
    REQUIRE(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) ==
            ERROR_SUCCESS);
    const LONG r = RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                  static_cast<DWORD>(data.size()));
    RegCloseKey(k);
    REQUIRE(r == ERROR_SUCCESS);
}

void freshKey() {
    platform::setSettingsKey("Quarrow", "Brondel");
    const LONG r = RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
    REQUIRE(r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND);
    REQUIRE(!keyExists(kKey));
}

std::string read(const char* name) {
    char value[platform::kMaxPath];
    std::memset(value, 0x7f, sizeof value);
    if (!platform::readSetting(name, value)) return "<none>";
    return value;
}

// Reading from a key that is not there creates it, empty, and answers false; so does a value that
// is not there.
void absentKey() {
    freshKey();
    char value[platform::kMaxPath];
    CHECK(!platform::readSetting("ACT_DISABLE", value));
    CHECK(keyExists(kKey));
    CHECK_EQ(valueCount(), 0);
    CHECK(!platform::readSetting("ACT_DISABLE", value));
}

// A written setting is a string value with its terminating zero, and reads back as written.
void writeAndReadBack() {
    freshKey();
    const std::vector<std::pair<const char*, std::string>> settings = {
        {"skin", "Dark"},
        {"micropath", "C:\\Tunings\\Just intonation"},
        {"ACT_DISABLE", "0"},
        {"skin", "Light"}};
    for (const auto& [name, text] : settings) {
        CHECK(platform::writeSetting(name, text.c_str()));
        const Raw raw = rawValue(kKey, name);
        CHECK_MSG(raw.found && raw.type == REG_SZ, name);
        CHECK_EQ(raw.bytes, text + std::string(1, '\0'));
        CHECK_EQ(read(name), text);
    }
    CHECK_EQ(valueCount(), 3);
    CHECK_EQ(read("SKIN"), std::string("Light")); // value names ignore case, as the registry's do
}

// Values others stored are read within the 260-byte buffer: one without its terminating zero ends
// where it ends, one too long for the buffer is not read, one of another type is not a text.
void valuesFromElsewhere() {
    freshKey();
    storeRaw("micropath", std::string("D:\\Scales") + '\0');
    CHECK_EQ(read("micropath"), std::string("D:\\Scales"));
    storeRaw("skin", "Unterminated");
    CHECK_EQ(read("skin"), std::string("Unterminated"));
    storeRaw("skin", std::string(259, 'x'));
    CHECK_EQ(read("skin"), std::string(259, 'x'));
    // Filling the buffer to its last byte: Windows hands the bytes over, Wine asks for room for the
    // zero; either way what is read is bounded and terminated.
    storeRaw("skin", std::string(260, 'x'));
    const std::string full = read("skin");
    CHECK_MSG(full == std::string(259, 'x') || full == "<none>", full);
    storeRaw("skin", std::string(600, 'y') + '\0');
    CHECK_EQ(read("skin"), std::string("<none>"));
    char value[platform::kMaxPath];
    storeRaw("ACT_DISABLE", std::string("\0\0\0\0", 4), REG_DWORD);
    CHECK(!platform::readSetting("ACT_DISABLE", value) || std::strlen(value) < platform::kMaxPath);
}

// A text longer than a setting holds is stored cut to 259 characters.
void longText() {
    freshKey();
    const std::string text(400, 'k');
    CHECK(platform::writeSetting("micropath", text.c_str()));
    CHECK_EQ(rawValue(kKey, "micropath").bytes, std::string(259, 'k') + std::string(1, '\0'));
    CHECK_EQ(read("micropath"), std::string(259, 'k'));
}

// The key is formed from the maker and product names.
void otherKey() {
    freshKey();
    const char other[] = "Software\\Quarrow check\\Another product";
    RegDeleteTreeA(HKEY_CURRENT_USER, other);
    platform::setSettingsKey("Quarrow check", "Another product");
    CHECK(platform::writeSetting("skin", "Blue"));
    platform::setSettingsKey("Quarrow", "Brondel");
    CHECK_EQ(rawValue(other, "skin").bytes, std::string("Blue") + std::string(1, '\0'));
    CHECK(!rawValue(kKey, "skin").found);
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Quarrow check");
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<check::Case> cases = {{"absent_key", absentKey},
                                            {"write_and_read_back", writeAndReadBack},
                                            {"values_from_elsewhere", valuesFromElsewhere},
                                            {"long_text", longText},
                                            {"other_key", otherKey}};
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--list") {
        for (const check::Case& c : cases) std::printf("%s\n", c.name.c_str());
        return 0;
    }
    std::string only;
    if (args.size() == 2 && args[0] == "--case")
        only = args[1];
    else if (!args.empty()) {
        std::printf("usage: brondel-settingscheck [--case NAME] | --list\n");
        return 2;
    }
    const int result = check::runCases(cases, only);
    RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
    return result;
}
