#pragma once
// Coefficients of the voice filter for every cutoff (1/16 semitone from key 32), 32 resonances and the
// three types, built once per sample rate so that no trigonometry runs while voices play.
#include <cstdint>
#include <memory>

namespace brondel {

class FilterTable {
public:
    static constexpr int kTypes = 3, kResonances = 32, kCutoffs = 2048;
    FilterTable();
    // Host not rendering. The table of the rate it already holds is kept (hosts repeat the rate).
    void build(double sampleRate);
    // b0, a1, a2 of one entry; indexes must be in range.
    const float* entry(int type, int resonance, int cutoff) const {
        return &table_[((static_cast<std::size_t>(type) * kResonances + resonance) * kCutoffs + cutoff) * 3];
    }

private:
    std::unique_ptr<float[]> table_;
    double builtRate_ = 0.0;
};

} // namespace brondel
