#pragma once
// The common subset of SFZ that maps recordings onto keys and velocities: <control> (default_path),
// <global>, <master>, <group> and <region> headers; the opcodes sample, lokey, hikey, key,
// pitch_keycenter, lovel, hivel, loop_mode, loop_start, loop_end, offset, end, trigger (release
// regions are skipped: a sound set has none); #define $NAME value substitutions; keys as numbers or note
// names (the SFZ convention, c4 = 60). Errors name the file and line.
#include "NoteNames.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

struct SfzRegion {
    int line = 0;       // of the <region> header
    std::string sample; // resolved against the SFZ file's folder
    int keyLow = 0, keyHigh = 127;
    std::optional<int> rootKey; // pitch_keycenter (or key)
    int velLow = 0, velHigh = 127;
    std::optional<std::string> loopMode; // no_loop, one_shot, loop_continuous, loop_sustain
    std::optional<std::int64_t> loopStart, loopEnd;
    std::optional<std::int64_t> offset, end; // first and last sample played (end inclusive)
};

struct SfzFile {
    std::vector<SfzRegion> regions;
    std::vector<std::string> warnings; // opcodes and headers a sound set cannot carry
};

// `text` is the file's content; `path` names it in messages and is the base of sample paths.
SfzFile parseSfz(const std::string& text, const std::string& path);
SfzFile readSfz(const std::string& path);

} // namespace tools
