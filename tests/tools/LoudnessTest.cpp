// The loudness meter the factory levels its recordings with and the content checks listen with.
#include "common/Loudness.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Stereo 1 kHz tone in pieces of (level in dBFS, seconds).
std::vector<float> tone(double rate, std::initializer_list<std::pair<double, double>> pieces) {
    std::vector<float> out;
    // Runs on across the pieces, so the sine keeps its phase and a level change adds no phase
    // jump.
    std::size_t n = 0;
    for (auto [db, seconds] : pieces) {
        const double a = std::pow(10.0, db / 20.0);
        for (std::size_t i = 0; i < std::size_t(seconds * rate); ++i, ++n) {
            const auto x = static_cast<float>(a * std::sin(2 * 3.14159265358979 * 1000.0 * double(n) / rate));
            // The same sample goes to left and right, interleaved; callers therefore pass size() /
            // 2 as the frame count.
            out.push_back(x);
            out.push_back(x);
        }
    }
    return out;
}

} // namespace

TEST(Loudness, WeightingMatchesTheTabulatedCoefficientsAt48kHz) {
    tools::KWeighting k(48000);
    EXPECT_NEAR(k.shelf().b0, 1.53512485958697, 1e-9);
    EXPECT_NEAR(k.shelf().b1, -2.69169618940638, 1e-9);
    EXPECT_NEAR(k.shelf().b2, 1.19839281085285, 1e-9);
    EXPECT_NEAR(k.shelf().a1, -1.69065929318241, 1e-9);
    EXPECT_NEAR(k.shelf().a2, 0.73248077421585, 1e-9);
    EXPECT_NEAR(k.highPass().a1, -1.99004745483398, 1e-9);
    EXPECT_NEAR(k.highPass().a2, 0.99007225036621, 1e-9);
}

TEST(Loudness, IntegratedLoudnessGatesSilenceAndQuietPassages) {
    struct Case {
        const char* what;
        std::vector<float> audio;
        double lufs;
    };
    // The table above holds for 48 kHz only; 44.1 kHz shows that the weighting adapts to the rate.
    for (double rate : {44100.0, 48000.0}) {
        // In the second case an ungated mean would read about -24.2. The relative gate, 10 below
        // that, drops the -36 passages and leaves -23. Levels are sine peaks: the 3 dB from peak
        // to RMS is made up by summing two equal channels.
        Case cases[] = {
            {"a steady tone", tone(rate, {{-23, 20}}), -23.0},
            {"quiet passages below the relative gate", tone(rate, {{-36, 10}, {-23, 60}, {-36, 10}}), -23.0},
            {"near silence below the absolute gate",
             tone(rate, {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}), -23.0},
            // 10 log10((10^-2 + 10^-2.6) / 2) = -22.03: both halves pass the gates.
            {"two levels both counted", tone(rate, {{-20, 10}, {-26, 10}}), -22.0},
        };
        for (const auto& c : cases) {
            tools::LoudnessMeter m(rate, 2);
            m.add(c.audio.data(), c.audio.size() / 2);
            EXPECT_NEAR(m.integrated(), c.lufs, 0.1) << c.what << " at " << rate;
        }
        tools::LoudnessMeter m(rate, 2);
        std::vector<float> t = tone(rate, {{-23, 1}});
        m.add(t.data(), t.size() / 2);
        // The tone is steady, so a short span inside it must read the same as the whole.
        EXPECT_NEAR(m.span(std::size_t(0.5 * rate), std::size_t(0.2 * rate)), -23.0, 0.05);
        std::vector<float> silence(2 * std::size_t(rate), 0.f);
        tools::LoudnessMeter quiet(rate, 2);
        quiet.add(silence.data(), silence.size() / 2);
        // Silence leaves no block above the gate, so the result is infinite instead of some low
        // number.
        EXPECT_TRUE(std::isinf(quiet.integrated()));
    }
}
