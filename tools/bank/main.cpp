// brondel-bank: turns the bank text into the plug-in's .fxb bank or .fxp program files and back.
#include "common/BankText.h"
#include "common/FileIo.h"
#include "common/FxBank.h"
#include "common/ToolError.h"
#include "common/Version.h"
#include "vst/abi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: brondel-bank build TEXT OUT.fxb|OUT.fxp [--force]\n"
    "       brondel-bank dump BANK.fxb|PROGRAM.fxp [-o TEXT]\n"
    "\n"
    "build   writes the programs of a bank text as a bank (.fxb, up to 128 programs, the rest\n"
    "        empty) or as a program file (.fxp, one program) that hosts and brondel-render load\n"
    "dump    writes a bank or program file as bank text (to standard output, or -o TEXT)\n"
    "\n"
    "The bank text, one statement a line ('#' starts a comment line):\n"
    "  program NAME                      starts a program (1 to 23 characters)\n"
    "  layer A = Folder/Sound.ZARNsnd    a sound set below the library folder (layers A to D)\n"
    "  layer A = /abs/path/Sound.ZARNsnd a sound set anywhere, by its full path\n"
    "  NAME = VALUE                      a parameter by its host name, stored value 0..1\n"
    "  KeySw1 = note N                   a key-switch key: number or name (C3 = 60), or note OFF\n"
    "A program starts from the defaults with its key switches off. brondel-render --info lists the\n"
    "parameter names with what their values show.\n";

// Ends the process with status 2 without throwing, so the handler in main, which returns 1, does
// not see it.
[[noreturn]] void usageError(const std::string& what) {
    std::fprintf(stderr, "brondel-bank: %s\n\n%s", what.c_str(), kUsage);
    std::exit(2);
}

// Copies the records' memory image, which is what goes into the file's chunk and what dump copies
// back. Changing the layout of ProgramRecord therefore changes the file format.
std::vector<unsigned char> bytesOf(const std::vector<brondel::ProgramRecord>& records) {
    const auto* p = reinterpret_cast<const unsigned char*>(records.data());
    return std::vector<unsigned char>(p, p + records.size() * sizeof(brondel::ProgramRecord));
}

// Compares the whole record, so a program that differs in its name alone does not count as
// default. Used by dump to drop the unused tail of a bank.
bool isDefault(const brondel::ProgramRecord& r) {
    static const brondel::ProgramRecord fresh;
    return std::memcmp(&r, &fresh, sizeof r) == 0;
}

// Turns a bank text into a file. The output's extension picks the format, and the complete file is
// put together in memory before it is written.
int build(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    bool force = false;
    for (const auto& a : args) {
        if (a == "--force")
            force = true;
        else if (!a.empty() && a[0] == '-')
            usageError("unknown option " + a);
        else
            files.push_back(a);
    }
    if (files.size() != 2) usageError("build needs a bank text and an output file");
    const std::string &text = files[0], &out = files[1];
    // Names under four characters get an empty extension, since size() - 4 would wrap around.
    // Lower-casing lets OUT.FXB through as .fxb.
    std::string ext = out.size() >= 4 ? out.substr(out.size() - 4) : "";
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".fxb" && ext != ".fxp")
        throw tools::ToolError("output '" + out + "' must end in .fxb or .fxp");
    tools::checkOutputPath(out, {text}, tools::FileKind::VstBank, force);
    std::vector<brondel::ProgramRecord> records =
        tools::parseBankText(tools::readFileText(text, 1 << 22), text);
    std::vector<unsigned char> file;
    if (ext == ".fxp") {
        // A text without programs is refused here as well as one with several.
        if (records.size() != 1)
            throw tools::ToolError("'" + text + "' holds " + std::to_string(records.size()) +
                                   " programs; a program file holds one (write a .fxb for more)");
        // The name is taken with an explicit length, found by fieldLength within 24 bytes.
        file = tools::writeChunkProgram(
            vst::fourCC("brdl"), 1, std::string(records[0].name, brondel::fieldLength(records[0].name, 24)),
            bytesOf(records));
    } else {
        // The padding is only for the file: a text with 3 programs yields a bank of kNumPrograms
        // records, the added ones at their defaults. The count is put back afterwards so that the
        // closing message says 3.
        std::size_t given = records.size();
        records.resize(brondel::kNumPrograms);
        file = tools::writeChunkBank(vst::fourCC("brdl"), 1, brondel::kNumPrograms, bytesOf(records));
        records.resize(given);
    }
    // An error thrown while parsing or building the file leaves before this write.
    tools::writeFileAtomically(out, file.data(), file.size());
    std::printf("wrote %s: %zu program%s\n", out.c_str(), records.size(), records.size() == 1 ? "" : "s");
    return 0;
}

// Turns a bank or program file into bank text. Both kinds of content, a chunk or plain parameter
// lists, are first brought into ProgramRecords so that trimming and printing are shared.
int dump(const std::vector<std::string>& args) {
    std::string in, out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" || args[i] == "--output") {
            if (i + 1 >= args.size()) usageError("-o needs a file");
            // The increment skips the file name, which would otherwise be taken as the input. If
            // -o is repeated, the last one counts.
            out = args[++i];
        } else if (!args[i].empty() && args[i][0] == '-') {
            usageError("unknown option " + args[i]);
        } else if (in.empty()) {
            in = args[i];
        } else {
            usageError("dump reads one file");
        }
    }
    if (in.empty()) usageError("dump needs a bank or program file");
    tools::FxFile f = tools::readFxFile(in);
    // Checked before the contents are read as records, because another plug-in's chunk has its own
    // layout.
    if (f.pluginId != vst::fourCC("brdl"))
        throw tools::ToolError("'" + in + "' belongs to the plug-in '" + tools::fourCCText(f.pluginId) +
                               "', not to Brondel");
    std::vector<brondel::ProgramRecord> records;
    if (f.isChunk) {
        // The size must be a whole number of records for the copy below to fill them exactly: 6456
        // bytes are two programs, while 5000 leave a remainder of 1772 and are refused.
        if (f.chunk.empty() || f.chunk.size() % sizeof(brondel::ProgramRecord) != 0 ||
            f.chunk.size() > std::size_t(brondel::kBankChunkSize))
            throw tools::ToolError("'" + in + "': a chunk of " + std::to_string(f.chunk.size()) +
                                   " bytes is not whole programs of 3228 bytes");
        records.resize(f.chunk.size() / sizeof(brondel::ProgramRecord));
        std::memcpy(static_cast<void*>(records.data()), f.chunk.data(), f.chunk.size());
        // The copy takes the file's bytes as they come, so each record goes through repairRecord
        // before it is compared or printed.
        for (auto& r : records) brondel::repairRecord(r);
    } else {
        for (const auto& p : f.programs) {
            brondel::ProgramRecord r;
            // Stops at the shorter of the two lists: surplus values are ignored, and parameters
            // the file does not give keep the record's defaults.
            for (std::size_t i = 0; i < p.params.size() && i < std::size_t(brondel::kNumParams); ++i)
                r.params[i] = p.params[i];
            records.push_back(
                r); // a parameter list names no sound sets; its names the plug-in does not apply
        }
    }
    while (records.size() > 1 && isDefault(records.back())) records.pop_back();
    // The input's name goes in as a comment line. At least one program remains after trimming if
    // there was one, even when all are defaults.
    std::string text = "# " + in + "\n" + tools::bankText(records);
    if (out.empty()) {
        // Nothing else is printed to standard output here, so it can be redirected into a file
        // that build reads.
        std::fputs(text.c_str(), stdout);
    } else {
        // There is no --force option for dump; true is passed where build passes its flag.
        tools::checkOutputPath(out, {in}, tools::FileKind::VstBank, true);
        tools::writeFileAtomically(out, text.data(), text.size());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Must come first: args starts at argv + 2, which lies past the end of the range without a
    // command.
    if (argc < 2) usageError("no command given");
    std::string cmd = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (cmd == "-h" || cmd == "--help" || cmd == "help") {
            // Help that was asked for goes to standard output with status 0, whereas usageError
            // prints the same text to standard error.
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (cmd == "--version") {
            tools::printVersion("brondel-bank");
            return 0;
        }
        if (cmd == "build") return build(args);
        if (cmd == "dump") return dump(args);
        usageError("unknown command '" + cmd + "'");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brondel-bank: %s\n", e.what());
        return 1;
    }
}
