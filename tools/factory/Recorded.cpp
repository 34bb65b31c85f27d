// Recorded factory sets: a preset of a General MIDI sound font, made into a sound set by the same
// builder users run, then put in tune and levelled zone by zone like the modelled sets.
#include "Audit.h"
#include "Synth.h"
#include "common/AudioFile.h"
#include "common/SoundSetBuild.h"
#include "common/ToolError.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace factory {

namespace {

// The zone as it sounds at its root key: the loop played on for as long as asked.
std::vector<float> played(const tools::Zone& z, double seconds) {
    std::vector<float> out(static_cast<std::size_t>(seconds * z.sampleRate));
    std::size_t at = 0;
    for (float& x : out) {
        if (at >= z.samples.size()) break;
        x = z.samples[at++];
        if (z.loops() && at > std::size_t(z.loopEnd)) at = std::size_t(z.loopStart);
    }
    return out;
}

// A recording's loop holds whole periods of its own length, which need not be the pitch the rest of
// the recording has. The loop is repeated until it is long enough to be resampled to a length that is
// in tune within half a cent, and resampled as the periodic signal it is, so that it still joins.
void tuneLoop(tools::Zone& z, double hz, std::vector<std::string>* notes) {
    if (!z.loops()) return;
    const auto start = std::size_t(z.loopStart), length = std::size_t(z.loopEnd - z.loopStart + 1);
    const double periods = std::round(double(length) * hz / z.sampleRate);
    if (periods < 1) return;
    const double error = 1200.0 * std::log2(periods * z.sampleRate / double(length) / hz);
    if (std::fabs(error) < 0.5) return;
    const std::size_t repeat = std::max<std::size_t>(1, (4000 + length - 1) / length);
    const double span = double(length * repeat);
    const auto target = std::size_t(std::llround(span * std::pow(2.0, error / 1200.0)));
    const std::vector<float> loop(z.samples.begin() + std::ptrdiff_t(start),
                                  z.samples.begin() + std::ptrdiff_t(start + length));
    std::vector<float> out(target);
    constexpr int taps = 24;
    constexpr double pi = 3.14159265358979323846;
    for (std::size_t j = 0; j < target; ++j) {
        const double p = double(j) * span / double(target);
        const auto base = static_cast<std::int64_t>(std::floor(p));
        double sum = 0;
        for (int n = -taps + 1; n <= taps; ++n) {
            const double d = p - double(base + n);
            const double sinc = std::fabs(d) < 1e-12 ? 1.0 : std::sin(pi * d) / (pi * d);
            const double window = 0.5 + 0.5 * std::cos(pi * d / taps);
            const auto at = static_cast<std::size_t>(
                ((base + n) % std::int64_t(length) + std::int64_t(length)) % std::int64_t(length));
            sum += loop[at] * sinc * window;
        }
        out[j] = static_cast<float>(sum);
    }
    z.samples.resize(start);
    z.samples.insert(z.samples.end(), out.begin(), out.end());
    z.loopEnd = std::int64_t(z.samples.size()) - 1;
    if (notes) {
        char line[128];
        std::snprintf(line, sizeof line, "zone at key %d: loop retuned by %+.1f cents", z.rootKey, -error);
        notes->push_back(line);
    }
}

bool hidden(const tools::SoundSet& set, std::size_t i) {
    const tools::Zone& z = set.zones[i];
    for (int key = z.keyLow; key <= z.keyHigh; ++key)
        for (int vel = z.velLow; vel <= z.velHigh; ++vel) {
            bool covered = false;
            for (std::size_t j = 0; j < i && !covered; ++j) {
                const tools::Zone& e = set.zones[j];
                covered = e.keyLow <= key && key <= e.keyHigh && e.velLow <= vel && vel <= e.velHigh;
            }
            if (!covered) return false;
        }
    return true;
}

} // namespace

tools::SoundSet recordedSet(const Recipe& r, const std::string& font, std::vector<std::string>* notes) {
    tools::BuildOptions options;
    const std::string channel = r.values.count("channel") ? r.text("channel") : "mix";
    options.channel = channel == "left" ? 0 : channel == "right" ? 1 : tools::kDownmix;
    tools::SoundSet built = tools::buildFromSf2(font, r.text("preset"), options, nullptr);
    tools::SoundSet set;
    set.magic = built.magic;
    for (std::size_t i = 0; i < built.zones.size(); ++i) {
        if (hidden(built, i)) continue; // a layer the font mixes under the others
        tools::Zone z = built.zones[i];
        // In tune as a tuner hears it: the fundamental from 0.3 s to 1.1 s, where the pluck has settled.
        const std::vector<float> x = played(z, 1.2);
        const double cents = measureCents(x, z.sampleRate, std::size_t(0.3 * z.sampleRate),
                                          std::size_t(0.8 * z.sampleRate), keyFrequency(z.rootKey));
        if (std::isfinite(cents)) {
            z.sampleRate = int(std::lround(z.sampleRate * std::pow(2.0, -cents / 1200.0)));
            if (notes) {
                char line[96];
                std::snprintf(line, sizeof line, "zone at key %d retuned by %+.1f cents", z.rootKey, -cents);
                notes->push_back(line);
            }
        } else if (notes) {
            notes->push_back("zone at key " + std::to_string(z.rootKey) + ": no fundamental to tune by");
        }
        tuneLoop(z, keyFrequency(z.rootKey), notes);
        levelZone(z, r.number("loudness", kZoneLoudness));
        set.zones.push_back(std::move(z));
    }
    if (set.zones.empty()) throw tools::ToolError(r.path + ": the preset leaves no zone");
    // A font's bass stops where a bass does; a factory set answers every key and velocity, the outer
    // zones reaching to the ends.
    int lowKey = 127, highKey = 0, lowVel = 127, highVel = 0;
    for (const tools::Zone& z : set.zones) {
        lowKey = std::min(lowKey, z.keyLow);
        highKey = std::max(highKey, z.keyHigh);
        lowVel = std::min(lowVel, z.velLow);
        highVel = std::max(highVel, z.velHigh);
    }
    for (tools::Zone& z : set.zones) {
        if (z.keyLow == lowKey) z.keyLow = 0;
        if (z.keyHigh == highKey) z.keyHigh = 127;
        if (z.velLow == lowVel) z.velLow = 0;
        if (z.velHigh == highVel) z.velHigh = 127;
    }
    return set;
}

} // namespace factory
