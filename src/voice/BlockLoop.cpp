// The block loop: events at their offsets, voices rendered between events and ticks, then the chain.
#include "voice/AudioEngine.h"

#include "effects/MasterChain.h"
#include "model/ProgramRecord.h"
#include "voice/EngineInternal.h"
#include "voice/VoiceRender.h"

#include <algorithm>

namespace brondel {

using namespace engine_detail;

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
        renderer_.flush();
        const std::int32_t n20ms = samples(0.02);
        for (int i = 0; i < voiceCount_; ++i) releaseVoice(*activeVoices_[i], n20ms);
    }
    updateTempoSync(time);

    float* mix = mixBuffer_.get();
    std::fill(mix, mix + n, 0.0f);
    std::fill(outL, outL + n, 0.0f);
    std::fill(outR, outR + n, 0.0f);
    bool voiceWasActive = false;
    int pos = 0;
    // The renderer keeps the per-sample state of the voices it renders side by side from one sub-block
    // to the next, and from one block to the next; it gives the state back before anything else reads
    // or changes the voices.
    while (pos < n) {
        if (queue_.hasPending() && queue_.nextOffset() <= pos) {
            renderer_.flush();
            while (queue_.hasPending() && queue_.nextOffset() <= pos)
                dispatch(queue_.entries[queue_.readIndex++]);
        }
        int len = std::min(n - pos, samplesToTick_);
        if (queue_.hasPending()) len = std::min(len, queue_.nextOffset() - pos);

        const RenderParams render{load(pitchBendFactor_),
                                  (sectionEnables.load(std::memory_order_relaxed) & kSectionFilter) != 0};
        renderer_.render(activeVoices_, voiceCount_, mix + pos, len, render);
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
            // A filter-type change clears the voices' filter memory.
            if (voiceUpdateFlags_.load(std::memory_order_relaxed) &
                (kUpdateFilterTypeLow | kUpdateFilterTypeHigh))
                renderer_.flush();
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
    chain_.process(mix, lowBandBuffer_.get(), outL, outR, n, sections, skipEffects, skipEcho,
                   program->params);
    // Saturates rather than wraps, so that a long silence never opens the gates again.
    silenceCount_ = silenceCount_ > 0x3FFFFFFF - n ? 0x3FFFFFFF : silenceCount_ + n;
}

} // namespace brondel
