#pragma once
// A polyphase IIR half-band low-pass that halves the rate: H(z) = 1/2 [A0(z^2) + z^-1 A1(z^2)], A0 the
// cascade of first-order allpass sections c0, c2, c4, c6 and A1 of c1, c3, c5, c7, each section
// y[n] = c (x[n] - y[n-2]) + x[n-2] at the high rate. Only the output after the first input of each
// pair is kept, so A0 needs only the first inputs and A1 only the second ones: each chain runs at the
// low rate with one-sample delays, which gives the same kept outputs for half the work.
namespace brondel {

struct HalfBandDecimator {
    static constexpr int kSections = 4;
    static const float kCoefficients[8];

    float coef[8] = {};
    // Per chain and section: previous input and previous output (at the low rate).
    float x1[2][kSections] = {};
    float y1[2][kSections] = {};
    // A1's output for the previous second input.
    float previousOdd = 0.0f;

    // Sets the coefficients and clears the history.
    void reset();
    void clearHistory();
    bool isSilent() const;

    // One pair of high-rate inputs in, one output at the low rate.
    float processPair(float first, float second) {
        float a = first;
        for (int k = 0; k < kSections; ++k) a = section(0, k, a);
        const float out = 0.5f * (a + previousOdd);
        float b = second;
        for (int k = 0; k < kSections; ++k) b = section(1, k, b);
        previousOdd = b;
        return out;
    }

private:
    float section(int chain, int k, float x) {
        const float y = coef[2 * k + chain] * (x - y1[chain][k]) + x1[chain][k];
        x1[chain][k] = x;
        y1[chain][k] = y;
        return y;
    }
};

} // namespace brondel
