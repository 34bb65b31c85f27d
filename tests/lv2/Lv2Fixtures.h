#pragma once
// What several LV2 tests share: the world, a VST host on the same instrument, sound sets and program
// records made in code, and comparisons of renders.
#include "Lv2TestHost.h"
#include "host/TestHost.h"
#include "library/SoundSetWriter.h"
#include "model/ProgramRecord.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace lv2test {

// The world is loaded once per test program.
inline World& world() {
    static World w;
    return w;
}

inline bool factoryContentBuilt() {
    return std::filesystem::exists(bundlePath() + "default.fxb");
}

// One MIDI message at a frame of a block.
struct Note {
    int block;
    std::uint32_t frame;
    std::vector<unsigned char> bytes;
};

// Renders `blocks` blocks of 512 through the VST binary, with the messages of each block.
inline void renderVst(hosttest::Host& host, const std::vector<Note>& notes, int blocks, std::vector<float>& l,
                      std::vector<float>& r) {
    std::vector<float> bl, br;
    for (int b = 0; b < blocks; ++b) {
        std::vector<std::pair<int, std::vector<unsigned char>>> m;
        for (const Note& n : notes)
            if (n.block == b) m.emplace_back(static_cast<int>(n.frame), n.bytes);
        if (!m.empty()) host.sendMidi(m);
        host.render(bl, br, 512);
        l.insert(l.end(), bl.begin(), bl.end());
        r.insert(r.end(), br.begin(), br.end());
    }
}

inline void renderLv2(Instance& in, const std::vector<Note>& notes, int blocks, std::vector<float>& l,
                      std::vector<float>& r) {
    for (int b = 0; b < blocks; ++b) {
        for (const Note& n : notes)
            if (n.block == b) {
                unsigned char bytes[3] = {};
                for (std::size_t k = 0; k < n.bytes.size() && k < 3; ++k) bytes[k] = n.bytes[k];
                if (n.bytes.size() == 2)
                    in.midi(n.frame, {bytes[0], bytes[1]});
                else
                    in.midi(n.frame, {bytes[0], bytes[1], bytes[2]});
            }
        in.render(512, l, r);
    }
}

inline float peak(const std::vector<float>& v) {
    float p = 0;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
}

inline float largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    float d = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

inline bool allFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// A one-zone sound set over the whole keyboard: a looped sine at the root key 60.
inline std::vector<unsigned char> sineSoundSet() {
    fixtures::ZoneSpec z;
    z.samples.resize(4410);
    for (std::size_t i = 0; i < z.samples.size(); ++i)
        z.samples[i] =
            static_cast<float>(0.5 * std::sin(2 * 3.14159265358979 * 261.6256 * double(i) / 44100.0));
    z.loopStart = 0;
    z.loopEnd = static_cast<std::int32_t>(z.samples.size()) - 1;
    return fixtures::soundSet({z});
}

// A program whose layer A names a sound set by its full path, as a user's own library does.
inline brondel::ProgramRecord programWithSoundSet(const std::string& folder, const std::string& sound) {
    brondel::ProgramRecord r;
    brondel::copyField(r.layerFolder[0], brondel::kPathSize, folder.c_str());
    brondel::copyField(r.layerSound[0], brondel::kPathSize, sound.c_str());
    r.layerType[0] = brondel::kLayerZarn;
    for (int k = brondel::kParamKeySwitch1; k <= brondel::kParamKeySwitch4; ++k) r.params[k] = 1.0f; // off
    brondel::copyField(r.name, brondel::kProgramNameSize, "Own Set");
    return r;
}

// A preset-like state holding one program record.
inline MemoryState programState(Instance& in, const brondel::ProgramRecord& r) {
    MemoryState s;
    const std::int32_t version = brondel::lv2::kStateVersion;
    s.put(in.map(brondel::lv2::kStateVersionUri), in.map(LV2_ATOM__Int), &version, sizeof version);
    s.put(in.map(brondel::lv2::kProgramUri), in.map(LV2_ATOM__Chunk), &r, sizeof r);
    return s;
}

// A note on and, a few blocks later, off again (blocks of 512).
inline std::vector<Note> shortNote(int key = 60) {
    return {{0, 17, {0x90, static_cast<unsigned char>(key), 100}},
            {6, 100, {0x80, static_cast<unsigned char>(key), 0}}};
}

} // namespace lv2test
