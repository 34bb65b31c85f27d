#pragma once
// Piecewise-linear envelopes of five segments (attack, decay, sustain, release, ended), counted in steps
// of their own clock: output samples for the amplitude envelope, control ticks for the filter envelope.
// Audio thread.
#include <cstdint>

namespace brondel {

struct EnvelopeSegment {
    std::int32_t count;
    float increment;
    float startLevel;
};

struct SegmentEnvelope {
    enum : std::int32_t { kAttack, kDecay, kSustain, kRelease, kEnded };
    // Count of the segments that last until something else moves the envelope (sustain, ended). They
    // are not counted down, so a note held for days neither releases itself nor runs off the table.
    static constexpr std::int32_t kHold = 0x7FFFFFFF;

    std::int32_t count = 0;
    float increment = 0.0f;
    std::int32_t segment = kEnded;
    float level = 0.0f;
    float peak = 0.0f;
    EnvelopeSegment segments[5] = {};

    // Returns the level of this step, then advances one step.
    float step() {
        const float value = level;
        if (count > 0 && count != kHold) {
            if (--count == 0)
                enter(segment + 1);
            else
                level += increment;
        }
        return value;
    }
    // Steps that can be taken without entering another segment.
    std::int32_t stepsWithoutChange() const { return (count > 0 && count != kHold) ? count - 1 : kHold; }
    // `steps` steps at once, none of them entering another segment (steps < stepsWithoutChange() + 1).
    void advanceCount(std::int32_t steps) {
        if (count > 0 && count != kHold) count -= steps;
    }

    void enter(std::int32_t s) {
        if (s > kEnded) s = kEnded;
        segment = s;
        level = segments[s].startLevel;
        increment = segments[s].increment;
        count = segments[s].count;
    }
};

// Builds the five segments from times in milliseconds at `rate` steps per second and enters the first.
void setupEnvelope(SegmentEnvelope& env, float peak, float attackMs, float decayMs, float sustain,
                   float releaseMs, float rate);
// Release over `steps` steps from the present level (at least one).
void releaseOver(SegmentEnvelope& env, std::int32_t steps);
// Release at the stored release slope from the present level: a voice released from half its peak
// takes half the release time; at least one step.
void releaseFromLevel(SegmentEnvelope& env);
// Attack again from the present level at the stored attack slope, taking at least `minimumSteps`.
void reattack(SegmentEnvelope& env, std::int32_t minimumSteps);

// The LFO's delay and fade-in: silent for the delay, a linear rise to 1, then 1.
struct LfoFade {
    std::int32_t segment = 0;
    float level = 0.0f;
    std::int32_t count = 0;
    float increment = 0.0f;
    EnvelopeSegment segments[3] = {};

    float step() {
        const float value = level;
        if (count > 0 && count != SegmentEnvelope::kHold) {
            if (--count == 0) {
                if (segment < 2) ++segment;
                level = segments[segment].startLevel;
                increment = segments[segment].increment;
                count = segments[segment].count;
            } else {
                level += increment;
            }
        }
        return value;
    }
};

void startLfoFade(LfoFade& fade, std::int32_t delayTicks, std::int32_t attackTicks);

// trunc(x) limited to lo..hi; NaN gives lo. Every float-to-index conversion of outside values uses it.
inline std::int32_t truncClamp(double x, std::int32_t lo, std::int32_t hi) {
    if (!(x >= lo)) return lo;
    if (x >= hi) return hi;
    return static_cast<std::int32_t>(x);
}

} // namespace brondel
