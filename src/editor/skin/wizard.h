#pragma once
// Preset wizards: recipe files whose presets each set a few parameters of the current program, read
// while a skin loads (with the skin's variables, so recipes may name parameters by the skin's
// constants), applied when the user picks a preset, and the current program written in the same
// syntax for the clipboard.
//
//   <settings>
//     <PRESET name="Slap">
//       <SET param="kParamCutoff" value="0.25" />
//     </PRESET>
//   </settings>
//
// Element and attribute names are matched without regard to letter case; `param` and `value` are
// expressions; a missing value means 0.5; a SET without param is ignored.
//
// User-interface thread.
#include "editor/expr/expr.h"
#include "editor/program/ProgramAccess.h"
#include "editor/skin/MessageSink.h"
#include "editor/xml/xnode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace brondel {

struct wizardEntry {
    std::int16_t wizardIndex; // which wizard menu of the skin, from 0
    std::int16_t presetIndex; // which entry of that menu, from 0
    std::int32_t parameter;
    float value;
};

// Reads the recipe file `source` (a name in the wizard folder) for wizard menu `wizardIndex`. On
// success appends the preset names, in file order, to `presetNames` and their settings to `entries`.
// On failure gives the message that says why to `messages` and changes neither list: the skin skips
// the wizard.
bool wizardReadFile(const char* source, exprVariables& variables, int wizardIndex,
                    std::vector<std::string>& presetNames, std::vector<wizardEntry>& entries,
                    MessageSink& messages = messageBoxSink());
// The same for a file already parsed (`fileError` is the reader's message when `root` is null).
bool wizardReadTree(const xnode* root, const char* fileError, exprVariables& variables, int wizardIndex,
                    std::vector<std::string>& presetNames, std::vector<wizardEntry>& entries,
                    MessageSink& messages = messageBoxSink());

// Picking preset `presetIndex` of wizard menu `wizardIndex`: sets every one of its parameters, in file
// order, without reporting automation. Answers how many were set. (The menu then shows its first entry
// again; that is the menu's business.)
int wizardApply(const std::vector<wizardEntry>& entries, int wizardIndex, int presetIndex,
                ProgramAccess& program);
// The same through any parameter setter (the editor reaches the plug-in this way).
using ParameterSetter = void (*)(void* user, int index, float value);
int wizardApply(const std::vector<wizardEntry>& entries, int wizardIndex, int presetIndex,
                ParameterSetter set, void* user);

// The parameters the program text lists, in its order (76 of the 84).
constexpr int kProgramTextCount = 76;
extern const int kProgramTextOrder[kProgramTextCount];

// The current parameter values as SET lines, one per listed parameter:
//   "\t\t<SET param=\"kParamAA\" value=\"0.50000\" />\r\n"
std::string programText(ProgramAccess& program);
// Puts programText on the clipboard; nothing is reported when that fails.
void copyProgramToClipboard(ProgramAccess& program);

} // namespace brondel
