// The cabinet's reflections and speaker band.
#include "effects/Cabinet.h"
#include "EffectTestUtil.h"

#include <gtest/gtest.h>

#include <map>

using namespace brondel;
using namespace effecttest;

// Silence before, then an impulse: the direct sound at 0.6, then the six reflections at their delays,
// each 1.2 * 0.75 * its gain (measured before the speaker band, with the band sections made neutral).
TEST(Cabinet, ImpulseIsTheDirectSoundThenSixReflections) {
    struct Case {
        bool fourCones;
        float size;
        float sr;
    } cases[] = {
        {false, 0.4f, 44100.0f}, {false, 1.2f, 48000.0f}, {true, 1.0f, 44100.0f}, {true, 1.5f, 96000.0f}};
    for (const auto& c : cases) {
        Cabinet cab;
        cab.configure(c.fourCones, c.size, c.sr);
        initStereoBiquad(cab.highPass);
        initStereoBiquad(cab.lowPass);
        auto x = impulse(8192);
        cab.process(x.data(), 8192);
        std::map<int, float> expected{{0, 0.6f}};
        const double* times = nullptr;
        static const double one[6] = {0.00081632653, 0.0016553288, 0.0028798187,
                                      0.0033106576,  0.0044671204, 0.0078684809};
        static const double four[6] = {0.0015079365, 0.0024603175, 0.004484127,
                                       0.0053968253, 0.007896826,  0.009365079};
        times = c.fourCones ? four : one;
        for (int t = 0; t < 6; ++t) {
            const int d = c.fourCones ? static_cast<int>(c.size * c.sr * times[t])
                                      : static_cast<int>(c.sr * times[t] * c.size * 0.8333);
            EXPECT_EQ(cab.taps[t].tapDelay, d);
            expected[d] += 0.9f * cab.taps[t].tapGain;
        }
        for (int i = 0; i < 8192; ++i) {
            const auto it = expected.find(i);
            EXPECT_NEAR(x[i], it == expected.end() ? 0.0f : it->second, 1e-6) << "sample " << i;
        }
    }
}

TEST(Cabinet, SpeakerBandFollowsTheSize) {
    struct Case {
        float size;
        double high, low;
    } cases[] = {{0.4f, 300.0, 6906.25},
                 {0.5f, 216.67, 6125.0},
                 {0.8f, 91.67, 5500.0 + 0.0625 * 0.0625 * 10000},
                 {1.0f, 50.0, 5500.0},
                 {1.5f, 50.0 - std::pow(10.0, 0.5), 5500.0 - std::pow(1000.0, 0.5)}};
    for (const auto& c : cases)
        for (bool four : {false, true}) {
            Cabinet cab;
            cab.configure(four, c.size, 44100.0f);
            EXPECT_NEAR(cab.highPassHz, c.high, 0.01) << c.size;
            EXPECT_NEAR(cab.lowPassHz, c.low, 0.01) << c.size;
        }
    // The longest delay (4 cones, 15 inches, 384 kHz) stays inside the history.
    Cabinet cab;
    cab.configure(true, 1.5f, 384000.0f);
    EXPECT_EQ(cab.taps[5].tapDelay, static_cast<int>(1.5f * 384000.0f * 0.009365079));
    EXPECT_LT(cab.taps[5].tapDelay, Cabinet::kHistorySize);
}

// Through the whole cabinet a tone inside the band passes, the sub-bass does not.
// Through the whole cabinet, with the reflections silenced: the direct 0.6 inside the band, 3 dB
// down at both corners, 12 dB per octave outside.
TEST(Cabinet, SpeakerBandCorners) {
    auto level = [](double hz) {
        Cabinet cab;
        cab.configure(false, 1.0f, 44100.0f); // 10 inches: 50 Hz and 5500 Hz
        for (auto& t : cab.taps) t.tapGain = 0.0f;
        auto x = sine(hz, 44100.0, 44100);
        cab.process(x.data(), 44100);
        return rms(x.data() + 22050, 22050) * std::sqrt(2.0) / 0.6;
    };
    EXPECT_NEAR(level(700), 1.0, 0.01);
    EXPECT_NEAR(level(50), std::sqrt(0.5), 0.01);
    EXPECT_NEAR(level(5500), std::sqrt(0.5), 0.02);
    EXPECT_LT(level(12.5), 0.07);
    EXPECT_LT(level(16000), 0.12);
}

TEST(Cabinet, ClearForgetsTheHistory) {
    Cabinet cab;
    cab.configure(true, 1.2f, 44100.0f);
    auto x = noise(4096, 1.0f);
    cab.process(x.data(), 4096);
    cab.clear();
    std::vector<float> z(4096, 0.0f);
    cab.process(z.data(), 4096);
    EXPECT_EQ(peak(z.data(), 4096), 0.0f);
}
