// Outside files are untrusted: every parser must answer a damaged file with an error that says why, or
// with a result that keeps the format's rules; never a crash or a read out of bounds (run under
// AddressSanitizer in CI). Fixed seeds keep the runs repeatable.
#include "common/FxBank.h"
#include "common/MidiFile.h"
#include "common/Sfz.h"
#include "common/SoundSetFile.h"
#include "common/ToolError.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

using namespace tools;

namespace {

// What one run over damaged copies saw: every copy is either refused with a message or accepted and
// then checked by `holds`, which the test gives for its format.
struct Outcomes {
    int refused = 0, accepted = 0;
};

template <class Parse>
Outcomes damageAndParse(const std::vector<unsigned char>& good, Parse parse, unsigned seed) {
    std::mt19937 rng(seed);
    Outcomes seen;
    for (int round = 0; round < 1500; ++round) {
        std::vector<unsigned char> bytes = good;
        int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            switch (rng() % 4) {
            case 0:
                bytes[rng() % bytes.size()] = static_cast<unsigned char>(rng());
                break;
            case 1:
                bytes.resize(rng() % bytes.size());
                break;
            case 2:
                bytes.insert(bytes.begin() + long(rng() % bytes.size()), static_cast<unsigned char>(rng()));
                break;
            default:
                bytes[rng() % bytes.size()] ^= 0x80;
                break;
            }
        }
        try {
            parse(bytes);
            ++seen.accepted;
        } catch (const ToolError& e) {
            ++seen.refused;
            EXPECT_STRNE(e.what(), "") << "a refusal must say why (round " << round << ")";
        }
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "seed " << seed << ", round " << round;
            break;
        }
    }
    // Both ways taken: the damage reaches the checks, and not everything is refused wholesale.
    EXPECT_GT(seen.refused, 0);
    EXPECT_GT(seen.accepted, 0);
    return seen;
}

} // namespace

TEST(DamagedInput, MidiFiles) {
    std::vector<unsigned char> good =
        writeMidi(96, {{{0, {0xFF, 0x51, 3, 7, 0xA1, 0x20}}, {10, {0xFF, 0x58, 4, 3, 2, 24, 8}}},
                       {{0, {0x90, 40, 100}},
                        {5, {0x90, 41, 90}},
                        {48, {0x80, 40, 0}},
                        {50, {0xE0, 0, 64}},
                        {60, {0xF0, 2, 1, 0xF7}},
                        {70, {0xD0, 20}}}});
    damageAndParse(
        good,
        [](const std::vector<unsigned char>& b) {
            const MidiFile m = parseMidi(b);
            std::int64_t last = 0;
            for (const MidiEvent& e : m.events) {
                ASSERT_GE(e.tick, last) << "events out of order";
                ASSERT_LE(e.tick, m.endTick) << "an event after the end of its track";
                ASSERT_TRUE(e.size == 2 || e.size == 3);
                ASSERT_GE(e.bytes[0], 0x80) << "a channel message without its status";
                for (int i = 1; i < e.size; ++i)
                    ASSERT_LT(e.bytes[i], 0x80) << "a data byte with the top bit";
                last = e.tick;
            }
            ASSERT_FALSE(m.tempos.empty());
            for (const TempoChange& t : m.tempos) ASSERT_GT(t.microsPerQuarter, 0u);
            ASSERT_TRUE(std::isfinite(m.lengthSeconds()));
            ASSERT_GE(m.lengthSeconds(), 0.0);
        },
        1);
}

TEST(DamagedInput, BankFiles) {
    std::vector<unsigned char> good = writeChunkBank(0x62726C64, 1, 2, std::vector<unsigned char>(64, 7));
    damageAndParse(
        good,
        [](const std::vector<unsigned char>& b) {
            const FxFile f = parseFx(b);
            // Nothing accepted claims more than the file holds.
            ASSERT_LE(f.chunk.size(), b.size());
            ASSERT_GE(f.programCount, 0);
            std::size_t values = 0;
            for (const FxProgram& p : f.programs) values += p.params.size();
            ASSERT_LE(values * 4, b.size());
            ASSERT_EQ(f.isChunk, !f.chunk.empty() || f.programs.empty());
        },
        2);
}

TEST(DamagedInput, SoundSets) {
    SoundSet s;
    for (int i = 0; i < 3; ++i) {
        Zone z;
        z.keyLow = 40 * i;
        z.keyHigh = 40 * i + 39;
        z.samples.assign(50, 0.25f);
        z.loopStart = 10;
        z.loopEnd = 40;
        s.zones.push_back(z);
    }
    std::vector<unsigned char> good = encodeSoundSet(s);
    good.resize(good.size() - 7000); // most of the trailer: keeps the damage on the zones
    damageAndParse(
        good,
        [](const std::vector<unsigned char>& b) {
            SoundSet out;
            const SoundSetReport r = inspectSoundSet(b, &out);
            ASSERT_EQ(r.fileSize, b.size());
            std::size_t sampleBytes = 0;
            for (const Zone& z : out.zones) sampleBytes += z.samples.size() * 4;
            ASSERT_LE(sampleBytes, b.size()) << "zones hold more samples than the file";
            // The report refuses by listing what is wrong: a file it would not load names a reason.
            if (!r.loadable()) {
                std::string why = r.errors.empty() ? "" : r.errors.front();
                for (const ZoneReport& z : r.zones)
                    if (why.empty() && !z.errors.empty()) why = z.errors.front();
                if (why.empty() && r.zoneCount < 0) why = "no zone count";
                if (why.empty())
                    for (const ZoneReport& z : r.zones)
                        if (!z.complete) why = "a zone cut short";
                ASSERT_FALSE(why.empty()) << "not loadable, and the report does not say why";
                throw ToolError(why);
            }
            // A file the reader would load has only zones whose every field is usable.
            for (const Zone& z : out.zones) {
                ASSERT_FALSE(z.samples.empty());
                if (z.loops()) {
                    ASSERT_LE(z.loopStart, z.loopEnd);
                    ASSERT_LT(z.loopEnd, std::int64_t(z.samples.size()));
                }
            }
        },
        3);
}

TEST(DamagedInput, SfzText) {
    std::string text =
        "<control> default_path=s/\n<group> lovel=1 hivel=64 loop_mode=loop_continuous\n"
        "<region> sample=a b.wav lokey=c1 hikey=e#2 pitch_keycenter=d1 loop_start=1 loop_end=9 // x\n"
        "/* c */ <region> sample=c.wav key=60\n";
    std::vector<unsigned char> good(text.begin(), text.end());
    damageAndParse(
        good,
        [](const std::vector<unsigned char>& b) {
            const SfzFile f = parseSfz(std::string(b.begin(), b.end()), "d.sfz");
            for (const SfzRegion& r : f.regions) {
                ASSERT_TRUE(r.keyLow >= 0 && r.keyLow <= r.keyHigh && r.keyHigh <= 127)
                    << "keys " << r.keyLow << ".." << r.keyHigh << " at line " << r.line;
                ASSERT_TRUE(r.velLow >= 0 && r.velLow <= r.velHigh && r.velHigh <= 127)
                    << "velocities " << r.velLow << ".." << r.velHigh << " at line " << r.line;
                if (r.rootKey) {
                    ASSERT_TRUE(*r.rootKey >= 0 && *r.rootKey <= 127);
                }
                ASSERT_FALSE(r.sample.empty());
            }
        },
        4);
}
