#include "Synth.h"

#include "common/FileIo.h"
#include "common/Loudness.h"
#include "common/ToolError.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <sstream>

namespace factory {

using tools::ToolError;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Small deterministic noise: every zone draws from its own seed, so no two zones share their detail.
struct Noise {
    std::uint32_t state = 0x9E3779B9u;
    explicit Noise(std::uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {
        for (int i = 0; i < 8; ++i) next();
    }
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return double(state) / 2147483648.0 - 1.0;
    }
};

std::uint32_t seedOf(const std::string& name, int key, int layer) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    h = (h ^ std::uint32_t(key)) * 16777619u;
    return (h ^ std::uint32_t(layer + 1) * 2654435761u) * 16777619u;
}

struct Layer {
    int velLow, velHigh;
    double brightness; // 0..1: how hard the layer is played
    int index;
};

std::vector<Layer> layersOf(const Recipe& r) {
    std::vector<double> splits =
        r.numbers("velocity_splits"); // lowest velocity of each layer after the first
    std::vector<double> bright = r.numbers("brightness");
    std::size_t n = splits.size() + 1;
    if (bright.size() != n)
        throw ToolError(r.path + ": brightness needs one value per velocity layer (" + std::to_string(n) +
                        ")");
    std::vector<Layer> out;
    for (std::size_t i = 0; i < n; ++i) {
        int lo = i == 0 ? 1 : int(splits[i - 1]);
        int hi = i + 1 < n ? int(splits[i]) - 1 : 127;
        if (lo > hi || lo < 1 || hi > 127)
            throw ToolError(r.path + ": velocity_splits must rise within 2..127");
        out.push_back({lo, hi, bright[i], int(i)});
    }
    return out;
}

// A second-order section for shaping noise (cookbook band-pass and low-pass).
struct Section {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    static Section bandPass(double f, double q, int rate) {
        const double w = 2 * kPi * f / rate, alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
        Section s;
        s.b0 = alpha / a0;
        s.b1 = 0;
        s.b2 = -alpha / a0;
        s.a1 = -2 * std::cos(w) / a0;
        s.a2 = (1 - alpha) / a0;
        return s;
    }
    static Section lowPass(double f, double q, int rate) {
        const double w = 2 * kPi * std::min(f, 0.45 * rate) / rate, alpha = std::sin(w) / (2 * q),
                     a0 = 1 + alpha;
        Section s;
        s.b0 = (1 - std::cos(w)) / 2 / a0;
        s.b1 = (1 - std::cos(w)) / a0;
        s.b2 = s.b0;
        s.a1 = -2 * std::cos(w) / a0;
        s.a2 = (1 - alpha) / a0;
        return s;
    }
    double operator()(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

double lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

// Loop of `periods` whole periods in `length` samples that best matches f0 at `rate`.
void chooseLoop(double f0, int rate, double minSeconds, double maxSeconds, int& periods,
                std::int64_t& length);

// A plucked electric bass string as the sum of its modes.
//
// Mode n of a stiff string sounds at n f sqrt(1 + B n^2) / sqrt(1 + B) (the fundamental stays on the
// key). A pluck at `pluck_position` excites it by sin(n pi p) / n (the pickup hears the string's
// velocity), softened above the finger's contact frequency, which rises with the layer's brightness;
// the pickup sees it through sin(n pi q) of its position and a resonance near 2 to 5 kHz. Each mode
// is two polarisations a little apart in pitch: one coupled to the bridge dies fast, the other rings
// long, so every note beats and decays in two stages. Hard notes start sharp and settle; the finger
// leaves a click, hard notes rattle on the frets, and a fretless growls as the string buzzes along the
// board.
//
// The zone ends in a loop of the late decay: every mode sits on a whole number of turns per loop (the
// fundamental exactly on the key), so the loop joins seamlessly and holds the note until the program's
// envelope ends it.
std::vector<float> pluckedString(const Recipe& r, int key, int rate, const Layer& layer,
                                 std::int64_t& loopStart, std::int64_t& loopEnd) {
    const double lowest = r.number("lowest"), highest = r.number("highest");
    const double along = highest > lowest ? std::clamp((key - lowest) / (highest - lowest), 0.0, 1.0) : 0.0;
    const double f = keyFrequency(key), lowF = keyFrequency(int(lowest));
    const double bright = layer.brightness;
    Noise rng(seedOf(r.text("name"), key, layer.index));

    int periods = 1;
    std::int64_t loopLen = 0;
    const double loopSeconds = lerp(r.number("loop_seconds", 1.0), r.number("loop_seconds_high", 0.5), along);
    chooseLoop(f, rate, loopSeconds, loopSeconds * 1.25, periods, loopLen);
    const double grid = double(rate) / double(loopLen); // Hz per whole turn in the loop
    const auto start = std::int64_t(
        std::llround(lerp(r.number("loop_start", 2.5), r.number("loop_start_high", 1.5), along) * rate));
    const std::int64_t total = start + loopLen;

    const double stiffness =
        r.number("stiffness") *
        std::pow(r.number("stiffness_high", r.number("stiffness")) / r.number("stiffness"), along);
    const double pluck = r.number("pluck_position"), slope = r.number("pluck_slope", 1.0);
    const double contact =
        r.number("contact_soft") * std::pow(r.number("contact_hard") / r.number("contact_soft"), bright);
    const double pickup = r.number("pickup"), pickup2 = r.number("pickup2", pickup),
                 mix2 = r.number("pickup2_mix", 0.0);
    const double resonance = r.number("pickup_resonance"), resonanceQ = r.number("pickup_q", 1.5);
    const double slowFund = r.number("decay") * std::pow(lowF / f, r.number("key_decay", 0.4));
    const double fastRatio = r.number("fast_decay_ratio", 0.15), fastShare = r.number("fast_share", 0.6);
    const double damping = r.number("damping_hz", 900);
    const int beat = int(r.number("beat_turns", 2)); // the slow polarisation's offset, in turns per loop
    const double settle = r.number("settle_cents", 0) * bright * bright * std::pow(lowF / f, 0.3);
    const double settleTime = r.number("settle_ms", 80) * 0.001;
    const double growl = r.number("growl", 0.0);
    const double nyquist = std::min(0.45 * rate, 16000.0);

    struct Component {
        std::complex<double> z;
        double hz, radius;
    };
    std::vector<Component> modes;
    const double norm = std::sqrt(1.0 + stiffness);
    for (int n = 1;; ++n) {
        const double ideal = n * f * std::sqrt(1.0 + stiffness * n * n) / norm;
        if (ideal > nyquist) break;
        // Whole turns per loop; the fundamental is the loop's own period count, exactly on the key.
        const double turns = n == 1 ? double(periods) : std::round(ideal / grid);
        const double hz = turns * grid;
        const double x = hz / resonance;
        double amp = std::sin(n * kPi * pluck) / std::pow(n, slope);
        amp *= 1.0 / std::sqrt(1.0 + std::pow(hz / contact, 4.0));
        amp *= (1.0 - mix2) * std::sin(n * kPi * pickup) + mix2 * std::sin(n * kPi * pickup2);
        amp *= 1.0 / std::sqrt((1 - x * x) * (1 - x * x) + (x / resonanceQ) * (x / resonanceQ));
        amp *= 1.0 + 0.12 * rng.next(); // no two zones alike
        if (std::fabs(amp) < 1e-7) continue;
        const double t60 =
            slowFund / (1.0 + (hz * hz - f * f) / (damping * damping)) * (1.0 + 0.05 * rng.next());
        const double share = std::min(0.95, fastShare + 0.3 * (1.0 - 1.0 / n));
        const double offset =
            n == 1 ? 0.0 : grid * double(1 + int(std::fabs(rng.next()) * beat)) * (rng.next() < 0 ? -1 : 1);
        // Sine phase: the string starts from rest.
        modes.push_back(
            {std::complex<double>(0.0, amp * share), hz, std::pow(0.001, 1.0 / (t60 * fastRatio * rate))});
        modes.push_back({std::complex<double>(0.0, amp * (1.0 - share)), hz + offset,
                         std::pow(0.001, 1.0 / (t60 * rate))});
    }

    std::vector<double> out(static_cast<std::size_t>(total), 0.0);
    const std::int64_t block = 64;
    double peakAmp = 0;
    for (const Component& c : modes) peakAmp = std::max(peakAmp, std::abs(c.z));
    for (Component& c : modes) {
        std::complex<double> z = c.z;
        for (std::int64_t i0 = 0; i0 < total; i0 += block) {
            const std::int64_t i1 = std::min(total, i0 + block);
            const bool looping = i0 >= start;
            const double t = double(i0) / rate;
            // Attack pitch: hard notes start sharp and settle; in the loop every mode is exactly periodic.
            const double ratio = looping ? 1.0 : std::pow(2.0, settle * std::exp(-t / settleTime) / 1200.0);
            double gain = 1.0;
            if (growl > 0 && !looping) {
                // The fretless buzz: a band of modes that swells as it sweeps down the board.
                const double centre = lerp(1600.0, 500.0, std::min(1.0, t / 0.6));
                const double d = (c.hz - centre) / 350.0;
                gain = 1.0 + growl * (0.3 + bright) * std::exp(-d * d) * (1.0 - std::exp(-t / 0.03)) *
                                 std::exp(-t / 0.9);
            }
            const std::complex<double> step =
                std::polar(looping ? 1.0 : c.radius, 2 * kPi * c.hz * ratio / rate);
            // The loop must not start half way through a block.
            const std::int64_t end = i0 < start && i1 > start ? start : i1;
            for (std::int64_t i = i0; i < end; ++i) {
                out[std::size_t(i)] += gain * z.imag();
                z *= step;
            }
            if (end != i1) i0 = end - block;
            if (!looping && std::abs(z) < 1e-6 * peakAmp) break; // gone before the loop
        }
    }

    // The finger leaving the string: a short click, brighter and louder when played harder.
    const double fingerLevel = r.number("finger_noise", 0.02) * (0.4 + 0.6 * bright) * peakAmp * 4;
    Section click = Section::lowPass(r.number("finger_hz", 3000) * (0.6 + 0.8 * bright), 0.8, rate);
    const auto clickLen = std::size_t(0.012 * rate);
    for (std::size_t i = 0; i < clickLen && i < out.size(); ++i) {
        const double t = double(i) / rate;
        const double env = (1.0 - std::exp(-t / 0.0004)) * std::exp(-t / (0.002 + 0.002 * (1 - bright)));
        out[i] += fingerLevel * env * click(rng.next());
    }
    // Frets: a hard note's string strikes them once a cycle, a bright rattle that dies in tens of ms.
    const double fret = r.number("fret_noise", 0.0) * bright * bright * peakAmp * 4;
    if (fret > 0) {
        Section band = Section::bandPass(r.number("fret_hz", 3500), 0.9, rate);
        const auto len = std::size_t(0.25 * rate);
        for (std::size_t i = 0; i < len && i < out.size(); ++i) {
            const double t = double(i) / rate;
            const double gate = std::pow(std::max(0.0, std::cos(2 * kPi * f * t)), 6.0);
            out[i] += fret * gate * std::exp(-t / (0.02 + 0.05 * bright)) * band(rng.next());
        }
    }
    // No click at the very first sample.
    const auto onset = static_cast<std::size_t>(0.0005 * rate);
    for (std::size_t i = 0; i < onset && i < out.size(); ++i) out[i] *= double(i) / double(onset);

    loopStart = start;
    loopEnd = total - 1;
    std::vector<float> fl(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) fl[i] = static_cast<float>(out[i]);
    return fl;
}

void chooseLoop(double f0, int rate, double minSeconds, double maxSeconds, int& periods,
                std::int64_t& length) {
    double best = 1e9;
    // Low notes fit few periods in the window; search at least 40 period counts so that one of them
    // lands within a few thousandths of a cent.
    int kMin = std::max(1, int(std::ceil(minSeconds * f0)));
    int kMax = std::max(kMin + 40, int(std::floor(maxSeconds * f0)));
    for (int k = kMin; k <= kMax; ++k) {
        double exact = k * double(rate) / f0;
        auto l = static_cast<std::int64_t>(std::llround(exact));
        double err = std::fabs(l - exact) / exact;
        if (err < best) {
            best = err;
            periods = k;
            length = l;
        }
    }
}

// An analogue-style bass: harmonics of a saw and a square blended, through a low-pass whose cutoff
// falls from `attack_cutoff` to `cutoff` over the attack; then a loop of whole periods at constant
// timbre. The loop's pitch is k * rate / L, within a few millionths of the root's frequency.
std::vector<float> loopedSynth(const Recipe& r, double f0, int rate, const Layer& layer,
                               std::int64_t& loopStart, std::int64_t& loopEnd) {
    const double attack = r.number("attack_seconds");
    const double cutStart = r.number("attack_cutoff") * (0.6 + 0.4 * layer.brightness);
    const double cutEnd = r.number("cutoff") * (0.7 + 0.3 * layer.brightness);
    const double square = r.number("square", 0.0);
    const double second = r.number("second_harmonic", 0.0);
    const double resonance = r.number("resonance", 0.0);
    const int maxHarmonic = int(r.number("harmonics", 400));
    int periods = 1;
    std::int64_t loopLen = 0;
    chooseLoop(f0, rate, r.number("loop_min_seconds", 0.4), r.number("loop_max_seconds", 0.8), periods,
               loopLen);
    const double f = periods * double(rate) / double(loopLen); // the frequency the loop closes on exactly
    const auto start = static_cast<std::int64_t>(std::llround(attack * rate));
    const std::int64_t total = start + loopLen;
    std::vector<double> out(static_cast<std::size_t>(total), 0.0);
    auto gain = [&](int h, double cutoff) {
        double fh = h * f;
        double x = fh / cutoff;
        // Two-pole low-pass magnitude with a resonant bump near the cutoff.
        double q = 0.707 + resonance * 4.0;
        double re = 1.0 - x * x, im = x / q;
        return 1.0 / std::sqrt(re * re + im * im);
    };
    const std::size_t block = 64;
    // Phases are whole multiples of 1/loopLen of a turn, so one table of loopLen sines serves them all.
    std::vector<double> sine(static_cast<std::size_t>(loopLen));
    for (std::int64_t i = 0; i < loopLen; ++i)
        sine[std::size_t(i)] = std::sin(2.0 * kPi * double(i) / double(loopLen));
    for (int h = 1; h <= maxHarmonic && h * f < rate * 0.45; ++h) {
        double saw = 1.0 / h;
        double sq = (h % 2) ? 1.0 / h : 0.0;
        double base = (1.0 - square) * saw + square * sq;
        if (h == 2) base += second;
        if (base == 0.0) continue;
        // The phase of harmonic h at sample i is exactly 2 pi h periods i / loopLen, so after the loop
        // length every harmonic is back where it started: the loop closes without a step.
        for (std::int64_t i0 = 0; i0 < total; i0 += block) {
            double t0 = double(i0) / rate;
            double env = t0 < attack ? std::exp(-4.0 * t0 / attack) : 0.0;
            double cutoff = cutEnd + (cutStart - cutEnd) * env;
            double g0 = base * gain(h, cutoff);
            std::int64_t i1 = std::min<std::int64_t>(total, i0 + block);
            double t1 = double(i1) / rate;
            double env1 = t1 < attack ? std::exp(-4.0 * t1 / attack) : 0.0;
            double g1 = base * gain(h, cutEnd + (cutStart - cutEnd) * env1);
            if (i0 >= start) g0 = g1 = base * gain(h, cutEnd); // constant timbre inside the loop
            const std::int64_t stepPhase = (std::int64_t(h) * periods) % loopLen;
            std::int64_t phase = (stepPhase * i0) % loopLen;
            for (std::int64_t i = i0; i < i1; ++i) {
                double a = g0 + (g1 - g0) * double(i - i0) / double(i1 - i0);
                out[std::size_t(i)] += a * sine[std::size_t(phase)];
                phase += stepPhase;
                if (phase >= loopLen) phase -= loopLen;
            }
        }
    }
    const std::size_t onset = static_cast<std::size_t>(0.002 * rate);
    for (std::size_t i = 0; i < onset && i < out.size(); ++i) out[i] *= double(i) / onset;
    double peak = 0.0;
    for (double x : out) peak = std::max(peak, std::fabs(x));
    std::vector<float> fl(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) fl[i] = static_cast<float>(out[i] / peak);
    loopStart = start;
    loopEnd = total - 1;
    return fl;
}

} // namespace

double keyFrequency(int key) {
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

std::string Recipe::text(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) throw ToolError(path + ": missing '" + key + "'");
    return it->second;
}

double Recipe::number(const std::string& key) const {
    std::string t = text(key);
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (t.empty() || *end || !std::isfinite(v))
        throw ToolError(path + ": '" + key + "' must be a number, not '" + t + "'");
    return v;
}

double Recipe::number(const std::string& key, double fallback) const {
    return values.count(key) ? number(key) : fallback;
}

std::vector<double> Recipe::numbers(const std::string& key) const {
    std::vector<double> out;
    auto it = values.find(key);
    if (it == values.end()) return out;
    std::istringstream in(it->second);
    std::string tok;
    while (in >> tok) {
        char* end = nullptr;
        double v = std::strtod(tok.c_str(), &end);
        if (*end) throw ToolError(path + ": '" + key + "' holds '" + tok + "', not a number");
        out.push_back(v);
    }
    return out;
}

Recipe readRecipe(const std::string& path) {
    Recipe r;
    r.path = path;
    std::istringstream in(tools::readFileText(path, 1 << 20));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (auto first = line.find_first_not_of(" \t"); first != std::string::npos && line[first] == '#')
            continue;
        auto eq = line.find('=');
        auto notSpace = line.find_first_not_of(" \t\r");
        if (notSpace == std::string::npos) continue;
        if (eq == std::string::npos)
            throw ToolError(path + ", line " + std::to_string(n) + ": expected key = value");
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(" \t\r"));
            s.erase(s.find_last_not_of(" \t\r") + 1);
            return s;
        };
        r.values[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return r;
}

tools::SoundSet synthesise(const Recipe& r) {
    const std::string model = r.text("model");
    const int lowest = int(r.number("lowest")), highest = int(r.number("highest")),
              step = int(r.number("step"));
    const int rate = int(r.number("sample_rate", 44100));
    if (lowest < 0 || highest > 127 || lowest > highest || step < 1)
        throw ToolError(r.path + ": bad key range or step");
    std::vector<Layer> layers = layersOf(r);
    tools::SoundSet set;
    std::vector<int> roots;
    for (int k = lowest; k <= highest; k += step) roots.push_back(k);
    for (std::size_t i = 0; i < roots.size(); ++i) {
        int root = roots[i];
        // Each zone reaches halfway to its neighbours; the outer zones reach to the ends of the keyboard.
        int lo = i == 0 ? 0 : root - (step - 1) / 2;
        int hi = i + 1 == roots.size() ? 127 : root + step / 2;
        for (const Layer& layer : layers) {
            tools::Zone z;
            z.keyLow = lo;
            z.keyHigh = hi;
            z.velLow = layer.velLow;
            z.velHigh = layer.velHigh;
            z.rootKey = root;
            z.sampleRate = rate;
            double f0 = keyFrequency(root);
            if (model == "string") {
                z.samples = pluckedString(r, root, rate, layer, z.loopStart, z.loopEnd);
            } else if (model == "synth") {
                z.samples = loopedSynth(r, f0, rate, layer, z.loopStart, z.loopEnd);
            } else {
                throw ToolError(r.path + ": unknown model '" + model + "' (string or synth)");
            }
            levelZone(z, r.number("loudness", kZoneLoudness));
            set.zones.push_back(std::move(z));
        }
    }
    return set;
}

void levelZone(tools::Zone& z, double lufs) {
    // Holding the peaks takes a little of the loudness, so level and hold again until both agree.
    for (int pass = 0; pass < 3; ++pass) {
        tools::LoudnessMeter m(z.sampleRate, 1);
        m.add(z.samples.data(), std::min(z.samples.size(), std::size_t(0.2 * z.sampleRate)));
        const double now = m.span(0, std::size_t(0.2 * z.sampleRate));
        if (!std::isfinite(now)) return;
        const auto gain = static_cast<float>(std::pow(10.0, (lufs - now) / 20.0));
        for (float& x : z.samples) x *= gain;
        // A loop must stay as it is to join.
        limitPeaks(z.samples, z.sampleRate, std::pow(10.0, (lufs + kZoneCrest) / 20.0),
                   z.loops() ? std::size_t(z.loopStart) : z.samples.size());
    }
}

void limitPeaks(std::vector<float>& x, int rate, double ceiling, std::size_t end) {
    // The gain each sample needs, then its least over a window, then smoothed by a kernel no wider than
    // that window: every sample ends at or under the ceiling, and the gain moves over a few ms.
    const auto half = std::max<std::size_t>(1, std::size_t(0.001 * rate));
    std::vector<double> need(x.size(), 1.0);
    bool any = false;
    end = std::min(end, x.size());
    for (std::size_t i = 0; i + 2 * half < end; ++i)
        if (std::fabs(x[i]) > ceiling) {
            need[i] = ceiling / std::fabs(x[i]);
            any = true;
        }
    if (!any) return;
    std::vector<double> least(x.size(), 1.0);
    for (std::size_t i = 0; i < x.size(); ++i)
        if (need[i] < 1.0)
            for (std::size_t j = i > half ? i - half : 0; j <= std::min(x.size() - 1, i + half); ++j)
                least[j] = std::min(least[j], need[i]);
    std::vector<double> kernel(2 * half + 1);
    double sum = 0;
    for (std::size_t k = 0; k < kernel.size(); ++k)
        sum += kernel[k] = 0.5 - 0.5 * std::cos(2 * kPi * double(k + 1) / double(kernel.size() + 1));
    for (double& k : kernel) k /= sum;
    std::vector<float> out(x);
    for (std::size_t i = 0; i < end; ++i) {
        if (least[i] >= 1.0 && (i < half || least[i - half] >= 1.0) &&
            (i + half >= x.size() || least[i + half] >= 1.0))
            continue;
        double g = 0;
        for (std::size_t k = 0; k < kernel.size(); ++k) {
            const std::ptrdiff_t j = std::ptrdiff_t(i + k) - std::ptrdiff_t(half);
            g += kernel[k] * (j < 0 || j >= std::ptrdiff_t(x.size()) ? 1.0 : least[std::size_t(j)]);
        }
        out[i] = static_cast<float>(x[i] * g);
    }
    x.swap(out);
}

} // namespace factory
