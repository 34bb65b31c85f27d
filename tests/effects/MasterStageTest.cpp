// Equaliser, crossover, master gain and limiter, measured on signals.
#include "EffectTestUtil.h"
#include "effects/Crossover.h"
#include "effects/Equaliser.h"
#include "effects/Limiter.h"
#include "effects/MasterGain.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

using namespace brondel;
using namespace effecttest;

namespace {

double eqGainDb(Equaliser& eq, double hz, double sr) {
    auto x = sine(hz, sr, static_cast<int>(sr));
    eq.process(x.data(), static_cast<int>(x.size()));
    const int half = static_cast<int>(sr / 2);
    return toDb(rms(x.data() + half, half) * std::sqrt(2.0));
}

// Runs the eq until every band has arrived.
void settle(Equaliser& eq) {
    std::vector<float> z(44100, 0.0f);
    for (int i = 0; i < 10 && eq.changed; ++i) eq.process(z.data(), 44100);
}

} // namespace

TEST(Equaliser, MiddleSettingsAreFlat) {
    Equaliser eq;
    for (int b = 0; b < 3; ++b) eq.setGain(b, 0.5f);
    eq.setMidFrequency(0.5f);
    settle(eq);
    EXPECT_EQ(eq.changed, 0);
    EXPECT_FLOAT_EQ(2500.0f * eq.midFactor, 2500.0f);
    for (double hz : {50.0, 1000.0, 2500.0, 8000.0}) EXPECT_NEAR(eqGainDb(eq, hz, 44100), 0.0, 0.01) << hz;
}

TEST(Equaliser, BandsBoostAndCutWhereTheyAct) {
    Equaliser low, mid, high;
    low.setGain(Equaliser::kLow, 1.0f); // +18 dB shelf at 160 Hz
    settle(low);
    EXPECT_NEAR(eqGainDb(low, 20, 44100), 18.0, 0.5);
    EXPECT_NEAR(eqGainDb(low, 5000, 44100), 0.0, 0.2);
    mid.setGain(Equaliser::kMid, 0.0f); // -18 dB peak
    mid.setMidFrequency(1.0f);          // at 5000 Hz
    settle(mid);
    EXPECT_NEAR(2500.0 * mid.midFactor, 5000.0, 5.0);
    EXPECT_NEAR(eqGainDb(mid, 5000, 44100), -18.0, 0.1);
    EXPECT_NEAR(eqGainDb(mid, 60, 44100), 0.0, 0.2);
    high.setGain(Equaliser::kHigh, 0.75f); // +9 dB shelf at 3600 Hz
    settle(high);
    EXPECT_NEAR(eqGainDb(high, 20000, 44100), 9.0, 0.5);
    EXPECT_NEAR(eqGainDb(high, 100, 44100), 0.0, 0.1);
}

// A jump from -18 to +18 dB takes trunc(36 / (50000/44100)) + 1 = 32 updates of 20 ms.
TEST(Equaliser, GainGlidesInUpdatesOf20ms) {
    Equaliser eq;
    eq.setGain(Equaliser::kLow, 0.0f);
    settle(eq);
    eq.setGain(Equaliser::kLow, 1.0f);
    std::vector<float> z(882, 0.0f);
    int updates = 0;
    float last = eq.gains[0].current;
    while (eq.changed && updates < 100) {
        eq.process(z.data(), 882);
        ++updates;
        EXPECT_LE(eq.gains[0].current - last, 50000.0f / 44100.0f + 1e-4f);
        last = eq.gains[0].current;
    }
    EXPECT_EQ(updates, 32);
    EXPECT_EQ(eq.gains[0].current, 18.0f);
}

// The two bands of the Linkwitz-Riley split sum back to the input's magnitude; at the corner each
// band is 6 dB down.
TEST(Crossover, BandsSumBackToTheInput) {
    for (float x : {0.0f, 0.5f, 1.0f}) {
        const float sr = 44100.0f;
        const float corner = Crossover::cornerOf(x);
        Crossover c;
        c.setCorner(corner, sr);
        c.tick(true);
        for (double hz : {20.0, double(corner) / 2, double(corner), double(corner) * 2, 1000.0, 10000.0}) {
            const int n = 44100;
            auto in = sine(hz, sr, n);
            std::vector<float> low(n);
            std::uint32_t seed = 6;
            auto high = in;
            c.process(high.data(), low.data(), n, seed);
            std::vector<float> sum(n);
            for (int i = 0; i < n; ++i) sum[i] = low[i] + high[i];
            const int from = n / 2;
            EXPECT_NEAR(rms(sum.data() + from, n - from) * std::sqrt(2.0), 1.0, 0.01) << corner << " " << hz;
            if (hz == corner) {
                EXPECT_NEAR(toDb(rms(low.data() + from, n - from) * std::sqrt(2.0)), -6.02, 0.1);
                EXPECT_NEAR(toDb(rms(high.data() + from, n - from) * std::sqrt(2.0)), -6.02, 0.1);
            }
        }
    }
    EXPECT_NEAR(Crossover::cornerOf(0.0f), 40.0f, 1e-4);
    EXPECT_NEAR(Crossover::cornerOf(1.0f), 280.0f, 1e-3);
}

// Regression: the sections ran in float, and their state (up to about 1e5 times the input at these
// corners) put its rounding into the high band as noise: -54 dB at 44.1 kHz, -17 dB at 384 kHz. A
// tone three octaves below the corner must leave the high band all but empty (the fourth-order slope
// lets 2.4e-4 of it through).
TEST(Crossover, HighBandCarriesNoRoundingNoise) {
    platform::ScopedFlushToZero ftz;
    for (float sr : {44100.0f, 384000.0f})
        for (float corner : {40.0f, 280.0f}) {
            Crossover c;
            c.setCorner(corner, sr);
            c.tick(true);
            const int n = static_cast<int>(sr) * 2;
            auto high = sine(corner / 16.0, sr, n, 0.5);
            std::vector<float> low(static_cast<size_t>(n));
            std::uint32_t seed = 6;
            for (int pos = 0; pos < n; pos += 512)
                c.process(high.data() + pos, low.data() + pos, std::min(512, n - pos), seed);
            const int from = n / 2;
            EXPECT_LT(rms(high.data() + from, n - from) * std::sqrt(2.0),
                      2.0 * 0.5 * std::pow(1.0 / 16.0, 4.0))
                << sr << " " << corner;
        }
}

// The corner glides at the control rate (60 dB in 400 ticks) and stops redesigning once there.
TEST(Crossover, CornerGlidesAtTheControlRate) {
    Crossover c;
    c.setCorner(40.0f, 44100.0f);
    c.tick(true);
    c.setTarget(280.0f);
    for (int i = 0; i < 400; ++i) c.tick(false);
    EXPECT_NEAR(c.current, 280.0f - 240.0f * 0.001f, 0.01f);
    for (int i = 0; i < 4000; ++i) c.tick(false);
    const float a1 = c.lowPass1.a1;
    const float before = c.current;
    c.tick(false);
    EXPECT_EQ(c.current, before); // within 0.001 Hz: no more redesigns
    EXPECT_EQ(c.lowPass1.a1, a1);
}

// The dither is the chain's generator, about 6e-8 at most, and it leaves the high band alone.
TEST(Crossover, DitherIsTinyAndFollowsTheSeed) {
    Crossover c;
    c.setCorner(100.0f, 44100.0f);
    c.tick(true);
    std::vector<float> x(4096, 0.0f), low(4096);
    std::uint32_t seed = 6;
    c.process(x.data(), low.data(), 4096, seed);
    EXPECT_NE(seed, 6u);
    EXPECT_GT(peak(x.data(), 4096), 0.0f);
    EXPECT_LT(peak(x.data(), 4096), 2e-7f);
    std::uint32_t expected = 6;
    for (int i = 0; i < 4096; ++i) expected = expected * 214013u + 2531011u;
    EXPECT_EQ(seed, expected);
}

TEST(MasterGain, RampIsLinearAtSixteenUnitsPerSecond) {
    EXPECT_NEAR(toDb(MasterGain::gainOf(0.8421053f)), 0.0, 1e-4);
    EXPECT_NEAR(toDb(MasterGain::gainOf(0.0f)), -32.0, 1e-4);
    EXPECT_NEAR(toDb(MasterGain::gainOf(1.0f)), 6.0, 1e-4);
    MasterGain g;
    g.setStep(44100.0f);
    g.gainTarget = MasterGain::gainOf(0.0f);
    g.settle();
    g.setTarget(MasterGain::gainOf(1.0f));
    std::vector<float> ones(44100, 1.0f);
    g.process(ones.data(), 44100);
    // From 0.0251 to 1.995: linear, 16 per second, 1 % short of the end it lands.
    EXPECT_NEAR(ones[0], MasterGain::gainOf(0.0f), 1e-6);
    EXPECT_NEAR(ones[4410] - ones[0], 1.6f, 1e-3);
    const int arrival = static_cast<int>(std::find(ones.begin(), ones.end(), g.gainTarget) - ones.begin());
    EXPECT_NEAR(arrival, (g.gainTarget / 1.01 - MasterGain::gainOf(0.0f)) / 16.0 * 44100, 3);
    EXPECT_FALSE(g.ramping);
}

// Full-scale input settles at the curve's value for level 1 (about 0.251), through tanh.
TEST(Limiter, CeilingForFullScaleInput) {
    platform::ScopedFlushToZero ftz;
    Limiter lim;
    lim.reset();
    EXPECT_NEAR(lim.gainTable[256], std::pow(1.0 / std::pow(10.0, -0.9), -2.0 / 3.0), 1e-6);
    EXPECT_NEAR(lim.gainTable[256], 0.251f, 0.001f);
    std::vector<float> l(44100, 1.0f), r(44100, -1.0f);
    lim.process(l.data(), r.data(), 44100);
    EXPECT_NEAR(l.back(), std::tanh(lim.gainTable[256]), 2e-3);
    EXPECT_NEAR(r.back(), -std::tanh(lim.gainTable[256]), 2e-3);
    // A loud sine never comes out louder than the ceiling, once the attack has acted.
    Limiter sine1;
    sine1.reset();
    auto a = sine(440, 44100, 44100, 4.0), b = a;
    sine1.process(a.data(), b.data(), 44100);
    EXPECT_LT(peak(a.data() + 4410, 44100 - 4410), 0.3f);
    EXPECT_TRUE(allFinite(a.data(), 44100));
    // Quiet signals pass at unity (below -9 dB the table is 1; tanh is nearly linear there).
    Limiter quiet;
    quiet.reset();
    auto q = sine(440, 44100, 44100, 0.05), q2 = q;
    quiet.process(q.data(), q2.data(), 44100);
    EXPECT_NEAR(rms(q.data() + 4410, 44100 - 4410) * std::sqrt(2.0), 0.05, 0.001);
}

TEST(Limiter, SilenceStaysExactlyZeroOnceTheHistoryHasDecayed) {
    platform::ScopedFlushToZero ftz;
    Limiter lim;
    lim.reset();
    auto l = noise(4096, 1.0f), r = noise(4096, 1.0f, 99);
    lim.process(l.data(), r.data(), 4096);
    std::vector<float> zl(4096), zr(4096);
    for (int block = 0; block < 20; ++block) {
        std::fill(zl.begin(), zl.end(), 0.0f);
        std::fill(zr.begin(), zr.end(), 0.0f);
        lim.process(zl.data(), zr.data(), 4096);
    }
    EXPECT_EQ(peak(zl.data(), 4096), 0.0f);
    EXPECT_EQ(peak(zr.data(), 4096), 0.0f);
    EXPECT_TRUE(lim.left.isSilent());
}
