// The voice filter on a sweep, resonance, filter type changes, and the LFO's rate, delay and fade in
// free and tempo-synced modes, with and without time information from the host.
#include "EngineRig.h"
#include "voice/FilterTable.h"

#include <gtest/gtest.h>

using namespace brondel;
using namespace fixtures;

namespace {

// A looped 1002 Hz sine (44 samples a period) through the filter at a cutoff value; steady-state RMS.
double filteredLevel(float type, float cutoff, float resonance) {
    Rig rig;
    EXPECT_TRUE(rig.load(0, {loopedZone(sine(6000, 44.0), 1000, 1000 + 4400 - 1)}));
    rig.set(kParamFilterActive, 1.0f);
    rig.set(kParamFilterType, type);
    rig.set(kParamFilterSense, 0.5f); // no velocity term
    rig.set(kParamFilterEnv, 0.5f);   // no envelope
    rig.set(kParamCutoff, cutoff);
    rig.set(kParamReso, resonance);
    rig.render(44100 / 2); // the cutoff ramp settles within 0.25 s
    rig.on(60);
    rig.render(44100 / 2);
    const std::size_t start = rig.left.size() - 8000;
    return rig.rmsFrom(start) / std::sqrt(0.5);
}

TEST(VoiceFilter, LowPassSweepPassesBelowTheCutoffAndCutsAbove) {
    // Cutoff index = value x 1536; the sine sits at index 820 (key 83.25).
    const double closed = filteredLevel(0.0f, 0.2f, 0.0f), open = filteredLevel(0.0f, 0.9f, 0.0f);
    EXPECT_LT(closed, 0.05) << "2.7 octaves above a 12 dB/octave corner";
    EXPECT_NEAR(open, 1.0, 0.05);
    double last = 0.0;
    for (float c : {0.3f, 0.4f, 0.5f}) {
        const double level = filteredLevel(0.0f, c, 0.0f);
        EXPECT_GT(level, last) << c;
        last = level;
    }
}

TEST(VoiceFilter, HighPassAndBandPassShapes) {
    EXPECT_LT(filteredLevel(0.5f, 0.9f, 0.0f), 0.1) << "high-pass corner far above the sine";
    EXPECT_NEAR(filteredLevel(0.5f, 0.2f, 0.0f), 1.0, 0.05);
    const double centred = filteredLevel(1.0f, 820.5f / 1536.0f, 0.0f);
    EXPECT_GT(centred, 1.0) << "the band-pass peak gain is 1 + beta";
    EXPECT_LT(filteredLevel(1.0f, 0.2f, 0.0f), 0.3 * centred);
}

TEST(VoiceFilter, ResonanceRaisesThePeakAtTheCutoff) {
    // Index 820 is key 83.25, 1002.2 Hz: the sine's own frequency.
    const float atSine = 820.5f / 1536.0f;
    const double plain = filteredLevel(0.0f, atSine, 0.0f), sharp = filteredLevel(0.0f, atSine, 1.0f);
    EXPECT_NEAR(plain, std::sqrt(2.0), 0.15) << "quality factor sqrt 2 at resonance 0";
    EXPECT_GT(sharp, 20.0 * plain / std::sqrt(2.0));
}

TEST(VoiceFilter, TableHoldsHighCutoffsBelowFourTenthsOfTheRate) {
    FilterTable table;
    table.build(44100.0);
    // Index 1536 is key 128, 13.29 kHz; 2047 would be 86 kHz and is held at 17.64 kHz like 1900.
    const float* top = table.entry(0, 0, 2047);
    const float* held = table.entry(0, 0, 1900);
    EXPECT_EQ(top[0], held[0]);
    const float* below = table.entry(0, 0, 1536);
    EXPECT_NE(below[0], top[0]);
    const double w = 2.0 * 3.14159265358979 * 440.0 * std::pow(2.0, (128 - 69) / 12.0) / 44100.0;
    EXPECT_NEAR(below[1], -2.0 * std::cos(w) / (1.0 + std::sin(w) / (2.0 * std::sqrt(2.0))), 1e-5);
}

TEST(VoiceFilter, SwitchingTypeClearsTheVoicesFilterAtTheNextTick) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {loopedZone(sine(6000, 44.0), 1000, 5399)}));
    rig.set(kParamFilterActive, 1.0f);
    rig.on(60);
    rig.render(1000);
    EXPECT_EQ(rig.voice().filterType, 0);
    rig.set(kParamFilterType, 1.0f);
    rig.set(kParamReso, 1.0f);
    rig.render(rig.engine.tickLength());
    EXPECT_EQ(rig.voice().filterType, 2);
    EXPECT_EQ(rig.voice().b1Ratio, 0.0f);
    EXPECT_EQ(rig.voice().b2Ratio, -1.0f);
    EXPECT_EQ(rig.voice().resonanceIndex, 31);
}

TEST(VoiceFilter, FilterOffLeavesTheStateUntouched) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {loopedZone(sine(6000, 44.0), 1000, 5399)}));
    rig.on(60);
    rig.render(2000);
    const Voice& v = rig.voice();
    EXPECT_EQ(v.x1, 0.0f);
    EXPECT_EQ(v.y1, 0.0f);
    EXPECT_EQ(v.b0, 0.0f) << "coefficients are 0 while the section is off";
}

// ---- LFO ----

void useLfo(Rig& rig, float rate, float rateSync = 0.0f) {
    rig.set(kParamLfoActive, 1.0f);
    rig.set(kParamLfoRate, rate);
    rig.set(kParamLfoRateSync, rateSync);
    rig.set(kParamLfoDelay, 0.0f);
    rig.set(kParamLfoAttack, 0.0f);
    rig.set(kParamLfoPitch, 1.0f); // +-1 octave
}

std::uint32_t stepFor(double hz) {
    return static_cast<std::uint32_t>(std::trunc(hz * 4294967296.0 / 400.0));
}

TEST(Lfo, FreeRateRunsWithoutHostTimeInformation) {
    // Regression: without time information the free rate was never computed and the LFO stood still.
    Rig rig;
    ASSERT_TRUE(rig.load(0, {loopedZone(constant(1000, 1.0f), 0, 999)}));
    useLfo(rig, std::sqrt(0.4f)); // 4 Hz
    rig.time = HostTime{};
    rig.render(64);
    EXPECT_NEAR(rig.engine.modulation().lfoPhaseStep, stepFor(4.0), 2000.0);
    // Heard: the pitch ratio swings a full octave each way, four times a second.
    rig.on(60);
    float lowest = 10.0f, highest = 0.0f;
    int crossings = 0;
    bool above = true; // the triangle starts at its top
    for (int tick = 0; tick < 400; ++tick) {
        rig.render(rig.engine.tickLength());
        const float r = rig.voice().lfoPitchRatio;
        lowest = std::fmin(lowest, r);
        highest = std::fmax(highest, r);
        if (r != 1.0f && (r > 1.0f) != above) { // 1 exactly only while the fade is still closed
            above = r > 1.0f;
            ++crossings;
        }
    }
    EXPECT_NEAR(highest, 2.0f, 0.01f);
    EXPECT_NEAR(lowest, 0.5f, 0.01f);
    EXPECT_NEAR(crossings, 8, 1);
}

TEST(Lfo, SyncedRateFollowsTheTempo) {
    Rig rig;
    useLfo(rig, 0.0f, 0.4f); // "1/16", one division a cycle
    rig.time = HostTime{true, true, false, 120.0};
    rig.render(64);
    EXPECT_EQ(rig.engine.modulation().lfoPhaseStep, stepFor(8.0));
    rig.time.tempo = 140.0;
    rig.render(64);
    EXPECT_NEAR(rig.engine.modulation().lfoPhaseStep, stepFor(140.0 / 60.0 / 0.25), 1)
        << "the next block follows";
    // Rate knob 1 with "1/8T": 20 divisions of a third of a beat, one cycle per 3.33 s at 120.
    rig.set(kParamLfoRate, 1.0f);
    rig.set(kParamLfoRateSync, 0.8f);
    rig.time.tempo = 120.0;
    rig.render(64);
    EXPECT_NEAR(rig.engine.modulation().lfoPhaseStep, stepFor(2.0 / (20.0 / 3.0)), 1);
}

TEST(Lfo, SyncedValuesKeepTheirLastResultWithoutAValidTempo) {
    Rig rig;
    useLfo(rig, 0.0f, 0.4f);
    rig.set(kParamLfoDelaySync, 0.2f);
    rig.set(kParamLfoDelay, 0.0f);
    rig.time = HostTime{true, true, false, 120.0};
    rig.render(64);
    const ModulationState synced = rig.engine.modulation();
    EXPECT_EQ(synced.lfoPhaseStep, stepFor(8.0));
    EXPECT_EQ(synced.lfoDelayTicks, 100) << "one eighth at 120: 0.25 s";
    for (HostTime t : {HostTime{}, HostTime{true, false, true, 0.0}, HostTime{true, true, true, 0.0}}) {
        rig.time = t;
        rig.set(kParamLfoAttack, rig.program.params[kParamLfoAttack] + 0.125f);
        rig.render(64);
        const ModulationState m = rig.engine.modulation();
        EXPECT_EQ(m.lfoPhaseStep, synced.lfoPhaseStep);
        EXPECT_EQ(m.lfoDelayTicks, synced.lfoDelayTicks);
        const float a = rig.program.params[kParamLfoAttack];
        EXPECT_EQ(m.lfoAttackTicks, static_cast<int>(static_cast<double>(a) * a * 400.0 * 2.0))
            << "the free fade-in is computed anyway";
    }
}

TEST(Lfo, DelayAndFadeInTakeTheirTicks) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {loopedZone(constant(1000, 1.0f), 0, 999)}));
    useLfo(rig, 0.0f);              // rate 0: the triangle stays at its top
    rig.set(kParamLfoDelay, 1.0f);  // 800 ticks
    rig.set(kParamLfoAttack, 0.5f); // 200 ticks
    rig.render(64);
    EXPECT_EQ(rig.engine.modulation().lfoDelayTicks, 800);
    EXPECT_EQ(rig.engine.modulation().lfoAttackTicks, 200);
    rig.on(60);
    rig.render(64);
    const int tick = rig.engine.tickLength();
    rig.render(tick * 798);
    EXPECT_FLOAT_EQ(rig.voice().lfoPitchRatio, 1.0f);
    rig.render(tick * 102);
    EXPECT_NEAR(rig.voice().lfoPitchRatio, std::pow(2.0f, 0.5f), 0.02f) << "half way up the fade";
    rig.render(tick * 102);
    EXPECT_NEAR(rig.voice().lfoPitchRatio, 2.0f, 1e-3);
}

TEST(Lfo, GateDepthReplacesTheLevel) {
    Rig rig;
    ASSERT_TRUE(rig.load(0, {loopedZone(constant(1000, 1.0f), 0, 999)}));
    useLfo(rig, 0.0f);
    rig.set(kParamLfoPitch, 0.5f);
    rig.set(kParamLfoAmp, 1.0f);
    rig.set(kParamLevel, 0.2f);
    rig.render(64);
    rig.on(60);
    rig.render(44100);
    EXPECT_NEAR(rig.voice().gainTarget, 1.0f, 1e-6) << "at the top of the triangle, whatever the level";
    rig.set(kParamLfoActive, 0.0f);
    rig.render(rig.engine.tickLength());
    EXPECT_NEAR(rig.voice().gainTarget, 0.2f, 1e-6);
    EXPECT_FLOAT_EQ(rig.voice().lfoPitchRatio, 1.0f);
}

TEST(Modulation, WheelRampsTheLfoDepthOverFortyTicks) {
    Rig rig;
    rig.set(kParamLfoPitch, 0.5f);
    rig.set(kParamMWLfoPitch, 1.0f);
    rig.render(64 * 8);
    EXPECT_FLOAT_EQ(rig.engine.modulation().lfoPitchDepth, 0.0f);
    rig.cc(1, 127);
    int ticks = 0;
    while (rig.engine.modulation().lfoPitchDepth < 1.0f && ticks < 100) {
        rig.render(rig.engine.tickLength());
        ++ticks;
    }
    EXPECT_NEAR(ticks, 41, 1) << "one tick picks up the wheel, forty ramp it";
    EXPECT_FLOAT_EQ(rig.engine.modulation().lfoPitchDepth, 1.0f);
}

TEST(Modulation, FilterDepthCurveHasItsBreakpoint) {
    Rig rig;
    rig.set(kParamLfoFilter, 0.875f);
    rig.render(64);
    EXPECT_FLOAT_EQ(rig.engine.modulation().lfoFilterTarget, 0.1f);
    rig.set(kParamLfoFilter, 0.0f);
    rig.render(64);
    EXPECT_NEAR(rig.engine.modulation().lfoFilterTarget, -1.0f, 1e-6);
}

TEST(Modulation, CutoffRampsAtOneHundredthPerTick) {
    Rig rig;
    rig.set(kParamCutoff, 0.3f);
    rig.render(64 * 50);
    rig.set(kParamCutoff, 0.8f);
    rig.render(rig.engine.tickLength() * 25);
    EXPECT_NEAR(rig.engine.modulation().cutoffNow, 0.55f, 0.011f);
    rig.render(rig.engine.tickLength() * 30);
    EXPECT_FLOAT_EQ(rig.engine.modulation().cutoffNow, 0.8f);
}

// ---- the control step in batches ----

// Every voice's control values and the output, block by block, of a rig stepping its voices' control
// in batches against one stepping them one at a time: 40 voices (more than a batch) over the whole
// key and velocity range, the LFO fading in and driving pitch, cutoff and gate past the ends of their
// tables, the filter envelope in every segment, releases, a filter-type change, then the LFO and the
// filter switched off.
TEST(ControlStep, BatchesMakeBitForBitWhatTheOneVoiceStepMakes) {
    std::vector<RenderForm> forms;
    for (RenderForm f : {RenderForm::kSse2, RenderForm::kAvx2, RenderForm::kAvx512})
        if (renderFormRuns(f)) forms.push_back(f);
    ASSERT_FALSE(forms.empty());
    for (RenderForm form : forms) {
        SCOPED_TRACE(renderFormName(form));
        Rig batched, single;
        single.engine.setBatchedControl(false);
        for (Rig* rig : {&batched, &single}) {
            rig->engine.setRenderForm(form);
            ASSERT_TRUE(rig->load(0, {loopedZone(sine(6000, 37.0), 1000, 5999)}));
            for (int k = kParamKeySwitch1; k <= kParamKeySwitch4; ++k) rig->set(k, 1.0f); // every key plays
            rig->set(kParamMaxPoly, 1.0f);
            rig->set(kParamPolyMode, 0.0f);
            rig->set(kParamAS, 1.0f);
            rig->set(kParamAR, envelopeValue(200.0));
            rig->set(kParamFilterActive, 1.0f);
            rig->set(kParamCutoff, 0.9f);
            rig->set(kParamFilterEnv, 0.9f);
            rig->set(kParamFilterKeytrack, 0.8f);
            rig->set(kParamFilterSense, 0.85f);
            rig->set(kParamFA, envelopeValue(30.0));
            rig->set(kParamFD, envelopeValue(80.0));
            rig->set(kParamFS, 0.4f);
            rig->set(kParamFR, envelopeValue(60.0));
            rig->set(kParamReso, 0.7f);
            useLfo(*rig, 0.8f);
            rig->set(kParamLfoDelay, 0.2f);
            rig->set(kParamLfoAttack, 0.3f);
            rig->set(kParamLfoFilter, 1.0f);
            rig->set(kParamLfoAmp, 0.6f);
            rig->set(kParamMWLfoPitch, 1.0f); // with the wheel up, a depth of two octaves: past the table
            rig->cc(1, 127);
            for (int i = 0; i < 40; ++i) rig->on((i * 37) % 128, 1 + (i * 53) % 127, i);
        }
        for (int b = 0; b < 300; ++b) {
            if (b == 1) {
                ASSERT_EQ(batched.engine.activeVoiceCount(), 40);
            }
            for (Rig* rig : {&batched, &single}) {
                if (b == 100)
                    for (int i = 0; i < 40; i += 3) rig->off((i * 37) % 128, i);
                if (b == 150) rig->set(kParamFilterType, 0.5f);
                if (b == 200) rig->set(kParamLfoActive, 0.0f);
                if (b == 250) rig->set(kParamFilterActive, 0.0f);
                rig->render(64);
            }
            ASSERT_EQ(batched.engine.activeVoiceCount(), single.engine.activeVoiceCount());
            for (int i = 0; i < batched.engine.activeVoiceCount(); ++i) {
                const Voice &x = batched.voice(i), &y = single.voice(i);
                ASSERT_EQ(x.lfoPitchRatio, y.lfoPitchRatio) << "block " << b << ", voice " << i;
                ASSERT_EQ(x.lfoCutoffOffset, y.lfoCutoffOffset) << "block " << b << ", voice " << i;
                ASSERT_EQ(x.gainTarget, y.gainTarget) << "block " << b << ", voice " << i;
                ASSERT_EQ(x.b0, y.b0) << "block " << b << ", voice " << i;
                ASSERT_EQ(x.a1, y.a1) << "block " << b << ", voice " << i;
                ASSERT_EQ(x.a2, y.a2) << "block " << b << ", voice " << i;
            }
        }
        ASSERT_EQ(batched.left.size(), single.left.size());
        for (std::size_t i = 0; i < batched.left.size(); ++i) ASSERT_EQ(batched.left[i], single.left[i]) << i;
    }
}

} // namespace
