#pragma once
// A polyphase IIR half-band low-pass that halves the rate: H(z) = 1/2 [A0(z^2) + z^-1 A1(z^2)], A0 the
// cascade of first-order allpass sections c0, c2, c4, c6 and A1 of c1, c3, c5, c7, each section
// y[n] = c (x[n] - y[n-2]) + x[n-2] at the high rate. Only the output after the first input of each
// pair is kept, so A0 needs only the first inputs and A1 only the second ones: each chain runs at the
// low rate with one-sample delays, which gives the same kept outputs for half the work.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define BRONDEL_EFFECTS_SSE2 1
#include <emmintrin.h>
#endif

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
    // c (x - y1) + x1, arranged as c x + (x1 - c y1): only a multiply and an add between input and
    // output, since the sections are in series.
    float section(int chain, int k, float x) {
        const float c = coef[2 * k + chain];
        const float y = c * x + (x1[chain][k] - c * y1[chain][k]);
        x1[chain][k] = x;
        y1[chain][k] = y;
        return y;
    }
};

#if BRONDEL_EFFECTS_SSE2
// Two decimators run side by side in the four lanes of a vector (A0 and A1 of the first, then of the
// second), loaded for a block and stored back after it. Same arithmetic as processPair.
class HalfBandTwin {
public:
    HalfBandTwin(const HalfBandDecimator& a, const HalfBandDecimator& b) {
        for (int k = 0; k < HalfBandDecimator::kSections; ++k) {
            c_[k] = _mm_setr_ps(a.coef[2 * k], a.coef[2 * k + 1], b.coef[2 * k], b.coef[2 * k + 1]);
            x1_[k] = _mm_setr_ps(a.x1[0][k], a.x1[1][k], b.x1[0][k], b.x1[1][k]);
            y1_[k] = _mm_setr_ps(a.y1[0][k], a.y1[1][k], b.y1[0][k], b.y1[1][k]);
        }
        odd_ = _mm_setr_ps(a.previousOdd, a.previousOdd, b.previousOdd, b.previousOdd);
    }
    void store(HalfBandDecimator& a, HalfBandDecimator& b) const {
        for (int k = 0; k < HalfBandDecimator::kSections; ++k) {
            alignas(16) float x[4], y[4];
            _mm_store_ps(x, x1_[k]);
            _mm_store_ps(y, y1_[k]);
            a.x1[0][k] = x[0];
            a.x1[1][k] = x[1];
            b.x1[0][k] = x[2];
            b.x1[1][k] = x[3];
            a.y1[0][k] = y[0];
            a.y1[1][k] = y[1];
            b.y1[0][k] = y[2];
            b.y1[1][k] = y[3];
        }
        alignas(16) float o[4];
        _mm_store_ps(o, odd_);
        a.previousOdd = o[0];
        b.previousOdd = o[2];
    }
    // One pair into each decimator; their outputs in `outA`, `outB`.
    void processPairs(float firstA, float secondA, float firstB, float secondB, float& outA, float& outB) {
        __m128 v = _mm_setr_ps(firstA, secondA, firstB, secondB);
        for (int k = 0; k < HalfBandDecimator::kSections; ++k) {
            const __m128 y = _mm_add_ps(_mm_mul_ps(c_[k], v), _mm_sub_ps(x1_[k], _mm_mul_ps(c_[k], y1_[k])));
            x1_[k] = v;
            y1_[k] = y;
            v = y;
        }
        // Lanes 0 and 2: A0 now plus A1 of the previous second input.
        const __m128 out = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(v, odd_));
        odd_ = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1));
        outA = _mm_cvtss_f32(out);
        outB = _mm_cvtss_f32(_mm_movehl_ps(out, out));
    }

private:
    __m128 c_[HalfBandDecimator::kSections], x1_[HalfBandDecimator::kSections],
        y1_[HalfBandDecimator::kSections];
    __m128 odd_;
};
#endif

} // namespace brondel
