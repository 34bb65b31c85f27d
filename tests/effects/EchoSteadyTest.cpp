// The echo's steady path (no glide running), which reads its line four samples at a time and writes
// both lines in groups, against the per-sample algorithm written out plainly: the same values, over
// runs long enough for both lines to wrap several times, for short delays (stretches shorter than a
// group), a spread of 0, of one sample and at its limit, and mono and stereo input.
#include "EffectTestUtil.h"
#include "effects/Echo.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace brondel;
using namespace effecttest;

namespace {

// The per-sample steps on copies of the echo's state.
struct Reference {
    std::vector<float> mainLine, spreadLine;
    int writePos, spreadPos;
    std::uint32_t wobblePhase, wobbleStep, seed;
    float delay, wobbleDepth, tone, wet, regen, spread;
    StereoBiquad highPass, lowPass;

    explicit Reference(const Echo& e)
        : mainLine(e.mainLine, e.mainLine + Echo::kMainSize),
          spreadLine(e.spreadLine, e.spreadLine + Echo::kSpreadSize), writePos(e.writePos),
          spreadPos(e.spreadPos), wobblePhase(e.wobblePhase), wobbleStep(e.wobbleStep),
          seed(static_cast<std::uint32_t>(e.ditherSeed)), delay(e.delay), wobbleDepth(e.wobbleDepth),
          tone(e.tone), wet(e.wet), regen(e.regen), spread(e.spread), highPass(e.highPass),
          lowPass(e.lowPass) {}

    void sample(float l, const float* right, float& outL, float& outR) {
        const float r = right ? *right : l;
        const float triangle = std::fabs(2.0f * static_cast<float>(wobblePhase) * 2.3283064e-10f - 1.0f);
        float offset = delay + wobbleDepth * tone * triangle;
        offset = offset > 1.0f ? (offset < Echo::kMainSize - 3.0f ? offset : Echo::kMainSize - 3.0f) : 1.0f;
        const float P = static_cast<float>(writePos) + offset;
        const int k = static_cast<int>(P);
        const float f = P - static_cast<float>(k);
        const float a = mainLine[(k - 1) & Echo::kMainMask], b = mainLine[k & Echo::kMainMask];
        const float c = mainLine[(k + 1) & Echo::kMainMask], d = mainLine[(k + 2) & Echo::kMainMask];
        const float v = (((c * 2.0f + a - (b * 5.0f + d) * 0.5f) + ((b - c) * 3.0f - a + d) * 0.5f * f) * f +
                         (c - a) * 0.5f) *
                            f +
                        b;
        float e = runDirectForm1(highPass, runDirectForm1(lowPass, v));
        e -= tone * tone / 6.0f * e * e * e;
        spreadLine[spreadPos] = e;
        const int sd = static_cast<int>(spread);
        const float er = spreadLine[(spreadPos - sd) & Echo::kSpreadMask];
        spreadPos = (spreadPos + 1) & Echo::kSpreadMask;
        outL = (1.0f - wet) * l + wet * e;
        outR = (1.0f - wet) * r + wet * er;
        if (right) {
            seed = seed * 214013u + 2531011u;
            const int n = static_cast<int>((seed >> 16) & 0x7FFF) - 0x4000;
            mainLine[writePos] = static_cast<float>(n) * 3.7252903e-9f + (l + r) * 0.5f + regen * e;
        } else {
            mainLine[writePos] = 0.5f * l + regen * e;
        }
        writePos = (writePos - 1) & Echo::kMainMask;
        wobblePhase += wobbleStep;
    }
};

struct Case {
    float time, spread; // "Echo time", "Echo stereo"
    bool stereo;
};

void compare(const Case& k) {
    platform::ScopedFlushToZero ftz;
    Echo e;
    e.setTime(k.time);
    e.setSpread(k.spread);
    e.setRegen(0.7f);
    e.setTone(0.6f);
    e.setWet(0.6f);
    // Let every glide arrive, on sound, so that both lines hold something.
    auto warm = noise(4096, 0.5f, 3);
    std::vector<float> l(4096), r(4096);
    for (int i = 0; i < 400 && e.glideFlags != 0; ++i)
        e.process(warm.data(), warm.data(), l.data(), r.data(), 4096);
    ASSERT_EQ(e.glideFlags, 0);
    Reference ref(e);
    // Long enough for the main line to wrap more than once.
    const int total = Echo::kMainSize * 2 + 5000;
    auto x = noise(total, 0.5f, 11), y = noise(total, 0.5f, 12);
    std::vector<float> outL(total), outR(total);
    const int sizes[] = {256, 1, 3, 64, 7, 512, 2, 255, 1024};
    for (int pos = 0, b = 0; pos < total; ++b) {
        const int n = std::min(sizes[b % std::size(sizes)], total - pos);
        e.process(x.data() + pos, k.stereo ? y.data() + pos : nullptr, outL.data() + pos, outR.data() + pos,
                  n);
        pos += n;
    }
    for (int i = 0; i < total; ++i) {
        float l1, r1;
        ref.sample(x[i], k.stereo ? &y[i] : nullptr, l1, r1);
        ASSERT_EQ(outL[i], l1) << "time " << k.time << " spread " << k.spread << " at " << i;
        ASSERT_EQ(outR[i], r1) << "time " << k.time << " spread " << k.spread << " at " << i;
    }
    EXPECT_EQ(e.writePos, ref.writePos);
    EXPECT_EQ(e.spreadPos, ref.spreadPos);
}

} // namespace

TEST(EchoSteady, SameAsTheAlgorithmOneSampleAtATime) {
    // Time 0 is the shortest free delay (4 ms, 176 samples); "Echo stereo" 4.5 / 44100 is a spread
    // of one sample, 1 the longest at this rate (11025 samples).
    const Case cases[] = {
        {0.0f, 0.0f, true}, {0.3f, 0.1f, true}, {0.3f, 0.1f, false}, {0.6f, 4.5f / 44100.0f, true},
        {0.2f, 1.0f, true},
    };
    for (const Case& k : cases) compare(k);
}

// A delay shorter than a group of four and a spread at its limit, at a rate where they fit.
TEST(EchoSteady, ShortDelayAndLongestSpread) {
    platform::ScopedFlushToZero ftz;
    Echo e;
    e.prepare(8000.0f, true);
    e.setTime(0.0f); // 4 ms: 32 samples
    e.delay = 3.5f;  // shorter than a group, as a synchronised delay can be
    e.delayTarget = 3.5f;
    e.spread = e.spreadTarget = 65534.0f;
    e.setRegen(0.5f);
    e.regen = e.regenTarget;
    e.glideFlags = 0;
    Reference ref(e);
    const int total = 70000;
    auto x = noise(total, 0.5f, 21), y = noise(total, 0.5f, 22);
    std::vector<float> outL(total), outR(total);
    for (int pos = 0; pos < total; pos += 97)
        e.process(x.data() + pos, y.data() + pos, outL.data() + pos, outR.data() + pos,
                  std::min(97, total - pos));
    for (int i = 0; i < total; ++i) {
        float l1, r1;
        ref.sample(x[i], &y[i], l1, r1);
        ASSERT_EQ(outL[i], l1) << i;
        ASSERT_EQ(outR[i], r1) << i;
    }
}
