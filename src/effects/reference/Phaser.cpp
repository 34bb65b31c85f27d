// The phaser one sample at a time: each chain's four stages in turn, the sweep, the hand-over of a
// new sweep and the feedback glide.
#include "effects/Phaser.h"

#include "effects/Glide.h"

#include <algorithm>

namespace brondel {

void Phaser::processReference(const float* input, float* left, float* right, int frames) {
    if (mode != 0 && mode != 1) return;
    const auto coef = [this](int index) { return coefTable[std::clamp(index, 0, kTableSize - 1)].coef; };
    for (int i = 0; i < frames; ++i) {
        const float x = input[i];
        const int pos = integerPart(sweepPos), ends = integerPart(sweepHigh) + integerPart(sweepLow);
        // Each stage y = c in + (c y1 - x1): the allpass (in + y1) c - x1 with its past as one term.
        float inL = feedback * lastLeft + x, inR = feedback * lastRight + x;
        for (Stage& s : stages) {
            const float cL = coef(pos + s.tableOffset);
            const float yL = cL * inL + (cL * s.leftY1 - s.leftX1);
            s.leftX1 = inL, s.leftY1 = yL, inL = yL;
            // Stereo: the right chain sweeps the other way.
            const float cR = mode == 1 ? coef(ends - pos - s.tableOffset) : cL;
            const float yR = cR * inR + (cR * s.rightY1 - s.rightX1);
            s.rightX1 = inR, s.rightY1 = yR, inR = yR;
        }
        lastLeft = inL;
        lastRight = inR;
        left[i] = mode == 1 ? x + inL : inL;
        right[i] = mode == 1 ? x + inR : inR;

        const std::int64_t before = sweepPos;
        sweepPos += sweepStep;
        if ((sweepStep > 0 && sweepPos >= sweepHigh) || (sweepStep <= 0 && sweepPos <= sweepLow)) {
            sweepStep = -sweepStep;
            sweepPos = before;
        }
        if (sweepPending) handOver();
        if (feedbackGliding && linearGlide(feedback, feedbackTarget, 0.001f, 0.002f)) feedbackGliding = false;
    }
}

} // namespace brondel
