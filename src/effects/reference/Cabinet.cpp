// The cabinet one sample at a time: the six reflections, the mix with the direct sound, the band.
#include "effects/Cabinet.h"

namespace brondel {

void Cabinet::processReference(float* buffer, int frames) {
    for (int i = 0; i < frames; ++i) {
        const float x = buffer[i];
        float r = 0.0f;
        for (const Tap& tap : taps) r += tap.tapGain * history[(writePos - tap.tapDelay) & kHistoryMask];
        history[writePos] = x;
        if (writePos < 3) history[writePos + kHistorySize] = x;
        writePos = (writePos + 1) & kHistoryMask;
        const float y = (1.2f * r + 0.8f * x) * 0.75f;
        buffer[i] = runDirectForm1(lowPass, runDirectForm1(highPass, y));
    }
}

} // namespace brondel
