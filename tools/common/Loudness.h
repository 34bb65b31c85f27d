#pragma once
// Loudness as a listener hears it: K-weighting and gated integrated loudness (ITU-R BS.1770 with the
// EBU gates), for judging renders and levelling recordings. Channels are weighted 1 (left, right).
#include <cstddef>
#include <vector>

namespace tools {

// The K-weighting filter: a high shelf of about +4 dB above 1.5 kHz (the head) and a high-pass near
// 38 Hz, both designed for the given rate.
class KWeighting {
public:
    explicit KWeighting(double sampleRate);
    double operator()(double x);
    void reset();
    struct Section {
        double b0, b1, b2, a1, a2;
    };
    const Section& shelf() const { return shelf_; }
    const Section& highPass() const { return highPass_; }

private:
    Section shelf_, highPass_;
    double s1_[2] = {}, s2_[2] = {}; // direct form II state of each section
};

// K-weighted power of every frame (summed over channels), kept so that any span can be measured.
class LoudnessMeter {
public:
    LoudnessMeter(double sampleRate, int channels);
    void add(const float* interleaved, std::size_t frames);
    std::size_t frames() const { return power_.size(); }
    double sampleRate() const { return rate_; }

    // Gated integrated loudness in LUFS over everything added: 400 ms blocks every 100 ms, blocks
    // below -70 LUFS and then those 10 LU below the mean of the rest left out. -inf for silence.
    double integrated() const;
    // Ungated loudness of frames [from, from + count) in LUFS: for spans shorter than a block, such
    // as the first 200 ms of a note. -inf for silence.
    double span(std::size_t from, std::size_t count) const;

private:
    double rate_;
    int channels_;
    std::vector<KWeighting> filters_;
    std::vector<float> power_;
};

// Loudness in LUFS of a mean K-weighted power.
double lufs(double meanPower);

} // namespace tools
