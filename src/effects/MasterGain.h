#pragma once
// "Master out": the output gain, ramped linearly at 16 gain units per second toward its target.
namespace brondel {

class MasterGain {
public:
    static float gainOf(float x); // 10^((38x - 32)/20), -32..+6 dB

    void setStep(float sr) { gainStep = 16.0f / sr; }
    void setTarget(float g);
    // Current = target, no ramp.
    void settle();
    void process(float* buffer, int frames);
    void process(float* left, float* right, int frames);

    float gain = 1.0f;
    float gainTarget = 1.0f;
    float gainStep = 16.0f / 44100.0f;
    bool ramping = false;

private:
    void step();
};

} // namespace brondel
