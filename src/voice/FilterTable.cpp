#include "voice/FilterTable.h"

#include <algorithm>
#include <cmath>

namespace brondel {

FilterTable::FilterTable()
    : table_(new float[static_cast<std::size_t>(kTypes) * kResonances * kCutoffs * 3]()) {}

void FilterTable::build(double sr) {
    if (sr == builtRate_) return;
    builtRate_ = sr;
    const double pi = 3.14159265358979323846;
    // What depends on the resonance alone: its Q and the band-pass width's divisor.
    double q[kResonances], bandDivisor[kResonances];
    for (int h = 0; h < kResonances; ++h) {
        q[h] = std::pow(32.0, h / 32.0);
        bandDivisor[h] = std::pow(h + 1.01, 0.25);
    }
    for (int c = 0; c < kCutoffs; ++c) {
        // Cutoffs above 0.4 of the rate are held there, so the sections stay stable.
        const double f = 440.0 * std::pow(2.0, (c * 0.0625 + 32.0 - 69.0) / 12.0);
        const double fc = std::min(f, 0.4 * sr);
        const double w = 2.0 * pi * fc / sr;
        const double sinw = std::sin(w), cosw = std::cos(w);
        for (int h = 0; h < kResonances; ++h) {
            const double alpha = sinw / (2.0 * std::sqrt(2.0) * q[h]);
            const double n = 1.0 / (1.0 + alpha);
            float* lp = &table_[((0 * kResonances + h) * static_cast<std::size_t>(kCutoffs) + c) * 3];
            float* hp = &table_[((1 * kResonances + h) * static_cast<std::size_t>(kCutoffs) + c) * 3];
            float* bp = &table_[((2 * kResonances + h) * static_cast<std::size_t>(kCutoffs) + c) * 3];
            lp[0] = static_cast<float>((1.0 - cosw) / 2.0 * n);
            hp[0] = static_cast<float>((1.0 + cosw) / 2.0 * n);
            lp[1] = hp[1] = static_cast<float>(-2.0 * cosw * n);
            lp[2] = hp[2] = static_cast<float>((1.0 - alpha) * n);
            // The band-pass has its own width; its b0 is not normalised, so its peak gain is 1 + beta.
            const double beta = sinw / bandDivisor[h];
            const double m = 1.0 / (1.0 + beta);
            bp[0] = static_cast<float>(beta);
            bp[1] = static_cast<float>(-2.0 * cosw * m);
            bp[2] = static_cast<float>((1.0 - beta) * m);
        }
    }
}

} // namespace brondel
