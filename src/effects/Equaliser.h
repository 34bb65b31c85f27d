#pragma once
// Three-band equaliser on the mono sum, in place: low shelf at 160 Hz, a peak at 1250..5000 Hz and a
// high shelf at 3600 Hz. Gain and frequency changes glide; the sections are redesigned every 20 ms
// while a band still moves, never per sample.
#include "effects/Biquad.h"

namespace brondel {

class Equaliser {
public:
    enum Band { kLow = 0, kMid = 1, kHigh = 2 };

    Equaliser();

    void prepare(float sr);
    void setGain(int band, float x); // 36x - 18 dB
    void setMidFrequency(float x);   // 2500 * 2^(2x - 1) Hz
    void process(float* buffer, int frames);
    // The same one sample at a time, section after section: the form process() is held to.
    void processReference(float* buffer, int frames);
    // Audio thread, in place of process() for frames the loop skips: the update countdown runs on, with
    // the updates of the bands still gliding; the sections stay as they are.
    void skip(int frames);

    int changed = 0; // bit per band still to be redesigned
    int countdown = 1, updatePeriod = 882;
    float sampleRate = 44100.0f;
    float midFactor = 1.0f, midFactorTarget = 1.0f, midFactorCoef = 0.0f;
    struct Gain {
        float current, target, step;
    } gains[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    StereoBiquad lowShelf, midPeak, highShelf, unused;

private:
    void update();
    void designBand(int band);
    void filter(float* buffer, int frames);
};

} // namespace brondel
