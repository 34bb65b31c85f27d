// The factory content as the build leaves it in the bundle folder.
#include "Audit.h"
#include "ToolRunner.h"
#include "common/FileIo.h"
#include "common/FxBank.h"
#include "common/MidiFile.h"
#include "common/SoundSetFile.h"
#include "model/ProgramRecord.h"
#include "support/TempDir.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace fs = std::filesystem;
using namespace tools;

namespace {

// Checks the built content in the bundle folder and the factory tool that generates such content.
// The sound set tests read the files that soundSets() finds and judge key and velocity coverage,
// pitch and loop joints from the zone data itself, with small signal helpers for zones that have
// no loop. Two more tests run the tool in temporary folders and look at its exit code and output.
// The bank test copies the chunk into program records and gathers sets over them, so some rules
// hold for a program and others for the bank as a whole.
const double kPi = 3.14159265358979323846;

// Equal temperament with key 69 at 440 Hz: key 28 gives 440 * 2^(-41/12), about 41.2 Hz.
double rootFrequency(int key) {
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}
// Positive when f is sharp of ref; 100 cents make a semitone. Both frequencies must be above zero.
double cents(double f, double ref) {
    return 1200.0 * std::log2(f / ref);
}

// One Fourier sum at a freely chosen frequency, over n samples beginning at from. Phase is counted
// from the start of x and not of the window, so a steady tone exactly at freq gives two windows
// the same phase. There is no range check: x must hold from + n samples.
std::complex<double> dft(const std::vector<float>& x, std::size_t from, std::size_t n, double freq, int rate,
                         bool window) {
    std::complex<double> sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The Hann window fades both ends towards zero, which keeps other partials from leaking
        // into the sum at freq.
        double w = window ? 0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(n)) : 1.0;
        sum += w * double(x[from + i]) * std::polar(1.0, -2 * kPi * freq * double(from + i) / rate);
    }
    return sum;
}

// The pitch of a decaying tone from the phase its fundamental gains between two windows.
double measuredPitch(const std::vector<float>& x, double guess, int rate) {
    // At 48000 Hz the windows are 9600 samples long and start at 4800 and 28800, so x has to last
    // at least 0.8 s.
    std::size_t n = std::size_t(0.2 * rate), a = std::size_t(0.1 * rate), b = std::size_t(0.6 * rate);
    // Dividing the sums subtracts their phases: the starting phase cancels, and the decay changes
    // mainly the magnitude.
    double dphi = std::arg(dft(x, b, n, guess, rate, true) / dft(x, a, n, guess, rate, true));
    // The windows are 0.5 s apart, so a gain of 0.314 rad means 0.1 Hz above the guess. std::arg
    // stays within half a turn, which limits the measurable error to 1 Hz either way; a larger one
    // wraps round.
    return guess + dphi / (2 * kPi * double(b - a) / rate);
}

std::vector<fs::path> soundSets() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(fs::path(BRONDEL_BUNDLE) / "Factory"))
        if (e.path().extension() == ".ZARNsnd") out.push_back(e.path());
    // Directory order is unspecified; sorting makes failures appear in the same order on every
    // run.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(FactoryContent, SoundSetsLoadCleanlyAndCoverTheKeyboard) {
    auto sets = soundSets();
    // Without this floor an empty folder would pass, as the loop below would have nothing to
    // check.
    ASSERT_GE(sets.size(), 3u);
    for (const auto& p : sets) {
        SoundSetReport r = inspectSoundSet(readFileBytes(p.string()));
        std::string text;
        EXPECT_TRUE(r.loadable()) << p;
        for (std::size_t i = 0; i < r.zones.size(); ++i)
            EXPECT_TRUE(r.zones[i].notes.empty()) << p << " zone " << i + 1 << ": " << r.zones[i].notes[0];
        EXPECT_TRUE(r.notes.empty()) << p << ": " << (r.notes.empty() ? "" : r.notes[0]);
        SoundSet s = readSoundSet(p.string());
        // Every key at every velocity finds a zone.
        for (int key = 0; key < 128; ++key)
            for (int vel = 1; vel < 128; ++vel) {
                // Velocity starts at 1 because a note-on with velocity 0 is a note-off. Zone
                // bounds are inclusive at both ends, and overlapping zones are accepted: one match
                // is enough.
                bool found = false;
                for (const auto& z : s.zones)
                    found |= z.keyLow <= key && key <= z.keyHigh && z.velLow <= vel && vel <= z.velHigh;
                ASSERT_TRUE(found) << p << " key " << key << " velocity " << vel;
            }
    }
    SoundSet finger = readSoundSet((fs::path(BRONDEL_BUNDLE) / "Factory" / "Finger Bass.ZARNsnd").string());
    // Sets collapse the zones to distinct values, so the three velocity layers are counted by
    // their lower bounds however many roots share them.
    std::set<int> roots, layers;
    for (const auto& z : finger.zones) {
        roots.insert(z.rootKey);
        layers.insert(z.velLow);
    }
    EXPECT_EQ(layers.size(), 3u);
    EXPECT_EQ(*roots.begin(), 28); // E0
    EXPECT_EQ(roots.size(), 14u);  // every three semitones to G4
}

// The held part of a zone is its loop: L samples holding k whole periods play at k * rate / L.
TEST(FactoryContent, EveryLoopHoldsItsRootKeysPitch) {
    for (const auto& p : soundSets()) {
        SoundSet s = readSoundSet(p.string());
        for (std::size_t i = 0; i < s.zones.size(); ++i) {
            const Zone& z = s.zones[i];
            double want = rootFrequency(z.rootKey);
            if (z.loops()) {
                // loopEnd is the last sample played, not one past it, hence the + 1.
                auto L = double(z.loopEnd - z.loopStart + 1);
                // Example at 48000 Hz with key 69: L = 1200 gives k = 11 and exactly 440 Hz. With
                // L = 1201, k is still 11 but the loop plays at 439.63 Hz, 1.4 cents flat, and
                // fails the half-cent limit.
                double k = std::round(L * want / z.sampleRate);
                ASSERT_GE(k, 1) << p << " zone " << i + 1 << ": a loop shorter than a period";
                EXPECT_LT(std::fabs(cents(k * z.sampleRate / L, want)), 0.5) << p << " zone " << i + 1;
            } else {
                // A zone without a loop has no period count to work from, so its pitch is measured
                // from the samples, with the wanted pitch as the guess.
                EXPECT_LT(std::fabs(cents(measuredPitch(z.samples, want, z.sampleRate), want)), 0.5)
                    << p << " zone " << i + 1;
            }
        }
    }
}

TEST(FactoryContent, LoopsJoinWithoutAStep) {
    for (const auto& p : soundSets()) {
        SoundSet s = readSoundSet(p.string());
        for (std::size_t i = 0; i < s.zones.size(); ++i) {
            const Zone& z = s.zones[i];
            if (!z.loops()) continue;
            // The second difference shows a kink where a plain difference would only show a steep
            // wave: 0.1, 0.2, 0.3 gives 0, while 0.1, 0.2, 0.5 gives 0.2.
            auto second = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
                return std::fabs(double(z.samples[std::size_t(a)]) - 2 * double(z.samples[std::size_t(b)]) +
                                 double(z.samples[std::size_t(c)]));
            };
            double inside = 0;
            // The bounds keep all three samples inside the loop, so the joint itself can't raise
            // the limit it is held to.
            for (std::int64_t j = z.loopStart + 1; j < z.loopEnd; ++j)
                inside = std::max(inside, second(j - 1, j, j + 1));
            // Across the joint: ... loopEnd - 1, loopEnd, loopStart, loopStart + 1 ...
            EXPECT_LE(second(z.loopEnd - 1, z.loopEnd, z.loopStart), inside * 1.001 + 1e-6)
                << p << " zone " << i + 1;
            EXPECT_LE(second(z.loopEnd, z.loopStart, z.loopStart + 1), inside * 1.001 + 1e-6)
                << p << " zone " << i + 1;
        }
    }
}

// Without the General MIDI font the recorded sets are not made; the bank plays its fallbacks, and a
// set that is neither made nor given a fallback stops the build instead of leaving a silent program.
TEST(FactoryContent, BankPlaysFallbacksForSetsNotMadeAndRefusesOthers) {
    testsupport::TempDir dir;
    // Only Made.ZARNsnd exists here. An encoded empty set is enough, since the test looks at names
    // and not at sound.
    dir.write("Factory/Made.ZARNsnd", encodeSoundSet(SoundSet{}));
    const std::string bank = "fallback Factory/Recorded.ZARNsnd = Factory/Made.ZARNsnd\n"
                             "program One\n  layer A = Factory/Recorded.ZARNsnd\n"
                             "program Two\n  layer B = Factory/Made.ZARNsnd\n";
    std::string text = dir.write("bank.txt", bank);
    toolstest::ToolRun r = toolstest::run(BRONDEL_FACTORY_EXE, {"bank", text, dir.str() + "/default.fxb"});
    ASSERT_EQ(r.code, 0) << r.err;
    FxFile fx = readFxFile(dir.str() + "/default.fxb");
    brondel::ProgramRecord one;
    // The first record sits at the start of the chunk, so copying one record's size yields program
    // One; index 0 is its layer A. The stored name is the fallback's, without the folder.
    std::memcpy(static_cast<void*>(&one), fx.chunk.data(), sizeof one);
    EXPECT_STREQ(one.layerSound[0], "Made.ZARNsnd");

    // The first two programs stay as they were, so only Three, with neither a file nor a fallback,
    // can make the tool fail.
    text = dir.write("bank.txt", bank + "program Three\n  layer A = Factory/Typo.ZARNsnd\n");
    r = toolstest::run(BRONDEL_FACTORY_EXE, {"bank", text, dir.str() + "/other.fxb"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("program 'Three', layer A plays 'Factory/Typo.ZARNsnd', which is not in"),
              std::string::npos)
        << r.err;
    // The second run has an output name of its own, because default.fxb already exists from the
    // first. A refused bank must leave no file behind.
    EXPECT_FALSE(fs::exists(dir.str() + "/other.fxb"));
}

TEST(FactoryContent, GenerationIsDeterministic) {
    testsupport::TempDir dir;
    std::string out = dir.str() + "/slap.ZARNsnd";
    toolstest::ToolRun r =
        toolstest::run(BRONDEL_FACTORY_EXE,
                       {"soundset", std::string(BRONDEL_CONTENT_SOURCE) + "/sounds/slap-bass.txt", out});
    ASSERT_EQ(r.code, 0) << r.err;
    // Byte equality also ties the bundle to the source text: an edited slap-bass.txt fails here
    // until the bundle is built again.
    EXPECT_EQ(readFileBytes(out),
              readFileBytes((fs::path(BRONDEL_BUNDLE) / "Factory" / "Slap Bass.ZARNsnd").string()));
}

TEST(FactoryContent, DefaultBankNamesItsProgramsAndFindsItsSoundSets) {
    FxFile bank = readFxFile((fs::path(BRONDEL_BUNDLE) / "default.fxb").string());
    ASSERT_TRUE(bank.isBank && bank.isChunk);
    EXPECT_EQ(fourCCText(bank.pluginId), "brdl");
    // Fatal on purpose: the copy below takes its length from the chunk, so the size has to be
    // settled before it.
    ASSERT_EQ(bank.chunk.size(), std::size_t(brondel::kBankChunkSize));
    std::vector<brondel::ProgramRecord> records(brondel::kNumPrograms);
    std::memcpy(static_cast<void*>(records.data()), bank.chunk.data(), bank.chunk.size());
    std::set<std::string> names;
    std::set<float> modes;
    bool glide = false, keySwitched = false, lfo = false;
    int recorded = 0;
    std::set<int> effects;
    const int effectSwitches[] = {brondel::kParamOverdriveActive, brondel::kParamCompressorActive,
                                  brondel::kParamPhaserActive,    brondel::kParamEchoEnabled,
                                  brondel::kParamEqActive,        brondel::kParamMasterLimiterEnabled,
                                  brondel::kParamAmpliActive};
    for (const auto& rec : records) {
        std::string name(rec.name, brondel::fieldLength(rec.name, brondel::kProgramNameSize));
        // Programs named Basic are left out of every check and count below, the minimum of 16
        // names included.
        if (name == "Basic") continue;
        EXPECT_TRUE(names.insert(name).second) << "two programs named " << name;
        int layers = 0;
        for (int l = 0; l < brondel::kNumLayers; ++l) {
            // Type -1 marks an unused layer; a used one must have type 1 and name a file that
            // exists in the bundle.
            if (rec.layerType[l] == -1) continue;
            ++layers;
            EXPECT_EQ(rec.layerType[l], 1) << name;
            fs::path file = fs::path(BRONDEL_BUNDLE) / rec.layerFolder[l] / rec.layerSound[l];
            EXPECT_TRUE(fs::exists(file)) << name << ": " << file;
        }
        EXPECT_GE(layers, 1) << name;
        // A key switch inside the playing range would swallow notes: off, or below the lowest E.
        for (int k = brondel::kParamKeySwitch1; k <= brondel::kParamKeySwitch4; ++k) {
            // Scales the 0 to 1 parameter to a key and rounds it: 27/128 gives 27, and 1.0 gives
            // 128, one past the last MIDI key, which means off. A program with a single layer must
            // have all its switches off.
            int key = static_cast<int>(rec.params[k] * 128 + 0.5f);
            EXPECT_TRUE(key == 128 || (layers >= 2 && key < 28)) << name << ": key switch on key " << key;
        }
        // What a producer expects of every program: its own release, a gentle wheel vibrato, glides
        // long enough to hear, and the modulation effect kept off the low end.
        EXPECT_GE(factory::releaseMs(rec), 50.0) << name << ": a release of its own, not the 8 ms default";
        EXPECT_LE(factory::vibratoCentsAtFullWheel(rec), 50.0) << name;
        // Zero means there is no glide to judge, so the lower limit applies only to programs that
        // have one.
        if (double tone = factory::wholeToneGlideMs(rec); tone > 0) {
            EXPECT_GE(tone, 40.0) << name;
        }
        if (rec.params[brondel::kParamPhaserActive] >= 0.5f) {
            // The mapping runs from 40 at 0 to 280 at 1, so a program with the phaser on needs a
            // crossover setting of about 0.68 or more.
            EXPECT_GE(40.0 * std::pow(7.0, rec.params[brondel::kParamFxCrossover]), 150.0) << name;
        }
        // rfind with position 0 tests for a prefix. This counts layers and not programs, so a
        // program with two recorded layers adds 2.
        for (int l = 0; l < brondel::kNumLayers; ++l)
            recorded += std::string(rec.layerSound[l]).rfind("Recorded ", 0) == 0 ? 1 : 0;
        modes.insert(rec.params[brondel::kParamPolyMode]);
        // Both conditions must hold in the same program: a glide time set in mode 0 does not
        // count.
        glide |= rec.params[brondel::kParamGlide] >= 0.01f && rec.params[brondel::kParamPolyMode] > 0.f;
        keySwitched |= layers >= 2;
        lfo |= rec.params[brondel::kParamLfoFilter] != 0.5f || rec.params[brondel::kParamLfoPitch] != 0.5f;
        // The set collects switches over the whole bank, so each effect needs just one program
        // that turns it on.
        for (int e : effectSwitches)
            if (rec.params[e] >= 0.5f) effects.insert(e);
    }
    EXPECT_GE(names.size(), 16u);
    // With the General MIDI font the recorded sets are made, their licence beside them, and programs
    // play them; without it those programs fall back to modelled sets.
    const bool font = fs::exists(BRONDEL_GM_FONT);
    // Compared with font and not just required, so recorded sets left in the bundle when the font
    // is absent fail as well.
    for (const char* set : {"Recorded Finger", "Recorded Pick", "Recorded Fretless", "Recorded Slap"})
        EXPECT_EQ(fs::exists(fs::path(BRONDEL_BUNDLE) / "Factory" / (std::string(set) + ".ZARNsnd")), font)
            << set;
    EXPECT_EQ(fs::exists(fs::path(BRONDEL_BUNDLE) / "Factory" / "Recorded sets - licence.txt"), font);
    if (font) {
        EXPECT_GE(recorded, 4);
    }
    // Set equality asks for all three modes and rejects any other value.
    EXPECT_EQ(modes, (std::set<float>{0.f, 0.5f, 1.f})) << "Poly, Mono Sample and Legato";
    EXPECT_TRUE(glide);
    EXPECT_TRUE(keySwitched);
    EXPECT_TRUE(lfo);
    EXPECT_EQ(effects.size(), std::size(effectSwitches));
}

TEST(FactoryContent, DemoMidiIsAboutThirtySecondsOfBassLine) {
    MidiFile m = readMidiFile(BRONDEL_DEMO_MIDI_FILE);
    EXPECT_GT(m.lengthSeconds(), 28.0);
    EXPECT_LT(m.lengthSeconds(), 35.0);
    // Starts at the highest MIDI key, so the first note always replaces it or equals it.
    int notes = 0, lowest = 127;
    for (const auto& e : m.events)
        if ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0) {
            ++notes;
            lowest = std::min(lowest, int(e.bytes[1]));
        }
    EXPECT_GT(notes, 80);
    EXPECT_EQ(lowest, 28);
    EXPECT_GE(m.tempos.size(), 2u) << "a tempo change for the renderer's tempo map";
}
