// MIDI intake: the block's queue, and what each message does to the engine.
#include "voice/AudioEngine.h"

#include "model/ControllerMap.h"
#include "model/ProgramRecord.h"
#include "voice/EngineInternal.h"

#include <algorithm>
#include <cmath>

namespace brondel {

using namespace engine_detail;

// Rebuilds the queue from scratch, so an event of the previous call that was not dispatched by now
// is gone.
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

// Controllers 1, 64, 120 and 123 return from their own cases, so a map entry for one of them has
// no effect. The channel is ignored: a message on any channel acts on the whole engine.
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
        // Pedal up releases just the voices noteOff marked kSustained, those whose key went up
        // while the pedal was down. Keys still held have no mark and sound on.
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
        // A fixed 20 ms fade, 882 samples at 44100 Hz, replaces the envelope's own release time.
        // It is at least one sample long.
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
            // A key-switch entry selects its layer whatever the controller's value: the third
            // switch sends 2/3, which activeLayerIndex turns back into 2.
            host_.engineSetParameter(kParamActiveLayer, static_cast<float>(index - kParamKeySwitch1) / 3.0f);
        } else {
            const float v = static_cast<float>(value) / 127.0f;
            host_.engineSetParameter(index, v);
            host_.engineEditorFollow(index, v);
        }
    }
}

void AudioEngine::pitchBend(int, int lsb, int msb) {
    // The range is 0 to 12 whole semitones each way. With range 12, the full 14-bit value 16383
    // gives 2^1 = 2 and 0 gives 0.5. The centre, 8192, lies half a step above the middle of
    // 0..16383, so its ratio is a hair above 1.
    const int range = truncClamp(param(kParamPbRange) * 12.0 + 0.5, 0, 12);
    const int v = lsb + 128 * msb;
    store(pitchBendTarget_, static_cast<float>(std::pow(2.0, (2.0 * range * (v / 16383.0 - 0.5)) / 12.0)));
    // The factor in use does not jump: rampsStep moves it towards the target while this flag is
    // set.
    setFlags(kUpdatePitchBendRamp);
}

void AudioEngine::channelPressure(int, int pressure, int) {
    if (pressure != aftertouch_.load(std::memory_order_relaxed)) {
        aftertouch_.store(static_cast<std::uint8_t>(pressure), std::memory_order_relaxed);
        setFlags(kUpdateModTargets);
    }
}

} // namespace brondel
