#include "voice/AudioEngine.h"

#include "effects/MasterChain.h"
#include "library/StreamInterfaces.h"
#include "model/ProgramRecord.h"
#include "model/ControllerMap.h"
#include "voice/VoiceRender.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

namespace brondel {

namespace {

constexpr std::uint32_t kStolenSerial = 0xFFFFFFFFu;

// Entry i = 2^((i - 2048) / 2048): the LFO's pitch ratio without an exponential per tick.
const float* pitchRatioTable() {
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

float equalTemperedFrequency(int key) {
    return static_cast<float>(440.0 * std::pow(2.0, (key - 69) / 12.0));
}

void store(std::atomic<float>& a, float v) {
    a.store(v, std::memory_order_relaxed);
}
float load(const std::atomic<float>& a) {
    return a.load(std::memory_order_relaxed);
}

} // namespace

AudioEngine::AudioEngine(MasterChain& chain, EngineHost& host) : chain_(chain), host_(host) {
    pitchRatioTable();
    // Ready for the base's default rate, so that a host that renders before setting a rate gets sound
    // rather than a loop that cannot advance.
    const float coefficient = static_cast<float>(1.0 - std::pow(0.001, 1.0 / (0.08 * sampleRate_)));
    for (Voice& v : voices_) v.gainCoefficient = coefficient;
    filterTable_.build(sampleRate_);
    tickLength_ = samplesToTick_ = 110;
    effectsHold_ = samples(2.0);
}

AudioEngine::~AudioEngine() {
    for (int i = 0; i < voiceCount_; ++i) dropVoice(*activeVoices_[i]);
    voiceCount_ = 0;
    releaseRing_.drainAll();
    delete[] mixBuffer_;
    delete[] lowBandBuffer_;
}

// ---- host state ----

void AudioEngine::setBlockSize(int frames) {
    delete[] mixBuffer_;
    delete[] lowBandBuffer_;
    mixBuffer_ = lowBandBuffer_ = nullptr;
    blockSize_ = 0;
    if (frames <= 0) return;
    mixBuffer_ = new (std::nothrow) float[static_cast<std::size_t>(frames)]();
    lowBandBuffer_ = new (std::nothrow) float[static_cast<std::size_t>(frames)]();
    if (mixBuffer_ && lowBandBuffer_) blockSize_ = frames;
}

void AudioEngine::setSampleRate(float sampleRate) {
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate)) return;
    sampleRate_ = sampleRate;
    const float coefficient = static_cast<float>(1.0 - std::pow(0.001, 1.0 / (0.08 * sampleRate)));
    for (Voice& v : voices_) {
        v.gainCoefficient = coefficient;
        v.diskQueue = diskQueue_;
    }
    filterTable_.build(sampleRate);
    controlRate_ = 400.0f;
    // Below 200 Hz the tick would round to 0 samples and the loop could not advance.
    tickLength_ = samplesToTick_ = truncClamp(sampleRate * 0.0025 + 0.5, 1, 1 << 24);
    controlTick(true);
}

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
    for (int i = 0; i < voiceCount_; ++i) dropVoice(*activeVoices_[i]);
    voiceCount_ = 0;
    releaseRing_.drainAll();
    releaseAllPending_.store(false, std::memory_order_relaxed);
    store(pitchBendFactor_, 1.0f);
    noteSerial_ = 0;
    silenceCount_ = 0;
    effectsHold_ = truncClamp(sampleRate_ * 2.0, 0, 0x3FFFFFFF);
    echoHold_ = chain_.echoTail();
    clearFlags(kUpdateRamps);
    const float cutoff = param(kParamCutoff);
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
    program_.store(program, std::memory_order_release);
}

float AudioEngine::param(int index) const {
    const ProgramRecord* p = program_.load(std::memory_order_acquire);
    return p ? readParam(p->params, index) : kParamInfo[index].defaultValue;
}

void AudioEngine::applyProgram() {
    const ProgramRecord* p = program_.load(std::memory_order_acquire);
    if (!p) return;
    for (int i = 0; i <= kParamLevel; ++i) {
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
    setFlags(0x2270);
    polyLimit_.store(conv::polyLimit(param(kParamMaxPoly), polyLimit_.load(std::memory_order_relaxed)),
                     std::memory_order_relaxed);
    // The audio thread releases every sounding voice at the start of its next block.
    releaseAllPending_.store(true, std::memory_order_release);
}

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
        s.transpose.store(truncClamp(v * 24.0 + 0.5, 0, 24) - 12, std::memory_order_relaxed);
        break;
    case kParamTuneFine:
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
        const std::int32_t type = truncClamp(v * 2.0 + 0.5, 0, 2);
        s.filterType.store(type, std::memory_order_relaxed);
        static const std::uint32_t bits[3] = {kUpdateFilterTypeLow, kUpdateFilterTypeHigh,
                                              kUpdateFilterTypeLow | kUpdateFilterTypeHigh};
        setFlags(bits[type]);
        break;
    }
    case kParamFilterEnv:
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
        setFlags(kUpdateLfoTiming);
        break;
    case kParamMaxPoly:
        polyLimit_.store(conv::polyLimit(v, polyLimit_.load(std::memory_order_relaxed)),
                         std::memory_order_relaxed);
        break;
    default:
        if (index >= kParamLfoPitch && index <= kParamATLfoAmp) updateModTargets(false);
        break;
    }
}

// ---- MIDI ----

void AudioEngine::processEvents(const MidiMessage* messages, int count) {
    queue_.clear();
    for (int i = 0; i < count; ++i) queue_.addEvent(messages[i].deltaFrames, messages[i].bytes);
    queue_.sort();
}

void AudioEngine::dispatch(const MidiQueueEntry& e) {
    switch (e.kind) {
    case MidiQueueEntry::kNoteOn:
        noteOn(e.channel, e.data1, e.data2);
        break;
    case MidiQueueEntry::kNoteOff:
        noteOff(e.channel, e.data1, e.data2);
        break;
    case MidiQueueEntry::kController:
        controlChange(e.channel, e.data1, e.data2);
        break;
    case MidiQueueEntry::kPitchBend:
        pitchBend(e.channel, e.data1, e.data2);
        break;
    case MidiQueueEntry::kChannelPressure:
        channelPressure(e.channel, e.data1, e.data2);
        break;
    default:
        break;
    }
}

void AudioEngine::controlChange(int, int controller, int value) {
    switch (controller) {
    case 1:
        if (value != modWheel_.load(std::memory_order_relaxed)) {
            modWheel_.store(static_cast<std::uint8_t>(value), std::memory_order_relaxed);
            setFlags(kUpdateModTargets);
        }
        return;
    case 64:
        sustainPedal_.store(static_cast<std::uint8_t>(value), std::memory_order_relaxed);
        if (value < 64) {
            for (int i = 0; i < voiceCount_; ++i) {
                Voice& v = *activeVoices_[i];
                if (v.voiceFlags & Voice::kSustained) {
                    v.voiceFlags &= ~Voice::kSustained;
                    releaseEnvelopes(v);
                }
            }
        }
        return;
    case 123:
        for (int i = 0; i < voiceCount_; ++i) releaseEnvelopes(*activeVoices_[i]);
        return;
    case 120: {
        const std::int32_t n = std::max(1, samples(0.02));
        for (int i = 0; i < voiceCount_; ++i) releaseVoice(*activeVoices_[i], n);
        return;
    }
    default:
        break;
    }
    // The controller map: every entry of this controller, in table order. The controller is read
    // before the parameter, matching the order in which entries are written.
    for (ccMapEntry& entry : ccMap) {
        if (entry.controller.load(std::memory_order_acquire) != controller) continue;
        const std::int32_t index = entry.parameter.load(std::memory_order_relaxed);
        if (index < 0 || index >= kNumParams) continue;
        if (index >= kParamKeySwitch1 && index <= kParamKeySwitch4) {
            host_.engineSetParameter(kParamActiveLayer, static_cast<float>(index - kParamKeySwitch1) / 3.0f);
        } else {
            const float v = static_cast<float>(value) / 127.0f;
            host_.engineSetParameter(index, v);
            host_.engineEditorFollow(index, v);
        }
    }
}

void AudioEngine::pitchBend(int, int lsb, int msb) {
    const int range = truncClamp(param(kParamPbRange) * 12.0 + 0.5, 0, 12);
    const int v = lsb + 128 * msb;
    store(pitchBendTarget_, static_cast<float>(std::pow(2.0, (2.0 * range * (v / 16383.0 - 0.5)) / 12.0)));
    setFlags(kUpdatePitchBendRamp);
}

void AudioEngine::channelPressure(int, int pressure, int) {
    if (pressure != aftertouch_.load(std::memory_order_relaxed)) {
        aftertouch_.store(static_cast<std::uint8_t>(pressure), std::memory_order_relaxed);
        setFlags(kUpdateModTargets);
    }
}

// ---- notes ----

void AudioEngine::pushNote(int key) {
    if (noteStackLength_ < 64) noteStack_[noteStackLength_++] = static_cast<std::int8_t>(key);
}

void AudioEngine::removeNote(int key) {
    int kept = 0;
    for (int i = 0; i < noteStackLength_; ++i)
        if (noteStack_[i] != key) noteStack_[kept++] = noteStack_[i];
    noteStackLength_ = kept;
}

int AudioEngine::activeLayerIndex() const {
    return truncClamp(param(kParamActiveLayer) * 3.0 + 0.5, 0, 3);
}

float AudioEngine::keyFrequency(int key) const {
    const ProgramRecord* p = program_.load(std::memory_order_acquire);
    auto entry = [p](int k) {
        float f = p ? readParam(p->keyFrequencies, k) : equalTemperedFrequency(k);
        return (f > 0.0f && std::isfinite(f)) ? f : equalTemperedFrequency(k);
    };
    // A transposed key beyond the table goes on from its last entry in semitones.
    if (key > 127) return static_cast<float>(entry(127) * std::pow(2.0, (key - 127) / 12.0));
    if (key < 0) return static_cast<float>(entry(0) * std::pow(2.0, key / 12.0));
    return entry(key);
}

std::int32_t AudioEngine::samples(double seconds) const {
    return truncClamp(static_cast<double>(sampleRate_) * seconds, 0, 0x3FFFFFFF);
}

std::int32_t AudioEngine::glideLength() const {
    const float g = param(kParamGlide);
    const std::int32_t samples = truncClamp(static_cast<double>(g) * g * sampleRate_, 0, 1 << 28);
    return conv::isOn(param(kParamGlideMode)) ? -samples : samples;
}

void AudioEngine::releaseVoice(Voice& v, std::int32_t samples) {
    releaseOver(v.ampEnv, samples);
}

void AudioEngine::releaseEnvelopes(Voice& v) {
    releaseFromLevel(v.ampEnv);
    releaseFromLevel(v.filterEnv);
}

void AudioEngine::dropVoice(Voice& v) {
    if (v.reader) v.reader->release();
    v.reader = nullptr;
    v.currentBlock = nullptr;
    v.windowData = nullptr;
    if (v.zone) releaseRing_.post(v.zone);
    v.zone = nullptr;
    v.voiceFlags = Voice::kFinished;
    v.listed = false;
}

void AudioEngine::removeListed(int index) {
    dropVoice(*activeVoices_[index]);
    for (int i = index + 1; i < voiceCount_; ++i) activeVoices_[i - 1] = activeVoices_[i];
    --voiceCount_;
}

Voice* AudioEngine::freeSlot() {
    for (Voice& v : voices_)
        if (v.finished() && !v.listed) return &v;
    // Every slot still sounds, which only a pile of 15 ms steal fades can cause: cut the quietest of
    // the fading voices (or, failing that, the oldest) at once and reuse its slot.
    int best = -1;
    for (int i = 0; i < voiceCount_; ++i) {
        const Voice& v = *activeVoices_[i];
        if (v.ampEnv.segment != SegmentEnvelope::kRelease) continue;
        if (best < 0 || v.ampEnv.level < activeVoices_[best]->ampEnv.level) best = i;
    }
    if (best < 0) {
        best = 0;
        for (int i = 1; i < voiceCount_; ++i)
            if (activeVoices_[i]->serial < activeVoices_[best]->serial) best = i;
    }
    Voice* v = activeVoices_[best];
    removeListed(best);
    return v;
}

void AudioEngine::noteOn(int channel, int key, int velocity) {
    for (int i = 0; i < 4; ++i) {
        if (truncClamp(param(kParamKeySwitch1 + i) * 128.0 + 0.5, -1, 129) == key) {
            host_.engineSetParameter(kParamActiveLayer, static_cast<float>(i) / 3.0f);
            return;
        }
    }
    (void)channel;
    if (soundSetBusy.load(std::memory_order_relaxed)) return;
    pushNote(key);
    const int mode = truncClamp(param(kParamPolyMode) * 2.0 + 0.5, 0, 2);
    const std::int32_t glide = glideLength();
    bool retrigger = false;
    if (voiceCount_ > 0) {
        if (mode == 2) {
            Voice& front = *activeVoices_[0];
            if (front.ampEnv.segment != SegmentEnvelope::kRelease) {
                front.voiceFlags &= ~Voice::kSustained;
                retuneVoice(front, key, glide);
                return;
            }
            releaseVoice(front, samples(0.015));
            retrigger = true;
        } else if (mode == 1) {
            retrigger = true;
        }
    }
    const int t = key + settings_.transpose.load(std::memory_order_relaxed);
    if (!layers_[activeLayerIndex()].findZoneForFrequency(keyFrequency(t), velocity, false)) return;

    Voice* slot = freeSlot();
    if (voiceCount_ >= polyLimit_.load(std::memory_order_relaxed)) {
        int oldest = -1;
        for (int i = 0; i < voiceCount_; ++i)
            if (oldest < 0 || activeVoices_[i]->serial < activeVoices_[oldest]->serial) oldest = i;
        if (oldest >= 0) {
            activeVoices_[oldest]->serial = kStolenSerial;
            releaseVoice(*activeVoices_[oldest], samples(0.015));
        }
    }
    const int entry = voiceCount_;
    activeVoices_[voiceCount_++] = slot;
    slot->listed = true;
    if (!startVoice(*slot, noteSerial_, key, velocity)) {
        // Nothing was rendered yet: the voice leaves the list before anyone sees it.
        --voiceCount_;
        slot->listed = false;
        slot->voiceFlags = Voice::kFinished;
        return;
    }
    ++noteSerial_;
    if (retrigger && entry > 0) {
        Voice* old = activeVoices_[0];
        releaseVoice(*old, truncClamp(sampleRate_ * 0.015 + 0.5, 0, 0x3FFFFFFF));
        startGlide(*slot, old->key, glide);
        activeVoices_[0] = slot;
        activeVoices_[entry] = old;
    }
}

bool AudioEngine::startVoice(Voice& v, std::uint32_t serial, int key, int velocity) {
    const VoiceSettings& s = settings_;
    v.layerIndex = 0;
    v.serial = serial;
    v.voiceFlags = 0;
    v.glideCount = 0;
    v.key = v.startKey = key;
    v.velocity = velocity;
    v.glideRatio = v.glideTarget = v.glideStep = 1.0f;
    const int t = key + s.transpose.load(std::memory_order_relaxed);

    // Amplitude peak from velocity and key.
    const float sense = load(s.ampSense);
    const double velocityFactor = sense == 0.0f ? 1.27 : std::pow(velocity / 127.0, 0.5 + sense);
    const int lookupVelocity = sense == 0.0f ? 100 : velocity;
    const double g = load(s.ampKeytrack) * 2.0 - 1.0;
    const double low = g < 0.0 ? 1.0 : 1.0 - g, high = g < 0.0 ? 1.0 + g : 1.0;
    double keyFactor;
    if (t < 36)
        keyFactor = low;
    else if (t > 96)
        keyFactor = high;
    else {
        const double line = (t - 36) / 60.0 * (high - low) + low;
        keyFactor = line * line;
    }
    const float peak = static_cast<float>(std::clamp(velocityFactor * keyFactor, 1.0 / 127.0, 1.0));

    const float m =
        static_cast<float>(std::pow(2.0, (t - 48) * (1.0 - 2.0 * param(kParamAmpKeyRate)) / 12.0));
    setupEnvelope(v.ampEnv, peak, load(s.ampAttack) * m, load(s.ampDecay) * m + 15.0f, load(s.ampSustain),
                  load(s.ampRelease) * m, sampleRate_);

    const float frequency = keyFrequency(t);
    SampleZone* zone = layers_[activeLayerIndex()].findZoneForFrequency(frequency, lookupVelocity, true);
    if (!zone) return false;
    v.zone = zone;
    v.reader = nullptr;
    v.currentBlock = nullptr;
    v.windowData = nullptr;
    if (zone->stream) {
        StreamReader* reader = v.diskQueue ? v.diskQueue->findFreeReader() : nullptr;
        StreamBlock* block = nullptr;
        if (reader) {
            reader->attach(zone->stream);
            block = reader->nextWindow();
        }
        if (!block || block->state == StreamBlock::kAtEnd || !block->windowStart) {
            if (reader) reader->release();
            releaseRing_.post(zone); // the reference goes back on the user-interface thread
            v.zone = nullptr;
            return false;
        }
        v.reader = reader;
        v.currentBlock = block;
        v.windowData = block->windowStart;
        v.windowLength = block->windowBytes > 0 ? block->windowBytes / 4 : 0;
    }
    v.transposedKey = t;

    v.position = 0.0;
    const double root = 440.0 * std::pow(2.0, (zone->rootKey - 69) / 12.0);
    double increment = zone->sampleRate / root *
                       std::pow(2.0, s.fineTune.load(std::memory_order_relaxed) / 1200.0) * frequency /
                       sampleRate_;
    if (!(increment <= kMaxPositionStep)) increment = kMaxPositionStep;
    v.baseIncrement = increment;

    // Filter.
    v.filterType = std::clamp(s.filterType.load(std::memory_order_relaxed), 0, 2);
    setFilterRatios(v, v.filterType);
    v.x1 = v.x2 = v.y1 = v.y2 = 0.0f;
    v.resonanceIndex = truncClamp(load(s.resonance) * 31.0 + 0.5, 0, 31);
    v.startCutoff =
        static_cast<float>((load(s.filterKeytrack) * 2.0 - 1.0) * (t - 60) * 16.0 +
                           load(cutoffNow_) * 1536.0 + (load(s.filterSense) * 2.0 - 1.0) * peak * 1536.0);
    const float o =
        static_cast<float>(std::pow(2.0, (1.0 - 2.0 * param(kParamFilterKeyRate)) * (t - 48) / 12.0));
    setupEnvelope(v.filterEnv, load(s.filterEnvAmount) * 1024.0f, load(s.fltAttack) * o,
                  load(s.fltDecay) * o + 15.0f, load(s.fltSustain), load(s.fltRelease) * o, controlRate_);
    const float* c = filterTable_.entry(v.filterType, v.resonanceIndex, truncClamp(v.startCutoff, 0, 2047));
    v.b0 = c[0];
    v.a1 = c[1];
    v.a2 = c[2];

    startLfoFade(v.lfoFade, lfoDelayTicks_, lfoAttackTicks_);
    v.lfoCutoffOffset = 0.0f;
    v.lfoPhase = 0;
    v.gainTarget = v.gainNow = load(s.level);
    v.lfoPitchRatio = 1.0f;
    return true;
}

void AudioEngine::retuneVoice(Voice& v, int key, std::int32_t glide) {
    if (key == v.key && v.ampEnv.segment != SegmentEnvelope::kRelease) return;
    const double r = static_cast<double>(keyFrequency(key)) / keyFrequency(v.startKey);
    if (glide != 0) {
        if (glide < 0)
            glide = truncClamp(std::fabs(static_cast<double>(glide) * (v.key - key) / 12.0), 0, 1 << 30);
        v.glideTarget = static_cast<float>(std::min(r, 8.0));
        if (glide == 0) {
            v.glideRatio = v.glideTarget;
            v.glideCount = 0;
        } else {
            v.glideStep =
                static_cast<float>(std::pow(static_cast<double>(v.glideTarget) / v.glideRatio, 1.0 / glide));
            v.glideCount = glide;
        }
    } else {
        v.glideRatio = static_cast<float>(r);
        v.glideCount = 0;
    }
    v.key = key;
    if (v.ampEnv.segment >= SegmentEnvelope::kRelease) reattack(v.ampEnv, samples(0.005));
    if (v.filterEnv.segment >= SegmentEnvelope::kRelease) reattack(v.filterEnv, samples(0.002 * 0.001));
}

void AudioEngine::startGlide(Voice& v, int fromKey, std::int32_t glide) {
    if (fromKey == v.key) return;
    if (glide != 0) {
        if (glide < 0)
            glide = truncClamp(std::fabs(static_cast<double>(glide) * (v.key - fromKey) / 12.0), 0, 1 << 30);
        v.glideTarget = 1.0f;
        v.glideRatio =
            static_cast<float>(static_cast<double>(keyFrequency(fromKey)) / keyFrequency(v.startKey));
        if (glide == 0) {
            v.glideRatio = 1.0f;
            v.glideCount = 0;
        } else {
            v.glideStep = static_cast<float>(std::pow(1.0 / v.glideRatio, 1.0 / glide));
            v.glideCount = glide;
        }
    } else {
        v.glideRatio = 1.0f;
        v.glideCount = 0;
    }
}

void AudioEngine::noteOff(int, int key, int) {
    removeNote(key);
    const int mode = truncClamp(param(kParamPolyMode) * 2.0 + 0.5, 0, 2);
    const bool pedal = sustainPedal_.load(std::memory_order_relaxed) >= 64;
    if (mode == 0) {
        for (int i = 0; i < voiceCount_; ++i) {
            Voice& v = *activeVoices_[i];
            if (v.key != key) continue;
            if (pedal)
                v.voiceFlags |= Voice::kSustained;
            else
                releaseEnvelopes(v);
        }
        return;
    }
    if (voiceCount_ == 0) return;
    Voice& front = *activeVoices_[0];
    if (noteStackLength_ > 0) {
        retuneVoice(front, noteStack_[noteStackLength_ - 1], glideLength());
    } else if (pedal) {
        front.voiceFlags |= Voice::kSustained;
    } else {
        releaseEnvelopes(front);
    }
}

// ---- modulation ----

void AudioEngine::updateModTargets(bool init) {
    const float w = modWheel_.load(std::memory_order_relaxed),
                p = aftertouch_.load(std::memory_order_relaxed);
    const float pitchTarget =
        (cube(bipolar(param(kParamMWLfoPitch))) * w + cube(bipolar(param(kParamATLfoPitch))) * p) / 127.0f +
        cube(bipolar(param(kParamLfoPitch)));
    const float u = std::fabs(bipolar(param(kParamLfoFilter)));
    const float m = u < 0.75f ? u * 0.13333334f : (u - 0.75f) * 3.6f + 0.1f;
    const float base = param(kParamLfoFilter) < 0.5f ? -m : m;
    const float filterTarget =
        (bipolar(param(kParamMWLfoFilter)) * w + bipolar(param(kParamATLfoFilter)) * p) / 127.0f + base;
    const float gate = std::clamp(
        (param(kParamMWLfoAmp) * w + param(kParamATLfoAmp) * p) / 127.0f + param(kParamLfoAmp), 0.0f, 1.0f);
    store(lfoPitchTarget_, pitchTarget);
    store(lfoFilterTarget_, filterTarget);
    store(lfoGateDepth_, gate);
    if (init) {
        store(lfoPitchDepth_, pitchTarget);
        store(lfoFilterDepth_, filterTarget);
        clearFlags(kUpdateLfoPitchRamp | kUpdateNoWork | kUpdateLfoFilterRamp);
    } else {
        setFlags(kUpdateLfoPitchRamp | kUpdateNoWork | kUpdateLfoFilterRamp);
    }
    const float cutoff =
        (bipolar(param(kParamMWCutoff)) * w + bipolar(param(kParamATCutoff)) * p) * 0.00625f +
        param(kParamCutoff);
    store(cutoffTarget_, cutoff);
    if (cutoff != load(cutoffNow_))
        setFlags(kUpdateCutoffRamp);
    else
        clearFlags(kUpdateCutoffRamp);
}

void AudioEngine::computeLfoTiming(bool withTempo, double tempo) {
    const double r = controlRate_;
    const int rs = truncClamp(param(kParamLfoRateSync) * 5.0 + 0.5, 0, 5);
    const int ds = truncClamp(param(kParamLfoDelaySync) * 5.0 + 0.5, 0, 5);
    const float delay = param(kParamLfoDelay), attack = param(kParamLfoAttack), rate = param(kParamLfoRate);
    constexpr std::int32_t kMaxTicks = 0x3FFFFFFF;
    // Synced values need a tempo; without one they keep their last result.
    if (ds != 0) {
        if (withTempo)
            lfoDelayTicks_ = truncClamp(r * 60.0 / tempo * truncClamp(delay * 19.0 + 1.5, 1, 20) *
                                            kSyncDivisions[ds].beats,
                                        0, kMaxTicks);
    } else {
        lfoDelayTicks_ = truncClamp(static_cast<double>(delay) * delay * r * 2.0, 0, kMaxTicks);
    }
    lfoAttackTicks_ = truncClamp(static_cast<double>(attack) * attack * r * 2.0, 0, kMaxTicks);
    double f = -1.0;
    if (rs != 0) {
        if (withTempo) f = (tempo / 60.0) / (truncClamp(rate * 19.0 + 1.5, 1, 20) * kSyncDivisions[rs].beats);
    } else {
        f = static_cast<double>(rate) * rate * 10.0;
    }
    if (f >= 0.0 && std::isfinite(f))
        lfoPhaseStep_ = static_cast<std::uint32_t>(std::fmod(std::trunc(f * 4294967296.0 / r), 4294967296.0));
}

void AudioEngine::updateTempoSync(const HostTime& time) {
    const int rs = truncClamp(param(kParamLfoRateSync) * 5.0 + 0.5, 0, 5);
    const int ds = truncClamp(param(kParamLfoDelaySync) * 5.0 + 0.5, 0, 5);
    // Taken and cleared in one step, so that a change posted meanwhile is never lost.
    bool changed = (voiceUpdateFlags_.fetch_and(~std::uint32_t{kUpdateLfoTiming}, std::memory_order_relaxed) &
                    kUpdateLfoTiming) != 0;
    const bool echoPending = chain_.echoSyncPending();
    const bool tempoUsable = time.present && time.tempoValid && std::isfinite(time.tempo) && time.tempo > 0.0;
    if (!changed && rs == 0 && ds == 0 && !echoPending && (!tempoUsable || time.tempo == lastTempo_)) return;
    if (!tempoUsable) {
        // The free rate, delay and fade-in need no tempo: a host without time information still gets a
        // moving LFO.
        if (changed) computeLfoTiming(false, 0.0);
        return;
    }
    const double tempo = time.tempo;
    if (tempo != lastTempo_) {
        lastTempo_ = tempo;
        changed = true;
    }
    if (!time.transportChanged) {
        if (echoPending) chain_.echoTempoSync(tempo);
        if (!changed) return;
    }
    chain_.echoTempoSync(tempo);
    computeLfoTiming(true, tempo);
}

void AudioEngine::rampsStep() {
    const std::uint32_t flags = voiceUpdateFlags_.load(std::memory_order_relaxed);
    // A ramp that lands clears its bit; a target moved meanwhile by another thread sets it again.
    auto land = [this](std::uint32_t bit, std::atomic<float>& value, std::atomic<float>& target, float t) {
        store(value, t);
        clearFlags(bit);
        if (load(target) != t) setFlags(bit);
    };
    if (flags & kUpdateCutoffRamp) {
        const float t = load(cutoffTarget_);
        float now = load(cutoffNow_);
        if (now != t) now += t > now ? 0.01f : -0.01f;
        if (std::fabs(t - now) < 0.01f)
            land(kUpdateCutoffRamp, cutoffNow_, cutoffTarget_, t);
        else
            store(cutoffNow_, now);
    }
    if (flags & kUpdatePitchBendRamp) {
        const float t = load(pitchBendTarget_);
        float now = load(pitchBendFactor_);
        now += (t - now) * 0.2f;
        if (std::fabs(t - now) < 0.01f)
            land(kUpdatePitchBendRamp, pitchBendFactor_, pitchBendTarget_, t);
        else
            store(pitchBendFactor_, now);
    }
    auto depthRamp = [&](std::uint32_t bit, std::atomic<float>& value, std::atomic<float>& target) {
        if (!(flags & bit)) return;
        const float t = load(target);
        float now = load(value);
        const bool up = t > now;
        now += up ? 0.025f : -0.025f;
        if (up ? now >= t : now <= t)
            land(bit, value, target, t);
        else
            store(value, now);
    };
    depthRamp(kUpdateLfoFilterRamp, lfoFilterDepth_, lfoFilterTarget_);
    depthRamp(kUpdateLfoPitchRamp, lfoPitchDepth_, lfoPitchTarget_);
    clearFlags(kUpdateNoWork);
}

// What every voice's control step reads, taken once per tick.
struct AudioEngine::TickValues {
    float level, filterKeytrack, filterSense, cutoffIndex, pitchDepth, filterDepth, gateDepth;
    std::uint32_t phaseStep;
    bool lfoOn, filterOn;
    const float* pitchRatios;
};

void AudioEngine::controlTick(bool init) {
    chain_.controlTick(init);
    std::uint32_t flags = voiceUpdateFlags_.load(std::memory_order_relaxed);
    if (flags & kUpdateModTargets) {
        clearFlags(kUpdateModTargets);
        updateModTargets(false);
    }
    if (flags & (kUpdateFilterTypeLow | kUpdateFilterTypeHigh)) {
        clearFlags(kUpdateFilterTypeLow | kUpdateFilterTypeHigh);
        const std::int32_t type = std::clamp(settings_.filterType.load(std::memory_order_relaxed), 0, 2);
        for (int i = 0; i < voiceCount_; ++i) {
            Voice& v = *activeVoices_[i];
            if (v.layerIndex != 0) continue;
            v.filterType = type;
            setFilterRatios(v, type);
            v.x1 = v.x2 = v.y1 = v.y2 = 0.0f;
        }
    }
    if (flags & kUpdateResonance) {
        clearFlags(kUpdateResonance);
        const std::int32_t index = truncClamp(load(settings_.resonance) * 31.0 + 0.5, 0, 31);
        for (int i = 0; i < voiceCount_; ++i)
            if (activeVoices_[i]->layerIndex == 0) activeVoices_[i]->resonanceIndex = index;
    }
    flags = voiceUpdateFlags_.load(std::memory_order_relaxed);
    if (flags & kUpdateRamps) rampsStep();
    const std::uint32_t sections = sectionEnables.load(std::memory_order_relaxed);
    const TickValues t{load(settings_.level),
                       load(settings_.filterKeytrack) * 2.0f - 1.0f,
                       load(settings_.filterSense) * 2.0f - 1.0f,
                       load(cutoffNow_) * 1536.0f,
                       load(lfoPitchDepth_),
                       load(lfoFilterDepth_),
                       load(lfoGateDepth_),
                       lfoPhaseStep_,
                       (sections & kSectionLfo) != 0,
                       (sections & kSectionFilter) != 0,
                       pitchRatioTable()};
    for (int i = 0; i < voiceCount_; ++i) updateVoiceControl(*activeVoices_[i], t);
}

void AudioEngine::updateVoiceControl(Voice& v, const TickValues& t) {
    v.gainTarget = t.level;
    float ratio = 1.0f, cutoffTerm = 0.0f;
    if (t.lfoOn) {
        const float fade = v.lfoFade.step();
        const double x = v.lfoPhase / 4294967296.0;
        v.lfoPhase += t.phaseStep;
        const double tri = 2.0 * std::fabs(2.0 * x - 1.0) - 1.0;
        const float d = static_cast<float>(fade * tri);
        const int k = std::clamp(2048 - truncClamp(t.pitchDepth * d * -2048.0, -(1 << 20), 1 << 20), 0, 4096);
        ratio = t.pitchRatios[k];
        v.lfoCutoffOffset = t.filterDepth * d * 1024.0f;
        cutoffTerm = v.lfoCutoffOffset;
        // The gate replaces the level rather than scaling it.
        if (t.gateDepth > 0.01f) v.gainTarget = t.gateDepth * d + (1.0f - t.gateDepth);
    }
    v.lfoPitchRatio = ratio;

    const float e = v.filterEnv.step();
    if (t.filterOn) {
        const double c = t.filterKeytrack * (v.transposedKey - 60) * 16.0 + e +
                         t.filterSense * v.velocity * 1536.0 / 127.0 + t.cutoffIndex + cutoffTerm;
        const float* coefficients =
            filterTable_.entry(v.filterType, v.resonanceIndex, truncClamp(c, 0, 2047));
        v.b0 = coefficients[0];
        v.a1 = coefficients[1];
        v.a2 = coefficients[2];
    } else {
        v.b0 = v.a1 = v.a2 = 0.0f;
    }
}

ModulationState AudioEngine::modulation() const {
    return {lfoPhaseStep_,
            lfoDelayTicks_,
            lfoAttackTicks_,
            load(lfoPitchDepth_),
            load(lfoPitchTarget_),
            load(lfoFilterDepth_),
            load(lfoFilterTarget_),
            load(lfoGateDepth_),
            load(cutoffNow_),
            load(cutoffTarget_),
            load(pitchBendFactor_),
            load(pitchBendTarget_),
            voiceUpdateFlags_.load(std::memory_order_relaxed)};
}

// ---- the block ----

void AudioEngine::processBlock(float* outL, float* outR, int frames, const HostTime& time) {
    if (!outL || !outR || frames <= 0) return;
    const ProgramRecord* program = program_.load(std::memory_order_acquire);
    // Frames beyond the block buffers (no setBlockSize yet, or a host that sends more) stay silent.
    const int n = program ? std::min(frames, blockSize_) : 0;
    if (n < frames) {
        std::fill(outL + n, outL + frames, 0.0f);
        std::fill(outR + n, outR + frames, 0.0f);
    }
    if (n <= 0) return;

    if (releaseAllPending_.exchange(false, std::memory_order_acquire)) {
        const std::int32_t n20ms = samples(0.02);
        for (int i = 0; i < voiceCount_; ++i) releaseVoice(*activeVoices_[i], n20ms);
    }
    updateTempoSync(time);

    float* mix = mixBuffer_;
    std::fill(mix, mix + n, 0.0f);
    std::fill(outL, outL + n, 0.0f);
    std::fill(outR, outR + n, 0.0f);
    bool voiceWasActive = false;
    int pos = 0;
    while (pos < n) {
        while (queue_.hasPending() && queue_.nextOffset() <= pos)
            dispatch(queue_.entries[queue_.readIndex++]);
        int len = std::min(n - pos, samplesToTick_);
        if (queue_.hasPending()) len = std::min(len, queue_.nextOffset() - pos);

        const RenderParams render{load(pitchBendFactor_),
                                  (sectionEnables.load(std::memory_order_relaxed) & kSectionFilter) != 0};
        renderVoices(activeVoices_, voiceCount_, mix + pos, len, render, simd_);
        if (voiceCount_ != 0) voiceWasActive = true;

        int kept = 0;
        for (int i = 0; i < voiceCount_; ++i) {
            Voice* v = activeVoices_[i];
            if (v->finished())
                dropVoice(*v);
            else
                activeVoices_[kept++] = v;
        }
        voiceCount_ = kept;

        pos += len;
        samplesToTick_ -= len;
        if (samplesToTick_ <= 0) {
            samplesToTick_ = tickLength_;
            controlTick(false);
        }
    }

    const std::uint32_t sections = sectionEnables.load(std::memory_order_relaxed);
    bool skipEffects = false, skipEcho = false;
    if (voiceWasActive) {
        silenceCount_ = 0;
        effectsHold_ = samples(1.0);
        echoHold_ = effectsHold_ + ((sections & kSectionEcho) ? chain_.echoTail() : 0);
    } else {
        skipEffects = silenceCount_ >= effectsHold_;
        skipEcho = silenceCount_ >= echoHold_;
    }
    chain_.process(mix, lowBandBuffer_, outL, outR, n, sections, skipEffects, skipEcho, program->params);
    // Saturates rather than wraps, so that a long silence never opens the gates again.
    silenceCount_ = silenceCount_ > 0x3FFFFFFF - n ? 0x3FFFFFFF : silenceCount_ + n;
}

} // namespace brondel
