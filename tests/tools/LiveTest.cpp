// brondel-play live through JACK, against a server on the dummy back end started here: MIDI from a
// client of the test, its output recorded and compared with the same events rendered offline.
#include "Render.h"
#include "VstHost.h"
#include "common/FileIo.h"
#include "support/TempDir.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Tests brondel-play as a separate process on a private JACK server, with a JACK client in the
// test feeding it MIDI. One test records the audio that comes back and compares it with offline
// renders of the same events through VstHost; the other plays dense MIDI for a minute and reads
// the player's report from its log. Both follow one order: start the server, open and activate the
// client, start the player, wait for its ports, then connect. The realtime callbacks share state
// with the test thread, so buffers and notes are filled before activation and read after
// deactivation.
constexpr int kRate = 48000, kPeriod = 256;

// An empty result means no server is installed, and the tests then skip instead of failing.
std::string jackd() {
    for (const char* p : {"/usr/bin/jackd", "/usr/local/bin/jackd"})
        if (fs::exists(p)) return p;
    return "";
}

// Runs args[0] as a child with stdout and stderr in the log file. execv does not search PATH, so
// args[0] must be a path. If it fails the child leaves through _exit with 127, without running the
// test process's exit handlers. A failed fork returns -1, which stop() ignores.
pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> argv;
        // execv wants non-const pointers. They point into args, which outlives the call, and the
        // list must end with a null pointer.
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Asks politely, polls for about 2 s, then kills and reaps the child so that no zombie remains.
// The guard matters: kill() with 0 or -1 would signal a whole group of processes.
void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

// A server of our own, by a name no other test or user has. Synchronous, with a long client timeout:
// on a loaded machine a late cycle then waits instead of being dropped, so the comparison measures the
// instrument and not the scheduler.
struct Server {
    pid_t pid = -1;
    std::string name;
    explicit Server(const std::string& log) {
        // The process id keeps parallel runs apart. Putting the name in the environment leads both
        // this test's clients and the spawned player, which inherits it, to this server.
        name = "brondel-test-" + std::to_string(::getpid());
        ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        // The two -r flags differ: before -d the flag turns realtime scheduling off, after it the
        // flag sets the dummy driver's sample rate.
        pid = spawn({jackd(), "-n", name, "-r", "-S", "-t", "10000", "-d", "dummy", "-r",
                     std::to_string(kRate), "-p", std::to_string(kPeriod)},
                    log);
    }
    ~Server() { stop(pid); }
};

// cycle counts from the moment the recorder is armed; offset is a frame within that period and
// must stay below kPeriod.
struct Note {
    int cycle, offset;
    unsigned char bytes[3];
};

// Sends the notes from the first cycle after it is connected, and records what comes back.
struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t *midiOut = nullptr, *inL = nullptr, *inR = nullptr;
    std::vector<Note> notes;
    std::vector<float> left, right;
    // Set by the test thread once the connections stand; until then the callback only clears its
    // MIDI buffer.
    std::atomic<bool> armed{false};
    // The last cycle fully recorded, -1 before the first. Only the callback writes it.
    std::atomic<int> cycle{-1};
    // How many cycles to record; left and right must already hold cycles * kPeriod samples.
    int cycles = 0;

    static int process(jack_nframes_t frames, void* self) {
        auto& r = *static_cast<Recorder*>(self);
        void* midi = jack_port_get_buffer(r.midiOut, frames);
        // Needed in every cycle, also when nothing is sent, since the port buffer does not start
        // out empty by itself.
        jack_midi_clear_buffer(midi);
        if (!r.armed.load()) return 0;
        int c = r.cycle.load() + 1;
        if (c >= r.cycles) return 0;
        // JACK takes events in time order, so notes of the same cycle must be listed by rising
        // offset.
        for (const Note& n : r.notes)
            if (n.cycle == c) jack_midi_event_write(midi, jack_nframes_t(n.offset), n.bytes, 3);
        auto* l = static_cast<float*>(jack_port_get_buffer(r.inL, frames));
        auto* rr = static_cast<float*>(jack_port_get_buffer(r.inR, frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            // The index assumes that frames equals kPeriod, which the test asserts before it
            // activates the client.
            r.left[std::size_t(c) * kPeriod + i] = l[i];
            r.right[std::size_t(c) * kPeriod + i] = rr[i];
        }
        // Stored after the samples, so a reader who sees cycle c also finds its audio in place.
        r.cycle.store(c);
        return 0;
    }
};

// The server needs time to come up, so this retries for about 5 s. JackNoStartServer keeps an
// early attempt from launching another server.
jack_client_t* openClient(const char* name) {
    for (int i = 0; i < 500; ++i) {
        jack_status_t status;
        if (jack_client_t* c = jack_client_open(name, JackNoStartServer, &status)) return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

} // namespace

TEST(LivePlay, JackOutputMatchesTheOfflineRenderOfTheSameEvents) {
    if (jackd().empty()) GTEST_SKIP() << "jackd is not installed (scripts/setup installs it)";
    testsupport::TempDir dir;
    // Declared after dir, so the server is stopped before the folder with its log goes away.
    Server server(dir.str() + "/jackd.log");
    Recorder rec;
    rec.client = openClient("recorder");
    ASSERT_NE(rec.client, nullptr) << "the dummy JACK server did not start";
    ASSERT_EQ(int(jack_get_buffer_size(rec.client)), kPeriod);
    // The first note falls on frame 5 * 256 + 17 = 1297. Offsets 0 and 255 cover the first and
    // last frame of a period.
    rec.notes = {{5, 17, {0x90, 40, 100}},
                 {60, 100, {0x80, 40, 0}},
                 {80, 0, {0x90, 47, 70}},
                 {81, 255, {0xB0, 1, 90}},
                 {130, 200, {0x80, 47, 0}}};
    rec.cycles = 250;
    // Sized before activation, because the realtime callback writes by index and must not
    // allocate.
    rec.left.assign(std::size_t(rec.cycles) * kPeriod, 0.f);
    rec.right = rec.left;
    rec.midiOut = jack_port_register(rec.client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    rec.inL = jack_port_register(rec.client, "in_L", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    rec.inR = jack_port_register(rec.client, "in_R", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(rec.client, &Recorder::process, &rec);
    ASSERT_EQ(jack_activate(rec.client), 0);

    ::setenv("BRONDEL_DATA_HOME", (dir.str() + "/nodata").c_str(), 1);
    const std::string plugin = std::string(BRONDEL_BUNDLE) + "/Brondel.so";
    pid_t play = spawn({BRONDEL_PLAY_EXE, "--jack", "--plugin", plugin, "--program", "3", "--quiet"},
                       dir.str() + "/play.log");
    bool ports = false;
    // Waits up to about 10 s for the player to load the plug-in and register its ports.
    for (int i = 0; i < 1000 && !ports; ++i) {
        ports = jack_port_by_name(rec.client, "brondel-play:midi_in") &&
                jack_port_by_name(rec.client, "brondel-play:out_R");
        if (!ports) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ports) << "brondel-play did not register its ports";
    // The ports exist before the client is active, and connect only once it is.
    int connected = -1;
    for (int i = 0; i < 500 && connected != 0; ++i) {
        connected = jack_connect(rec.client, "recorder:midi_out", "brondel-play:midi_in");
        if (connected != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(connected, 0);
    ASSERT_EQ(jack_connect(rec.client, "brondel-play:out_L", "recorder:in_L"), 0);
    ASSERT_EQ(jack_connect(rec.client, "brondel-play:out_R", "recorder:in_R"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rec.armed.store(true);
    // 250 periods last about 1.3 s; the wait allows roughly 10 s before a stalled server is
    // reported.
    for (int i = 0; i < 1000 && rec.cycle.load() + 1 < rec.cycles; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(rec.cycle.load() + 1, rec.cycles) << "the server stopped running cycles";
    // After this the callback no longer runs, so the recorded buffers can be read without a race.
    jack_deactivate(rec.client);
    jack_client_close(rec.client);
    stop(play);

    // The same events offline, block by block. The live instrument ran for a while before the recorder
    // was armed: glides that follow a program change have ended there, and its control tick (every
    // 120 frames) stands at a phase that depends on how long it ran. So the offline render runs ahead
    // too, by each of the 15 lengths that give the tick's phases against 256-frame blocks.
    const std::string pluginPath = plugin;
    auto offline = [&](int preroll, std::vector<float>& refL, std::vector<float>& refR) {
        // A new host for each render, so no voice or controller state carries over from the
        // previous preroll.
        tools::VstHost host;
        host.load(pluginPath);
        host.setup(kRate, 4096); // as brondel-play prepares the plug-in, for periods up to 4096
        host.dispatch(vst::effSetProgram, 0, 3);
        host.start();
        // The output of these blocks is dropped; only the instrument's internal time moves on.
        for (int c = 0; c < preroll; ++c) host.processBlock({}, kPeriod, tools::Transport{});
        for (int c = 0; c < rec.cycles; ++c) {
            std::vector<vst::VstMidiEvent> events;
            for (const Note& n : rec.notes)
                if (n.cycle == c) {
                    vst::VstMidiEvent m{};
                    m.type = vst::kVstMidiType;
                    m.byteSize = sizeof m;
                    m.deltaFrames = n.offset;
                    for (int i = 0; i < 3; ++i) m.midiData[i] = static_cast<char>(n.bytes[i]);
                    events.push_back(m);
                }
            host.processBlock(events, kPeriod, tools::Transport{});
            // Copies just the first kPeriod samples, as the host was set up for blocks of up to
            // 4096.
            refL.insert(refL.end(), host.outputs()[0].begin(), host.outputs()[0].begin() + kPeriod);
            refR.insert(refR.end(), host.outputs()[1].begin(), host.outputs()[1].begin() + kPeriod);
        }
        host.stop();
    };
    auto onset = [](const std::vector<float>& x) {
        for (std::size_t i = 0; i < x.size(); ++i)
            if (std::fabs(x[i]) > 1e-4f) return long(i);
        return -1L;
    };
    double closest = 1e9, peak = 0;
    // Each block moves the tick by 256 mod 120 = 16 frames. Steps of 16 modulo 120 return after 15
    // blocks, so 15 consecutive prerolls meet every phase the live run can have.
    for (int preroll = 400; preroll < 415; ++preroll) {
        std::vector<float> refL, refR;
        offline(preroll, refL, refR);
        const long a = onset(refL), b = onset(rec.left);
        // Sound before frame 1297 would mean something other than the first note is playing.
        ASSERT_GE(a, 5 * kPeriod + 17);
        ASSERT_GE(b, a) << "the live output is silent";
        // Live audio comes back later than it was asked for. Onsets at 1300 offline and 1556 live
        // give a shift of 256, one period.
        const long shift = b - a;
        ASSERT_EQ(shift % kPeriod, 0) << "latency is whole periods; events keep their offsets";
        double worst = 0;
        // The shift cuts the end of the comparison so that the live index stays inside the
        // recording.
        for (long i = 0; i + shift < long(rec.left.size()); ++i) {
            worst =
                std::max({worst, double(std::fabs(rec.left[std::size_t(i + shift)] - refL[std::size_t(i)])),
                          double(std::fabs(rec.right[std::size_t(i + shift)] - refR[std::size_t(i)]))});
            peak = std::max(peak, double(std::fabs(refL[std::size_t(i)])));
        }
        // Only one preroll has to match over its full length, so the smallest of the worst
        // differences decides.
        closest = std::min(closest, worst);
    }
    // Two nearly silent outputs would also agree; this demands a real signal.
    EXPECT_GT(peak, 0.01);
    EXPECT_LT(closest, 1e-5) << "largest difference between the live and the offline output (peak " << peak
                             << ")";
}

namespace {

// Dense MIDI: a note on or off, or a controller, in every cycle, eight voices at a time.
struct Dense {
    jack_port_t* out = nullptr;
    // Needs no atomic: once the client is active, only the callback touches it.
    long cycle = 0;
    static int process(jack_nframes_t frames, void* self) {
        auto& d = *static_cast<Dense*>(self);
        void* midi = jack_port_get_buffer(d.out, frames);
        jack_midi_clear_buffer(midi);
        const long c = d.cycle++;
        unsigned char on[3] = {0x90, static_cast<unsigned char>(28 + c % 36),
                               static_cast<unsigned char>(40 + c % 80)};
        // (c + 28) % 36 is the key struck eight cycles earlier: key 28 starts at c = 0 and ends at
        // c = 8. The first eight note-offs have no note to end.
        unsigned char off[3] = {0x80, static_cast<unsigned char>(28 + (c + 28) % 36), 0};
        unsigned char cc[3] = {0xB0, 1, static_cast<unsigned char>(c % 128)};
        jack_midi_event_write(midi, 0, off, 3);
        // With 256 frames the events fall at 0, 85 and 170, in the rising order JACK requires.
        jack_midi_event_write(midi, frames / 3, on, 3);
        jack_midi_event_write(midi, 2 * frames / 3, cc, 3);
        return 0;
    }
};

} // namespace

// A minute of dense playing: the instrument never makes the server miss a period. Opt-in, as it
// takes a minute: BRONDEL_LONG_TESTS=1.
TEST(LivePlay, AMinuteOfDenseMidiCausesNoXruns) {
    // Only the presence of the variable counts, so a value of 0 turns the test on too.
    if (!std::getenv("BRONDEL_LONG_TESTS"))
        GTEST_SKIP() << "a minute long: set BRONDEL_LONG_TESTS=1 to run it";
    if (jackd().empty()) GTEST_SKIP() << "jackd is not installed (scripts/setup installs it)";
    testsupport::TempDir dir;
    Server server(dir.str() + "/jackd.log");
    jack_client_t* client = openClient("player");
    ASSERT_NE(client, nullptr);
    Dense dense;
    dense.out = jack_port_register(client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, &Dense::process, &dense);
    ASSERT_EQ(jack_activate(client), 0);
    ::setenv("BRONDEL_DATA_HOME", (dir.str() + "/nodata").c_str(), 1);
    const std::string log = dir.str() + "/play.log";
    // The player ends by itself after 60 s, so the test waits for it instead of stopping it.
    pid_t play = spawn({BRONDEL_PLAY_EXE, "--jack", "--plugin", std::string(BRONDEL_BUNDLE) + "/Brondel.so",
                        "--program", "7", "--set", "Max poly=100", "--quiet", "--seconds", "60"},
                       log);
    bool port = false;
    for (int i = 0; i < 1000 && !port; ++i) {
        port = jack_port_by_name(client, "brondel-play:midi_in") != nullptr;
        if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(port);
    ASSERT_EQ(jack_connect(client, "player:midi_out", "brondel-play:midi_in"), 0);
    int status = 0;
    ::waitpid(play, &status, 0);
    jack_deactivate(client);
    jack_client_close(client);
    // Fails on death by a signal as well as on an error code, including the 127 that spawn() gives
    // when the program can't be run.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string report = tools::readFileText(log);
    // The leading space matters: without it a report of 10 late blocks would match as well.
    EXPECT_NE(report.find(" 0 blocks took longer than their period"), std::string::npos) << report;
    EXPECT_NE(report.find(" 0 events dropped"), std::string::npos) << report;
    std::printf("%s", report.c_str());
}
