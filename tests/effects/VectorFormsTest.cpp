// The vector forms the effects run their filters in give what the plain forms give: the wavefront of
// sections in series, and the decimators that take two or four inputs per step. Blocks of every size,
// since each call starts and ends its wavefront one section at a time.
#include "EffectTestUtil.h"
#include "effects/Cascade.h"
#include "effects/HalfBandDecimator.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <vector>

using namespace brondel;
using namespace effecttest;

namespace {

const int kBlockSizes[] = {1, 2, 3, 4, 5, 64, 7, 256, 1, 1, 33};

// Runs `fn(offset, n)` over `total` samples in blocks of the sizes above, over and over.
template <class Fn> void inBlocks(int total, Fn fn) {
    for (int pos = 0, b = 0; pos < total; ++b) {
        const int n = std::min(kBlockSizes[b % std::size(kBlockSizes)], total - pos);
        fn(pos, n);
        pos += n;
    }
}

// One section in the summation order of the wavefront, one sample at a time.
float direct1(StereoBiquad& s, float x) {
    float* st = s.state;
    const float y = (((s.b1 * st[4] + s.b2 * st[6]) - s.a2 * st[2]) - s.a1 * st[0]) + s.b0 * x;
    st[6] = st[4], st[4] = x, st[2] = st[0], st[0] = y;
    return y;
}
float direct2(Biquad& s, float x) {
    float* st = s.state;
    const float w = x - (s.a2 * st[2] + s.a1 * st[0]);
    const float y = (s.b1 * st[0] + s.b2 * st[2]) + s.b0 * w;
    st[2] = st[0], st[0] = w;
    return y;
}

// Without link offsets the values are exactly those of the sections one after the other; with them
// (folded into the next section's sum) they agree up to rounding.
template <Form F, int N> void checkCascade(bool withOffsets) {
    using Section = typename Cascade<F, N>::Section;
    Section plain[N], wave[N];
    for (int k = 0; k < N; ++k) {
        designPeaking(plain[k], 200.0 + 1300.0 * k, 9.0 - 5.0 * k, 44100.0, 1.0);
        wave[k] = plain[k];
    }
    const float offset[3] = {withOffsets ? -1e-3f : 0.0f, withOffsets ? 2e-3f : 0.0f, 0.0f};
    const int total = 6000;
    auto x = noise(total, 0.5f);
    std::vector<float> expected(total), got = x;
    for (int i = 0; i < total; ++i) {
        float v = x[i] + 0.01f;
        for (int k = 0; k < N; ++k) {
            if constexpr (F == Form::kDirect1)
                v = direct1(plain[k], v);
            else
                v = direct2(plain[k], v);
            if (k < N - 1) v = v + offset[k];
        }
        expected[i] = v;
    }
    inBlocks(total, [&](int pos, int n) {
        Section* order[N];
        for (int k = 0; k < N; ++k) order[k] = &wave[k];
        Cascade<F, N> c(order);
        for (int k = 0; k < N - 1; ++k) c.setLink(k, offset[k]);
        c.run(got.data() + pos, got.data() + pos, n, 0.01f);
        c.store();
    });
    for (int i = 0; i < total; ++i) {
        if (withOffsets)
            ASSERT_NEAR(got[i], expected[i], 1e-5f) << "form " << int(F) << " N " << N << " at " << i;
        else
            ASSERT_EQ(got[i], expected[i]) << "form " << int(F) << " N " << N << " at " << i;
    }
    for (int k = 0; k < N; ++k)
        for (size_t s = 0; s < std::size(wave[k].state); ++s) {
            if (withOffsets)
                EXPECT_NEAR(wave[k].state[s], plain[k].state[s], 1e-5f);
            else
                EXPECT_EQ(wave[k].state[s], plain[k].state[s]);
        }
}

} // namespace

TEST(Cascade, WavefrontGivesTheSectionsOneAfterTheOther) {
    for (bool offsets : {false, true}) {
        checkCascade<Form::kDirect1, 1>(offsets);
        checkCascade<Form::kDirect1, 2>(offsets);
        checkCascade<Form::kDirect1, 3>(offsets);
        checkCascade<Form::kDirect1, 4>(offsets);
        checkCascade<Form::kDirect2, 1>(offsets);
        checkCascade<Form::kDirect2, 2>(offsets);
        checkCascade<Form::kDirect2, 3>(offsets);
        checkCascade<Form::kDirect2, 4>(offsets);
    }
}

// The pair fed one sample per step from the caller's loop: the same values again, and the sections
// left where the plain run leaves them.
template <Form F> void checkPair() {
    using Section = typename SectionPair<F>::Section;
    Section plain[2], wave[2];
    designLowShelf(plain[0], 130, 8, 44100, 1.4142137);
    designHighPass(plain[1], 50, 44100, 1);
    wave[0] = plain[0], wave[1] = plain[1];
    const int total = 5000;
    auto x = noise(total, 0.7f, 5);
    std::vector<float> expected(total), got(total);
    for (int i = 0; i < total; ++i) {
        if constexpr (F == Form::kDirect1)
            expected[i] = direct1(plain[1], direct1(plain[0], x[i]) * 1.5f);
        else
            expected[i] = direct2(plain[1], direct2(plain[0], x[i]) * 1.5f);
    }
    inBlocks(total, [&](int pos, int n) {
        SectionPair<F> pair(wave[0], wave[1], 1.5f);
        pair.start(x[pos]);
        for (int i = 1; i < n; ++i) got[pos + i - 1] = pair.step(x[pos + i]);
        got[pos + n - 1] = pair.finish();
        pair.store();
    });
    for (int i = 0; i < total; ++i) ASSERT_EQ(got[i], expected[i]) << "form " << int(F) << " at " << i;
    for (int k = 0; k < 2; ++k)
        for (size_t s = 0; s < std::size(wave[k].state); ++s) EXPECT_EQ(wave[k].state[s], plain[k].state[s]);
}

TEST(SectionPair, StepByStepGivesTheSectionsOneAfterTheOther) {
    checkPair<Form::kDirect1>();
    checkPair<Form::kDirect2>();
}

// Against the textbook order of the sums the difference is rounding only.
TEST(Cascade, MatchesTheUsualSummationOrder) {
    StereoBiquad plain[3], wave[3];
    designHighShelf(plain[0], 3600, 6, 44100, 1.4142137);
    designPeaking(plain[1], 2500, -9, 44100, 1);
    designLowShelf(plain[2], 160, 12, 44100, 1.4142137);
    for (int k = 0; k < 3; ++k) wave[k] = plain[k];
    auto x = sine(220.0, 44100.0, 8192, 0.5), y = x;
    for (float& v : x)
        for (auto& s : plain) v = runDirectForm1(s, v);
    StereoBiquad* order[3] = {&wave[0], &wave[1], &wave[2]};
    inBlocks(8192, [&](int pos, int n) {
        Cascade<Form::kDirect1, 3> c(order);
        c.run(y.data() + pos, y.data() + pos, n);
        c.store();
    });
    for (int i = 0; i < 8192; ++i) ASSERT_NEAR(y[i], x[i], 1e-4f) << i; // the signal reaches about 2
}

// Two decimators side by side give exactly what each gives alone.
TEST(HalfBandTwin, SameAsEachDecimatorAlone) {
    HalfBandDecimator a, b, vecA, vecB;
    for (HalfBandDecimator* d : {&a, &b, &vecA, &vecB}) d->reset();
    const int total = 4000;
    auto x = noise(4 * total, 0.9f);
    std::vector<float> outA, outB;
    for (int i = 0; i < total; ++i) {
        outA.push_back(a.processPair(x[4 * i], x[4 * i + 1]));
        outB.push_back(b.processPair(x[4 * i + 2], x[4 * i + 3]));
    }
    inBlocks(total, [&](int pos, int n) {
        HalfBandTwin twin(vecA, vecB);
        for (int i = pos; i < pos + n; ++i) {
            const simd::F4 out = twin.process(simd::load(&x[4 * i]));
            ASSERT_EQ(simd::lane(out, 0), outA[i]) << i;
            ASSERT_EQ(simd::lane(out, 2), outB[i]) << i;
        }
        twin.store(vecA, vecB);
    });
}

// Four inputs per step: the two outputs of two steps of the reference, up to rounding.
TEST(HalfBandQuad, SameAsTwoPairsAtATime) {
    HalfBandDecimator plain, vec;
    plain.reset();
    vec.reset();
    const int total = 4000;
    auto x = noise(4 * total, 0.9f, 77);
    std::vector<float> expected;
    for (int i = 0; i < 2 * total; ++i) expected.push_back(plain.processPair(x[2 * i], x[2 * i + 1]));
    inBlocks(total, [&](int pos, int n) {
        HalfBandQuad quad(vec);
        float odd = vec.previousOdd;
        for (int i = pos; i < pos + n; ++i) {
            const simd::F4 y = quad.process(simd::load(&x[4 * i]));
            ASSERT_NEAR(0.5f * (simd::lane(y, 0) + odd), expected[2 * i], 2e-6f) << i;
            ASSERT_NEAR(0.5f * (simd::lane(y, 2) + simd::lane(y, 1)), expected[2 * i + 1], 2e-6f) << i;
            odd = simd::lane(y, 3);
        }
        quad.store(vec);
        vec.previousOdd = odd;
    });
    // Silence through it: the history goes back to exact zeros (with flush-to-zero, as the plug-in
    // runs; without it the smallest denormals stay).
    platform::ScopedFlushToZero ftz;
    for (int i = 0; i < 4000; ++i) {
        HalfBandQuad quad(vec);
        const simd::F4 y = quad.process(simd::zero());
        quad.store(vec);
        vec.previousOdd = simd::lane(y, 3);
    }
    EXPECT_TRUE(vec.isSilent());
}
