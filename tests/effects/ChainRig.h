/*
 * Lets a test set parameters, start the chain and feed it whole signals. Values written straight
 * into the parameter array reach the chain through start, while set also tells the chain at once.
 * The vector form of run allocates both outputs and hands over to the pointer form, which cuts the
 * signal into blocks. The chain's state carries over between runs, so a run on silence after a
 * loud one yields the tail.
 */
#pragma once
// A master chain with a program of its own, run in blocks as the audio loop runs it.
#include "EffectTestUtil.h"
#include "effects/MasterChain.h"
#include "model/Parameters.h"

#include <vector>

namespace effecttest {

constexpr std::uint32_t kAllEffects = brondel::kSectionDistortion | brondel::kSectionCompressor |
                                      brondel::kSectionModulation | brondel::kSectionEcho |
                                      brondel::kSectionLimiter | brondel::kSectionEqualiser |
                                      brondel::kSectionAmplifier;

struct ChainRig {
    static constexpr int kBlock = 256;

    brondel::MasterChain chain;
    float params[brondel::kNumParams];
    std::vector<float> mix = std::vector<float>(kBlock), low = std::vector<float>(kBlock);
    float sampleRate = 44100.0f;

    ChainRig() {
        for (int i = 0; i < brondel::kNumParams; ++i) params[i] = brondel::kParamInfo[i].defaultValue;
    }

    // As the plug-in starts: rate, program, resume.
    void start(float sr = 44100.0f) {
        sampleRate = sr;
        chain.setSampleRate(sr, params);
        chain.controlTick(true);
        chain.applyProgram(params);
        chain.resume(params);
        chain.controlTick(true);
    }

    void set(int index, float value) {
        params[index] = value;
        chain.parameterChanged(index, value);
    }

    // Runs `in` through the chain in blocks, with a control tick every 2.5 ms as the loop gives them.
    void run(const float* in, float* outL, float* outR, int frames, std::uint32_t bits,
             bool skipEffects = false, bool skipEcho = false) {
        const int tick = static_cast<int>(sampleRate * 0.0025f + 0.5f);
        for (int pos = 0; pos < frames; pos += kBlock) {
            const int n = std::min(kBlock, frames - pos);
            // A null input stands for silence. The copy is needed because process gets a writable
            // buffer, while the caller's signal is const.
            for (int i = 0; i < n; ++i) mix[static_cast<size_t>(i)] = in ? in[pos + i] : 0.0f;
            // At 44100 Hz a tick is 110 samples: the block at 0 gets the ticks for 110 and 220,
            // the next one those for 330 and 440. They are given before the block is processed,
            // not at their sample, and the count starts again with each run.
            for (int t = (pos / tick + 1) * tick; t < pos + n; t += tick) chain.controlTick(false);
            chain.process(mix.data(), low.data(), outL + pos, outR + pos, n, bits, skipEffects, skipEcho,
                          params);
        }
    }

    struct Stereo {
        std::vector<float> l, r;
    };
    Stereo run(const std::vector<float>& in, std::uint32_t bits, bool skipEffects = false,
               bool skipEcho = false) {
        Stereo s{std::vector<float>(in.size()), std::vector<float>(in.size())};
        run(in.data(), s.l.data(), s.r.data(), static_cast<int>(in.size()), bits, skipEffects, skipEcho);
        return s;
    }
};

} // namespace effecttest
