#pragma once
// Microtuning: the readers that fill a program's key-frequency table from tuning files, equal
// temperament, and the name the tuning display shows.
//
// Two formats:
//  - ".tun" text: `basefreq = f0` and `note n = cents` lines (keywords in any letter case; every other
//    line ignored). Note n sounds f0 * 2^(cents/1200); f0 defaults to the frequency of MIDI note 0.
//    Lines apply in file order, and reading stops at the first bad line; what was set before stays.
//  - Scala ".scl" scales, with the keyboard mapping of the same name (".kbm") beside them when there is
//    one; without one, note 60 sounds 261.6256 Hz and the scale repeats from there. A scale applies
//    whole or not at all.
// Either way a frequency outside 8..16000 Hz becomes the note's equal-tempered one, and notes the file
// does not reach keep their frequencies.
//
// User-interface thread. The key table is written one atomic float at a time, because the audio thread
// reads it at every note start.
#include "model/ProgramRecord.h"

#include <cstddef>

namespace brondel {

// Longer lines cannot be tuning lines; see readTunText.
constexpr int kTuningLineLimit = 255;
// A tuning file larger than this is refused as unreadable.
constexpr std::size_t kTuningMaxFileSize = 4u << 20;
// Scales and keyboard maps with more entries than this are refused.
constexpr int kScalaMaxEntries = 4096;

// The file dialog the editor opens for loading a tuning.
constexpr const char* kTuningDialogTitle = "Select the microtuning";
constexpr const char* kTuningFilterName = "Tuning files";
constexpr const char* kTuningExtensions = "tun\0scl\0"; // for platform::FileDialogRequest

// Applies the lines of a ".tun" text to `keys` (128 entries). False at the first line that cannot be
// read (a `basefreq` or in-range `note` line without '=', or a keyword line longer than the line
// limit); the lines before it have taken effect. An over-long line of any other kind is ignored whole.
bool readTunText(const char* text, std::size_t length, float* keys);

// Applies a Scala scale, with an optional keyboard mapping (`kbm` null for none), to `keys`. False,
// and `keys` untouched, when either text is malformed.
bool readScalaText(const char* scl, std::size_t sclLength, const char* kbm, std::size_t kbmLength,
                   float* keys);

enum class TuningLoad {
    NotOpened, // nothing changed
    Loaded,    // table filled, path stored, "micropath" written
    Failed,    // the warning was shown; see loadTuningFile
};

// Loads the tuning file at `path` into `program`: a ".scl" file (letter case aside) as a Scala scale,
// anything else as ".tun" text. On success the path becomes the program's tuning path and its folder
// the setting "micropath". On a read error the warning "An error has occoured while reading the
// microtuning file" (caption "Warning") is shown and "micropath" is left alone; a ".tun" file has then
// applied its lines up to the error and its path is stored, a Scala file has changed nothing.
TuningLoad loadTuningFile(const char* path, ProgramRecord& program);

// Equal temperament at A = 440 Hz, and no tuning path.
void setEqualTemperament(ProgramRecord& program);

// What the tuning display shows: the file name of the program's tuning path, or "Standard".
void tuningName(const ProgramRecord& program, char* out, int size);

} // namespace brondel
