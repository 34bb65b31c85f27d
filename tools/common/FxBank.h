#pragma once
// The published VST bank and program files (.fxb, .fxp), big-endian: reading any of their four forms
// and writing a chunk bank.
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct FxProgram {
    std::string name;
    std::vector<float> params;
};

struct FxFile {
    bool isBank = true;   // 'FxBk'/'FBCh' or 'FxCk'/'FPCh'
    bool isChunk = false; // opaque chunk rather than parameter lists
    std::int32_t pluginId = 0;
    std::int32_t pluginVersion = 0;
    std::int32_t programCount = 0;
    std::vector<unsigned char> chunk; // isChunk
    std::vector<FxProgram> programs;  // !isChunk (one for a program file)
    std::string programName;          // chunk program file
};

FxFile parseFx(const std::vector<unsigned char>& data);
FxFile readFxFile(const std::string& path); // ToolError names the file

std::vector<unsigned char> writeChunkBank(std::int32_t pluginId, std::int32_t pluginVersion,
                                          std::int32_t programs, const std::vector<unsigned char>& chunk);

// A program file holding the plug-in's chunk of one program ('FPCh').
std::vector<unsigned char> writeChunkProgram(std::int32_t pluginId, std::int32_t pluginVersion,
                                             const std::string& name,
                                             const std::vector<unsigned char>& chunk);

std::string fourCCText(std::int32_t id); // 'brdl' -> "brdl", unprintable bytes as hex

} // namespace tools
