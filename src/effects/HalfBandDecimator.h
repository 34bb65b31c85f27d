#pragma once
// A polyphase IIR half-band low-pass that halves the rate: H(z) = 1/2 [A0(z^2) + z^-1 A1(z^2)], A0 the
// cascade of first-order allpass sections c0, c2, c4, c6 and A1 of c1, c3, c5, c7, each section
// y[n] = c (x[n] - y[n-2]) + x[n-2] at the high rate. Only the output after the first input of each
// pair is kept, so A0 needs only the first inputs and A1 only the second ones: each chain runs at the
// low rate with one-sample delays, which gives the same kept outputs for half the work.
//
// The record holds the coefficients and the history; the effects run it through the vector forms
// below, which load the history for a block and store it back after it.
#include "dsp/Simd.h"

namespace brondel {

struct HalfBandDecimator {
    static constexpr int kSections = 4;
    static const float kCoefficients[8];

    float coef[8] = {};
    // Per chain and section, the part of the next output that the past gives: x1 - c y1 of the
    // previous input x1 and output y1 (at the low rate). One number per section instead of the two
    // keeps a chain's history in registers.
    float history[2][kSections] = {};
    // A1's output for the previous second input.
    float previousOdd = 0.0f;

    // Sets the coefficients and clears the history.
    void reset();
    void clearHistory();
    bool isSilent() const;

    // One pair of high-rate inputs in, one output at the low rate: the reference form.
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
    // y = c (x - y1) + x1 as c x + (x1 - c y1): only a multiply and an add between input and output,
    // since the sections are in series.
    float section(int chain, int k, float x) {
        const float c = coef[2 * k + chain];
        const float y = c * x + history[chain][k];
        history[chain][k] = x - c * y;
        return y;
    }
};

// Two decimators side by side, one pair into each per step: the lanes are A0 and A1 of the first,
// then of the second. Same arithmetic as processPair. A single decimator runs in both halves (and
// is stored back from the first).
class HalfBandTwin {
public:
    HalfBandTwin(const HalfBandDecimator& a, const HalfBandDecimator& b) {
        for (int k = 0; k < HalfBandDecimator::kSections; ++k) {
            c_[k] = simd::set(a.coef[2 * k], a.coef[2 * k + 1], b.coef[2 * k], b.coef[2 * k + 1]);
            h_[k] = simd::set(a.history[0][k], a.history[1][k], b.history[0][k], b.history[1][k]);
        }
        odd_ = simd::set(a.previousOdd, a.previousOdd, b.previousOdd, b.previousOdd);
    }
    explicit HalfBandTwin(const HalfBandDecimator& a) : HalfBandTwin(a, a) {}

    void store(HalfBandDecimator& a, HalfBandDecimator& b) const {
        store(a, 0);
        store(b, 2);
    }
    void store(HalfBandDecimator& a) const { store(a, 0); }

    // The pairs as lanes (first of a, second of a, first of b, second of b); the outputs of a and b in
    // lanes 0 and 2.
    simd::F4 process(simd::F4 v) {
        using namespace simd;
        for (int k = 0; k < HalfBandDecimator::kSections; ++k) {
            const F4 y = c_[k] * v + h_[k];
            h_[k] = v - c_[k] * y;
            v = y;
        }
        // A0 now plus A1 of the previous second input.
        const F4 out = 0.5f * (v + odd_);
        odd_ = shuffle<1, 1, 3, 3>(v, v);
        return out;
    }

private:
    void store(HalfBandDecimator& d, int lane) const {
        for (int k = 0; k < HalfBandDecimator::kSections; ++k) {
            d.history[0][k] = simd::lane(h_[k], lane);
            d.history[1][k] = simd::lane(h_[k], lane + 1);
        }
        d.previousOdd = simd::lane(odd_, lane);
    }

    simd::F4 c_[HalfBandDecimator::kSections], h_[HalfBandDecimator::kSections];
    simd::F4 odd_;
};

// One decimator fed two pairs per step (four high-rate inputs, two outputs), as the first stage of a
// 4x oversampler needs. Lanes: A0 on the first input, A1 on the second, A0 on the third, A1 on the
// fourth. The third and fourth lanes do not wait for the first two: a section's second output
// follows from the history before the first,
//   y[m+1] = c x[m+1] + x[m] - c y[m] = c x[m+1] + (1 - c^2) x[m] - c h,  with y[m] = c x[m] + h,
// so both steps of a section take one vector.
class HalfBandQuad {
public:
    explicit HalfBandQuad(const HalfBandDecimator& d) {
        using simd::set;
        for (int k = 0; k < HalfBandDecimator::kSections; ++k) {
            const float c0 = d.coef[2 * k], c1 = d.coef[2 * k + 1];
            c_[k] = set(c0, c1, c0, c1);
            first_[k] = set(0.0f, 0.0f, 1.0f - c0 * c0, 1.0f - c1 * c1);
            past_[k] = set(1.0f, 1.0f, -c0, -c1);
            h_[k] = set(d.history[0][k], d.history[1][k], d.history[0][k], d.history[1][k]);
        }
    }

    void store(HalfBandDecimator& d) const {
        for (int k = 0; k < HalfBandDecimator::kSections; ++k) {
            d.history[0][k] = simd::lane(h_[k], 0);
            d.history[1][k] = simd::lane(h_[k], 1);
        }
    }

    // Four inputs in; the two chains' outputs for them, in the same lanes. The caller forms the
    // decimated values: (lane 0 + the previous lane 3) / 2 and (lane 2 + lane 1) / 2.
    simd::F4 process(simd::F4 x) {
        using namespace simd;
        for (int k = 0; k < HalfBandDecimator::kSections; ++k) {
            const F4 y = (c_[k] * x + first_[k] * shuffle<0, 1, 0, 1>(x, x)) + past_[k] * h_[k];
            // The history after the second step, in every lane.
            const F4 h = x - c_[k] * y;
            h_[k] = shuffle<2, 3, 2, 3>(h, h);
            x = y;
        }
        return x;
    }

private:
    simd::F4 c_[HalfBandDecimator::kSections], first_[HalfBandDecimator::kSections],
        past_[HalfBandDecimator::kSections], h_[HalfBandDecimator::kSections];
};

} // namespace brondel
