#pragma once
// Sound models for the factory sound sets. Each renders one zone's recording at its root key,
// deterministically (no random numbers but generators seeded by the zone) and exactly in tune.
#include "common/SoundSetFile.h"

#include <map>
#include <string>
#include <vector>

namespace factory {

// A recipe: key = value lines from content/sounds/*.txt.
struct Recipe {
    std::string path;
    std::map<std::string, std::string> values;
    std::string text(const std::string& key) const;
    double number(const std::string& key) const;
    double number(const std::string& key, double fallback) const;
    std::vector<double> numbers(const std::string& key) const;
};
Recipe readRecipe(const std::string& path);

// The whole sound set the recipe describes.
tools::SoundSet synthesise(const Recipe& recipe);

// A recorded set from the recipe's preset of `font` ("preset = BANK:PROGRAM", "channel = mix", "left" or
// "right"), put in tune and levelled; `notes` receives what was changed.
tools::SoundSet recordedSet(const Recipe& recipe, const std::string& font, std::vector<std::string>* notes);

double keyFrequency(int key); // 440 * 2^((key - 69)/12)

// Every factory zone, modelled or recorded, is levelled so that its first 200 ms (the attack a
// listener judges a note by) have this loudness, played alone on one channel.
// Peaks are held to this many dB above that, over a few milliseconds of the attack, so that a hard
// note's first cycle does not decide how loud a program can be.
constexpr double kZoneLoudness = -18.0;
constexpr double kZoneCrest = 12.0;
void levelZone(tools::Zone& zone, double lufs = kZoneLoudness);
// Samples from `end` on are left as they are.
void limitPeaks(std::vector<float>& samples, int rate, double ceiling, std::size_t end);

} // namespace factory
