// brondel-factory: makes the factory content from the text sources in content/: sound sets from
// sound recipes, the default bank from a program list, the demo MIDI file from a score.
#include "Audit.h"
#include "Synth.h"
#include "common/BankText.h"
#include "common/FileIo.h"
#include "common/FxBank.h"
#include "common/MidiFile.h"
#include "common/NoteNames.h"
#include "common/SoundSetFile.h"
#include "common/ToolError.h"
#include "model/Parameters.h"
#include "model/ProgramRecord.h"
#include "vst/abi.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using tools::ToolError;

namespace {

// For a string of only blanks both searches return npos. The first erase then empties the string,
// and in the second npos + 1 wraps to 0, which is a valid position in an empty string. Carriage
// returns are in the set, so files with Windows line ends read the same.
std::string trim(std::string s) {
    s.erase(0, s.find_first_not_of(" \t\r"));
    s.erase(s.find_last_not_of(" \t\r") + 1);
    return s;
}

// Blank lines and comments stay in the result as empty strings, so index n is always line n + 1 of
// the file. makeMidi counts on this for the line numbers in its messages.
std::vector<std::string> lines(const std::string& path) {
    std::istringstream in(tools::readFileText(path, 1 << 20));
    std::vector<std::string> out;
    std::string l;
    while (std::getline(in, l)) {
        l = trim(l);
        if (!l.empty() && l[0] == '#') l.clear(); // comments are whole lines: '#' also spells sharps
        // Pushed even when empty: skipping it here would shift the line numbers of all that
        // follows.
        out.push_back(l);
    }
    return out;
}

// Accepts a token only if the whole of it is a finite number. "12x" stops strtod before the end of
// the text, and "inf", "nan" or an overflowing value fails isfinite. `where` starts the error
// message, so callers pass the file and the token or line.
double parseNumber(const std::string& where, const std::string& t) {
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (t.empty() || *end || !std::isfinite(v)) throw ToolError(where + ": '" + t + "' is not a number");
    return v;
}

// ---- sound sets ----

int makeSoundSet(const std::string& recipe, const std::string& out) {
    factory::Recipe r = factory::readRecipe(recipe);
    tools::SoundSet set = factory::synthesise(r);
    // The magic follows the output path rather than the recipe, so it has to be set before
    // writing.
    set.magic = tools::magicForPath(out);
    tools::writeSoundSet(out, set);
    return 0;
}

int makeRecordedSet(const std::string& recipe, const std::string& font, const std::string& out) {
    factory::Recipe r = factory::readRecipe(recipe);
    std::vector<std::string> notes;
    tools::SoundSet set = factory::recordedSet(r, font, &notes);
    set.magic = tools::magicForPath(out);
    tools::writeSoundSet(out, set);
    return 0;
}

// ---- the bank ----
// Written in the bank text (tools/common/BankText.h). The four key switches start off in every
// factory program: their defaults sit in the middle of a bass's range, where they would swallow notes
// and switch to empty layers.

// "fallback Factory/A.ZARNsnd = Factory/B.ZARNsnd" lines name a set to play when A was not made (the
// recorded sets need the General MIDI font); any other set that is missing stops the build.

int makeBank(const std::string& source, const std::string& out) {
    // Maps a set's "folder/sound" name to its replacement. The text is read once in full to
    // collect these rules before the bank is parsed, so a rule may stand anywhere in the source,
    // even after the programs it serves. If two rules name the same set, the later one wins.
    std::map<std::string, std::string> fallbacks;
    std::string text;
    {
        std::istringstream in(tools::readFileText(source, 1 << 20));
        std::string l;
        for (int n = 1; std::getline(in, l); ++n) {
            if (trim(l).rfind("fallback ", 0) == 0) {
                // 9 is the length of "fallback " with its blank. The separator searched for below
                // is " = " with a blank on both sides, so "A=B" is refused with the line number.
                const std::string rule = trim(trim(l).substr(9));
                const auto eq = rule.find(" = ");
                if (eq == std::string::npos)
                    throw ToolError(source + ", line " + std::to_string(n) + ": fallback SET = OTHER SET");
                fallbacks[trim(rule.substr(0, eq))] = trim(rule.substr(eq + 3));
                l.clear(); // keeps the line numbers of what follows
            }
            text += l + "\n";
        }
    }
    std::vector<brondel::ProgramRecord> records = tools::parseBankText(text, source);
    // The sets are looked up relative to the directory the bank is written to, so they must
    // already be in place below it when the bank is built.
    const std::filesystem::path library = std::filesystem::path(out).parent_path();
    for (auto& rec : records)
        for (int l = 0; l < brondel::kNumLayers; ++l) {
            // Only layers of this type have their folder and sound checked as a file; the others
            // pass through unchanged.
            if (rec.layerType[l] != brondel::kLayerVazuv) continue;
            std::string set = std::string(rec.layerFolder[l]) + "/" + rec.layerSound[l];
            // A fallback is used only when the named set is missing, and only one step deep: the
            // replacement's own rule is not looked up. The new name is written into the record, so
            // the bank refers to the set that was really found. The check that follows covers both
            // cases and stops the build if the replacement is missing too.
            if (!std::filesystem::exists(library / set) && fallbacks.count(set)) {
                set = fallbacks[set];
                const auto slash = set.rfind('/');
                brondel::copyField(rec.layerFolder[l], brondel::kPathSize, set.substr(0, slash).c_str());
                brondel::copyField(rec.layerSound[l], brondel::kPathSize, set.substr(slash + 1).c_str());
            }
            if (!std::filesystem::exists(library / set))
                throw ToolError(source + ": program '" + rec.name + "', layer " + char('A' + l) + " plays '" +
                                set + "', which is not in " + library.string());
        }
    // The chunk below is a raw byte copy of the record array, so the array must hold the full
    // number of programs before it is taken. A shorter list is filled up with default records and
    // a longer one is cut. The layer check has already run, so it covers just the programs that
    // were written in the source.
    records.resize(brondel::kNumPrograms);
    std::vector<unsigned char> chunk(reinterpret_cast<unsigned char*>(records.data()),
                                     reinterpret_cast<unsigned char*>(records.data()) +
                                         brondel::kBankChunkSize);
    std::vector<unsigned char> bank =
        tools::writeChunkBank(vst::fourCC("brdl"), 1, brondel::kNumPrograms, chunk);
    tools::writeFileAtomically(out, bank.data(), bank.size());
    return 0;
}

// ---- the demo score ----
// "ppq N", "tempo BPM", "signature N D", "channel N" (1..16), "pattern NAME = tokens", "song = NAME...".
// Tokens: NOTE/LEN[@VEL][~] (LEN in sixteenths; ~ holds the note into the next one, for slides),
// r/LEN (a rest), cc:N=V, bend=V (-8192..8191), pressure=V, tempo=BPM; the last four take no time.

int makeMidi(const std::string& source, const std::string& out) {
    int ppq = 480, channel = 0;
    // Two event lists that become two tracks: tempo and time signature events go to `meta`,
    // channel messages to `notes`. Both use absolute ticks from the start of the song.
    std::vector<tools::MidiWriterEvent> meta, notes;
    std::map<std::string, std::vector<std::string>> patterns;
    std::vector<std::string> song;
    // MIDI states tempo as microseconds per quarter note in three bytes, high byte first. 120 BPM
    // gives 500000, which is 0x07A120 and is stored as 07 A1 20.
    auto tempoEvent = [](std::int64_t tick, double bpm) {
        auto us = static_cast<std::uint32_t>(std::llround(60e6 / bpm));
        return tools::MidiWriterEvent{tick,
                                      {0xFF, 0x51, 3, static_cast<unsigned char>(us >> 16),
                                       static_cast<unsigned char>(us >> 8), static_cast<unsigned char>(us)}};
    };
    // The first pass only collects settings, patterns and the song order; the notes are laid out
    // afterwards. A pattern can therefore be defined below the song line that uses it.
    std::vector<std::string> ls = lines(source);
    for (std::size_t n = 0; n < ls.size(); ++n) {
        std::string where = source + ", line " + std::to_string(n + 1);
        std::istringstream in(ls[n]);
        std::string word;
        if (!(in >> word)) continue;
        if (word == "ppq") {
            in >> ppq;
        } else if (word == "tempo") {
            double bpm = 0;
            in >> bpm;
            if (bpm <= 0) throw ToolError(where + ": tempo needs beats per minute");
            // Tick 0, wherever the line stands in the score. A tempo change during the song is
            // written as a tempo= token in a pattern.
            meta.push_back(tempoEvent(0, bpm));
        } else if (word == "signature") {
            int num = 4, den = 4;
            in >> num >> den;
            // MIDI stores the denominator as an exponent of two: for 6/8 the loop ends with 3, as
            // 1 << 3 is 8.
            int pow2 = 0;
            while ((1 << pow2) < den) ++pow2;
            meta.push_back(
                {0,
                 {0xFF, 0x58, 4, static_cast<unsigned char>(num), static_cast<unsigned char>(pow2), 24, 8}});
        } else if (word == "channel") {
            in >> channel;
            if (channel < 1 || channel > 16) throw ToolError(where + ": channels are 1 to 16");
            // Scores count channels from 1, while the status byte carries 0 to 15 in its low four
            // bits.
            --channel;
        } else if (word == "pattern") {
            // Tokens are appended, so a long pattern can be spread over several lines with the
            // same name, and song lines add up in the same way. A pattern line without tokens
            // creates no entry, and a song that plays that name is refused as unknown.
            std::string name, eq, tok;
            in >> name >> eq;
            if (eq != "=") throw ToolError(where + ": pattern NAME = tokens");
            while (in >> tok) patterns[name].push_back(tok);
        } else if (word == "song") {
            std::string eq, tok;
            in >> eq;
            while (in >> tok) song.push_back(tok);
        } else {
            throw ToolError(where + ": unknown statement '" + word + "'");
        }
    }
    // Used only after the whole score is read, so the last channel statement applies to every
    // note, including those of patterns written above it.
    const auto status = [&](int kind) { return static_cast<unsigned char>(kind | channel); };
    std::int64_t tick = 0;
    // Lengths are counted in this unit: 120 ticks at the default 480 per quarter note.
    const std::int64_t sixteenth = ppq / 4;
    for (const std::string& name : song) {
        auto it = patterns.find(name);
        if (it == patterns.end())
            throw ToolError(source + ": the song plays an unknown pattern '" + name + "'");
        for (const std::string& tok : it->second) {
            std::string where = source + ", pattern " + name + ", '" + tok + "'";
            auto eq = tok.find('=');
            // For "cc:7=100" the '=' is at index 4, so one character from index 3 gives controller
            // 7 and the rest gives 100. The masks keep the top bit clear, which MIDI reserves for
            // status bytes.
            if (tok.rfind("cc:", 0) == 0 && eq != std::string::npos) {
                int cc = int(parseNumber(where, tok.substr(3, eq - 3))),
                    v = int(parseNumber(where, tok.substr(eq + 1)));
                notes.push_back({tick,
                                 {status(0xB0), static_cast<unsigned char>(cc & 0x7F),
                                  static_cast<unsigned char>(v & 0x7F)}});
                continue;
            }
            if (tok.rfind("bend=", 0) == 0) {
                // Moves the range to 0..16383 with the centre at 8192, then sends it as two 7-bit
                // halves, low half first. bend=0 becomes the bytes 0 and 64, bend=100 becomes 100
                // and 64.
                int v = int(parseNumber(where, tok.substr(5))) + 8192;
                if (v < 0 || v > 16383) throw ToolError(where + ": bend is -8192..8191");
                notes.push_back({tick,
                                 {status(0xE0), static_cast<unsigned char>(v & 0x7F),
                                  static_cast<unsigned char>(v >> 7)}});
                continue;
            }
            if (tok.rfind("pressure=", 0) == 0) {
                int v = int(parseNumber(where, tok.substr(9)));
                notes.push_back({tick, {status(0xD0), static_cast<unsigned char>(v & 0x7F)}});
                continue;
            }
            if (tok.rfind("tempo=", 0) == 0) {
                // Placed at the current tick, so it takes effect between the neighbouring notes,
                // but in the `meta` list with the other tempo events.
                meta.push_back(tempoEvent(tick, parseNumber(where, tok.substr(6))));
                continue;
            }
            auto slash = tok.find('/');
            if (slash == std::string::npos) throw ToolError(where + ": expected NOTE/LENGTH");
            std::string pitch = tok.substr(0, slash), rest = tok.substr(slash + 1);
            // The parts are taken off from the right: first '~', then '@' and the velocity, and
            // what is left must be a plain number. "C3/4@90~" gives hold, velocity 90 and length
            // 4. The '~' therefore has to be the last character.
            bool hold = !rest.empty() && rest.back() == '~';
            if (hold) rest.pop_back();
            int velocity = 100;
            if (auto at = rest.find('@'); at != std::string::npos) {
                velocity = int(parseNumber(where, rest.substr(at + 1)));
                rest = rest.substr(0, at);
            }
            // Fractions are allowed: 0.5 is 60 ticks at the default resolution. The result is cut
            // to whole ticks, so a length below one tick becomes 0 and is refused.
            std::int64_t length = static_cast<std::int64_t>(parseNumber(where, rest) * double(sixteenth));
            if (length <= 0) throw ToolError(where + ": the length must be positive");
            // A rest adds no events and only moves the tick on.
            if (pitch != "r") {
                auto key = tools::parseKey(pitch);
                if (!key || *key < 0 || *key > 127)
                    throw ToolError(where + ": '" + pitch + "' is not a note");
                if (velocity < 1 || velocity > 127) throw ToolError(where + ": velocity is 1..127");
                auto k = static_cast<unsigned char>(*key);
                // Slightly short notes leave room for the release; held notes overlap the next one.
                std::int64_t off = hold ? tick + length + sixteenth / 4 : tick + length - sixteenth / 8;
                // A length of 4 from tick 0 at 480 per quarter ends at 465, or at 510 when held,
                // while the next note starts at 480. Since each note's end is pushed together with
                // its start, a held note leaves the list out of tick order before it goes to
                // writeMidi.
                notes.push_back({tick, {status(0x90), k, static_cast<unsigned char>(velocity)}});
                notes.push_back({off, {status(0x80), k, 64}});
            }
            // Advances by the written length, not by the shortened or extended one, so neither
            // changes the timing of later notes.
            tick += length;
        }
    }
    // The file ends one beat after the last bar, so a renderer's tail starts after the last release.
    meta.push_back({tick + ppq, {0xFF, 0x01, 0}}); // an empty text event marks the end
    std::vector<unsigned char> bytes = tools::writeMidi(ppq, {meta, notes});
    tools::writeFileAtomically(out, bytes.data(), bytes.size());
    return 0;
}

// ---- listening ----
// Every named program through the plug-in (each layer of a key-switched one), and the tuning of every
// zone of the sound sets given.

int audit(const std::string& plugin) {
    factory::Auditor auditor(plugin);
    std::vector<brondel::ProgramRecord> bank = auditor.bank();
    std::vector<factory::ProgramAudit> audits;
    for (int p = 0; p < int(bank.size()); ++p) {
        // This name counts as no name: such programs are left out of the table.
        if (std::string(bank[std::size_t(p)].name) == "Basic") continue;
        std::vector<int> layers = factory::Auditor::layersOf(bank[std::size_t(p)]);
        // Without several layers to go through, the program is heard on its active layer. The
        // parameter runs from 0 to 1 over four layers, and adding 0.5 before the cut to int rounds
        // it: 0.34 gives 1.52, so layer 1.
        if (layers.size() <= 1)
            layers = {int(bank[std::size_t(p)].params[brondel::kParamActiveLayer] * 3 + 0.5f)};
        for (int l : layers) audits.push_back(auditor.audit(p, l));
    }
    std::fputs(factory::auditTable(audits, bank).c_str(), stdout);
    return 0;
}

int tuning(const std::string& plugin, const std::vector<std::string>& sets) {
    factory::Auditor auditor(plugin);
    for (const std::string& set : sets) {
        double worst = 0;
        std::string text;
        for (const factory::ZoneTuning& z : auditor.tuning(set)) {
            char line[128];
            std::snprintf(line, sizeof line, "  zone %3d  key %3d  velocity %3d  %+7.2f cents\n", z.zone,
                          z.key, z.velocity, z.cents);
            text += line;
            // One zone without a measurable pitch makes the whole set's figure NaN. It stays so
            // because std::max returns its first argument when the comparison is false, as it is
            // with NaN; with the arguments swapped, the next good zone would hide it.
            worst = std::isnan(z.cents) ? NAN : std::max(worst, std::fabs(z.cents));
        }
        // The worst value heads the list, so the zone lines are gathered in `text` until all of
        // them are known.
        std::printf("%s: worst %.2f cents\n%s", set.c_str(), worst, text.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The commands whose argument count can differ from 4 are handled before the general count
    // check below, which would otherwise answer them with the usage text. Exit codes are 0 for
    // success, 1 for a failed command and 2 for a wrong command line.
    if (argc >= 3 && std::string(argv[1]) == "audit" && argc == 3) {
        try {
            return audit(argv[2]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "brondel-factory: %s\n", e.what());
            return 1;
        }
    }
    if (argc >= 4 && std::string(argv[1]) == "tuning") {
        try {
            // Everything from the fourth argument on is a sound set, and the count check above
            // ensures at least one.
            return tuning(argv[2], std::vector<std::string>(argv + 3, argv + argc));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "brondel-factory: %s\n", e.what());
            return 1;
        }
    }
    if (argc == 5 && std::string(argv[1]) == "recorded") {
        try {
            return makeRecordedSet(argv[2], argv[3], argv[4]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "brondel-factory: %s\n", e.what());
            return 1;
        }
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: brondel-factory soundset RECIPE OUT.ZARNsnd\n"
                             "       brondel-factory bank PROGRAMS.txt OUT.fxb\n"
                             "       brondel-factory midi SCORE.txt OUT.mid\n"
                             "       brondel-factory recorded RECIPE FONT.sf2 OUT.ZARNsnd\n"
                             "       brondel-factory audit PLUGIN\n"
                             "       brondel-factory tuning PLUGIN SOUNDSET...\n");
        return 2;
    }
    // Here there are exactly two arguments after the command, the source and the output.
    try {
        std::string cmd = argv[1];
        if (cmd == "soundset") return makeSoundSet(argv[2], argv[3]);
        if (cmd == "bank") return makeBank(argv[2], argv[3]);
        if (cmd == "midi") return makeMidi(argv[2], argv[3]);
        std::fprintf(stderr, "brondel-factory: unknown command '%s'\n", argv[1]);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brondel-factory: %s\n", e.what());
        return 1;
    }
}
