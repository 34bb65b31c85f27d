#pragma once
// Tape-style stereo echo: one long line fed with the input plus filtered, softly saturated feedback,
// a triangle wow on the read position, a short second line that delays the right channel once more,
// and a wet/dry mix. Time is free (4..2000 ms) or synchronised to the host tempo; every change
// glides, the delay time like a tape whose speed accelerates and is limited.
#include "effects/Biquad.h"
#include "effects/Bounds.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>

namespace brondel {

// The tape saturation of the echo's feedback, e - (tone^2 / 6) e^3, held at its peak beyond the
// cubic's turning point: past it the cubic falls again and changes sign, and with regen the feedback
// would then grow without bound. Bounded and never decreasing, for any input.
struct TapeSaturation {
    float amount; // tone^2 / 6
    float limit;  // where the slope reaches 0, 1 / sqrt(3 amount); the largest float at tone 0

    explicit TapeSaturation(float tone = 0.0f)
        : amount(tone * tone / 6.0f),
          limit(amount > 0.0f ? static_cast<float>(1.0 / std::sqrt(3.0 * amount)) : FLT_MAX) {}
    // (amount e) first: the product of e with itself would overflow for the limits of tiny tones.
    float operator()(float e) const {
        const float h = bounded(e, -limit, limit);
        return h - amount * h * h * h;
    }
    // The same lane by lane.
    simd::F4 operator()(simd::F4 e) const {
        using namespace simd;
        const F4 h = min(max(e, splat(-limit)), splat(limit));
        return h - splat(amount) * h * h * h;
    }
};

class Echo {
public:
    static constexpr int kMainSize = 262144;
    static constexpr int kMainMask = kMainSize - 1;
    static constexpr int kSpreadSize = 65536;
    static constexpr int kSpreadMask = kSpreadSize - 1;
    // The longest delay the line holds.
    static constexpr float kMaxDelay = 262143.0f;
    static constexpr int kMainGuard = 3;
    static constexpr int kSpreadGuard = 3;
    enum Glide { kGlideWet = 1, kGlideDelay = 2, kGlideSpread = 4, kGlideRegen = 8, kGlideTone = 16 };

    Echo();
    Echo(const Echo&) = delete;
    Echo& operator=(const Echo&) = delete;

    void prepare(float sr, bool keep);
    void setTime(float x);
    void setSync(float x);
    void setSpread(float x);
    void setRegen(float x); // "Echo regen": target 0.99x
    void setTone(float x);  // "Echo mode"
    void setWet(float x);   // "Echo dry/wet"
    // Audio thread at block start: the synchronised delay for this tempo (free time when sync is off).
    void tempoSync(double tempo);
    void designTone();
    void clear();
    // inR null: mono input.
    void process(const float* inL, const float* inR, float* outL, float* outR, int frames);
    // The per-sample path alone (process() takes it while something glides), whatever glides: the
    // form the steady path is held to.
    void processReference(const float* inL, const float* inR, float* outL, float* outR, int frames);
    // Audio thread, in place of process() for frames the loop skips: the wow's phase, the glides and
    // the write positions move on as they would have, over silence; the sections stay as they are.
    void skip(int frames);
    // Samples the echo keeps sounding after its input stops.
    std::int32_t tail() const;
    int syncIndex() const;

private:
    std::unique_ptr<float[]> mainStorage_, spreadStorage_;

public:
    std::int32_t ditherSeed = 0;
    // kMainSize entries and three more that repeat the first three, so that the four points of a read
    // are one load wherever it falls (views of the storage above).
    float* const mainLine;
    // The same with kSpreadGuard more.
    float* const spreadLine;
    int writePos = 0, spreadPos = 0;
    float delay = 0.0f, delayTarget = 0.0f, delaySpeed = 0.0f;
    float spreadSpeed = 0.0f;
    float glideAccel = 0.0f;
    float regen = 0.495f, regenTarget = 0.495f;
    std::uint32_t wobblePhase = 0;
    std::uint32_t wobbleStep = 0;
    float wobbleDepth = 0.0f;
    float spread = 0.0f, spreadTarget = 0.0f;
    float tone = 0.0f, toneTarget = 0.0f;
    float wet = 0.25f, wetTarget = 0.25f;
    StereoBiquad highPass, lowPass;
    int glideFlags = 0;
    int toneCountdown = 0, tonePeriod = 0;
    float spreadParam = 0.0f, syncParam = 0.0f, timeParam = 0.0f;
    bool syncPending = false;
    float sampleRate = 44100.0f;

private:
    float freeDelay(float x) const;
    void writeLine(int pos, float v) {
        mainLine[pos] = v;
        if (pos < kMainGuard) mainLine[pos + kMainSize] = v;
    }
    void writeSpread(int pos, float v) {
        spreadLine[pos] = v;
        if (pos < kSpreadGuard) spreadLine[pos + kSpreadSize] = v;
    }
    void glides();
    void advanceDither(int frames);
    // Of the current tone: set at block start and whenever the tone glides.
    TapeSaturation saturation;
    // How many entries behind each line's write position are known to hold silence (skipped frames).
    int silentMain_ = 0, silentSpread_ = 0;
    template <bool Stereo> void run(const float* inL, const float* inR, float* outL, float* outR, int frames);
    template <bool Stereo>
    void runSteady(const float* inL, const float* inR, float* outL, float* outR, int frames);
};

} // namespace brondel
