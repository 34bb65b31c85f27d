// Stand-in until the voice engine exists: no voices, the block's mix is silence through the chain.
#include "voice/AudioEngine.h"

#include "effects/MasterChain.h"
#include "shell/model/ProgramRecord.h"

#include <algorithm>
#include <new>

namespace brondel {

AudioEngine::AudioEngine(MasterChain& chain, EngineHost& host) : chain_(chain), host_(host) {}

AudioEngine::~AudioEngine() {
    delete[] mixBuffer_;
    delete[] lowBandBuffer_;
}

void AudioEngine::setBlockSize(int frames) {
    delete[] mixBuffer_;
    delete[] lowBandBuffer_;
    mixBuffer_ = lowBandBuffer_ = nullptr;
    blockSize_ = 0;
    if (frames <= 0) return;
    mixBuffer_ = new (std::nothrow) float[static_cast<size_t>(frames)]();
    lowBandBuffer_ = new (std::nothrow) float[static_cast<size_t>(frames)]();
    if (mixBuffer_ && lowBandBuffer_) blockSize_ = frames;
}

void AudioEngine::setSampleRate(float sampleRate) { sampleRate_ = sampleRate; chain_.controlTick(true); }
void AudioEngine::resume() {}
void AudioEngine::setCurrentProgram(const ProgramRecord* program) { program_ = program; }
void AudioEngine::applyProgram() {}
void AudioEngine::parameterChanged(int, float) {}
void AudioEngine::processEvents(const MidiMessage*, int) {}

void AudioEngine::processBlock(float* outL, float* outR, int frames, const HostTime&) {
    // Frames beyond the block buffers (no setBlockSize yet, or a host that sends more) stay silent.
    int n = std::min(frames, blockSize_);
    if (n > 0 && program_) {
        std::fill(mixBuffer_, mixBuffer_ + n, 0.0f);
        chain_.process(mixBuffer_, lowBandBuffer_, outL, outR, n, sectionEnables.load(std::memory_order_relaxed),
                       false, false, program_->params);
    } else {
        n = 0;
    }
    for (int i = n; i < frames; ++i) outL[i] = outR[i] = 0.0f;
}

void AudioEngine::idle() {}

} // namespace brondel
