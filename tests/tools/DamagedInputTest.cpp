// Outside files are untrusted: every parser must answer a damaged file with an error, never a crash
// or a read out of bounds (run under AddressSanitizer in CI). Fixed seeds keep the runs repeatable.
#include "common/FxBank.h"
#include "common/MidiFile.h"
#include "common/Sfz.h"
#include "common/SoundSetFile.h"
#include "common/ToolError.h"

#include <gtest/gtest.h>
#include <random>

using namespace tools;

namespace {

template <class Parse>
void damageAndParse(const std::vector<unsigned char>& good, Parse parse, unsigned seed) {
    std::mt19937 rng(seed);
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
        } catch (const ToolError&) {
        }
    }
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
        good, [](const std::vector<unsigned char>& b) { parseMidi(b); }, 1);
}

TEST(DamagedInput, BankFiles) {
    std::vector<unsigned char> good = writeChunkBank(0x62726C64, 1, 2, std::vector<unsigned char>(64, 7));
    damageAndParse(
        good, [](const std::vector<unsigned char>& b) { parseFx(b); }, 2);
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
            inspectSoundSet(b, &out);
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
        good, [](const std::vector<unsigned char>& b) { parseSfz(std::string(b.begin(), b.end()), "d.sfz"); },
        4);
}
