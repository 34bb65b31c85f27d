#pragma once
// Where a layer's sound set lives on disk: the same base folder, joining and suffix attempts as loading
// it, without loading. For hosts that store the files a session uses beside its other data.
// User-interface thread (reads the data paths and touches the file system).
#include <cstdint>

namespace brondel {

// The path of the existing file that a layer of type `type` (0 or 1) naming `folder` and `sound` would
// load, trying the name as it stands, then with ".ZARNsnd", then with ".VazuvSND". False when the type
// has no base folder, when the path does not fit `size`, or when no such file exists.
bool findLayerSoundSet(std::int32_t type, const char* folder, const char* sound, char* out, int size);

} // namespace brondel
