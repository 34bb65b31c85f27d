/*
 * Converts between bank text and program records, in both directions. parseBankText goes line by
 * line: a 'program' line appends a record with its defaults, and later layer and parameter lines
 * change the last record appended. bankText walks the records and writes only what the parser
 * could not restore by itself, choosing digits so that stored floats survive the round trip. The
 * two functions must agree on the defaults, the key switch notation and the layer paths, so a
 * change to one usually needs its counterpart in the other.
 */
#include "BankText.h"

#include "NoteNames.h"
#include "ToolError.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tools {

namespace {

// Stripping '\r' lets files with Windows line ends parse. On a blank string the first erase
// removes everything, and the second then gets npos + 1, which is 0, and erases nothing.
std::string trim(std::string s) {
    s.erase(0, s.find_first_not_of(" \t\r"));
    s.erase(s.find_last_not_of(" \t\r") + 1);
    return s;
}

// Relies on the four key switch parameters having consecutive indexes.
bool isKeySwitch(int index) {
    return index >= brondel::kParamKeySwitch1 && index <= brondel::kParamKeySwitch4;
}

} // namespace

std::vector<brondel::ProgramRecord> parseBankText(const std::string& text, const std::string& source) {
    std::vector<brondel::ProgramRecord> records;
    std::istringstream in(text);
    std::string raw;
    // The count goes up in the loop header, so lines skipped with continue are still counted in
    // error messages.
    for (int lineNo = 1; std::getline(in, raw); ++lineNo) {
        std::string l = trim(raw);
        if (l.empty() || l[0] == '#') continue;
        std::string where = source + ", line " + std::to_string(lineNo);
        // Trimming takes the space off a 'program' line without a name, so that form is matched
        // separately and reaches the name error below.
        if (l.rfind("program ", 0) == 0 || l == "program") {
            if (records.size() >= std::size_t(brondel::kNumPrograms))
                throw ToolError(where + ": more than 128 programs");
            std::string name = trim(l.substr(7));
            // The strict comparison leaves room for the terminating zero in the fixed field.
            if (name.empty() || name.size() >= std::size_t(brondel::kProgramNameSize))
                throw ToolError(where + ": a program name has 1 to 23 characters");
            records.emplace_back();
            brondel::copyField(records.back().name, brondel::kProgramNameSize, name.c_str());
            // 1.0 stands for key 128, one past the last key, which means off.
            for (int k = brondel::kParamKeySwitch1; k <= brondel::kParamKeySwitch4; ++k)
                records.back().params[k] = 1.0f;
            continue;
        }
        if (records.empty()) throw ToolError(where + ": settings before the first 'program'");
        // Splitting at the last '=' turns "MW=>Cutoff = 0.5" into the name "MW=>Cutoff" and the
        // value "0.5".
        auto eq = l.rfind('='); // names may hold '=' ("MW=>Cutoff"), values never do
        if (eq == std::string::npos) throw ToolError(where + ": expected NAME = VALUE");
        std::string key = trim(l.substr(0, eq)), value = trim(l.substr(eq + 1));
        brondel::ProgramRecord& rec = records.back();
        if (key.rfind("layer ", 0) == 0) {
            std::string letter = trim(key.substr(6));
            if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'D')
                throw ToolError(where + ": layers are A to D");
            int layer = letter[0] - 'A';
            // "Factory/Finger Bass.ZARNsnd" splits into folder "Factory" and the file name after
            // the last slash; a value without a slash has an empty folder.
            auto slash = value.rfind('/');
            std::string folder = slash == std::string::npos ? "" : value.substr(0, slash);
            std::string sound = slash == std::string::npos ? value : value.substr(slash + 1);
            if (sound.empty()) throw ToolError(where + ": layer " + letter + " names no sound set");
            if (folder.size() >= std::size_t(brondel::kPathSize) ||
                sound.size() >= std::size_t(brondel::kPathSize))
                throw ToolError(where + ": the path is too long for a program");
            brondel::copyField(rec.layerFolder[layer], brondel::kPathSize, folder.c_str());
            brondel::copyField(rec.layerSound[layer], brondel::kPathSize, sound.c_str());
            // The layer type is not written in the text: a leading slash, an absolute path,
            // selects kLayerZarn and anything else kLayerVazuv.
            rec.layerType[layer] =
                !value.empty() && value[0] == '/' ? brondel::kLayerZarn : brondel::kLayerVazuv;
            continue;
        }
        int index = -1;
        // Names must match exactly, including case.
        for (int i = 0; i < brondel::kNumParams; ++i)
            if (key == brondel::kParamInfo[i].name) index = i;
        if (index < 0) throw ToolError(where + ": no parameter is named '" + key + "'");
        double v;
        // The note forms are accepted for any parameter, not only for the key switches.
        if (value == "note OFF") {
            v = 1.0; // key 128: the switch is off
        } else if (value.rfind("note ", 0) == 0) {
            auto k = parseKey(trim(value.substr(5)));
            if (!k || *k < 0 || *k > 127) throw ToolError(where + ": '" + value + "' is not a key");
            // Key 12 is stored as 12 / 128 = 0.09375. Dividing by a power of two is exact in a
            // float, which lets bankText get the whole key number back.
            v = *k / 128.0;
        } else {
            char* end = nullptr;
            v = std::strtod(value.c_str(), &end);
            // An empty value is tested separately because strtod then stops at the terminator, as
            // it does after a complete number. Text left over, as in "0.5x", is refused, and so
            // are "nan" and "inf", which strtod accepts.
            if (value.empty() || *end || !std::isfinite(v))
                throw ToolError(where + ": '" + value + "' is not a number");
        }
        if (v < 0 || v > 1) throw ToolError(where + ": " + key + " = " + value + " is outside 0..1");
        // A parameter set twice in one program keeps the later value.
        rec.params[index] = static_cast<float>(v);
    }
    if (records.empty()) throw ToolError(source + ": no programs");
    return records;
}

std::string bankText(const std::vector<brondel::ProgramRecord>& records) {
    // A default record to compare against; the parser starts its programs from the same defaults.
    const brondel::ProgramRecord fresh;
    std::string o;
    char line[600];
    for (const auto& r : records) {
        o += "program " + std::string(r.name, brondel::fieldLength(r.name, brondel::kProgramNameSize)) + "\n";
        for (int layer = 0; layer < brondel::kNumLayers; ++layer) {
            if (r.layerType[layer] == brondel::kLayerNone) continue;
            std::string folder(r.layerFolder[layer],
                               brondel::fieldLength(r.layerFolder[layer], brondel::kPathSize));
            std::string sound(r.layerSound[layer],
                              brondel::fieldLength(r.layerSound[layer], brondel::kPathSize));
            o += "  layer " + std::string(1, char('A' + layer)) + " = " +
                 (folder.empty() ? "" : folder + "/") + sound + "\n";
        }
        for (int i = 0; i < brondel::kNumParams; ++i) {
            const float v = r.params[i];
            if (isKeySwitch(i)) {
                // Undoes the division by 128 in the parser: 0.09375 becomes key 12 again.
                double key = double(v) * 128.0;
                if (v >= 1.0f) {
                    std::snprintf(line, sizeof line, "  %s = note OFF\n", brondel::kParamInfo[i].name);
                    o += line;
                    continue;
                }
                // A value between two keys has no note form and falls through to the plain number
                // below.
                if (key == std::floor(key)) {
                    std::snprintf(line, sizeof line, "  %s = note %d\n", brondel::kParamInfo[i].name,
                                  int(key));
                    o += line;
                    continue;
                }
            } else if (v == fresh.params[i]) {
                // Key switches take the branch above and are not left out here: the parser sets
                // them to off, which need not be the record's own default.
                continue;
            }
            // The fewest digits that bring the float back exactly (nine always do).
            for (int digits = 6; digits <= 9; ++digits) {
                // Each pass overwrites the line, so the text appended after the loop is that of
                // the last precision tried.
                std::snprintf(line, sizeof line, "  %s = %.*g\n", brondel::kParamInfo[i].name, digits,
                              double(v));
                if (std::strtof(std::strchr(line, '=') + 1, nullptr) == v) break;
            }
            o += line;
        }
        o += "\n";
    }
    return o;
}

} // namespace tools
