#include "effects/KivFlanger.h"

#include "dsp/Simd.h"
#include "effects/Bounds.h"
#include "effects/DelayLine.h"
#include "effects/Glide.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace brondel {

KivFlanger::KivFlanger() {
    effectParamCount = kSlots;
}

bool KivFlanger::setNumInputs(int n) {
    if (n != 1 && n != 2) return false;
    if (n == 2 && numOutputs == 1) return false;
    numInputs = n;
    return true;
}

bool KivFlanger::setNumOutputs(int n) {
    if (n != 1 && n != 2) return false;
    if (n == 1 && numInputs == 2) return false;
    numOutputs = n;
    return true;
}

bool KivFlanger::setChannels(int inputs, int outputs) {
    const bool accepted =
        (inputs == 1 && outputs == 1) || (inputs == 1 && outputs == 2) || (inputs == 2 && outputs == 2);
    if (!accepted) return false;
    numInputs = inputs;
    numOutputs = outputs;
    return true;
}

float KivFlanger::delayTargetOf(float x) const {
    // Within the line whatever value arrives, with room for the deepest sweep.
    const double d = sampleRate / (80.0 * std::pow(96.0, static_cast<double>(x)));
    return static_cast<float>(std::clamp(d, 0.0001, kLineSize / 4.0));
}

float KivFlanger::feedbackTargetOf(float x) const {
    const double n = sampleRate * static_cast<double>(x) * x * x / 300.0;
    if (!(n >= 1.0)) return 0.0001f;
    return static_cast<float>(std::max(std::pow(0.001, 1.0 / n), 0.0001));
}

void KivFlanger::computeTargets() {
    depth.target = 0.95f * slots[kDepth] + 0.1f;
    delay.target = delayTargetOf(slots[kFrequency]);
    feedback.target = feedbackTargetOf(slots[kFeedback]);
    mix.target = slots[kMix];
    for (Smoothed* s : {&depth, &delay, &mix, &feedback}) {
        s->current = s->target;
        s->coefficient = static_cast<float>(onePoleCoef(0.25, sampleRate));
    }
    anchorRotor(19.9 * slots[kRate] * slots[kRate] + 0.1);
    reanchorPeriod = 2000;
}

bool KivFlanger::init(int inputs, int outputs, float sr) {
    if (!setChannels(inputs, outputs)) return false;
    sampleRate = sr;
    const float defaults[kSlots] = {0.2f, 0.3f, 0.3f, 0.25f, 0.0f, 0.5f};
    std::copy(std::begin(defaults), std::end(defaults), slots);
    for (Line& l : lines) {
        if (l.size != kLineSize) {
            l.buffer = std::make_unique<float[]>(kLineSize + 1);
            l.size = kLineSize;
            l.mask = kLineSize - 1;
        }
        std::fill(l.buffer.get(), l.buffer.get() + kLineSize + 1, 0.0f);
        l.writePos = 0;
        silentSpan_[&l - lines] = kLineSize;
    }
    computeTargets();
    active = true;
    return true;
}

bool KivFlanger::setSampleRate(float sr) {
    sampleRate = sr;
    computeTargets();
    return true;
}

void KivFlanger::setFlangerParam(int index, float x) {
    if (index < 0 || index >= kSlots) return;
    slots[index] = x;
    switch (index) {
    case kRate:
        anchorRotor(19.9 * x * x + 0.1);
        break;
    case kDepth:
        depth.target = std::max(0.95f * x + 0.04f, 0.0001f);
        break;
    case kFrequency:
        delay.target = delayTargetOf(x);
        break;
    case kFeedback:
        feedback.target = feedbackTargetOf(x);
        break;
    case kMix:
        mix.target = std::max(x, 0.0001f);
        break;
    default:
        return; // stereo: stored only
    }
    smoothing = true;
}

void KivFlanger::foldPhase() {
    rotorPhase = std::fmod(rotorCount * rotorOmega + rotorPhase, 2.0 * kPi);
    rotorCount = 0;
}

void KivFlanger::foldRotor() {
    foldPhase();
    cosValue = static_cast<float>(std::cos(rotorPhase));
    sinValue = static_cast<float>(std::sin(rotorPhase));
    rotorBehind_ = false;
}

// sin' = sin cs + cos ss, cos' = cos cs - sin ss
inline void KivFlanger::rotate() {
    const float s = sinValue * cosStep + cosValue * sinStep;
    const float c = cosValue * cosStep - sinValue * sinStep;
    sinValue = s;
    cosValue = c;
}

// The values the rotor would have reached: from its last anchoring, turned once per sample since.
void KivFlanger::catchUpRotor() {
    if (!rotorBehind_) return;
    rotorBehind_ = false;
    cosValue = static_cast<float>(std::cos(rotorPhase));
    sinValue = static_cast<float>(std::sin(rotorPhase));
    for (int i = 0; i < rotorCount; ++i) rotate();
}

void KivFlanger::anchorRotor(double hz) {
    foldRotor();
    rotorOmega = 2.0 * kPi * hz / sampleRate;
    cosStep = static_cast<float>(std::cos(rotorOmega));
    sinStep = static_cast<float>(std::sin(rotorOmega));
}

bool KivFlanger::reset() {
    for (Line& l : lines)
        if (l.buffer) {
            std::fill(l.buffer.get(), l.buffer.get() + l.size + 1, 0.0f);
            silentSpan_[&l - lines] = l.size;
        }
    anchorRotor(19.9 * slots[kRate] * slots[kRate] + 0.1);
    for (Smoothed* s : {&depth, &delay, &mix, &feedback}) s->current = s->target;
    active = true;
    return true;
}

inline void KivFlanger::advance() {
    if (++rotorCount >= reanchorPeriod)
        foldRotor();
    else
        rotate();
    if (smoothing) {
        depth.step();
        delay.step();
        mix.step();
        feedback.step();
    }
}

void KivFlanger::skip(int frames) {
    if (frames <= 0) return;
    for (int left = frames; left > 0;) {
        const int n = std::clamp(reanchorPeriod - rotorCount, 1, left);
        rotorCount += n;
        left -= n;
        if (rotorCount >= reanchorPeriod) foldPhase();
    }
    rotorBehind_ = true;
    // The reads interpolate at the write position plus the delay in floats, so where the write position
    // stands matters to the last bits of what they read: it moves on over silence, on the lines that
    // process() would have written.
    const bool both = (numInputs == 2 || (slots[kStereo] >= 0.5f && numOutputs == 2)) && lines[1].buffer;
    for (int k = 0; k < (both ? 2 : 1) && lines[k].buffer; ++k) {
        Line& l = lines[k];
        const int fill = std::min(frames, l.size - silentSpan_[k]);
        if (fill > 0) fillBackwards(l.buffer.get(), l.size, 1, l.writePos, fill, 0.0f);
        silentSpan_[k] += fill;
        l.writePos = (l.writePos - frames) & l.mask;
    }
    // The smoothed values glide until they rest (a step that changes none of them).
    for (int i = 0; i < frames && smoothing; ++i) {
        const float before[4] = {depth.current, delay.current, mix.current, feedback.current};
        for (Smoothed* v : {&depth, &delay, &mix, &feedback}) v->step();
        if (before[0] == depth.current && before[1] == delay.current && before[2] == mix.current &&
            before[3] == feedback.current)
            break;
    }
}

inline float KivFlanger::readLine(const Line& line, float lfo) const {
    // At least one sample behind the write position: closer, the read would reach the slot about to be
    // overwritten and bring back the sound of a whole line ago (deep sweeps of the shortest delays).
    const float offset =
        bounded((1.0f + depth.current * lfo) * delay.current, 1.0f, static_cast<float>(kLineSize - 2));
    const float d = offset + static_cast<float>(line.writePos);
    const int k = static_cast<int>(d);
    const float f = d - static_cast<float>(k);
    const float a = line.buffer[k & line.mask];
    const float b = line.buffer[(k + 1) & line.mask];
    return a + (b - a) * f;
}

inline void KivFlanger::write(Line& line, float value) {
    line.buffer[line.writePos] = value;
    if (line.writePos == 0) line.buffer[line.size] = value;
    line.writePos = (line.writePos - 1) & line.mask;
}

bool KivFlanger::process(const float* const* inputs, float* const* outputs, int frames) {
    if (!lines[0].buffer || frames <= 0) return false;
    catchUpRotor();
    if (numInputs == 1 && numOutputs == 2) {
        // In stretches that end where the rotor is re-anchored.
        for (int done = 0; done < frames;) {
            const int n = std::clamp(reanchorPeriod - rotorCount, 1, frames - done);
            if (slots[kStereo] >= 0.5f)
                runOneToTwo<true>(inputs[0] + done, outputs[0] + done, outputs[1] + done, n);
            else
                runOneToTwo<false>(inputs[0] + done, outputs[0] + done, outputs[1] + done, n);
            if (rotorCount >= reanchorPeriod) foldRotor();
            done += n;
        }
    } else {
        runPlain(inputs, outputs, frames);
    }
    silentSpan_[0] = silentSpan_[1] = 0;
    return true;
}

bool KivFlanger::processReference(const float* const* inputs, float* const* outputs, int frames) {
    if (!lines[0].buffer || frames <= 0) return false;
    catchUpRotor();
    runPlain(inputs, outputs, frames);
    silentSpan_[0] = silentSpan_[1] = 0;
    return true;
}

// Every configuration one sample at a time.
void KivFlanger::runPlain(const float* const* inputs, float* const* outputs, int frames) {
    const bool stereo = slots[kStereo] >= 0.5f;
    const bool twoIn = numInputs == 2;
    const bool twoOut = numOutputs == 2;
    for (int i = 0; i < frames; ++i) {
        const float mx = mix.current, fb = feedback.current;
        const float xl = inputs[0][i];
        const float vl = readLine(lines[0], sinValue);
        const float outL = (1.0f - mx) * vl + mx * xl;
        write(lines[0], fb * vl + xl);
        if (twoIn || (stereo && twoOut)) {
            const float xr = twoIn ? inputs[1][i] : xl;
            const float vr = readLine(lines[1], stereo ? cosValue : sinValue);
            outputs[0][i] = outL;
            outputs[1][i] = (1.0f - mx) * vr + mx * xr;
            write(lines[1], fb * vr + xr);
        } else {
            outputs[0][i] = outL;
            if (twoOut) outputs[1][i] = outL;
        }
        advance();
    }
}

// The plug-in's configuration, one input and two outputs, with the state in locals for the block: the
// line and output writes could otherwise alias it. Both channels' reads (stereo: line 1 on the sine,
// line 2 on the cosine), the rotor and the four smoothed values each run side by side in a vector,
// lane by lane the same arithmetic as the general loop.
template <bool Stereo>
void KivFlanger::runOneToTwo(const float* input, float* left, float* right, int frames) {
    using namespace simd;
    constexpr int kMask = kLineSize - 1;
    float* const line1 = lines[0].buffer.get();
    float* const line2 = Stereo ? lines[1].buffer.get() : lines[0].buffer.get();
    const int size1 = lines[0].size, size2 = Stereo ? lines[1].size : lines[0].size;
    I4 writePos = setInt(lines[0].writePos, Stereo ? lines[1].writePos : lines[0].writePos, 0, 0);
    // depth, delay, mix, feedback
    F4 current = set(depth.current, delay.current, mix.current, feedback.current);
    const F4 target = set(depth.target, delay.target, mix.target, feedback.target);
    const F4 coefficient = set(depth.coefficient, delay.coefficient, mix.coefficient, feedback.coefficient);
    const bool smooth = smoothing;
    F4 rotor = set(sinValue, cosValue, 0.0f, 0.0f);
    const F4 turnCos = splat(cosStep), turnSin = set(sinStep, -sinStep, 0.0f, 0.0f);
    const F4 one = splat(1.0f), lowest = splat(1.0f), highest = splat(static_cast<float>(kLineSize - 2));
    for (int i = 0; i < frames; ++i) {
        const float x = input[i];
        const F4 dep = shuffle<0, 0, 0, 0>(current, current), del = shuffle<1, 1, 1, 1>(current, current);
        const F4 mx = shuffle<2, 2, 2, 2>(current, current), fb = shuffle<3, 3, 3, 3>(current, current);
        // Lane 0 reads line 1 at the sine, lane 1 line 2 at the cosine (the sine again in mono).
        const F4 lfo = Stereo ? rotor : shuffle<0, 0, 0, 0>(rotor, rotor);
        // At least one sample behind the write position (see readLine).
        const F4 offset = min(max((one + dep * lfo) * del, lowest), highest);
        const F4 d = offset + toFloat(writePos);
        const I4 whole = truncate(d);
        const F4 f = d - toFloat(whole);
        std::int32_t k[4];
        store(k, whole & splatInt(kMask));
        const F4 ends = unpackLow(loadPair(line1 + k[0]), loadPair(line2 + k[1])); // a1 a2 b1 b2
        const F4 v = ends + (shuffle<2, 3, 2, 3>(ends, ends) - ends) * f;
        const F4 out = (one - mx) * v + mx * x;
        const F4 fed = fb * v + x;
        left[i] = lane0(out);
        std::int32_t w[4];
        store(w, writePos);
        line1[w[0]] = lane0(fed);
        if (w[0] == 0) line1[size1] = lane0(fed);
        if (Stereo) {
            right[i] = lane0(shuffle<1, 1, 1, 1>(out, out));
            const float r = lane0(shuffle<1, 1, 1, 1>(fed, fed));
            line2[w[1]] = r;
            if (w[1] == 0) line2[size2] = r;
        } else {
            right[i] = lane0(out);
        }
        writePos = (writePos - splatInt(1)) & splatInt(kMask);
        // sin' = sin cs + cos ss, cos' = cos cs - sin ss
        rotor = rotor * turnCos + shuffle<1, 0, 2, 3>(rotor, rotor) * turnSin;
        if (smooth) current = current + (target - current) * coefficient;
    }
    rotorCount += frames;
    sinValue = lane0(rotor);
    cosValue = lane(rotor, 1);
    depth.current = lane0(current);
    delay.current = lane(current, 1);
    mix.current = lane(current, 2);
    feedback.current = lane(current, 3);
    std::int32_t w[4];
    store(w, writePos);
    lines[0].writePos = w[0];
    if (Stereo) lines[1].writePos = w[1];
}

bool KivFlanger::processInterleaved(const float* inputs, float* outputs, int frames) {
    if (!lines[0].buffer || frames <= 0) return false;
    if (smoothing && depth.isSettled(0.001f) && delay.isSettled(0.001f) && mix.isSettled(0.001f) &&
        feedback.isSettled(0.001f)) {
        smoothing = false;
        for (Smoothed* s : {&depth, &delay, &mix, &feedback}) s->current = s->target;
    }
    catchUpRotor();
    const bool stereo = slots[kStereo] >= 0.5f;
    const int ins = numInputs, outs = numOutputs;
    for (int i = 0; i < frames; ++i) {
        const float mx = mix.current, fb = feedback.current;
        const float xl = inputs[i * ins];
        const float vl = readLine(lines[0], sinValue);
        const float outL = (1.0f - mx) * vl + mx * xl;
        if (ins == 2 || (stereo && outs == 2)) {
            const float xr = ins == 2 ? inputs[i * ins + 1] : xl;
            const float vr = readLine(lines[1], stereo ? cosValue : sinValue);
            const float outR = (1.0f - mx) * vr + mx * xr;
            // Stereo mode feeds each line from its side's mixed output.
            write(lines[0], fb * (stereo ? outL : vl) + xl);
            write(lines[1], fb * (stereo ? outR : vr) + xr);
            outputs[i * outs] = outL;
            outputs[i * outs + 1] = outR;
        } else {
            write(lines[0], fb * vl + xl);
            outputs[i * outs] = outL;
            if (outs == 2) outputs[i * outs + 1] = outL;
        }
        advance();
    }
    silentSpan_[0] = silentSpan_[1] = 0;
    return true;
}

} // namespace brondel
