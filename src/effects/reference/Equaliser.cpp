// The equaliser one sample at a time: the update countdown, then the three sections in turn with the
// small offset that keeps them out of denormal values.
#include "effects/Equaliser.h"

namespace brondel {

namespace {
constexpr float kOffset = 1e-10f;

// Direct form I on an input that carries an offset o, summed as the vector form sums it: the input
// arrives without the offset, the stored inputs are taken less it, and the sum gains (b0 + b1 + b2) o
// instead (one add fewer between two sections). The vector form takes the stored inputs less the
// offset once a stretch, not once a sample: values as small as the offset itself round differently.
float directForm1(StereoBiquad& s, float x, float o) {
    float* st = s.state; // y1 in 0, y2 in 2, x1 in 4, x2 in 6
    const float x1 = st[4] - o, x2 = st[6] - o;
    const float extra = (s.b0 + s.b1 + s.b2) * o;
    const float y = ((((s.b1 * x1 + s.b2 * x2) + extra) - s.a2 * st[2]) - s.a1 * st[0]) + s.b0 * x;
    st[6] = st[4], st[4] = x + o, st[2] = st[0], st[0] = y;
    return y;
}
} // namespace

void Equaliser::processReference(float* buffer, int frames) {
    for (int i = 0; i < frames; ++i) {
        if (--countdown <= 0) {
            countdown = updatePeriod;
            if (changed) update();
        }
        // x + offset into the high shelf, its output less the offset into the peak, and so on.
        const float high = directForm1(highShelf, buffer[i] + kOffset, 0.0f);
        const float mid = directForm1(midPeak, high, -kOffset);
        buffer[i] = directForm1(lowShelf, mid, -kOffset);
    }
}

} // namespace brondel
