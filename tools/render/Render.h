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
    double tailSeconds = 10.0;   // at most this long after the MIDI file's end
    double silentSeconds = 0.25; // the tail stops early after this much silence
    int channels = 2;            // written: the first outputs of the plug-in
};

// Applies a bank or program file: a chunk goes to the plug-in as it is, parameter lists program by
// program. ToolError when the file belongs to another plug-in or does not fit this one.
void applyBankFile(VstHost& host, const std::string& path);
// Selects a program; ToolError when out of range.
void selectProgram(VstHost& host, int program);
// "Name=value" by the parameter names the plug-in reports; ToolError for an unknown name or a value
// outside 0..1.
void applySetting(VstHost& host, const std::string& assignment);

// Everything a user wants to know before rendering: descriptor, parameters with display texts,
// programs.
std::string describePlugin(VstHost& host, const std::string& path);

struct RenderResult {
    std::vector<float> interleaved;
    int channels = 0;
    double midiSeconds = 0;
    int blocks = 0;
};

using Progress = std::function<void(double done, double total)>;
// The host must be loaded and set up (VstHost::setup) but not started.
RenderResult renderMidi(VstHost& host, const MidiFile& midi, const RenderSettings& settings,
                        const Progress& progress = {});

} // namespace tools
