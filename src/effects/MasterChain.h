#pragma once
// The master chain on the mono voice sum: compressor (before or after the equaliser), distortion,
// equaliser, cabinet, crossover with the modulation effect above it, echo, master gain, limiter and
// the peak meter. It owns every effect engine; the audio loop calls `process` once per block.
//
// Threads: the parameter operations (`applyProgram`, `parameterChanged`, the reset requests) may run on
// any thread: they only post values and requests, which the audio thread applies to the engines at
// the start of its next block (or `setSampleRate`/`resume` apply them at once). `setSampleRate` and
// `resume` run while the host is not rendering; `process`, `controlTick` and the echo tempo calls run
// on the audio thread; `takePeak` and `takeCompressorReadings` on any thread.
#include "effects/Compressor.h"

#include <cstdint>
#include <memory>

namespace brondel {

class MasterChain {
public:
    // The effects run at rates from 8000 to 384000 Hz; they refuse other rates and keep the last one.
    static constexpr float kMinRate = 8000.0f;
    static constexpr float kMaxRate = 384000.0f;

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
    // The effect action of one parameter (indices the effects own; others are ignored). A value that
    // is not a number, or a choice whose index falls outside its table, changes nothing; other values
    // reach the effects limited to 0..1.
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
    // `sectionEnables` is set and `skipEffects` is false; the echo also needs `skipEcho` false. A
    // section whose bit is set but that is skipped moves on with time by the frames (sweeps, glides,
    // counters), so that the output does not depend on the host's block size.
    void process(float* mix, float* lowBand, float* outL, float* outR, int frames,
                 std::uint32_t sectionEnables, bool skipEffects, bool skipEcho, const float* params);

    // The largest output magnitude since the last call (the editor's VU), then 0. Any thread.
    float takePeak();
    // The compressor's meters of the last block it processed (level, output peak, lowest gain), then
    // reset. Any thread.
    CompressorReadings takeCompressorReadings();
    // The rate the effects run at (the last accepted one).
    float effectSampleRate() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace brondel
