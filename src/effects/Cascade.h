#pragma once
// Up to four second-order sections in series, run as a wavefront: lane k of a vector holds section k,
// one sample behind lane k - 1, so that one vector step advances every section. A stretch starts and
// ends with a few steps one section at a time (the first samples have not reached the later sections
// yet, the last ones have not left the earlier ones), so the result is exactly that of the sections
// run one after the other on the same values, and each call leaves them all at the same sample.
//
// Each section sums its terms with the newest input last, so that only one multiply and one add lie
// between a section's input and its output (the path a sample takes from lane to lane):
//   direct form I:  y = (((b1 x1 + b2 x2) - a2 y2) - a1 y1) + b0 x
//   direct form II: w = x - (a2 w2 + a1 w1), y = (b1 w1 + b2 w2) + b0 w
// Between two sections a link may add an offset.
#include "dsp/Simd.h"
#include "effects/Biquad.h"

#include <type_traits>

namespace brondel {

enum class Form { kDirect1, kDirect2 };

template <Form F, int N> class Cascade {
    static_assert(N >= 1 && N <= 4, "one to four sections");

public:
    using Section = std::conditional_t<F == Form::kDirect1, StereoBiquad, Biquad>;

    // The sections in the order the signal passes them; they are read now and written by store().
    explicit Cascade(Section* const* sections) {
        for (int k = 0; k < 4; ++k) {
            section_[k] = k < N ? sections[k] : nullptr;
            const BiquadCoefs c = k < N ? static_cast<const BiquadCoefs&>(*sections[k]) : BiquadCoefs{};
            a1_[k] = c.a1, a2_[k] = c.a2, b0_[k] = c.b0, b1_[k] = c.b1, b2_[k] = c.b2;
            for (int s = 0; s < 4; ++s) state_[s][k] = 0.0f;
            if (k < N) {
                // Direct form I: x1, x2, y1, y2; direct form II: w1, w2.
                const float* st = sections[k]->state;
                if (F == Form::kDirect1) {
                    state_[0][k] = st[4], state_[1][k] = st[6], state_[2][k] = st[0], state_[3][k] = st[2];
                } else {
                    state_[0][k] = st[0], state_[1][k] = st[2];
                }
            }
            offset_[k] = 0.0f;
            extra_[k] = 0.0f;
        }
    }

    // The link after section k (0 .. N - 2): its output plus `offset` enters section k + 1. The offset
    // is folded into the next section (its inputs are kept without it and the sum gains a constant),
    // so that the path from lane to lane has no add of its own.
    void setLink(int k, float offset) {
        const int next = k + 1;
        if (F == Form::kDirect1) {
            state_[0][next] -= offset, state_[1][next] -= offset;
            extra_[next] = (b0_[next] + b1_[next] + b2_[next]) * offset; // b0 o + b1 o + b2 o
        } else {
            extra_[next] = offset; // w = (x + o) - (...)
        }
        offset_[next] = offset;
    }

    void store() const {
        for (int k = 0; k < N; ++k) {
            float* st = section_[k]->state;
            if (F == Form::kDirect1) {
                st[4] = state_[0][k] + offset_[k], st[6] = state_[1][k] + offset_[k];
                st[0] = state_[2][k], st[2] = state_[3][k];
            } else {
                st[0] = state_[0][k], st[2] = state_[1][k];
            }
        }
    }

    // in[i] + inputOffset through the sections into out[i] (out may be in).
    void run(const float* in, float* out, int n, float inputOffset = 0.0f) {
        if (n <= 0) return;
        float pending[4] = {}; // the value waiting to enter each section (without its link's offset)
        // One step of the wavefront one section at a time: section k takes sample i - k when it exists.
        const auto step = [&](int i) {
            const int lowest = i - n + 1 > 0 ? i - n + 1 : 0, highest = i < N - 1 ? i : N - 1;
            for (int k = highest; k >= lowest; --k) {
                const int s = i - k;
                const float y = scalar(k, k == 0 ? in[s] + inputOffset : pending[k]);
                if (k == N - 1)
                    out[s] = y;
                else
                    pending[k + 1] = y;
            }
        };
        const int firstFull = N - 1, lastFull = n - 1; // steps with every section busy
        int i = 0;
        for (; i < firstFull && i < n + N - 1; ++i) step(i);
        if (firstFull <= lastFull) {
            using namespace simd;
            const F4 a1 = load(a1_), a2 = load(a2_), b0 = load(b0_), b1 = load(b1_), b2 = load(b2_);
            const F4 extra = load(extra_);
            F4 s0 = load(state_[0]), s1 = load(state_[1]), s2 = load(state_[2]), s3 = load(state_[3]);
            pending[0] = in[i] + inputOffset;
            F4 x = load(pending);
            for (; i <= lastFull; ++i) {
                F4 y;
                if (F == Form::kDirect1) {
                    y = ((((b1 * s0 + b2 * s1) + extra) - a2 * s3) - a1 * s2) + b0 * x;
                    s1 = s0, s0 = x, s3 = s2, s2 = y;
                } else {
                    const F4 w = x - ((a2 * s1 - extra) + a1 * s0);
                    y = (b1 * s0 + b2 * s1) + b0 * w;
                    s1 = s0, s0 = w;
                }
                out[i - (N - 1)] = lane0(shuffle<N - 1, N - 1, N - 1, N - 1>(y, y));
                // Every lane moves one up; lane 0 takes the next input.
                const float next = i < lastFull ? in[i + 1] + inputOffset : 0.0f;
                x = replaceFirst(shiftUp(y), next);
            }
            simd::store(pending, x);
            simd::store(state_[0], s0), simd::store(state_[1], s1);
            simd::store(state_[2], s2), simd::store(state_[3], s3);
        }
        for (; i < n + N - 1; ++i) step(i);
    }

private:
    float scalar(int k, float x) {
        const float a1 = a1_[k], a2 = a2_[k], b0 = b0_[k], b1 = b1_[k], b2 = b2_[k], extra = extra_[k];
        float* const s = &state_[0][0];
        float& s0 = s[k];
        float& s1 = s[4 + k];
        float& s2 = s[8 + k];
        float& s3 = s[12 + k];
        if (F == Form::kDirect1) {
            const float y = ((((b1 * s0 + b2 * s1) + extra) - a2 * s3) - a1 * s2) + b0 * x;
            s1 = s0, s0 = x, s3 = s2, s2 = y;
            return y;
        }
        const float w = x - ((a2 * s1 - extra) + a1 * s0);
        const float y = (b1 * s0 + b2 * s1) + b0 * w;
        s1 = s0, s0 = w;
        return y;
    }

    Section* section_[4];
    alignas(16) float a1_[4], a2_[4], b0_[4], b1_[4], b2_[4];
    alignas(16) float offset_[4], extra_[4];
    // Per kind of state (direct form I: x1, x2, y1, y2; II: w1, w2), per lane.
    alignas(16) float state_[4][4];
};

// Two sections in series as the same wavefront, fed one sample per step from within a loop that does
// other work meanwhile (the sections' recurrence then overlaps with it): lane 0 the first section,
// lane 1 the second, one sample behind. A stretch is start(), then step() for each further sample,
// then finish(); each step answers the second section's output for the sample before. Value double
// runs direct-form-II sections in double precision (PreciseBiquad) in two double lanes.
template <Form F, class Value = float> class SectionPair {
    static_assert(std::is_same_v<Value, float> || F == Form::kDirect2, "double lanes run direct form II");

public:
    using Section =
        std::conditional_t<F == Form::kDirect1, StereoBiquad,
                           std::conditional_t<std::is_same_v<Value, float>, Biquad, PreciseBiquad>>;
    using Lanes = std::conditional_t<std::is_same_v<Value, float>, simd::F4, simd::D2>;

    // The value leaving the first section is multiplied by `link` on its way into the second.
    SectionPair(Section& first, Section& second, Value link) : first_(first), second_(second), link_(link) {
        a1_ = pair(first.a1, second.a1), a2_ = pair(first.a2, second.a2);
        b0_ = pair(first.b0, second.b0), b1_ = pair(first.b1, second.b1);
        b2_ = pair(first.b2, second.b2);
        const auto* a = first.state;
        const auto* b = second.state;
        if (F == Form::kDirect1) {
            s0_ = pair(a[4], b[4]), s1_ = pair(a[6], b[6]);
            s2_ = pair(a[0], b[0]), s3_ = pair(a[2], b[2]);
        } else {
            s0_ = pair(a[0], b[0]), s1_ = pair(a[2], b[2]);
            s2_ = s3_ = pair(0, 0);
        }
    }

    void start(Value x) {
        const Lanes k0 = s0_, k1 = s1_, k2 = s2_, k3 = s3_;
        pending_ = simd::lane0(run(pair(x, 0))) * link_;
        // The second section has no sample yet: its lane keeps its state.
        s0_ = keepFirst(s0_, k0), s1_ = keepFirst(s1_, k1), s2_ = keepFirst(s2_, k2),
        s3_ = keepFirst(s3_, k3);
    }

    Value step(Value x) {
        const Lanes y = run(pair(x, pending_));
        pending_ = simd::lane0(y) * link_;
        return second(y);
    }
    // The same with the input in lane 0 of a float vector; the output, as a float, in every lane of
    // the answer. (No trip through scalars for callers whose values are in vectors anyway.)
    simd::F4 step(simd::F4 x) {
        using namespace simd;
        if constexpr (std::is_same_v<Value, float>) {
            const F4 y = run(unpackLow(x, splat(pending_)));
            pending_ = lane0(y) * link_;
            return shuffle<1, 1, 1, 1>(y, y);
        } else {
            const D2 y = run(unpackLow(widen(x), splat(pending_)));
            pending_ = lane0(y) * link_;
            const F4 narrowed = narrow(y);
            return shuffle<1, 1, 1, 1>(narrowed, narrowed);
        }
    }

    Value finish() {
        const Lanes k0 = s0_, k1 = s1_, k2 = s2_, k3 = s3_;
        const Lanes y = run(pair(0, pending_));
        // The first section has no sample left: its lane keeps its state.
        s0_ = keepFirst(k0, s0_), s1_ = keepFirst(k1, s1_), s2_ = keepFirst(k2, s2_),
        s3_ = keepFirst(k3, s3_);
        return second(y);
    }

    void store() const {
        auto* a = first_.state;
        auto* b = second_.state;
        if (F == Form::kDirect1) {
            a[4] = simd::lane0(s0_), b[4] = second(s0_), a[6] = simd::lane0(s1_), b[6] = second(s1_);
            a[0] = simd::lane0(s2_), b[0] = second(s2_), a[2] = simd::lane0(s3_), b[2] = second(s3_);
        } else {
            a[0] = simd::lane0(s0_), b[0] = second(s0_), a[2] = simd::lane0(s1_), b[2] = second(s1_);
        }
    }

private:
    static Lanes pair(Value a, Value b) {
        if constexpr (std::is_same_v<Value, float>)
            return simd::unpackLow(simd::splat(a), simd::splat(b));
        else
            return simd::set(a, b);
    }
    static Value second(Lanes v) {
        if constexpr (std::is_same_v<Value, float>)
            return simd::lane0(simd::shuffle<1, 1, 1, 1>(v, v));
        else
            return simd::lane1(v);
    }
    // Lane 0 of a, the rest of b.
    static Lanes keepFirst(Lanes a, Lanes b) { return simd::replaceFirst(b, simd::lane0(a)); }

    Lanes run(Lanes x) {
        Lanes y;
        if (F == Form::kDirect1) {
            y = (((b1_ * s0_ + b2_ * s1_) - a2_ * s3_) - a1_ * s2_) + b0_ * x;
            s1_ = s0_, s0_ = x, s3_ = s2_, s2_ = y;
        } else {
            const Lanes w = x - (a2_ * s1_ + a1_ * s0_);
            y = (b1_ * s0_ + b2_ * s1_) + b0_ * w;
            s1_ = s0_, s0_ = w;
        }
        return y;
    }

    Section& first_;
    Section& second_;
    Value link_;
    Value pending_ = 0;
    Lanes a1_, a2_, b0_, b1_, b2_, s0_, s1_, s2_, s3_;
};

} // namespace brondel
