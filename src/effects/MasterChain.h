#pragma once
// The master chain on the mono voice sum: compressor (before or after the equaliser), distortion,
// equaliser, cabinet, crossover with the modulation effect above it, echo, master gain, limiter and
// the peak meter. It owns every effect engine; the audio loop calls `process` once per block.
//
// Threads: the parameter operations run on whichever thread changes a parameter (they only store
// targets and flags); `setSampleRate` and `resume` run while the host is not rendering; `process`,
// `controlTick` and the echo tempo calls run on the audio thread.
#include <cstdint>

namespace brondel {

class MasterChain {
public:
    MasterChain();
    ~MasterChain();
    MasterChain(const MasterChain&) = delete;
    MasterChain& operator=(const MasterChain&) = delete;

    // The effect steps of a sample-rate change: master-gain step, every effect's rate, the crossover
    // corner from the program's "FX XOver". `params` are the current program's 84 values.
    void setSampleRate(float sampleRate, const float* params);
    // The effect steps of resume: master gain current = target, effect states cleared.
    void resume(const float* params);
    // The effect steps of applying a program.
    void applyProgram(const float* params);
    // The effect action of one parameter (indices the effects own; others are ignored).
    void parameterChanged(int index, float value);
    // Switch-on actions of "Pha.act", "Echo act" and "Lim. act".
    void resetModulation();
    void resetEcho();
    void resetLimiter();

    // Audio thread, at every control tick (and forced by init): the crossover's coefficient glide.
    void controlTick(bool init);
    // Audio thread, at block start: echo tempo sync.
    bool echoSyncPending() const;
    void echoTempoSync(double tempo);
    // Samples the echo still sounds after its input stops.
    std::int32_t echoTail() const;

    // Audio thread: runs the chain on the mono `mix` (frames samples) and writes both outputs.
    // `lowBand` is scratch of the same length. Gated sections run only when their bit of
    // `sectionEnables` is set and `skipEffects` is false; the echo also needs `skipEcho` false.
    void process(float* mix, float* lowBand, float* outL, float* outR, int frames, std::uint32_t sectionEnables,
                 bool skipEffects, bool skipEcho, const float* params);

    // The largest output magnitude since the last call (the editor's VU), then 0. Any thread.
    float takePeak();

private:
    struct Impl;
    Impl* impl_;
};

} // namespace brondel
