#pragma once
// Second-order sections shared by every tone-shaping filter of the chain, and the designs that fill
// their coefficients. Designs are computed in double precision and stored as floats; each effect runs
// its own per-sample loop over a section with one of the two forms below.
namespace brondel {

// pi as 4*atan(1) in double precision.
extern const double kPi;

// Coefficients, already divided by a0.
struct BiquadCoefs {
    float a1 = 0.0f, a2 = 0.0f;
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
};

// Mono section, run in direct form II: w1 in state[0], w2 in state[2].
struct Biquad : BiquadCoefs {
    float state[4] = {};
};

// Section with room for two channels; every client runs it in direct form I on one channel:
// y1, y2, x1, x2 in state[0], state[2], state[4], state[6].
struct StereoBiquad : BiquadCoefs {
    float state[8] = {};
};

// Mono section run in direct form II in double precision on the stored coefficients, for sections
// whose state grows far beyond their input (low corners): w1 in state[0], w2 in state[2].
struct PreciseBiquad : BiquadCoefs {
    double state[4] = {};
};

// Identity coefficients (b0 = 1, the rest 0) and zero state.
void initBiquad(Biquad& s);
void initStereoBiquad(StereoBiquad& s);
// Zero state; coefficients stay.
void clearBiquad(Biquad& s);
void clearBiquad(PreciseBiquad& s);
void clearStereoBiquad(StereoBiquad& s);

// Designs (f in Hz, g in dB, sr in Hz). A frequency above 0.45 * sr is designed at 0.45 * sr: the fixed
// corners of the effects (up to 18 kHz) would otherwise fold over Nyquist at low sample rates and give
// unstable sections.
void designPeaking(BiquadCoefs& c, double f, double g, double sr, double q);
void designHighPass(BiquadCoefs& c, double f, double sr, double q);
void designLowShelf(BiquadCoefs& c, double f, double g, double sr, double slope);
void designHighShelf(BiquadCoefs& c, double f, double g, double sr, double slope);
void designButterworthLowPass(BiquadCoefs& c, double f, double sr);
void designButterworthHighPass(BiquadCoefs& c, double f, double sr);

// Direct form II on a mono section.
// The terms are summed with the newest state last, so that one multiply and one subtraction lie on the
// sample-to-sample recurrence.
inline float runDirectForm2(Biquad& s, float x) {
    const float w1 = s.state[0], w2 = s.state[2];
    const float w = (x - s.a2 * w2) - s.a1 * w1;
    const float y = s.b0 * w + s.b1 * w1 + s.b2 * w2;
    s.state[2] = w1;
    s.state[0] = w;
    return y;
}

// Direct form I on one channel of a section.
inline float runDirectForm1(StereoBiquad& s, float x) {
    const float y =
        (s.b0 * x + s.b1 * s.state[4] + s.b2 * s.state[6] - s.a2 * s.state[2]) - s.a1 * s.state[0];
    s.state[6] = s.state[4];
    s.state[4] = x;
    s.state[2] = s.state[0];
    s.state[0] = y;
    return y;
}

// A value and the target it glides to.
struct SmoothedValue {
    float current = 0.0f;
    float target = 0.0f;
    bool isSettled(float eps) const;
};

} // namespace brondel
