/*
 * Measures programs and sound sets by playing short MIDI phrases through the plug-in and reading
 * levels and pitch from the rendered audio. Note lists in seconds become MIDI at a fixed 120 BPM,
 * a session renders them to interleaved stereo, and the measuring helpers find each note again by
 * its scheduled time. The schedule and the measuring windows therefore have to change together.
 * The program audit opens a new session for every phrase, so no voice or effect tail reaches the
 * next measurement. Glide, release and vibrato depth are instead worked out from the stored
 * parameter values, without rendering.
 */
#include "Audit.h"

#include "Library.h"
#include "Render.h"
#include "common/Loudness.h"
#include "common/MidiFile.h"
#include "common/SoundSetFile.h"
#include "common/ToolError.h"
#include "model/Parameters.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <limits>

namespace factory {

namespace {

constexpr double kRate = 44100;
constexpr double kPi = 3.14159265358979323846;
constexpr int kPpq = 480; // at 120 BPM a tick is 1/960 s
// Measured notes start this late, once the effects have glided from a new instance's values to the
// program's (the compressor's make-up gain takes a quarter of a second).
constexpr double kLeadIn = 1.0;

// Two beats a second at kPpq ticks a beat: 1.6 s becomes 1536 ticks. This holds only while the
// tempo event written by midiOf stays at 120 BPM.
std::int64_t ticks(double seconds) {
    return std::llround(seconds * 2.0 * kPpq);
}

struct Note {
    double at, length;
    int key, velocity;
};

// Times are in seconds and `wheel` is the raw controller value, 0 to 127; 0 writes no wheel event.
// The first track carries the tempo, 500000 microseconds a beat, which ticks() relies on.
tools::MidiFile midiOf(const std::vector<Note>& notes, double wheel = 0) {
    std::vector<tools::MidiWriterEvent> ev;
    if (wheel > 0) ev.push_back({0, {0xB0, 1, static_cast<unsigned char>(wheel)}});
    for (const Note& n : notes) {
        ev.push_back(
            {ticks(n.at), {0x90, static_cast<unsigned char>(n.key), static_cast<unsigned char>(n.velocity)}});
        ev.push_back({ticks(n.at + n.length), {0x80, static_cast<unsigned char>(n.key), 0}});
    }
    // Notes may overlap, so their on and off events can be out of order here. The stable sort
    // keeps the pushed order at equal ticks: a note ending where the next listed one starts is
    // released before the new one is struck.
    std::stable_sort(ev.begin(), ev.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
    return tools::parseMidi(tools::writeMidi(kPpq, {{{0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20}}}, ev}));
}

double frequencyOf(int key) {
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

// Zero has no logarithm, so silence reads as -144. The peak search in audit starts from the same
// figure.
double toDb(double x) {
    return x > 0 ? 20.0 * std::log10(x) : -144.0;
}

// Spreads a stored 0..1 value over -1..1, so 0.5 is the neutral middle.
double b(const brondel::ProgramRecord& r, int i) {
    return 2.0 * r.params[i] - 1.0;
}

// A plain host at 44.1 kHz for one program, with its layer chosen.
struct Session {
    tools::VstHost host;
    // A negative program or layer leaves that choice untouched. Layers 0 to 3 are sent as the
    // normalised values 0, 1/3, 2/3 and 1.
    Session(const std::string& plugin, int program, int layer) {
        host.load(plugin);
        host.setup(kRate, 512);
        if (program >= 0) tools::selectProgram(host, program);
        if (layer >= 0)
            host.effect()->setParameter(host.effect(), brondel::kParamActiveLayer,
                                        static_cast<float>(layer) / 3.0f);
    }
    std::vector<float> render(const tools::MidiFile& midi, double tail = 2.0) {
        tools::RenderSettings s;
        s.sampleRate = kRate;
        s.tailSeconds = tail;
        s.silenceSeconds = 0.5;
        return tools::renderToMemory(host, midi, s);
    }
};

// `from` and `count` are in frames, not in samples of the interleaved buffer. Every call meters
// the whole render again.
double loudnessOf(const std::vector<float>& stereo, std::size_t from, std::size_t count) {
    tools::LoudnessMeter m(kRate, 2);
    m.add(stereo.data(), stereo.size() / 2);
    return m.span(from, count);
}

// Fourth-order low-pass (two Butterworth sections) for the low-end measure.
std::vector<double> lowPass(const std::vector<float>& stereo, int channel, double hz) {
    // Bilinear-transform coefficients, shared by both sections. Each section is 3 dB down at `hz`,
    // so the pair is 6 dB down there.
    const double c = 1.0 / std::tan(kPi * hz / kRate), e = 1.0 / (1.0 + std::sqrt(2.0) * c + c * c);
    const double b0 = e, b1 = 2 * e, b2 = e, a1 = 2 * (1 - c * c) * e,
                 a2 = (1 - std::sqrt(2.0) * c + c * c) * e;
    std::vector<double> y(stereo.size() / 2);
    // One row per section: its last two inputs, then its last two outputs.
    double s[2][4] = {};
    for (std::size_t i = 0; i < y.size(); ++i) {
        double x = stereo[2 * i + std::size_t(channel)];
        for (auto& st : s) {
            const double out = b0 * x + b1 * st[0] + b2 * st[1] - a1 * st[2] - a2 * st[3];
            st[1] = st[0];
            st[0] = x;
            st[3] = st[2];
            st[2] = out;
            // The first section's output is the second one's input.
            x = out;
        }
        y[i] = x;
    }
    return y;
}

} // namespace

// Gives 15 values; the last step, from 120 to 127, is 7 wide instead of 8.
std::vector<int> ladderVelocities() {
    std::vector<int> v;
    for (int x = 16; x < 127; x += 8) v.push_back(x);
    v.push_back(127);
    return v;
}

// Depths follow a cube law that keeps the sign, with a full value worth an octave. A wheel setting
// of 0.75 gives 0.5 cubed, 0.125, or 150 cents when the base depth is zero. The base is added
// before the sign is dropped, so opposite signs partly cancel.
double vibratoCentsAtFullWheel(const brondel::ProgramRecord& r) {
    const double base = std::pow(b(r, brondel::kParamLfoPitch), 3.0);
    const double wheel = std::fabs(std::pow(b(r, brondel::kParamMWLfoPitch), 3.0) + base);
    const double pressure = std::fabs(std::pow(b(r, brondel::kParamATLfoPitch), 3.0) + base);
    if (r.params[brondel::kParamLfoActive] < 0.5f) return 0.0;
    return 1200.0 * std::max(wheel, pressure);
}

double wholeToneGlideMs(const brondel::ProgramRecord& r) {
    const double g = r.params[brondel::kParamGlide];
    if (g < 0.01 || r.params[brondel::kParamPolyMode] < 0.25f) return 0.0;
    const double seconds = g * g; // per move, or per octave at constant speed
    // A glide value of 0.5 means 0.25 s: 250 ms per move, or about 42 ms at constant speed, where
    // a whole tone is 2/12 of an octave.
    return 1000.0 * (r.params[brondel::kParamGlideMode] >= 0.5f ? seconds * 2.0 / 12.0 : seconds);
}

// Cube law up to 8 s: a value of 0.3 gives 216 ms.
double releaseMs(const brondel::ProgramRecord& r) {
    const double v = r.params[brondel::kParamAR];
    return v * v * v * 8000.0;
}

double measureCents(const std::vector<float>& x, double rate, std::size_t from, std::size_t count,
                    double expected) {
    if (from + count > x.size() || count < 64) return std::numeric_limits<double>::quiet_NaN();
    // One Hann-weighted Fourier bin at an arbitrary frequency. The rotation starts at the phase of
    // sample `at`, counted from the start of the signal, so results from different spans share a
    // time origin and their phases can be compared.
    auto dft = [&](std::size_t at, std::size_t n, double f) {
        std::complex<double> sum = 0;
        const std::complex<double> step = std::polar(1.0, -2 * kPi * f / rate);
        std::complex<double> w = std::polar(1.0, -2 * kPi * f * double(at) / rate);
        for (std::size_t i = 0; i < n; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(n));
            sum += hann * double(x[at + i]) * w;
            w *= step;
        }
        return sum;
    };
    // The strongest partial within a semitone, then its frequency from the phase it gains between the
    // two halves of the span.
    double best = 0, guess = expected;
    int bestAt = 0;
    for (int c = -100; c <= 100; c += 5) {
        const double f = expected * std::pow(2.0, c / 1200.0);
        const double m = std::abs(dft(from, count, f));
        if (m > best) {
            best = m;
            guess = f;
            bestAt = c;
        }
    }
    // A maximum at the edge of the search means the true peak may lie outside it, so it is not
    // trusted as a pitch; silence leaves `best` at 0.
    if (best == 0 || std::abs(bestAt) == 100) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t half = count / 2;
    for (int pass = 0; pass < 2; ++pass) {
        // A tone exactly at `guess` shows the same phase in both halves. Any difference is the
        // frequency error times the time between them: with halves of 0.4 s, a gain of 0.1 pi
        // means the tone is 0.125 Hz higher. The phase wraps at half a turn, which is why the
        // 5-cent scan has to come close first. The second pass repeats the step from the improved
        // guess.
        const double dphi = std::arg(dft(from + half, half, guess) / dft(from, half, guess));
        guess += dphi / (2 * kPi * double(half) / rate);
    }
    return 1200.0 * std::log2(guess / expected);
}

Auditor::Auditor(std::string pluginPath) : plugin_(std::move(pluginPath)) {}

std::vector<brondel::ProgramRecord> Auditor::bank() const {
    Session s(plugin_, -1, -1);
    return tools::bankRecords(s.host);
}

std::vector<int> Auditor::layersOf(const brondel::ProgramRecord& r) {
    std::vector<int> out;
    for (int l = 0; l < brondel::kNumLayers; ++l)
        if (r.layerType[l] != brondel::kLayerNone) out.push_back(l);
    return out;
}

ProgramAudit Auditor::audit(int program, int layer) const {
    ProgramAudit a;
    a.program = program;
    a.layer = layer;
    {
        Session s(plugin_, program, layer);
        char name[64] = {};
        s.host.dispatch(vst::effGetProgramName, 0, 0, name);
        a.name = name;
    }
    // The demo bass line, as the factory builds it beside the plug-in's bundle.
    const std::filesystem::path bundle = std::filesystem::path(plugin_).parent_path();
    // Two levels up from the binary: a plug-in at out/pack/plugin reads out/demo/demo.mid.
    const std::filesystem::path demo = bundle.parent_path() / "demo" / "demo.mid";
    {
        Session s(plugin_, program, layer);
        std::vector<float> line = s.render(tools::readMidiFile(demo.string()));
        tools::LoudnessMeter m(kRate, 2);
        m.add(line.data(), line.size() / 2);
        a.loudness = m.integrated();
        const std::vector<double> l = lowPass(line, 0, 150), r = lowPass(line, 1, 150);
        double pl = 0, pr = 0, pm = 0;
        for (std::size_t i = 0; i < l.size(); ++i) {
            pl += l[i] * l[i];
            pr += r[i] * r[i];
            // Power of the mono mix (l + r) / 2, accumulated beside the power of each channel.
            pm += 0.25 * (l[i] + r[i]) * (l[i] + r[i]);
        }
        // Mean channel power over mono power. Identical channels give 0 dB; a signal in one
        // channel only gives 0.5 / 0.25, about 3 dB.
        a.monoFoldLoss = pm > 0 ? 10.0 * std::log10(0.5 * (pl + pr) / pm) : 0.0;
    }
    {
        Session s(plugin_, program, layer);
        std::vector<Note> notes;
        for (int key = 23; key <= 67; ++key) notes.push_back({kLeadIn + (key - 23) * 1.6, 1.2, key, 127});
        std::vector<float> sweep = s.render(midiOf(notes));
        a.peak = -144;
        for (std::size_t i = 0; i < sweep.size(); ++i) {
            const double db = toDb(std::fabs(sweep[i]));
            if (db > a.peak) {
                a.peak = db;
                // Turns the sample index into a time and then a 1.6 s note slot: a peak at 4.5 s
                // falls in slot 2, key 25. The clamp credits anything in the tail to the last key.
                // The 1.6 must match the spacing of the notes above.
                a.peakKey = 23 + int(std::clamp((double(i / 2) / kRate - kLeadIn) / 1.6, 0.0, 44.0));
            }
        }
    }
    {
        Session s(plugin_, program, layer);
        std::vector<float> held = s.render(midiOf({{kLeadIn, 4.5, 28, 100}, {kLeadIn + 6, 4.5, 40, 100}}));
        // Frame index of a time counted from the first strike. In at(0.4) - at(0) the lead-in
        // cancels, leaving a length of 0.4 s.
        const auto at = [](double t) { return std::size_t((kLeadIn + t) * kRate); };
        // Later level minus opening level, so decay is negative and the minimum picks the note
        // that falls further. The second note starts 6 s after the first, which puts its later
        // window at 9 s.
        a.held =
            std::min(loudnessOf(held, at(3.0), at(0.4) - at(0)) - loudnessOf(held, at(0), at(0.4) - at(0)),
                     loudnessOf(held, at(9.0), at(0.4) - at(0)) - loudnessOf(held, at(6.0), at(0.4) - at(0)));
    }
    {
        Session s(plugin_, program, layer);
        std::vector<Note> notes;
        const std::vector<int> vel = ladderVelocities();
        // Two seconds apart, so that a long release does not add to the next note.
        for (std::size_t i = 0; i < vel.size(); ++i)
            notes.push_back({kLeadIn + 2.0 * double(i), 0.6, 33, vel[i]});
        std::vector<float> ladder = s.render(midiOf(notes));
        tools::LoudnessMeter m(kRate, 2);
        m.add(ladder.data(), ladder.size() / 2);
        double last = 0;
        for (std::size_t i = 0; i < vel.size(); ++i) {
            const double l =
                m.span(std::size_t((kLeadIn + 2.0 * double(i)) * kRate), std::size_t(0.3 * kRate));
            // Steps compare by size but keep their sign, so a drop in level as velocity rises
            // shows as negative. The first rung has no neighbour to compare with.
            if (i > 0 && std::fabs(l - last) > std::fabs(a.ladderStep)) {
                a.ladderStep = l - last;
                a.ladderAt = vel[i];
            }
            last = l;
        }
    }
    {
        Session s(plugin_, program, layer);
        std::vector<float> held = s.render(midiOf({{kLeadIn, 3.5, 57, 100}}, 127));
        std::vector<float> mono(held.size() / 2);
        for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = held[2 * i];
        // Short windows follow the vibrato; the swing is the widest any of them reads.
        for (double t = kLeadIn + 1.0; t < kLeadIn + 3.0; t += 0.01) {
            const double c =
                measureCents(mono, kRate, std::size_t(t * kRate), std::size_t(0.04 * kRate), frequencyOf(57));
            // A single unreadable window makes the whole figure NaN, which the table prints as
            // n/a, rather than reporting the swing of the readable part alone.
            a.wheelVibrato = std::isnan(c) ? c : std::max(a.wheelVibrato, std::fabs(c));
            if (std::isnan(c)) break;
        }
    }
    return a;
}

std::vector<ZoneTuning> Auditor::tuning(const std::string& path) const {
    const tools::SoundSet set = tools::readSoundSet(path);
    // Which zone answers a key and velocity: the first that holds both.
    auto answering = [&](int key, int vel) -> int {
        for (std::size_t i = 0; i < set.zones.size(); ++i) {
            const tools::Zone& z = set.zones[i];
            if (z.keyLow <= key && key <= z.keyHigh && z.velLow <= vel && vel <= z.velHigh) return int(i);
        }
        return -1;
    };
    std::vector<ZoneTuning> plan;
    for (std::size_t i = 0; i < set.zones.size(); ++i) {
        const tools::Zone& z = set.zones[i];
        // A root outside the zone's own range cannot be played on it, so the nearest key inside is
        // used: root 60 in a zone of 62 to 70 plays 62.
        const int key = std::clamp(z.rootKey, z.keyLow, z.keyHigh);
        // Middle of the velocity range, rounded up: 0 to 127 gives 64. It is kept at 1 or more
        // because a note-on with velocity 0 means note-off in MIDI.
        const int vel = std::max(1, (z.velLow + z.velHigh + 1) / 2);
        if (answering(key, vel) != int(i)) continue; // hidden there; the zone that answers is measured
        plan.push_back({int(i) + 1, key, vel, 0});
    }
    Session s(plugin_, -1, -1);
    brondel::ProgramRecord r;
    brondel::copyField(r.name, brondel::kProgramNameSize, "Tuning");
    for (int k = brondel::kParamKeySwitch1; k <= brondel::kParamKeySwitch4; ++k) r.params[k] = 1.0f;
    r.params[brondel::kParamFilterActive] = 0.f;
    r.params[brondel::kParamLfoActive] = 0.f;
    r.params[brondel::kParamGlide] = 0.f;
    // About 216 ms of release, shorter than the 300 ms gap between notes, so a zone has died away
    // before the next is struck.
    r.params[brondel::kParamAR] = 0.3f;
    tools::setLayer(r, 0, path, tools::libraryPlaces(plugin_));
    // Index 1 marks the chunk as a single program rather than a bank. A zero result counts as
    // refusal, since measuring on would describe some other program.
    if (!s.host.dispatch(vst::effSetChunk, 1, brondel::kProgramChunkSize, &r))
        throw tools::ToolError("the plug-in refused the tuning program");
    std::vector<Note> notes;
    for (std::size_t i = 0; i < plan.size(); ++i)
        notes.push_back({double(i) * 1.5, 1.2, plan[i].key, plan[i].velocity});
    std::vector<float> out = s.render(midiOf(notes));
    std::vector<float> mono(out.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = out[2 * i];
    // Entry i of the plan is the note at 1.5 * i seconds. The window runs from 0.3 s to 1.1 s
    // after the strike, past the attack and inside the 1.2 s note. Cents are taken against the key
    // played, which may differ from the root.
    for (std::size_t i = 0; i < plan.size(); ++i)
        plan[i].cents = measureCents(mono, kRate, std::size_t((double(i) * 1.5 + 0.3) * kRate),
                                     std::size_t(0.8 * kRate), frequencyOf(plan[i].key));
    return plan;
}

// Rows look up their record by program number, so `bank` has to be the full bank in program order,
// not a selection matching `audits`.
std::string auditTable(const std::vector<ProgramAudit>& audits,
                       const std::vector<brondel::ProgramRecord>& bank) {
    std::string o =
        "  #  program                  layer    LUFS  peak127 (key)  held3s  ladder (vel)  lowfold  "
        "wheel  glide2st  release\n";
    char line[256];
    for (const ProgramAudit& a : audits) {
        const brondel::ProgramRecord& r = bank[std::size_t(a.program)];
        char wheel[16] = "n/a"; // no steady partial to follow (a wide swing, or a filter that sweeps it away)
        if (!std::isnan(a.wheelVibrato)) std::snprintf(wheel, sizeof wheel, "%.0fc", a.wheelVibrato);
        std::snprintf(
            line, sizeof line,
            "%3d  %-23s  %c      %6.1f  %6.1f  (%3d)  %6.1f  %+5.1f (%3d)  %6.2f  %5s  %6.0fms  %5.0fms\n",
            a.program, a.name.c_str(), 'A' + a.layer, a.loudness, a.peak, a.peakKey, a.held, a.ladderStep,
            a.ladderAt, a.monoFoldLoss, wheel, wholeToneGlideMs(r), releaseMs(r));
        o += line;
    }
    return o;
}

} // namespace factory
