/*
 * Turns SFZ mappings, loose recordings or a SoundFont preset into a SoundSet, and turns sets and
 * inspection reports into files or text. The builders keep one label per zone at the same index
 * and finish by handing both lists to warnOverlaps. Zone order matters throughout, because lookups
 * stop at the first match. Input that cannot be used raises ToolError, while lesser matters go to
 * the optional warnings list. The exporter writes its mapping in the terms the SFZ builder reads,
 * so a set can go out and come back.
 */
#include "SoundSetBuild.h"

#include "AudioFile.h"
#include "FileIo.h"
#include "Sf2.h"
#include "Sfz.h"
#include "ToolError.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace tools {

namespace {

// Keeps each recording once per build, however many regions share it. The key is the path alone,
// so one cache must serve a single channel setting. Map nodes do not move on insertion, so
// references from get stay valid while the cache lives.
struct RecordingCache {
    std::map<std::string, Recording> byPath;
    const Recording& get(const std::string& path, int channel) {
        auto it = byPath.find(path);
        if (it == byPath.end()) it = byPath.emplace(path, readRecording(path, channel)).first;
        return it->second;
    }
};

bool isAudioFile(const fs::path& p) {
    std::string e = lowerSuffix(p.string());
    return e == ".wav" || e == ".flac" || e == ".aif" || e == ".aiff";
}

} // namespace

// Lookups take the first zone that matches, so a later zone that shares keys and velocities with an
// earlier one is never heard there.
void warnOverlaps(const SoundSet& set, const std::vector<std::string>& labels,
                  std::vector<std::string>* warnings) {
    // Labels must run parallel to the zones, since both are indexed by i and j below.
    if (!warnings) return;
    for (std::size_t j = 1; j < set.zones.size(); ++j)
        for (std::size_t i = 0; i < j; ++i) {
            const Zone &a = set.zones[i], &b = set.zones[j];
            // The shared area is the higher of the lows to the lower of the highs: keys 40-60 and
            // 55-70 share 55-60. A low above its high means the zones do not meet.
            int k0 = std::max(a.keyLow, b.keyLow), k1 = std::min(a.keyHigh, b.keyHigh);
            int v0 = std::max(a.velLow, b.velLow), v1 = std::min(a.velHigh, b.velHigh);
            if (k0 > k1 || v0 > v1) continue;
            // The later zone is wholly hidden when the shared area equals its own area. Zones are
            // compared in pairs, so one that two earlier zones cover only between them gets two
            // partial warnings instead.
            bool whole = k0 == b.keyLow && k1 == b.keyHigh && v0 == b.velLow && v1 == b.velHigh;
            warnings->push_back(labels[j] + (whole ? " is never heard: " : " is hidden ") +
                                (whole ? labels[i] + " comes first and covers all its keys and velocities"
                                       : "at keys " + keyRangeText(k0, k1) + ", velocities " +
                                             std::to_string(v0) + "-" + std::to_string(v1) + ", where " +
                                             labels[i] + " comes first"));
        }
}

SoundSet buildFromSfz(const std::string& sfzPath, const BuildOptions& options,
                      std::vector<std::string>* warnings) {
    SfzFile sfz = readSfz(sfzPath);
    if (options.filesRead) options.filesRead->push_back(sfzPath);
    if (warnings)
        for (auto& w : sfz.warnings) warnings->push_back("SFZ file '" + sfzPath + "', " + w);
    SoundSet set;
    std::vector<std::string> labels;
    RecordingCache cache;
    for (const SfzRegion& r : sfz.regions) {
        // Builds the message prefix on demand, so regions without errors do not pay for the
        // string.
        auto where = [&]() {
            return "SFZ file '" + sfzPath + "', region at line " + std::to_string(r.line) + ": ";
        };
        // With an error code the check does not throw, so a path that cannot be examined is
        // reported as missing, together with the region that names it.
        std::error_code ec;
        if (!fs::is_regular_file(r.sample, ec))
            throw ToolError(where() + "sample '" + r.sample + "' does not exist");
        const Recording* rec;
        try {
            // The pointer refers into the cache, which outlives the loop, so the samples are not
            // copied until the zone takes its cut.
            rec = &cache.get(r.sample, options.channel);
            // Runs for each region, so a recording shared by three regions is listed three times.
            if (options.filesRead) options.filesRead->push_back(r.sample);
        } catch (const ToolError& e) {
            // Adds the region's line to an error that knows only about the recording.
            throw ToolError(where() + e.what());
        }
        Zone z;
        z.keyLow = r.keyLow;
        z.keyHigh = r.keyHigh;
        z.velLow = r.velLow;
        z.velHigh = r.velHigh;
        // The region's own root key wins, then the one stored in the recording, then 60, middle C.
        z.rootKey = r.rootKey ? *r.rootKey : (rec->instrument.rootKey >= 0 ? rec->instrument.rootKey : 60);
        z.sampleRate = rec->sampleRate;
        // Signed, so that an empty recording gives a last index of -1 instead of wrapping round to
        // a huge number.
        const auto fileLength = static_cast<std::int64_t>(rec->samples.size());
        // offset and end cut the recording; loop points count from the start of the file.
        const std::int64_t first = r.offset.value_or(0);
        // The end is inclusive and is held to the recording: with 1000 samples, an end of 1999
        // becomes 999.
        const std::int64_t last = std::min(r.end.value_or(fileLength - 1), fileLength - 1);
        // Offset 0 is exempt, so an empty recording passes and gives a zone without samples.
        if (first > 0 && first >= fileLength)
            throw ToolError(where() + "offset " + std::to_string(first) + " is past the last sample " +
                            std::to_string(fileLength - 1) + " of '" + r.sample + "'");
        // Both ends are included, so offset 100 with end 299 copies 200 samples. An end before the
        // offset leaves the zone empty.
        if (last >= first) z.samples.assign(rec->samples.begin() + first, rec->samples.begin() + last + 1);
        const auto length = static_cast<std::int64_t>(z.samples.size());
        // A stated loop mode decides alone, so any mode but these two switches off even a loop
        // stored in the recording. Without a mode, the region must give both points or the
        // recording must have its own loop.
        bool wantsLoop = r.loopMode ? (*r.loopMode == "loop_continuous" || *r.loopMode == "loop_sustain")
                                    : ((r.loopStart && r.loopEnd) || rec->instrument.hasLoop);
        if (wantsLoop) {
            // Each point falls back separately, so a region may move the start and keep the
            // recording's end. A point that nobody gives is -1.
            std::int64_t start =
                r.loopStart ? *r.loopStart : (rec->instrument.hasLoop ? rec->instrument.loopStart : -1);
            std::int64_t end =
                r.loopEnd ? *r.loopEnd : (rec->instrument.hasLoop ? rec->instrument.loopEnd : -1);
            // Moves the points from the file's count to the zone's: with offset 100, a loop of
            // 150..299 becomes 50..199. Missing points are left at -1 for the check below.
            if (first > 0 && start >= 0 && end >= 0) {
                if (start < first)
                    throw ToolError(where() + "loop start " + std::to_string(start) + " lies before offset " +
                                    std::to_string(first));
                start -= first;
                end -= first;
            }
            if (start < 0 || end < 0)
                throw ToolError(where() + "loop_mode=" + r.loopMode.value_or("") +
                                " asks for a loop, but neither the region nor '" + r.sample +
                                "' gives its loop points");
            // Measured against the cut zone, so a loop that fits the file is still refused when
            // the region's end removes its tail.
            if (end >= length)
                throw ToolError(where() + "loop end " + std::to_string(end) + " is past the last sample " +
                                std::to_string(length - 1) + " of '" + r.sample + "'");
            if (start > end)
                throw ToolError(where() + "loop start " + std::to_string(start) + " is after loop end " +
                                std::to_string(end));
            // In the stored form a loop end of 0 means no loop, so this loop would be lost on
            // writing.
            if (end == 0) throw ToolError(where() + "a loop ending at sample 0 cannot be stored");
            z.loopStart = start;
            z.loopEnd = end;
        }
        set.zones.push_back(std::move(z));
        labels.push_back("region at line " + std::to_string(r.line));
    }
    warnOverlaps(set, labels, warnings);
    return set;
}

SoundSet buildFromRecordings(const std::vector<std::string>& inputs, const BuildOptions& options,
                             std::vector<std::string>* warnings) {
    std::vector<std::string> files;
    // Inputs keep the order given, and a folder's files take the folder's place among them.
    for (const std::string& in : inputs) {
        std::error_code ec;
        if (fs::is_directory(in, ec)) {
            std::vector<std::string> found;
            for (const auto& e : fs::directory_iterator(in, ec))
                if (e.is_regular_file() && isAudioFile(e.path())) found.push_back(e.path().string());
            // Directory order is unspecified, and zone order decides which zone answers. Sorting
            // makes the result repeatable; it compares text, so 10.wav comes before 2.wav.
            std::sort(found.begin(), found.end());
            if (found.empty())
                throw ToolError("folder '" + in + "' holds no .wav, .flac or .aiff recordings");
            files.insert(files.end(), found.begin(), found.end());
        } else if (fs::is_regular_file(in, ec)) {
            files.push_back(in);
        } else {
            throw ToolError("recording '" + in + "' does not exist");
        }
    }
    struct Item {
        std::string path;
        Recording rec;
    };
    // Everything is read before any zone is made, because a range depends on the neighbouring root
    // keys.
    std::vector<Item> items;
    for (const auto& f : files) {
        Recording rec = readRecording(f, options.channel);
        if (options.filesRead) options.filesRead->push_back(f);
        if (rec.instrument.rootKey < 0)
            throw ToolError("recording '" + f +
                            "' has no root key (no instrument chunk): map it with an SFZ file");
        // The loop end is the index of the last looped sample, so it must be below the sample
        // count.
        if (rec.instrument.hasLoop && rec.instrument.loopEnd >= static_cast<std::int64_t>(rec.samples.size()))
            throw ToolError("recording '" + f + "': its loop ends past its last sample");
        items.push_back({f, std::move(rec)});
    }
    // Ranges the files do not give: split between root keys, each root's files sharing its range.
    std::vector<int> roots;
    // Files that bring their own range take no part in the split and do not narrow their
    // neighbours.
    for (const auto& it : items)
        if (!it.rec.instrument.hasRange) roots.push_back(it.rec.instrument.rootKey);
    // unique merges only adjacent equals, and the binary search below needs sorted roots.
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    std::vector<std::string> labels;
    SoundSet set;
    for (const auto& it : items) {
        const InstrumentInfo& ii = it.rec.instrument;
        Zone z;
        z.rootKey = ii.rootKey;
        z.sampleRate = it.rec.sampleRate;
        z.samples = it.rec.samples;
        if (ii.hasRange) {
            z.keyLow = ii.keyLow;
            z.keyHigh = ii.keyHigh;
            z.velLow = ii.velLow;
            z.velHigh = ii.velHigh;
        } else {
            auto at = std::lower_bound(roots.begin(), roots.end(), ii.rootKey) - roots.begin();
            // Roots 48, 60 and 72 get keys 0-54, 55-66 and 67-127. The division rounds down and
            // the upper neighbour starts one key later, so ranges neither overlap nor leave a gap.
            // Velocities keep the Zone defaults.
            z.keyLow = at == 0 ? 0 : (roots[at - 1] + ii.rootKey) / 2 + 1;
            z.keyHigh = at + 1 == long(roots.size()) ? 127 : (ii.rootKey + roots[at + 1]) / 2;
        }
        // A loop ending at sample 0 is dropped here, whereas the SFZ builder refuses it.
        if (ii.hasLoop && ii.loopEnd > 0) {
            z.loopStart = ii.loopStart;
            z.loopEnd = ii.loopEnd;
        }
        set.zones.push_back(std::move(z));
        labels.push_back(
            "recording '" + it.path + "'" +
            (ii.hasRange ? "" : " (root key " + keyText(ii.rootKey) + ", no ranges of its own)"));
    }
    warnOverlaps(set, labels, warnings);
    return set;
}

SoundSet buildFromSf2(const std::string& path, const std::string& preset, const BuildOptions& options,
                      std::vector<std::string>* warnings) {
    std::unique_ptr<sf2::Source> src = sf2::openFile(path);
    if (options.filesRead) options.filesRead->push_back(path);
    std::vector<std::string> labels;
    // Fills the labels along with the zones. The overlap check is left to this function, so it
    // must follow.
    SoundSet set = buildFromFont(*src, path, preset, options, warnings, labels);
    warnOverlaps(set, labels, warnings);
    return set;
}

std::string exportSoundSet(const SoundSet& set, const std::string& folder, const std::string& name) {
    std::error_code ec;
    // Creates the target folder too, and a folder that already exists is no error.
    fs::create_directories(fs::path(folder) / "samples", ec);
    if (ec) throw ToolError("cannot create folder '" + folder + "': " + ec.message());
    std::string sfz = "// " + name + ": " + std::to_string(set.zones.size()) + " zones, in lookup order\n";
    for (std::size_t i = 0; i < set.zones.size(); ++i) {
        const Zone& z = set.zones[i];
        char file[96];
        // The running number keeps names apart when zones share root key and velocities, and puts
        // them in lookup order.
        std::snprintf(file, sizeof file, "%03zu-%s-%d-v%d-%d.wav", i + 1, noteName(z.rootKey).c_str(),
                      z.rootKey, z.velLow, z.velHigh);
        // Sharps become 's', as in C#4 to Cs4. The changed name serves both the WAV and the SFZ
        // line, so the two agree.
        for (char* p = file; *p; ++p)
            if (*p == '#') *p = 's';
        InstrumentInfo ii;
        ii.present = true;
        ii.rootKey = z.rootKey;
        ii.keyLow = z.keyLow;
        ii.keyHigh = z.keyHigh;
        ii.velLow = z.velLow;
        ii.velHigh = z.velHigh;
        ii.hasLoop = z.loops();
        ii.loopStart = z.loopStart;
        ii.loopEnd = z.loopEnd;
        // Each WAV holds exactly one zone's samples, so loop points need no shift and the mapping
        // needs no offset.
        writeAudio((fs::path(folder) / "samples" / file).string(), z.samples, 1, z.sampleRate,
                   SampleFormat::Float, &ii);
        char line[512];
        std::snprintf(line, sizeof line,
                      "<region> sample=samples/%s lokey=%d hikey=%d pitch_keycenter=%d lovel=%d hivel=%d",
                      file, z.keyLow, z.keyHigh, z.rootKey, z.velLow, z.velHigh);
        sfz += line;
        // The mode is written either way, because the SFZ builder otherwise falls back on the loop
        // in the recording.
        if (z.loops())
            sfz += " loop_mode=loop_continuous loop_start=" + std::to_string(z.loopStart) +
                   " loop_end=" + std::to_string(z.loopEnd);
        else
            sfz += " loop_mode=no_loop";
        sfz += "\n";
    }
    // Written last, after the WAVs it names. Sample paths are relative to this folder.
    std::string sfzPath = (fs::path(folder) / (name + ".sfz")).string();
    writeFileAtomically(sfzPath, sfz.data(), sfz.size());
    return sfzPath;
}

std::string describeSoundSet(const SoundSetReport& r, const std::string& path) {
    std::string o;
    char line[512];
    std::snprintf(line, sizeof line, "%s: %zu bytes, magic '%s', %lld zone%s\n", path.c_str(), r.fileSize,
                  r.magic.c_str(), static_cast<long long>(r.zoneCount), r.zoneCount == 1 ? "" : "s");
    o += line;
    if (!r.zones.empty()) {
        o += "zone  keys                root       velocity  rate    length    loop\n";
        for (std::size_t i = 0; i < r.zones.size(); ++i) {
            const auto& z = r.zones[i];
            const auto* f = z.fields;
            // Shows the loop as stored, so one that runs past the samples appears here unclipped.
            std::string loop =
                (f[6] >= 0 && f[7] != 0) ? std::to_string(f[6]) + ".." + std::to_string(f[7]) : "-";
            std::string keys = noteName(f[4]) + ".." + noteName(f[5]) + " (" + std::to_string(f[4]) + "-" +
                               std::to_string(f[5]) + ")";
            std::snprintf(line, sizeof line, "%4zu  %-19s %-9s  %3d-%-3d   %-6d  %-8d  %s%s\n", i + 1,
                          keys.c_str(), keyText(f[8]).c_str(), f[2], f[3], f[9], f[1], loop.c_str(),
                          z.complete ? "" : "  (cut short)");
            o += line;
        }
    }
    // The temporary text behind c_str lives until the whole call ends, so the pointer is good
    // while snprintf reads it.
    std::snprintf(line, sizeof line, "trailer: %zu of 7744 bytes%s\n", r.trailerBytes,
                  r.extraBytes ? (", then " + std::to_string(r.extraBytes) + " extra bytes").c_str() : "");
    o += line;
    return o;
}

bool checkReport(const SoundSetReport& r, const std::string& path, std::string& o) {
    o.clear();
    for (const auto& e : r.errors) o += path + ": error: " + e + "\n";
    for (std::size_t i = 0; i < r.zones.size(); ++i) {
        for (const auto& e : r.zones[i].errors)
            o += path + ": zone " + std::to_string(i + 1) + ": error: " + e + "\n";
        for (const auto& n : r.zones[i].notes)
            o += path + ": zone " + std::to_string(i + 1) + ": note: " + n + "\n";
    }
    for (const auto& n : r.notes) o += path + ": note: " + n + "\n";
    // The verdict covers the whole set, while the count below takes zones singly: a set can fail
    // with 3 of 5 zones usable.
    bool ok = r.loadable();
    std::size_t usable = 0;
    for (const auto& z : r.zones) usable += z.loads ? 1 : 0;
    // A negative stored count is shown as 0.
    o += path + ": " + (ok ? "ok" : "FAILED") + ", " + std::to_string(usable) + " of " +
         std::to_string(r.zoneCount < 0 ? 0 : r.zoneCount) + " zones usable\n";
    return ok;
}

} // namespace tools
