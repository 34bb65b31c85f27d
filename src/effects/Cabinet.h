#pragma once
// Speaker cabinet on the mono sum, in place: six early reflections read from a short history, mixed
// with the direct sound, then the speaker's band as a Butterworth high-pass and low-pass.
#include "effects/Biquad.h"

namespace brondel {

class Cabinet {
public:
    static constexpr int kHistorySize = 16384;
    static constexpr int kHistoryMask = kHistorySize - 1;
    static constexpr int kTaps = 6;

    Cabinet();

    // fourCones from "Amp.Type", size = inches * 0.1.
    void configure(bool fourCones, float size, float sr);
    void clear();
    void process(float* buffer, int frames);
    // The same one sample at a time: the form process() is held to.
    void processReference(float* buffer, int frames);

    // kHistorySize entries and three more that repeat the first three, so that four neighbouring
    // samples of a tap are one load wherever they fall.
    float history[kHistorySize + 3];
    int writePos = 0;
    struct Tap {
        int tapDelay;
        float tapGain;
    } taps[kTaps] = {};
    StereoBiquad highPass, lowPass;
    int coneType = 0;
    // The corners of the last configuration, in Hz.
    double highPassHz = 0.0, lowPassHz = 0.0;
};

} // namespace brondel
