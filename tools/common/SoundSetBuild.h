#pragma once
// Turning recordings into sound sets and back.
#include "SoundSetFile.h"

#include <string>
#include <vector>

namespace tools {

struct BuildOptions {
    int channel = -1; // kMonoOnly, a channel index, or kDownmix (see AudioFile.h)
    std::vector<std::string>* filesRead = nullptr; // when given, receives every file the build read
};

// Zones from an SFZ mapping, in the file's order (the order lookups walk).
SoundSet buildFromSfz(const std::string& sfzPath, const BuildOptions& options,
                      std::vector<std::string>* warnings);
// Zones from recordings that carry their root keys (and loops, ranges) in instrument chunks. Folders
// are searched (not recursively) for .wav, .flac, .aif and .aiff files, taken in name order. Key
// ranges a file does not give are split halfway between neighbouring root keys.
SoundSet buildFromRecordings(const std::vector<std::string>& inputs, const BuildOptions& options,
                             std::vector<std::string>* warnings);

// One float WAV per zone (with an instrument chunk) and an SFZ that maps them, in `folder`; building
// from that SFZ gives the same zones back. Answers the SFZ's path.
std::string exportSoundSet(const SoundSet& set, const std::string& folder, const std::string& name);

// The zone table as text (info).
std::string describeSoundSet(const SoundSetReport& report, const std::string& path);
// The check report; answers whether the reader would load every zone.
bool checkReport(const SoundSetReport& report, const std::string& path, std::string& text);

} // namespace tools
