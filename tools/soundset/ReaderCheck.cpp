/*
 * A set passes when the reader accepts or refuses it as the report expects and, once loaded,
 * answers probe notes with the zones the report lists. Probing starts after the two verdicts on
 * loading match; a refusal on both sides counts as agreement. The first mismatch ends the
 * comparison, and each outcome appends its own line to the text.
 */
#include "ReaderCheck.h"

#include "library/CZarnMultisample.h"

namespace tools {

bool crossCheckWithReader(const std::string& path, const SoundSetReport& report, std::string& text) {
    brondel::CZarnMultisample set;
    bool loaded = set.load(path.c_str());
    bool expectLoad = report.errors.empty() && report.magicOk;
    if (loaded != expectLoad) {
        text += path + ": reader: " +
                (loaded ? "loads the set, which the layout check refused" : "refuses the set: ") +
                (loaded ? "" : set.lastError()) + "\n";
        return false;
    }
    if (!loaded) {
        text += path + ": reader: refuses it too (" + std::string(set.lastError()) + ")\n";
        return true;
    }
    // Each zone that should answer must be what the reader finds first at its lowest key and velocity.
    std::size_t agreed = 0;
    for (std::size_t i = 0; i < report.zones.size(); ++i) {
        const ZoneReport& z = report.zones[i];
        if (!z.loads) continue;
        int key = z.fields[4], vel = z.fields[2];
        // Table order decides who answers. With zones on keys 36-48 and 48-60 at equal velocities,
        // the second is probed at key 48, which the first already takes, so the second is skipped
        // and not counted.
        const ZoneReport* first = nullptr;
        for (const ZoneReport& o : report.zones)
            if (o.fields[4] <= key && o.fields[5] >= key && o.fields[2] <= vel && o.fields[3] >= vel) {
                first = &o;
                break;
            }
        if (first != &z) continue; // shadowed: the report says so already
        brondel::SampleZone* found = set.findZone(key, vel, false);
        if (!found || found->length != z.fields[1] || found->rootKey != z.fields[8] ||
            found->sampleRate != z.fields[9]) {
            text += path + ": zone " + std::to_string(i + 1) + ": reader: answers key " +
                    std::to_string(key) + ", velocity " + std::to_string(vel) + " with " +
                    (found ? "another zone" : "nothing") + "\n";
            return false;
        }
        ++agreed;
    }
    text += path + ": reader: loads it; " + std::to_string(agreed) + " zones answer as listed\n";
    return true;
}

} // namespace tools
