// The 84 parameters as the host sees and sets them.
#include "ShellFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

using namespace shelltest;
using namespace brondel;

namespace {

// Reads a display text through the dispatcher, as a host does. The buffer is filled with x, so the
// string ends properly only if the plug-in terminates it, even for an index outside the table.
std::string display(Instance& p, int index) {
    char text[128];
    std::memset(text, 'x', sizeof text);
    p.dispatch(vst::effGetParamDisplay, index, 0, text);
    return text;
}

// Unlike display, this starts from a readable word: for an index outside the table the name call
// must not write at all, and the word comes back unchanged.
std::string name(Instance& p, int index) {
    char text[128] = "untouched";
    p.dispatch(vst::effGetParamName, index, 0, text);
    return text;
}

} // namespace

TEST(Parameters, NamesAsTheHostSeesThem) {
    Instance p;
    struct Case {
        int index;
        const char* name;
    } cases[] = {{0, "AmpA"},        {7, "Coarse"},       {19, "Cutoff"},     {24, "LFO rate sync"},
                 {31, "MW=>Cutoff"}, {41, "Amp.Size"},    {45, "EQ mid f."},  {49, "CMP.gain"},
                 {56, "Poly Mode"},  {62, "VU Active"},   {65, "Pha.Mode"},   {76, "Echo dry/wet"},
                 {80, "KeySw4"},     {81, "ActiveLayer"}, {83, "Comp.PostEQ"}};
    for (const auto& c : cases) EXPECT_EQ(name(p, c.index), c.name) << c.index;
    // 84 is one past the last parameter and -1 one before the first. Both leave the host's buffer
    // alone.
    EXPECT_EQ(name(p, 84), "untouched");
    EXPECT_EQ(name(p, -1), "untouched");
}

TEST(Parameters, NewProgramHoldsTheDefaults) {
    Instance p;
    // Defaults are compared exactly, since they are copied and not computed. Only the polyphony
    // default is also checked against a literal, within float rounding. Reading past the table
    // gives 0.
    for (int i = 0; i < kNumParams; ++i) EXPECT_EQ(p->getParameter(i), kParamInfo[i].defaultValue) << i;
    EXPECT_FLOAT_EQ(p->getParameter(kParamMaxPoly), 1.0f / 3.0f);
    EXPECT_EQ(p->getParameter(84), 0.0f);
}

// Display texts, including the ones that read a neighbour's value.
TEST(Parameters, DisplayTexts) {
    // One row sets a parameter and, where neighbour is not -1, a second parameter that its text
    // depends on. For example, kParamLfoRate at 1.0 reads 10.0Hz while its sync parameter is 0,
    // but 20X once sync is 0.2.
    struct Case {
        int index;
        float value;
        int neighbour; // -1: none
        float neighbourValue;
        // The expected texts pin the scaling. Attack at 0.5 gives 1000.0ms against 8000.0ms at
        // 1.0, which fits a cubic curve: 8000 * 0.125. Two-sided amounts fit 2 * value - 1, so
        // 0.25 reads -50.0%. Key switches count keys in 128ths: 0.28125 * 128 is key 36, three
        // octaves above C-2, hence C1, and 127/128 is key 127, G8, while 1.0 means OFF.
        const char* text;
    } cases[] = {
        {kParamAA, 1.0f, -1, 0, "8000.0ms"},
        {kParamAA, 0.5f, -1, 0, "1000.0ms"},
        {kParamAS, 0.25f, -1, 0, "25.0%"},
        {kParamAmpKeytrack, 0.75f, -1, 0, "+50.00%"},
        {kParamAmpSense, 0.25f, -1, 0, "-50%"},
        {kParamTuneCoarse, 0.0f, -1, 0, "-12st"},
        {kParamTuneCoarse, 1.0f, -1, 0, "12st"},
        {kParamTuneFine, 0.5f, -1, 0, "0cts"},
        {kParamFilterActive, 0.5f, -1, 0, "On"},
        {kParamFilterActive, 0.49f, -1, 0, "Off"},
        {kParamFilterType, 1.0f, -1, 0, "BP"},
        {kParamFilterEnv, 0.25f, -1, 0, "-50.0%"},
        {kParamFilterSense, 0.75f, -1, 0, "+50%"},
        {kParamLfoRate, 1.0f, kParamLfoRateSync, 0.0f, "10.0Hz"},
        {kParamLfoRate, 1.0f, kParamLfoRateSync, 0.2f, "20X"},
        {kParamLfoDelay, 0.5f, kParamLfoDelaySync, 0.0f, "500ms"},
        {kParamLfoDelay, 0.0f, kParamLfoDelaySync, 1.0f, "1X"},
        {kParamLfoRateSync, 0.2f, -1, 0, "1/8"},
        {kParamLfoRateSync, 1.0f, -1, 0, "1/16T"},
        {kParamLfoAttack, 1.0f, -1, 0, "2000ms"},
        {kParamLfoPitch, 1.0f, -1, 0, "+100.0%"},
        {kParamMWCutoff, 0.0f, -1, 0, "-100.0%"},
        {kParamMWLfoAmp, 0.5f, -1, 0, "50.0%"},
        {kParamAmpliType, 0.5f, -1, 0, "4 cones"},
        {kParamAmpliType, 0.2f, -1, 0, "1 cone"},
        {kParamAmpliSize, 0.7f, -1, 0, "12\""},
        {kParamAmpliSize, 0.0f, -1, 0, "4\""},
        {kParamAmpliSize, 2.0f, -1, 0, "10\""},
        {kParamEqLow, 1.0f, -1, 0, "18.0"},
        {kParamEqMidFreq, 0.5f, -1, 0, "2500.00"}, // the band's real frequency
        {kParamEqMidFreq, 1.0f, -1, 0, "5000.00"},
        {kParamCompressorThreshold, 0.5f, -1, 0, "-24.0dB"},
        {kParamCompressorGain, 0.25f, -1, 0, "1.5dB"}, // a gain in decibels
        {kParamCompressorRatio, 0.1f, -1, 0, "2.9:1"},
        {kParamCompressorRelease, 0.0f, -1, 0, "25.0ms"},
        {kParamOverdriveType, 0.5f, -1, 0, "Tube"},
        {kParamOverdriveBoost, 1.0f, -1, 0, "+36dB"},
        {kParamPolyMode, 1.0f, -1, 0, "Legato"},
        {kParamGlideMode, 0.4f, -1, 0, "Const.Speed"},
        {kParamGlide, 0.005f, -1, 0, "OFF"},
        {kParamGlide, 0.1f, -1, 0, "100%"},
        {kParamMaxPoly, 1.0f, -1, 0, "100"},
        {kParamMaxPoly, 0.5f, -1, 0, "24"},
        {kParamPbRange, 1.0f, -1, 0, "12"},
        {kParamMasterOutput, 1.0f, -1, 0, "6.0dB"},
        {kParamMasterVu, 1.0f, -1, 0, ""},
        {kParamFxCrossover, 0.0f, -1, 0, "OFF"},
        {kParamFxCrossover, 1.0f, -1, 0, "280"},
        {kParamPhaserStages, 1.0f, -1, 0, "Flang.St."},
        {kParamPhaserFrequency, 0.25f, kParamPhaserStages, 0.0f, "349.0Hz"},
        {kParamPhaserFrequency, 0.25f, kParamPhaserStages, 0.4f, "25/75"},
        {kParamPhaserFrequency, 0.25f, kParamPhaserStages, 1.0f, "250.4Hz"},
        {kParamPhaserDepth, 0.25f, kParamPhaserStages, 0.0f, "1.0oct"},
        {kParamPhaserDepth, 0.25f, kParamPhaserStages, 0.4f, "25.0%"},
        {kParamPhaserDepth, 0.25f, kParamPhaserStages, 1.0f, "25.0%"},
        {kParamPhaserRate, 1.0f, -1, 0, "20.0Hz"},
        {kParamPhaserFeedback, 0.255f, -1, 0, "26%"},
        {kParamEchoTime, 1.0f, kParamEchoSync, 0.0f, "2000ms"},
        {kParamEchoTime, 0.0f, kParamEchoSync, 0.0f, "4ms"},
        {kParamEchoTime, 1.0f, kParamEchoSync, 0.2f, "20X"},
        {kParamEchoStereo, 1.0f, -1, 0, "250.0ms"},
        {kParamEchoFeedback, 1.0f, -1, 0, "99.0%"},
        {kParamEchoMode, 1.0f, -1, 0, "C"},
        {kParamEchoDryWet, 0.25f, -1, 0, "25/75%"},
        {kParamKeySwitch1, 1.0f, -1, 0, "OFF"},
        {kParamKeySwitch1, 0.0f, -1, 0, "C-2"},
        {kParamKeySwitch2, 127.0f / 128.0f, -1, 0, "G8"},
        {kParamKeySwitch3, 0.28125f, -1, 0, "C1"},
        {kParamActiveLayer, 1.0f, -1, 0, "D"},
        {kParamActiveLayer, 1.0f / 3.0f, -1, 0, "B"},
    };
    Instance p;
    for (const auto& c : cases) {
        // Every parameter goes back to its default before each row, because a sync or stage value
        // left by an earlier row would change the text of a later one. The neighbour is then set
        // before the parameter under test, and the text is read last.
        for (int i = 0; i < kNumParams; ++i) p->setParameter(i, kParamInfo[i].defaultValue);
        if (c.neighbour >= 0) p->setParameter(c.neighbour, c.neighbourValue);
        p->setParameter(c.index, c.value);
        EXPECT_EQ(display(p, c.index), c.text) << "parameter " << c.index << " at " << c.value;
    }
    // Outside the table the display call writes an empty string, whereas the name call leaves the
    // buffer untouched.
    EXPECT_EQ(display(p, 84), "");
    EXPECT_EQ(display(p, -5), "");
}

// Values outside 0..1 from a careless host: texts stay inside their tables.
TEST(Parameters, ChoiceTextsOutsideTheRangeStayInTheTable) {
    Instance p;
    for (int index : {kParamFilterType, kParamOverdriveType, kParamPolyMode, kParamPhaserStages,
                      kParamEchoSync, kParamEchoMode, kParamActiveLayer, kParamLfoRateSync}) {
        // One value lies below and one above the range, so an index computed from either would
        // miss the text table unless it is limited. Only a non-empty text is required; which entry
        // is shown is not fixed here.
        for (float v : {-3.0f, 7.0f}) {
            p->setParameter(index, v);
            EXPECT_FALSE(display(p, index).empty()) << index;
        }
    }
}

TEST(Parameters, SettingStoresOnlyInsideTheTable) {
    Instance p;
    // Both indices sit just outside the table. The sweep over all parameters then shows that
    // neither write landed in a neighbouring slot.
    p->setParameter(84, 0.9f);
    p->setParameter(-1, 0.9f);
    for (int i = 0; i < kNumParams; ++i) EXPECT_EQ(p->getParameter(i), kParamInfo[i].defaultValue);
    p->setParameter(kParamCutoff, 0.77f);
    EXPECT_EQ(p->getParameter(kParamCutoff), 0.77f);
    // The same value is visible in the record of program 0, the selected one: the parameters a
    // host sets live in the current program, with no separate working copy to keep in step.
    EXPECT_EQ(p->program(0).params[kParamCutoff], 0.77f);
}

// Each switch parameter owns one bit of the engine's sectionEnables word. The bit must follow the
// value at once, without a program change.
TEST(Parameters, SectionSwitchesFollowTheirParameters) {
    Instance p;
    struct Case {
        int index;
        std::uint32_t bit;
    } cases[] = {{kParamOverdriveActive, kSectionDistortion},
                 {kParamCompressorActive, kSectionCompressor},
                 {kParamLfoActive, kSectionLfo},
                 {kParamFilterActive, kSectionFilter},
                 {kParamPhaserActive, kSectionModulation},
                 {kParamEchoEnabled, kSectionEcho},
                 {kParamMasterLimiterEnabled, kSectionLimiter},
                 {kParamEqActive, kSectionEqualiser},
                 {kParamAmpliActive, kSectionAmplifier}};
    // The order on, off, 0.5 matters. Because 0.5 comes after an off, its bit can only be set if
    // 0.5 itself counts as on, which fixes the threshold as inclusive.
    for (const auto& c : cases) {
        p->setParameter(c.index, 1.0f);
        EXPECT_TRUE(p->engine().sectionEnables.load() & c.bit) << c.index;
        p->setParameter(c.index, 0.2f);
        EXPECT_FALSE(p->engine().sectionEnables.load() & c.bit) << c.index;
        p->setParameter(c.index, 0.5f);
        EXPECT_TRUE(p->engine().sectionEnables.load() & c.bit) << c.index;
    }
    // A program change replaces the whole word from the record.
    p->program(3).params[kParamEchoEnabled] = 1.0f;
    // The echo value was written straight into the record, so the engine learns of it only here.
    // The whole word is compared, so a bit left over from the earlier loop would fail too.
    p->setProgram(3);
    EXPECT_EQ(p->engine().sectionEnables.load(), sectionBitsOf(p->program(3).params));
}

// setProgram used to compute the whole word from the record and store it: a switch that a mapped
// controller made on the audio thread between that read and the store was undone, the section staying
// off (or on) against its stored value. The other thread's move is planted right after the first read.
TEST(Parameters, SwitchMovedBetweenReadAndStoreIsNotUndone) {
    // Both directions are run, since losing a switch-on and losing a switch-off are separate
    // failures.
    for (const bool movesOn : {true, false}) {
        // The word and the value start in agreement, both off or both on, so any mismatch at the
        // end comes from the interleaving planted below.
        std::atomic<std::uint32_t> sections{movesOn ? 0u : kSectionEcho};
        float value = movesOn ? 0.0f : 1.0f;
        int reads = 0;
        syncSwitchBit(sections, kSectionEcho, [&] {
            const float seen = value;
            // The move happens during the first read only; later reads see the settled value. With
            // movesOn, the first read hands back 0.0 although value is now 1.0 and the bit is set.
            if (reads++ == 0) { // the audio thread: stores its value, then sets the bit from it
                value = movesOn ? 1.0f : 0.0f;
                if (movesOn)
                    sections.fetch_or(kSectionEcho);
                else
                    sections.fetch_and(~std::uint32_t{kSectionEcho});
            }
            // Returns the value from before the move. A single read followed by a store would
            // clear the bit just set, so syncSwitchBit must read again after storing and correct
            // the bit until the two agree.
            return seen;
        });
        // Whichever thread wrote last, the bit must end up matching the stored value.
        EXPECT_EQ((sections.load() & kSectionEcho) != 0, movesOn);
    }
}

TEST(Parameters, NeighbourTextsAskTheHostToRedraw) {
    Instance p;
    // Taken after construction, so that redraw requests made while the instance was being set up
    // do not count.
    int before = p.host.updateDisplayCalls;
    for (int index = kParamLfoRate; index <= kParamLfoAttack; ++index) p->setParameter(index, 0.9f);
    p->setParameter(kParamEchoSync, 0.9f);
    // The six requests are those of the LFO run and of kParamEchoSync together. These parameters
    // either read a neighbour for their text or are read by one, so the host has to refresh more
    // than the parameter it moved. kParamCutoff has no such tie and adds none.
    EXPECT_EQ(p.host.updateDisplayCalls - before, 6);
    p->setParameter(kParamCutoff, 0.9f);
    p->setParameter(kParamEchoSync, 0.9f); // same value again: nothing happens
    EXPECT_EQ(p.host.updateDisplayCalls - before, 6);
}

TEST(Parameters, AutomatedEntryTellsTheHost) {
    Instance p;
    // The automated entry has two duties: store the value like setParameter, and report index and
    // value to the host. Exactly one report is expected, as a second would be recorded twice by a
    // host writing automation.
    p->setParameterAutomated(kParamLevel, 0.3f);
    EXPECT_EQ(p->getParameter(kParamLevel), 0.3f);
    ASSERT_EQ(p.host.automated.size(), 1u);
    EXPECT_EQ(p.host.automated[0].first, kParamLevel);
    EXPECT_EQ(p.host.automated[0].second, 0.3f);
}
