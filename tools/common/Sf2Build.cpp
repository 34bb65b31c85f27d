// Sound sets from SoundFont 2 presets, and the font listing of `info`.
#include "AudioFile.h"
#include "Sf2.h"
#include "SoundSetBuild.h"
#include "ToolError.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace tools {

namespace {

using namespace sf2;

std::string presetText(const Preset& p) {
    return "preset " + std::to_string(p.bank) + ":" + std::to_string(p.program) + " '" + p.name + "'";
}

// Returns an index into font.presets. An empty choice works only when the font holds a single
// preset; otherwise the error tells the user how to choose one.
std::size_t choosePreset(const Font& font, const std::string& choice, const std::string& path) {
    const std::string hint = " (brondel-soundset info '" + path + "' lists them)";
    if (font.presets.empty()) throw ToolError("SoundFont '" + path + "' holds no presets");
    if (choice.empty()) {
        if (font.presets.size() == 1) return 0;
        throw ToolError("SoundFont '" + path + "' holds " + std::to_string(font.presets.size()) +
                        " presets: choose one with --preset BANK:PROGRAM" + hint);
    }
    // strtol stops at the first character it can't use, so a non-zero *end refuses text such as
    // "12x". A number too large for long comes back as LONG_MAX and fails the 65535 limit.
    auto number = [&](const std::string& t) {
        char* end = nullptr;
        long v = std::strtol(t.c_str(), &end, 10);
        if (t.empty() || *end || v < 0 || v > 65535)
            throw ToolError("--preset takes BANK:PROGRAM or PROGRAM as numbers, not '" + choice + "'");
        return int(v);
    };
    // "8:12" gives bank 8, program 12, while "12" alone gives bank 0, program 12. Empty text on
    // either side of the colon is refused by number, and so is a second colon, since "2:3" does
    // not parse to its end.
    const auto colon = choice.find(':');
    const int bank = colon == std::string::npos ? 0 : number(choice.substr(0, colon));
    const int program = number(colon == std::string::npos ? choice : choice.substr(colon + 1));
    // When several presets share a bank and program, the first in the font's order is taken.
    for (std::size_t i = 0; i < font.presets.size(); ++i)
        if (font.presets[i].bank == bank && font.presets[i].program == program) return i;
    throw ToolError("SoundFont '" + path + "' has no preset " + std::to_string(bank) + ":" +
                    std::to_string(program) + hint);
}

// What a player does with the generators a sound set leaves to the program, in the user's words.
std::string unheldText(const std::set<int>& gens, bool modulators) {
    std::vector<std::string> words;
    // Adds the word at most once, however many generators of its group are present. The order of
    // the calls below is the order of the words in the sentence.
    auto any = [&](auto pred, const char* word) {
        for (int g : gens)
            if (pred(g)) {
                words.emplace_back(word);
                return;
            }
    };
    any([](int g) { return g >= 33 && g <= 40; }, "volume envelope");
    any([](int g) { return g == 7 || g == 11 || (g >= 25 && g <= 32); }, "modulation envelope");
    any([](int g) { return g == 8 || g == 9; }, "filter");
    any([](int g) { return g == 5 || g == 6 || g == 10 || g == 13 || (g >= 21 && g <= 24); }, "LFOs");
    any([](int g) { return g == kPan; }, "pan");
    any([](int g) { return g == 15 || g == 16; }, "chorus and reverb sends");
    any([](int g) { return g == kExclusiveClass; }, "exclusive classes");
    any([](int g) { return g == kVelocity; }, "fixed velocities");
    if (modulators) words.emplace_back("modulators");
    std::string t;
    // Joins the words as prose: three of them read "filter, LFOs and pan", two read "filter and
    // pan", and one stands alone. No words give an empty string, which buildFromFont takes as
    // nothing to warn about.
    for (std::size_t i = 0; i < words.size(); ++i)
        t += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    return t;
}

// A sample marked left or right is half of a stereo pair. The other half is a separate sample,
// reached through link.
bool stereo(const SampleHeader& s) {
    return (s.type & (kLeft | kRight)) != 0;
}

} // namespace

// Each resolved region is checked, tuned to a root key and sample rate, and copied out as one
// zone, except the second half of a stereo pair. The first region that cannot be held ends the
// whole build with a ToolError. labels is cleared and then grows together with set.zones, so
// labels[i] describes set.zones[i]. warnings may be null.
SoundSet buildFromFont(Source& source, const std::string& path, const std::string& choice,
                       const BuildOptions& options, std::vector<std::string>* warnings,
                       std::vector<std::string>& labels) {
    const Font font = readFont(source, "SoundFont '" + path + "'");
    const std::size_t index = choosePreset(font, choice, path);
    const Preset& preset = font.presets[index];
    const std::vector<Region> regions = resolvePreset(font, index);
    if (regions.empty())
        throw ToolError("SoundFont '" + path + "', " + presetText(preset) + " plays no sample");

    SoundSet set;
    labels.clear();
    // These gather over the regions that become zones, so the user gets at most one warning of
    // each kind for the preset instead of one per region.
    std::set<int> unheld;
    bool modulators = false, releaseLoops = false;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        const SampleHeader& s = font.samples[r.sample];
        const std::string label = "instrument '" + font.instruments[r.instrument].name + "', sample '" +
                                  s.name + "' (keys " + keyRangeText(r.keyLow, r.keyHigh) + ", velocities " +
                                  std::to_string(r.velLow) + "-" + std::to_string(r.velHigh) + ")";
        // Throws every time, so the code after each check may rely on the condition it tested. The
        // label names instrument, sample and ranges so that the user can find the region in the
        // font.
        auto refuse = [&](const std::string& why) {
            throw ToolError("SoundFont '" + path + "', " + presetText(preset) + ", " + label + ": " + why);
        };
        if (s.type & kRom) refuse("the sample lives in a sound card's memory, not in the file");
        if (s.type & kCompressed) refuse("the sample is compressed, which cannot be read");
        if (s.type & kLinked) refuse("linked samples of more than two channels cannot be held");
        if (s.sampleRate == 0 || s.sampleRate > 1000000)
            refuse("sample rate " + std::to_string(s.sampleRate) + " Hz");

        // Stereo halves: the choice of channel picks a half, the mix takes both; a pair played by two
        // regions of the same ranges becomes one zone.
        const SampleHeader* other = nullptr;
        if (stereo(s)) {
            if (options.channel == kMonoOnly)
                refuse("the preset plays stereo samples: choose a channel with --channel 1 (left) or 2 "
                       "(right), or mix them with --downmix");
            // Channels count from 0 here, so channel 1 is the right half. The downmix value has to
            // stay at or below 1 to pass this check.
            if (options.channel > 1) refuse("a SoundFont sample has two channels, left (1) and right (2)");
            // The index test comes first because the later tests read font.samples[s.link]. The
            // partner must be the opposite side and equally long, so that one span of points can
            // be applied to both halves.
            if (std::size_t(s.link) >= font.samples.size() || !stereo(font.samples[s.link]) ||
                (font.samples[s.link].type & (kLeft | kRight)) == (s.type & (kLeft | kRight)) ||
                font.samples[s.link].end - font.samples[s.link].start != s.end - s.start)
                refuse("its other stereo half (sample " + std::to_string(s.link) +
                       ") is missing or of another length");
            other = &font.samples[s.link];
            // Looks back for a region that plays the linked sample over the same keys and
            // velocities. With left and right both on keys 0..127, the first makes the zone from
            // both samples and the second is skipped. The zone's pitch, loop and level therefore
            // come from the earlier region.
            bool pairedEarlier = false;
            for (std::size_t j = 0; j < i; ++j) {
                const Region& q = regions[j];
                pairedEarlier |= q.sample == std::size_t(s.link) && q.keyLow == r.keyLow &&
                                 q.keyHigh == r.keyHigh && q.velLow == r.velLow && q.velHigh == r.velHigh;
            }
            if (pairedEarlier) continue; // the other half made the zone
        }
        const bool loops = r.sampleModes == 1 || r.sampleModes == 3;
        // Region positions are absolute points in the font's sample data, and end is one past the
        // last point played. This must hold before the positions are cast to unsigned further
        // down.
        if (r.start < 0 || r.start >= r.end || r.end > std::int64_t(font.samplePoints))
            refuse("its points " + std::to_string(r.start) + ".." + std::to_string(r.end) +
                   " lie outside the font's sample data");
        // loopEnd is also one past the last looped point, so it may equal end, and a loop needs at
        // least one point.
        if (loops && (r.loopStart < r.start || r.loopEnd <= r.loopStart || r.loopEnd > r.end))
            refuse("its loop " + std::to_string(r.loopStart) + ".." + std::to_string(r.loopEnd) +
                   " does not lie within the sample " + std::to_string(r.start) + ".." +
                   std::to_string(r.end));
        // The zone stores the index of its last looped point, counted from the zone's own start. A
        // region starting at 100 with loopEnd 101 would store 0.
        if (loops && r.loopEnd - 1 - r.start == 0)
            refuse("a loop ending at the sample's first point cannot be held");
        // The limit is 268435456 points, measured on the whole region even when a loop would
        // shorten what is copied.
        if (r.end - r.start > (std::int64_t(1) << 28)) refuse("the sample is too long");

        // Pitch: the sound set plays 100 cents per key from its root key, and the zone's sample rate
        // carries what is left below a semitone.
        double cents = 0;
        int root = r.rootKey;
        // In the ordinary case, pitch follows the key by 100 cents per step, so only the fixed
        // tuning has to be folded into root key and rate.
        if (r.scaleTuning == 100 && r.keynum < 0) {
            cents = r.coarseTune * 100.0 + r.fineTune + s.correction;
        } else if (r.keyLow == r.keyHigh) {
            // With a single key the pitch is one fixed number, so any scale tuning can be held.
            // Key 72 with root 60 at 50 cents per key sounds 12 * 50 = 600 cents up. Starting from
            // root 72 and taking off 6 semitones gives root 66, and key 72 then plays those same
            // 600 cents above it.
            const int played = r.keynum >= 0 ? r.keynum : r.keyLow;
            cents = (played - r.rootKey) * double(r.scaleTuning) + r.coarseTune * 100.0 + r.fineTune +
                    s.correction;
            root = r.keyLow;
        } else if (r.keynum >= 0) {
            refuse("every key plays as key " + std::to_string(r.keynum) +
                   ", which a sound set can hold only for a zone of one key");
        } else {
            refuse(
                "scale tuning of " + std::to_string(r.scaleTuning) +
                " cents per key cannot be held: a sound set plays 100 cents per key (only a zone of one key "
                "can carry another tuning)");
        }
        // Whole semitones go into the root key, and at most 50 cents either way remain for the
        // rate. Raising the pitch lowers the root: 130 cents on root 60 gives root 59 with 30
        // cents left.
        const int semitones = int(std::lround(cents / 100.0));
        root -= semitones;
        cents -= 100.0 * semitones;
        if (root < 0 || root > 127)
            refuse("the tuning moves its root key to " + std::to_string(root) + ", outside the keys 0..127");
        // Playing at a higher rate raises the pitch: 44100 Hz with 30 cents left becomes 44871 Hz.
        // With the input limited to 1..1000000 Hz and the shift to 50 cents, the result stays
        // positive and fits an int.
        const double rate = std::round(s.sampleRate * std::pow(2.0, cents / 1200.0));

        tools::Zone z;
        z.keyLow = r.keyLow;
        z.keyHigh = r.keyHigh;
        z.velLow = r.velLow;
        z.velHigh = r.velHigh;
        z.rootKey = root;
        z.sampleRate = int(rate);
        // A looping zone never plays past its loop, so the rest of the sample is left out.
        const std::int64_t last = loops ? r.loopEnd : r.end;
        const auto first = std::uint32_t(r.start), end = std::uint32_t(last);
        const bool right = (s.type & kRight) != 0;
        if (!other) {
            z.samples = readPoints(source, font, first, end);
        } else {
            // The other half at the same points of its own sample.
            const auto shift = std::int64_t(other->start) - std::int64_t(s.start);
            const auto ofirst = std::uint32_t(std::int64_t(first) + shift),
                       oend = std::uint32_t(std::int64_t(end) + shift);
            // True when the half this region plays is the channel asked for: 0 for a left sample,
            // 1 for a right one. Otherwise the points come from the partner.
            const bool wantOwn = options.channel == (right ? 1 : 0);
            if (options.channel == kDownmix) {
                z.samples = readPoints(source, font, first, end);
                // Both spans have the same length, which lets one index walk the two buffers.
                // Taking the average keeps two full-scale points at full scale instead of doubling
                // them.
                std::vector<float> b = readPoints(source, font, ofirst, oend);
                for (std::size_t k = 0; k < z.samples.size(); ++k)
                    z.samples[k] = 0.5f * (z.samples[k] + b[k]);
            } else {
                z.samples =
                    wantOwn ? readPoints(source, font, first, end) : readPoints(source, font, ofirst, oend);
            }
        }
        // Attenuation is in tenths of a decibel and is worked into the points themselves: 200 (20
        // dB) multiplies them by 0.1. It is capped at 1440, and zero or negative values leave the
        // points as they are.
        if (r.attenuation > 0) {
            const auto gain = static_cast<float>(std::pow(10.0, -std::min(r.attenuation, 1440) / 200.0));
            for (float& x : z.samples) x *= gain;
        }
        // Positions become relative to the zone, and the end becomes inclusive. Start 1000 with
        // loop 1200..1500 gives 200 and 499, the latter being the last of the 500 points copied.
        if (loops) {
            z.loopStart = r.loopStart - r.start;
            z.loopEnd = r.loopEnd - 1 - r.start;
        }
        releaseLoops |= r.sampleModes == 3;
        unheld.insert(r.unheld.begin(), r.unheld.end());
        modulators |= r.modulators;
        set.zones.push_back(std::move(z));
        labels.push_back(label);
    }
    if (warnings) {
        const std::string where = "SoundFont '" + path + "', " + presetText(preset) + ": ";
        if (std::string t = unheldText(unheld, modulators); !t.empty())
            warnings->push_back(
                where + "its " + t +
                " are left out (a sound set holds recordings; the program's envelopes, filter "
                "and LFO do that work)");
        if (releaseLoops)
            warnings->push_back(where + "zones that loop while the key is held keep looping through the "
                                        "release; the part after the loop is left out");
    }
    // At least one zone is present here, because the first region has no earlier one to pair with
    // and so is never skipped.
    return set;
}

// Opens the file and hands it to the overload below; the source stays owned here until the listing
// is finished.
std::string describeFont(const std::string& path) {
    std::unique_ptr<Source> src = openFile(path);
    return describeFont(*src, path);
}

std::string describeFont(Source& source, const std::string& path) {
    const Font font = readFont(source, "SoundFont '" + path + "'");
    std::string o;
    char line[512];
    // The name and its quotes are printed only when the font has a name. The minor version is
    // padded to two digits, so minor version 4 shows as 2.04.
    std::snprintf(line, sizeof line,
                  "%s: SoundFont %d.%02d%s%s%s, %zu presets, %zu instruments, %zu samples%s\n", path.c_str(),
                  font.versionMajor, font.versionMinor, font.name.empty() ? "" : " \"", font.name.c_str(),
                  font.name.empty() ? "" : "\"", font.presets.size(), font.instruments.size(),
                  font.samples.size(), font.has24 ? " (24-bit)" : "");
    o += line;
    if (!font.copyright.empty()) o += "copyright: " + font.copyright + "\n";
    if (!font.engineer.empty()) o += "by: " + font.engineer + "\n";
    // Sorts indices and not the presets, because resolvePreset needs the position in the font. The
    // stable sort keeps presets with equal numbers in file order, so the one choosePreset would
    // take is listed first.
    std::vector<std::size_t> order(font.presets.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Preset &x = font.presets[a], &y = font.presets[b];
        return x.bank != y.bank ? x.bank < y.bank : x.program < y.program;
    });
    o += "preset     name                  zones  keys                 velocity layers\n";
    // A damaged font can multiply zones into billions of regions; the listing stops counting early.
    std::size_t budget = 1 << 22;
    for (std::size_t i : order) {
        const Preset& p = font.presets[i];
        std::string detail;
        if (budget == 0) {
            detail = "(not counted)";
        } else {
            try {
                std::vector<Region> rs = resolvePreset(font, i);
                // The extra 1 charges presets without regions too, and the min keeps the unsigned
                // budget from wrapping below zero. The preset that uses up the budget is still
                // listed in full; those after it show "(not counted)".
                budget -= std::min(budget, rs.size() + 1);
                // The range starts inside out so that the first region sets both ends. It is the
                // outer span: regions on keys 0..40 and 60..127 are shown as one range from 0 to
                // 127.
                int lo = 127, hi = 0;
                // Counts distinct velocity ranges, so regions at 0-63, 64-127 and again 0-63 make
                // two layers.
                std::set<std::pair<int, int>> vel;
                bool st = false;
                for (const Region& r : rs) {
                    lo = std::min(lo, r.keyLow);
                    hi = std::max(hi, r.keyHigh);
                    vel.insert({r.velLow, r.velHigh});
                    st |= stereo(font.samples[r.sample]);
                }
                char d[128];
                if (rs.empty())
                    std::snprintf(d, sizeof d, "%5d  -", 0);
                else
                    std::snprintf(d, sizeof d, "%5zu  %-19s  %zu%s", rs.size(), keyRangeText(lo, hi).c_str(),
                                  vel.size(), st ? ", stereo" : "");
                detail = d;
            } catch (const ToolError& e) {
                detail = std::string("(damaged: ") + e.what() + ")";
            }
        }
        std::snprintf(line, sizeof line, "%5d:%-4d %-20s  %s\n", p.bank, p.program, p.name.c_str(),
                      detail.c_str());
        o += line;
    }
    return o;
}

} // namespace tools
