#pragma once
// What each operating-system back end supplies to the shared part of the platform layer.
#include "platform/Platform.h"

#include <string>

namespace platform::detail {
void systemMessageBox(const char* text, const char* caption);
void systemBusyCursor(bool busy);
// True when the system clipboard took the text.
bool systemClipboard(const char* text);
bool systemFileDialog(const FileDialogRequest& request, char* chosen);

// An fopen mode taken apart, so that each back end can open the file its own way first.
struct OpenMode {
    bool read = false, write = false, append = false, truncate = false, create = false, exclusive = false;
    bool binary = false;
    char stdioMode[5] = {}; // the mode for wrapping the open file ("r+b" and the like; no 'x')
};
// False for a mode that fopen would not take.
bool parseOpenMode(const char* mode, OpenMode& out);

// Where the file name starts in a path (after the last separator of either kind).
std::size_t fileNameStart(const char* path);

// Temporaries of atomic writes sit beside their file as ".<file>.tmp-<pid>-<serial>": hidden, and
// ending in a suffix that no lister or loader takes for a kind of file it reads.
std::string temporaryName(const std::string& fileName, unsigned long pid);
// True when `entry` is a temporary of `fileName` (or one in the older "<file>.tmp-<pid>" form),
// with the writer's process id in `pid`.
bool isTemporaryOf(const char* entry, const std::string& fileName, unsigned long& pid);
// Removes the temporaries of `prefix + fileName` whose writer is gone or that are long abandoned;
// `prefix` is the folder part of the path, with its final separator.
void removeStaleTemporaries(const std::string& prefix, const std::string& fileName);

// Back-end parts of the above.
bool processAlive(unsigned long pid);
// Seconds since the file was last written; negative when that cannot be told.
double secondsSinceWritten(const char* path);
bool removeFile(const char* path);
} // namespace platform::detail
