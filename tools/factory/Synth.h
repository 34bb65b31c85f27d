#pragma once
// Sound models for the factory sound sets. Each renders one zone's recording at its root key,
// deterministically (no random numbers but a fixed-seed generator) and exactly in tune.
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

double keyFrequency(int key); // 440 * 2^((key - 69)/12)

} // namespace factory
