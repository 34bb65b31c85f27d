/*
 * Joins an engine, its effects chain and one program record so that a test can change parameters,
 * queue MIDI and inspect the rendered samples. Parameter changes go through set(), which updates
 * the program and the section bits before telling engine and chain. MIDI waits in pending until
 * the next block(), which hands it over, renders, and appends the result to left and right. When
 * the engine itself asks for a parameter change, the host records the request and sends it back
 * through the same set().
 */
#pragma once
// An AudioEngine with a real MasterChain, driven the way the plug-in shell drives it, with sound sets
// written into a temporary folder by the test itself. All sections are off and the master gain is 1, so
// the outputs are the mono voice sum.
#include "../library/SoundSetWriter.h"
#include "effects/MasterChain.h"
#include "model/ProgramRecord.h"
#include "support/TempDir.h"
#include "voice/AudioEngine.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

struct Rig;

struct RigHost : brondel::EngineHost {
    Rig* rig = nullptr;
    std::vector<std::pair<int, float>> setCalls, follows;
    // Defined below Rig, because the body calls a member of Rig and needs the complete type.
    void engineSetParameter(int index, float value) override;
    void engineEditorFollow(int index, float value) override { follows.emplace_back(index, value); }
};

struct Rig {
    testsupport::TempDir dir{"brondel-voice"};
    brondel::MasterChain chain;
    RigHost host;
    brondel::ProgramRecord program;
    // Built from chain and host, so it must stay declared after both; destruction then runs in
    // reverse and the engine goes first.
    brondel::AudioEngine engine{chain, host};
    float sampleRate;
    int blockSize;
    std::vector<brondel::MidiMessage> pending;
    brondel::HostTime time;
    std::vector<float> left, right; // everything rendered so far
    int files = 0;

    explicit Rig(float sr = 44100.0f, int block = 64) : sampleRate(sr), blockSize(block) {
        // Must precede any rendering: engineSetParameter follows this pointer unchecked. It also
        // ties the rig to its address, so a rig must not be copied or moved.
        host.rig = this;
        using namespace brondel;
        program.params[kParamFilterActive] = 0.0f;
        program.params[kParamLfoActive] = 0.0f;
        program.params[kParamAmpliActive] = 0.0f;
        program.params[kParamMasterOutput] = 32.0f / 38.0f; // 0 dB
        program.params[kParamLevel] = 1.0f;
        engine.setCurrentProgram(&program);
        chain.setSampleRate(sr, program.params);
        engine.setSampleRate(sr);
        engine.setBlockSize(block);
        applyProgram();
        chain.resume(program.params);
        engine.resume();
    }

    void applyProgram() {
        engine.setCurrentProgram(&program);
        engine.applyProgram();
        chain.applyProgram(program.params);
        // Rebuilds the whole mask from the program, whereas set() flips single bits.
        engine.sectionEnables.store(brondel::sectionBitsOf(program.params));
    }

    // What VstXSynth::setParameter does for the engines.
    void set(int index, float value) {
        using namespace brondel;
        // Setting the value a parameter already has ends here, so neither engine nor chain is
        // notified.
        if (index < 0 || index >= kNumParams || program.params[index] == value) return;
        writeParam(program.params, index, value);
        // Bit b belongs to parameter kSectionParam[b]; an index that matches none of the nine
        // leaves the mask alone.
        for (int b = 0; b < 9; ++b) {
            if (kSectionParam[b] != index) continue;
            if (conv::isOn(value))
                engine.sectionEnables.fetch_or(1u << b);
            else
                engine.sectionEnables.fetch_and(~(1u << b));
        }
        // Comes last so that program and mask already hold the new value when engine and chain
        // react.
        engine.parameterChanged(index, value);
        chain.parameterChanged(index, value);
    }

    std::string writeSet(const std::vector<ZoneSpec>& zones) {
        // The counter gives each set its own file (set0, set1 and so on), so loading a second
        // layer does not overwrite the first one's file.
        return dir.write("set" + std::to_string(files++) + ".ZARNsnd", soundSet(zones));
    }
    bool load(int layer, const std::vector<ZoneSpec>& zones) {
        return engine.layer(layer).load(writeSet(zones).c_str());
    }

    // The offset is in samples from the start of the block that takes the message.
    void midi(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, int offset = 0) {
        pending.push_back({offset, {status, d1, d2}});
    }
    void on(int key, int velocity = 127, int offset = 0) { midi(0x90, key, velocity, offset); }
    void off(int key, int offset = 0) { midi(0x80, key, 0, offset); }
    void cc(int controller, int value, int offset = 0) { midi(0xB0, controller, value, offset); }
    // Splits a 14-bit value, low seven bits first: 16383 becomes 127, 127 and the centre 8192
    // becomes 0, 64.
    void bend(int value, int offset = 0) { midi(0xE0, value & 0x7F, value >> 7, offset); }

    // One host block: the pending messages, then `frames` samples.
    void block(int frames) {
        // An empty queue makes no processEvents call at all, so whatever the engine kept from an
        // earlier call is not replaced.
        if (!pending.empty()) {
            engine.processEvents(pending.data(), static_cast<int>(pending.size()));
            pending.clear();
        }
        std::vector<float> l(frames), r(frames);
        engine.processBlock(l.data(), r.data(), frames, time);
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }
    // `frames` samples in host blocks of the rig's size; pending messages go into the first.
    void render(int frames) {
        // With a block size of 64, 1000 frames become 15 full blocks and one of 40. Zero frames
        // render nothing and leave the messages queued.
        while (frames > 0) {
            const int n = frames < blockSize ? frames : blockSize;
            block(n);
            frames -= n;
        }
    }
    // Renders until no voice sounds; answers the samples that took (or -1 past `limit`).
    int renderUntilSilent(int limit) {
        int done = 0;
        // Blocks of one sample make the count exact. The test comes before rendering, so a note
        // that is still pending when nothing sounds is not seen and the answer is 0.
        while (engine.activeVoiceCount() > 0) {
            if (done >= limit) return -1;
            block(1);
            ++done;
        }
        return done;
    }
    float peakFrom(std::size_t start) const {
        float p = 0.0f;
        for (std::size_t i = start; i < left.size(); ++i) p = std::fmax(p, std::fabs(left[i]));
        return p;
    }
    double rmsFrom(std::size_t start) const {
        double s = 0.0;
        for (std::size_t i = start; i < left.size(); ++i) s += static_cast<double>(left[i]) * left[i];
        return left.size() > start ? std::sqrt(s / static_cast<double>(left.size() - start)) : 0.0;
    }
    const brondel::Voice& voice(int i = 0) { return engine.activeVoice(i); }
};

inline void RigHost::engineSetParameter(int index, float value) {
    // Recorded before set() runs, so a request that changes nothing still counts. The engine's own
    // call has not returned yet when set() calls back into parameterChanged.
    setCalls.emplace_back(index, value);
    rig->set(index, value);
}

// A zone covering every key and velocity.
inline ZoneSpec zone(std::vector<float> samples, int root = 60, int rate = 44100) {
    ZoneSpec z;
    z.rootKey = root;
    z.sampleRate = rate;
    z.samples = std::move(samples);
    return z;
}
// The end is the last sample inside the loop: 1000 samples looped whole are 0 to 999.
inline ZoneSpec loopedZone(std::vector<float> samples, int loopStart, int loopEndInclusive, int root = 60,
                           int rate = 44100) {
    ZoneSpec z = zone(std::move(samples), root, rate);
    z.loopStart = loopStart;
    z.loopEnd = loopEndInclusive;
    return z;
}
inline std::vector<float> sine(int n, double period, float amplitude = 1.0f) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = amplitude * static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * i / period));
    return v;
}

// Parameter value that gives an envelope time in milliseconds.
inline float envelopeValue(double ms) {
    // Inverts ms = 8000 x value cubed: 1000 ms gives the cube root of 0.125, which is 0.5, and
    // 8000 ms gives 1.
    return static_cast<float>(std::cbrt(ms / 8000.0));
}

} // namespace fixtures
