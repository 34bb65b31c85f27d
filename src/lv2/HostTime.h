#pragma once
// The host's transport as a VST 2.x host would report it, kept up to date from the time:Position
// objects an LV2 host sends. Audio thread.
#include "vst/abi.h"

namespace brondel::lv2 {

class HostTime {
public:
    struct Position {
        bool hasTempo = false, hasSpeed = false, hasFrame = false, hasBeat = false, hasSignature = false;
        double tempo = 0, speed = 0, beat = 0, beatsPerBar = 0, beatUnit = 0;
        long long frame = 0;
    };

    explicit HostTime(double sampleRate);

    // A position object at the start of the coming block (or, for one later in a block, at the start
    // of the next: the plug-in reads the transport once per block, at its first sample).
    void apply(const Position& p);
    // What getTimeInfo answers: null until the host has sent any position.
    vst::VstTimeInfo* info() { return known_ ? &info_ : nullptr; }
    // The block has been rendered: the transport moves on, and a change is reported only once.
    void advance(int frames);

private:
    vst::VstTimeInfo info_{};
    bool known_ = false;
    bool speedKnown_ = false;
    double speed_ = 0;
    double expectedFrame_ = 0;
};

} // namespace brondel::lv2
