/*
 * Builds a path from the layer type's base folder, then probes the disk with each suffix in turn;
 * the first existing file wins and stays in the caller's buffer.
 */
#include "shell/SoundSetPath.h"

#include "model/Folders.h"
#include "model/ProgramRecord.h"
#include "platform/Platform.h"

#include <cstring>

namespace brondel {

bool findLayerSoundSet(std::int32_t type, const char* folder, const char* sound, char* out, int size) {
    const char* base;
    if (type == kLayerVazuv) {
        if (!vazuvDataPathSet()) return false;
        base = vazuvDataPath();
    } else if (type == kLayerZarn) {
        base = zarnDataPath();
    } else {
        return false;
    }
    if (!sound || !*sound || size <= 0) return false;
    char path[2 * kPathSize];
    joinPaths(path, {base, folder ? folder : "", sound}, sizeof path);
    const std::size_t len = std::strlen(path);
    static const char* const suffixes[3] = {"", ".ZARNsnd", ".VazuvSND"};
    for (const char* suffix : suffixes) {
        // Loading never tries a path that does not fit a record's field; neither does this.
        const std::size_t total = len + std::strlen(suffix);
        // Both bounds leave room for the terminating zero: a size of 10 takes at most 9
        // characters.
        if (total >= kPathSize || total >= static_cast<std::size_t>(size)) continue;
        std::memcpy(out, path, len);
        std::strcpy(out + len, suffix);
        if (platform::fileExists(out)) return true;
    }
    // Clears the last candidate tried; the early returns above leave the buffer untouched.
    out[0] = 0;
    return false;
}

} // namespace brondel
