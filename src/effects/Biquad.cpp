/*
 * Turns a corner frequency, gain and width into the five coefficients of a second-order filter
 * section. Each design caps the corner, computes in double precision and overwrites the
 * coefficients only, so a section can be retuned without losing its state. The init functions
 * reset both, the clear functions just the state.
 */
#include "effects/Biquad.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace brondel {

const double kPi = 4.0 * std::atan(1.0);

namespace {

// At 22050 Hz an 18000 Hz corner becomes 9922.5 Hz. The cap also keeps the tangent in the
// Butterworth designs below its pole at half the sample rate.
double inBand(double f, double sr) {
    return std::min(f, 0.45 * sr);
}

// Dividing before narrowing to float keeps the rounding to one step; a0 becomes 1 and is not
// stored.
void store(BiquadCoefs& c, double b0, double b1, double b2, double a0, double a1, double a2) {
    c.b0 = static_cast<float>(b0 / a0);
    c.b1 = static_cast<float>(b1 / a0);
    c.b2 = static_cast<float>(b2 / a0);
    c.a1 = static_cast<float>(a1 / a0);
    c.a2 = static_cast<float>(a2 / a0);
}

// 2*sqrt(A)*alpha of the shelves.
double shelfTerm(double A, double w0, double slope) {
    // At slope 1 this is 2 * A. Steep slopes can make it negative (A = 2, slope 6 gives about
    // -0.17), and the clamp then avoids a NaN from the root.
    const double arg = (A * A + 1.0) / slope - (A - 1.0) * (A - 1.0);
    return std::sin(w0) * std::sqrt(std::max(arg, 0.0));
}

} // namespace

void initBiquad(Biquad& s) {
    s = Biquad{};
}
void initStereoBiquad(StereoBiquad& s) {
    s = StereoBiquad{};
}
void clearBiquad(PreciseBiquad& s) {
    std::fill(std::begin(s.state), std::end(s.state), 0.0);
}
void clearBiquad(Biquad& s) {
    std::fill(std::begin(s.state), std::end(s.state), 0.0f);
}
void clearStereoBiquad(StereoBiquad& s) {
    std::fill(std::begin(s.state), std::end(s.state), 0.0f);
}

void designPeaking(BiquadCoefs& c, double f, double g, double sr, double q) {
    // A is the square root of the linear gain, which is A * A at the centre: 12 dB gives A = 1.995
    // and a gain of 3.98. At 0 dB both halves are equal and the signal passes unchanged.
    const double A = std::pow(10.0, g / 40.0);
    const double w0 = 2.0 * kPi * inBand(f, sr) / sr;
    const double alpha = std::sin(w0) * std::sinh(1.0 / (2.0 * q));
    const double cs = std::cos(w0);
    store(c, 1.0 + alpha * A, -2.0 * cs, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cs, 1.0 - alpha / A);
}

void designHighPass(BiquadCoefs& c, double f, double sr, double q) {
    const double w0 = 2.0 * kPi * inBand(f, sr) / sr;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double cs = std::cos(w0);
    // The b terms sum to zero, so a constant input is blocked.
    store(c, (1.0 + cs) / 2.0, -(1.0 + cs), (1.0 + cs) / 2.0, 1.0 + alpha, -2.0 * cs, 1.0 - alpha);
}

void designLowShelf(BiquadCoefs& c, double f, double g, double sr, double slope) {
    const double A = std::pow(10.0, g / 40.0);
    const double w0 = 2.0 * kPi * inBand(f, sr) / sr;
    const double cs = std::cos(w0);
    const double t = shelfTerm(A, w0, slope);
    // The gain is A * A at 0 Hz and falls to 1 at half the sample rate.
    store(c, A * ((A + 1.0) - (A - 1.0) * cs + t), 2.0 * A * ((A - 1.0) - (A + 1.0) * cs),
          A * ((A + 1.0) - (A - 1.0) * cs - t), (A + 1.0) + (A - 1.0) * cs + t,
          -2.0 * ((A - 1.0) + (A + 1.0) * cs), (A + 1.0) + (A - 1.0) * cs - t);
}

// Mirrors the low shelf by flipping the sign of cs and of the two middle terms, so A * A applies
// at the top and 1 at 0 Hz.
void designHighShelf(BiquadCoefs& c, double f, double g, double sr, double slope) {
    const double A = std::pow(10.0, g / 40.0);
    const double w0 = 2.0 * kPi * inBand(f, sr) / sr;
    const double cs = std::cos(w0);
    const double t = shelfTerm(A, w0, slope);
    store(c, A * ((A + 1.0) + (A - 1.0) * cs + t), -2.0 * A * ((A - 1.0) + (A + 1.0) * cs),
          A * ((A + 1.0) + (A - 1.0) * cs - t), (A + 1.0) - (A - 1.0) * cs + t,
          2.0 * ((A - 1.0) - (A + 1.0) * cs), (A + 1.0) - (A - 1.0) * cs - t);
}

void designButterworthLowPass(BiquadCoefs& c, double f, double sr) {
    // At a quarter of the sample rate k is 1, which gives b0 = 0.293, a1 = 0 and a2 = 0.172.
    const double k = 1.0 / std::tan(kPi * inBand(f, sr) / sr);
    const double e = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    c.b0 = static_cast<float>(e);
    c.b1 = static_cast<float>(2.0 * e);
    c.b2 = static_cast<float>(e);
    c.a1 = static_cast<float>(2.0 * (1.0 - k * k) * e);
    c.a2 = static_cast<float>((1.0 - std::sqrt(2.0) * k + k * k) * e);
}

void designButterworthHighPass(BiquadCoefs& c, double f, double sr) {
    // Here k is the tangent itself, not its reciprocal, hence the swapped signs in a1. For the
    // same corner, a1 and a2 equal those of the low-pass.
    const double k = std::tan(kPi * inBand(f, sr) / sr);
    const double e = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    c.b0 = static_cast<float>(e);
    c.b1 = static_cast<float>(-2.0 * e);
    c.b2 = static_cast<float>(e);
    c.a1 = static_cast<float>(2.0 * (k * k - 1.0) * e);
    c.a2 = static_cast<float>((1.0 - std::sqrt(2.0) * k + k * k) * e);
}

bool SmoothedValue::isSettled(float eps) const {
    // The comparison is strict, so an eps of 0 never counts as settled, even when both values are
    // equal.
    return std::fabs(current - target) < eps;
}

} // namespace brondel
