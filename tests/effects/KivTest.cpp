// The effect framework: parameters, the holder, and the flanger's channel configurations.
#include "effects/KivEffect.h"
#include "effects/KivFlanger.h"

#include <gtest/gtest.h>

#include <string>

using namespace brondel;

namespace {

// These tests check the parameter scaling and display texts, the list a holder keeps, the active
// flag of an effect, and the channel pairs the flanger accepts. Parameters are tried alone first,
// then through an effect, where a set call converts the value and reports the index to
// parameterChanged. CountingEffect records those reports, so a test can tell an ignored call from
// one that took effect.
struct CountingEffect : KivEffect {
    int changes = 0;
    int lastIndex = -1;
    void parameterChanged(int index) override {
        ++changes;
        lastIndex = index;
    }
};

// The buffer is filled beforehand so that a call that writes nothing can be told from one that
// writes an empty text.
std::string display(KivParameter& p, float v) {
    char text[64] = "untouched";
    p.getDisplay(text, sizeof text, &v);
    return text;
}

} // namespace

TEST(KivParameter, ScalesBothWays) {
    // Halfway on the exponential scale is the geometric mean of the ends: sqrt(20 * 20000) =
    // 632.46.
    KivParameter expo("Freq", "Hz", 6, 20.0f, 20000.0f, KivParameter::kExponential, 632.5f);
    EXPECT_NEAR(expo.normalizedToValue(0.5f), 632.46f, 0.05f);
    EXPECT_NEAR(expo.valueToNormalized(632.456f), 0.5f, 1e-5f);

    KivParameter lin("Level", "dB", 1, -10.0f, 10.0f, KivParameter::kLinear, 0.0f);
    // -10 + 0.25 * 20 = -5; the two checks after it show that values outside the range clamp to 0
    // and 1.
    EXPECT_FLOAT_EQ(lin.normalizedToValue(0.25f), -5.0f);
    EXPECT_EQ(lin.valueToNormalized(-20.0f), 0.0f);
    EXPECT_EQ(lin.valueToNormalized(20.0f), 1.0f);
    EXPECT_FLOAT_EQ(lin.getNormalized(), 0.5f);

    KivParameter sw("On", "", 0, 0.0f, 1.0f, KivParameter::kSwitch, 0.0f);
    EXPECT_EQ(sw.normalizedToValue(0.49f), 0.0f);
    EXPECT_EQ(sw.normalizedToValue(0.5f), 1.0f);
    EXPECT_EQ(sw.valueToNormalized(0.7f), 1.0f);

    // Scale 7 is none of the three used above, and both conversions then give 0.
    KivParameter other("X", "", 1, 0.0f, 1.0f, 7, 0.0f);
    EXPECT_EQ(other.normalizedToValue(0.7f), 0.0f);
    EXPECT_EQ(other.valueToNormalized(0.7f), 0.0f);
}

TEST(KivParameter, DisplayTexts) {
    KivParameter p;
    struct Case {
        int kind;
        float value;
        const char* text;
    } cases[] = {
        {0, 0.5f, "ON"},       {0, 0.2f, "OFF"},     {1, 2.26f, "2.3"},    {4, 2.5f, "3"},
        {6, 1500.0f, "1.50k"}, {6, 999.6f, "1000"},  {9, -2.7f, "-2"},     {9, 3.9f, "+3"},
        {10, 60.0f, "C3"},     {10, 0.0f, "C-2"},    {10, 61.0f, "C#3"},   {12, 0.5f, "+0.50"},
        {14, 4.0f, "4X"},      {15, -3.0f, "L3"},    {15, 0.0f, "Center"}, {15, 2.0f, "R2"},
        {20, 1.0f, "1.00"},    {23, 0.126f, "0.13"},
    };
    // The cases pin down the rounding: kind 4 takes 2.5 up to 3, while kind 9 truncates towards
    // zero, so -2.7 shows as -2.
    for (const auto& c : cases) {
        p.unitKind = c.kind;
        EXPECT_EQ(display(p, c.value), c.text) << "kind " << c.kind << " value " << c.value;
    }
    p.unitKind = 25;
    EXPECT_EQ(display(p, 1.0f), "untouched"); // above 24: nothing written

    // Without a pointer the parameter's own value is shown.
    p.unitKind = 4;
    p.value = 7.0f;
    char text[8];
    p.getDisplay(text, sizeof text, nullptr);
    EXPECT_STREQ(text, "7");
}

TEST(KivParameter, ChoicesAreCopiedAndBounded) {
    KivParameter p("Mode", "", 19, 0.0f, 0.0f, KivParameter::kLinear, 0.0f);
    {
        std::string a = "Soft", b = "Hard";
        const char* texts[] = {a.c_str(), b.c_str()};
        p.setChoices(texts, 2);
        // Overwriting the source, which also goes out of scope here, would show up in the texts
        // below if the parameter had kept only the pointers.
        a = "xxxx";
    }
    // The maximum becomes the number of choices, and the value is truncated to an index: 1.9 picks
    // entry 1, and 2.0 is already past the end.
    EXPECT_EQ(p.maximum, 2.0f);
    EXPECT_EQ(display(p, 0.0f), "Soft");
    EXPECT_EQ(display(p, 1.9f), "Hard");
    EXPECT_EQ(display(p, 2.0f), ""); // the maximum itself has no entry
    EXPECT_EQ(display(p, -1.0f), "");
    // A small buffer is never overrun.
    char small[3] = {'x', 'x', 'x'};
    // Three bytes hold two characters and the terminator, so "Hard" is cut to "Ha".
    float v = 1.0f;
    p.getDisplay(small, 3, &v);
    EXPECT_STREQ(small, "Ha");
}

TEST(KivParamHolder, IgnoresIndicesOutsideItsList) {
    CountingEffect e;
    EXPECT_STREQ(e.info.name, "Unknown");
    EXPECT_EQ(e.info.index, -1);
    EXPECT_EQ(e.info.unitKind, 23);
    e.setParameter(0, 0.5f);
    e.setParameterValue(0, 0.5f);
    EXPECT_EQ(e.changes, 0);

    e.addParameter(
        std::make_unique<KivParameter>("Gain", "dB", 1, -12.0f, 12.0f, KivParameter::kLinear, 0.0f));
    EXPECT_EQ(e.numParams, 1);
    EXPECT_EQ(e.params[0]->index, 0);
    // -12 + 0.75 * 24 = 6; in the other direction, (-6 + 12) / 24 = 0.25. Either setter updates
    // both forms and notifies once.
    e.setParameter(0, 0.75f);
    EXPECT_EQ(e.changes, 1);
    EXPECT_FLOAT_EQ(e.params[0]->value, 6.0f);
    e.setParameterValue(0, -6.0f);
    EXPECT_FLOAT_EQ(e.params[0]->normalized, 0.25f);
    EXPECT_EQ(e.changes, 2);
    // With one parameter, index 1 is the first beyond the list; neither call may reach
    // parameterChanged.
    e.setParameter(1, 0.5f);
    e.setParameter(-1, 0.5f);
    EXPECT_EQ(e.changes, 2);
}

TEST(KivEffect, ActiveFlagFollowsInitResetDeactivate) {
    CountingEffect e;
    EXPECT_FALSE(e.active);
    EXPECT_TRUE(e.init(2, 2, 48000.0f));
    EXPECT_TRUE(e.active);
    EXPECT_EQ(e.sampleRate, 48000.0f);
    // The result reports success, not the new state; reset alone then makes the effect active
    // again, without another init.
    EXPECT_TRUE(e.deactivate());
    EXPECT_FALSE(e.active);
    EXPECT_TRUE(e.reset());
    EXPECT_TRUE(e.active);
}

TEST(KivFlanger, ChannelConfigurations) {
    KivFlanger f;
    EXPECT_EQ(f.effectParamCount, 6);
    EXPECT_FALSE(f.init(2, 1, 44100.0f)); // refused before anything is set up
    EXPECT_EQ(f.lines[0].buffer, nullptr);
    EXPECT_TRUE(f.init(1, 2, 44100.0f));

    // A refused pair must leave both counts as init set them, 1 in and 2 out.
    EXPECT_FALSE(f.setChannels(2, 1));
    EXPECT_FALSE(f.setChannels(0, 2));
    EXPECT_FALSE(f.setChannels(1, 3));
    EXPECT_EQ(f.numInputs, 1);
    EXPECT_EQ(f.numOutputs, 2);

    // Each setter is checked against the other count as it stands, so going from 1/1 to 2/2 must
    // raise the outputs before the inputs.
    EXPECT_TRUE(f.setNumOutputs(1));
    EXPECT_FALSE(f.setNumInputs(2)); // two inputs into one output
    EXPECT_EQ(f.numInputs, 1);
    EXPECT_TRUE(f.setNumOutputs(2));
    EXPECT_TRUE(f.setNumInputs(2));
    EXPECT_FALSE(f.setNumOutputs(1));
    EXPECT_FALSE(f.setNumInputs(3));
    EXPECT_EQ(f.numOutputs, 2);
}
