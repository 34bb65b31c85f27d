#pragma once
// The innermost loop of the instrument: reads each voice's zone with linear interpolation, advances the
// read position by the voice's pitch, runs the voice filter, the gain smoother and the amplitude
// envelope, and adds the voice into the mono mix. Audio thread.
//
// renderVoice() is the plain one-sample-at-a-time form and the reference. VoiceRenderer renders voices
// side by side in vector lanes, in the widest form the processor runs (chosen once per process). The
// SSE2 form makes each voice's samples bit for bit as renderVoice() does; the AVX2 and AVX-512 forms
// fuse multiply-adds and differ by their rounding alone (about -140 dB); all of them sum the voices in
// another order. In every form a voice streamed from disk renders bit for bit as the same voice playing
// its zone from memory.
#include "voice/Voice.h"
#include "voice/VoiceLanes.h"

#include <cstdint>

namespace brondel {

struct RenderParams {
    float pitchBendFactor = 1.0f; // engine-wide bend ratio
    bool filterOn = false;        // the voice filter's section switch
};

// Adds up to `len` samples of one voice into `out`, one sample at a time in the documented order.
// A voice that ends sets its finished flag and adds nothing after its last sample.
void renderVoice(Voice& voice, float* out, int len, const RenderParams& params);

// The largest position step a voice may take per sample. Beyond it no recording sounds as anything but
// noise, and it keeps the position arithmetic finite whatever a tuning table or a zone's rate says.
constexpr double kMaxPositionStep = 1.0e6;

// The forms of the renderer, narrowest first.
enum class RenderForm : std::int32_t { kScalar, kSse2, kAvx2, kAvx512 };

const char* renderFormName(RenderForm form);
// Whether this binary holds the form and this processor runs it (the scalar form always).
bool renderFormRuns(RenderForm form);
// The form of this process: the widest that runs here, unless the environment variable BRONDEL_SIMD
// names a narrower one ("scalar", "sse2", "avx2", "avx512"; read once, on the first call). A form
// named that does not run here gives the widest one below it that does.
RenderForm processRenderForm();

class VoiceRenderer {
public:
    VoiceRenderer();
    VoiceRenderer(const VoiceRenderer&) = delete;
    VoiceRenderer& operator=(const VoiceRenderer&) = delete;

    // The widest form at most as wide as `form` that runs here; flushes first.
    void setForm(RenderForm form);
    RenderForm form() const { return form_; }
    // The form's kernels; null for the one-sample form.
    const lanes::LaneKernels* kernels() const { return kernels_; }

    // Adds `count` voices into `out` for `len` samples. The per-sample state of the voices rendered side
    // by side stays in the lanes from one call to the next while the same voices come in the same
    // order; flush() before anything else reads or changes them.
    void render(Voice* const* voices, int count, float* out, int len, const RenderParams& params);
    // Writes the lanes' state back into their voices and lets them go.
    void flush();

private:
    bool fitsLanes(const Voice& v, double rate) const;
    void loadGroup(int group, Voice* const* voices, int count);
    void flushGroup(int group);
    void writeBack(int lane);
    void silence(int lane);
    void prepareCall(int lane);
    void runGroup(int group, int n, const RenderParams& p);
    void surveyGroup(int group);
    lanes::LaneRun kernelFor(bool filter, bool windowed, bool glide, bool wrap, bool steady) const;
    void fetchGroupAhead(int group, int samples) const;
    // The voices of the last call again, each still in its lane and fitting it: fills in the rates and
    // prepares each lane's call. False when render() must sort the voices out afresh.
    bool sameVoicesFit(Voice* const* voices, int count, const RenderParams& p);
    // The call's pieces: every group into the lane sums, then the sums into `out`.
    void renderPieces(float* out, int len, const RenderParams& p);
    // A stream's lane that reached the end of its window takes the next; false when the stream ended.
    bool nextWindowOf(int lane);
    // Whether the lane's gain smoother stands still.
    bool settled(int lane);
    // Starts fetching what the lane reads in the next `samples` samples.
    void fetchAhead(int lane, int samples) const;

    RenderForm form_ = RenderForm::kScalar;
    const lanes::LaneKernels* kernels_ = nullptr;
    int width_ = 0;
    int groups_ = 0;                         // groups that may hold voices
    std::uint64_t windowBits_ = 0;           // steps below this (in 2^-32 frames) may read windows
    bool groupHeld_[lanes::kBankLanes] = {}; // the group's lanes hold their voices' state
    // A held group whose voices all loop in memory with neither an envelope segment running nor a
    // glide: its calls are never cut and nothing is patched after them (see surveyGroup()).
    bool groupQuiet_[lanes::kBankLanes] = {};
    bool groupLongLoops_[lanes::kBankLanes] = {}; // and its loops are long enough for windows
    // The voices of the last call when every one of them had a lane, lane i voice i; -1 otherwise.
    int lastCount_ = -1;
    Voice* laneVoice_[lanes::kBankLanes] = {};
    std::int32_t laneFilterType_[lanes::kBankLanes] = {};
    bool laneStream_[lanes::kBankLanes] = {};             // the lane reads a stream's windows
    std::int32_t laneEnd_[lanes::kBankLanes] = {};        // the zone's length or the window's, -1 for a loop
    std::int32_t laneEnvCount_[lanes::kBankLanes] = {};   // the amplitude envelope's count
    std::int32_t laneGlideCount_[lanes::kBankLanes] = {}; // samples of glide left
    float laneGlideTarget_[lanes::kBankLanes] = {};
    float laneCheckedGain_[lanes::kBankLanes] = {}, laneCheckedTarget_[lanes::kBankLanes] = {};
    bool laneSettled_[lanes::kBankLanes] = {};
    lanes::LaneBank bank_;
    // Zero between pieces: the kernels add into them, and the sum clears what it reads.
    alignas(64) float sums_[lanes::kPieceLength * lanes::kMaxWidth] = {};
};

} // namespace brondel
