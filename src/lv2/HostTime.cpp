/*
 * Turns position messages into a VST time record and carries it forward between them. A call to
 * apply overwrites just the fields a message holds, and advance extrapolates after each rendered
 * piece. The change flag set by the first is cleared by the second, so a piece must be rendered
 * between the two calls to see it.
 */
#include "lv2/HostTime.h"

namespace brondel::lv2 {

HostTime::HostTime(double sampleRate) {
    info_.sampleRate = sampleRate;
    info_.timeSigNumerator = 4;
    info_.timeSigDenominator = 4;
}

void HostTime::apply(const Position& p) {
    known_ = true;
    if (p.hasTempo && p.tempo > 0) {
        info_.tempo = p.tempo;
        info_.flags |= vst::kVstTempoValid;
    }
    bool changed = false;
    if (p.hasSpeed) {
        const bool wasPlaying = speedKnown_ && speed_ != 0;
        const bool playing = p.speed != 0;
        // The first speed received counts as a change, even when it says stopped; going from speed
        // 1 to 2 does not.
        changed = !speedKnown_ || wasPlaying != playing;
        speedKnown_ = true;
        speed_ = p.speed;
        if (playing)
            info_.flags |= vst::kVstTransportPlaying;
        else
            info_.flags &= ~vst::kVstTransportPlaying;
    }
    if (p.hasFrame) {
        // A position other than where the transport would have got to is a locate.
        if (speed_ != 0 && static_cast<double>(p.frame) != expectedFrame_) changed = true;
        info_.samplePos = static_cast<double>(p.frame);
        expectedFrame_ = info_.samplePos;
    }
    if (p.hasBeat) {
        info_.ppqPos = p.beat;
        info_.flags |= vst::kVstPpqPosValid;
    }
    if (p.hasSignature && p.beatsPerBar > 0 && p.beatUnit > 0) {
        info_.timeSigNumerator = static_cast<vst::int32>(p.beatsPerBar);
        info_.timeSigDenominator = static_cast<vst::int32>(p.beatUnit);
        info_.flags |= vst::kVstTimeSigValid;
    }
    if (changed) info_.flags |= vst::kVstTransportChanged;
}

void HostTime::advance(int frames) {
    info_.flags &= ~vst::kVstTransportChanged;
    if (!known_ || speed_ == 0) return;
    const double moved = frames * speed_;
    info_.samplePos += moved;
    expectedFrame_ = info_.samplePos;
    // At 48000 Hz and 120 beats a minute, 480 frames at speed 1 add 480 * 120 / 2880000 = 0.02
    // beats.
    if (info_.tempo > 0 && info_.sampleRate > 0)
        info_.ppqPos += moved * info_.tempo / (60.0 * info_.sampleRate);
}

} // namespace brondel::lv2
