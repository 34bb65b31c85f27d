#pragma once
// One of the 128 voice slots: the zone it plays, its read position and pitch, its two envelopes, its
// filter and its LFO. Touched only by the audio thread (and by resume and the destructor while the host
// is not rendering).
#include "voice/Envelope.h"

#include <cstdint>

namespace brondel {

struct SampleZone;
class StreamReader;
struct StreamBlock;
class StreamQueue;

// A read position: whole frames and a 32-bit fraction of a frame. Steps add exactly, so a note keeps
// its pitch and phase however long it plays, and every form of the renderer lands on the same frame.
struct FramePosition {
    std::int32_t frames = 0;
    std::uint32_t fraction = 0; // units of 2^-32 frame

    FramePosition() = default;
    // The position at or below x, limited to 0 .. 2^31 - 1 frames.
    FramePosition(double x) {
        if (!(x > 0.0)) return;
        if (x >= 2147483647.0) {
            frames = 2147483647;
            return;
        }
        frames = static_cast<std::int32_t>(x);
        fraction = static_cast<std::uint32_t>((x - frames) * 4294967296.0);
    }
    operator double() const { return frames + fraction * (1.0 / 4294967296.0); }
};

struct Voice {
    enum Flags : std::int32_t { kFinished = 1, kSustained = 2 };

    StreamReader* reader = nullptr; // null when the zone plays from memory
    StreamBlock* currentBlock = nullptr;
    const float* windowData = nullptr; // null when the zone plays from memory
    std::int32_t windowLength = 0;     // samples in the current window
    bool streamWaiting = false;        // past the end of its window, the next one not read yet

    SegmentEnvelope ampEnv;
    float b1Ratio = 2.0f, b2Ratio = 1.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    SampleZone* zone = nullptr; // the voice holds one reference on it
    FramePosition position;
    double baseIncrement = 0.0;
    std::uint32_t lfoPhase = 0;
    float lfoPitchRatio = 1.0f;
    float gainTarget = 0.0f, gainNow = 0.0f;
    float lfoCutoffOffset = 0.0f;
    float gainCoefficient = 0.0f;
    float startCutoff = 0.0f;
    std::int32_t filterType = 0;
    float b0 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    std::int32_t glideCount = 0;
    float glideTarget = 1.0f;
    float glideRatio = 1.0f;
    float glideStep = 1.0f;
    LfoFade lfoFade;
    SegmentEnvelope filterEnv;
    std::int32_t resonanceIndex = 0;
    std::int32_t voiceFlags = kFinished;
    std::int32_t layerIndex = 0;
    std::int32_t key = 0;           // the key sounding now (legato moves change it)
    std::int32_t transposedKey = 0; // key + transpose at start; may lie outside 0..127
    std::int32_t startKey = 0;
    std::int32_t velocity = 0;
    std::uint32_t serial = 0; // age; 0xFFFFFFFF once stolen
    StreamQueue* diskQueue = nullptr;
    bool listed = false; // in the active list (a slot is free only when finished and not listed)

    bool finished() const { return (voiceFlags & kFinished) != 0; }
};

// The filter numerator ratios of each type: low-pass, high-pass, band-pass.
inline void setFilterRatios(Voice& v, std::int32_t type) {
    static const float b1[3] = {2.0f, -2.0f, 0.0f}, b2[3] = {1.0f, 1.0f, -1.0f};
    v.b1Ratio = b1[type];
    v.b2Ratio = b2[type];
}

} // namespace brondel
