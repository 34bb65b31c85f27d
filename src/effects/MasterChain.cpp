// Stand-in until the effect engines exist: master gain only, the mono sum copied to both outputs.
#include "effects/MasterChain.h"

#include "shell/model/Parameters.h"

#include <atomic>
#include <cmath>

namespace brondel {

struct MasterChain::Impl {
    float gain = 1.0f;
    std::atomic<float> gainTarget{1.0f};
    float gainStep = 16.0f / 44100.0f;
    std::atomic<bool> ramping{false};
    std::atomic<float> peak{0.0f};
};

namespace {
float masterGainOf(float v) { return static_cast<float>(std::pow(10.0, (v * 38.0 - 32.0) * 0.05)); }
} // namespace

MasterChain::MasterChain() : impl_(new Impl) {}
MasterChain::~MasterChain() { delete impl_; }

void MasterChain::setSampleRate(float sampleRate, const float*) { impl_->gainStep = 16.0f / sampleRate; }
void MasterChain::resume(const float* params) {
    impl_->gainTarget = masterGainOf(params[kParamMasterOutput]);
    impl_->gain = impl_->gainTarget;
    impl_->ramping = false;
    impl_->peak = 0.0f;
}
void MasterChain::applyProgram(const float* params) { parameterChanged(kParamMasterOutput, params[kParamMasterOutput]); }
void MasterChain::parameterChanged(int index, float value) {
    if (index == kParamMasterOutput) {
        impl_->gainTarget = masterGainOf(value);
        impl_->ramping = true;
    }
}
void MasterChain::resetModulation() {}
void MasterChain::resetEcho() {}
void MasterChain::resetLimiter() {}
void MasterChain::controlTick(bool) {}
bool MasterChain::echoSyncPending() const { return false; }
void MasterChain::echoTempoSync(double) {}
std::int32_t MasterChain::echoTail() const { return 0; }

void MasterChain::process(float* mix, float*, float* outL, float* outR, int frames, std::uint32_t, bool, bool,
                          const float* params) {
    Impl& s = *impl_;
    const float target = s.gainTarget.load(std::memory_order_relaxed);
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i) {
        float x = mix[i] * s.gain;
        if (s.ramping.load(std::memory_order_relaxed)) {
            s.gain += (target < s.gain) ? -s.gainStep : s.gainStep;
            if (1.01f * s.gain > target && target > 0.99f * s.gain) {
                s.gain = target;
                s.ramping = false;
            }
        }
        outL[i] = x;
        outR[i] = x;
        peak = std::fmax(peak, std::fabs(x));
    }
    if (params[kParamMasterVu] >= 0.5f && peak > s.peak.load(std::memory_order_relaxed)) s.peak = peak;
}

float MasterChain::takePeak() { return impl_->peak.exchange(0.0f); }

} // namespace brondel
