#include "effects/Equaliser.h"

#include "effects/Cascade.h"
#include "effects/Glide.h"

#include <algorithm>
#include <cmath>

namespace brondel {

namespace {
constexpr double kShelfSlope = 1.4142137;
constexpr float kOffset = 1e-10f;
} // namespace

Equaliser::Equaliser() {
    initStereoBiquad(lowShelf);
    initStereoBiquad(midPeak);
    initStereoBiquad(highShelf);
    initStereoBiquad(unused);
    prepare(44100.0f);
}

void Equaliser::prepare(float sr) {
    sampleRate = sr;
    updatePeriod = std::max(static_cast<int>(0.02f * sr), 1);
    countdown = 1;
    for (Gain& g : gains) g.step = 1.0f / (sr * 0.00002f);
    midFactorCoef = static_cast<float>(onePoleCoef(0.005, sr));
    for (int b = 0; b < 3; ++b) designBand(b);
}

void Equaliser::setGain(int band, float x) {
    if (band < 0 || band > 2) return;
    gains[band].target = 36.0f * x - 18.0f;
    changed |= 1 << band;
}

void Equaliser::setMidFrequency(float x) {
    midFactorTarget = std::max(static_cast<float>(std::exp2(2.0 * x - 1.0)), 0.0001f);
    changed |= 1 << kMid;
}

void Equaliser::designBand(int band) {
    switch (band) {
    case kLow:
        designLowShelf(lowShelf, 160.0, gains[kLow].current, sampleRate, kShelfSlope);
        break;
    case kMid:
        designPeaking(midPeak, 2500.0 * midFactor, gains[kMid].current, sampleRate, 1.0);
        break;
    default:
        designHighShelf(highShelf, 3600.0, gains[kHigh].current, sampleRate, kShelfSlope);
        break;
    }
}

void Equaliser::update() {
    for (int b = 0; b < 3; ++b) {
        if (!(changed & (1 << b))) continue;
        Gain& g = gains[b];
        // A gain snaps onto its target when the next step would reach or pass it.
        bool arrived = std::fabs(g.target - g.current) <= g.step;
        g.current = arrived ? g.target : linearStep(g.current, g.target, g.step);
        if (b == kMid) {
            midFactor = onePoleStep(midFactor, midFactorTarget, midFactorCoef);
            arrived = arrived && std::fabs(midFactor - midFactorTarget) < 0.001f;
        }
        designBand(b);
        if (arrived) changed &= ~(1 << b);
    }
}

// The three sections as one wavefront (see Cascade); the offset goes in before the high shelf and out
// after it and after the peak, as the sections run one by one.
void Equaliser::filter(float* buffer, int frames) {
    StereoBiquad* const order[3] = {&highShelf, &midPeak, &lowShelf};
    Cascade<Form::kDirect1, 3> sections(order);
    sections.setLink(0, -kOffset);
    sections.setLink(1, -kOffset);
    sections.run(buffer, buffer, frames, kOffset);
    sections.store();
}

// The countdown runs per sample; the sample that empties it reloads it and, while a band moves, first
// redesigns. Between those samples the sections run in plain stretches.
void Equaliser::process(float* buffer, int frames) {
    for (int i = 0; i < frames;) {
        if (countdown <= 1) {
            countdown = updatePeriod;
            if (changed) update();
            filter(buffer + i, 1);
            ++i;
            continue;
        }
        const int run = std::min(frames - i, countdown - 1);
        filter(buffer + i, run);
        countdown -= run;
        i += run;
    }
}

void Equaliser::skip(int frames) {
    while (frames > 0) {
        if (countdown > frames) {
            countdown -= frames;
            return;
        }
        frames -= countdown;
        countdown = updatePeriod;
        if (changed) update();
    }
}

} // namespace brondel
