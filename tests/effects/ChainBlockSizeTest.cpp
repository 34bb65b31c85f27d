// The same notes through the chain at different host block sizes give the same samples, although
// the audio loop skips the gated sections a whole block at a time once the instrument has been silent
// for their hold time: a skipped section moves on with time (its sweep, wow, glides, counters and
// write positions) by the frames it skipped.
#include "ChainRig.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace brondel;
using namespace effecttest;

namespace {

constexpr float kRate = 44100.0f;

// The audio loop's side of the chain, as it runs it: a control tick every 2.5 ms, the tail gates after
// each block, then the chain on the block. `sounding` says at which samples a voice sounds.
struct Loop {
    ChainRig rig;
    int tickLength = 0, samplesToTick = 0;
    int silenceCount = 0, effectsHold = 0, echoHold = 0;

    void start() {
        rig.start(kRate);
        tickLength = samplesToTick = static_cast<int>(kRate * 0.0025f + 0.5f);
        // As resume leaves them.
        silenceCount = 0;
        effectsHold = static_cast<int>(kRate * 2.0f);
        echoHold = rig.chain.echoTail();
    }

    void block(const float* in, const std::vector<bool>& sounding, int pos, int n, float* l, float* r) {
        std::vector<float> mix(in + pos, in + pos + n), low(static_cast<size_t>(n));
        bool voiceWasActive = false;
        for (int i = 0; i < n;) {
            const int len = std::min(n - i, samplesToTick);
            for (int k = i; k < i + len; ++k)
                voiceWasActive = voiceWasActive || sounding[static_cast<size_t>(pos + k)];
            i += len;
            samplesToTick -= len;
            if (samplesToTick == 0) {
                samplesToTick = tickLength;
                rig.chain.controlTick(false);
            }
        }
        bool skipEffects = false, skipEcho = false;
        if (voiceWasActive) {
            silenceCount = 0;
            effectsHold = static_cast<int>(kRate);
            echoHold = effectsHold + rig.chain.echoTail();
        } else {
            skipEffects = silenceCount >= effectsHold;
            skipEcho = silenceCount >= echoHold;
        }
        rig.chain.process(mix.data(), low.data(), l, r, n, kAllEffects, skipEffects, skipEcho, rig.params);
        silenceCount += n;
    }
};

// Two notes of a bass-like tone, the silence between them long enough for every gate to close, and
// changes to several sections while they are skipped (at a multiple of 4096 samples, where every
// block pattern below has a block start).
struct Notes {
    std::vector<float> signal;
    std::vector<bool> sounding;
    int secondNote = 0;
    int changeAt = 4096 * 37; // 3.4 s, with every section skipped
};

Notes twoNotes() {
    const int n = static_cast<int>(kRate * 7.0f);
    Notes notes;
    notes.signal.assign(static_cast<size_t>(n), 0.0f);
    notes.sounding.assign(static_cast<size_t>(n), false);
    notes.secondNote = static_cast<int>(kRate * 4.3f) + 17;
    const int starts[2] = {1000, notes.secondNote}, length = static_cast<int>(kRate * 1.2f);
    for (int s : starts)
        for (int i = 0; i < length; ++i) {
            const double t = i / kRate;
            const double env = std::min(1.0, t * 200.0) * std::exp(-2.0 * t);
            notes.signal[static_cast<size_t>(s + i)] = static_cast<float>(
                env * (0.5 * std::sin(kTwoPi * 55.0 * t) + 0.25 * std::sin(kTwoPi * 110.0 * t + 0.3) +
                       0.1 * std::sin(kTwoPi * 880.0 * t)));
            notes.sounding[static_cast<size_t>(s + i)] = true;
        }
    return notes;
}

ChainRig::Stereo render(const Notes& notes, float mode, const std::vector<int>& sizes) {
    platform::ScopedFlushToZero ftz;
    Loop loop;
    float* p = loop.rig.params;
    p[kParamPhaserStages] = mode;
    p[kParamPhaserRate] = 0.4f;
    p[kParamPhaserDepth] = 0.8f;
    p[kParamPhaserFeedback] = 0.5f;
    p[kParamPhaserFrequency] = 0.4f;
    p[kParamEchoTime] = 0.1f;
    p[kParamEchoStereo] = 0.1f;
    p[kParamEchoFeedback] = 0.5f;
    p[kParamEchoMode] = 0.6f; // with the tape's wow
    p[kParamEchoDryWet] = 0.4f;
    p[kParamOverdriveType] = 0.5f; // "Tube": its bias
    p[kParamOverdriveBoost] = 0.4f;
    p[kParamCompressorThreshold] = 0.6f;
    p[kParamCompressorRatio] = 0.5f;
    p[kParamCompressorRelease] = 1.0f; // 2.5 s: the gain still recovers when the section is skipped
    loop.start();
    const int n = static_cast<int>(notes.signal.size());
    ChainRig::Stereo out{std::vector<float>(static_cast<size_t>(n)),
                         std::vector<float>(static_cast<size_t>(n))};
    for (int pos = 0, k = 0; pos < n; ++k) {
        if (pos == notes.changeAt) {
            // Glides that run while the sections are skipped.
            loop.rig.set(kParamPhaserFeedback, 0.9f);
            loop.rig.set(kParamEchoTime, 0.15f);
            loop.rig.set(kParamEchoMode, 0.3f);
            loop.rig.set(kParamEqLow, 0.8f);
            loop.rig.set(kParamOverdriveBoost, 0.7f);
            loop.rig.set(kParamCompressorGain, 0.4f);
        }
        const int len = std::min(sizes[static_cast<size_t>(k) % sizes.size()], n - pos);
        loop.block(notes.signal.data(), notes.sounding, pos, len, out.l.data() + pos, out.r.data() + pos);
        pos += len;
    }
    return out;
}

double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(static_cast<double>(a[i]) - b[i]));
    return d;
}

// The energy of the difference against that of the reference, in dB.
double differenceDb(const ChainRig::Stereo& out, const ChainRig::Stereo& reference) {
    double difference = 0.0, signal = 0.0;
    for (size_t i = 0; i < out.l.size(); ++i) {
        const double dl = out.l[i] - reference.l[i], dr = out.r[i] - reference.r[i];
        difference += dl * dl + dr * dr;
        signal += static_cast<double>(reference.l[i]) * reference.l[i] +
                  static_cast<double>(reference.r[i]) * reference.r[i];
    }
    return 10.0 * std::log10(std::max(difference, 1e-30) / signal);
}

} // namespace

// Regression: skipped sections stood still (the sweeps above all), so the second note met them
// wherever the host's blocks had left them, and came out different by -48 dB (blocks of 64) to -13 dB
// in energy, by up to 0.7 against notes that peak near 1. What is left lies at the floor of the
// float sections' rounding and of the anti-denormal dither (the samples before a note that a block
// with the note processes from its start): a largest difference near 1e-4, -79 dB or less in energy.
TEST(MasterChainBlockSize, EverySectionOnGivesTheSameSamplesAtEveryBlockSize) {
    const Notes notes = twoNotes();
    // Blocks of one size, and of sizes that vary (4096 in each round of them).
    const std::vector<std::vector<int>> sizes = {{64}, {512}, {4096}, {1, 17, 256, 2999, 64, 5, 754}};
    for (float mode : {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f}) { // each modulation effect
        const auto reference = render(notes, mode, {32});
        ASSERT_GT(peak(reference.l.data(), static_cast<int>(reference.l.size())), 0.3f);
        for (const auto& s : sizes) {
            const auto out = render(notes, mode, s);
            const std::string what = "mode " + std::to_string(mode) + ", blocks of " + std::to_string(s[0]) +
                                     (s.size() > 1 ? " and more" : "");
            EXPECT_LT(largestDifference(out.l, reference.l), 1e-3) << what;
            EXPECT_LT(largestDifference(out.r, reference.r), 1e-3) << what;
            EXPECT_LT(differenceDb(out, reference), -70.0) << what;
        }
    }
}
