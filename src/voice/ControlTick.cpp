// The control tick: deferred work posted in the update flags, then every voice's control step.
#include "voice/AudioEngine.h"

#include "effects/MasterChain.h"
#include "model/ProgramRecord.h"
#include "voice/EngineInternal.h"

#include <algorithm>
#include <cmath>

namespace brondel {

using namespace engine_detail;

// What every voice's control step reads, taken once per tick: the terms of its arithmetic, which the
// batches take as they stand, and what the steps around it need.
struct AudioEngine::TickValues : lanes::ControlTerms {
    float level;
    // Added to each voice's LFO phase once per tick; a whole LFO cycle is 2^32.
    std::uint32_t phaseStep;
    // 4097 ratios from 0.5 to 2; entry 2048 is exactly 1, no bend.
    const float* pitchRatios;
};

// The control step of every voice, a batch at a time: what each voice's envelopes and LFO give, the
// arithmetic in the renderer form's vectors, then the table lookups and the voices' new values. Bit
// for bit what updateVoiceControl() makes voice by voice.
void AudioEngine::updateVoicesControl(const TickValues& t, const lanes::LaneKernels& kernels) {
    lanes::ControlBatch& b = controlBatch_;
    constexpr int kSize = lanes::ControlBatch::kSize;
    // The kernel fills b.gate whenever the LFO runs, whatever the depth, so this test decides
    // whether those values count. It must match the threshold in updateVoiceControl().
    const bool gated = t.lfoOn && t.gateDepth > 0.01f;
    for (int first = 0; first < voiceCount_; first += kSize) {
        const int n = std::min(kSize, voiceCount_ - first);
        Voice* const* voices = activeVoices_ + first;
        for (int i = 0; i < n; ++i) {
            Voice& v = *voices[i];
            // With the LFO off, fade and phase stand still and resume where they stopped.
            if (t.lfoOn) {
                b.fade[i] = v.lfoFade.step();
                b.phase[i] = v.lfoPhase;
                v.lfoPhase += t.phaseStep;
            }
            // Stepped even with the filter off, so the envelope keeps its time and the filter can
            // come back at the right point.
            b.env[i] = v.filterEnv.step();
            b.key[i] = v.transposedKey - 60;
            b.velocity[i] = v.velocity;
        }
        kernels.control(b, n, t);
        for (int i = 0; i < n; ++i) {
            Voice& v = *voices[i];
            v.gainTarget = gated ? b.gate[i] : t.level;
            // The kernel writes ratioIndex and gate only while the LFO is on; otherwise they hold
            // leftovers from earlier batches and must not be read.
            if (t.lfoOn) {
                v.lfoPitchRatio = t.pitchRatios[b.ratioIndex[i]];
                v.lfoCutoffOffset = b.cutoffOffset[i];
            } else {
                v.lfoPitchRatio = 1.0f;
            }
            if (t.filterOn) {
                const float* coefficients = filterTable_.entry(v.filterType, v.resonanceIndex, b.cutoff[i]);
                v.b0 = coefficients[0];
                v.a1 = coefficients[1];
                v.a2 = coefficients[2];
            } else {
                // Zeros are no pass-through: the filter recurrence would give silence with them.
                v.b0 = v.a1 = v.a2 = 0.0f;
            }
        }
    }
}

// Serves when there are no kernels or batching is off. controlArithmetic() repeats these
// operations in the same order, so a change here must be made there too, or the two paths stop
// agreeing.
inline void AudioEngine::updateVoiceControl(Voice& v, const TickValues& t) {
    v.gainTarget = t.level;
    float ratio = 1.0f, cutoffTerm = 0.0f;
    if (t.lfoOn) {
        const float fade = v.lfoFade.step();
        const double x = v.lfoPhase / 4294967296.0;
        v.lfoPhase += t.phaseStep;
        // A triangle starting at its top: x = 0 gives 1, 0.25 gives 0, 0.5 gives -1.
        const double tri = 2.0 * std::fabs(2.0 * x - 1.0) - 1.0;
        const float d = static_cast<float>(fade * tri);
        // Depth 1 and d = 0.5 give 2048 + 1024 = 3072, a ratio of 2^0.5, about 1.414. The inner
        // limits keep the subtraction within int range; the outer ones keep k inside the table.
        const int k = std::clamp(2048 - truncClamp(t.pitchDepth * d * -2048.0, -(1 << 20), 1 << 20), 0, 4096);
        ratio = t.pitchRatios[k];
        v.lfoCutoffOffset = t.filterDepth * d * 1024.0f;
        cutoffTerm = v.lfoCutoffOffset;
        // The gate replaces the level rather than scaling it.
        if (t.gateDepth > 0.01f) v.gainTarget = t.gateDepth * d + (1.0f - t.gateDepth);
    }
    v.lfoPitchRatio = ratio;

    const float e = v.filterEnv.step();
    if (t.filterOn) {
        // A sum in table entries of 1/16 semitone. Keytrack 0.5 at key 72 adds 0.5 * 12 * 16 = 96;
        // with a cutoffIndex of 768 and nothing else that is entry 864, the frequency of key 32 +
        // 54 = 86.
        const double c = t.filterKeytrack * (v.transposedKey - 60) * 16.0 + e +
                         t.filterSense * v.velocity * 1536.0 / 127.0 + t.cutoffIndex + cutoffTerm;
        const float* coefficients =
            filterTable_.entry(v.filterType, v.resonanceIndex, truncClamp(c, 0, 2047));
        v.b0 = coefficients[0];
        v.a1 = coefficients[1];
        v.a2 = coefficients[2];
    } else {
        v.b0 = v.a1 = v.a2 = 0.0f;
    }
}

// Posted changes and ramps come before the voices' steps, so a change takes effect in the tick
// that finds it.
void AudioEngine::controlTick(bool init) {
    chain_.controlTick(init);
    std::uint32_t flags = voiceUpdateFlags_.load(std::memory_order_relaxed);
    if (flags & kUpdateModTargets) {
        clearFlags(kUpdateModTargets);
        updateModTargets(false);
    }
    if (flags & (kUpdateFilterTypeLow | kUpdateFilterTypeHigh)) {
        // Cleared before the setting is read, so a change posted during the work raises the flag
        // again for the next tick.
        clearFlags(kUpdateFilterTypeLow | kUpdateFilterTypeHigh);
        const std::int32_t type = std::clamp(settings_.filterType.load(std::memory_order_relaxed), 0, 2);
        for (int i = 0; i < voiceCount_; ++i) {
            Voice& v = *activeVoices_[i];
            if (v.layerIndex != 0) continue;
            v.filterType = type;
            setFilterRatios(v, type);
            // The stored inputs and outputs belong to the old type's response; the new one starts
            // from silence.
            v.x1 = v.x2 = v.y1 = v.y2 = 0.0f;
        }
    }
    if (flags & kUpdateResonance) {
        clearFlags(kUpdateResonance);
        // Rounds to the nearest of 32 steps: 0.5 gives 16, 1.0 gives 31.5 and so 31.
        const std::int32_t index = truncClamp(load(settings_.resonance) * 31.0 + 0.5, 0, 31);
        for (int i = 0; i < voiceCount_; ++i)
            if (activeVoices_[i]->layerIndex == 0) activeVoices_[i]->resonanceIndex = index;
    }
    // Read again, so that a ramp flag raised since the first read is served in this tick.
    flags = voiceUpdateFlags_.load(std::memory_order_relaxed);
    if (flags & kUpdateRamps) rampsStep();
    const std::uint32_t sections = sectionEnables.load(std::memory_order_relaxed);
    // Taken after rampsStep(), and filled by position. Keytrack and sense map 0..1 to -1..1, so
    // 0.5 means no effect. A cutoff of 1 lands on entry 1536, leaving 511 entries above it for
    // modulation.
    const TickValues t{{load(settings_.filterKeytrack) * 2.0f - 1.0f,
                        load(settings_.filterSense) * 2.0f - 1.0f, load(cutoffNow_) * 1536.0f,
                        load(lfoPitchDepth_), load(lfoFilterDepth_), load(lfoGateDepth_),
                        (sections & kSectionLfo) != 0, (sections & kSectionFilter) != 0},
                       load(settings_.level),
                       lfoPhaseStep_,
                       pitchRatioTable()};
    if (const lanes::LaneKernels* kernels = renderer_.kernels(); kernels && batchedControl_)
        updateVoicesControl(t, *kernels);
    else
        for (int i = 0; i < voiceCount_; ++i) updateVoiceControl(*activeVoices_[i], t);
}

ModulationState AudioEngine::modulation() const {
    // Filled by position, so the order must follow ModulationState's members.
    return {lfoPhaseStep_,
            lfoDelayTicks_,
            lfoAttackTicks_,
            load(lfoPitchDepth_),
            load(lfoPitchTarget_),
            load(lfoFilterDepth_),
            load(lfoFilterTarget_),
            load(lfoGateDepth_),
            load(cutoffNow_),
            load(cutoffTarget_),
            load(pitchBendFactor_),
            load(pitchBendTarget_),
            voiceUpdateFlags_.load(std::memory_order_relaxed)};
}

} // namespace brondel
