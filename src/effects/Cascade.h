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
// Between two sections a link scales and offsets the value (y s + o).
#include "effects/Biquad.h"
#include "effects/Simd.h"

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
            scale_[k] = 1.0f;
            offset_[k] = 0.0f;
        }
    }

    // The link after section k (0 .. N - 2): its output times `scale` plus `offset` enters section k + 1.
    void setLink(int k, float scale, float offset) {
        scale_[k + 1] = scale;
        offset_[k + 1] = offset;
    }

    void store() const {
        for (int k = 0; k < N; ++k) {
            float* st = section_[k]->state;
            if (F == Form::kDirect1) {
                st[4] = state_[0][k], st[6] = state_[1][k], st[0] = state_[2][k], st[2] = state_[3][k];
            } else {
                st[0] = state_[0][k], st[2] = state_[1][k];
            }
        }
    }

    // in[i] + inputOffset through the sections into out[i] (out may be in).
    void run(const float* in, float* out, int n, float inputOffset = 0.0f) {
        if (n <= 0) return;
        float pending[4] = {}; // the value waiting to enter each section
        // One step of the wavefront one section at a time: section k takes sample i - k when it exists.
        const auto step = [&](int i) {
            const int lowest = i - n + 1 > 0 ? i - n + 1 : 0, highest = i < N - 1 ? i : N - 1;
            for (int k = highest; k >= lowest; --k) {
                const int s = i - k;
                const float y = scalar(k, k == 0 ? in[s] + inputOffset : pending[k]);
                if (k == N - 1)
                    out[s] = y;
                else
                    pending[k + 1] = y * scale_[k + 1] + offset_[k + 1];
            }
        };
        const int firstFull = N - 1, lastFull = n - 1; // steps with every section busy
        int i = 0;
        for (; i < firstFull && i < n + N - 1; ++i) step(i);
        if (firstFull <= lastFull) {
            using namespace simd;
            const F4 a1 = load(a1_), a2 = load(a2_), b0 = load(b0_), b1 = load(b1_), b2 = load(b2_);
            const F4 scale = load(scale_), offset = load(offset_);
            F4 s0 = load(state_[0]), s1 = load(state_[1]), s2 = load(state_[2]), s3 = load(state_[3]);
            pending[0] = in[i] + inputOffset;
            F4 x = load(pending);
            for (; i <= lastFull; ++i) {
                F4 y;
                if (F == Form::kDirect1) {
                    y = (((b1 * s0 + b2 * s1) - a2 * s3) - a1 * s2) + b0 * x;
                    s1 = s0, s0 = x, s3 = s2, s2 = y;
                } else {
                    const F4 w = x - (a2 * s1 + a1 * s0);
                    y = (b1 * s0 + b2 * s1) + b0 * w;
                    s1 = s0, s0 = w;
                }
                out[i - (N - 1)] = lane0(shuffle<N - 1, N - 1, N - 1, N - 1>(y, y));
                // Every lane moves one up through its link; lane 0 takes the next input.
                const float next = i < lastFull ? in[i + 1] + inputOffset : 0.0f;
                x = replaceFirst(shiftUp(y) * scale + offset, next);
            }
            simd::store(pending, x);
            simd::store(state_[0], s0), simd::store(state_[1], s1);
            simd::store(state_[2], s2), simd::store(state_[3], s3);
        }
        for (; i < n + N - 1; ++i) step(i);
    }

private:
    float scalar(int k, float x) {
        const float a1 = a1_[k], a2 = a2_[k], b0 = b0_[k], b1 = b1_[k], b2 = b2_[k];
        float* const s = &state_[0][0];
        float& s0 = s[k];
        float& s1 = s[4 + k];
        float& s2 = s[8 + k];
        float& s3 = s[12 + k];
        if (F == Form::kDirect1) {
            const float y = (((b1 * s0 + b2 * s1) - a2 * s3) - a1 * s2) + b0 * x;
            s1 = s0, s0 = x, s3 = s2, s2 = y;
            return y;
        }
        const float w = x - (a2 * s1 + a1 * s0);
        const float y = (b1 * s0 + b2 * s1) + b0 * w;
        s1 = s0, s0 = w;
        return y;
    }

    Section* section_[4];
    alignas(16) float a1_[4], a2_[4], b0_[4], b1_[4], b2_[4];
    alignas(16) float scale_[4], offset_[4];
    // Per kind of state (direct form I: x1, x2, y1, y2; II: w1, w2), per lane.
    alignas(16) float state_[4][4];
};

} // namespace brondel
