// Filter sections, their designs, and the half-band decimator.
#include "effects/Biquad.h"
#include "EffectTestUtil.h"
#include "effects/HalfBandDecimator.h"

#include <gtest/gtest.h>

#include <complex>

using namespace brondel;
using namespace effecttest;

namespace {

// Evaluates the transfer function on the unit circle, with z1 standing for one sample of delay at
// frequency f. The denominator starts at 1.0 because the coefficients are already divided by a0,
// and a1 and a2 are added, so the recursion must subtract them. At f = 0, z1 is 1 and the result
// is (b0 + b1 + b2) / (1 + a1 + a2).
double responseDb(const BiquadCoefs& c, double f, double sr) {
    const std::complex<double> z1 = std::polar(1.0, -kTwoPi * f / sr);
    const std::complex<double> num = double(c.b0) + double(c.b1) * z1 + double(c.b2) * z1 * z1;
    const std::complex<double> den = 1.0 + double(c.a1) * z1 + double(c.a2) * z1 * z1;
    return toDb(std::abs(num / den));
}

// Both poles inside the unit circle: |a2| < 1 and |a1| < 1 + a2.
bool stable(const BiquadCoefs& c) {
    // With a1 = -1.9 and a2 = 0.95, 1.9 < 1.95 passes; a1 = -1.96 fails. A NaN coefficient fails
    // too, since its comparison is false.
    return std::fabs(c.a2) < 1.0f && std::fabs(c.a1) < 1.0f + c.a2;
}

} // namespace

TEST(BiquadDesign, ZeroGainDesignsAreFlat) {
    BiquadCoefs c;
    designPeaking(c, 1000, 0, 44100, 1);
    EXPECT_FLOAT_EQ(c.b0, 1.0f);
    // With b0 = 1, matching numerator and denominator cancel at every frequency, so the section is
    // flat although its coefficients are not those of the identity.
    EXPECT_FLOAT_EQ(c.b1, c.a1);
    EXPECT_FLOAT_EQ(c.b2, c.a2);
    designLowShelf(c, 160, 0, 44100, 1.4142137);
    EXPECT_NEAR(c.b0, 1.0f, 1e-6);
    EXPECT_NEAR(c.b1, c.a1, 1e-6);
    EXPECT_NEAR(c.b2, c.a2, 1e-6);
    designHighShelf(c, 3600, 0, 44100, 1.4142137);
    EXPECT_NEAR(c.b0, 1.0f, 1e-6);
    EXPECT_NEAR(c.b1, c.a1, 1e-6);
    EXPECT_NEAR(c.b2, c.a2, 1e-6);
}

TEST(BiquadDesign, ButterworthAtAQuarterOfTheRate) {
    BiquadCoefs c;
    designButterworthLowPass(c, 11025, 44100);
    // At a quarter of the rate the prewarped corner tan(pi/4) is 1, so b0 = 1 / (1 + sqrt(2) + 1),
    // about 0.293, and a1, proportional to 1 - 1, vanishes.
    EXPECT_NEAR(c.b0, 1.0 / (2.0 + std::sqrt(2.0)), 1e-7);
    EXPECT_NEAR(c.a1, 0.0f, 1e-7);
}

// Each design does what its name says where it matters.
TEST(BiquadDesign, Responses) {
    const double sr = 48000;
    BiquadCoefs c;
    designButterworthLowPass(c, 1000, sr);
    EXPECT_NEAR(responseDb(c, 1000, sr), -3.01, 0.02);
    EXPECT_NEAR(responseDb(c, 20, sr), 0.0, 0.01);
    // A decade above the corner a second-order slope gives about -40 dB, and the bilinear
    // transform's squeeze toward Nyquist takes it to nearly -43.
    EXPECT_LT(responseDb(c, 10000, sr), -38.0);
    designButterworthHighPass(c, 1000, sr);
    EXPECT_NEAR(responseDb(c, 1000, sr), -3.01, 0.02);
    EXPECT_LT(responseDb(c, 100, sr), -39.0);
    designPeaking(c, 2500, 12, sr, 1);
    EXPECT_NEAR(responseDb(c, 2500, sr), 12.0, 0.01);
    EXPECT_NEAR(responseDb(c, 20, sr), 0.0, 0.05);
    designLowShelf(c, 160, 18, sr, 1.4142137);
    EXPECT_NEAR(responseDb(c, 5, sr), 18.0, 0.05);
    EXPECT_NEAR(responseDb(c, 15000, sr), 0.0, 0.05);
    designHighShelf(c, 3600, -18, sr, 1.4142137);
    EXPECT_NEAR(responseDb(c, 20000, sr), -18.0, 0.3);
    EXPECT_NEAR(responseDb(c, 20, sr), 0.0, 0.05);
    designHighPass(c, 40, sr, 1);
    EXPECT_LT(responseDb(c, 2, sr), -45.0);
    EXPECT_NEAR(responseDb(c, 5000, sr), 0.0, 0.01);
}

// The fixed corners (up to 18 kHz) must give stable sections at the lowest rate too.
TEST(BiquadDesign, CornersAboveNyquistStayStable) {
    BiquadCoefs c;
    // At 8000 Hz Nyquist is 4000, so the 18000 and 7000 Hz corners lie above it and the 4000 Hz
    // one exactly on it; at the other two rates only 18000 does.
    for (double sr : {8000.0, 22050.0, 32000.0}) {
        designButterworthLowPass(c, 18000, sr);
        EXPECT_TRUE(stable(c)) << sr;
        designPeaking(c, 7000, 10, sr, 1.4142136);
        EXPECT_TRUE(stable(c)) << sr;
        designPeaking(c, 4000, -14, sr, 1);
        EXPECT_TRUE(stable(c)) << sr;
        designHighShelf(c, 3600, 18, sr, 1.4142137);
        EXPECT_TRUE(stable(c)) << sr;
    }
}

TEST(BiquadSection, IdentityPassesSamplesInBothForms) {
    Biquad mono;
    StereoBiquad stereo;
    initBiquad(mono);
    initStereoBiquad(stereo);
    const auto x = noise(64, 1.0f);
    for (float v : x) {
        EXPECT_EQ(runDirectForm2(mono, v), v);
        EXPECT_EQ(runDirectForm1(stereo, v), v);
    }
}

// The two forms are the same filter; clearing restarts it.
TEST(BiquadSection, FormsAgreeAndClearRestarts) {
    Biquad mono;
    StereoBiquad stereo;
    designPeaking(mono, 1000, 6, 44100, 1);
    // Assigning through the base class copies the coefficients alone and leaves the stereo
    // section's own history as it was.
    static_cast<BiquadCoefs&>(stereo) = mono;
    const auto x = noise(512, 1.0f);
    std::vector<float> first;
    for (float v : x) {
        const float a = runDirectForm2(mono, v);
        // The forms round differently in float, hence a tolerance here; the replay below repeats
        // identical arithmetic from a cleared state and must match exactly.
        EXPECT_NEAR(a, runDirectForm1(stereo, v), 1e-5);
        first.push_back(a);
    }
    clearBiquad(mono);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(runDirectForm2(mono, x[i]), first[i]);
    EXPECT_EQ(mono.b0, static_cast<BiquadCoefs&>(stereo).b0); // coefficients stay
}

TEST(HalfBandDecimator, PassesTheLowBandAndRejectsTheHighOne) {
    const double sr = 96000; // the high rate
    auto through = [&](double hz) {
        HalfBandDecimator d;
        d.reset();
        const auto x = sine(hz, sr, 16384);
        std::vector<float> y;
        // Two input samples make one output, so 16384 samples at 96 kHz become 8192 at 48 kHz.
        for (size_t i = 0; i + 1 < x.size(); i += 2) y.push_back(d.processPair(x[i], x[i + 1]));
        // Leaves out the first 2048 outputs, where the filter still settles, and turns the RMS of
        // a sine into its amplitude.
        return rms(y.data() + 2048, static_cast<int>(y.size()) - 2048) * std::sqrt(2.0);
    };
    EXPECT_NEAR(through(1000), 1.0, 0.01);
    EXPECT_NEAR(through(15000), 1.0, 0.02);
    EXPECT_LT(through(30000), 0.01); // would alias to 18 kHz
    EXPECT_LT(through(40000), 0.001);

    HalfBandDecimator d;
    d.reset();
    float y = 0.0f;
    for (int i = 0; i < 4000; ++i) y = d.processPair(1.0f, 1.0f);
    EXPECT_NEAR(y, 1.0f, 1e-5); // unity at DC
    EXPECT_FALSE(d.isSilent());
    d.clearHistory();
    EXPECT_TRUE(d.isSilent());
}
