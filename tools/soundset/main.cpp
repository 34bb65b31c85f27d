// brondel-soundset: builds sound sets from recordings, shows and checks them, and exports them back to
// recordings with an SFZ mapping.
#include "common/AudioFile.h"
#include "common/FileIo.h"
#include "common/SoundSetBuild.h"
#include "common/ToolError.h"
#include "common/Version.h"
#include "soundset/ReaderCheck.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: brondel-soundset build OUTPUT.ZARNsnd MAPPING.sfz [--channel N | --downmix] [--force]\n"
    "       brondel-soundset build OUTPUT.ZARNsnd RECORDING-OR-FOLDER... [--channel N | --downmix] "
    "[--force]\n"
    "       brondel-soundset info SOUNDSET...\n"
    "       brondel-soundset check SOUNDSET...\n"
    "       brondel-soundset export SOUNDSET FOLDER\n"
    "\n"
    "build   makes a sound set from WAV, FLAC or AIFF recordings, mapped by an SFZ file (regions and\n"
    "        groups with sample, lokey, hikey, key, pitch_keycenter, lovel, hivel, loop_mode,\n"
    "        loop_start, loop_end, offset, end; trigger=release regions are skipped; #define; note\n"
    "        names as SFZ writes them, c4 = 60) or, without one, by the root keys, ranges and loops in\n"
    "        the recordings' own instrument chunks (WAV 'smpl' and 'inst', AIFF 'INST'). Zones that\n"
    "        hide part of each other are named in a warning. Recordings must be mono unless --channel N "
    "(from 1)\n"
    "        picks a channel or --downmix averages them. An output ending in .VazuvSND gets that\n"
    "        library's magic. An output that is one of the inputs, or an existing file that is not a\n"
    "        sound set, is refused unless --force.\n"
    "info    the zone table and trailer of each file\n"
    "check   every rule of the instrument's reader, explained per zone; exit 1 when a file fails\n"
    "export  one float WAV per zone and an SFZ mapping them into FOLDER; building from that SFZ\n"
    "        gives the same zones\n";

[[noreturn]] void usageError(const std::string& what) {
    std::fprintf(stderr, "brondel-soundset: %s\n\n%s", what.c_str(), kUsage);
    std::exit(2);
}

int build(const std::vector<std::string>& args) {
    tools::BuildOptions options;
    std::vector<std::string> inputs;
    std::string output;
    bool channelChosen = false, force = false;
    std::vector<std::string> read;
    options.filesRead = &read;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--channel") {
            if (i + 1 >= args.size()) usageError("--channel needs a number");
            char* end = nullptr;
            long n = std::strtol(args[++i].c_str(), &end, 10);
            if (*end || n < 1 || n > 64) usageError("--channel needs a channel number from 1");
            if (channelChosen) usageError("--channel and --downmix exclude each other");
            options.channel = static_cast<int>(n - 1);
            channelChosen = true;
        } else if (a == "--force") {
            force = true;
        } else if (a == "--downmix") {
            if (channelChosen) usageError("--channel and --downmix exclude each other");
            options.channel = tools::kDownmix;
            channelChosen = true;
        } else if (!a.empty() && a[0] == '-') {
            usageError("unknown option " + a);
        } else if (output.empty()) {
            output = a;
        } else {
            inputs.push_back(a);
        }
    }
    if (output.empty() || inputs.empty())
        usageError("build needs an output file and an SFZ file or recordings");
    // Before the build reads anything: an output named like a recording is a slip worth stopping early.
    tools::checkOutputPath(output, inputs, tools::FileKind::SoundSet, force);
    std::vector<std::string> warnings;
    tools::SoundSet set;
    if (inputs.size() == 1 && tools::lowerSuffix(inputs[0]) == ".sfz")
        set = tools::buildFromSfz(inputs[0], options, &warnings);
    else
        set = tools::buildFromRecordings(inputs, options, &warnings);
    for (const auto& w : warnings) std::fprintf(stderr, "brondel-soundset: warning: %s\n", w.c_str());
    set.magic = tools::magicForPath(output);
    // Check the bytes with the reader's rules before they replace anything, so a bad set never lands.
    std::vector<unsigned char> bytes = tools::encodeSoundSet(set);
    tools::SoundSetReport report = tools::inspectSoundSet(bytes);
    std::string text;
    if (!tools::checkReport(report, output, text)) {
        std::fputs(text.c_str(), stderr);
        return 1;
    }
    tools::checkOutputPath(output, read, tools::FileKind::SoundSet, force);
    tools::writeFileAtomically(output, bytes.data(), bytes.size());
    std::size_t samples = 0;
    for (const auto& z : set.zones) samples += z.samples.size();
    std::printf("wrote %s: %zu zones, %zu samples\n", output.c_str(), set.zones.size(), samples);
    return 0;
}

int info(const std::vector<std::string>& files, bool check) {
    if (files.empty()) usageError(std::string(check ? "check" : "info") + " needs a sound-set file");
    int status = 0;
    for (const auto& f : files) {
        tools::SoundSetReport r;
        try {
            r = tools::inspectSoundSet(tools::readFileBytes(f));
        } catch (const tools::ToolError& e) {
            std::fprintf(stderr, "brondel-soundset: %s\n", e.what());
            status = 1;
            continue;
        }
        if (check) {
            std::string text;
            if (!tools::checkReport(r, f, text)) status = 1;
            if (!tools::crossCheckWithReader(f, r, text)) status = 1;
            std::fputs(text.c_str(), stdout);
        } else {
            std::fputs(tools::describeSoundSet(r, f).c_str(), stdout);
            if (!r.loadable()) {
                std::fprintf(stderr,
                             "brondel-soundset: '%s' does not load as it stands: run check for the reasons\n",
                             f.c_str());
                status = 1;
            }
        }
    }
    return status;
}

int exportSet(const std::vector<std::string>& args) {
    if (args.size() != 2) usageError("export needs a sound-set file and a folder");
    tools::SoundSet set = tools::readSoundSet(args[0]);
    std::string name = std::filesystem::path(args[0]).stem().string();
    std::string sfz = tools::exportSoundSet(set, args[1], name);
    std::printf("wrote %s and %zu recordings\n", sfz.c_str(), set.zones.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) usageError("no command given");
    std::string cmd = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (cmd == "-h" || cmd == "--help" || cmd == "help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (cmd == "--version") {
            tools::printVersion("brondel-soundset");
            return 0;
        }
        if (cmd == "build") return build(args);
        if (cmd == "info") return info(args, false);
        if (cmd == "check") return info(args, true);
        if (cmd == "export") return exportSet(args);
        usageError("unknown command '" + cmd + "'");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brondel-soundset: %s\n", e.what());
        return 1;
    }
}
