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

// Zones from one preset of a SoundFont 2 file. `preset` is "BANK:PROGRAM" or "PROGRAM" (bank 0) as
// the font numbers them, or empty for a font of one preset. Each region becomes a zone: its sample
// (from its start to its loop's end when it loops), root key, key and velocity range and loop; the
// tuning generators and the sample's correction go into the root key and the zone's sample rate, the
// attenuation into the samples. What a sound set cannot hold is refused; what only a player carries out
// (envelopes, filter, LFOs, pan, modulators) is left out with a warning. Stereo halves follow
// options.channel as recordings do (1 left, 2 right, or the mix).
SoundSet buildFromSf2(const std::string& fontPath, const std::string& preset, const BuildOptions& options,
                      std::vector<std::string>* warnings);
// The same from any source of the font's bytes, without the overlap warnings; `labels` name the zones.
namespace sf2 {
class Source;
}
SoundSet buildFromFont(sf2::Source& source, const std::string& fontPath, const std::string& preset,
                       const BuildOptions& options, std::vector<std::string>* warnings,
                       std::vector<std::string>& labels);
// The font's name, version and notices, and its presets with their zones and keys (info).
std::string describeFont(const std::string& fontPath);
std::string describeFont(sf2::Source& source, const std::string& fontPath);

// A warning for every zone that an earlier zone hides, wholly or in part (lookups take the first zone
// that matches); `labels` name the zones.
void warnOverlaps(const SoundSet& set, const std::vector<std::string>& labels,
                  std::vector<std::string>* warnings);

// One float WAV per zone (with an instrument chunk) and an SFZ that maps them, in `folder`; building
// from that SFZ gives the same zones back. Answers the SFZ's path.
std::string exportSoundSet(const SoundSet& set, const std::string& folder, const std::string& name);

// The zone table as text (info).
std::string describeSoundSet(const SoundSetReport& report, const std::string& path);
// The check report; answers whether the reader would load every zone.
bool checkReport(const SoundSetReport& report, const std::string& path, std::string& text);

} // namespace tools
