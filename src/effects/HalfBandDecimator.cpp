#include "effects/HalfBandDecimator.h"

#include <algorithm>
#include <iterator>

namespace brondel {

const float HalfBandDecimator::kCoefficients[8] = {0.07711508f, 0.26596853f, 0.48207062f, 0.66510415f,
                                                   0.79682046f, 0.88410151f, 0.94125146f, 0.98200542f};

void HalfBandDecimator::reset() {
    std::copy(std::begin(kCoefficients), std::end(kCoefficients), coef);
    clearHistory();
}

void HalfBandDecimator::clearHistory() {
    for (int c = 0; c < 2; ++c) {
        std::fill(std::begin(x1[c]), std::end(x1[c]), 0.0f);
        std::fill(std::begin(y1[c]), std::end(y1[c]), 0.0f);
    }
    previousOdd = 0.0f;
}

bool HalfBandDecimator::isSilent() const {
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kSections; ++k)
            if (x1[c][k] != 0.0f || y1[c][k] != 0.0f) return false;
    return previousOdd == 0.0f;
}

} // namespace brondel
