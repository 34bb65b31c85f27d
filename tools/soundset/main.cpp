// brondel-soundset: builds sound sets from recordings, shows and checks them, and exports them back to
// recordings with an SFZ mapping.
#include "Library.h"
#include "Render.h"
#include "common/AudioFile.h"
#include "common/FileIo.h"
#include "common/FxBank.h"
#include "common/MidiFile.h"
#include "common/Sf2.h"
#include "common/SoundSetBuild.h"
#include "common/ToolError.h"
#include "common/Version.h"
#include "soundset/ReaderCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifndef BRONDEL_DEFAULT_PLUGIN
// Last resort of defaultPlugin(); a build can define its own path instead. This bare name is
// relative, so it depends on where it is looked up.
#define BRONDEL_DEFAULT_PLUGIN "Brondel.so"
#endif

namespace {

// Goes to stdout with status 0 when asked for, and to stderr behind the error message when the
// command line is wrong.
const char* const kUsage =
    "usage: brondel-soundset build OUTPUT.ZARNsnd MAPPING.sfz [--channel N | --downmix] [--force]\n"
    "       brondel-soundset build OUTPUT.ZARNsnd RECORDING-OR-FOLDER... [--channel N | --downmix] "
    "[--force]\n"
    "       brondel-soundset build OUTPUT.ZARNsnd FONT.sf2 --preset BANK:PROGRAM [--channel N | --downmix] "
    "[--force]\n"
    "       brondel-soundset info SOUNDSET-OR-FONT...\n"
    "       brondel-soundset check SOUNDSET...\n"
    "       brondel-soundset export SOUNDSET FOLDER\n"
    "       brondel-soundset install SOUNDSET [--program-file OUT.fxp] [--plugin FILE] [--force]\n"
    "       brondel-soundset audition SOUNDSET -o OUT.wav [--plugin FILE] [--force]\n"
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
    "        From a SoundFont 2 file it takes one preset (numbered as info lists them; PROGRAM alone\n"
    "        means bank 0): each region's sample with its root key, key and velocity range and loop,\n"
    "        the tuning generators and the sample's correction folded into root key and sample rate,\n"
    "        the attenuation into the samples. Stereo samples take --channel 1 (left), 2 (right) or\n"
    "        --downmix. What a sound set cannot hold (scale tuning over several keys, ROM or compressed\n"
    "        samples) is refused; envelopes, filter, LFOs and modulators are left out with a warning.\n"
    "info    the zone table and trailer of each sound set; a font's presets with their zones and keys\n"
    "check   every rule of the instrument's reader, explained per zone; exit 1 when a file fails\n"
    "export  one float WAV per zone and an SFZ mapping them into FOLDER; building from that SFZ\n"
    "        gives the same zones\n"
    "install copies the set into the folder 'User' of the library folder the plug-in uses (beside\n"
    "        Brondel.so, or the data folder holding a default.fxb) and, with --program-file, writes a\n"
    "        program that plays it on layer A (load it with brondel-render --bank, or in a host)\n"
    "audition plays a chromatic scale over the set's keys through the plug-in, once for each of its\n"
    "        velocity layers, to judge the set by ear\n";

// Ends the process with status 2, which sets a wrong command line apart from the status 1 of a
// failed job. Callers rely on it not returning: they go on without a return or else after the
// call.
[[noreturn]] void usageError(const std::string& what) {
    std::fprintf(stderr, "brondel-soundset: %s\n\n%s", what.c_str(), kUsage);
    std::exit(2);
}

// Tries the environment first, then a plug-in next to the tool's own build folder, then the
// compiled-in default. An empty BRONDEL_PLUGIN counts as unset.
std::string defaultPlugin() {
    if (const char* env = std::getenv("BRONDEL_PLUGIN"); env && *env) return env;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Goes up two levels from the executable: /b/tools/brondel-soundset looks for
    // /b/Brondel/Brondel.so.
    std::filesystem::path beside = exe.parent_path().parent_path() / "Brondel" / "Brondel.so";
    // ec must be tested before exists() overwrites it. If the link could not be read, exe is empty
    // and beside would be a path relative to the current folder.
    if (!ec && std::filesystem::exists(beside, ec)) return beside.string();
    return BRONDEL_DEFAULT_PLUGIN;
}

// By its first bytes, so that a font named .SF2 or without a suffix is found too.
bool isFont(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened is judged by its suffix, so a mistyped font name still takes
    // the font path.
    if (!f) return tools::lowerSuffix(path) == ".sf2";
    unsigned char head[12] = {};
    // A file shorter than 12 bytes is no error here; n tells the check how many bytes are real.
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return tools::sf2::looksLikeFont(head, n);
}

// Parses the arguments, builds the set in memory from one of three kinds of source, encodes it and
// checks the encoded bytes, and writes the output last. Any earlier failure leaves an existing
// output as it was.
int build(const std::vector<std::string>& args) {
    tools::BuildOptions options;
    std::vector<std::string> inputs;
    std::string output;
    bool channelChosen = false, force = false, presetGiven = false;
    std::string preset;
    std::vector<std::string> read;
    // The builders reach this list through the pointer, so it has to outlive them; the second
    // output check below uses it.
    options.filesRead = &read;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--channel") {
            if (i + 1 >= args.size()) usageError("--channel needs a number");
            char* end = nullptr;
            long n = std::strtol(args[++i].c_str(), &end, 10);
            // Text after the digits leaves *end non-zero, an empty argument parses as 0, and a
            // number too large for long is clamped far above 64, so each of these is refused.
            if (*end || n < 1 || n > 64) usageError("--channel needs a channel number from 1");
            if (channelChosen) usageError("--channel and --downmix exclude each other");
            // Users count channels from 1 and the options from 0: --channel 2 stores 1.
            options.channel = static_cast<int>(n - 1);
            channelChosen = true;
        } else if (a == "--force") {
            force = true;
        } else if (a == "--preset") {
            if (i + 1 >= args.size()) usageError("--preset needs BANK:PROGRAM");
            preset = args[++i];
            // Kept apart from the text, so that --preset with an empty value still counts as given
            // when the input turns out not to be a font.
            presetGiven = true;
        } else if (a == "--downmix") {
            if (channelChosen) usageError("--channel and --downmix exclude each other");
            options.channel = tools::kDownmix;
            channelChosen = true;
        } else if (!a.empty() && a[0] == '-') {
            usageError("unknown option " + a);
        } else if (output.empty()) {
            // The first argument that is not an option is the output, and the later ones are
            // inputs. Options may stand anywhere between them.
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
    // A font counts only as the sole input; among several inputs it goes to buildFromRecordings
    // like the rest.
    const bool font = inputs.size() == 1 && isFont(inputs[0]);
    if (presetGiven && !font) usageError("--preset chooses a preset of one SoundFont file");
    if (font)
        set = tools::buildFromSf2(inputs[0], preset, options, &warnings);
    else if (inputs.size() == 1 && tools::lowerSuffix(inputs[0]) == ".sfz")
        set = tools::buildFromSfz(inputs[0], options, &warnings);
    else
        set = tools::buildFromRecordings(inputs, options, &warnings);
    for (const auto& w : warnings) std::fprintf(stderr, "brondel-soundset: warning: %s\n", w.c_str());
    // Has to be set before encoding, since the output's suffix chooses the magic and the check
    // below reads the encoded bytes.
    set.magic = tools::magicForPath(output);
    // Check the bytes with the reader's rules before they replace anything, so a bad set never lands.
    std::vector<unsigned char> bytes = tools::encodeSoundSet(set);
    tools::SoundSetReport report = tools::inspectSoundSet(bytes);
    std::string text;
    if (!tools::checkReport(report, output, text)) {
        std::fputs(text.c_str(), stderr);
        return 1;
    }
    // Checked again because the first check knew just the names on the command line. An SFZ or a
    // folder leads to further recordings, and the output must not replace one of those either.
    tools::checkOutputPath(output, read, tools::FileKind::SoundSet, force);
    tools::writeFileAtomically(output, bytes.data(), bytes.size());
    std::size_t samples = 0;
    for (const auto& z : set.zones) samples += z.samples.size();
    std::printf("wrote %s: %zu zones, %zu samples\n", output.c_str(), set.zones.size(), samples);
    return 0;
}

// Serves both info and check. A bad file sets the status to 1 but does not stop the loop, so the
// remaining files are still reported.
int info(const std::vector<std::string>& files, bool check) {
    if (files.empty()) usageError(std::string(check ? "check" : "info") + " needs a sound-set file");
    int status = 0;
    for (const auto& f : files) {
        // Under check a font is not singled out: it goes through the sound-set inspection like any
        // other file.
        if (!check && isFont(f)) {
            try {
                std::fputs(tools::describeFont(f).c_str(), stdout);
            } catch (const tools::ToolError& e) {
                std::fprintf(stderr, "brondel-soundset: %s\n", e.what());
                status = 1;
            }
            continue;
        }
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
            // Runs even when the layout check has failed, because a set that the report refuses
            // and the reader loads is a disagreement worth showing. Both verdicts collect in text
            // and are printed together.
            if (!tools::crossCheckWithReader(f, r, text)) status = 1;
            std::fputs(text.c_str(), stdout);
        } else {
            std::fputs(tools::describeSoundSet(r, f).c_str(), stdout);
            // The table is printed first even for a set that does not load, as it helps to find
            // the reason; the exit status still becomes 1.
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

struct PlayOptions {
    std::vector<std::string> files;
    std::string plugin, output, programFile;
    bool force = false;
};

// Shared by install and audition; command is used just to word the error. On return files holds
// exactly one path and plugin has been filled in from defaultPlugin() if it was not given.
PlayOptions playOptions(const std::vector<std::string>& args, const char* command) {
    PlayOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and moves the loop index past it, so that the value is not read
        // again as an option or a file.
        auto value = [&]() {
            if (i + 1 >= args.size()) usageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--plugin" || a == "-p")
            o.plugin = value();
        else if (a == "-o" || a == "--output")
            o.output = value();
        else if (a == "--program-file")
            o.programFile = value();
        else if (a == "--force")
            o.force = true;
        else if (!a.empty() && a[0] == '-')
            usageError("unknown option " + a);
        else
            o.files.push_back(a);
    }
    if (o.files.size() != 1) usageError(std::string(command) + " needs one sound-set file");
    if (o.plugin.empty()) o.plugin = defaultPlugin();
    return o;
}

// A sound set must load as it stands before it is installed or played.
void requireLoadable(const std::string& path) {
    tools::SoundSetReport r = tools::inspectSoundSet(tools::readFileBytes(path));
    std::string text;
    if (!tools::checkReport(r, path, text))
        throw tools::ToolError("'" + path + "' does not load as it stands:\n" + text);
}

// A program that plays one sound set on layer A as it is: key switches off, so that no key of the
// set is taken for switching layers.
brondel::ProgramRecord programFor(const std::string& set, const tools::LibraryPlaces& places) {
    brondel::ProgramRecord r;
    // The program is named after the file without its suffix, cut to 23 bytes: "Soft Pad.ZARNsnd"
    // becomes "Soft Pad".
    std::string name = std::filesystem::path(set).stem().string().substr(0, 23);
    brondel::copyField(r.name, brondel::kProgramNameSize, name.c_str());
    // 1.0 is the off setting for these parameters. The loop counts from the first to the last, so
    // their indices must stay consecutive.
    for (int k = brondel::kParamKeySwitch1; k <= brondel::kParamKeySwitch4; ++k) r.params[k] = 1.0f;
    // Layer index 0 is layer A.
    tools::setLayer(r, 0, set, places);
    return r;
}

// Checks that the set loads before it creates a folder or writes a file, then copies the set and,
// if asked, writes a program that points to the copy.
int install(const std::vector<std::string>& args) {
    PlayOptions o = playOptions(args, "install");
    const std::string& set = o.files[0];
    requireLoadable(set);
    tools::LibraryPlaces places = tools::libraryPlaces(o.plugin);
    // Only the file name is kept: /tmp/Pad.ZARNsnd goes to User/Pad.ZARNsnd in the library folder.
    std::filesystem::path dest =
        std::filesystem::path(places.library) / "User" / std::filesystem::path(set).filename();
    std::error_code ec;
    std::filesystem::create_directories(dest.parent_path(), ec);
    // The error code is tested and not the return value, because create_directories also returns
    // false when the folder already exists.
    if (ec) throw tools::ToolError("cannot create '" + dest.parent_path().string() + "': " + ec.message());
    // A set that already lies in the User folder is its own destination; it is left alone, since
    // the output check treats an input as a forbidden target. A destination that does not exist
    // yet compares as false and is copied to.
    if (!std::filesystem::equivalent(set, dest, ec)) {
        tools::checkOutputPath(dest.string(), {set}, tools::FileKind::SoundSet, o.force);
        std::vector<unsigned char> bytes = tools::readFileBytes(set);
        tools::writeFileAtomically(dest.string(), bytes.data(), bytes.size());
    }
    std::printf("installed %s\n", dest.c_str());
    if (!o.programFile.empty()) {
        // Built from dest and not from set, so the program keeps working when the source file is
        // moved or deleted.
        brondel::ProgramRecord r = programFor(dest.string(), places);
        // The record's bytes in memory are the chunk, so a change to the fields or padding of
        // ProgramRecord changes the file written here.
        const auto* p = reinterpret_cast<const unsigned char*>(&r);
        std::vector<unsigned char> file = tools::writeChunkProgram(
            vst::fourCC("brdl"), 1, r.name, std::vector<unsigned char>(p, p + sizeof r));
        tools::checkOutputPath(o.programFile, {set}, tools::FileKind::VstBank, o.force);
        tools::writeFileAtomically(o.programFile, file.data(), file.size());
        std::printf("wrote %s: program \"%s\" plays it on layer A (%s)\n", o.programFile.c_str(), r.name,
                    tools::layerName(r, 0).c_str());
    }
    return 0;
}

// A chromatic scale over the set's keys, once for each of its velocity layers, a second's rest
// between layers.
int audition(const std::vector<std::string>& args) {
    PlayOptions o = playOptions(args, "audition");
    const std::string& setPath = o.files[0];
    if (o.output.empty()) usageError("audition needs -o OUT.wav");
    requireLoadable(setPath);
    tools::SoundSet set = tools::readSoundSet(setPath);
    if (set.zones.empty()) throw tools::ToolError("'" + setPath + "' has no zones to play");
    // The plug-in is listed as an input as well, so that a slip in -o does not replace it with
    // audio.
    tools::checkOutputPath(o.output, {setPath, o.plugin}, tools::FileKind::Audio, o.force);
    // Starts from the reversed extremes so that the first zone sets both ends. The check for empty
    // zones above guarantees there is one.
    int lo = 127, hi = 0;
    std::vector<std::pair<int, int>> layers;
    for (const auto& z : set.zones) {
        lo = std::min(lo, z.keyLow);
        hi = std::max(hi, z.keyHigh);
        // The low end is raised to 1 because a MIDI note-on with velocity 0 means note-off. Zones
        // from 0 to 63 and from 1 to 63 thus count as one layer.
        std::pair<int, int> v{std::max(1, z.velLow), z.velHigh};
        if (std::find(layers.begin(), layers.end(), v) == layers.end()) layers.push_back(v);
    }
    // Sorted by lower velocity, so the scales go from the soft layers to the loud ones whatever
    // order the zones have.
    std::sort(layers.begin(), layers.end());
    // 120 BPM, 480 ticks a quarter: a note every quarter, held for most of it.
    std::vector<tools::MidiWriterEvent> notes;
    std::int64_t tick = 0;
    for (const auto& [vlo, vhi] : layers) {
        // The middle of the layer, rounded up: 1-63 gives 32 and 64-127 gives 96.
        const auto velocity = static_cast<unsigned char>((vlo + vhi + 1) / 2);
        // Each layer runs over the key range of the whole set, including keys for which that layer
        // has no zone.
        for (int k = lo; k <= hi; ++k) {
            notes.push_back({tick, {0x90, static_cast<unsigned char>(k), velocity}});
            // Ends 80 ticks before the next note starts, which also keeps the events in time order
            // as they are appended.
            notes.push_back({tick + 400, {0x80, static_cast<unsigned char>(k), 0}});
            tick += 480;
        }
        // Two quarters at 120 BPM make the second of rest.
        tick += 960;
    }
    // One track holds the tempo and the other the notes. The bytes are parsed straight back in
    // memory to get the MidiFile that renderMidi takes.
    tools::MidiFile midi =
        tools::parseMidi(tools::writeMidi(480, {{{0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20}}}, notes}));
    tools::VstHost host;
    host.load(o.plugin);
    // Tested before the program is sent, because the record's layout means something to this
    // plug-in alone.
    if (!tools::isBrondel(host)) throw tools::ToolError("'" + o.plugin + "' is not Brondel");
    // The rate has to match the one given to the writer and the one that turns frames into seconds
    // in the closing message.
    host.setup(44100, 512);
    // Points to the set where it lies, so a set can be heard without being installed.
    brondel::ProgramRecord r = programFor(setPath, tools::libraryPlaces(o.plugin));
    r.params[brondel::kParamFilterActive] = 0.f; // the recordings as they are
    // Index 1 marks the chunk as a single program and not a bank. A result of 0 is taken as a
    // refusal, which stops here before the output is opened.
    if (!host.dispatch(vst::effSetChunk, 1, brondel::kProgramChunkSize, &r))
        throw tools::ToolError("the plug-in refused the audition program");
    tools::RenderSettings s;
    s.tailSeconds = 3;
    tools::AudioWriter writer(o.output, 2, 44100, tools::SampleFormat::Pcm24);
    tools::renderMidi(host, midi, s,
                      [&](const float* data, std::int64_t frames) { writer.write(data, frames); });
    // Not reached if rendering throws, so an interrupted render is never committed.
    writer.commit();
    std::printf("wrote %s: %s, keys %s, %zu velocity layer%s, peak %.1f dBFS\n", o.output.c_str(),
                tools::durationText(double(writer.frames()) / 44100).c_str(),
                tools::keyRangeText(lo, hi).c_str(), layers.size(), layers.size() == 1 ? "" : "s",
                tools::toDb(writer.levels().peak));
    return 0;
}

// Takes no options, just the two paths. The set's file name without its suffix is handed on as the
// name for the export, and the path printed is the one exportSoundSet returns.
int exportSet(const std::vector<std::string>& args) {
    if (args.size() != 2) usageError("export needs a sound-set file and a folder");
    tools::SoundSet set = tools::readSoundSet(args[0]);
    std::string name = std::filesystem::path(args[0]).stem().string();
    std::string sfz = tools::exportSoundSet(set, args[1], name);
    std::printf("wrote %s and %zu recordings\n", sfz.c_str(), set.zones.size());
    return 0;
}

} // namespace

// Runs the command named by the first argument. The status is 0 on success, 1 when a job fails or
// throws, and 2 for a wrong command line.
int main(int argc, char** argv) {
    if (argc < 2) usageError("no command given");
    std::string cmd = argv[1];
    // With no arguments after the command both pointers are equal and the list is empty; the argc
    // test above keeps the range valid.
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        // Recognised only in place of a command; after build, for example, --help is refused as an
        // unknown option.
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
        if (cmd == "install") return install(args);
        if (cmd == "audition") return audition(args);
        usageError("unknown command '" + cmd + "'");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brondel-soundset: %s\n", e.what());
        return 1;
    }
}
