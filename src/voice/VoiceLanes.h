#pragma once
// What the renderer shares with its vector forms: the fixed-point step, and the lanes (voices side by
// side, one array per field) that the vector kernels run on. Not part of the engine's interface.
//
// The forms include this header before they open their instruction-set regions, so its inline
// conversions stay baseline code that every form inlines alike.
#include <cstdint>

namespace brondel::lanes {

// The most lanes a kernel runs side by side, and the most lanes the bank holds.
constexpr int kMaxWidth = 16;
constexpr int kBankLanes = 128;
// Samples a kernel call covers at most: the lane sums of one piece stay in the first-level cache.
constexpr int kPieceLength = 256;

// A fraction is kept with its top bit flipped inside the lanes, so that a signed compare of the
// fraction before and after a step sees the unsigned carry (the vector units compare signed only).
constexpr std::uint32_t kFractionBias = 0x80000000u;

// A step split like a position: whole frames and an (unbiased) 32-bit fraction.
struct FixedStep {
    std::int32_t frames;
    std::uint32_t fraction;
};

// `s` frames, 0 <= s < 2^31, to a fixed step within 2^-32 frame. Written as the vector forms compute
// it (the whole part, then the rest shifted to the biased range and truncated toward zero there), so
// that every form gets the same bits.
inline FixedStep fixedStep(double s) {
    const std::int32_t whole = static_cast<std::int32_t>(s);
    const double rest = (s - whole) * 4294967296.0 - 2147483648.0;
    const auto biased = static_cast<std::uint32_t>(static_cast<std::int32_t>(rest));
    return {whole, biased ^ kFractionBias};
}

// The interpolation weight of a fraction, as the vector forms convert it: the biased fraction as a
// signed integer to float, scaled and shifted back to 0 .. 1.
inline float fractionWeight(std::uint32_t fraction) {
    return static_cast<float>(static_cast<std::int32_t>(fraction ^ kFractionBias)) * 0x1p-32f + 0.5f;
}

// The lanes, one array per field, kBankLanes long; a kernel of width W runs lanes first .. first+W-1.
struct alignas(64) LaneBank {
    // Per-sample state, kept here while the lanes stay resident (written back to the voices on flush).
    std::int32_t frames[kBankLanes];
    std::uint32_t fraction[kBankLanes]; // biased
    float x1[kBankLanes], x2[kBankLanes], y1[kBankLanes], y2[kBankLanes];
    float gain[kBankLanes], level[kBankLanes], glide[kBankLanes];
    // Fixed for a kernel call.
    std::int32_t stepFrames[kBankLanes];
    std::uint32_t stepFraction[kBankLanes];
    std::int32_t lastLoopFrame[kBankLanes]; // loop end - 1; the largest value for a zone without loop
    std::int32_t loopLength[kBankLanes];
    float b0[kBankLanes], a1[kBankLanes], a2[kBankLanes], b1r[kBankLanes], b2r[kBankLanes];
    float gainTarget[kBankLanes], gainCoefficient[kBankLanes];
    float increment[kBankLanes]; // the envelope's step, 0 while it holds
    float glideStep[kBankLanes]; // 1 for a lane that does not glide
    double rate[kBankLanes];     // bend x LFO x base increment: the step before glide
    const float* data[kBankLanes];
};

// A kernel runs `n` samples of the lanes first .. first+W-1 and adds each lane's samples into its own
// column of `sums` (sums[k * W + lane]); `sum` then adds the columns of each sample into out[] and
// leaves them zero, ready for the next piece.
// The variants by filter (bit 3), glide (2), loop wrap (1) and a standing amplitude (0).
using LaneRun = void (*)(LaneBank& bank, int first, float* sums, int n);
using LaneSum = void (*)(float* sums, float* out, int n);

// The arithmetic of the voices' control step for up to kSize voices side by side: what each voice's
// envelopes and LFO phase gave this tick in, the pitch-ratio and cutoff indexes, the LFO's cutoff
// offset and the gate's gain out (the engine does the table lookups and the voices' state).
struct alignas(64) ControlBatch {
    static constexpr int kSize = 32;
    float fade[kSize];          // the LFO's fade-in level
    float env[kSize];           // the filter envelope's level
    std::uint32_t phase[kSize]; // the LFO's phase
    std::int32_t key[kSize];    // the transposed key less 60
    std::int32_t velocity[kSize];
    std::int32_t ratioIndex[kSize]; // into the pitch-ratio table (with the LFO on)
    float cutoffOffset[kSize];      // the LFO's cutoff offset (with the LFO on)
    float gate[kSize];              // the gain target the gate sets (with the LFO on)
    std::int32_t cutoff[kSize];     // into the filter table (with the filter on)
};

// What the control step takes from the tick, alike for every voice.
struct ControlTerms {
    float filterKeytrack, filterSense, cutoffIndex, pitchDepth, filterDepth, gateDepth;
    bool lfoOn, filterOn;
};

struct LaneKernels {
    int width = 0;
    // The control step's arithmetic for `n` voices of the batch (n <= kSize), bit for bit as the
    // engine's one-voice form computes it.
    void (*control)(ControlBatch& batch, int n, const ControlTerms& terms) = nullptr;
    LaneRun run[16] = {};
    LaneSum sum = nullptr;
    // Each lane's step from its rate and glide ratio, as fixedStep() forms it (0 for a lane of rate 0).
    void (*steps)(LaneBank& bank, int first) = nullptr;
    // One step of the gain smoother in the form's own rounding: a lane whose gain it leaves unchanged
    // has settled.
    float (*smoothedGain)(float gain, float target, float coefficient) = nullptr;
    // Forms that read windows: the variants by filter (bit 1) and a standing amplitude (bit 0), and the
    // largest step (frames) they take; 0 where the form has none. They fetch what each lane reads
    // next as they read, so the renderer fetches nothing after their calls.
    LaneRun windowed[4] = {};
    double windowStep = 0.0;
    // Whether the renderer fetches what each lane reads a whole call ahead, rather than the first
    // lines of the next call: it pays for the forms that read windows, which outrun the processor's
    // own fetching; the others lose a few per cent to the extra hints.
    bool fetchWholeCalls = false;
};

inline int variantOf(bool filter, bool glide, bool wrap, bool steady) {
    return (filter ? 8 : 0) | (glide ? 4 : 0) | (wrap ? 2 : 0) | (steady ? 1 : 0);
}

// The forms built into this binary (null where a form is not).
const LaneKernels* sse2Kernels();
const LaneKernels* avx2Kernels();
const LaneKernels* avx512Kernels();

} // namespace brondel::lanes
