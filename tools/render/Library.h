#pragma once
// Where the instrument looks for its bank and sound sets, worked out the way the plug-in does it, so
// that a host can tell the user why a program plays silence before it renders one.
//
// The library folder is <data>/Vestrin/BrondelDemo/Presets when a default.fxb lies there, else the
// folder of the plug-in file; <data> is $BRONDEL_DATA_HOME, else $XDG_DATA_HOME, else
// ~/.local/share. Layers of the Vazuv type are found below the library folder, layers of the Zarn
// type by their folder alone, each as stored, then with ".ZARNsnd", then with ".VazuvSND".
#include "model/ProgramRecord.h"

#include <string>
#include <vector>

namespace tools {

class VstHost;

struct LibraryPlaces {
    std::string dataPresets;  // <data>/Vestrin/BrondelDemo/Presets ("" without a data folder)
    std::string pluginFolder; // the folder of the plug-in file
    std::string library;      // the one the plug-in uses
    bool bankFound = false;   // a default.fxb in the library folder
};
LibraryPlaces libraryPlaces(const std::string& pluginPath);

// Every file the plug-in tries for one layer, in its order.
std::vector<std::string> layerCandidates(const LibraryPlaces& places, const brondel::ProgramRecord& record,
                                         int layer);
// The first candidate that exists, or "".
std::string findLayer(const LibraryPlaces& places, const brondel::ProgramRecord& record, int layer);
// "Factory/Finger Bass.ZARNsnd" as the program names it.
std::string layerName(const brondel::ProgramRecord& record, int layer);

// Whether the loaded plug-in is this instrument (its programs are records the host can read).
bool isBrondel(VstHost& host);
// The current program's record through the chunk interface; false when the plug-in gives none.
bool currentRecord(VstHost& host, brondel::ProgramRecord& out);
// All programs' records; empty when the plug-in gives no bank chunk.
std::vector<brondel::ProgramRecord> bankRecords(VstHost& host);

// Points a layer of a record at a sound-set file: below the library folder as the library's own
// (folder relative to it), elsewhere by its absolute folder. ToolError when the file does not exist.
void setLayer(brondel::ProgramRecord& record, int layer, const std::string& path,
              const LibraryPlaces& places);
// "A=PATH" (B, C, D likewise) into the current program, through the program chunk.
void applyLayer(VstHost& host, const std::string& pluginPath, const std::string& assignment);

// Reasons the current program will sound silent: no bank found, no layer, layers whose sound sets
// do not exist (each naming every path tried).
std::vector<std::string> silenceWarnings(VstHost& host, const std::string& pluginPath);

} // namespace tools
