// The renderer on streamed voices: windows of every size, from one sample to a whole block, read one
// sample at a time and in each vector form, against the same zones in memory; and a window that is
// not there yet.
#include "library/SampleZone.h"
#include "library/StreamInterfaces.h"
#include "voice/FilterTable.h"
#include "voice/VoiceRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace brondel;

namespace {

// A recording with the store's margin after it, as the memory path plays it.
struct Recording {
    std::vector<float> samples;
    SampleZone zone;
    Recording(int n, double period, int loopStart = -1, int loopEnd = -1) {
        samples.resize(static_cast<std::size_t>(n) + kZoneMargin, 0.0f);
        for (int i = 0; i < n; ++i)
            samples[i] =
                static_cast<float>(0.6 * std::sin(6.283185307 * i / period) + 0.25 * std::sin(2.1 * i));
        if (loopStart >= 0) {
            for (int i = 0; i < kZoneMargin; ++i)
                samples[loopEnd + i] = samples[loopStart + i % (loopEnd - loopStart)];
            zone.loopStart = loopStart;
            zone.loopEnd = loopEnd;
            zone.loopLength = loopEnd - loopStart;
        }
        zone.length = n;
        zone.sampleRate = 44100;
        zone.data = samples.data();
    }
    float playing(std::int64_t k) const {
        if (zone.loops() && k >= zone.loopEnd) k = zone.loopStart + (k - zone.loopEnd) % zone.loopLength;
        return k < zone.length ? samples[static_cast<std::size_t>(k)] : 0.0f;
    }
};

// Hands out the recording in playing order, in windows whose sizes go round `sizes`, each followed
// by the samples after it; the windows numbered in `late` are not there the first time they are asked for.
struct WindowReader : StreamReader {
    const Recording* rec = nullptr;
    std::vector<float> unrolled;
    std::vector<int> sizes, late;
    StreamBlock block;
    std::size_t at = 0, window = 0;
    bool lateAnswered = false;

    WindowReader(const Recording& r, std::vector<int> s, std::int64_t length, std::vector<int> l = {})
        : rec(&r), sizes(std::move(s)), late(std::move(l)) {
        for (std::int64_t k = 0; k < length + 64; ++k) unrolled.push_back(r.playing(k));
    }
    void attach(StreamSource*) override {}
    StreamBlock* nextWindow() override {
        const std::int64_t total =
            rec->zone.loops() ? static_cast<std::int64_t>(unrolled.size()) - 64 : rec->zone.length;
        if (static_cast<std::int64_t>(at) >= total) return nullptr;
        for (int l : late)
            if (static_cast<std::size_t>(l) == window && !lateAnswered) {
                lateAnswered = true;
                return pendingWindow();
            }
        lateAnswered = false;
        const int n = static_cast<int>(
            std::min<std::int64_t>(sizes[window % sizes.size()], total - static_cast<std::int64_t>(at)));
        block.windowStart = unrolled.data() + at;
        block.windowBytes = 4 * n;
        block.state.store(StreamBlock::kLoaded);
        at += static_cast<std::size_t>(n);
        ++window;
        return &block;
    }
    void release() override {}
};

const FilterTable& table() {
    static FilterTable t = [] {
        FilterTable f;
        f.build(44100.0);
        return f;
    }();
    return t;
}

// A sounding voice: the filter on, the gain still gliding to its target, an envelope that decays into
// its sustain, and a glide.
Voice voiceOn(const Recording& r, double increment, int variant) {
    Voice v;
    v.zone = const_cast<SampleZone*>(&r.zone);
    v.voiceFlags = 0;
    v.baseIncrement = increment;
    v.gainTarget = 0.8f;
    v.gainNow = variant % 2 ? 0.8f : 0.3f;
    v.gainCoefficient = 0.00196f;
    setupEnvelope(v.ampEnv, 0.9f - 0.013f * (variant % 17), 1.0f, 20.0f + variant,
                  0.5f + 0.011f * (variant % 23), 100.0f, 44100.0f);
    v.filterType = variant % 3;
    setFilterRatios(v, v.filterType);
    const float* c = table().entry(v.filterType, 10 + variant % 20, 900 + 30 * (variant % 30));
    v.b0 = c[0];
    v.a1 = c[1];
    v.a2 = c[2];
    if (variant % 4 == 1) {
        v.glideRatio = 1.3f;
        v.glideTarget = 1.0f;
        v.glideCount = 3000 + variant;
        v.glideStep = static_cast<float>(std::pow(1.0 / 1.3, 1.0 / v.glideCount));
    }
    return v;
}

Voice streamed(Voice v, WindowReader& reader) {
    v.reader = &reader;
    StreamBlock* b = reader.nextWindow();
    v.windowData = b->windowStart;
    v.windowLength = b->windowBytes / 4;
    return v;
}

struct Recordings {
    Recording once{30000, 41.3};
    Recording wide{30000, 23.1, 1200, 20000};
    Recording shortLoop{9000, 11.7, 6000, 6130};
};

std::vector<int> windowSizes(int variant) {
    static const std::vector<int> sizes[] = {
        {16384}, {1, 2, 3, 500}, {17, 33, 1, 4096}, {700, 5, 1000, 64, 1}};
    return sizes[variant % 4];
}

// Calls of the block loop's sizes: single samples, odd lengths, control ticks.
constexpr int kCalls[] = {1, 7, 64, 110, 3, 300, 53, 110, 17, 256, 110, 110};

std::vector<RenderForm> forms() {
    std::vector<RenderForm> f{RenderForm::kScalar};
    for (RenderForm x : {RenderForm::kSse2, RenderForm::kAvx2, RenderForm::kAvx512})
        if (renderFormRuns(x)) f.push_back(x);
    return f;
}

// Many voices, each on a recording in memory and the same recording streamed in windows of a variety
// of sizes: in every form, the streamed voices sum to the very samples the voices in memory do.
TEST(StreamRender, StreamedVoicesRenderBitForBitAsTheSameVoicesInMemory) {
    const Recordings recs;
    const Recording* all[] = {&recs.once, &recs.wide, &recs.shortLoop};
    for (RenderForm form : forms()) {
        std::vector<Voice> memory, stream;
        std::vector<std::unique_ptr<WindowReader>> readers;
        for (int i = 0; i < 37; ++i) {
            const Recording& r = *all[i % 3];
            const double increment = 0.7 + 0.037 * i;
            memory.push_back(voiceOn(r, increment, i));
            readers.push_back(std::make_unique<WindowReader>(r, windowSizes(i), 200000));
        }
        for (int i = 0; i < 37; ++i)
            stream.push_back(
                streamed(memory[static_cast<std::size_t>(i)], *readers[static_cast<std::size_t>(i)]));
        std::vector<Voice*> a, b;
        for (int i = 0; i < 37; ++i) {
            a.push_back(&memory[static_cast<std::size_t>(i)]);
            b.push_back(&stream[static_cast<std::size_t>(i)]);
        }
        VoiceRenderer ra, rb;
        ra.setForm(form);
        rb.setForm(form);
        double energy = 0.0;
        for (int round = 0; round < 30; ++round) {
            for (int n : kCalls) {
                const RenderParams p{1.0f + 0.001f * static_cast<float>(round % 7), round % 5 != 3};
                std::vector<float> x(n, 0.0f), y(n, 0.0f);
                ra.render(a.data(), static_cast<int>(a.size()), x.data(), n, p);
                rb.render(b.data(), static_cast<int>(b.size()), y.data(), n, p);
                for (int k = 0; k < n; ++k) {
                    ASSERT_EQ(y[k], x[k]) << renderFormName(form) << ", round " << round << ", sample " << k;
                    energy += x[k] * x[k];
                }
                // Finished voices leave both lists, as the block loop drops them.
                ra.flush();
                rb.flush();
                std::vector<Voice*> keptA, keptB;
                for (std::size_t i = 0; i < a.size(); ++i) {
                    ASSERT_EQ(a[i]->finished(), b[i]->finished()) << renderFormName(form) << " voice " << i;
                    if (a[i]->finished()) continue;
                    keptA.push_back(a[i]);
                    keptB.push_back(b[i]);
                }
                a = keptA;
                b = keptB;
            }
        }
        EXPECT_GT(energy, 1000.0) << renderFormName(form);
        EXPECT_LT(a.size(), 37u) << "some voices reached the end of their recording";
    }
}

// A window that is not there yet: the voice is silent, reads nothing and moves nothing but its
// envelope, gain and glide, and plays on from where it stopped once the window comes.
TEST(StreamRender, AVoiceWaitsInSilenceForALateWindowAndGoesOnFromWhereItStopped) {
    const Recording rec(30000, 41.3);
    for (RenderForm form : forms()) {
        WindowReader onTime(rec, {1000}, 40000), late(rec, {1000}, 40000, {2});
        Voice base = voiceOn(rec, 1.0, 1);
        base.glideCount = 0;
        base.glideRatio = 1.0f;
        base.gainNow = base.gainTarget;
        setupEnvelope(base.ampEnv, 0.9f, 0.0f, 0.0f, 1.0f, 100.0f, 44100.0f); // standing still
        Voice a = streamed(base, onTime), b = streamed(base, late);
        // A silent partner in memory keeps them in the vector lanes (it adds exact zeros).
        Voice pa = voiceOn(rec, 1.0, 2);
        pa.gainNow = pa.gainTarget = 0.0f;
        Voice pb = pa;
        Voice* la[] = {&a, &pa};
        Voice* lb[] = {&b, &pb};
        VoiceRenderer ra, rb;
        ra.setForm(form);
        rb.setForm(form);
        std::vector<float> x, y;
        for (int call = 0; call < 60; ++call) {
            std::vector<float> u(64, 0.0f), w(64, 0.0f);
            ra.render(la, 2, u.data(), 64, RenderParams{1.0f, true});
            rb.render(lb, 2, w.data(), 64, RenderParams{1.0f, true});
            x.insert(x.end(), u.begin(), u.end());
            y.insert(y.end(), w.begin(), w.end());
        }
        ra.flush();
        rb.flush();
        // Frame 2000 is reached after sample 1999; the late window is there at the next call, sample
        // 2048. (The fused forms round a few steps differently where a voice left the lanes and came
        // back.)
        const bool fused = form == RenderForm::kAvx2 || form == RenderForm::kAvx512;
        for (std::size_t i = 0; i < 2000; ++i) ASSERT_EQ(y[i], x[i]) << renderFormName(form) << " " << i;
        for (std::size_t i = 2000; i < 2048; ++i) ASSERT_EQ(y[i], 0.0f) << renderFormName(form) << " " << i;
        for (std::size_t i = 2048; i < y.size(); ++i)
            ASSERT_NEAR(y[i], x[i - 48], fused ? 1e-5f : 0.0f) << renderFormName(form) << " " << i;
        EXPECT_FALSE(b.streamWaiting);
        EXPECT_EQ(b.ampEnv.count, a.ampEnv.count);
    }
}

} // namespace
