// The echo: its delay in free and synchronised modes, the tape glide, spread, tail and tone.
#include "effects/Echo.h"
#include "EffectTestUtil.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace brondel;
using namespace effecttest;

namespace {

constexpr float kRate = 44100.0f;

// A settled echo: fully wet, no feedback, the given time (free) and spread.
void settle(Echo& e, float time, float spread = 0.0f) {
    e.setTime(time);
    e.setSpread(spread);
    e.setRegen(0.0f);
    e.setWet(1.0f);
    e.setTone(0.0f);
    e.delay = e.delayTarget;
    e.spread = e.spreadTarget;
    e.regen = e.regenTarget;
    e.wet = e.wetTarget;
    e.glideFlags = 0;
    e.clear();
}

int arrivalOf(const std::vector<float>& y) {
    return static_cast<int>(
        std::max_element(y.begin(), y.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
        y.begin());
}

} // namespace

TEST(Echo, FreeDelayTimes) {
    Echo e;
    e.setTime(0.0f);
    EXPECT_NEAR(e.delayTarget, 0.004f * kRate, 1e-3f);
    e.setTime(1.0f);
    EXPECT_NEAR(e.delayTarget, 88200.0f, 0.01f);
    // At 192 kHz 2 s does not fit the line: the longest delay it holds.
    Echo fast;
    fast.prepare(192000.0f, true);
    fast.setTime(1.0f);
    EXPECT_EQ(fast.delayTarget, Echo::kMaxDelay);
}

// The impulse comes back after the delay, on the left at once and on the right after the spread too.
TEST(Echo, ImpulseReturnsAfterTheDelayAndTheSpread) {
    for (float time : {0.1f, 0.3f}) {
        Echo e;
        settle(e, time, 0.1f);
        const int n = static_cast<int>(e.delayTarget + e.spreadTarget) + 4000;
        auto x = impulse(n);
        std::vector<float> l(x.size()), r(x.size());
        e.process(x.data(), x.data(), l.data(), r.data(), n);
        // The read sits `delay` samples behind the write; the filters add a few samples of their own.
        EXPECT_NEAR(arrivalOf(l), e.delayTarget, 3) << time;
        EXPECT_NEAR(arrivalOf(r) - arrivalOf(l), static_cast<int>(e.spreadTarget), 1) << time;
    }
}

TEST(Echo, SynchronisedDelay) {
    struct Case {
        double tempo;
        float sync, time;
        float expected;
    } cases[] = {
        {120.0, 0.2f, 0.0f, 11025.0f},         // 1/8, 1X
        {120.0, 0.2f, 1.0f, 220500.0f},        // 1/8, 20X
        {40.0, 0.2f, 1.0f, 262143.0f},         // limited to the line
        {120.0, 0.4f, 0.0f, 5512.5f},          // 1/16
        {120.0, 0.6f, 0.0f, 2756.25f},         // 1/32
        {120.0, 0.8f, 0.0f, 7350.0f},          // 1/8T
        {120.0, 1.0f, 3.0f / 19.0f, 14700.0f}, // 1/16T, 4X
    };
    for (const auto& c : cases) {
        Echo e;
        e.setSync(c.sync);
        e.setTime(c.time);
        EXPECT_TRUE(e.syncPending);
        e.tempoSync(c.tempo);
        EXPECT_FALSE(e.syncPending);
        EXPECT_NEAR(e.delayTarget, c.expected, 0.5f) << c.tempo << " " << c.sync << " " << c.time;
        EXPECT_TRUE(e.glideFlags & Echo::kGlideDelay);
        // No valid tempo: the synchronised target stays.
        e.tempoSync(0.0);
        EXPECT_NEAR(e.delayTarget, c.expected, 0.5f);
    }
    // Back to free time.
    Echo e;
    e.setSync(0.2f);
    e.tempoSync(120.0);
    e.setSync(0.0f);
    EXPECT_NEAR(e.delayTarget, (1996.0f * 0.0625f + 4.0f) * 44.1f, 0.01f);
}

// A delay change of 1000 samples: the speed grows by 10/sr per sample, never beyond 1.5, and the
// delay snaps within a sample of the target, after sqrt(2 * 1000 / accel) samples.
TEST(Echo, DelayGlidesLikeATape) {
    Echo e;
    settle(e, 0.2f);
    const float start = e.delay;
    e.delayTarget = start + 1000.0f;
    e.glideFlags |= Echo::kGlideDelay;
    std::vector<float> z(1, 0.0f), l(1), r(1);
    int samples = 0;
    float lastSpeed = 0.0f;
    while ((e.glideFlags & Echo::kGlideDelay) && samples < 100000) {
        e.process(z.data(), z.data(), l.data(), r.data(), 1);
        ++samples;
        if (e.glideFlags & Echo::kGlideDelay) {
            ASSERT_NEAR(e.delaySpeed - lastSpeed, 10.0f / kRate, 1e-6f);
            ASSERT_LE(e.delaySpeed, 1.5f);
        }
        lastSpeed = e.delaySpeed;
    }
    EXPECT_EQ(e.delay, start + 1000.0f);
    EXPECT_EQ(e.delaySpeed, 0.0f);
    EXPECT_NEAR(samples, std::sqrt(2.0 * 1000.0 / (10.0 / kRate)), 3);

    // A long change reaches the top speed of 1.5 samples per sample and stays there.
    e.delayTarget = e.delay + 40000.0f;
    e.glideFlags |= Echo::kGlideDelay;
    for (int i = 0; i < 10000; ++i) e.process(z.data(), z.data(), l.data(), r.data(), 1);
    EXPECT_EQ(e.delaySpeed, 1.5f);
}

TEST(Echo, OtherGlides) {
    Echo e;
    e.setWet(1.0f);
    e.setRegen(1.0f);
    EXPECT_NEAR(e.regenTarget, 0.99f, 1e-6f);
    std::vector<float> z(100, 0.0f), l(100), r(100);
    e.process(z.data(), z.data(), l.data(), r.data(), 1);
    EXPECT_NEAR(e.wet, 0.26f, 1e-6f);
    EXPECT_NEAR(e.regen, 0.505f, 1e-6f);
    e.process(z.data(), z.data(), l.data(), r.data(), 100);
    EXPECT_EQ(e.wet, 1.0f);
    EXPECT_EQ(e.regen, 0.99f);
    // The tone moves 0.01 every 4 ms and redesigns its sections then.
    e.setTone(0.5f);
    std::vector<float> y(static_cast<size_t>(0.004f * kRate) * 60, 0.0f), yl(y.size()), yr(y.size());
    e.process(y.data(), y.data(), yl.data(), yr.data(), static_cast<int>(y.size()));
    EXPECT_EQ(e.tone, 0.5f);
    EXPECT_FALSE(e.glideFlags & Echo::kGlideTone);
}

TEST(Echo, SpreadIsLimited) {
    Echo e;
    e.prepare(384000.0f, true);
    e.setSpread(1.0f); // 96000 samples would not fit
    EXPECT_EQ(e.spreadTarget, 65534.0f);
    e.prepare(44100.0f, true);
    e.setSpread(0.5f);
    EXPECT_NEAR(e.spreadTarget, 5512.5f, 1e-3f);
}

TEST(Echo, TailFollowsTheFeedback) {
    Echo e;
    settle(e, 0.5f, 0.2f);
    const double d = e.delay + e.spread;
    EXPECT_EQ(e.tail(), static_cast<int>(d + 0.5)); // no feedback: one repeat
    e.setRegen(1.0f);                               // 0.99, still gliding: the target counts
    EXPECT_EQ(e.tail(), static_cast<int>(d * 756 + 0.5));
    EXPECT_EQ(static_cast<int>(std::log(0.0005) / std::log(0.99) + 0.5), 756);
    e.regen = 0.5f;
    e.glideFlags = 0;
    EXPECT_EQ(e.tail(), static_cast<int>(d * 11 + 0.5));
}

// A delay set longer while the echo plays glides there like a tape; until it arrives the tail must
// already be the long one, or the chain's silence gate cuts the echo between two repeats.
TEST(Echo, TailOfAGlidingDelayIsTheLongerOne) {
    Echo e;
    settle(e, 0.05f, 0.0f);
    const float shortDelay = e.delay;
    e.setTime(1.0f);
    ASSERT_TRUE(e.glideFlags & Echo::kGlideDelay);
    ASSERT_GT(e.delayTarget, 10.0f * shortDelay);
    EXPECT_GE(e.tail(), static_cast<int>(e.delayTarget + e.spread));
}

// With the feedback at its top a loud burst stays bounded (the saturation and the filters take their
// share); with less feedback the tail dies away into the dither's floor.
TEST(Echo, FeedbackTailStaysBoundedAndDecays) {
    platform::ScopedFlushToZero ftz;
    for (float regen : {1.0f, 0.7f}) {
        Echo e;
        settle(e, 0.02f);
        e.setRegen(regen);
        e.setTone(1.0f);
        auto x = noise(4410, 1.0f);
        x.resize(44100 * 4, 0.0f);
        std::vector<float> l(x.size()), r(x.size());
        e.process(x.data(), x.data(), l.data(), r.data(), static_cast<int>(x.size()));
        EXPECT_TRUE(allFinite(l.data(), static_cast<int>(l.size())));
        EXPECT_LT(peak(l.data(), static_cast<int>(l.size())), 4.0f);
        if (regen < 1.0f) {
            EXPECT_LT(peak(l.data() + l.size() - 4410, 4410), 1e-3f);
        }
    }
}

TEST(Echo, ToneZeroIsAPlainBand) {
    Echo e;
    e.tone = 0.0f;
    e.designTone();
    Echo ref;
    designButterworthHighPass(ref.highPass, 50.0, kRate);
    designButterworthLowPass(ref.lowPass, 18000.0, kRate);
    EXPECT_EQ(e.highPass.b0, ref.highPass.b0);
    EXPECT_EQ(e.lowPass.a1, ref.lowPass.a1);
}

// Mono input: both dry terms take the one input, and the line takes half of it.
TEST(Echo, MonoInput) {
    Echo e;
    settle(e, 0.1f);
    e.wet = e.wetTarget = 0.5f;
    const int n = static_cast<int>(e.delayTarget) + 2000;
    auto x = impulse(n);
    std::vector<float> l(x.size()), r(x.size()), ls(x.size()), rs(x.size());
    e.process(x.data(), nullptr, l.data(), r.data(), n);
    EXPECT_EQ(l[0], 0.5f);
    EXPECT_EQ(r[0], 0.5f);
    Echo s;
    settle(s, 0.1f);
    s.wet = s.wetTarget = 0.5f;
    s.process(x.data(), x.data(), ls.data(), rs.data(), n);
    ls[0] = 0.0f; // the dry part
    const int at = arrivalOf(ls);
    ASSERT_GT(at, 100);
    EXPECT_NEAR(l[at], 0.5f * ls[at], 1e-4f);
}

// The saturation is the cubic e - (tone^2 / 6) e^3 up to its turning point and holds its peak beyond,
// so that it never falls again: bounded by two thirds of the turning point, and never decreasing.
TEST(Echo, TapeSaturationHoldsTheCubicsPeakBeyondItsTurningPoint) {
    for (float tone : {0.01f, 0.1f, 0.35f, 0.6f, 1.0f}) {
        const TapeSaturation s(tone);
        const float amount = tone * tone / 6.0f;
        EXPECT_NEAR(s.limit, std::sqrt(2.0) / tone, 1e-5 / tone) << tone;
        const float peakValue = s(s.limit);
        EXPECT_NEAR(peakValue, 2.0 / 3.0 * s.limit, 1e-5 / tone) << tone;
        float previous = -std::numeric_limits<float>::infinity();
        for (int k = -4000; k <= 4000; ++k) {
            const float e = s.limit * static_cast<float>(k) / 1000.0f;
            const float y = s(e);
            if (std::fabs(e) <= s.limit)
                ASSERT_EQ(y, e - amount * e * e * e) << tone << " " << e;
            else
                ASSERT_EQ(y, e > 0 ? peakValue : -peakValue) << tone << " " << e;
            ASSERT_GE(y, previous) << tone << " " << e;
            previous = y;
        }
        EXPECT_EQ(s(std::numeric_limits<float>::max()), peakValue);
        EXPECT_EQ(s(-std::numeric_limits<float>::infinity()), -peakValue);
    }
    // Tone 0: no saturation at all.
    const TapeSaturation none(0.0f);
    for (float e : {-1e30f, -3.0f, 0.5f, 1e30f}) EXPECT_EQ(none(e), e);
}

// Regression: past the turning point (|e| above about 2.45 / tone) the cubic changed sign, and with
// regen a hot input made the feedback grow to infinity and NaN, which then stayed in the line. Now
// every tone, regen and input level keeps the echo bounded, on the gliding path and the steady one.
TEST(Echo, HotInputWithHighRegenStaysFinite) {
    platform::ScopedFlushToZero ftz;
    for (float tone : {0.05f, 0.3f, 0.7f, 1.0f})
        for (float regen : {0.6f, 1.0f})
            for (bool stereo : {false, true}) {
                Echo e;
                settle(e, 0.05f, 0.1f);
                e.tone = e.toneTarget = tone;
                e.designTone();
                e.setRegen(regen);
                e.setTime(0.2f); // the delay glides for about a second: the per-sample path

                const int n = 44100 * 2;
                auto x = noise(n, 16.0f, 9);
                std::vector<float> l(x.size()), r(x.size());
                for (int pos = 0; pos < n; pos += 512)
                    e.process(x.data() + pos, stereo ? x.data() + pos : nullptr, l.data() + pos,
                              r.data() + pos, std::min(512, n - pos));
                ASSERT_EQ(e.glideFlags, 0);
                // Fully wet: the output is the saturated feedback itself.
                const float bound = 2.0f / 3.0f * TapeSaturation(tone).limit * 1.0001f;
                EXPECT_LE(peak(l.data(), n), bound) << tone << " " << regen << " " << stereo;
                EXPECT_LE(peak(r.data(), n), bound) << tone << " " << regen << " " << stereo;
                EXPECT_TRUE(allFinite(e.mainLine, Echo::kMainSize)) << tone << " " << regen;
                EXPECT_TRUE(allFinite(e.spreadLine, Echo::kSpreadSize)) << tone << " " << regen;
            }
}
