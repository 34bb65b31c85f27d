/*
 * Works out which files the instrument will look for on its layers, and reads or changes the
 * program records that name them. libraryPlaces turns the plug-in's path and the environment into
 * folders, layerCandidates joins these with a record into paths, and findLayer tests them on disk;
 * silenceWarnings puts the results into words. Records travel as plug-in chunks: applyLayer
 * fetches a copy with currentRecord, lets setLayer edit it and sends it back, so the plug-in is
 * untouched until that last step. Nothing is remembered between calls.
 */
#include "Library.h"

#include "VstHost.h"
#include "common/ToolError.h"
#include "model/Parameters.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace tools {

namespace {

// Unset and empty variables look the same to the callers, which test only for empty.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string field(const char* text, int size) {
    return std::string(text, brondel::fieldLength(text, size));
}

// A stored folder may use backslashes (written on Windows); the plug-in reads them as separators.
std::string slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// Joins as the plug-in does: one separator between non-empty parts, never a leading one added.
std::string join(const std::vector<std::string>& parts) {
    // An empty part in the middle adds no second separator: "/lib", "", "Bass" gives "/lib/" after
    // the second part and "/lib/Bass" after the third.
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty() && out.back() != '/') out += '/';
        out += p;
    }
    return out;
}

} // namespace

LibraryPlaces libraryPlaces(const std::string& pluginPath) {
    LibraryPlaces p;
    std::string data = env("BRONDEL_DATA_HOME");
    if (data.empty()) data = env("XDG_DATA_HOME");
    // Without HOME data stays empty, and so does dataPresets, which leads to the plug-in's folder
    // below.
    if (data.empty() && !env("HOME").empty()) data = env("HOME") + "/.local/share";
    if (!data.empty()) p.dataPresets = data + "/Vestrin/BrondelDemo/Presets";
    std::error_code ec;
    // Resolves symbolic links, so a linked plug-in file leads to the folder of the real one.
    // canonical fails when the file does not exist; the plain absolute path then has to do.
    fs::path plugin = fs::canonical(pluginPath, ec);
    if (ec) plugin = fs::absolute(pluginPath, ec);
    p.pluginFolder = plugin.parent_path().string();
    if (!p.dataPresets.empty() && fs::is_regular_file(p.dataPresets + "/default.fxb", ec)) {
        p.library = p.dataPresets;
        p.bankFound = true;
    } else {
        p.library = p.pluginFolder;
        // library is set even when no bank is found, so callers must look at bankFound.
        p.bankFound = fs::is_regular_file(p.pluginFolder + "/default.fxb", ec);
    }
    return p;
}

// Keeps the folder as stored, backslashes included, because it is meant for messages;
// layerCandidates builds the path to open.
std::string layerName(const brondel::ProgramRecord& r, int layer) {
    std::string folder = field(r.layerFolder[layer], brondel::kPathSize);
    std::string sound = field(r.layerSound[layer], brondel::kPathSize);
    return folder.empty() ? sound : folder + "/" + sound;
}

std::vector<std::string> layerCandidates(const LibraryPlaces& places, const brondel::ProgramRecord& r,
                                         int layer) {
    std::vector<std::string> out;
    const std::int32_t type = r.layerType[layer];
    // A layer of any other type has no candidates, so findLayer returns "" for it.
    if (type != brondel::kLayerVazuv && type != brondel::kLayerZarn) return out;
    // The Zarn library has no base folder: its layers name complete folders.
    std::string base = type == brondel::kLayerVazuv ? places.library : "";
    std::string path = slashes(join({base, field(r.layerFolder[layer], brondel::kPathSize),
                                     field(r.layerSound[layer], brondel::kPathSize)}));
    // The order decides which file findLayer returns: "Bass" is tried as it stands, then as
    // "Bass.ZARNsnd", then as "Bass.VazuvSND".
    for (const char* suffix : {"", ".ZARNsnd", ".VazuvSND"}) out.push_back(path + suffix);
    return out;
}

std::string findLayer(const LibraryPlaces& places, const brondel::ProgramRecord& r, int layer) {
    std::error_code ec;
    for (const std::string& c : layerCandidates(places, r, layer))
        if (fs::is_regular_file(c, ec)) return c;
    return "";
}

bool isBrondel(VstHost& host) {
    vst::AEffect* e = host.effect();
    // Both tests are needed: the records can be reached only through chunks.
    return e->uniqueID == vst::fourCC("brdl") && (e->flags & vst::effFlagsProgramChunks);
}

bool currentRecord(VstHost& host, brondel::ProgramRecord& out) {
    void* data = nullptr;
    // Index 1 asks for the current program, 0 for the whole bank as in bankRecords.
    intptr_t size = host.dispatch(vst::effGetChunk, 1, 0, &data);
    // Checked before the copy, since memcpy takes a full record's bytes whatever the plug-in
    // returned.
    if (size != brondel::kProgramChunkSize || !data) return false;
    std::memcpy(static_cast<void*>(&out), data, sizeof out);
    brondel::repairRecord(out);
    return true;
}

std::vector<brondel::ProgramRecord> bankRecords(VstHost& host) {
    void* data = nullptr;
    intptr_t size = host.dispatch(vst::effGetChunk, 0, 0, &data);
    std::vector<brondel::ProgramRecord> out;
    if (size != brondel::kBankChunkSize || !data) return out;
    out.resize(brondel::kNumPrograms);
    std::memcpy(static_cast<void*>(out.data()), data, std::size_t(size));
    for (auto& r : out) brondel::repairRecord(r);
    return out;
}

// Everything that can fail is checked before the first field is written, so r is unchanged when
// this throws.
void setLayer(brondel::ProgramRecord& r, int layer, const std::string& path, const LibraryPlaces& places) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw ToolError("sound set '" + path + "' does not exist");
    fs::path full = fs::canonical(path, ec);
    // The library is resolved like the file, or a symbolic link on one side would hide that the
    // file lies inside. The weak form accepts a folder that does not exist.
    fs::path library = fs::weakly_canonical(places.library, ec);
    fs::path relative = full.lexically_relative(library);
    std::string folder, sound = full.filename().string();
    std::int32_t type;
    // With the library /a/lib, the file /a/lib/Factory/Bass.ZARNsnd gives the folder "Factory".
    // For /a/other/Bass.ZARNsnd the relative path starts with "..", so the full folder is stored.
    if (!relative.empty() && *relative.begin() != "..") {
        type = brondel::kLayerVazuv;
        folder = relative.parent_path().string();
    } else {
        type = brondel::kLayerZarn; // no base folder: the folder names the whole way
        folder = full.parent_path().string();
    }
    if (folder.size() >= std::size_t(brondel::kPathSize) || sound.size() >= std::size_t(brondel::kPathSize))
        throw ToolError("sound set '" + path +
                        "': its path is too long for a program (259 characters a part)");
    brondel::copyField(r.layerFolder[layer], brondel::kPathSize, folder.c_str());
    brondel::copyField(r.layerSound[layer], brondel::kPathSize, sound.c_str());
    r.layerType[layer] = type;
}

void applyLayer(VstHost& host, const std::string& pluginPath, const std::string& assignment) {
    // The first '=' divides, so the path may contain more of them.
    std::size_t eq = assignment.find('=');
    std::string letter = eq == std::string::npos ? "" : assignment.substr(0, eq);
    // Without an '=' letter is empty and the first test ends the condition, before eq + 1 could
    // wrap around. The last one refuses "A=" with no path.
    if (letter.size() != 1 || std::toupper(static_cast<unsigned char>(letter[0])) < 'A' ||
        std::toupper(static_cast<unsigned char>(letter[0])) > 'D' || eq + 1 >= assignment.size())
        throw ToolError("--layer needs A=PATH (layers A to D), not '" + assignment + "'");
    brondel::ProgramRecord r;
    if (!isBrondel(host) || !currentRecord(host, r))
        throw ToolError("--layer works with Brondel, whose programs name sound sets; this plug-in's do not");
    int layer = std::toupper(static_cast<unsigned char>(letter[0])) - 'A';
    setLayer(r, layer, assignment.substr(eq + 1), libraryPlaces(pluginPath));
    if (!host.dispatch(vst::effSetChunk, 1, brondel::kProgramChunkSize, &r))
        throw ToolError("the plug-in refused the program with layer " + letter + " changed");
}

std::vector<std::string> silenceWarnings(VstHost& host, const std::string& pluginPath) {
    std::vector<std::string> w;
    brondel::ProgramRecord r;
    // Another plug-in, or one that gives no record, gets no warnings at all.
    if (!isBrondel(host) || !currentRecord(host, r)) return w;
    LibraryPlaces places = libraryPlaces(pluginPath);
    const int program = static_cast<int>(host.dispatch(vst::effGetProgram));
    const std::string which =
        "program " + std::to_string(program) + " \"" + field(r.name, brondel::kProgramNameSize) + "\"";
    if (!places.bankFound)
        w.push_back(
            "the plug-in finds no default.fxb (it looks in " +
            (places.dataPresets.empty() ? std::string() : "'" + places.dataPresets + "', then ") + "'" +
            places.pluginFolder +
            "'), so its programs are empty: copy the whole Brondel bundle folder, not only Brondel.so");
    bool any = false;
    for (int layer = 0; layer < brondel::kNumLayers; ++layer) {
        if (r.layerType[layer] == brondel::kLayerNone) continue;
        any = true;
        // A layer whose file exists is done; for the others the paths are built again, to be
        // listed in the message.
        if (!findLayer(places, r, layer).empty()) continue;
        std::string tried;
        for (const std::string& c : layerCandidates(places, r, layer)) tried += "\n    " + c;
        w.push_back(which + ", layer " + std::string(1, char('A' + layer)) + ": sound set '" +
                    layerName(r, layer) + "' not found; the plug-in tries" + tried +
                    (r.layerType[layer] != brondel::kLayerVazuv ? std::string()
                     : places.library == places.dataPresets
                         ? "\n  (the default.fxb in '" + places.dataPresets +
                               "' makes that folder the library: put the sound sets there too, e.g. the "
                               "bundle's Factory folder)"
                         : "\n  (the library folder is '" + places.library + "')"));
    }
    if (!any)
        w.push_back(which +
                    " names no sound set on any layer: it plays nothing (give one with --layer A=PATH)");
    return w;
}

} // namespace tools
