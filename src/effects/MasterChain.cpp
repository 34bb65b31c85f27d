/*
 * Runs the mono voice sum through a series of effect engines and writes two output channels.
 * Parameter calls check a value, store it in an atomic slot and set a dirty bit or a request bit.
 * Impl::drain later takes those bits, hands the values to the engines and then performs the
 * resets; process does this before it renders a block. The signal stays in the mono buffer until
 * the modulation effect or the echo makes it stereo. Meter readings travel the other way, through
 * atomics that the take calls read and reset.
 */
#include "effects/MasterChain.h"

#include "dsp/Dither.h"
#include "effects/Cabinet.h"
#include "effects/Chorus.h"
#include "effects/Compressor.h"
#include "effects/Crossover.h"
#include "effects/Distortion.h"
#include "effects/Echo.h"
#include "effects/Equaliser.h"
#include "effects/KivFlanger.h"
#include "effects/Limiter.h"
#include "effects/MasterGain.h"
#include "effects/Phaser.h"
#include "model/Parameters.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace brondel {

namespace {

// Work the parameter path asks of the audio thread besides new values.
enum Request : std::uint32_t {
    kClearDistortion = 1u << 0,
    kResetPhaser = 1u << 1,
    kResetChorus = 1u << 2,
    kResetFlanger = 1u << 3,
    kClearEcho = 1u << 4,
    kResetLimiter = 1u << 5,
};

// An index missing from this table is ignored by parameterChanged, and drain applies the waiting
// values in the order given here.
constexpr int kEffectParams[] = {
    kParamAmpliType,
    kParamAmpliSize,
    kParamEqLow,
    kParamEqMid,
    kParamEqMidFreq,
    kParamEqHigh,
    kParamCompressorThreshold,
    kParamCompressorGain,
    kParamCompressorRatio,
    kParamCompressorAttack,
    kParamCompressorRelease,
    kParamOverdriveType,
    kParamOverdriveBoost,
    kParamMasterOutput,
    kParamFxCrossover,
    kParamPhaserStages,
    kParamPhaserFrequency,
    kParamPhaserDepth,
    kParamPhaserRate,
    kParamPhaserFeedback,
    kParamEchoTime,
    kParamEchoSync,
    kParamEchoStereo,
    kParamEchoFeedback,
    kParamEchoMode,
    kParamEchoDryWet,
};

bool isEffectParam(int index) {
    return std::find(std::begin(kEffectParams), std::end(kEffectParams), index) != std::end(kEffectParams);
}

// The index of a choice of n from v, or -1 when it falls outside the table.
int choiceIndex(float v, int n) {
    // Rounds to the nearest choice: with n = 6, v = 0.4 gives 2.5 and so index 2, while v = 1.2
    // gives 6.5 and is refused. The test below is written so that a NaN fails it before the cast.
    const float x = v * static_cast<float>(n - 1) + 0.5f;
    if (!(x >= 0.0f && x < static_cast<float>(n))) return -1;
    return static_cast<int>(x);
}

// What the effects receive for a value the host sent: false when it changes nothing.
bool acceptValue(int index, float value, float& out) {
    if (!std::isfinite(value)) return false;
    switch (index) {
    case kParamOverdriveType: // choice of 3
        if (choiceIndex(value, 3) < 0) return false;
        break;
    case kParamPhaserStages: // choice of 6
    case kParamEchoSync:
        // The index is tested on the raw value, before the clamp at the end. With 6 choices, -0.05
        // still rounds to index 0 and is passed on as 0, but 1.2 is dropped instead of becoming
        // the last choice.
        if (choiceIndex(value, 6) < 0) return false;
        break;
    case kParamAmpliType: // a switch and a table with its own fallback: passed as they are
    case kParamAmpliSize:
        out = value;
        return true;
    default:
        break;
    }
    out = std::clamp(value, 0.0f, 1.0f);
    return true;
}

int speakerInchesOf(float v) {
    // The size arrives without a clamp, so its range is tested before the lookup. Outside -1..2
    // the result is 10, which drain scales to 1.0.
    return v >= -1.0f && v <= 2.0f ? conv::speakerInches(v) : 10;
}

} // namespace

struct MasterChain::Impl {
    Compressor compressor;
    Distortion distortion;
    Equaliser equaliser;
    Cabinet cabinet;
    Crossover crossover;
    Phaser phaser;
    Chorus chorus;
    KivFlanger flanger;
    Echo echo;
    MasterGain master;
    Limiter limiter;

    float effectRate = 44100.0f;
    std::uint32_t noiseSeed = 6;
    int modulationMode = 0; // the last valid "Pha.Mode" choice

    // Hand-over from the parameter path: the latest value of each index, a bit per index that still
    // has to be applied, and the requests.
    std::atomic<float> pending[kNumParams];
    // Three words give 96 bits: index 83 is bit 19 of word 2. More than 96 parameters would need
    // more words here and in drain.
    std::atomic<std::uint32_t> dirty[3] = {};
    std::atomic<std::uint32_t> requests{0};

    std::atomic<float> peak{0.0f};
    std::atomic<float> meterLevel{0.0f}, meterOutput{0.0f}, meterGain{1.0f};

    Impl() {
        for (int i = 0; i < kNumParams; ++i)
            pending[i].store(kParamInfo[i].defaultValue, std::memory_order_relaxed);
        flanger.init(1, 2, effectRate);
    }

    void post(int index, float v) {
        // The value is stored before its bit, and the release pairs with the acquire in drain, so
        // a drain that sees the bit also sees this value or a newer one. Of several posts of one
        // index between two drains, only the last counts.
        pending[index].store(v, std::memory_order_relaxed);
        dirty[index / 32].fetch_or(1u << (index % 32), std::memory_order_release);
    }
    void request(std::uint32_t r) { requests.fetch_or(r, std::memory_order_release); }
    bool isDirty(int index) const {
        return (dirty[index / 32].load(std::memory_order_relaxed) & (1u << (index % 32))) != 0;
    }
    float value(int index) const { return pending[index].load(std::memory_order_relaxed); }

    // Audio thread (or the host stopped): everything posted so far reaches the engines.
    void drain() {
        std::uint32_t bits[3];
        bool any = false;
        for (int w = 0; w < 3; ++w) {
            // Takes and clears the bits in one step. A post that arrives later sets its bit again,
            // so the next drain applies it even if this one already read the new value.
            bits[w] = dirty[w].exchange(0, std::memory_order_acquire);
            any = any || bits[w] != 0;
        }
        if (any) {
            auto has = [&](int i) { return (bits[i / 32] & (1u << (i % 32))) != 0; };
            // The curve needs threshold and ratio together, and the cabinet needs type and size,
            // so a change of either one hands over both, once per drain. The loop below passes
            // these four to apply, which ignores them.
            if (has(kParamCompressorThreshold) || has(kParamCompressorRatio))
                compressor.setCurve(value(kParamCompressorThreshold), value(kParamCompressorRatio));
            if (has(kParamAmpliType) || has(kParamAmpliSize))
                cabinet.configure(value(kParamAmpliType) >= 0.5f,
                                  speakerInchesOf(value(kParamAmpliSize)) * 0.1f, effectRate);
            for (int i : kEffectParams)
                if (has(i)) apply(i, value(i));
        }
        // Resets come after the values, so an engine that gets both in this drain is cleared with
        // its new settings in place.
        const std::uint32_t r = requests.exchange(0, std::memory_order_acquire);
        if (r) perform(r);
    }

    void apply(int index, float v) {
        switch (index) {
        case kParamEqLow:
            equaliser.setGain(Equaliser::kLow, v);
            break;
        case kParamEqMid:
            equaliser.setGain(Equaliser::kMid, v);
            break;
        case kParamEqHigh:
            equaliser.setGain(Equaliser::kHigh, v);
            break;
        case kParamEqMidFreq:
            equaliser.setMidFrequency(v);
            break;
        case kParamCompressorGain:
            compressor.setMakeupGain(v);
            break;
        case kParamCompressorAttack:
            compressor.setAttack(v, effectRate);
            break;
        case kParamCompressorRelease:
            compressor.setRelease(v, effectRate);
            break;
        case kParamOverdriveType:
            distortion.setMode(v);
            break;
        case kParamOverdriveBoost:
            distortion.setBoost(v);
            break;
        case kParamMasterOutput:
            master.setTarget(MasterGain::gainOf(v));
            break;
        case kParamFxCrossover:
            crossover.setTarget(Crossover::cornerOf(v));
            break;
        case kParamPhaserStages: {
            // Each engine has two of the six choices: 0 and 1 are phaser modes, 2 and 3 become
            // chorus modes 0 and 1, 4 and 5 set the flanger's stereo parameter to 0 and 1. For
            // example, v = 0.6 gives 3.5, so index 3 and chorus mode 1.
            const int m = choiceIndex(v, 6);
            if (m <= 1)
                phaser.setMode(m);
            else if (m <= 3)
                chorus.setMode(m - 2);
            else
                flanger.setFlangerParam(KivFlanger::kStereo, m == 4 ? 0.0f : 1.0f);
            break;
        }
        case kParamPhaserFrequency:
            // This knob and the three after it feed all three modulation engines, whichever one is
            // playing, so a change of mode finds the new engine up to date. The chorus takes the
            // frequency as its mix.
            phaser.setFreq(v);
            flanger.setFlangerParam(KivFlanger::kFrequency, v);
            chorus.setMix(v);
            break;
        case kParamPhaserDepth:
            phaser.setDepth(v);
            flanger.setFlangerParam(KivFlanger::kDepth, v);
            chorus.setDepth(v);
            break;
        case kParamPhaserRate:
            phaser.setRate(v);
            flanger.setFlangerParam(KivFlanger::kRate, v);
            chorus.setRate(v);
            break;
        case kParamPhaserFeedback:
            phaser.setFeedback(v);
            flanger.setFlangerParam(KivFlanger::kFeedback, v);
            chorus.setCross(v);
            break;
        case kParamEchoTime:
            echo.setTime(v);
            break;
        case kParamEchoSync:
            echo.setSync(v);
            break;
        case kParamEchoStereo:
            echo.setSpread(v);
            break;
        case kParamEchoFeedback:
            echo.setRegen(v);
            break;
        case kParamEchoMode:
            echo.setTone(v);
            break;
        case kParamEchoDryWet:
            echo.setWet(v);
            break;
        default:
            break; // handled together above (curve, cabinet)
        }
    }

    void perform(std::uint32_t r) {
        if (r & kClearDistortion) distortion.clearState();
        if (r & kResetPhaser) phaser.reset();
        if (r & kResetChorus) chorus.reset();
        if (r & kResetFlanger) {
            flanger.reset();
            flanger.deactivate();
        }
        if (r & kClearEcho) echo.clear();
        if (r & kResetLimiter) limiter.reset();
    }

    void postFrom(const float* params) {
        for (int i : kEffectParams) {
            float v;
            if (acceptValue(i, readParam(params, i), v)) post(i, v);
        }
    }
};

MasterChain::MasterChain() : impl_(std::make_unique<Impl>()) {
    // The engines start with the default program's settings; the master gain stays at unity until a
    // program or resume sets it.
    for (int i : kEffectParams)
        if (i != kParamMasterOutput) impl_->post(i, kParamInfo[i].defaultValue);
    impl_->drain();
}

// Defaulted here and not in the header, because unique_ptr can delete Impl only where the type is
// complete.
MasterChain::~MasterChain() = default;

void MasterChain::setSampleRate(float sampleRate, const float* params) {
    Impl& s = *impl_;
    if (sampleRate > 0.0f && std::isfinite(sampleRate)) s.master.setStep(sampleRate);
    if (!(sampleRate >= kMinRate && sampleRate <= kMaxRate)) return;
    // The phaser tests the same limits, so it accepts a rate that got this far. The true makes it
    // keep its parameters while it rebuilds its table and clears its filter state.
    if (!s.phaser.prepare(sampleRate, true)) return;
    s.drain();
    s.effectRate = sampleRate;
    s.flanger.setSampleRate(sampleRate);
    s.distortion.prepare(sampleRate);
    s.chorus.prepare(sampleRate, true);
    s.echo.prepare(sampleRate, true);
    s.limiter.prepare(sampleRate);
    s.equaliser.prepare(sampleRate);
    float corner = s.crossover.target;
    const float v = readParam(params, kParamFxCrossover);
    if (std::isfinite(v)) corner = Crossover::cornerOf(std::clamp(v, 0.0f, 1.0f));
    s.crossover.setCorner(corner, sampleRate);
    s.crossover.tick(true);
}

void MasterChain::resume(const float* params) {
    Impl& s = *impl_;
    s.drain();
    const float v = readParam(params, kParamMasterOutput);
    // The target is written directly and settle copies it to the gain, so the first block starts
    // at the program's level without a ramp.
    if (std::isfinite(v)) s.master.gainTarget = MasterGain::gainOf(std::clamp(v, 0.0f, 1.0f));
    s.master.settle();
    s.peak.store(0.0f, std::memory_order_relaxed);
    s.phaser.reset();
    s.chorus.reset();
    s.echo.clear();
    s.cabinet.clear();
    s.flanger.reset();
    s.flanger.deactivate();
}

void MasterChain::applyProgram(const float* params) {
    impl_->postFrom(params);
    impl_->request(kClearDistortion | kResetPhaser | kResetChorus | kClearEcho);
}

void MasterChain::parameterChanged(int index, float value) {
    // Some settings stop here because process reads them from params itself, such as the
    // compressor's position and the VU switch.
    if (index < 0 || index >= kNumParams || !isEffectParam(index)) return;
    float v;
    if (acceptValue(index, value, v)) impl_->post(index, v);
}

void MasterChain::resetModulation() {
    impl_->request(kResetPhaser | kResetFlanger | kResetChorus);
}
void MasterChain::resetEcho() {
    impl_->request(kClearEcho);
}
void MasterChain::resetLimiter() {
    impl_->request(kResetLimiter);
}

void MasterChain::controlTick(bool init) {
    impl_->crossover.tick(init);
}

bool MasterChain::echoSyncPending() const {
    // A time or sync change still waiting in the dirty bits counts as pending too, because the
    // echo has not received it yet. For the same reason echoTempoSync drains before it passes the
    // tempo on.
    return impl_->echo.syncPending || impl_->isDirty(kParamEchoTime) || impl_->isDirty(kParamEchoSync);
}

void MasterChain::echoTempoSync(double tempo) {
    impl_->drain();
    impl_->echo.tempoSync(tempo);
}

std::int32_t MasterChain::echoTail() const {
    return impl_->echo.tail();
}

void MasterChain::process(float* mix, float* lowBand, float* outL, float* outR, int frames,
                          std::uint32_t sectionEnables, bool skipEffects, bool skipEcho,
                          const float* params) {
    if (frames <= 0) return;
    Impl& s = *impl_;
    s.drain();
    const auto gated = [&](std::uint32_t bit) { return (sectionEnables & bit) != 0 && !skipEffects; };
    const bool compressorAfterEq = readParam(params, kParamCompPostEq) >= 0.5f;
    // The mode comes from params and not from the drain. A value outside the table gives -1, and
    // the last valid mode plays on.
    const int m = choiceIndex(readParam(params, kParamPhaserStages), 6);
    if (m >= 0) s.modulationMode = m;

    const auto compress = [&] {
        s.compressor.resetReadings();
        s.compressor.process(mix, frames);
        const CompressorReadings r = s.compressor.readings();
        s.meterLevel.store(r.level, std::memory_order_relaxed);
        s.meterOutput.store(r.output, std::memory_order_relaxed);
        s.meterGain.store(r.lowestGain, std::memory_order_relaxed);
    };

    // A section the loop skips (silent past its hold time) still moves on with time: its sweeps,
    // glides and counters advance by the skipped frames, so that what it plays next does not depend
    // on how the host cut the silence into blocks.
    const auto skipped = [&](std::uint32_t bit) { return (sectionEnables & bit) != 0 && skipEffects; };
    if (skipped(kSectionCompressor)) s.compressor.skip(frames);
    if (skipped(kSectionDistortion)) s.distortion.skip(frames);
    if (skipped(kSectionEqualiser)) s.equaliser.skip(frames);
    if (skipped(kSectionModulation)) {
        // The crossover uses this seed when the section plays, so the seed moves on by the skipped
        // frames to stay in step with time.
        s.noiseSeed = ditherAfter(s.noiseSeed, static_cast<std::uint64_t>(frames));
        if (s.modulationMode <= 1)
            s.phaser.skip(frames);
        else if (s.modulationMode <= 3)
            s.chorus.skip(frames);
        else
            s.flanger.skip(frames);
    }
    if ((sectionEnables & kSectionEcho) && skipEcho) s.echo.skip(frames);

    // The conditions of the two compress calls exclude each other, so the compressor runs at most
    // once per block.
    if (gated(kSectionCompressor) && !compressorAfterEq) compress();
    if (gated(kSectionDistortion)) s.distortion.process(mix, frames);
    if (gated(kSectionEqualiser)) s.equaliser.process(mix, frames);
    if (gated(kSectionCompressor) && compressorAfterEq) compress();
    if (gated(kSectionAmplifier)) s.cabinet.process(mix, frames);

    // Tells the stages below where the signal is: false means still in mix, true means in outL and
    // outR.
    bool stereo = false;
    if (gated(kSectionModulation)) {
        // The low part goes to lowBand, so the modulation works only on what is left in mix. The
        // loop after the switch adds the low part back equally to both sides.
        s.crossover.process(mix, lowBand, frames, s.noiseSeed);
        switch (s.modulationMode) {
        case 0:
        case 1:
            s.phaser.process(mix, outL, outR, frames);
            break;
        case 2:
        case 3:
            s.chorus.process(mix, outL, outR, frames);
            break;
        default: {
            const float* inputs[1] = {mix};
            float* outputs[2] = {outL, outR};
            s.flanger.process(inputs, outputs, frames);
            break;
        }
        }
        for (int i = 0; i < frames; ++i) {
            outL[i] += lowBand[i];
            outR[i] += lowBand[i];
        }
        stereo = true;
    }

    if ((sectionEnables & kSectionEcho) && !skipEcho) {
        if (stereo)
            s.echo.process(outL, outR, outL, outR, frames);
        else
            s.echo.process(mix, nullptr, outL, outR, frames);
        stereo = true;
    }

    if (stereo) {
        s.master.process(outL, outR, frames);
    } else {
        // One pass over mix followed by two copies moves the gain ramp one step per frame, as the
        // stereo overload does. Running the mono overload on both outputs would move it twice.
        s.master.process(mix, frames);
        std::copy(mix, mix + frames, outL);
        std::copy(mix, mix + frames, outR);
    }

    // The limiter comes after the master gain and ignores skipEffects, so only its own bit decides
    // whether it runs.
    if (sectionEnables & kSectionLimiter) s.limiter.process(outL, outR, frames);

    if (readParam(params, kParamMasterVu) >= 0.5f) {
        float blockPeak = 0.0f;
        for (int i = 0; i < frames; ++i)
            blockPeak = std::max(blockPeak, std::max(std::fabs(outL[i]), std::fabs(outR[i])));
        if (blockPeak > s.peak.load(std::memory_order_relaxed))
            s.peak.store(blockPeak, std::memory_order_relaxed);
    }
}

float MasterChain::takePeak() {
    return impl_->peak.exchange(0.0f, std::memory_order_relaxed);
}

CompressorReadings MasterChain::takeCompressorReadings() {
    Impl& s = *impl_;
    CompressorReadings r;
    // These are separate exchanges, so a block that finishes in between can make the readings come
    // from two blocks. The gain returns to 1 and not 0 because it holds a lowest gain.
    r.level = r.levelCopy = s.meterLevel.exchange(0.0f, std::memory_order_relaxed);
    r.output = s.meterOutput.exchange(0.0f, std::memory_order_relaxed);
    r.lowestGain = s.meterGain.exchange(1.0f, std::memory_order_relaxed);
    return r;
}

float MasterChain::effectSampleRate() const {
    return impl_->effectRate;
}

} // namespace brondel
