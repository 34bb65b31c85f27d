// Modulation: wheel and aftertouch targets, LFO timing and tempo sync, and the ramps of the tick.
#include "voice/AudioEngine.h"

#include "effects/MasterChain.h"
#include "model/ProgramRecord.h"
#include "voice/EngineInternal.h"

#include <algorithm>
#include <cmath>

namespace brondel {

using namespace engine_detail;

// Combines wheel and aftertouch (each 0..127) with the fixed LFO depths into targets, which
// rampsStep then approaches tick by tick. The targets are stored before their flags are set,
// because a ramp reads its target only when its bit is on.
void AudioEngine::updateModTargets(bool init) {
    const float w = modWheel_.load(std::memory_order_relaxed),
                p = aftertouch_.load(std::memory_order_relaxed);
    const float pitchTarget =
        (cube(bipolar(param(kParamMWLfoPitch))) * w + cube(bipolar(param(kParamATLfoPitch))) * p) / 127.0f +
        cube(bipolar(param(kParamLfoPitch)));
    // The depth curve is flat up to three quarters of the travel and steep after it. Both pieces
    // meet at 0.1 (0.75 * 0.1333), and the second reaches 0.25 * 3.6 + 0.1 = 1 at the end. The
    // side of the parameter's middle supplies the sign.
    const float u = std::fabs(bipolar(param(kParamLfoFilter)));
    const float m = u < 0.75f ? u * 0.13333334f : (u - 0.75f) * 3.6f + 0.1f;
    const float base = param(kParamLfoFilter) < 0.5f ? -m : m;
    const float filterTarget =
        (bipolar(param(kParamMWLfoFilter)) * w + bipolar(param(kParamATLfoFilter)) * p) / 127.0f + base;
    const float gate = std::clamp(
        (param(kParamMWLfoAmp) * w + param(kParamATLfoAmp) * p) / 127.0f + param(kParamLfoAmp), 0.0f, 1.0f);
    store(lfoPitchTarget_, pitchTarget);
    store(lfoFilterTarget_, filterTarget);
    store(lfoGateDepth_, gate);
    // On init the depths take their targets at once and the ramp bits are cleared, so no depth
    // slides in from an old value. The cutoff below is not part of this: it still ramps when it
    // differs from cutoffNow_.
    if (init) {
        store(lfoPitchDepth_, pitchTarget);
        store(lfoFilterDepth_, filterTarget);
        clearFlags(kUpdateLfoPitchRamp | kUpdateNoWork | kUpdateLfoFilterRamp);
    } else {
        setFlags(kUpdateLfoPitchRamp | kUpdateNoWork | kUpdateLfoFilterRamp);
    }
    // A wheel at 127 with full depth moves the cutoff by 127 * 0.00625, about 0.79 of its range.
    // The sum is not limited here, so users of the cutoff must clamp, as startVoice does for its
    // table index.
    const float cutoff =
        (bipolar(param(kParamMWCutoff)) * w + bipolar(param(kParamATCutoff)) * p) * 0.00625f +
        param(kParamCutoff);
    store(cutoffTarget_, cutoff);
    if (cutoff != load(cutoffNow_))
        setFlags(kUpdateCutoffRamp);
    else
        clearFlags(kUpdateCutoffRamp);
}

// Works out the LFO's delay and fade-in in control ticks and its phase step per tick. Free times
// are the squared parameter times two seconds, so 0.5 means half a second. The fade-in has no
// synced form.
void AudioEngine::computeLfoTiming(bool withTempo, double tempo) {
    const double r = controlRate_;
    const int rs = truncClamp(param(kParamLfoRateSync) * 5.0 + 0.5, 0, 5);
    const int ds = truncClamp(param(kParamLfoDelaySync) * 5.0 + 0.5, 0, 5);
    const float delay = param(kParamLfoDelay), attack = param(kParamLfoAttack), rate = param(kParamLfoRate);
    constexpr std::int32_t kMaxTicks = 0x3FFFFFFF;
    // Synced values need a tempo; without one they keep their last result.
    if (ds != 0) {
        // Ticks per beat, times 1 to 20 units, times the beats of the chosen division. At 120
        // beats per minute a beat lasts 0.5 s, so delay 0.5 (11 units) of a one-beat division
        // gives 5.5 s worth of ticks.
        if (withTempo)
            lfoDelayTicks_ = truncClamp(r * 60.0 / tempo * truncClamp(delay * 19.0 + 1.5, 1, 20) *
                                            kSyncDivisions[ds].beats,
                                        0, kMaxTicks);
    } else {
        lfoDelayTicks_ = truncClamp(static_cast<double>(delay) * delay * r * 2.0, 0, kMaxTicks);
    }
    lfoAttackTicks_ = truncClamp(static_cast<double>(attack) * attack * r * 2.0, 0, kMaxTicks);
    // The negative start value means no new rate: a synced LFO without a tempo fails the check
    // below and keeps its step.
    double f = -1.0;
    if (rs != 0) {
        if (withTempo) f = (tempo / 60.0) / (truncClamp(rate * 19.0 + 1.5, 1, 20) * kSyncDivisions[rs].beats);
    } else {
        f = static_cast<double>(rate) * rate * 10.0;
    }
    // A whole LFO cycle is 2^32, so the 32-bit phase wraps by itself. At 2.5 Hz and 1000 ticks a
    // second the step is 2^32 / 400. The fmod keeps the value within what the cast can hold.
    if (f >= 0.0 && std::isfinite(f))
        lfoPhaseStep_ = static_cast<std::uint32_t>(std::fmod(std::trunc(f * 4294967296.0 / r), 4294967296.0));
}

void AudioEngine::updateTempoSync(const HostTime& time) {
    const int rs = truncClamp(param(kParamLfoRateSync) * 5.0 + 0.5, 0, 5);
    const int ds = truncClamp(param(kParamLfoDelaySync) * 5.0 + 0.5, 0, 5);
    // Taken and cleared in one step, so that a change posted meanwhile is never lost.
    bool changed = (voiceUpdateFlags_.fetch_and(~std::uint32_t{kUpdateLfoTiming}, std::memory_order_relaxed) &
                    kUpdateLfoTiming) != 0;
    const bool echoPending = chain_.echoSyncPending();
    const bool tempoUsable = time.present && time.tempoValid && std::isfinite(time.tempo) && time.tempo > 0.0;
    // The usual exit: nothing was posted, nothing is synced and the tempo is unusable or the same
    // as last time. With a synced rate or delay the call goes on, since a transport change must
    // then recompute even at an equal tempo.
    if (!changed && rs == 0 && ds == 0 && !echoPending && (!tempoUsable || time.tempo == lastTempo_)) return;
    if (!tempoUsable) {
        // The free rate, delay and fade-in need no tempo: a host without time information still gets a
        // moving LFO.
        if (changed) computeLfoTiming(false, 0.0);
        return;
    }
    const double tempo = time.tempo;
    if (tempo != lastTempo_) {
        lastTempo_ = tempo;
        changed = true;
    }
    // Without a transport change, the timing is recomputed only for a posted change or a new
    // tempo. A waiting echo sync is served either way.
    if (!time.transportChanged) {
        if (echoPending) chain_.echoTempoSync(tempo);
        if (!changed) return;
    }
    chain_.echoTempoSync(tempo);
    computeLfoTiming(true, tempo);
}

void AudioEngine::rampsStep() {
    // One snapshot decides which ramps run in this tick; a bit set after it waits for the next
    // tick.
    const std::uint32_t flags = voiceUpdateFlags_.load(std::memory_order_relaxed);
    // A ramp that lands clears its bit; a target moved meanwhile by another thread sets it again.
    auto land = [this](std::uint32_t bit, std::atomic<float>& value, std::atomic<float>& target, float t) {
        store(value, t);
        clearFlags(bit);
        if (load(target) != t) setFlags(bit);
    };
    if (flags & kUpdateCutoffRamp) {
        const float t = load(cutoffTarget_);
        float now = load(cutoffNow_);
        // A constant step of 0.01 per tick, so a sweep over the full range takes about 100 ticks.
        if (now != t) now += t > now ? 0.01f : -0.01f;
        if (std::fabs(t - now) < 0.01f)
            land(kUpdateCutoffRamp, cutoffNow_, cutoffTarget_, t);
        else
            store(cutoffNow_, now);
    }
    if (flags & kUpdatePitchBendRamp) {
        const float t = load(pitchBendTarget_);
        float now = load(pitchBendFactor_);
        // Closes a fifth of the gap each tick, then snaps once it is below 0.01. From 1 to 2 the
        // gap after n ticks is 0.8^n, which lands on the 21st.
        now += (t - now) * 0.2f;
        if (std::fabs(t - now) < 0.01f)
            land(kUpdatePitchBendRamp, pitchBendFactor_, pitchBendTarget_, t);
        else
            store(pitchBendFactor_, now);
    }
    // Steps by 0.025 and lands on reaching or passing the target, so a depth cannot swing around
    // it. If the value already equals the target, the downward step counts as passing and the ramp
    // lands at once.
    auto depthRamp = [&](std::uint32_t bit, std::atomic<float>& value, std::atomic<float>& target) {
        if (!(flags & bit)) return;
        const float t = load(target);
        float now = load(value);
        const bool up = t > now;
        now += up ? 0.025f : -0.025f;
        if (up ? now >= t : now <= t)
            land(bit, value, target, t);
        else
            store(value, now);
    };
    depthRamp(kUpdateLfoFilterRamp, lfoFilterDepth_, lfoFilterTarget_);
    depthRamp(kUpdateLfoPitchRamp, lfoPitchDepth_, lfoPitchTarget_);
    clearFlags(kUpdateNoWork);
}

} // namespace brondel
