/*
 * Turns SFZ text into a flat list of regions, each with its inherited values filled in. Comments
 * are stripped first; then each line has its $NAMEs replaced and is split into headers and
 * name=value pairs, which are stored in one map per header level. A region is built only when the
 * next header or the end of the text closes it, by laying the global, master, group and region
 * maps over one another. Each value keeps the line it was written on, so an error found at that
 * late point still names the right place. Bad input throws ToolError, while things that are merely
 * ignored add a warning.
 */
#include "Sfz.h"

#include "FileIo.h"
#include "ToolError.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace tools {

namespace {

using Opcodes = std::map<std::string, std::pair<std::string, int>>; // name -> value, line

// Removes both comment styles but keeps every line break that matters for counting, since parseSfz
// numbers lines from the result. A block comment leaves no space behind, so the text on its two
// sides joins up.
std::string stripComments(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            // The scan stopped on the line break itself, so it is put back here and the for loop
            // steps past it.
            if (i < text.size()) out += '\n';
        } else if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i += 2;
            while (i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/')) {
                if (text[i] == '\n') out += '\n'; // keep line numbers
                ++i;
            }
            // Moves onto the closing slash, which the for loop then passes. A block comment that
            // is never closed runs to the end of the text.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool isNameChar(char c) {
    // The cast matters because isalnum is undefined for negative values, which bytes above 127
    // have where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Where the value that starts at `from` ends: at the next "name=" after white space, a header, or
// the end of the line. Sample paths may contain spaces, so only that pattern ends them.
std::size_t valueEnd(const std::string& line, std::size_t from) {
    std::size_t i = from;
    while (i < line.size()) {
        if (line[i] == '<') return i;
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            std::size_t j = i;
            while (j < line.size() && std::isspace(static_cast<unsigned char>(line[j]))) ++j;
            std::size_t k = j;
            while (k < line.size() && isNameChar(line[k])) ++k;
            // At least one name character must stand before the "=", so a lone " =" inside a value
            // does not end it.
            if ((k > j && k < line.size() && line[k] == '=') || (j < line.size() && line[j] == '<')) return i;
            i = j;
            continue;
        }
        ++i;
    }
    return i;
}

// Also drops the carriage return that files with Windows line ends leave at the end of each line.
std::string trimRight(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

// Replaces each $NAME defined so far; of names sharing a beginning the longest wins.
std::string substitute(const std::string& line, const std::map<std::string, std::string>& defines) {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        const std::pair<const std::string, std::string>* best = nullptr;
        if (line[i] == '$')
            for (const auto& d : defines)
                if (line.compare(i, d.first.size(), d.first) == 0 &&
                    (!best || d.first.size() > best->first.size()))
                    best = &d;
        if (best) {
            out += best->second;
            i += best->first.size();
        } else {
            out += line[i++];
        }
    }
    return out;
}

// Opcodes that pass without a warning. An opcode to be read in finishRegion needs an entry here
// too, or users are told it was ignored.
const std::set<std::string> kUsed = {"sample",    "lokey",    "hikey",     "key",          "pitch_keycenter",
                                     "lovel",     "hivel",    "loop_mode", "loopmode",     "loop_start",
                                     "loopstart", "loop_end", "loopend",   "default_path", "offset",
                                     "end",       "trigger"};

} // namespace

SfzFile parseSfz(const std::string& rawText, const std::string& path) {
    SfzFile out;
    std::string text = stripComments(rawText);
    std::filesystem::path base = std::filesystem::path(path).parent_path();
    std::string defaultPath;
    // Throws every time, so the code after a failed check is not reached.
    auto fail = [&](int line, const std::string& what) {
        throw ToolError("SFZ file '" + path + "', line " + std::to_string(line) + ": " + what);
    };

    std::map<std::string, std::string> defines;
    // One map per header level. Opening a level empties it and the levels below it, so values from
    // an earlier group do not leak into a new master.
    Opcodes global, master, group, region;
    std::string header;
    int headerLine = 0;
    // Holds the directives, headers and opcodes already reported, so that each gives one warning
    // however often it occurs. Headers are stored with their angle brackets, which keeps them
    // apart from opcodes of the same name.
    std::set<std::string> warned;
    // Points to the map that receives opcodes. It is null in <control>, which is handled
    // separately, and in unknown sections, whose opcodes are dropped.
    Opcodes* current = nullptr;

    // Builds the region that has just ended and does nothing after other headers. It reads header
    // and headerLine, so it must run before they change, and once more after the last line.
    auto finishRegion = [&]() {
        if (header != "region") return;
        // Later levels overwrite earlier ones: lokey=60 in the group and lokey=64 in the region
        // give 64. An inherited value keeps its own line, so a bad group value is reported at the
        // group's line.
        Opcodes all = global;
        for (auto& [k, v] : master) all[k] = v;
        for (auto& [k, v] : group) all[k] = v;
        for (auto& [k, v] : region) all[k] = v;
        SfzRegion r;
        r.line = headerLine;
        // Release regions leave before the remaining checks, so a missing sample or a bad key in
        // them is not an error.
        if (auto t = all.find("trigger"); t != all.end()) {
            const std::string& trigger = t->second.first;
            if (trigger == "release" || trigger == "release_key") {
                out.warnings.push_back("line " + std::to_string(headerLine) + ": region with trigger=" +
                                       trigger + " skipped: a sound set has no release samples");
                return;
            }
            if (trigger != "attack")
                out.warnings.push_back("line " + std::to_string(headerLine) + ": trigger=" + trigger +
                                       " plays as an ordinary note (trigger=attack)");
        }
        // Returns false and leaves `into` untouched when the opcode is absent, which is how the
        // defaults in SfzRegion survive.
        auto key = [&](const char* name, int& into) {
            auto it = all.find(name);
            if (it == all.end()) return false;
            auto k = parseKey(it->second.first, NoteConvention::Sfz);
            if (!k)
                fail(it->second.second,
                     std::string(name) + "=" + it->second.first + " is not a key number or note name");
            if (*k < 0 || *k > 127)
                fail(it->second.second,
                     std::string(name) + "=" + it->second.first + " is outside the keys 0..127");
            into = *k;
            return true;
        };
        // An absent opcode gives nullopt, so callers can tell it from 0. A number too large for
        // long long comes back at the type's limit and then fails the range check.
        auto number = [&](const char* name, std::int64_t lo, std::int64_t hi) -> std::optional<std::int64_t> {
            auto it = all.find(name);
            if (it == all.end()) return std::nullopt;
            char* end = nullptr;
            long long v = std::strtoll(it->second.first.c_str(), &end, 10);
            if (it->second.first.empty() || *end)
                fail(it->second.second,
                     std::string(name) + "=" + it->second.first + " is not a whole number");
            if (v < lo || v > hi)
                fail(it->second.second, std::string(name) + "=" + it->second.first + " is outside " +
                                            std::to_string(lo) + ".." + std::to_string(hi));
            return v;
        };
        // Copies the spelling without the underscore only if the other is absent from the merged
        // values, so loop_start wins when both are given. The calls must come before the lookups
        // below, which know one spelling only.
        auto alias = [&](const char* from, const char* to) {
            if (all.count(from) && !all.count(to)) all[to] = all[from];
        };
        alias("loopmode", "loop_mode");
        alias("loopstart", "loop_start");
        alias("loopend", "loop_end");

        auto s = all.find("sample");
        if (s == all.end()) fail(headerLine, "region has no sample");
        std::string sample = s->second.first;
        for (char& c : sample)
            if (c == '\\') c = '/';
        // default_path is a plain text prefix and not a folder: "pno_" with "c4.wav" gives
        // "pno_c4.wav". A relative result is taken from the SFZ file's folder, while an absolute
        // one is used as it is.
        std::filesystem::path sp(defaultPath + sample);
        r.sample = sp.is_absolute() ? sp.string() : (base / sp).string();
        int k = 0;
        // key sets both ends and the root, so it must come before the more specific opcodes. With
        // key=60 and hikey=62 the region covers 60..62 with root 60.
        if (key("key", k)) {
            r.keyLow = r.keyHigh = k;
            r.rootKey = k;
        }
        key("lokey", r.keyLow);
        key("hikey", r.keyHigh);
        int root = 0;
        if (key("pitch_keycenter", root)) r.rootKey = root;
        // Checked only after all overrides, since the two ends may come from different opcodes or
        // levels: key=60 with lokey=64 ends up here.
        if (r.keyLow > r.keyHigh)
            fail(headerLine,
                 "lokey " + std::to_string(r.keyLow) + " is above hikey " + std::to_string(r.keyHigh));
        if (auto v = number("lovel", 0, 127)) r.velLow = int(*v);
        if (auto v = number("hivel", 0, 127)) r.velHigh = int(*v);
        if (r.velLow > r.velHigh)
            fail(headerLine,
                 "lovel " + std::to_string(r.velLow) + " is above hivel " + std::to_string(r.velHigh));
        if (auto m = all.find("loop_mode"); m != all.end()) {
            const std::string& mode = m->second.first;
            if (mode != "no_loop" && mode != "one_shot" && mode != "loop_continuous" &&
                mode != "loop_sustain")
                fail(m->second.second,
                     "loop_mode=" + mode + " is not no_loop, one_shot, loop_continuous or loop_sustain");
            r.loopMode = mode;
        }
        r.offset = number("offset", 0, std::int64_t(1) << 31);
        r.end = number("end", 0, std::int64_t(1) << 31);
        // Equal values pass, because end is itself played and the region then has one point.
        if (r.offset && r.end && *r.offset > *r.end)
            fail(headerLine,
                 "offset " + std::to_string(*r.offset) + " is after end " + std::to_string(*r.end));
        r.loopStart = number("loop_start", 0, std::int64_t(1) << 31);
        r.loopEnd = number("loop_end", 0, std::int64_t(1) << 31);
        if (r.loopStart && r.loopEnd && *r.loopStart > *r.loopEnd)
            fail(headerLine, "loop_start " + std::to_string(*r.loopStart) + " is after loop_end " +
                                 std::to_string(*r.loopEnd));
        out.regions.push_back(std::move(r));
    };

    int lineNo = 0;
    std::size_t pos = 0;
    // Letting pos equal the size gives empty text, or the end of a text closed by a line break,
    // one last empty line. The loop then ends when no further line break is found.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        ++lineNo;
        // Lines that start with #define are left alone. Otherwise a second "#define $X 2" would
        // have its $X replaced by the old value and lose the name being defined.
        if (!defines.empty() && line.find('$') != std::string::npos && line.rfind("#define", 0) != 0)
            line = substitute(line, defines);
        std::size_t i = 0;
        while (i < line.size()) {
            char c = line[i];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (c == '#') {
                std::string directive = line.substr(i, line.find_first_of(" \t", i) - i);
                if (directive == "#define") {
                    std::istringstream words(line.substr(i + 7));
                    std::string name, value;
                    // A missing word leaves its string empty and fails the check below. The value
                    // ends at the first white space, and the rest of the line is not read.
                    words >> name >> value;
                    if (name.size() < 2 || name[0] != '$' || value.empty())
                        fail(lineNo, "#define needs a $NAME and a value");
                    defines[name] = value;
                    break;
                }
                // This stops the parse instead of warning, because skipping an include could
                // silently lose regions.
                if (directive == "#include")
                    fail(lineNo, "#include is not supported: put the regions in one file");
                if (!warned.count(directive))
                    out.warnings.push_back("line " + std::to_string(lineNo) + ": " + directive +
                                           " is not supported (ignored)");
                warned.insert(directive);
                break;
            } else if (c == '<') {
                std::size_t close = line.find('>', i);
                if (close == std::string::npos) fail(lineNo, "header without '>'");
                // Must come before header is overwritten, or the region just read would be lost.
                // It also means a region uses the default_path in force before any following
                // <control>.
                finishRegion();
                header = line.substr(i + 1, close - i - 1);
                headerLine = lineNo;
                if (header == "control") {
                    current = nullptr;
                } else if (header == "global") {
                    global.clear();
                    master.clear();
                    group.clear();
                    current = &global;
                } else if (header == "master") {
                    master.clear();
                    group.clear();
                    current = &master;
                } else if (header == "group") {
                    group.clear();
                    current = &group;
                } else if (header == "region") {
                    region.clear();
                    current = &region;
                } else {
                    if (!warned.count("<" + header + ">"))
                        out.warnings.push_back("line " + std::to_string(lineNo) + ": <" + header +
                                               "> sections are not used (ignored)");
                    warned.insert("<" + header + ">");
                    current = nullptr;
                }
                i = close + 1;
            } else {
                std::size_t eq = line.find('=', i);
                std::size_t nameEnd = i;
                while (nameEnd < line.size() && isNameChar(line[nameEnd])) ++nameEnd;
                // The name must run straight up to the "=", so "lokey 60" and "=60" are both
                // refused.
                if (eq == std::string::npos || eq != nameEnd || nameEnd == i)
                    fail(lineNo, "expected opcode=value, found '" + trimRight(line.substr(i)) + "'");
                std::string name = line.substr(i, eq - i);
                std::size_t end = valueEnd(line, eq + 1);
                std::string value = trimRight(line.substr(eq + 1, end - eq - 1));
                // The end lies beyond the "=", so each pass moves forward even when the value is
                // empty.
                i = end;
                if (header.empty()) fail(lineNo, "opcode " + name + " before any header");
                if (header == "control") {
                    if (name == "default_path") {
                        defaultPath = value;
                        for (char& ch : defaultPath)
                            if (ch == '\\') ch = '/';
                    } else if (!warned.count(name)) {
                        out.warnings.push_back("line " + std::to_string(lineNo) + ": opcode " + name +
                                               " is not used (ignored)");
                        warned.insert(name);
                    }
                    continue;
                }
                if (!current) continue;
                // An unknown opcode is stored as well as reported; finishRegion just never asks
                // for it. Repeating an opcode within a section replaces the earlier value and its
                // line.
                if (!kUsed.count(name) && !warned.count(name)) {
                    out.warnings.push_back("line " + std::to_string(lineNo) + ": opcode " + name +
                                           " cannot be carried by a sound set (ignored)");
                    warned.insert(name);
                }
                (*current)[name] = {value, lineNo};
            }
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    // No header follows the last region, so it is closed here. The check after it also catches a
    // file whose regions were all skipped as release samples.
    finishRegion();
    if (out.regions.empty()) throw ToolError("SFZ file '" + path + "' has no <region>");
    return out;
}

// The same path serves for reading and as the base of sample paths, so samples are looked up
// beside the SFZ file and not in the working folder.
SfzFile readSfz(const std::string& path) {
    return parseSfz(readFileText(path), path);
}

} // namespace tools
