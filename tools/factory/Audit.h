#pragma once
// What a producer hears from the factory programs, measured from renders through the plug-in binary:
// loudness of a bass line, peaks of hard notes over the whole range, the level of a held note, steps
// along a velocity ladder, low-end stereo, and the tuning of every zone of a sound set.
#include "model/ProgramRecord.h"

#include <string>
#include <vector>

namespace factory {

struct ProgramAudit {
    int program = 0;
    std::string name;
    int layer = 0;       // the layer played (key-switched programs are measured layer by layer)
    double loudness = 0; // LUFS, integrated, of the demo bass line
    double peak = 0;     // dBFS, the highest sample over keys 23..67 at velocity 127
    int peakKey = 0;
    double held = 0;         // dB, a held note 3 s in against its first 400 ms (the lower of E0 and E1)
    double ladderStep = 0;   // dB, the largest change between neighbouring velocities of the ladder
    int ladderAt = 0;        // the higher velocity of that step
    double monoFoldLoss = 0; // dB the line loses below 150 Hz when its channels are summed
    double wheelVibrato =
        0; // cents, the widest swing of a held A2 with the mod wheel full up (NaN: beyond 100)
};

struct ZoneTuning {
    int zone = 0; // 1-based, as info lists zones
    int key = 0, velocity = 0;
    double cents = 0; // measured against the key's frequency
};

// Velocities of the ladder: steps of 8 from 16, then 127.
std::vector<int> ladderVelocities();

class Auditor {
public:
    explicit Auditor(std::string pluginPath);
    // The bank as the plug-in loads it beside itself.
    std::vector<brondel::ProgramRecord> bank() const;
    // Layers of a program that name a sound set (A = 0).
    static std::vector<int> layersOf(const brondel::ProgramRecord& record);
    ProgramAudit audit(int program, int layer) const;
    // Every zone that answers some key, played at the key of its range nearest its root through a
    // plain program (no filter, LFO or effects).
    std::vector<ZoneTuning> tuning(const std::string& soundSetPath) const;

private:
    std::string plugin_;
};

// From the program's values, as the engine applies them.
double vibratoCentsAtFullWheel(const brondel::ProgramRecord& r); // the larger of wheel and aftertouch
double wholeToneGlideMs(const brondel::ProgramRecord& r);        // 0 when the program does not glide
double releaseMs(const brondel::ProgramRecord& r);

// The pitch of a tone near `expectedHz` in samples [from, from + count) of a mono signal, in cents
// from `expectedHz`: from the phase its partial gains across the span, so decaying and inharmonic
// tones measure as well as steady ones. NaN when no partial lies within about a semitone.
double measureCents(const std::vector<float>& mono, double rate, std::size_t from, std::size_t count,
                    double expectedHz);

// The table `brondel-factory audit` prints.
std::string auditTable(const std::vector<ProgramAudit>& audits,
                       const std::vector<brondel::ProgramRecord>& bank);

} // namespace factory
