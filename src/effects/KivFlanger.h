#pragma once
// Flanger on the effect framework ("Flanger", "Flang.St."): a short delay swept by an LFO computed by
// complex rotation, with feedback and a wet/dry mix. Stereo mode runs a second line on the cosine of
// the same LFO. The rotor is re-anchored (its values computed afresh from its phase) every 2000 of
// its samples against amplitude drift, wherever blocks begin, so that its values do not depend on
// the host's block size.
//
// Channel configurations: (1,1), (1,2) and (2,2). With two inputs each channel has its own line: the
// left input feeds line 1 and the left output, the right input line 2 and the right output.
#include "effects/Biquad.h"
#include "effects/KivEffect.h"

#include <memory>

namespace brondel {

class KivFlanger : public KivEffect {
public:
    static constexpr int kLineSize = 32768;
    static constexpr int kSlots = 6;
    enum Slot { kRate = 0, kDepth = 1, kFrequency = 2, kFeedback = 3, kStereo = 4, kMix = 5 };

    KivFlanger();

    bool init(int inputs, int outputs, float sr) override;
    bool setSampleRate(float sr) override;
    bool setNumInputs(int n) override;
    bool setNumOutputs(int n) override;
    bool setChannels(int inputs, int outputs) override;
    bool process(const float* const* inputs, float* const* outputs, int frames) override;
    // The same one sample at a time for every configuration (process() takes this way for all but
    // one input to two outputs): the form process() is held to.
    bool processReference(const float* const* inputs, float* const* outputs, int frames);
    // Audio thread, in place of process() for frames the loop skips: the rotor, the smoothed values and
    // the write positions move on as they would have, over silence.
    void skip(int frames);
    bool processInterleaved(const float* inputs, float* outputs, int frames) override;
    bool reset() override;

    // The plug-in's setter: stores x in slot `index` (0..5) and updates what depends on it.
    void setFlangerParam(int index, float x);

    struct Smoothed : SmoothedValue {
        float coefficient = 0.0f;
        void step() { current += (target - current) * coefficient; }
    };
    // A line holds size + 1 floats: the last repeats the first, so that an interpolated read is one
    // pair of neighbours wherever it falls.
    struct Line {
        std::unique_ptr<float[]> buffer;
        int writePos = 0;
        int mask = kLineSize - 1;
        int size = 0;
    };

    float slots[kSlots] = {0.2f, 0.3f, 0.3f, 0.25f, 0.0f, 0.5f};
    Smoothed depth, delay, mix, feedback;
    bool smoothing = false;
    float cosValue = 1.0f, sinValue = 0.0f, cosStep = 1.0f, sinStep = 0.0f;
    int rotorCount = 0;
    double rotorPhase = 0.0, rotorOmega = 0.0;
    Line lines[2];
    int reanchorPeriod = 2000;

private:
    void computeTargets();
    float delayTargetOf(float x) const;
    float feedbackTargetOf(float x) const;
    void foldPhase();
    void foldRotor();
    void anchorRotor(double hz);
    void catchUpRotor();
    void rotate();
    void advance();
    float readLine(const Line& line, float lfo) const;
    void runPlain(const float* const* inputs, float* const* outputs, int frames);
    template <bool Stereo> void runOneToTwo(const float* input, float* left, float* right, int frames);
    static void write(Line& line, float value);
    // After a skip the rotor's values lag behind its count until processing resumes.
    bool rotorBehind_ = false;
    // How many entries behind each line's write position are known to hold silence (skipped frames).
    int silentSpan_[2] = {0, 0};
};

} // namespace brondel
