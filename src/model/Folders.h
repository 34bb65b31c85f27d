#pragma once
// Where the instrument keeps its data, and the path functions every path is formed with.
// User-interface thread. The folder answers live in per-thread buffers that each call recomputes.
//
// Paths are joined with the OS's separator; a backslash or a slash already in a text counts as a
// separator, so that folder texts written on Windows (program records, databases) work everywhere.
#include <initializer_list>

namespace brondel {

constexpr int kFolderSize = 260;

// The presets folder: <common data>\Vestrin\BrondelDemo\Presets when a "default.fxb" is there,
// else the folder of the plug-in file.
const char* presetsFolder();
// <common data>\Vestrin\BrondelDemo\Wizard, else <plug-in folder>\Sounds.
const char* wizardFolder();
// <common data>\Vestrin\Brondel\CCs, else <plug-in folder>\Sounds.
const char* ccFolder();
// <common data>\Vestrin\BrondelDemo\Skins, else <plug-in folder>\Skins.
const char* skinsFolder();
// The folder that holds the plug-in file (empty when unknown).
const char* pluginFolder();

// Appends `component` to `path` (a buffer of `size` bytes) with one separator between.
void joinPath(char* path, const char* component, int size = kFolderSize);
// Joins the components into `out`: empty components add nothing but a possible separator before the
// next one; never a leading separator.
void joinPaths(char* out, std::initializer_list<const char*> components, int size = kFolderSize);
// The text before / after the last separator. folderOfPath leaves a path without one unchanged;
// fileOfPath answers empty for it.
void folderOfPath(const char* path, char* folder, int size = kFolderSize);
void fileOfPath(const char* path, char* file, int size = kFolderSize);

// The two library base folders (process-wide). The Vazuv data path is set by the editor's
// construction; the Zarn data path is never assigned, so type-0 sound sets are found by their stored
// folder alone.
void setVazuvDataPath(const char* path);
bool vazuvDataPathSet();
const char* vazuvDataPath(); // empty until set
void setZarnDataPath(const char* path);
bool zarnDataPathSet();
const char* zarnDataPath();
// Forgets both (tests).
void resetDataPaths();

} // namespace brondel
