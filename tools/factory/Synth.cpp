#include "Synth.h"

#include "common/FileIo.h"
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

// Small deterministic noise for the finger's contact.
struct Noise {
    std::uint32_t state = 0x9E3779B9u;
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return double(state) / 2147483648.0 - 1.0;
    }
};

struct Layer {
    int velLow, velHigh;
    double brightness; // 0..1
    double level;
};

std::vector<Layer> layersOf(const Recipe& r) {
    std::vector<double> splits =
        r.numbers("velocity_splits"); // lowest velocity of each layer after the first
    std::vector<double> bright = r.numbers("brightness");
    std::vector<double> level = r.numbers("level");
    std::size_t n = splits.size() + 1;
    if (bright.size() != n || level.size() != n)
        throw ToolError(r.path + ": brightness and level need one value per velocity layer (" +
                        std::to_string(n) + ")");
    std::vector<Layer> out;
    for (std::size_t i = 0; i < n; ++i) {
        int lo = i == 0 ? 1 : int(splits[i - 1]);
        int hi = i + 1 < n ? int(splits[i]) - 1 : 127;
        if (lo > hi || lo < 1 || hi > 127)
            throw ToolError(r.path + ": velocity_splits must rise within 2..127");
        out.push_back({lo, hi, bright[i], level[i]});
    }
    return out;
}

// A plucked string as the sum of its modes: mode n of an ideal string plucked at `position` has the
// amplitude sin(n pi p) / n^2; losses grow with frequency, so high modes die first. Every mode is an
// exact multiple of the root's frequency, so the zone is exactly in tune.
std::vector<float> pluckedString(const Recipe& r, double f0, int rate, const Layer& layer, int key) {
    const double seconds = r.number("seconds");
    const double position = r.number("pluck_position");
    const double decayLow = r.number("decay"); // T60 of the fundamental at the lowest key, seconds
    const double damping = r.number("damping", 0.9);
    const double fade = r.number("fade", 0.3);
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<double> out(n, 0.0);
    // Brightness sets the finger's softness: a gentle low-pass on the excitation.
    const double cutoff = 600.0 + layer.brightness * layer.brightness * 5000.0;
    const double lowestF = keyFrequency(int(r.number("lowest")));
    const double t60Fund = decayLow * std::pow(lowestF / f0, 0.35); // higher strings ring shorter
    const double nyquist = rate * 0.45;
    for (int h = 1; h * f0 < nyquist; ++h) {
        double fh = h * f0;
        double amp = std::sin(h * kPi * position) / (double(h) * h);
        amp *= 1.0 / std::sqrt(1.0 + std::pow(fh / cutoff, 4.0));
        if (std::fabs(amp) < 1e-6) continue;
        double t60 = t60Fund / (1.0 + damping * (h - 1) * f0 / 200.0);
        double radius = std::pow(0.001, 1.0 / (t60 * rate));
        std::complex<double> w = std::polar(radius, 2.0 * kPi * fh / rate);
        std::complex<double> z(0.0, amp); // sine phase: every mode starts at zero
        std::size_t end = std::min(n, static_cast<std::size_t>(std::ceil(t60 * 2.0 * rate)));
        for (std::size_t i = 0; i < end; ++i) {
            out[i] += z.imag();
            z *= w;
        }
    }
    // The finger leaving the string: a short burst of filtered noise, louder when played harder.
    Noise noise;
    noise.state ^= static_cast<std::uint32_t>(key * 2654435761u + layer.velLow);
    double lp = 0.0, coef = std::exp(-2.0 * kPi * (300.0 + 2500.0 * layer.brightness) / rate);
    const std::size_t burst = static_cast<std::size_t>(0.012 * rate);
    for (std::size_t i = 0; i < burst && i < n; ++i) {
        lp = lp * coef + (1.0 - coef) * noise.next();
        double env = std::sin(kPi * double(i) / burst);
        out[i] += lp * env * 0.05 * layer.brightness;
    }
    // Onset over 1 ms and a fade at the end, so neither edge clicks.
    const std::size_t onset = static_cast<std::size_t>(0.001 * rate);
    for (std::size_t i = 0; i < onset && i < n; ++i) out[i] *= double(i) / onset;
    const std::size_t fadeLen = static_cast<std::size_t>(fade * rate);
    for (std::size_t i = 0; i < fadeLen && i < n; ++i)
        out[n - 1 - i] *= 0.5 - 0.5 * std::cos(kPi * double(i) / fadeLen);
    double peak = 0.0;
    for (double x : out) peak = std::max(peak, std::fabs(x));
    std::vector<float> f(n);
    for (std::size_t i = 0; i < n; ++i)
        f[i] = static_cast<float>(out[i] / (peak > 0 ? peak : 1.0) * layer.level);
    return f;
}

// Loop of `periods` whole periods in `length` samples that best matches f0 at `rate`.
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
    for (std::size_t i = 0; i < out.size(); ++i) fl[i] = static_cast<float>(out[i] / peak * layer.level);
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
                z.samples = pluckedString(r, f0, rate, layer, root);
            } else if (model == "synth") {
                z.samples = loopedSynth(r, f0, rate, layer, z.loopStart, z.loopEnd);
            } else {
                throw ToolError(r.path + ": unknown model '" + model + "' (string or synth)");
            }
            set.zones.push_back(std::move(z));
        }
    }
    return set;
}

} // namespace factory
