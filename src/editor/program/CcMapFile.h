#pragma once
// The controller map's file, "ccmap.xml" in the controller-map folder:
//
//   <BR1CCMAP version="100">
//   	<CC cc="74" param="19"/>
//   </BR1CCMAP>
//
// one CC line per assigned entry, in table order. Element and attribute names are matched exactly;
// of a doubled attribute the last counts; a CC element without both values is skipped.
//
// User-interface thread. The table itself (model/ControllerMap.h) is written only through its
// store-order helpers, so the audio thread may read it meanwhile.
#include "editor/xml/xnode.h"

#include <cstddef>
#include <string>

namespace brondel {

// Empties the table and fills it from the file. A missing or malformed file leaves the table empty
// without a message; a file with another root element shows "Invalid CC file" (caption "Brondel").
void ccMapLoad();
// Writes the file: the folder is created when missing, and the text goes to a temporary file that
// then replaces the old one, so a crash or a full disk never leaves a cut map. False when it could
// not be written (the old file, if any, is still there).
bool ccMapSave();

// The parts, for the editor's tests and the fuzz target.
// The map file's full path; false when it does not fit a path buffer.
bool ccMapPath(char* out, int size);
// Empties the table and fills it from a parsed tree (null: stays empty).
void ccMapLoadTree(const xnode* root);
// Empties the table and fills it from a text; malformed text leaves it empty.
void ccMapLoadText(const char* text, std::size_t length);
// The file's text for the current table, with `lineEnd` after each line.
std::string ccMapText(const char* lineEnd = "\n");

} // namespace brondel
