// Every vector form of the renderer that runs on this machine, held to the one-sample path: each voice
// on its own (in every lane position), and many voices together over calls that cut, keep and drop
// lanes. The forms without fused multiply-add must match bit for bit; the fused ones within rounding.
#include "library/SampleZone.h"
#include "voice/FilterTable.h"
#include "voice/VoiceRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace brondel;

namespace {

// A zone over samples made in code, with the margin the store keeps after the last frame: the loop
// repeated from its start, or zeros.
struct Zone {
    std::vector<float> samples;
    SampleZone zone;
    Zone(std::vector<float> s, int loopStart = -1, int loopEnd = -1) : samples(std::move(s)) {
        const int n = static_cast<int>(samples.size());
        samples.resize(static_cast<std::size_t>(n) + kZoneMargin, 0.0f);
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
};

std::vector<float> harmonics(int n, double period) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<float>(0.6 * std::sin(6.283185307 * i / period) +
                                  0.3 * std::sin(6.283185307 * i / (period * 0.37)));
    return v;
}

struct Zones {
    Zone longLoop{harmonics(6000, 37.3), 1000, 5500};
    Zone shortLoop{harmonics(300, 11.0), 100, 140};
    Zone once{harmonics(700, 23.0)};
    Zone silent{std::vector<float>(64, 0.25f), 0, 64};
};

const FilterTable& table() {
    static FilterTable t = [] {
        FilterTable f;
        f.build(44100.0);
        return f;
    }();
    return t;
}

void setCoefficients(Voice& v, int type, int resonance, int cutoff) {
    v.filterType = type;
    setFilterRatios(v, type);
    const float* c = table().entry(type, resonance, cutoff);
    v.b0 = c[0];
    v.a1 = c[1];
    v.a2 = c[2];
}

// A sounding voice on a zone: level 1, sustain at the peak, the default gain smoothing.
Voice voiceOn(const Zone& z, double increment) {
    Voice v;
    v.zone = const_cast<SampleZone*>(&z.zone);
    v.voiceFlags = 0;
    v.baseIncrement = increment;
    v.gainTarget = v.gainNow = 0.8f;
    v.gainCoefficient = 0.00196f;
    setupEnvelope(v.ampEnv, 0.9f, 0.0f, 0.0f, 1.0f, 100.0f, 44100.0f);
    setCoefficients(v, 0, 20, 1100);
    return v;
}

// The voices each case plays: what a lane must get right, one thing at a time.
struct Case {
    const char* what;
    Voice voice;
};

std::vector<Case> cases(const Zones& z) {
    std::vector<Case> c;
    c.push_back({"long loop, standing envelope and gain", voiceOn(z.longLoop, 1.3348)});
    c.push_back({"short loop wrapping every few samples", voiceOn(z.shortLoop, 1.7071)});
    {
        // Whole steps of one frame land on the loop end itself after the first two calls.
        Voice v = voiceOn(z.shortLoop, 1.0);
        v.position = 140 - 8;
        c.push_back({"position landing exactly on the loop end", v});
    }
    {
        Voice v = voiceOn(z.once, 1.1);
        v.position = 150.25;
        c.push_back({"sample without loop ending inside a call", v});
    }
    {
        Voice v = voiceOn(z.longLoop, 0.913);
        setupEnvelope(v.ampEnv, 1.0f, 37.0f / 44.1f, 53.0f / 44.1f - 0.0f, 0.4f, 10.0f, 44100.0f);
        c.push_back({"attack into decay into sustain", v});
    }
    {
        Voice v = voiceOn(z.longLoop, 1.0);
        releaseOver(v.ampEnv, 333);
        c.push_back({"release to the end", v});
    }
    {
        Voice v = voiceOn(z.longLoop, 0.75);
        v.glideRatio = 1.5f;
        v.glideTarget = 1.0f;
        v.glideCount = 421;
        v.glideStep = static_cast<float>(std::pow(1.0 / 1.5, 1.0 / 421));
        c.push_back({"glide landing", v});
    }
    {
        Voice v = voiceOn(z.once, 0.6);
        v.position = 200.0;
        v.glideRatio = 1.0f;
        v.glideTarget = 2.0f;
        v.glideCount = 5000;
        v.glideStep = static_cast<float>(std::pow(2.0, 1.0 / 5000));
        c.push_back({"glide running into the end of the sample", v});
    }
    {
        Voice v = voiceOn(z.longLoop, 1.25);
        v.gainNow = 0.1f;
        c.push_back({"gain gliding to its target", v});
    }
    {
        Voice v = voiceOn(z.longLoop, 2.0 - 1e-9);
        v.position = 2000.999999999;
        setCoefficients(v, 2, 31, 900);
        c.push_back({"band-pass at full resonance, fractions next to 1", v});
    }
    {
        Voice v = voiceOn(z.shortLoop, 0.3333333);
        setCoefficients(v, 1, 5, 400);
        v.ampEnv.count = 0; // a segment that lasts until something else moves it, with a slope
        v.ampEnv.increment = -0.01f;
        c.push_back({"high-pass, envelope held by a spent count", v});
    }
    return c;
}

std::vector<RenderForm> vectorForms() {
    std::vector<RenderForm> forms;
    for (RenderForm f : {RenderForm::kSse2, RenderForm::kAvx2, RenderForm::kAvx512})
        if (renderFormRuns(f)) forms.push_back(f);
    return forms;
}

bool fused(RenderForm f) {
    return f == RenderForm::kAvx2 || f == RenderForm::kAvx512;
}

// Samples of one form against the one-sample path: equal, or for the fused forms within rounding of
// the signal's size.
void expectSamples(RenderForm form, const std::vector<float>& got, const std::vector<float>& want,
                   const std::string& what) {
    ASSERT_EQ(got.size(), want.size());
    float peak = 0.0f;
    for (float x : want) peak = std::fmax(peak, std::fabs(x));
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (fused(form))
            ASSERT_NEAR(got[i], want[i], 2e-5f * (1.0f + peak)) << what << " sample " << i;
        else
            ASSERT_EQ(got[i], want[i]) << what << " sample " << i;
    }
}

void expectState(RenderForm form, const Voice& got, const Voice& want, const std::string& what) {
    EXPECT_EQ(got.position.frames, want.position.frames) << what;
    EXPECT_EQ(got.position.fraction, want.position.fraction) << what;
    EXPECT_EQ(got.voiceFlags, want.voiceFlags) << what;
    EXPECT_EQ(got.ampEnv.segment, want.ampEnv.segment) << what;
    EXPECT_EQ(got.ampEnv.count, want.ampEnv.count) << what;
    EXPECT_EQ(got.glideCount, want.glideCount) << what;
    EXPECT_EQ(got.glideRatio, want.glideRatio) << what;
    EXPECT_EQ(got.ampEnv.level, want.ampEnv.level) << what;
    const float tolerance = fused(form) ? 1e-4f : 0.0f;
    EXPECT_NEAR(got.gainNow, want.gainNow, tolerance * 0.01f) << what;
    EXPECT_NEAR(got.x1, want.x1, tolerance) << what;
    EXPECT_NEAR(got.x2, want.x2, tolerance) << what;
    EXPECT_NEAR(got.y1, want.y1, tolerance * 10.0f) << what;
    EXPECT_NEAR(got.y2, want.y2, tolerance * 10.0f) << what;
}

// Call lengths: single samples, odd sizes, a control tick, and one beyond a kernel piece.
constexpr int kCalls[] = {1, 7, 64, 110, 3, 300, 53, 110, 17};

// What a control tick changes between calls, the same for both copies.
void tick(Voice& v, int call) {
    const int type = v.filterType;
    setCoefficients(v, type, (call * 7) % 32, 700 + (call * 97) % 900);
    v.filterType = type;
    v.lfoPitchRatio = 1.0f + 0.01f * static_cast<float>(call % 5);
    if (call == 4) v.gainTarget = 0.5f;
}

TEST(RenderForms, EachVoiceComesOutAsTheOneSamplePathRendersIt) {
    const Zones zones;
    const std::vector<Case> all = cases(zones);
    for (RenderForm form : vectorForms()) {
        VoiceRenderer renderer;
        renderer.setForm(form);
        ASSERT_EQ(renderer.form(), form);
        for (std::size_t c = 0; c < all.size(); ++c) {
            for (bool filterOn : {true, false}) {
                const std::string what =
                    std::string(renderFormName(form)) + ": " + all[c].what + (filterOn ? "" : ", filter off");
                Voice reference = all[c].voice, lane = all[c].voice;
                // Silent partners put the voice into a different lane each case (and into a second
                // group); they add exact zeros.
                std::vector<Voice> partners(2 * lanes::kMaxWidth, voiceOn(zones.silent, 1.0));
                for (Voice& p : partners) p.gainTarget = p.gainNow = 0.0f;
                const int before = static_cast<int>(c * 3 % (2 * lanes::kMaxWidth - 1));
                std::vector<Voice*> list;
                for (int i = 0; i < before; ++i) list.push_back(&partners[i]);
                list.push_back(&lane);
                list.push_back(&partners.back());

                std::vector<float> want, got;
                int call = 0;
                for (int n : kCalls) {
                    const RenderParams p{1.0f + 0.002f * static_cast<float>(call), filterOn};
                    std::vector<float> a(n, 0.0f), b(n, 0.0f);
                    renderVoice(reference, a.data(), n, p);
                    renderer.render(list.data(), static_cast<int>(list.size()), b.data(), n, p);
                    want.insert(want.end(), a.begin(), a.end());
                    got.insert(got.end(), b.begin(), b.end());
                    if (call % 3 == 1) { // sometimes handed back, mostly kept
                        renderer.flush();
                        expectState(form, lane, reference, what + " after call " + std::to_string(call));
                    }
                    tick(reference, call);
                    tick(lane, call);
                    ++call;
                }
                renderer.flush();
                expectSamples(form, got, want, what);
                expectState(form, lane, reference, what);
            }
        }
    }
}

// The block loop's way: the list shrinks as voices end, voices come and go, and the lanes hand their
// state back only when the list changes under them.
TEST(RenderForms, ManyVoicesTogetherSumWhatTheyRenderOneByOne) {
    const Zones zones;
    const std::vector<Case> all = cases(zones);
    for (RenderForm form : vectorForms()) {
        std::vector<Voice> reference, lanes;
        for (int i = 0; i < 45; ++i) {
            Voice v = all[i % all.size()].voice;
            v.baseIncrement *= 1.0 + 0.013 * i;
            v.gainTarget = v.gainNow = 0.2f + 0.01f * static_cast<float>(i);
            reference.push_back(v);
        }
        lanes = reference;
        std::vector<Voice*> refList, laneList;
        for (int i = 0; i < 40; ++i) {
            refList.push_back(&reference[i]);
            laneList.push_back(&lanes[i]);
        }
        VoiceRenderer renderer;
        renderer.setForm(form);
        std::vector<float> want, got;
        int call = 0;
        for (int round = 0; round < 3; ++round) {
            for (int n : kCalls) {
                const RenderParams p{1.0f, true};
                std::vector<float> a(n, 0.0f), b(n, 0.0f);
                for (Voice* v : refList) renderVoice(*v, a.data(), n, p);
                renderer.render(laneList.data(), static_cast<int>(laneList.size()), b.data(), n, p);
                want.insert(want.end(), a.begin(), a.end());
                got.insert(got.end(), b.begin(), b.end());
                // Finished voices leave both lists; every third call one more comes in.
                std::vector<Voice*> keptRef, keptLanes;
                for (std::size_t i = 0; i < refList.size(); ++i) {
                    ASSERT_EQ(refList[i]->finished(), laneList[i]->finished())
                        << renderFormName(form) << " " << i;
                    if (refList[i]->finished()) continue;
                    keptRef.push_back(refList[i]);
                    keptLanes.push_back(laneList[i]);
                }
                refList = keptRef;
                laneList = keptLanes;
                if (call % 3 == 0 && 40 + call / 3 < 45) {
                    refList.insert(refList.begin() + 5, &reference[40 + call / 3]);
                    renderer.flush(); // the block loop hands the state back before events change the list
                    laneList.insert(laneList.begin() + 5, &lanes[40 + call / 3]);
                }
                for (std::size_t i = 0; i < refList.size(); ++i) {
                    tick(*refList[i], call + static_cast<int>(i));
                    tick(*laneList[i], call + static_cast<int>(i));
                }
                ++call;
            }
        }
        renderer.flush();
        ASSERT_EQ(got.size(), want.size());
        double energy = 0.0;
        float peak = 0.0f;
        for (float x : want) peak = std::fmax(peak, std::fabs(x));
        // The order of the sum differs; the fused forms round some steps once.
        const float bound = (fused(form) ? 2e-5f : 1e-6f) * peak;
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_NEAR(got[i], want[i], bound) << renderFormName(form) << " " << i;
            energy += want[i] * want[i];
        }
        EXPECT_GT(energy, 100.0);
        for (std::size_t i = 0; i < reference.size(); ++i)
            expectState(form, lanes[i], reference[i],
                        std::string(renderFormName(form)) + " voice " + std::to_string(i));
    }
}

// A tick's pitch takes a held voice's step past its loop's length, where one wrap a sample is not
// enough: the voice goes one sample at a time while it does not fit its lane, then back into the lanes.
TEST(RenderForms, AVoiceWhoseStepOutgrowsItsLoopLeavesTheLanesUntilItFitsAgain) {
    const Zones zones;
    for (RenderForm form : vectorForms()) {
        VoiceRenderer renderer;
        renderer.setForm(form);
        Voice reference = voiceOn(zones.shortLoop, 30.0), lane = reference;
        Voice partner = voiceOn(zones.longLoop, 1.0), partnerReference = partner;
        std::vector<Voice*> list{&lane, &partner};
        std::vector<float> want, got;
        for (int call = 0; call < 8; ++call) {
            const float pitch = call >= 2 && call < 5 ? 2.7f : 1.0f; // steps of 81 frames over a loop of 40
            for (Voice* v : {&reference, &lane, &partner, &partnerReference}) v->lfoPitchRatio = pitch;
            const RenderParams p{1.0f, true};
            std::vector<float> a(64, 0.0f), b(64, 0.0f);
            renderVoice(reference, a.data(), 64, p);
            renderVoice(partnerReference, a.data(), 64, p);
            renderer.render(list.data(), 2, b.data(), 64, p);
            want.insert(want.end(), a.begin(), a.end());
            got.insert(got.end(), b.begin(), b.end());
        }
        renderer.flush();
        const std::string what = renderFormName(form);
        expectState(form, lane, reference, what);
        // Two voices summed in another order: within rounding in every form.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-5f) << what << " " << i;
    }
}

// Steps add exactly in fixed point; what is lost is the step's rounding to 2^-32 frame, so ten seconds
// of a fifth up drift by less than 10^-4 frame from the exact sum.
TEST(RenderForms, FixedPointPositionStaysWithinTheStepsRoundingOfTheExactSum) {
    Zone zone(harmonics(700000, 100.0));
    Voice v = voiceOn(zone, std::pow(2.0, 7.0 / 12.0));
    const int blocks = 441000 / 512;
    std::vector<float> out(512);
    for (int b = 0; b < blocks; ++b) renderVoice(v, out.data(), 512, RenderParams{1.0f, false});
    ASSERT_FALSE(v.finished());
    const double samples = blocks * 512.0;
    const double exact = samples * std::pow(2.0, 7.0 / 12.0);
    EXPECT_NEAR(static_cast<double>(v.position), exact, samples * 0x1p-32);
}

TEST(RenderForms, AFormThatDoesNotRunHereGivesTheWidestThatDoes) {
    VoiceRenderer renderer;
    for (RenderForm f : {RenderForm::kScalar, RenderForm::kSse2, RenderForm::kAvx2, RenderForm::kAvx512}) {
        renderer.setForm(f);
        EXPECT_TRUE(renderFormRuns(renderer.form()));
        EXPECT_LE(static_cast<int>(renderer.form()), static_cast<int>(f));
        if (renderFormRuns(f)) {
            EXPECT_EQ(renderer.form(), f);
        }
    }
    EXPECT_TRUE(renderFormRuns(RenderForm::kScalar));
}

// BRONDEL_SIMD forces the process's form; the suites run once per form in CI with it set.
TEST(RenderForms, TheEnvironmentChoosesTheProcessForm) {
    const char* name = std::getenv("BRONDEL_SIMD");
    RenderForm widest = RenderForm::kScalar;
    for (RenderForm f : {RenderForm::kSse2, RenderForm::kAvx2, RenderForm::kAvx512})
        if (renderFormRuns(f)) widest = f;
    if (!name) {
        EXPECT_EQ(processRenderForm(), widest);
        return;
    }
    for (RenderForm f : {RenderForm::kScalar, RenderForm::kSse2, RenderForm::kAvx2, RenderForm::kAvx512})
        if (std::strcmp(name, renderFormName(f)) == 0 && renderFormRuns(f)) {
            EXPECT_EQ(processRenderForm(), f);
        }
    EXPECT_LE(static_cast<int>(processRenderForm()), static_cast<int>(widest));
}

} // namespace
