/*
 * Forms the folders for presets, wizard files, controller maps and skins, and keeps two library
 * base paths for the whole process. A folder is first tried below the common data folder and
 * otherwise taken from beside the plug-in's module. The answers are built with the bounded join
 * functions in a buffer that belongs to the function and the thread, so a result lasts until the
 * same thread asks the same function again. The two base paths are shared by all threads instead,
 * each with a flag that tells whether it was set.
 */
#include "model/Folders.h"

#include "platform/Platform.h"

#include <cstring>
#include <mutex>
#include <string>

namespace brondel {

namespace {

// Cuts what does not fit and still terminates: "Sound" into 4 bytes gives "Sou". A null text
// counts as empty, and a size of 0 or less writes nothing.
void copyBounded(char* out, int size, const char* s) {
    if (size <= 0) return;
    int i = 0;
    for (; s && s[i] && i < size - 1; ++i) out[i] = s[i];
    out[i] = 0;
}

// Where the folders live below the common data folder.
const char* const kMakerFolder = "Vestrin";
const char* const kEditionFolder = "BrondelDemo";

// <common data>\Vestrin\<edition>\<leaf>, or false when there is no common data folder.
bool dataFolder(char* out, const char* edition, const char* leaf) {
    // On failure the output is left unwritten, so callers must fill it another way. On success it
    // must hold kFolderSize bytes, the default size of joinPaths.
    char base[kFolderSize];
    if (!platform::commonAppDataFolder(base)) return false;
    joinPaths(out, {base, kMakerFolder, edition, leaf});
    return true;
}

// <plug-in folder>\<leaf>
void pluginSubFolder(char* out, const char* leaf) {
    // The plug-in folder comes in a buffer of its own, so clearing the output first does not
    // destroy it.
    joinPaths(out, {pluginFolder(), leaf});
}

std::mutex dataPathMutex;
// An unset path reads as empty, as does one set to an empty text; only the flag tells them apart.
char vazuvPath[kFolderSize];
bool vazuvSet = false;
char zarnPath[kFolderSize];
bool zarnSet = false;

} // namespace

void joinPath(char* path, const char* component, int size) {
    std::size_t len = std::strlen(path);
    // The last test keeps room for the separator and the terminator.
    if (len > 0 && !platform::isSeparator(path[len - 1]) && len + 1 < static_cast<std::size_t>(size)) {
        path[len++] = platform::pathSeparator();
        path[len] = 0;
    }
    copyBounded(path + len, size - static_cast<int>(len), component);
}

void joinPaths(char* out, std::initializer_list<const char*> components, int size) {
    if (size <= 0) return;
    out[0] = 0;
    for (const char* c : components) {
        // A null component ends the list; those after it are not joined.
        if (!c) break;
        std::size_t len = std::strlen(out);
        if (len > 0 && !platform::isSeparator(out[len - 1]) && len + 1 < static_cast<std::size_t>(size)) {
            out[len++] = platform::pathSeparator();
            out[len] = 0;
        }
        copyBounded(out + len, size - static_cast<int>(len), c);
    }
}

// Cuts the copy at its last separator, which goes too: "a/b.dll" gives "a", and "a/b/" gives
// "a/b".
void folderOfPath(const char* path, char* folder, int size) {
    copyBounded(folder, size, path);
    for (int i = static_cast<int>(std::strlen(folder)) - 1; i >= 0; --i) {
        if (platform::isSeparator(folder[i])) {
            folder[i] = 0;
            return;
        }
    }
}

void fileOfPath(const char* path, char* file, int size) {
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (platform::isSeparator(*p)) last = p;
    copyBounded(file, size, last ? last + 1 : "");
}

const char* pluginFolder() {
    thread_local char folder[kFolderSize];
    char module[kFolderSize];
    if (!platform::modulePath(module)) {
        folder[0] = 0;
        return folder;
    }
    folderOfPath(module, folder);
    return folder;
}

const char* presetsFolder() {
    thread_local char folder[kFolderSize];
    char candidate[kFolderSize];
    char bank[kFolderSize];
    if (dataFolder(candidate, kEditionFolder, "Presets")) {
        joinPaths(bank, {candidate, "default.fxb"});
        // The bank file decides, not the folder: a presets folder without default.fxb is passed
        // over.
        if (platform::fileExists(bank)) {
            copyBounded(folder, kFolderSize, candidate);
            return folder;
        }
    }
    copyBounded(folder, kFolderSize, pluginFolder());
    return folder;
}

// The wizard and skins folders also fall back to the plug-in's own when the data folder is missing,
// so that a plug-in folder copied into place by hand finds its wizard files and skins.
const char* wizardFolder() {
    thread_local char folder[kFolderSize];
    // The order matters: isFolder may only look at the buffer once dataFolder has filled it.
    if (!dataFolder(folder, kEditionFolder, "Wizard") || !platform::isFolder(folder))
        pluginSubFolder(folder, "Sounds");
    return folder;
}

const char* ccFolder() {
    thread_local char folder[kFolderSize];
    // Existence is not tested here, so the answer can name a folder that is not there yet.
    if (!dataFolder(folder, "Brondel", "CCs")) pluginSubFolder(folder, "Sounds");
    return folder;
}

const char* skinsFolder() {
    thread_local char folder[kFolderSize];
    if (!dataFolder(folder, kEditionFolder, "Skins") || !platform::isFolder(folder))
        pluginSubFolder(folder, "Skins");
    return folder;
}

void setVazuvDataPath(const char* path) {
    std::lock_guard<std::mutex> lock(dataPathMutex);
    copyBounded(vazuvPath, kFolderSize, path);
    vazuvSet = true;
}
bool vazuvDataPathSet() {
    std::lock_guard<std::mutex> lock(dataPathMutex);
    return vazuvSet;
}
const char* vazuvDataPath() {
    return vazuvPath;
}
void setZarnDataPath(const char* path) {
    std::lock_guard<std::mutex> lock(dataPathMutex);
    copyBounded(zarnPath, kFolderSize, path);
    zarnSet = true;
}
bool zarnDataPathSet() {
    std::lock_guard<std::mutex> lock(dataPathMutex);
    return zarnSet;
}
const char* zarnDataPath() {
    return zarnPath;
}
void resetDataPaths() {
    std::lock_guard<std::mutex> lock(dataPathMutex);
    vazuvPath[0] = zarnPath[0] = 0;
    vazuvSet = zarnSet = false;
}

} // namespace brondel
