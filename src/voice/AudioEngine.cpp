// The voice engine: construction, host state, programs and parameters. The MIDI intake, note
// allocation, modulation, the control tick and the block loop each have a file of their own.
#include "voice/AudioEngine.h"

#include "effects/MasterChain.h"
#include "model/ProgramRecord.h"
#include "voice/EngineInternal.h"

#include <new>

#include <cmath>

namespace brondel {

using namespace engine_detail;

AudioEngine::AudioEngine(MasterChain& chain, EngineHost& host) : chain_(chain), host_(host) {
    pitchRatioTable();
    // Ready for the base's default rate, so that a host that renders before setting a rate gets sound
    // rather than a loop that cannot advance.
    const float coefficient = static_cast<float>(1.0 - std::pow(0.001, 1.0 / (0.08 * sampleRate_)));
    // The coefficient closes all but a thousandth of a gap in 0.08 s when applied once per sample.
    // At 44100 Hz that is 3528 samples and about 0.00196.
    for (Voice& v : voices_) v.gainCoefficient = coefficient;
    filterTable_.build(sampleRate_);
    // The same value setSampleRate works out for 44100 Hz: 110.25 + 0.5, truncated.
    tickLength_ = samplesToTick_ = 110;
    effectsHold_ = samples(2.0);
}

AudioEngine::~AudioEngine() {
    // The renderer's lanes may hold newer state than the voices, so it is written back before the
    // voices are dropped. dropVoice frees a slot but leaves the active list alone, hence the count
    // is reset after the loop. The ring is emptied last, once no voice can add to it.
    renderer_.flush();
    for (int i = 0; i < voiceCount_; ++i) dropVoice(*activeVoices_[i]);
    voiceCount_ = 0;
    releaseRing_.drainAll();
}

// ---- host state ----

void AudioEngine::setBlockSize(int frames) {
    mixBuffer_.reset();
    lowBandBuffer_.reset();
    blockSize_ = 0;
    if (frames <= 0) return;
    mixBuffer_.reset(new (std::nothrow) float[static_cast<std::size_t>(frames)]());
    lowBandBuffer_.reset(new (std::nothrow) float[static_cast<std::size_t>(frames)]());
    // The size is set only when both allocations succeeded. processBlock renders at most
    // blockSize_ frames, so a failed allocation or a size of zero gives silence instead of a write
    // through a null buffer.
    if (mixBuffer_ && lowBandBuffer_) blockSize_ = frames;
}

void AudioEngine::setSampleRate(float sampleRate) {
    // The negated comparison also turns away NaN, which a plain test for zero or less would let
    // through. A refused rate leaves the previous one in force.
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate)) return;
    renderer_.flush(); // the lanes hold the gain coefficient
    sampleRate_ = sampleRate;
    const float coefficient = static_cast<float>(1.0 - std::pow(0.001, 1.0 / (0.08 * sampleRate)));
    for (Voice& v : voices_) {
        v.gainCoefficient = coefficient;
        v.diskQueue = diskQueue_;
    }
    filterTable_.build(sampleRate);
    // 400 ticks a second are the 0.0025 s used below: 48000 Hz gives 120 samples per tick.
    controlRate_ = 400.0f;
    // Below 200 Hz the tick would round to 0 samples and the loop could not advance.
    tickLength_ = samplesToTick_ = truncClamp(sampleRate * 0.0025 + 0.5, 1, 1 << 24);
    controlTick(true);
}

// The queue is remembered as well as handed out, because setSampleRate gives it to every voice
// again.
void AudioEngine::setDiskQueue(StreamQueue* queue, StreamFactory* factory) {
    diskQueue_ = queue;
    for (Voice& v : voices_) v.diskQueue = queue;
    for (CZarnMultisample& l : layers_) l.setStreamFactory(factory);
}

void AudioEngine::resume() {
    lastTempo_ = -1.0;
    soundSetBusy.store(0, std::memory_order_relaxed);
    modWheel_ = 0;
    aftertouch_ = 0;
    sustainPedal_ = 0;
    renderer_.flush();
    for (int i = 0; i < voiceCount_; ++i) dropVoice(*activeVoices_[i]);
    voiceCount_ = 0;
    releaseRing_.drainAll();
    // A release posted by applyProgram has no voices left to act on.
    releaseAllPending_.store(false, std::memory_order_relaxed);
    store(pitchBendFactor_, 1.0f);
    noteSerial_ = 0;
    silenceCount_ = 0;
    // The ceiling equals the value at which processBlock stops counting silence, so the count can
    // reach even the longest hold. With the count at zero, the effects run for two seconds after a
    // resume even if no note is played.
    effectsHold_ = truncClamp(sampleRate_ * 2.0, 0, 0x3FFFFFFF);
    echoHold_ = chain_.echoTail();
    // The mask 0x3F0 covers the ramp and modulation bits only; a waiting resonance, LFO timing or
    // filter type change stays posted.
    clearFlags(kUpdateRamps);
    const float cutoff = param(kParamCutoff);
    // Present value and target start out equal, so the cutoff does not glide from where it stood
    // before the resume.
    store(cutoffNow_, cutoff);
    store(cutoffTarget_, cutoff);
    noteStackLength_ = 0;
    updateModTargets(true);
    controlTick(true);
}

void AudioEngine::idle() {
    releaseRing_.drain();
}

// ---- programs and parameters ----

void AudioEngine::setCurrentProgram(const ProgramRecord* program) {
    // The release store pairs with the acquire loads in param, applyProgram and processBlock: a
    // thread that sees the new pointer also sees what was written to the record before this call.
    // The converted settings do not change until applyProgram runs.
    program_.store(program, std::memory_order_release);
}

float AudioEngine::param(int index) const {
    const ProgramRecord* p = program_.load(std::memory_order_acquire);
    // Before the first program is set, the parameter table's default stands in, so resume can run
    // without one.
    return p ? readParam(p->params, index) : kParamInfo[index].defaultValue;
}

void AudioEngine::applyProgram() {
    const ProgramRecord* p = program_.load(std::memory_order_acquire);
    if (!p) return;
    for (int i = 0; i <= kParamLevel; ++i) {
        // Cutoff is left out because parameterChanged would make the bare value the ramp target;
        // below it becomes the base for updateModTargets instead. The other three have no case of
        // their own there.
        if (i == kParamFilterActive || i == kParamCutoff || i == kParamAmpKeyRate || i == kParamFilterKeyRate)
            continue;
        parameterChanged(i, readParam(p->params, i));
    }
    store(settings_.cutoffValue, param(kParamCutoff));
    // The voices keep their filter type and resonance: they are all being released.
    clearFlags(kUpdateFilterTypeLow | kUpdateFilterTypeHigh | kUpdateResonance);

    store(lfoFilterDepth_, cube(bipolar(param(kParamLfoFilter))));
    store(lfoGateDepth_, param(kParamLfoAmp));
    store(lfoPitchDepth_, cube(bipolar(param(kParamLfoPitch))));
    store(modBaseCutoff_, param(kParamCutoff));
    updateModTargets(false);
    setFlags(kUpdateLfoTiming | kUpdateCutoffRamp | kUpdateLfoFilterRamp | kUpdateNoWork |
             kUpdateLfoPitchRamp);
    polyLimit_.store(conv::polyLimit(param(kParamMaxPoly), polyLimit_.load(std::memory_order_relaxed)),
                     std::memory_order_relaxed);
    // The audio thread releases every sounding voice at the start of its next block.
    releaseAllPending_.store(true, std::memory_order_release);
}

// Converts a value once, on the calling thread, so that note starts and ticks read finished
// settings. Work that concerns sounding voices or ramps is only flagged here and waits for the
// control tick.
void AudioEngine::parameterChanged(int index, float v) {
    auto& s = settings_;
    switch (index) {
    case kParamAA:
        store(s.ampAttack, conv::envelopeMs(v));
        break;
    case kParamAD:
        store(s.ampDecay, conv::envelopeMs(v));
        break;
    case kParamAS:
        store(s.ampSustain, v);
        break;
    case kParamAR:
        store(s.ampRelease, conv::envelopeMs(v));
        break;
    case kParamAmpKeytrack:
        store(s.ampKeytrack, v);
        break;
    case kParamAmpSense:
        store(s.ampSense, v);
        break;
    case kParamTuneCoarse:
        // Rounds to 25 steps around zero: 0 gives -12, 0.5 gives 0 and 1 gives 12.
        s.transpose.store(truncClamp(v * 24.0 + 0.5, 0, 24) - 12, std::memory_order_relaxed);
        break;
    case kParamTuneFine:
        // Rounds to 101 steps around zero: 0.25 gives 25.5, truncated to 25, and so -25.
        s.fineTune.store(truncClamp(v * 100.0 + 0.5, 0, 100) - 50, std::memory_order_relaxed);
        break;
    case kParamFA:
        store(s.fltAttack, conv::envelopeMs(v));
        break;
    case kParamFD:
        store(s.fltDecay, conv::envelopeMs(v));
        break;
    case kParamFS:
        store(s.fltSustain, v);
        break;
    case kParamFR:
        store(s.fltRelease, conv::envelopeMs(v));
        break;
    case kParamFilterType: {
        // Values below 0.25 choose type 0, those from 0.75 up type 2, and the rest type 1.
        const std::int32_t type = truncClamp(v * 2.0 + 0.5, 0, 2);
        s.filterType.store(type, std::memory_order_relaxed);
        static const std::uint32_t bits[3] = {kUpdateFilterTypeLow, kUpdateFilterTypeHigh,
                                              kUpdateFilterTypeLow | kUpdateFilterTypeHigh};
        setFlags(bits[type]);
        break;
    }
    case kParamFilterEnv:
        // Spreads 0 to 1 over -1 to 1, so 0.5 means no envelope effect and 0.25 gives -0.5.
        store(s.filterEnvAmount, 2.0f * v - 1.0f);
        break;
    case kParamFilterSense:
        store(s.filterSense, v);
        break;
    case kParamFilterKeytrack:
        store(s.filterKeytrack, v);
        break;
    case kParamCutoff:
        // The wheel and aftertouch terms come back with the next recomputation of the targets.
        store(modBaseCutoff_, v);
        store(cutoffTarget_, v);
        setFlags(kUpdateCutoffRamp);
        break;
    case kParamReso:
        store(s.resonance, v);
        setFlags(kUpdateResonance);
        break;
    case kParamLevel:
        store(s.level, v);
        break;
    case kParamLfoRate:
    case kParamLfoRateSync:
    case kParamLfoDelay:
    case kParamLfoDelaySync:
    case kParamLfoAttack:
        // The value is not passed on, so the program record must already hold it when the tick
        // works out the timing.
        setFlags(kUpdateLfoTiming);
        break;
    case kParamMaxPoly:
        polyLimit_.store(conv::polyLimit(v, polyLimit_.load(std::memory_order_relaxed)),
                         std::memory_order_relaxed);
        break;
    default:
        // The test relies on the numbering: an index placed between these two also recomputes the
        // targets. Here too the new value has to be in the program record before the call.
        if (index >= kParamLfoPitch && index <= kParamATLfoAmp) updateModTargets(false);
        break;
    }
}

} // namespace brondel
