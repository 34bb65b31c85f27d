// The compressor one sample at a time: the detector, the curve, the gain's glide, the make-up glide
// and the meters.
#include "effects/Compressor.h"

#include "effects/Bounds.h"

#include <algorithm>
#include <cmath>

namespace brondel {

void Compressor::processReference(float* buffer, int frames) {
    const float envKeep = 1.0f - envelopeCoef;
    const float rise = static_cast<float>(releaseCoef), riseKeep = static_cast<float>(1.0 - releaseCoef);
    const float fall = static_cast<float>(attackCoef), fallKeep = static_cast<float>(1.0 - attackCoef);
    const double makeupKeep = 1.0 - static_cast<double>(makeupCoef);
    double distance = syncMakeupDistance(); // makeup - makeupTarget
    for (int i = 0; i < frames; ++i) {
        const float x = buffer[i];
        // The squared input is floored at 0.0001, so in silence the envelope settles there and the
        // level at 0.01 instead of decaying towards denormal values.
        envelope = envelope * envKeep + std::max(x * x, 0.0001f) * envelopeCoef;
        const float level = std::sqrt(envelope);
        levelReading = std::max(level, levelReading);
        // One unit of level spans 512 entries, so a level of 0.25 reads entry 128. Bounding comes
        // before the cast, so a very loud level reads the last entry.
        const float curve = gainTable[static_cast<int>(bounded(level * 512.0f, 0.0f, kTableSize - 1.0f))];
        // The release coefficient serves a gain recovering towards a higher curve value, the
        // attack coefficient one being pulled down.
        gain = curve > gain ? gain * riseKeep + curve * rise : gain * fallKeep + curve * fall;
        distance *= makeupKeep;
        // Rebuilding from the target and the double distance keeps float rounding from piling up
        // over the glide.
        makeup = static_cast<float>(makeupTarget + distance);
        const float y = x * gain * makeup;
        buffer[i] = y;
        outputReading = std::max(outputReading, std::fabs(y));
        gainReading = std::min(gainReading, gain);
    }
    makeupDistance_ = distance;
    levelReadingCopy = levelReading;
    outputReadingCopy = outputReading;
}

} // namespace brondel
