#pragma once
// Playing a MIDI file through a loaded plug-in, as a sequencer plays a MIDI region into an instrument
// track and bounces it.
#include "VstHost.h"
#include "common/MidiFile.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tools {

struct RenderSettings {
    double sampleRate = 44100;
    int blockSize = 512;
    double tailSeconds = 10.0; // at most this long after the MIDI file's end
    // The tail ends early once the output has been silent this long. It must outlast the longest gap
    // an instrument leaves between repeats of an echo (Brondel's echo line holds about 6 s at
    // 44.1 kHz), so by default it is as long as the tail itself.
    double silenceSeconds = 10.0;
    double keptSilence = 0.25; // of the silence that ends the output, this much stays in it
    float gain = 1.0f;         // applied to what the plug-in produces
    int channels = 2;          // written: the first outputs of the plug-in
};

// Applies a bank or program file: a chunk goes to the plug-in as it is, parameter lists program by
// program. ToolError when the file belongs to another plug-in or does not fit this one.
void applyBankFile(VstHost& host, const std::string& path);
// Selects a program; ToolError when out of range.
void selectProgram(VstHost& host, int program);
// A bank file (.fxb) is loaded and then `program` selected; a program file (.fxp) goes into the
// selected program, so that "--program 5 --bank x.fxp" plays x.fxp as program 5. Either may be
// absent (empty path, program -1).
void loadBankAndProgram(VstHost& host, const std::string& bankPath, int program);
// "Name=value" by the parameter names the plug-in reports: a plain number is the stored value 0..1,
// anything else a display text as the host shows it ("Legato", "50%", "-6.0dB"), found by asking the
// plug-in for the displays of its values. ToolError for an unknown name or value.
void applySetting(VstHost& host, const std::string& assignment);
// Each parameter value's display text over 0..1 (choices' own values first, then a fine grid); the
// parameter keeps its value.
std::vector<std::pair<float, std::string>> probeDisplays(VstHost& host, int index);
// The distinct texts of a parameter when it has at most `most`, else empty.
std::vector<std::string> choicesOf(const std::vector<std::pair<float, std::string>>& displays,
                                   std::size_t most);

// Everything a user wants to know before rendering: descriptor, parameters with display texts,
// programs.
std::string describePlugin(VstHost& host, const std::string& path);

struct RenderResult {
    int channels = 0;
    double midiSeconds = 0;
    std::int64_t frames = 0;   // handed to the sink
    std::int64_t rendered = 0; // made by the plug-in, with the silence left out at the end
    int blocks = 0;
    std::int64_t dropouts = 0; // windows the plug-in's disk streaming could not deliver in time
};

using Progress = std::function<void(double done, double total)>;
// Receives the output as it is made, interleaved, in pieces of at most a block (plus held-back
// silence), so that nothing of the song needs to be kept.
using BlockSink = std::function<void(const float* interleaved, std::int64_t frames)>;
// The host must be loaded and set up (VstHost::setup) but not started; it renders offline. Silence
// after the MIDI
// file's end is held back until sound follows it, so that a render that ends in silence keeps only
// `keptSilence` of it; what is held is bounded by `silenceSeconds`.
RenderResult renderMidi(VstHost& host, const MidiFile& midi, const RenderSettings& settings,
                        const BlockSink& sink, const Progress& progress = {});
// The whole output in memory, for tests and short renders.
std::vector<float> renderToMemory(VstHost& host, const MidiFile& midi, const RenderSettings& settings,
                                  RenderResult* result = nullptr);

} // namespace tools
