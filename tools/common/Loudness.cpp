/*
 * Measures loudness by filtering samples, squaring them and averaging the power.
 * LoudnessMeter::add() runs each channel through its own KWeighting and stores one summed power
 * per frame; span() and integrated() then work from that stored power without changing it. Filter
 * state carries over between add() calls, so a recording can be fed in consecutive pieces.
 */
#include "Loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tools {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The two stages of the weighting as analogue prototypes (shelf frequency, gain and Q; high-pass
// frequency and Q), mapped to the rate by the bilinear transform. At 48 kHz they give the
// coefficients the recommendation tabulates.
KWeighting::Section shelfFor(double rate) {
    const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    // Prewarping with tan() puts the shelf frequency in the right place at any rate. Low
    // frequencies pass with gain 1, and the gain rises to vh, about 1.585, at half the rate.
    const double k = std::tan(kPi * f0 / rate);
    const double vh = std::pow(10.0, gainDb / 20.0), vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

KWeighting::Section highPassFor(double rate) {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(kPi * f0 / rate);
    const double a0 = 1.0 + k / q + k * k;
    // The numerator sums to zero, so a constant offset is removed. It is not divided by a0, as in
    // the recommendation's table.
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

double run(const KWeighting::Section& s, double (&z)[2], double x) {
    const double w = x - s.a1 * z[0] - s.a2 * z[1];
    const double y = s.b0 * w + s.b1 * z[0] + s.b2 * z[1];
    z[1] = z[0];
    z[0] = w;
    return y;
}

} // namespace

KWeighting::KWeighting(double rate) : shelf_(shelfFor(rate)), highPass_(highPassFor(rate)) {}

double KWeighting::operator()(double x) {
    return run(highPass_, s2_, run(shelf_, s1_, x));
}

void KWeighting::reset() {
    s1_[0] = s1_[1] = s2_[0] = s2_[1] = 0.0;
}

double lufs(double meanPower) {
    // The test keeps zero power away from log10(). A mean power of 1 gives -0.691 LUFS.
    return meanPower > 0 ? -0.691 + 10.0 * std::log10(meanPower) : -std::numeric_limits<double>::infinity();
}

LoudnessMeter::LoudnessMeter(double rate, int channels)
    : rate_(rate), channels_(channels), filters_(std::size_t(channels), KWeighting(rate)) {}

void LoudnessMeter::add(const float* x, std::size_t frames) {
    power_.reserve(power_.size() + frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double p = 0;
        for (int c = 0; c < channels_; ++c) {
            const double y = filters_[std::size_t(c)](x[i * std::size_t(channels_) + std::size_t(c)]);
            p += y * y;
        }
        power_.push_back(static_cast<float>(p));
    }
}

double LoudnessMeter::span(std::size_t from, std::size_t count) const {
    // `from` is clamped first so that the subtraction on the next line cannot wrap.
    from = std::min(from, power_.size());
    count = std::min(count, power_.size() - from);
    if (count == 0) return -std::numeric_limits<double>::infinity();
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i) sum += power_[i];
    return lufs(sum / double(count));
}

double LoudnessMeter::integrated() const {
    // At 48 kHz a step is 4800 frames and a block 19200. One second gives 10 steps and 7
    // overlapping blocks; a trailing partial step is dropped, and under four steps there are no
    // blocks, so the result is -inf.
    const auto step = std::size_t(std::lround(0.1 * rate_));
    // Running sums per 100 ms step make every block four steps.
    std::vector<double> steps;
    for (std::size_t at = 0; at + step <= power_.size(); at += step) {
        double s = 0;
        for (std::size_t i = at; i < at + step; ++i) s += power_[i];
        steps.push_back(s);
    }
    std::vector<double> blocks;
    for (std::size_t b = 0; b + 4 <= steps.size(); ++b)
        blocks.push_back((steps[b] + steps[b + 1] + steps[b + 2] + steps[b + 3]) / double(4 * step));
    // Averages power, not decibels, and answers 0 when no block passes the gate.
    auto gatedMean = [&](double gate) {
        double sum = 0;
        std::size_t n = 0;
        for (double p : blocks)
            if (lufs(p) > gate) {
                sum += p;
                ++n;
            }
        return n ? sum / double(n) : 0.0;
    };
    const double absolute = gatedMean(-70.0);
    if (absolute <= 0) return -std::numeric_limits<double>::infinity();
    // A first mean of -20 LUFS sets this gate at -30. The loudest block is never below the mean,
    // so at least one passes.
    return lufs(gatedMean(lufs(absolute) - 10.0));
}

} // namespace tools
