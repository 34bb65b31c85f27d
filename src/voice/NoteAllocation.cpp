// Notes: the held-note stack, voice allocation and stealing, the play modes, voice start and glide.
#include "voice/AudioEngine.h"

#include "library/StreamInterfaces.h"
#include "model/ProgramRecord.h"
#include "voice/EngineInternal.h"
#include "voice/VoiceRender.h"

#include <algorithm>
#include <cmath>

namespace brondel {

using namespace engine_detail;

// The newest key is on top. Beyond 64 entries a key is not remembered, though noteOn still plays
// it.
void AudioEngine::pushNote(int key) {
    if (noteStackLength_ < 64) noteStack_[noteStackLength_++] = static_cast<std::int8_t>(key);
}

// Closes the gaps in place and keeps the order of the rest. Every copy of the key goes, so a key
// pushed twice needs one note-off.
void AudioEngine::removeNote(int key) {
    int kept = 0;
    for (int i = 0; i < noteStackLength_; ++i)
        if (noteStack_[i] != key) noteStack_[kept++] = noteStack_[i];
    noteStackLength_ = kept;
}

int AudioEngine::activeLayerIndex() const {
    return truncClamp(param(kParamActiveLayer) * 3.0 + 0.5, 0, 3);
}

// A missing program, or a table entry that is not positive and finite, falls back to equal
// temperament, so callers can divide by the result. Key 139 is entry 127 times 2, and key -12 is
// entry 0 halved.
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

// The sign carries the glide mode: positive is the length of the whole glide, negative the length
// per octave, which retuneVoice and startGlide scale by the interval. The time is the squared
// parameter in seconds: 0.5 at 44100 Hz gives 11025 samples.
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

// Gives back what the voice holds and leaves the slot finished and unlisted, the two conditions
// freeSlot looks for. The zone's reference goes through the release ring, and the pointer is
// cleared so that it cannot be posted twice.
void AudioEngine::dropVoice(Voice& v) {
    if (v.reader) v.reader->release();
    v.reader = nullptr;
    v.currentBlock = nullptr;
    v.windowData = nullptr;
    v.streamWaiting = false;
    if (v.zone) releaseRing_.post(v.zone);
    v.zone = nullptr;
    v.voiceFlags = Voice::kFinished;
    v.listed = false;
}

// Drops first, because the shift overwrites the pointer. The others keep their order, and the next
// voice moves into this index, so a loop that removes must look at the same index again.
void AudioEngine::removeListed(int index) {
    dropVoice(*activeVoices_[index]);
    for (int i = index + 1; i < voiceCount_; ++i) activeVoices_[i - 1] = activeVoices_[i];
    --voiceCount_;
}

// The returned slot is not in the active list. When a voice had to be cut, voiceCount_ has gone
// down by one, so callers must read the count and any index afterwards.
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
        // A parameter of 36/128 makes key 36 a switch. At 1.0 the result is 128, which no 7-bit
        // key equals, so that switch is off. A switch key neither sounds nor enters the note
        // stack.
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
        // In mode 2 a front voice that is not releasing moves to the new key and no voice starts.
        // Its sustain mark is cleared because a key holds it again; otherwise the next pedal-up
        // would release it.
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
    // Looked up before a slot is taken, so a note that finds no zone here does not cost another
    // voice its slot.
    if (!layers_[activeLayerIndex()].findZoneForFrequency(keyFrequency(t), velocity, false)) return;

    Voice* slot = freeSlot();
    if (voiceCount_ >= polyLimit_.load(std::memory_order_relaxed)) {
        int oldest = -1;
        for (int i = 0; i < voiceCount_; ++i)
            if (oldest < 0 || activeVoices_[i]->serial < activeVoices_[oldest]->serial) oldest = i;
        if (oldest >= 0) {
            // The largest serial takes the fading voice out of the search for the oldest, so a
            // second note within the 15 ms steals a different voice as long as one is left.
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
        // startVoice cleared the flags and has already returned the reader and the zone. Without
        // kFinished the slot would be neither listed nor free, and so lost.
        slot->voiceFlags = Voice::kFinished;
        return;
    }
    ++noteSerial_;
    // The new voice must stand at index 0, where noteOn and noteOff look for the front voice in
    // modes 1 and 2; the old one takes its place in the list. startGlide comes after startVoice,
    // which sets the keys it reads and resets the glide.
    if (retrigger && entry > 0) {
        Voice* old = activeVoices_[0];
        releaseVoice(*old, truncClamp(sampleRate_ * 0.015 + 0.5, 0, 0x3FFFFFFF));
        startGlide(*slot, old->key, glide);
        activeVoices_[0] = slot;
        activeVoices_[entry] = old;
    }
}

// Prepares every part of the slot for a new note. On false, the voice holds neither zone nor
// reader, and the caller must take it off the list and mark it finished.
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
    // With sense 0 the velocity has no influence: the factor is fixed and the zone is looked up as
    // for velocity 100. With sense 0.5 the exponent is 1, so velocity 64 gives about 0.5.
    const double velocityFactor = sense == 0.0f ? 1.27 : std::pow(velocity / 127.0, 0.5 + sense);
    const int lookupVelocity = sense == 0.0f ? 100 : velocity;
    // Positive tracking lowers the bass end, negative the treble end, and the other end stays at
    // 1. A parameter of 0.75 gives g = 0.5, low = 0.5 and high = 1.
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

    // Scales the envelope times by key around key 48, with 0.5 as neutral. At 0 the times double
    // for each octave up, at 1 they halve.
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
    v.streamWaiting = false;
    if (zone->stream) {
        // The first window is the zone's first head block, always in memory.
        StreamReader* reader = v.diskQueue ? v.diskQueue->findFreeReader() : nullptr;
        // Stays null when no reader is free, so that case takes the same way out as a window that
        // is not ready.
        StreamBlock* block = nullptr;
        if (reader) {
            reader->attach(zone->stream);
            block = reader->nextWindow();
        }
        if (!block || block == pendingWindow() || !block->windowStart) {
            if (reader) reader->release();
            releaseRing_.post(zone); // the reference goes back on the user-interface thread
            v.zone = nullptr;
            return false;
        }
        v.reader = reader;
        v.currentBlock = block;
        v.windowData = block->windowStart;
        v.windowLength = block->windowBytes / 4;
    }
    v.transposedKey = t;

    v.position = 0.0;
    const double root = 440.0 * std::pow(2.0, (zone->rootKey - 69) / 12.0);
    // Source frames per output sample: a 48000 Hz zone with root key 69 (440 Hz), played at 880 Hz
    // into a 48000 Hz output, steps by 2.
    double increment = zone->sampleRate / root *
                       std::pow(2.0, s.fineTune.load(std::memory_order_relaxed) / 1200.0) * frequency /
                       sampleRate_;
    // Written as a negated comparison so that a NaN is limited too.
    if (!(increment <= kMaxPositionStep)) increment = kMaxPositionStep;
    v.baseIncrement = increment;

    // Filter.
    v.filterType = std::clamp(s.filterType.load(std::memory_order_relaxed), 0, 2);
    setFilterRatios(v, v.filterType);
    // The slot may have played before; old filter history would leak into the new note.
    v.x1 = v.x2 = v.y1 = v.y2 = 0.0f;
    v.resonanceIndex = truncClamp(load(s.resonance) * 31.0 + 0.5, 0, 31);
    // A position in the 2048-step filter table, limited only at the lookup. Cutoff 0.5 gives 768,
    // and full key tracking adds 16 per semitone above key 60, so key 72 starts at 960. It uses
    // the ramped cutoff, not the target.
    v.startCutoff =
        static_cast<float>((load(s.filterKeytrack) * 2.0 - 1.0) * (t - 60) * 16.0 +
                           load(cutoffNow_) * 1536.0 + (load(s.filterSense) * 2.0 - 1.0) * peak * 1536.0);
    const float o =
        static_cast<float>(std::pow(2.0, (1.0 - 2.0 * param(kParamFilterKeyRate)) * (t - 48) / 12.0));
    // Set up with the control rate, where the amplitude envelope got the sample rate.
    setupEnvelope(v.filterEnv, load(s.filterEnvAmount) * 1024.0f, load(s.fltAttack) * o,
                  load(s.fltDecay) * o + 15.0f, load(s.fltSustain), load(s.fltRelease) * o, controlRate_);
    const float* c = filterTable_.entry(v.filterType, v.resonanceIndex, truncClamp(v.startCutoff, 0, 2047));
    v.b0 = c[0];
    v.a1 = c[1];
    v.a2 = c[2];

    startLfoFade(v.lfoFade, lfoDelayTicks_, lfoAttackTicks_);
    v.lfoCutoffOffset = 0.0f;
    v.lfoPhase = 0;
    // Target and current gain start equal, so the gain smoother adds no fade of its own.
    v.gainTarget = v.gainNow = load(s.level);
    v.lfoPitchRatio = 1.0f;
    return true;
}

void AudioEngine::retuneVoice(Voice& v, int key, std::int32_t glide) {
    if (key == v.key && v.ampEnv.segment != SegmentEnvelope::kRelease) return;
    // The ratio is taken against the key the voice started with, because baseIncrement was
    // computed for that key and is not changed by a retune.
    const double r = static_cast<double>(keyFrequency(key)) / keyFrequency(v.startKey);
    if (glide != 0) {
        // A negative length is per octave: -11025 over 7 semitones becomes 6431 samples. A tiny
        // interval can come out as 0, which is why zero is tested again below.
        if (glide < 0)
            glide = truncClamp(std::fabs(static_cast<double>(glide) * (v.key - key) / 12.0), 0, 1 << 30);
        v.glideTarget = static_cast<float>(std::min(r, 8.0));
        if (glide == 0) {
            v.glideRatio = v.glideTarget;
            v.glideCount = 0;
        } else {
            // The step is the root of the whole change, so multiplying by it glide times arrives
            // at the target: from 1 to 2 in 12 steps it is about 1.0595.
            v.glideStep =
                static_cast<float>(std::pow(static_cast<double>(v.glideTarget) / v.glideRatio, 1.0 / glide));
            v.glideCount = glide;
        }
    } else {
        v.glideRatio = static_cast<float>(r);
        v.glideCount = 0;
    }
    v.key = key;
    // Only an envelope already in release or beyond starts again; otherwise it runs on through the
    // key change.
    if (v.ampEnv.segment >= SegmentEnvelope::kRelease) reattack(v.ampEnv, samples(0.005));
    if (v.filterEnv.segment >= SegmentEnvelope::kRelease) reattack(v.filterEnv, samples(0.002 * 0.001));
}

// Starts the new voice at the old key's pitch and glides to its own, ratio 1. From an octave
// below, the ratio begins at 0.5. The old voice's key is its destination, so a glide still under
// way there is not taken into account.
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

// In mode 0 each voice sounding this key is released or, with the pedal down, marked for
// controlChange to release later. In the other modes only the front voice reacts, and the pedal
// matters once no key is held.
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
        // Returns to the newest key still held. If a key lower in the stack was let go, the top is
        // the key already sounding and retuneVoice leaves a voice that is not releasing as it is.
        retuneVoice(front, noteStack_[noteStackLength_ - 1], glideLength());
    } else if (pedal) {
        front.voiceFlags |= Voice::kSustained;
    } else {
        releaseEnvelopes(front);
    }
}

} // namespace brondel
