// brondel-render: plays a standard MIDI file through a VST 2.x instrument and writes what it
// produces to a WAV or FLAC file, the way a sequencer bounces an instrument track.
#include "Library.h"
#include "Render.h"
#include "common/AudioFile.h"
#include "common/FileIo.h"
#include "common/ToolError.h"
#include "common/Version.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef BRONDEL_DEFAULT_PLUGIN
// The last resort of defaultPlugin(). The #ifndef lets a build define its own path, which then
// wins over this bare file name.
#define BRONDEL_DEFAULT_PLUGIN "Brondel.so"
#endif

namespace {

const char* const kUsage =
    "usage: brondel-render [options] MIDI-FILE\n"
    "       brondel-render --info [--plugin FILE] [--bank FILE] [--program N] [--layer L=PATH]...\n"
    "                      [--set NAME=VALUE]...\n"
    "\n"
    "Plays a standard MIDI file (format 0 or 1) through a VST 2.x instrument and writes the audio.\n"
    "\n"
    "  -o, --output FILE     .wav or .flac (default: the MIDI file's name with .wav)\n"
    "  -p, --plugin FILE     the plug-in binary (default: the Brondel.so of the build's bundle folder)\n"
    "      --program N       select program N before playing (default: the plug-in's own choice)\n"
    "      --bank FILE       load a .fxb bank (or .fxp program) first\n"
    "      --layer L=PATH    play the sound set PATH on layer L (A to D) of the program (repeatable)\n"
    "      --set NAME=VALUE  set a parameter by the name the host sees, to a value 0..1 or to a text\n"
    "                        as the host shows it: \"Poly Mode=Legato\", \"Cutoff=50%\" (repeatable)\n"
    "  -r, --rate HZ         sample rate (default 44100)\n"
    "  -b, --block N         block size in frames (default 512)\n"
    "      --tail SECONDS    render at most this long after the MIDI file ends (default 10); silence\n"
    "                        at the very end is cut to a quarter of a second\n"
    "      --silence SECONDS end the tail early once the output has been silent this long (default:\n"
    "                        the whole tail, so that slow echoes are never cut between repeats)\n"
    "      --max-length SECONDS  refuse a MIDI file that plays longer (default 3600)\n"
    "      --gain DB         scale the output before it is written (default 0)\n"
    "      --format F        pcm16, pcm24 or float (default pcm24; FLAC takes pcm16 or pcm24)\n"
    "      --info            describe the plug-in: descriptor, parameters, programs\n"
    "      --measure FILE    print an audio file's length, peak and RMS level, and stop\n"
    "      --force           write the output even over a file that is not audio\n"
    "  -q, --quiet           print nothing but errors\n"
    "      --version         the tool's version\n"
    "  -h, --help            this text\n";

// What parse() hands to main(). The defaults repeat the ones kUsage states, so change both
// together. An empty string means the option was not given, and so does -1 for program and
// silence: parse() accepts neither a negative program nor a silence of zero or less, so the marker
// cannot clash with a real value.
struct Options {
    std::string midi, output, plugin, bank, measure, format = "pcm24";
    int program = -1;
    std::vector<std::string> sets, layers;
    double rate = 44100, tail = 10, silence = -1, maxLength = 3600, gainDb = 0;
    int block = 512;
    bool info = false, quiet = false, force = false;
};

// Ends the process with status 2, which keeps a wrong command line apart from a failed run, where
// main() returns 1. std::exit does not unwind the stack, so call this only while parsing, before a
// plug-in is loaded or an output file opened.
[[noreturn]] void usageError(const std::string& what) {
    std::fprintf(stderr, "brondel-render: %s\n\n%s", what.c_str(), kUsage);
    std::exit(2);
}

double number(const std::string& opt, const char* text) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    // strtod leaves end at the first character it could not use, so "12x" and "abc" fail on *end.
    // An empty text leaves *end at zero and needs its own test. The isfinite test refuses "inf",
    // "nan" and overflows such as 1e999; a NaN would pass range checks like the one for --tail, as
    // its comparisons are all false.
    if (!*text || *end || !std::isfinite(v)) usageError(opt + " needs a number, not '" + text + "'");
    return v;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i on to the option's value, so the loop's own ++i then steps past it. Call it once
        // per option. A value may start with a dash, which is what lets "--gain -6" work.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--version") {
            tools::printVersion("brondel-render");
            std::exit(0);
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "-o" || a == "--output") {
            o.output = value();
        } else if (a == "-p" || a == "--plugin") {
            o.plugin = value();
        } else if (a == "--program") {
            double v = number(a, value());
            // Tested while still a double: converting a double that int cannot hold is undefined,
            // and the limit of 1e6 rules that out. Whether the plug-in has such a program is not
            // known yet.
            if (v != std::floor(v) || v < 0 || v > 1e6) usageError("--program needs a program number");
            o.program = static_cast<int>(v);
        } else if (a == "--bank") {
            o.bank = value();
        } else if (a == "--layer") {
            o.layers.push_back(value());
        } else if (a == "--set") {
            o.sets.push_back(value());
        } else if (a == "-r" || a == "--rate") {
            o.rate = number(a, value());
            // The rate must be whole because main() gives it to the host as a double but to the
            // audio writer as an int, and the two have to agree.
            if (o.rate < 8000 || o.rate > 384000 || o.rate != std::floor(o.rate))
                usageError("--rate must be a whole number of Hz from 8000 to 384000");
        } else if (a == "-b" || a == "--block") {
            double v = number(a, value());
            if (v < 1 || v > 65536 || v != std::floor(v))
                usageError("--block must be a whole number from 1 to 65536");
            o.block = static_cast<int>(v);
        } else if (a == "--tail") {
            o.tail = number(a, value());
            if (o.tail < 0 || o.tail > 3600) usageError("--tail must be from 0 to 3600 seconds");
        } else if (a == "--silence") {
            o.silence = number(a, value());
            // Zero is refused because main() takes only a value above zero as given; a zero let
            // through would silently turn into the whole tail.
            if (o.silence <= 0 || o.silence > 3600)
                usageError("--silence must be above 0 and at most 3600 seconds");
        } else if (a == "--max-length") {
            o.maxLength = number(a, value());
            if (o.maxLength <= 0) usageError("--max-length must be above 0 seconds");
        } else if (a == "--gain") {
            o.gainDb = number(a, value());
            if (o.gainDb < -120 || o.gainDb > 60) usageError("--gain must be from -120 to 60 dB");
        } else if (a == "--format") {
            o.format = value();
            if (o.format != "pcm16" && o.format != "pcm24" && o.format != "float")
                usageError("--format is pcm16, pcm24 or float");
        } else if (a == "--measure") {
            o.measure = value();
        } else if (a == "--info") {
            o.info = true;
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            // A lone "-" does not end up here: the test above lets it through, and it counts as a
            // file name.
            usageError("unknown option " + a);
        } else if (o.midi.empty()) {
            o.midi = a;
        } else {
            usageError("one MIDI file at a time ('" + o.midi + "' and '" + a + "')");
        }
    }
    // Checked only after the whole line is read, since options may follow the file name. --info
    // and --measure work without a MIDI file.
    if (!o.info && o.measure.empty() && o.midi.empty()) usageError("no MIDI file given");
    return o;
}

// Tries three places in order: the environment variable, the bundle folder beside the program,
// then the built-in name. Only the second is checked for existence; a wrong path from the others
// shows up when the host loads it.
std::string defaultPlugin(const char* argv0) {
    if (const char* env = std::getenv("BRONDEL_PLUGIN"); env && *env) return env;
    // Beside the build's bundle folder: <build>/bin/brondel-render and <build>/Brondel/Brondel.so.
    std::error_code ec;
    // On Linux this link names the running binary even when the shell found it through PATH and
    // argv[0] holds no folder. Where the link cannot be read, argv[0] has to do.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe = argv0;
    std::filesystem::path beside = exe.parent_path().parent_path() / "Brondel" / "Brondel.so";
    if (std::filesystem::exists(beside, ec)) return beside.string();
    return BRONDEL_DEFAULT_PLUGIN;
}

// Draws a 40-character bar on stderr, called by renderMidi() through a lambda in main(). It
// redraws only when the whole percentage changes, so frequent calls cost little.
class ProgressBar {
public:
    explicit ProgressBar(bool on) : on_(on) {}
    void operator()(double done, double total) {
        if (!on_ || total <= 0) return;
        // Truncated, so 100% shows only once done reaches total. With done 30 and total 90 this
        // gives 33, and 33 * 40 / 100 fills 13 characters, leaving 27 blank.
        int percent = static_cast<int>(100.0 * done / total);
        if (percent == last_) return;
        last_ = percent;
        int filled = percent * 40 / 100;
        // The precision in %.*s takes the first `filled` marks of the string, and %*s pads an
        // empty string to the remaining width. The \r goes back to the start of the line, so each
        // bar overwrites the one before.
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                     40 - filled, "", percent);
        std::fflush(stderr);
    }
    void finish() {
        // Wipes the bar's line so the next message starts clean. When nothing was drawn, no escape
        // sequence is sent either.
        if (on_ && last_ >= 0) std::fputs("\r\033[K", stderr);
    }

private:
    bool on_;
    // The percentage on screen; -1 until the first draw, so that 0% counts as a change and is
    // drawn.
    int last_ = -1;
};

} // namespace

// Runs the cheap checks first (MIDI file, length, output name) and only then loads the plug-in,
// sets it up, renders and commits the file. Failures inside the try block arrive as exceptions and
// end in status 1.
int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    try {
        // Tested before anything else, so --measure wins over --info and a MIDI file, and no
        // plug-in is loaded.
        if (!o.measure.empty()) {
            int channels = 0, rate = 0;
            std::vector<float> audio = tools::readInterleaved(o.measure, channels, rate);
            tools::Levels l = tools::measure(audio);
            std::error_code ec;
            std::string where = std::filesystem::absolute(o.measure, ec).string();
            // The samples are interleaved, so the length divides by channels as well as by rate:
            // 88200 values in 2 channels at 44100 Hz last 1 second.
            std::printf("%s\n  length %.2f s (%d channel%s, %d Hz)\n  peak   %.1f dBFS\n  RMS    %.1f dBFS\n",
                        where.c_str(), double(audio.size()) / channels / rate, channels,
                        channels == 1 ? "" : "s", rate, tools::toDb(l.peak), tools::toDb(l.rms));
            return 0;
        }
        std::string plugin = o.plugin.empty() ? defaultPlugin(argv[0]) : o.plugin;
        // Read the MIDI file before loading the plug-in, so a bad file fails fast.
        tools::MidiFile midi;
        // With --info a MIDI file on the command line is ignored, and midi stays empty.
        if (!o.midi.empty() && !o.info) {
            midi = tools::readMidiFile(o.midi);
            if (!o.quiet)
                for (const auto& w : midi.warnings)
                    std::fprintf(stderr, "brondel-render: %s: %s\n", o.midi.c_str(), w.c_str());
        }
        if (!o.info) {
            double length = midi.lengthSeconds();
            // Compares the MIDI part alone; the tail comes on top of --max-length.
            if (length > o.maxLength)
                throw tools::ToolError("'" + o.midi + "' plays for " + tools::durationText(length) +
                                       ", longer than --max-length " + tools::durationText(o.maxLength) +
                                       ": give a larger --max-length to render it");
            if (!o.quiet)
                std::printf("%s: %s of MIDI, then up to %s of tail\n", o.midi.c_str(),
                            tools::durationText(length).c_str(), tools::durationText(o.tail).c_str());
        }
        std::string output = o.output;
        if (!o.info && output.empty())
            output = std::filesystem::path(o.midi).replace_extension(".wav").string();
        // parse() has let only three words through, so the last case can only be pcm24.
        tools::SampleFormat format = o.format == "pcm16"   ? tools::SampleFormat::Pcm16
                                     : o.format == "float" ? tools::SampleFormat::Float
                                                           : tools::SampleFormat::Pcm24;
        if (!o.info) {
            std::string ext = tools::lowerSuffix(output);
            if (ext != ".wav" && ext != ".flac")
                throw tools::ToolError("output '" + output + "' must end in .wav or .flac");
            if (ext == ".flac" && format == tools::SampleFormat::Float)
                throw tools::ToolError("output '" + output + "': FLAC holds pcm16 or pcm24, not float");
            // Hands over the files this run reads along with the output path; the bank is empty
            // when none was given. Done before the plug-in loads, so a refusal does not cost a
            // render.
            tools::checkOutputPath(output, {o.midi, o.bank, plugin}, tools::FileKind::Audio, o.force);
        }

        // Lives inside the try block, so an exception closes the plug-in and unloads its library
        // before the error is printed. The writer is declared later and therefore goes first.
        tools::VstHost host;
        host.load(plugin);
        host.setup(o.rate, o.block);
        // The order matters: the bank brings in the programs, one of them is selected, and the
        // layers and settings then change that program. Repeated options are applied in the order
        // they were typed.
        tools::loadBankAndProgram(host, o.bank, o.program);
        for (const auto& l : o.layers) tools::applyLayer(host, plugin, l);
        for (const auto& s : o.sets) tools::applySetting(host, s);

        if (!o.info)
            for (const std::string& w : tools::silenceWarnings(host, plugin))
                std::fprintf(stderr, "brondel-render: warning: %s\n", w.c_str());
        // Comes after the bank, program, layers and settings, so the description shows the plug-in
        // as those options leave it.
        if (o.info) {
            std::fputs(tools::describePlugin(host, plugin).c_str(), stdout);
            return 0;
        }

        tools::RenderSettings settings;
        settings.sampleRate = o.rate;
        settings.blockSize = o.block;
        settings.tailSeconds = o.tail;
        // Without --silence the limit equals the tail, so silence cannot end the tail early. The
        // 0.001 keeps the limit above zero with --tail 0.
        settings.silenceSeconds = o.silence > 0 ? o.silence : std::max(o.tail, 0.001);
        // Decibels to a factor: 0 dB gives 1, and -6 dB gives 10^-0.3, about 0.5.
        settings.gain = static_cast<float>(std::pow(10.0, o.gainDb / 20.0));
        // A plug-in with a single output gives a mono file.
        const int channels = std::min(settings.channels, host.effect()->numOutputs);
        tools::AudioWriter writer(output, channels, static_cast<int>(o.rate), format);
        // A bar sent to a log file would leave only carriage returns and partial lines, so it
        // needs a terminal on stderr.
        ProgressBar bar(!o.quiet && isatty(STDERR_FILENO));
        // Audio goes to the writer as it is rendered, through the first lambda, and progress to
        // the bar through the second. Both capture locals by reference, which is sound because
        // they are used only during this call.
        const tools::RenderResult result = tools::renderMidi(
            host, midi, settings, [&](const float* data, std::int64_t frames) { writer.write(data, frames); },
            [&](double d, double t) { bar(d, t); });
        bar.finish();
        // Comes before the summary: if it throws, "wrote" is never printed and the exit status is
        // 1.
        writer.commit();
        const tools::WrittenLevels& l = writer.levels();
        if (!o.quiet) {
            double seconds = double(writer.frames()) / o.rate;
            std::printf("wrote %s: %s, %d channel%s, %d Hz, %s, peak %.1f dBFS, RMS %.1f dBFS\n",
                        output.c_str(), tools::durationText(seconds).c_str(), channels,
                        channels == 1 ? "" : "s", static_cast<int>(o.rate), o.format.c_str(),
                        tools::toDb(l.peak), tools::toDb(l.rms()));
        }
        if (result.dropouts > 0)
            std::fprintf(stderr,
                         "brondel-render: warning: %lld window%s of samples streamed from disk came too late "
                         "and played as silence\n",
                         static_cast<long long>(result.dropouts), result.dropouts == 1 ? "" : "s");
        // A peak of 1e-5 is 20 * log10(1e-5) = -100 dBFS. Like the other warnings here, this
        // leaves the exit status at 0.
        if (l.peak < 1e-5)
            std::fprintf(
                stderr,
                "brondel-render: warning: the whole render is silent (its peak is below -100 dBFS)\n");
        if (l.clipped > 0) {
            // The suggested gain rounds the overshoot up to a whole dB. At the default gain, a
            // peak of +3.2 dBFS suggests -4, where -3 would still leave 0.2 dB too much.
            double over = tools::toDb(l.peakBefore);
            if (format == tools::SampleFormat::Float)
                std::fprintf(
                    stderr,
                    "brondel-render: warning: %lld samples are above full scale (peak %+.1f dBFS); the "
                    "float file keeps them, but they clip when played: lower the level with --gain %.0f\n",
                    static_cast<long long>(l.clipped), over, -std::ceil(over));
            else
                std::fprintf(
                    stderr,
                    "brondel-render: warning: %lld samples were clipped at 0 dBFS (the plug-in's peak "
                    "was %+.1f dBFS); use --format float to keep them, or lower the level with "
                    "--gain %.0f\n",
                    static_cast<long long>(l.clipped), over, -std::ceil(over));
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brondel-render: %s\n", e.what());
        return 1;
    }
}
