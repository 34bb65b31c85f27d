// brondel-play: the instrument played live. Through JACK its process call runs in the server's
// real-time thread with a MIDI input port and two audio outputs; through ALSA (the default) it reads
// the sequencer and writes the default playback device from a thread of its own.
#include "Library.h"
#include "Render.h"
#include "VstHost.h"
#include "common/ToolError.h"
#include "common/Version.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef BRONDEL_DEFAULT_PLUGIN
// defaultPlugin falls back on this name last. A build that defines the macro itself keeps its own
// path.
#define BRONDEL_DEFAULT_PLUGIN "Brondel.so"
#endif

namespace {

const char* const kUsage =
    "usage: brondel-play [--jack | --alsa] [options]\n"
    "\n"
    "Plays the instrument live from MIDI until Ctrl-C.\n"
    "\n"
    "      --jack            a JACK client \"brondel-play\": MIDI in \"midi_in\", audio \"out_L\", "
    "\"out_R\";\n"
    "                        the instrument runs in the server's real-time thread\n"
    "      --alsa            the ALSA sequencer port \"brondel-play\" in, the default device out\n"
    "                        (the default)\n"
    "      --connect         (JACK) connect the outputs to the first two playback ports\n"
    "      --device NAME     (ALSA) the playback device (default \"default\")\n"
    "  -p, --plugin FILE     the plug-in binary (default: the Brondel.so of the build's bundle folder)\n"
    "      --program N       select program N\n"
    "      --bank FILE       load a .fxb bank (or a .fxp program into the selected program)\n"
    "      --layer L=PATH    play the sound set PATH on layer L (A to D) (repeatable)\n"
    "      --set NAME=VALUE  set a parameter, by a value 0..1 or by its display text (repeatable)\n"
    "      --editor          open the plug-in's editor window when it has one\n"
    "      --seconds S       stop after S seconds\n"
    "  -q, --quiet           print nothing but errors and the final report\n"
    "      --version         the tool's version\n"
    "  -h, --help            this text\n";

// An empty plugin means that defaultPlugin is asked, program -1 that no program was given, and
// seconds 0 that there is no time limit. sets and layers keep the order of the command line, so of
// two settings for one parameter the later one holds.
struct Options {
    bool jack = false, connect = false, editor = false, quiet = false;
    std::string plugin, bank, device = "default";
    int program = -1;
    double seconds = 0;
    std::vector<std::string> sets, layers;
};

// Set by the signal handler and polled by both play loops, which then shut down in their normal
// order.
std::atomic<bool> stopRequested{false};
// The handler does no more than set the flag: printing or closing audio from inside a signal
// handler is not allowed, and the loops do both once they see it.
extern "C" void onStop(int) {
    stopRequested.store(true);
}

// Exit status 2 marks a wrong command line, while main returns 1 for a failure later on. Only
// parse calls this, before the host exists, so leaving through exit skips no clean-up of audio or
// plug-in.
[[noreturn]] void usageError(const std::string& what) {
    std::fprintf(stderr, "brondel-play: %s\n\n%s", what.c_str(), kUsage);
    std::exit(2);
}

// One pass from left to right, where a later option overrides an earlier one: "--jack --alsa" ends
// with ALSA. --layer and --set add to their lists instead.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves the loop's own index past it, so the value is not read
        // as an option again. It is taken even when it starts with a dash: "--device -q" names a
        // device "-q".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--version") {
            tools::printVersion("brondel-play");
            std::exit(0);
        } else if (a == "--jack") {
            o.jack = true;
        } else if (a == "--alsa") {
            o.jack = false;
        } else if (a == "--connect") {
            o.connect = true;
        } else if (a == "--device") {
            o.device = value();
        } else if (a == "-p" || a == "--plugin") {
            o.plugin = value();
        } else if (a == "--program") {
            std::string v = value();
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            // The empty text needs its own test, because strtol would stop at its terminating zero
            // and pass it as program 0. *end catches trailing text such as "12x", and the upper
            // bound keeps the cast to int in range. Whether the plug-in has that program is
            // checked later, by selectProgram.
            if (v.empty() || *end || n < 0 || n > 1000000) usageError("--program needs a program number");
            o.program = static_cast<int>(n);
        } else if (a == "--bank") {
            o.bank = value();
        } else if (a == "--layer") {
            o.layers.push_back(value());
        } else if (a == "--set") {
            o.sets.push_back(value());
        } else if (a == "--editor") {
            o.editor = true;
        } else if (a == "--seconds") {
            std::string v = value();
            char* end = nullptr;
            o.seconds = std::strtod(v.c_str(), &end);
            // Written as !(x > 0) so that a NaN, which strtod accepts as text, is refused too; x
            // <= 0 would let it through.
            if (v.empty() || *end || !(o.seconds > 0)) usageError("--seconds needs a positive number");
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else {
            usageError("unknown option " + a);
        }
    }
    return o;
}

std::string defaultPlugin() {
    // The environment goes before the bundle folder and the built-in name. A variable set to
    // nothing counts as unset.
    if (const char* env = std::getenv("BRONDEL_PLUGIN"); env && *env) return env;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Two steps up from the binary: /x/build/tools/brondel-play leads to
    // /x/build/Brondel/Brondel.so, whatever the working directory is.
    std::filesystem::path beside = exe.parent_path().parent_path() / "Brondel" / "Brondel.so";
    // ec is tested first: when the link could not be read, exe is empty and beside would be a
    // relative path, looked up in the working directory.
    if (!ec && std::filesystem::exists(beside, ec)) return beside.string();
    return BRONDEL_DEFAULT_PLUGIN;
}

// What the real-time side tells the rest: written there, read by the main thread.
struct Counters {
    // Relaxed access is enough for these, as each is a number on its own and no other data is
    // published through it.
    std::atomic<long long> blocks{0}, late{0}, xruns{0}, longestNs{0};
};

// Copies at most three bytes; the rest stay zero from the initialiser, so a two-byte program
// change C0 05 becomes C0 05 00. offset counts frames from the start of the block. Both callers
// have already refused system messages and anything longer than three bytes.
vst::VstMidiEvent midiEvent(const unsigned char* data, std::size_t size, int offset) {
    vst::VstMidiEvent m{};
    m.type = vst::kVstMidiType;
    m.byteSize = sizeof m;
    m.deltaFrames = offset;
    m.flags = 1; // played live
    for (std::size_t i = 0; i < 3 && i < size; ++i) m.midiData[i] = static_cast<char>(data[i]);
    return m;
}

// ---- JACK ----

struct JackPlayer {
    jack_client_t* client = nullptr;
    jack_port_t *midiIn = nullptr, *outL = nullptr, *outR = nullptr;
    tools::VstHost* host = nullptr;
    // A member of fixed size, so that collecting a block's events needs no memory from the heap.
    vst::VstMidiEvent events[tools::VstHost::kMaxRealtimeEvents];
    // Frames rendered so far. Only run changes it, so it needs no atomic.
    double position = 0;
    double periodNs = 0;
    Counters counters;

    // JACK takes a plain function and a pointer, so this passes the call on to the object. The
    // result must be zero: JACK removes a client whose process call returns anything else.
    static int process(jack_nframes_t frames, void* self) {
        return static_cast<JackPlayer*>(self)->run(frames);
    }
    static int xrun(void* self) {
        static_cast<JackPlayer*>(self)->counters.xruns.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    // The server's real-time thread: nothing here allocates, locks or touches a file.
    int run(jack_nframes_t frames) {
        // The measured time covers the whole call: collecting the events, fetching the buffers and
        // rendering.
        auto start = std::chrono::steady_clock::now();
        // JACK's port buffers are valid for the current cycle only, so all three are fetched anew
        // in every call.
        void* midi = jack_port_get_buffer(midiIn, frames);
        int count = 0;
        const jack_nframes_t n = jack_midi_get_event_count(midi);
        for (jack_nframes_t i = 0; i < n && count < tools::VstHost::kMaxRealtimeEvents; ++i) {
            jack_midi_event_t ev;
            // An event of size zero has no status byte for the next test to read, and one above
            // three bytes does not fit a VstMidiEvent.
            if (jack_midi_event_get(&ev, midi, i) != 0 || ev.size == 0 || ev.size > 3) continue;
            if ((ev.buffer[0] & 0xF0) == 0xF0) continue; // system messages are not for the instrument
            // ev.time is the frame within this period, so a note keeps its place inside the block.
            events[count++] = midiEvent(ev.buffer, ev.size, static_cast<int>(ev.time));
        }
        auto* left = static_cast<float*>(jack_port_get_buffer(outL, frames));
        auto* right = static_cast<float*>(jack_port_get_buffer(outR, frames));
        tools::Transport t;
        t.samplePos = position;
        // At 120 BPM two quarters pass each second: position 24000 at 48000 Hz is 0.5 s, which
        // gives quarter 1.0.
        t.ppqPos = position / host->sampleRate() * 2.0; // 120 BPM: the server gives no tempo
        t.changed = position == 0;
        // left and right are the port buffers themselves, so no copy follows.
        host->processRealtime(events, count, static_cast<int>(frames), t, left, right);
        position += frames;
        counters.blocks.fetch_add(1, std::memory_order_relaxed);
        long long ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
        // Load, compare and store without an atomic exchange is enough here, since run is the only
        // writer.
        if (ns > counters.longestNs.load(std::memory_order_relaxed))
            counters.longestNs.store(ns, std::memory_order_relaxed);
        if (double(ns) > periodNs) counters.late.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
};

// Everything slow, such as loading banks and checking files, happens before jack_activate; from
// then on process is called from the server's thread while this one only idles and waits.
int runJack(tools::VstHost& host, const Options& o, const std::string& plugin) {
    JackPlayer p;
    p.host = &host;
    jack_status_t status;
    // JackNoStartServer keeps the library from launching a server by itself, so a null client is
    // the answer when none is running.
    p.client = jack_client_open("brondel-play", JackNoStartServer, &status);
    if (!p.client)
        throw tools::ToolError("no JACK server is running (start one, e.g. with qjackctl or jackd)");
    const double rate = jack_get_sample_rate(p.client);
    const int maxBlock = static_cast<int>(jack_get_buffer_size(p.client));
    // The server may change the period later; the instrument is prepared for the largest usual one.
    host.setup(rate, std::max(maxBlock, 4096));
    // Bank and program come first because the layers and settings below change the program that is
    // current; selecting another one afterwards would leave those changes behind.
    tools::loadBankAndProgram(host, o.bank, o.program);
    for (const auto& l : o.layers) tools::applyLayer(host, plugin, l);
    for (const auto& s : o.sets) tools::applySetting(host, s);
    // Asked after the layers are applied, so a sound set given with --layer counts.
    for (const auto& w : tools::silenceWarnings(host, plugin))
        std::fprintf(stderr, "brondel-play: warning: %s\n", w.c_str());
    // The time one block may take: 256 frames at 48000 Hz give about 5.33 ms.
    p.periodNs = 1e9 * maxBlock / rate;
    p.midiIn = jack_port_register(p.client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    p.outL = jack_port_register(p.client, "out_L", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    p.outR = jack_port_register(p.client, "out_R", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!p.midiIn || !p.outL || !p.outR) throw tools::ToolError("JACK refused the ports");
    // Both callbacks must be in place before the client is activated.
    jack_set_process_callback(p.client, &JackPlayer::process, &p);
    jack_set_xrun_callback(p.client, &JackPlayer::xrun, &p);
    // Before jack_activate, because the first process call may come at once on the other thread.
    host.start();
    if (jack_activate(p.client) != 0) throw tools::ToolError("JACK refused to start the client");
    // Ports can be connected only once the client is active, so this stands after jack_activate.
    if (o.connect) {
        // To JACK a playback port is an input, since it takes sound in; the result is null when
        // nothing matches.
        const char** ports =
            jack_get_ports(p.client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
        if (ports) {
            if (ports[0]) jack_connect(p.client, jack_port_name(p.outL), ports[0]);
            // The list ends with a null, so ports[1] may be read only when ports[0] is not null.
            // With a single playback port only the left output is connected.
            if (ports[0] && ports[1]) jack_connect(p.client, jack_port_name(p.outR), ports[1]);
            jack_free(ports);
        }
    }
    if (!o.quiet)
        std::printf("brondel-play: playing through JACK at %.0f Hz, %d frames: %s, %s, %s\n", rate, maxBlock,
                    jack_port_name(p.midiIn), jack_port_name(p.outL), jack_port_name(p.outR));
    std::fflush(stdout);
    auto begin = std::chrono::steady_clock::now();
    // Audio runs elsewhere, so this loop's short sleep only sets how soon a stop is noticed and
    // how often the plug-in idles.
    while (!stopRequested.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        host.idle(); // the user-interface side, as a host's timer does
        if (o.seconds > 0 &&
            std::chrono::steady_clock::now() - begin >= std::chrono::duration<double>(o.seconds))
            break;
    }
    // The client goes first: once it is deactivated, process runs no more, so the host can be
    // stopped and the counters hold their final values.
    jack_deactivate(p.client);
    jack_client_close(p.client);
    host.stop();
    std::printf(
        "brondel-play: %lld blocks, %lld xruns reported by the server, %lld blocks took longer than their "
        "period (longest %.3f ms of %.3f ms), %d events dropped\n",
        p.counters.blocks.load(), p.counters.xruns.load(), p.counters.late.load(),
        double(p.counters.longestNs.load()) / 1e6, p.periodNs / 1e6, host.droppedEvents());
    return 0;
}

// ---- ALSA ----

int runAlsa(tools::VstHost& host, const Options& o, const std::string& plugin) {
    // Unlike the JACK side, one thread does it all here: it empties the MIDI queue, renders a
    // period, writes it, and now and then lets the plug-in idle.
    snd_seq_t* seq = nullptr;
    // Non-blocking, because the same thread feeds the audio device: a blocking read would hold up
    // the sound until the next key press.
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0)
        throw tools::ToolError("the ALSA sequencer cannot be opened (is the snd-seq module loaded?)");
    snd_seq_set_client_name(seq, "brondel-play");
    int port =
        snd_seq_create_simple_port(seq, "midi in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, o.device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
        snd_seq_close(seq);
        throw tools::ToolError("the ALSA device '" + o.device + "' cannot be opened: " + snd_strerror(err));
    }
    const unsigned rate = 48000, period = 256;
    // The 1 allows ALSA to resample, so hardware without 48 kHz can still be used. The last value
    // is the latency in microseconds: 20000 is 960 frames, or 3.75 periods.
    err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 1, 20000);
    if (err < 0) {
        // No destructor owns the two handles, so they are closed by hand before the throw.
        snd_pcm_close(pcm);
        snd_seq_close(seq);
        throw tools::ToolError("the ALSA device '" + o.device +
                               "' refuses 48 kHz stereo float: " + snd_strerror(err));
    }
    host.setup(rate, period);
    tools::loadBankAndProgram(host, o.bank, o.program);
    for (const auto& l : o.layers) tools::applyLayer(host, plugin, l);
    for (const auto& s : o.sets) tools::applySetting(host, s);
    for (const auto& w : tools::silenceWarnings(host, plugin))
        std::fprintf(stderr, "brondel-play: warning: %s\n", w.c_str());
    host.start();
    if (!o.quiet)
        std::printf("brondel-play: playing through ALSA device '%s' at %u Hz; MIDI to sequencer port %d:%d\n",
                    o.device.c_str(), rate, snd_seq_client_id(seq), port);
    std::fflush(stdout);
    std::vector<vst::VstMidiEvent> events(tools::VstHost::kMaxRealtimeEvents);
    std::vector<float> left(period), right(period), interleaved(2 * period);
    snd_midi_event_t* decoder = nullptr;
    snd_midi_event_new(64, &decoder);
    // Turns running status off, so that each decoded message starts with its status byte.
    // Otherwise the second of two notes could arrive as data bytes alone, and the test of bytes[0]
    // in the loop would look at a note number.
    snd_midi_event_no_status(decoder, 1);
    double position = 0;
    long long underruns = 0, blocks = 0;
    auto begin = std::chrono::steady_clock::now();
    while (!stopRequested.load()) {
        int count = 0;
        snd_seq_event_t* ev = nullptr;
        // Reads until the queue is empty, which shows as a negative result. Events past the
        // array's capacity are still taken out, but not stored.
        while (snd_seq_event_input(seq, &ev) >= 0 && ev) {
            unsigned char bytes[16];
            long n = snd_midi_event_decode(decoder, bytes, sizeof bytes, ev);
            // A negative n means an event with no MIDI bytes, such as a subscription notice. Those
            // kept get offset 0, so notes start on block boundaries, 256 frames or about 5.3 ms
            // apart.
            if (n > 0 && n <= 3 && (bytes[0] & 0xF0) != 0xF0 && count < int(events.size()))
                events[std::size_t(count++)] = midiEvent(bytes, std::size_t(n), 0);
        }
        tools::Transport t;
        t.samplePos = position;
        t.ppqPos = position / rate * 2.0;
        t.changed = position == 0;
        host.processRealtime(events.data(), count, int(period), t, left.data(), right.data());
        // Left goes to the even places and right to the odd ones, as the interleaved access mode
        // set above requires.
        for (unsigned i = 0; i < period; ++i) interleaved[2 * i] = left[i], interleaved[2 * i + 1] = right[i];
        // Blocks until the device has room, which is what paces the loop.
        snd_pcm_sframes_t w = snd_pcm_writei(pcm, interleaved.data(), period);
        if (w < 0) {
            ++underruns;
            // Makes the stream ready for writing again after an error. The period that failed is
            // not written a second time, and position moves on regardless.
            snd_pcm_recover(pcm, int(w), 1);
        }
        position += period;
        // Eight periods are about 43 ms. idle runs between two writes, so the time it takes comes
        // out of the 20 ms of latency.
        if (++blocks % 8 == 0) host.idle();
        if (o.seconds > 0 &&
            std::chrono::steady_clock::now() - begin >= std::chrono::duration<double>(o.seconds))
            break;
    }
    snd_midi_event_free(decoder);
    // Waits until the queued periods have been played, so the end of the sound is not cut off.
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    snd_seq_close(seq);
    host.stop();
    std::printf("brondel-play: %lld blocks, %lld underruns\n", blocks, underruns);
    return 0;
}

// The plug-in's own editor in a window of ours, when it reports one.
void reportEditor(tools::VstHost& host) {
    if (!(host.effect()->flags & vst::effFlagsHasEditor)) {
        std::fprintf(stderr, "brondel-play: the plug-in reports no editor window; playing without one\n");
        return;
    }
    std::fprintf(stderr, "brondel-play: --editor: opening the plug-in's editor needs a window of this host, "
                         "which is not built yet; playing without it\n");
}

} // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    // Installed before the plug-in loads: a Ctrl-C during loading sets the flag, and the play loop
    // ends at its first test.
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    try {
        std::string plugin = o.plugin.empty() ? defaultPlugin() : o.plugin;
        tools::VstHost host;
        host.load(plugin);
        if (o.editor) reportEditor(host);
        return o.jack ? runJack(host, o, plugin) : runAlsa(host, o, plugin);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brondel-play: %s\n", e.what());
        return 1;
    }
}
