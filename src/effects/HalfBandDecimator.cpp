/*
 * Sets up, clears and tests a decimator's state, which the per-sample code in the header then
 * advances.
 */
#include "effects/HalfBandDecimator.h"

#include <algorithm>
#include <iterator>

namespace brondel {

const float HalfBandDecimator::kCoefficients[8] = {0.07711508f, 0.26596853f, 0.48207062f, 0.66510415f,
                                                   0.79682046f, 0.88410151f, 0.94125146f, 0.98200542f};

// Must run before the first use, since coef starts as zeros.
void HalfBandDecimator::reset() {
    std::copy(std::begin(kCoefficients), std::end(kCoefficients), coef);
    clearHistory();
}

void HalfBandDecimator::clearHistory() {
    for (auto& chain : history) std::fill(std::begin(chain), std::end(chain), 0.0f);
    previousOdd = 0.0f;
}

bool HalfBandDecimator::isSilent() const {
    // The comparison is exact, so a tiny decaying remainder still counts as sound.
    for (const auto& chain : history)
        for (float h : chain)
            if (h != 0.0f) return false;
    return previousOdd == 0.0f;
}

} // namespace brondel
