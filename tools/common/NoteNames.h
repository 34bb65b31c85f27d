#pragma once
// Key names. Everything the tools print and their own text formats (bank and score texts) follow the
// instrument's convention, C3 = 60, so that key 64 reads "E3" here as it does in the host's parameter
// display. SFZ files come from other programs and keep their format's own convention, c4 = 60.
#include <optional>
#include <string>

namespace tools {

enum class NoteConvention {
    Instrument, // C3 = 60, key 0 is C-2
    Sfz,        // c4 = 60, key 0 is c-1
};

std::string noteName(int key);            // "E3" for 64; out-of-range keys as their number
std::string keyText(int key);             // "E3 (64)"
std::string keyRangeText(int lo, int hi); // "E1..G1 (40-43)", or keyText for one key

// "C3" -> 60, "F#1" -> 42, "eb-2" -> 3, "60" -> 60 (instrument convention); nullopt when it is
// neither a number nor a name. Numbers and octaves far outside the keyboard answer 1000, so that
// callers report them as out of range instead of wrapping them into it.
std::optional<int> parseKey(const std::string& text, NoteConvention convention = NoteConvention::Instrument);

} // namespace tools
