#pragma once
// Signals and measures for the effect tests: sines, impulses, noise, RMS, peak and the magnitude of
// one frequency (Goertzel).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace effecttest {

constexpr double kTwoPi = 6.283185307179586;

inline std::vector<float> sine(double hz, double sr, int frames, double amplitude = 1.0) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(kTwoPi * hz * i / sr));
    return v;
}

inline std::vector<float> impulse(int frames, float height = 1.0f) {
    std::vector<float> v(static_cast<size_t>(frames), 0.0f);
    if (frames > 0) v[0] = height;
    return v;
}

// Uniform noise in -amplitude..amplitude from a fixed seed.
inline std::vector<float> noise(int frames, float amplitude, std::uint32_t seed = 12345) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return v;
}

inline double rms(const float* x, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return n > 0 ? std::sqrt(s / n) : 0.0;
}

inline float peak(const float* x, int n) {
    float p = 0.0f;
    for (int i = 0; i < n; ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

inline bool allFinite(const float* x, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

// Amplitude of the component at hz (for a whole number of periods it equals the sine's amplitude).
inline double magnitudeAt(const float* x, int n, double hz, double sr) {
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i) {
        re += x[i] * std::cos(kTwoPi * hz * i / sr);
        im -= x[i] * std::sin(kTwoPi * hz * i / sr);
    }
    return 2.0 * std::sqrt(re * re + im * im) / n;
}

inline double toDb(double ratio) {
    return 20.0 * std::log10(ratio);
}

} // namespace effecttest
