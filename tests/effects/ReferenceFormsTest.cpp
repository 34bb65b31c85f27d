// Each effect's vector form against its plain form one sample at a time (processReference): two
// instances set up alike take the same input in the same blocks of odd sizes, with every mode, the
// parameters at their extremes and changes arriving between blocks. Where the vector form keeps the
// order of the plain form's sums the outputs are the same numbers; where it restructures them (the
// compressor's make-up four steps ahead, the distortion's first decimator stage, the equaliser's
// offsets folded into its sections, the phaser's stages written out) they agree within a bound far
// below what a wrong weight, sign or gain gives.
#include "EffectTestUtil.h"
#include "effects/Cabinet.h"
#include "effects/Chorus.h"
#include "effects/Compressor.h"
#include "effects/Crossover.h"
#include "effects/Distortion.h"
#include "effects/Echo.h"
#include "effects/Equaliser.h"
#include "effects/KivFlanger.h"
#include "effects/Limiter.h"
#include "effects/Phaser.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace brondel;
using namespace effecttest;

namespace {

// Taken in a cycle: one round is 5801 samples, so a signal of 90000 goes through it more than
// fifteen times. Lengths under four, odd lengths and multiples of four alternate, so a loop that
// works on several samples at once meets its leftovers at ever different places and has to carry
// its state across them.
const int kBlockSizes[] = {1, 3, 64, 7, 127, 2, 5, 256, 61, 1000, 4, 13, 4096, 33, 129};

// What the effects must handle, in turn: a bass tone with noise, a loud burst that clips, silence, a
// constant, a quiet passage, noise again.
std::vector<float> testSignal(int n, float level, std::uint32_t seed) {
    // The tone is made for 44100 Hz whatever rate the effect under test is set to. The tests at
    // other rates feed the same numbers, which at 384000 Hz stand for a tone of about 479 Hz and
    // at 8000 Hz for one of about 10 Hz.
    auto x = sine(55.0, 44100.0, n, 0.6 * level);
    const auto hiss = noise(n, 0.3f * level, seed);
    for (int i = 0; i < n; ++i) {
        // Integer division cuts the signal into eighths, 0 to 7: with n = 80000 each part is 10000
        // samples long. Parts 0, 5 and 7 keep tone and noise as they are. The product 8 * i has to
        // fit an int, which the lengths used here (up to 300000) do with ease.
        const int part = 8 * i / n;
        float& v = x[static_cast<size_t>(i)];
        v += hiss[static_cast<size_t>(i)];
        if (part == 1) v *= 4.0f;
        if (part == 2 || part == 6) v = 0.0f;
        // Replaces the sample instead of scaling it, so the input stands still at a non-zero
        // value, right after a stretch of zeros.
        if (part == 3) v = 0.5f * level;
        if (part == 4) v *= 0.001f;
    }
    return x;
}

// Two outputs per effect (in-place effects fill the first).
struct Outputs {
    std::vector<float> l, r;
    // Full length from the start, because the runners write through raw pointers at the block's
    // position and never grow the vectors.
    explicit Outputs(int n) : l(static_cast<size_t>(n)), r(static_cast<size_t>(n)) {}
};

// A list of these must be sorted by `at`: runBoth walks it with a single index, so an entry out of
// order would wait for the one before it. `apply` runs twice, once on each instance, and so must
// depend on nothing that the first call alters.
template <class Effect> struct Change {
    int at; // applied before the first block that reaches this sample
    std::function<void(Effect&)> apply;
};

// Handles one block: `in`, `l` and `r` point to the same position in their whole signals, and n
// samples of both outputs must be written, since expectAgree looks at both. The input is shared by
// the two instances and stays untouched.
template <class Effect>
using Runner = std::function<void(Effect&, const float* in, float* l, float* r, int n)>;

// The same input through a.process (the vector form) and b.processReference in the same blocks,
// starting at a given place of the sizes' cycle.
template <class Effect>
void runBoth(Effect& a, Effect& b, const std::vector<float>& in, const std::vector<Change<Effect>>& changes,
             const Runner<Effect>& vec, const Runner<Effect>& ref, int firstBlock, Outputs& va, Outputs& vb) {
    const int total = static_cast<int>(in.size());
    // Index of the first change not applied yet; it only moves forward, so each change reaches
    // each instance once.
    size_t next = 0;
    for (int pos = 0, k = firstBlock; pos < total; ++k) {
        // The last block is cut to what remains, so the blocks add up to exactly the input's
        // length.
        const int n = std::min(kBlockSizes[k % std::size(kBlockSizes)], total - pos);
        // A change takes effect at the start of the block that contains its sample, never inside a
        // block. One at 30000 lands before sample 29531 when the cycle starts at size 0, and
        // before 29329 when it starts at size 5. Several that fall in one block are applied in
        // list order, to both instances before either processes.
        for (; next < changes.size() && changes[next].at < pos + n; ++next) {
            changes[next].apply(a);
            changes[next].apply(b);
        }
        vec(a, in.data() + pos, va.l.data() + pos, va.r.data() + pos, n);
        ref(b, in.data() + pos, vb.l.data() + pos, vb.r.data() + pos, n);
        pos += n;
    }
}

// Exactly the same numbers when tolerance is 0, else within tolerance of the plain form (scaled by the
// value where it exceeds 1).
void expectAgree(const std::vector<float>& got, const std::vector<float>& want, double tolerance,
                 const std::string& what) {
    double worst = 0.0;
    int where = -1;
    for (size_t i = 0; i < got.size(); ++i) {
        const double g = got[i], w = want[i];
        // NaN never compares equal, even to itself, so the case where both forms give one is taken
        // as agreement here. A NaN on one side goes on to the next step and counts as an infinite
        // difference.
        if (std::isnan(g) && std::isnan(w)) continue;
        // The difference is absolute up to a value of 1 and relative above it: 4.00004 against 4
        // counts as 1e-5. Where either side is not finite, equal infinities count as 0 and
        // anything else as INFINITY, which exceeds whatever tolerance a caller gives.
        const double d = std::isfinite(g) && std::isfinite(w) ? std::fabs(g - w) / std::max(1.0, std::fabs(w))
                                                              : (g == w ? 0.0 : INFINITY);
        // The strict comparison keeps the earliest of equally large differences. With no
        // difference at all `where` stays -1, which is why the messages test it before they index.
        if (d > worst) worst = d, where = static_cast<int>(i);
    }
    if (tolerance == 0.0) {
        EXPECT_EQ(worst, 0.0) << what << ": first of the largest differences at sample " << where << ", "
                              << (where >= 0 ? got[where] : 0) << " against "
                              << (where >= 0 ? want[where] : 0);
    } else {
        EXPECT_LE(worst, tolerance) << what << ": at sample " << where << ", "
                                    << (where >= 0 ? got[where] : 0) << " against "
                                    << (where >= 0 ? want[where] : 0);
    }
}

// Callers name Effect explicitly, because a lambda does not let the compiler deduce it through a
// std::function parameter. Both outputs are checked after the whole signal has run, so a failure
// reports the largest difference, not necessarily the place where the two forms first part.
template <class Effect>
void compare(const std::string& what, const std::function<void(Effect&)>& setup, const std::vector<float>& in,
             const std::vector<Change<Effect>>& changes, const Runner<Effect>& vec, const Runner<Effect>& ref,
             double tolerance) {
    // Two starting points of the block sizes' cycle: the changes then land in different places.
    for (int first : {0, 5}) {
        // A new pair for each starting point, so nothing left over from the first pass reaches the
        // second. Both go through the same setup before any sample is processed.
        auto a = std::make_unique<Effect>(), b = std::make_unique<Effect>();
        setup(*a);
        setup(*b);
        const int n = static_cast<int>(in.size());
        Outputs va(n), vb(n);
        runBoth(*a, *b, in, changes, vec, ref, first, va, vb);
        std::ostringstream name;
        name << what << ", blocks from " << first;
        expectAgree(va.l, vb.l, tolerance, name.str() + ", left");
        expectAgree(va.r, vb.r, tolerance, name.str() + ", right");
    }
}

// Runners for the in-place mono effects.
template <class Effect> Runner<Effect> inPlace(void (Effect::*f)(float*, int)) {
    // The member function pointer is captured by value, so the runner stays valid after this
    // function has returned.
    return [f](Effect& e, const float* in, float* l, float* r, int n) {
        // The effect overwrites its buffer, while the input must stay intact for the other
        // instance, so the work is done on a copy in the left output.
        std::copy(in, in + n, l);
        (e.*f)(l, n);
        // A mono effect has one result; copying it lets the common comparison run unchanged, and
        // the right check then repeats the left one.
        std::copy(l, l + n, r);
    };
}

} // namespace

TEST(ReferenceForms, Compressor) {
    // Stays in scope to the end of the test, so both forms run under the same floating-point mode.
    platform::ScopedFlushToZero ftz;
    struct Case {
        float threshold, ratio, makeup, attack, release, level;
    } cases[] = {
        {0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f}, // -48 dB, 20:1, +24 dB, the fastest times
        {1.0f, 0.0f, 0.2f, 1.0f, 1.0f, 1.0f}, // 0 dB, 1:1, unity make-up, the slowest
        {0.5f, 0.5f, 0.0f, 0.1f, 0.3f, 3.0f}, // levels above the table's end
        {0.8f, 1.0f, 0.6f, 0.0f, 1.0f, 0.5f},
    };
    for (const Case& k : cases) {
        // Captures the case by reference, which is sound because compare finishes with it inside
        // the same turn of the loop.
        const auto setup = [&](Compressor& c) {
            c.setAttack(k.attack, 44100.0f);
            c.setRelease(k.release, 44100.0f);
            c.setMakeupGain(k.makeup);
            c.setCurve(k.threshold, k.ratio);
        };
        // The make-up changes during the silent part, samples 22500 to 33749. At both starting
        // points one block of 4096 covers 60000 and 61000, so the new curve and the new attack
        // arrive together, the curve first.
        const std::vector<Change<Compressor>> changes = {
            {30000, [](Compressor& c) { c.setMakeupGain(0.9f); }},
            {60000, [](Compressor& c) { c.setCurve(0.3f, 0.8f); }},
            {61000, [](Compressor& c) { c.setAttack(0.0f, 44100.0f); }},
        };
        std::ostringstream what;
        what << "compressor " << k.threshold << " " << k.ratio << " " << k.makeup << " " << k.attack << " "
             << k.release;
        compare<Compressor>(what.str(), setup, testSignal(90000, k.level, 1), changes,
                            inPlace(&Compressor::process), inPlace(&Compressor::processReference), 0.0);
    }
}

TEST(ReferenceForms, Distortion) {
    platform::ScopedFlushToZero ftz;
    // Three rates, four modes and two boosts give 24 set-ups, each run from both starting points.
    for (float sr : {44100.0f, 8000.0f, 384000.0f})
        for (float mode : {0.0f, 0.5f, 1.0f, 1.25f}) // "Heavy", "Tube", "Clean", and no voicing
            for (float boost : {0.0f, 1.0f}) {
                const auto setup = [&](Distortion& d) {
                    d.prepare(sr);
                    d.setMode(mode);
                    d.setBoost(boost);
                    d.clearState();
                };
                // Places are counted in samples, not time: 20000 samples are 2.5 s at 8000 Hz but
                // about 52 ms at 384000 Hz. The boost goes to the middle first and then to the end
                // opposite to where it began.
                const std::vector<Change<Distortion>> changes = {
                    {20000, [](Distortion& d) { d.setBoost(0.5f); }}, // the drive glides
                    {50000, [](Distortion& d) { d.clearState(); }},
                    {52000, [boost](Distortion& d) { d.setBoost(1.0f - boost); }},
                };
                std::ostringstream what;
                what << "distortion at " << sr << ", mode " << mode << ", boost " << boost;
                compare<Distortion>(what.str(), setup, testSignal(70000, 1.0f, 2), changes,
                                    inPlace(&Distortion::process), inPlace(&Distortion::processReference),
                                    1e-5);
            }
}

TEST(ReferenceForms, Equaliser) {
    platform::ScopedFlushToZero ftz;
    struct Case {
        float low, mid, high, midFreq;
    } cases[] = {{0.0f, 0.0f, 0.0f, 0.0f},
                 {1.0f, 1.0f, 1.0f, 1.0f},
                 {0.0f, 0.5f, 1.0f, 0.5f},
                 {1.0f, 0.0f, 0.0f, 1.0f}};
    for (float sr : {44100.0f, 8000.0f, 384000.0f})
        for (const Case& k : cases) {
            // The instances are new, so prepare gives them their rate before the gains and the
            // frequency are set.
            const auto setup = [&](Equaliser& e) {
                e.prepare(sr);
                e.setGain(Equaliser::kLow, k.low);
                e.setGain(Equaliser::kMid, k.mid);
                e.setGain(Equaliser::kHigh, k.high);
                e.setMidFrequency(k.midFreq);
            };
            // Sample 40000 opens the quiet passage, but at both starting points it lies inside a
            // block of 4096, so the change is applied 3651 or 3853 samples earlier, while the
            // input is still the constant.
            const std::vector<Change<Equaliser>> changes = {
                {40000,
                 [k](Equaliser& e) {
                     // Each value swaps to its mirror around 0.5, so 0 becomes 1 and 0.5 stays
                     // where it is. The mid gain is left alone.
                     e.setGain(Equaliser::kLow, 1.0f - k.low);
                     e.setGain(Equaliser::kHigh, 1.0f - k.high);
                     e.setMidFrequency(1.0f - k.midFreq);
                 }},
            };
            std::ostringstream what;
            what << "equaliser at " << sr << ", " << k.low << " " << k.mid << " " << k.high << " "
                 << k.midFreq;
            // (Equal but for the rounding of values as small as the 1e-10 offset, which the sections'
            // recursion carries on at low frequencies.)
            compare<Equaliser>(what.str(), setup, testSignal(80000, 1.0f, 3), changes,
                               inPlace(&Equaliser::process), inPlace(&Equaliser::processReference), 1e-8);
        }
}

TEST(ReferenceForms, Cabinet) {
    platform::ScopedFlushToZero ftz;
    for (float sr : {44100.0f, 8000.0f, 384000.0f})
        for (bool fourCones : {false, true})
            for (float size : {0.4f, 1.0f, 1.5f}) { // 4, 10 and 15 inches
                // One call sets everything and the list of changes is empty, so the block sizes
                // are all that varies during a run.
                const auto setup = [&](Cabinet& c) { c.configure(fourCones, size, sr); };
                std::ostringstream what;
                what << "cabinet at " << sr << ", " << (fourCones ? "4 cones" : "1 cone") << ", size "
                     << size;
                compare<Cabinet>(what.str(), setup, testSignal(40000, 1.0f, 4), {},
                                 inPlace(&Cabinet::process), inPlace(&Cabinet::processReference), 0.0);
            }
}

TEST(ReferenceForms, Crossover) {
    platform::ScopedFlushToZero ftz;
    for (float sr : {44100.0f, 8000.0f, 384000.0f})
        for (float corner : {40.0f, 280.0f}) {
            const auto setup = [&](Crossover& c) {
                c.setCorner(corner, sr);
                c.tick(true);
            };
            // The corner glides: a control tick before each block from then on.
            std::vector<Change<Crossover>> changes = {
                {10000, [corner](Crossover& c) { c.setTarget(320.0f - corner); }}};
            // The target is 320 minus the corner, so 40 and 280 change places. Ticks are spaced by
            // samples, not by blocks: a block of 4096 is preceded by about 37 at once, a short one
            // often by none. Starting at 10001 keeps the list sorted and puts the first tick after
            // setTarget, even when both fall in one block.
            for (int at = 10001; at < 40000; at += 110)
                changes.push_back({at, [](Crossover& c) { c.tick(false); }});
            // The generator's state travels with each instance.
            struct Seeded {
                // Equal starting values in separate variables: each form advances its own, so both
                // see the same sequence as long as they draw equally often. With one shared
                // variable the second form would continue where the first stopped.
                std::uint32_t a = 6, b = 6;
            };
            // Both runners hold this pointer by value and can still change what it points to. The
            // seeds are not set back between compare's two passes; the second goes on from where
            // the first ended.
            auto seeds = std::make_shared<Seeded>();
            const Runner<Crossover> vec = [seeds](Crossover& c, const float* in, float* l, float* r, int n) {
                // The input goes into `r`, which process takes as its first buffer, with `l` as
                // its second. A failure reported as "right" therefore concerns the buffer that
                // held the input, and "left" the other one.
                std::copy(in, in + n, r);
                c.process(r, l, n, seeds->a);
            };
            const Runner<Crossover> ref = [seeds](Crossover& c, const float* in, float* l, float* r, int n) {
                std::copy(in, in + n, r);
                c.processReference(r, l, n, seeds->b);
            };
            std::ostringstream what;
            what << "crossover at " << sr << ", corner " << corner;
            compare<Crossover>(what.str(), setup, testSignal(40000, 1.0f, 5), changes, vec, ref, 0.0);
        }
}

TEST(ReferenceForms, Phaser) {
    platform::ScopedFlushToZero ftz;
    struct Case {
        int mode;
        float freq, depth, rate, feedback;
    } cases[] = {
        {0, 0.5f, 0.5f, 0.1f, 0.0f}, {1, 0.5f, 0.5f, 0.1f, 0.0f}, {0, 1.0f, 1.0f, 1.0f, 1.0f},
        {1, 0.0f, 1.0f, 1.0f, 1.0f}, {1, 1.0f, 0.0f, 0.0f, 0.6f}, {0, 0.0f, 0.0f, 0.0f, 1.0f},
    };
    for (const Case& k : cases) {
        const auto setup = [&](Phaser& p) {
            p.setMode(k.mode);
            p.setFreq(k.freq);
            p.setDepth(k.depth);
            p.setRate(k.rate);
            p.setFeedback(k.feedback);
        };
        // The reset lands in the second silent part, samples 52500 to 61249, so the signal's last
        // part plays into a phaser that has been reset.
        const std::vector<Change<Phaser>> changes = {
            {25000, [](Phaser& p) { p.setRate(0.7f); }},
            {45000,
             [k](Phaser& p) {
                 // Mirrors the case's values: one that ran with full feedback ends with none, and
                 // one without any ends at full.
                 p.setDepth(1.0f - k.depth);
                 p.setFeedback(1.0f - k.feedback);
             }},
            {60000, [](Phaser& p) { p.reset(); }},
        };
        const Runner<Phaser> vec = [](Phaser& p, const float* in, float* l, float* r, int n) {
            p.process(in, l, r, n);
        };
        const Runner<Phaser> ref = [](Phaser& p, const float* in, float* l, float* r, int n) {
            p.processReference(in, l, r, n);
        };
        std::ostringstream what;
        what << "phaser mode " << k.mode << ", " << k.freq << " " << k.depth << " " << k.rate << " "
             << k.feedback;
        // (The chains written out round differently from the stages one by one; the feedback carries
        // those differences on, to a few 1e-5 at its highest.)
        compare<Phaser>(what.str(), setup, testSignal(70000, 1.0f, 6), changes, vec, ref, 2e-4);
    }
}

TEST(ReferenceForms, Chorus) {
    platform::ScopedFlushToZero ftz;
    struct Case {
        int mode;
        float mix, depth, rate, cross;
    } cases[] = {
        {0, 0.5f, 0.2f, 0.3f, 0.0f}, {1, 0.5f, 0.2f, 0.3f, 0.0f},  {0, 1.0f, 1.0f, 1.0f, 1.0f},
        {1, 1.0f, 1.0f, 0.0f, 1.0f}, {1, 0.0f, 0.0f, 1.0f, 0.35f}, {0, 0.7f, 1.0f, 0.0f, 0.35f},
    };
    // Two rates with six cases each, so both modes run at both rates.
    for (float sr : {44100.0f, 384000.0f})
        for (const Case& k : cases) {
            const auto setup = [&](Chorus& c) {
                c.prepare(sr, true);
                c.setMode(k.mode);
                c.setMix(k.mix);
                c.setCross(k.cross);
                c.setDepth(k.depth);
                c.setRate(k.rate);
            };
            // The cross-mix moves twice: a case at 0.35 goes to 0.65 and later to 0.5. The list
            // must keep this order, since the value set last is the one that holds.
            const std::vector<Change<Chorus>> changes = {
                {20000, [k](Chorus& c) { c.setCross(1.0f - k.cross); }}, // the cross-mix glides
                {40000, [k](Chorus& c) { c.setDepth(1.0f - k.depth); }},
                {41000, [](Chorus& c) { c.setCross(0.5f); }},
                {60000, [](Chorus& c) { c.reset(); }},
            };
            const Runner<Chorus> vec = [](Chorus& c, const float* in, float* l, float* r, int n) {
                c.process(in, l, r, n);
            };
            const Runner<Chorus> ref = [](Chorus& c, const float* in, float* l, float* r, int n) {
                c.processReference(in, l, r, n);
            };
            std::ostringstream what;
            what << "chorus at " << sr << ", mode " << k.mode << ", " << k.mix << " " << k.depth << " "
                 << k.rate << " " << k.cross;
            compare<Chorus>(what.str(), setup, testSignal(80000, 1.0f, 7), changes, vec, ref, 0.0);
        }
}

TEST(ReferenceForms, Flanger) {
    platform::ScopedFlushToZero ftz;
    struct Case {
        float stereo, freq, depth, rate, feedback;
    } cases[] = {
        {0.0f, 0.3f, 0.3f, 0.2f, 0.25f}, {1.0f, 0.3f, 0.3f, 0.2f, 0.25f}, {0.0f, 0.0f, 1.0f, 1.0f, 1.0f},
        {1.0f, 1.0f, 1.0f, 1.0f, 1.0f},  {1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& k : cases) {
        const auto setup = [&](KivFlanger& f) {
            // One input and two outputs, matching the pointer arrays that the runners below hand
            // over.
            f.init(1, 2, 44100.0f);
            f.setFlangerParam(KivFlanger::kStereo, k.stereo);
            f.setFlangerParam(KivFlanger::kFrequency, k.freq);
            f.setFlangerParam(KivFlanger::kDepth, k.depth);
            f.setFlangerParam(KivFlanger::kRate, k.rate);
            f.setFlangerParam(KivFlanger::kFeedback, k.feedback);
        };
        const std::vector<Change<KivFlanger>> changes = {
            {30000, [k](KivFlanger& f) { f.setFlangerParam(KivFlanger::kFrequency, 1.0f - k.freq); }},
            {31000, [](KivFlanger& f) { f.setFlangerParam(KivFlanger::kRate, 0.6f); }},
            {50000, [](KivFlanger& f) { f.reset(); }},
        };
        const Runner<KivFlanger> vec = [](KivFlanger& f, const float* in, float* l, float* r, int n) {
            // process takes arrays of channel pointers: two outputs here, and for the single input
            // the address of the parameter `in` itself. Both last just for the duration of the
            // call.
            float* outs[2] = {l, r};
            f.process(&in, outs, n);
        };
        const Runner<KivFlanger> ref = [](KivFlanger& f, const float* in, float* l, float* r, int n) {
            float* outs[2] = {l, r};
            f.processReference(&in, outs, n);
        };
        std::ostringstream what;
        what << "flanger " << k.stereo << ", " << k.freq << " " << k.depth << " " << k.rate << " "
             << k.feedback;
        compare<KivFlanger>(what.str(), setup, testSignal(70000, 1.0f, 8), changes, vec, ref, 0.0);
    }
}

TEST(ReferenceForms, Echo) {
    platform::ScopedFlushToZero ftz;
    struct Case {
        bool stereo;
        float time, spread, regen, tone, wet;
        // In samples. The cases with times of 1.0 and 0.3 run five times longer than those at 0.1
        // and 0.
        int length;
    } cases[] = {
        {true, 0.1f, 0.1f, 0.7f, 0.6f, 0.6f, 60000},  {false, 0.1f, 0.1f, 0.7f, 0.6f, 0.6f, 60000},
        {true, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 60000},  {true, 1.0f, 1.0f, 1.0f, 0.0f, 0.5f, 300000},
        {false, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 60000}, {true, 0.3f, 0.0f, 0.5f, 0.3f, 1.0f, 300000},
    };
    for (const Case& k : cases) {
        const auto setup = [&](Echo& e) {
            e.setTime(k.time);
            e.setSpread(k.spread);
            e.setRegen(k.regen);
            e.setTone(k.tone);
            e.setWet(k.wet);
        };
        // Glides now and then, steady stretches between them.
        const int third = k.length / 3;
        // With 60000 samples the changes come at 20000 and 40000, with 300000 at 100000 and
        // 200000. A case whose time is 0 gets 0 again, so its first change moves nothing.
        const std::vector<Change<Echo>> changes = {
            {third, [k](Echo& e) { e.setTime(k.time * 0.8f); }},
            {2 * third,
             [k](Echo& e) {
                 e.setTone(1.0f - k.tone);
                 e.setWet(1.0f - k.wet);
             }},
        };
        // Stereo input: the right channel its own signal (the left one turned and scaled).
        const auto run = [&k](bool reference) -> Runner<Echo> {
            // `reference` is copied because it is a parameter of `run` and gone once that returns;
            // `k` can be a reference, as it outlives both runners.
            return [&k, reference](Echo& e, const float* in, float* l, float* r, int n) {
                std::vector<float> right(in, in + n);
                // Depends on the sample alone, so the right channel is the same however the blocks
                // fall. An input of 1 gives -0.55 and silence gives 0.05, so the right channel
                // holds a small constant while the left is silent.
                for (float& v : right) v = -0.6f * v + 0.05f;
                // A null right input is how the mono cases are passed; the vector lives until the
                // block has been processed.
                const float* inR = k.stereo ? right.data() : nullptr;
                if (reference)
                    e.processReference(in, inR, l, r, n);
                else
                    e.process(in, inR, l, r, n);
            };
        };
        const Runner<Echo> vec = run(false), ref = run(true);
        std::ostringstream what;
        what << "echo " << (k.stereo ? "stereo" : "mono") << ", " << k.time << " " << k.spread << " "
             << k.regen << " " << k.tone << " " << k.wet;
        compare<Echo>(what.str(), setup, testSignal(k.length, 1.0f, 9), changes, vec, ref, 0.0);
    }
}

TEST(ReferenceForms, Limiter) {
    platform::ScopedFlushToZero ftz;
    for (float level : {0.05f, 1.0f, 4.0f}) {
        // Loud, then a long silence: the limiter's shortcut for silence comes into play.
        auto signal = testSignal(60000, level, 11);
        // Adds 60000 zeros after the 60000 samples of signal, so the second half of the run is
        // silence.
        signal.resize(120000, 0.0f);
        const Runner<Limiter> vec = [](Limiter& m, const float* in, float* l, float* r, int n) {
            // The limiter works in place on both channels, so they are filled anew for each block.
            // The right one is the left turned over and at 0.7 of its size: a level of 1 gives
            // -0.7, so the channels differ in sign and peak.
            for (int i = 0; i < n; ++i) l[i] = in[i], r[i] = -0.7f * in[i];
            m.process(l, r, n);
        };
        const Runner<Limiter> ref = [](Limiter& m, const float* in, float* l, float* r, int n) {
            for (int i = 0; i < n; ++i) l[i] = in[i], r[i] = -0.7f * in[i];
            m.processReference(l, r, n);
        };
        // The setup does nothing, so the limiter runs as constructed. The reset comes about 10000
        // samples into the silence, and what follows it is silent too.
        compare<Limiter>(
            "limiter, level " + std::to_string(level), [](Limiter&) {}, signal,
            {{70000, [](Limiter& m) { m.reset(); }}}, vec, ref, 0.0);
    }
}
