#pragma once
// Loads a sound set with the instrument's own reader and compares what it answers with the layout
// the tool read, so that `check` reports what the plug-in will actually do with the file.
#include "common/SoundSetFile.h"

#include <string>

namespace tools {

// Appends the reader's verdict to `text`; answers whether the reader and the report agree.
bool crossCheckWithReader(const std::string& path, const SoundSetReport& report, std::string& text);

} // namespace tools
