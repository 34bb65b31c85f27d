/*
 * Turns recipe files into flat lists of parameter settings, applies the settings of one chosen
 * preset, and writes the current program out again in the same syntax. Reading goes from a file
 * name through path checks and the XML parser to a tree walk, which evaluates the expressions with
 * the caller's variables and touches the caller's lists at the very end. Applying scans that list
 * for one wizard number and one preset number, so the numbers given out while reading must match
 * the menu positions.
 */
#include "editor/skin/wizard.h"

#include "editor/xml/xnode.h"
#include "model/Folders.h"
#include "model/Parameters.h"
#include "platform/Platform.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace brondel {

// The values are parameter indices, and their position is the line position in programText. One
// name too many does not compile, but one too few would leave a zero at the end and list parameter
// 0 there, so change kProgramTextCount together with the list.
const int kProgramTextOrder[kProgramTextCount] = {
    kParamAA,
    kParamAD,
    kParamAS,
    kParamAR,
    kParamAmpKeytrack,
    kParamAmpSense,
    kParamAmpKeyRate,
    kParamTuneCoarse,
    kParamTuneFine,
    kParamFilterActive,
    kParamFA,
    kParamFD,
    kParamFS,
    kParamFR,
    kParamFilterType,
    kParamFilterEnv,
    kParamFilterSense,
    kParamFilterKeytrack,
    kParamFilterKeyRate,
    kParamCutoff,
    kParamReso,
    kParamLevel,
    kParamLfoActive,
    kParamLfoRate,
    kParamLfoRateSync,
    kParamLfoDelay,
    kParamLfoDelaySync,
    kParamLfoAttack,
    kParamLfoPitch,
    kParamLfoAmp,
    kParamLfoFilter,
    kParamMWCutoff,
    kParamMWLfoPitch,
    kParamMWLfoFilter,
    kParamMWLfoAmp,
    kParamATCutoff,
    kParamATLfoPitch,
    kParamATLfoFilter,
    kParamATLfoAmp,
    kParamCompressorActive,
    kParamCompressorRatio,
    kParamCompressorThreshold,
    kParamCompressorGain,
    kParamCompressorAttack,
    kParamCompressorRelease,
    kParamOverdriveActive,
    kParamOverdriveType,
    kParamOverdriveBoost,
    kParamPolyMode,
    kParamGlideMode,
    kParamGlide,
    kParamMaxPoly,
    kParamPbRange,
    kParamMasterOutput,
    kParamMasterVu,
    kParamPhaserActive,
    kParamPhaserStages,
    kParamPhaserFrequency,
    kParamPhaserDepth,
    kParamPhaserRate,
    kParamPhaserFeedback,
    kParamEchoEnabled,
    kParamEchoTime,
    kParamEchoSync,
    kParamEchoStereo,
    kParamEchoFeedback,
    kParamEchoMode,
    kParamEchoDryWet,
    kParamEqActive,
    kParamEqLow,
    kParamEqMidFreq,
    kParamEqMid,
    kParamEqHigh,
    kParamAmpliSize,
    kParamAmpliType,
    kParamMasterLimiterEnabled,
};

namespace {

const char* const kSkinError = "Skin error";
// Menu entries are counted in 16 bits.
constexpr int kMaxPresets = 32767;

// A source that climbs out of the wizard folder ("..") is refused: a skin from elsewhere must not
// make the editor read files of its choosing.
bool staysInFolder(const char* source) {
    const char* p = source;
    // Whole components are compared: "sub/../a.xml" is refused although it leads back, while
    // "..a.xml" passes because its component is longer than two characters.
    while (*p) {
        const char* start = p;
        while (*p && !platform::isSeparator(*p)) ++p;
        if (p - start == 2 && start[0] == '.' && start[1] == '.') return false;
        if (*p) ++p;
    }
    return true;
}

bool evaluateAttribute(exprVariables& variables, const xattr* a, double& out) {
    if (!a->value) return false; // written empty: nothing to evaluate
    std::size_t pos = 0;
    return exprAssignOrEvaluate(variables, a->value, pos, out);
}

} // namespace

bool wizardReadTree(const xnode* root, const char* fileError, exprVariables& variables, int wizardIndex,
                    std::vector<std::string>& presetNames, std::vector<wizardEntry>& entries,
                    MessageSink& messages) {
    if (!root) {
        messages.message(fileError ? fileError : "", "Error reading an XML file");
        return false;
    }
    if (!xmlNameEquals(root->name, "settings", true)) {
        messages.message("<settings> tag not found in wizard file.", kSkinError);
        return false;
    }
    // Nothing of a wizard that fails half-way may stay behind for the next menu of the same index.
    std::vector<std::string> names;
    std::vector<wizardEntry> found;
    // Counts presets, not child elements, so it equals the position of the preset's name in names;
    // wizardApply looks entries up by this number.
    int preset = 0;
    for (const xnode* p = root->children; p; p = p->next) {
        if (!xmlNameEquals(p->name, "PRESET", true)) continue;
        // presetIndex has 16 bits: the last preset taken has index 32766. Further ones are dropped
        // and the wizard still succeeds.
        if (preset >= kMaxPresets) break;
        const xattr* name = xattrFind(p, "name", true, true);
        if (!name || !name->value || !name->value[0]) {
            messages.message("Missing wizard preset name", kSkinError);
            return false;
        }
        names.emplace_back(name->value);
        for (const xnode* s = p->children; s; s = s->next) {
            if (!xmlNameEquals(s->name, "SET", true)) continue;
            // The -1 marks a SET without param for the test below. When an attribute is written
            // twice, the last one counts, as each overwrites the one before.
            double parameter = -1.0, value = 0.5;
            for (const xattr* a = s->attributes; a; a = a->next) {
                if (xmlNameEquals(a->name, "param", true)) {
                    if (!evaluateAttribute(variables, a, parameter)) {
                        messages.message(a->value ? a->value : "", "Error evaluating wizard parameter");
                        return false;
                    }
                } else if (xmlNameEquals(a->name, "value", true)) {
                    // A value that is not a number would put a non-number into the program.
                    if (!evaluateAttribute(variables, a, value) || !std::isfinite(value)) {
                        messages.message(a->value ? a->value : "", "Error evaluating wizard value");
                        return false;
                    }
                }
            }
            std::int32_t index = exprToInt(parameter);
            if (index == -1) continue;
            // Program values live in 0..1.
            float v = static_cast<float>(value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value));
            // A value of 1.7 is stored as 1 and -0.2 as 0. Parameter indices other than -1 are
            // stored unchecked; wizardApply passes over those out of range, so one bad index does
            // not fail the wizard.
            found.push_back(
                {static_cast<std::int16_t>(wizardIndex), static_cast<std::int16_t>(preset), index, v});
        }
        ++preset;
    }
    // Reached when no preset failed, so both lists grow together or not at all.
    presetNames.insert(presetNames.end(), names.begin(), names.end());
    entries.insert(entries.end(), found.begin(), found.end());
    return true;
}

bool wizardReadFile(const char* source, exprVariables& variables, int wizardIndex,
                    std::vector<std::string>& presetNames, std::vector<wizardEntry>& entries,
                    MessageSink& messages) {
    if (!source || !source[0]) {
        messages.message("Source file for wizard not specified", kSkinError);
        return false;
    }
    char path[platform::kMaxPath];
    char error[kXmlErrorSize];
    const char* folder = wizardFolder();
    if (!staysInFolder(source)) {
        std::snprintf(error, sizeof error, "Wizard source file outside the wizard folder (%s)", source);
        messages.message(error, kSkinError);
        return false;
    }
    // Folder, separator, source and closing null must fit: 20 characters of folder and 10 of
    // source need 32 bytes.
    if (std::strlen(folder) + 1 + std::strlen(source) >= sizeof path) {
        // Cut short, the path would name another file.
        std::snprintf(error, sizeof error, "Unable to open the input file (%s)", source);
        // The null tree makes wizardReadTree report the text, so this ends just like a file that
        // could not be read.
        return wizardReadTree(nullptr, error, variables, wizardIndex, presetNames, entries, messages);
    }
    joinPaths(path, {folder, source}, sizeof path);
    XnodePtr root(xnodeParseFile(path, error));
    return wizardReadTree(root.get(), error, variables, wizardIndex, presetNames, entries, messages);
}

int wizardApply(const std::vector<wizardEntry>& entries, int wizardIndex, int presetIndex,
                ParameterSetter set, void* user) {
    int applied = 0;
    // All wizards share one list, so both numbers must match. A parameter listed twice in a preset
    // is set and counted twice, and the later value stands.
    for (const wizardEntry& e : entries) {
        if (e.wizardIndex != wizardIndex || e.presetIndex != presetIndex) continue;
        if (e.parameter < 0 || e.parameter >= kNumParams) continue;
        set(user, e.parameter, e.value);
        ++applied;
    }
    return applied;
}

int wizardApply(const std::vector<wizardEntry>& entries, int wizardIndex, int presetIndex,
                ProgramAccess& program) {
    // The lambda captures nothing, so it converts to the plain function pointer; the program
    // travels through user instead.
    return wizardApply(
        entries, wizardIndex, presetIndex,
        [](void* user, int index, float value) {
            static_cast<ProgramAccess*>(user)->setParameter(index, value);
        },
        &program);
}

std::string programText(ProgramAccess& program) {
    std::string text;
    text.reserve(kProgramTextCount * 64);
    for (int index : kProgramTextOrder) {
        // Five decimals whatever the host's locale, so that the text always reads back.
        char number[64];
        // The last byte is kept back for the null written below, as to_chars writes none. 0.5
        // becomes 0.50000.
        auto [end, ec] =
            std::to_chars(number, number + sizeof number - 1,
                          static_cast<double>(program.getParameter(index)), std::chars_format::fixed, 5);
        // A number that does not fit is written as empty text, not as half-filled digits.
        if (ec != std::errc()) end = number;
        *end = 0;
        text += "\t\t<SET param=\"";
        text += kParamInfo[index].symbol;
        text += "\" value=\"";
        text += number;
        text += "\" />\r\n";
    }
    return text;
}

void copyProgramToClipboard(ProgramAccess& program) {
    std::string text = programText(program);
    platform::setClipboardText(text.c_str());
}

} // namespace brondel
