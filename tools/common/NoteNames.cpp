/*
 * Converts between MIDI key numbers and note names. The printing functions all build on noteName
 * and use the instrument convention; parseKey goes the other way and takes the convention as an
 * argument.
 */
#include "NoteNames.h"

#include <cctype>
#include <cstdlib>

namespace tools {

// Key 64 gives 64 % 12 = 4, "E", and 64 / 12 - 2 = 3, so "E3".
std::string noteName(int key) {
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (key < 0 || key > 127) return std::to_string(key);
    return std::string(names[key % 12]) + std::to_string(key / 12 - 2);
}

std::string keyText(int key) {
    if (key < 0 || key > 127) return std::to_string(key);
    return noteName(key) + " (" + std::to_string(key) + ")";
}

std::string keyRangeText(int lo, int hi) {
    if (lo == hi) return keyText(lo);
    return noteName(lo) + ".." + noteName(hi) + " (" + std::to_string(lo) + "-" + std::to_string(hi) + ")";
}

std::optional<int> parseKey(const std::string& t, NoteConvention convention) {
    // Without this test an empty text would pass the whole-number check below and read as key 0.
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    long n = std::strtol(t.c_str(), &end, 10);
    if (*end == 0) return n < -1000 || n > 1000 ? 1000 : static_cast<int>(n);
    static const int pcs[] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
    if (c < 'a' || c > 'g') return std::nullopt;
    int pc = pcs[c - 'a'];
    std::size_t i = 1;
    if (i < t.size() && t[i] == '#') {
        ++pc;
        ++i;
    } else if (i < t.size() && t[i] == 'b') {
        --pc;
        ++i;
    }
    if (i >= t.size()) return std::nullopt;
    long octave = std::strtol(t.c_str() + i, &end, 10);
    if (*end != 0 || end == t.c_str() + i) return std::nullopt;
    if (octave < -100 || octave > 100) return 1000;
    const int first = convention == NoteConvention::Instrument ? 2 : 1; // octaves below the one at key 0
    // "eb-2" gives (-2 + 2) * 12 + 3 = 3. The result may fall outside 0..127: "C-3" gives -12.
    return static_cast<int>((octave + first) * 12 + pc);
}

} // namespace tools
