#include "voice/Envelope.h"

#include <cmath>

namespace brondel {

namespace {
// Step counts stay below the hold marker, whatever time or rate a program asks for.
std::int32_t stepsOf(float ms, float rate) {
    return truncClamp(static_cast<double>(ms) * rate * 0.001 + 0.5, 0, SegmentEnvelope::kHold - 1);
}
} // namespace

void setupEnvelope(SegmentEnvelope& env, float peak, float attackMs, float decayMs, float sustain,
                   float releaseMs, float rate) {
    const std::int32_t a = stepsOf(attackMs, rate), d = stepsOf(decayMs, rate), r = stepsOf(releaseMs, rate);
    env.peak = peak;
    const float s = d != 0 ? peak * sustain : peak;
    env.segments[0] = {a, a != 0 ? peak / static_cast<float>(a) : 0.0f, 0.0f};
    env.segments[1] = {d, d != 0 ? (s - peak) / static_cast<float>(d) : 0.0f, peak};
    env.segments[2] = {SegmentEnvelope::kHold, 0.0f, s};
    // Without a release length no slope is stored; every release from the level then takes one step.
    env.segments[3] = {r, r != 0 ? -peak / static_cast<float>(r) : 0.0f, peak};
    env.segments[4] = {SegmentEnvelope::kHold, 0.0f, 0.0f};
    env.enter(a != 0 ? SegmentEnvelope::kAttack : SegmentEnvelope::kDecay);
}

void releaseOver(SegmentEnvelope& env, std::int32_t steps) {
    env.segment = SegmentEnvelope::kRelease;
    env.count = steps < 1 ? 1 : steps;
    env.increment = -env.level / static_cast<float>(env.count);
}

void releaseFromLevel(SegmentEnvelope& env) {
    const float slope = env.segments[SegmentEnvelope::kRelease].increment;
    std::int32_t steps = 1;
    if (slope != 0.0f)
        steps = truncClamp(0.5 - static_cast<double>(env.level) / slope, 1, SegmentEnvelope::kHold - 1);
    releaseOver(env, steps);
}

void reattack(SegmentEnvelope& env, std::int32_t minimumSteps) {
    const std::int32_t stored = env.segments[SegmentEnvelope::kAttack].count;
    const std::int32_t n = stored > minimumSteps ? stored : minimumSteps;
    const float slope = n > 0 ? env.peak / static_cast<float>(n) : 0.0f;
    std::int32_t c = 0;
    if (slope != 0.0f && std::isfinite(slope))
        c = truncClamp((static_cast<double>(env.peak) - env.level) / slope, 0, SegmentEnvelope::kHold - 1);
    if (c >= 1) {
        env.segment = SegmentEnvelope::kAttack;
        env.count = c;
        env.increment = (env.peak - env.level) / static_cast<float>(c);
        // A falling filter envelope holds its level through the attack, then steps to its peak.
        if (env.increment < 0.0f) env.increment = 0.0f;
    } else {
        // Already within one step of the peak: go on into the decay, as a fresh attack would, rather
        // than hold the peak in an attack that never ends.
        env.enter(SegmentEnvelope::kDecay);
    }
}

void startLfoFade(LfoFade& fade, std::int32_t delayTicks, std::int32_t attackTicks) {
    const std::int32_t d = delayTicks > 1 ? delayTicks : 1, a = attackTicks > 1 ? attackTicks : 1;
    fade.segments[0] = {d, 0.0f, 0.0f};
    fade.segments[1] = {a, 1.0f / static_cast<float>(a), 0.0f};
    fade.segments[2] = {SegmentEnvelope::kHold, 0.0f, 1.0f};
    fade.segment = 0;
    fade.level = 0.0f;
    fade.count = d;
    fade.increment = 0.0f;
}

} // namespace brondel
