#pragma once
// Small helpers shared by the voice engine's source files (not part of its interface).
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace brondel::engine_detail {

constexpr std::uint32_t kStolenSerial = 0xFFFFFFFFu;

// Entry i = 2^((i - 2048) / 2048): the LFO's pitch ratio without an exponential per tick.
inline const float* pitchRatioTable() {
    static const std::array<float, 4097> table = [] {
        std::array<float, 4097> t{};
        for (int i = 0; i <= 4096; ++i) t[i] = static_cast<float>(std::pow(2.0, (i - 2048) / 2048.0));
        return t;
    }();
    return table.data();
}

inline float bipolar(float v) {
    return 2.0f * v - 1.0f;
}
inline float cube(float v) {
    return v * v * v;
}

inline float equalTemperedFrequency(int key) {
    return static_cast<float>(440.0 * std::pow(2.0, (key - 69) / 12.0));
}

// Engine values that the user-interface thread may read are atomics; these are their plain accesses.
inline void store(std::atomic<float>& a, float v) {
    a.store(v, std::memory_order_relaxed);
}
inline float load(const std::atomic<float>& a) {
    return a.load(std::memory_order_relaxed);
}

} // namespace brondel::engine_detail
