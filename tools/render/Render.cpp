/*
 * Drives a loaded plug-in for the tools: fills it from bank files, sets parameters by name,
 * describes it and renders a MIDI file through it. What a parameter can show is learned by trying:
 * probeDisplays sweeps it and puts it back, and the setting and describing code works from that
 * table, whose last 1025 entries are an even grid from 0 to 1. That number is repeated wherever
 * the grid is used, so it must change everywhere at once. renderMidi hands finished blocks to a
 * sink, and renderToMemory is such a sink.
 */
#include "Render.h"

#include "Library.h"
#include "common/FxBank.h"
#include "common/ToolError.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <tuple>

namespace tools {

namespace {

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t");
    std::size_t b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string flagNames(vst::int32 flags) {
    static const std::pair<vst::int32, const char*> names[] = {
        {vst::effFlagsHasEditor, "editor"},
        {vst::effFlagsHasClip, "clip"},
        {vst::effFlagsHasVu, "vu"},
        {vst::effFlagsCanMono, "mono"},
        {vst::effFlagsCanReplacing, "replacing"},
        {vst::effFlagsProgramChunks, "chunks"},
        {vst::effFlagsIsSynth, "synth"},
        {vst::effFlagsNoSoundInStop, "no-sound-in-stop"},
        {vst::effFlagsCanDoubleReplacing, "double"},
    };
    std::string s;
    for (auto& [bit, name] : names)
        if (flags & bit) s += (s.empty() ? "" : ", ") + std::string(name);
    // Bits outside the table are left out, so "none" means that no bit from the table is set.
    return s.empty() ? "none" : s;
}

} // namespace

// A chunk goes to the plug-in in one call. A file of plain values is written parameter by
// parameter instead, which for a bank means selecting each program in turn.
void applyBankFile(VstHost& host, const std::string& path) {
    FxFile f = readFxFile(path);
    vst::AEffect* e = host.effect();
    // Checked before anything is sent, so a file for another plug-in changes nothing.
    if (f.pluginId != e->uniqueID)
        throw ToolError("bank file '" + path + "' belongs to the plug-in '" + fourCCText(f.pluginId) +
                        "', not to '" + fourCCText(e->uniqueID) + "'");
    if (f.isChunk) {
        if (!(e->flags & vst::effFlagsProgramChunks))
            throw ToolError("bank file '" + path + "' holds a chunk, but the plug-in does not take chunks");
        // Index 0 marks the chunk as a whole bank, 1 as the current program.
        intptr_t ok = host.dispatch(vst::effSetChunk, f.isBank ? 0 : 1, static_cast<intptr_t>(f.chunk.size()),
                                    f.chunk.data());
        if (!ok)
            throw ToolError("bank file '" + path + "': the plug-in refused its chunk of " +
                            std::to_string(f.chunk.size()) + " bytes");
        return;
    }
    // Filling a bank moves the selection, so the program selected now is put back at the end. A
    // program file fills the current program and selects nothing.
    int keep = static_cast<int>(host.dispatch(vst::effGetProgram));
    for (std::size_t p = 0; p < f.programs.size(); ++p) {
        if (f.isBank) {
            // Programs beyond those the plug-in has are ignored.
            if (static_cast<int>(p) >= e->numPrograms) break;
            host.dispatch(vst::effSetProgram, 0, static_cast<intptr_t>(p));
        }
        const FxProgram& prog = f.programs[p];
        // Stops at the shorter of the two lists: surplus values are ignored, and parameters the
        // file does not cover keep what they have.
        for (std::size_t i = 0; i < prog.params.size() && static_cast<int>(i) < e->numParams; ++i)
            e->setParameter(e, static_cast<vst::int32>(i), prog.params[i]);
        char name[64];
        std::memset(name, 0, sizeof name);
        // At most 24 characters are copied. strncpy adds no terminator to a name of that length or
        // more; the zeros written just before provide it.
        std::strncpy(name, prog.name.c_str(), 24);
        host.dispatch(vst::effSetProgramName, 0, 0, name);
    }
    if (f.isBank) host.dispatch(vst::effSetProgram, 0, keep);
}

// The order depends on the kind of file. A program file goes into whichever program is selected,
// so the selection comes first; a bank replaces the programs, so there it comes last. A negative
// program selects nothing. The file is read once here for its kind and again by applyBankFile.
void loadBankAndProgram(VstHost& host, const std::string& bankPath, int program) {
    if (bankPath.empty()) {
        if (program >= 0) selectProgram(host, program);
        return;
    }
    bool programFile = !readFxFile(bankPath).isBank;
    if (programFile && program >= 0) selectProgram(host, program);
    applyBankFile(host, bankPath);
    if (!programFile && program >= 0) selectProgram(host, program);
}

void selectProgram(VstHost& host, int program) {
    int n = host.effect()->numPrograms;
    // Refused here with a message that gives the valid range, so the plug-in is not asked for a
    // program it does not have.
    if (program < 0 || program >= n)
        throw ToolError("program " + std::to_string(program) + " does not exist (the plug-in has " +
                        std::to_string(n) +
                        (n == 1 ? " program, 0)" : " programs, 0 to " + std::to_string(n - 1) + ")"));
    host.dispatch(vst::effSetProgram, 0, program);
}

// Tries 1102 values on the live parameter: 77 fractions k / (n - 1), then the grid of 1025. The
// parameter really moves meanwhile and is set back at the end, so this must not run while sound is
// being made.
std::vector<std::pair<float, std::string>> probeDisplays(VstHost& host, int index) {
    vst::AEffect* e = host.effect();
    const float keep = e->getParameter ? e->getParameter(e, index) : 0.f;
    std::vector<float> values;
    // The values a choice of n stores first, so that a text is matched at its own value; then a grid.
    for (int n = 2; n <= 12; ++n)
        for (int k = 0; k < n; ++k) values.push_back(float(k) / float(n - 1));
    for (int i = 0; i <= 1024; ++i) values.push_back(float(i) / 1024.f);
    std::vector<std::pair<float, std::string>> out;
    out.reserve(values.size());
    for (float v : values) {
        e->setParameter(e, index, v);
        out.emplace_back(v, trim(host.text(vst::effGetParamDisplay, index)));
    }
    e->setParameter(e, index, keep);
    return out;
}

// The distinct texts in order of value, or an empty list when there are more than most, which
// callers take as a continuous range.
std::vector<std::string> choicesOf(const std::vector<std::pair<float, std::string>>& displays,
                                   std::size_t most) {
    std::vector<std::pair<float, std::string>> first; // each text at the lowest value that shows it
    for (const auto& d : displays) {
        auto it =
            std::find_if(first.begin(), first.end(), [&](const auto& f) { return f.second == d.second; });
        if (it == first.end()) {
            first.push_back(d);
            if (first.size() > most) return {};
        } else if (d.first < it->first) {
            // The fractions do not come in rising order, so a text may turn up later at a lower
            // value than the one noted first.
            it->first = d.first;
        }
    }
    // Needed for the same reason: with three choices the text at 1 is met before the one at 0.5.
    std::stable_sort(first.begin(), first.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> texts;
    for (const auto& f : first) texts.push_back(f.second);
    return texts;
}

namespace {

// The number a display text starts with and what follows it: "-12.5dB" -> -12.5, "dB".
bool splitNumber(const std::string& text, double& number, std::string& unit, int& decimals) {
    const char* s = text.c_str();
    char* end = nullptr;
    number = std::strtod(s, &end);
    // Fails when no number starts the text. strtod also reads "-inf", which is refused here
    // because nothing can be measured against it.
    if (end == s || !std::isfinite(number)) return false;
    const char* dot = std::strchr(s, '.');
    // Only a dot inside the number counts, not one in the unit: "-12.50 dB" has two decimals.
    decimals = dot && dot < end ? int(end - dot - 1) : 0;
    unit = lower(trim(end));
    return true;
}

int findParameter(VstHost& host, const std::string& name) {
    vst::AEffect* e = host.effect();
    int found = -1;
    // The exact name first; then without regard to case, when that is unambiguous.
    for (int i = 0; i < e->numParams && found < 0; ++i)
        if (host.text(vst::effGetParamName, i) == name) found = i;
    if (found < 0) {
        int matches = 0;
        // Goes through all the names instead of stopping at the first match, so that two differing
        // only in case are reported and neither is picked by chance.
        for (int i = 0; i < e->numParams; ++i)
            if (lower(host.text(vst::effGetParamName, i)) == lower(name)) {
                found = i;
                ++matches;
            }
        if (matches > 1)
            throw ToolError("--set: several parameters are named like '" + name + "'; use the exact name");
    }
    if (found < 0)
        throw ToolError("--set: the plug-in has no parameter '" + name + "' (see --info for the names)");
    return found;
}

// The value whose display text is `wanted`: the same text (ignoring case), else the same number with
// the same unit, found between the two grid values it lies between.
std::optional<float> valueForDisplay(VstHost& host, int index, const std::string& wanted) {
    // The parameter is back at its old value after this. The search by text below uses only the
    // table; the search by number moves the parameter again.
    auto displays = probeDisplays(host, index);
    // A text shown over a run of the grid: the run's end when it reaches 0 or 1, else the value a
    // choice stores (k / (n - 1)) nearest the run's middle.
    const std::size_t gridStart = displays.size() - 1025;
    // Looks for the first run of neighbouring grid values that show the wanted text; a later run
    // of the same text is not considered.
    for (std::size_t i = gridStart; i < displays.size(); ++i) {
        if (lower(displays[i].second) != lower(wanted)) continue;
        std::size_t j = i;
        while (j + 1 < displays.size() && lower(displays[j + 1].second) == lower(wanted)) ++j;
        const float lo = displays[i].first, hi = displays[j].first;
        // A run that touches an end takes the end itself, so the first and last choices are stored
        // as exactly 0 and 1.
        if (lo == 0.f) return 0.f;
        if (hi == 1.f) return 1.f;
        const float middle = 0.5f * (lo + hi);
        std::optional<float> best;
        // Say the text is shown from 342/1024 to 682/1024: the middle is 0.5, and the fraction 1/2
        // of a three-way choice matches it exactly. Only fractions that show the wanted text take
        // part.
        for (std::size_t c = 0; c < gridStart; ++c)
            if (lower(displays[c].second) == lower(wanted) &&
                (!best || std::fabs(displays[c].first - middle) < std::fabs(*best - middle)))
                best = displays[c].first;
        // When no fraction shows the text, the middle of the run is used, as far as possible from
        // both neighbours.
        return best.value_or(middle);
    }
    for (const auto& d : displays) // shown only at a value the grid steps over
        if (lower(d.second) == lower(wanted)) return d.first;
    double target;
    std::string unit;
    int decimals;
    // Neither a known text nor a number: the caller reports what the parameter can show.
    if (!splitNumber(wanted, target, unit, decimals)) return std::nullopt;
    vst::AEffect* e = host.effect();
    const float keep = e->getParameter ? e->getParameter(e, index) : 0.f;
    // Moves the parameter to v and reads back the number shown. False when the text holds no
    // number or has another unit, so 1 kHz is not compared with 1 Hz.
    auto numberAt = [&](float v, double& n, int& places) {
        e->setParameter(e, index, v);
        std::string u;
        return splitNumber(trim(host.text(vst::effGetParamDisplay, index)), n, u, places) && u == unit;
    };
    std::optional<float> best;
    double bestError = 1e300;
    int bestPlaces = 0;
    // The grid in order of value: bisect each step whose ends lie on either side of the target.
    std::vector<std::pair<float, std::string>> grid(displays.end() - 1025, displays.end());
    // Every step is visited, not only the first that crosses the target, so a display that rises
    // and falls again is searched throughout.
    for (std::size_t i = 0; i + 1 < grid.size(); ++i) {
        double a, b;
        int pa, pb;
        if (!numberAt(grid[i].first, a, pa) || !numberAt(grid[i + 1].first, b, pb)) continue;
        // Both ends are scored before any halving, so a grid value that shows the number exactly
        // can win at once. A tie keeps the earlier value, as only a smaller error replaces it.
        for (auto [v, n, p] : {std::tuple{grid[i].first, a, pa}, std::tuple{grid[i + 1].first, b, pb}})
            if (std::fabs(n - target) < bestError)
                best = v, bestError = std::fabs(n - target), bestPlaces = p;
        // A positive product means that both ends lie on the same side of the target, so the step
        // does not cross it. Zero, where one end hits the target, goes on.
        if ((a - target) * (b - target) > 0) continue;
        float lo = grid[i].first, hi = grid[i + 1].first;
        // Tells which half to keep. On a step falling from 10 to 0 with target 3, a middle that
        // shows 5 moves lo, leaving the half from 5 to 0.
        const bool rising = b >= a;
        // Forty halvings of a step of 1/1024 go below what a float can resolve, so the count sets
        // no limit on precision.
        for (int step = 0; step < 40; ++step) {
            float mid = 0.5f * (lo + hi);
            double n;
            int p;
            if (!numberAt(mid, n, p)) break;
            if (std::fabs(n - target) < bestError)
                best = mid, bestError = std::fabs(n - target), bestPlaces = p;
            ((n < target) == rising ? lo : hi) = mid;
        }
    }
    // numberAt has left the parameter at the last value tried.
    e->setParameter(e, index, keep);
    // Near enough when the display, at its own precision, reads the number asked for.
    const double tolerance = 0.5 * std::pow(10.0, -std::min(bestPlaces, decimals)) + 1e-9;
    if (best && bestError <= tolerance) return best;
    return std::nullopt;
}

} // namespace

void applySetting(VstHost& host, const std::string& assignment) {
    // The last '=' divides, so a parameter's name may contain one; a value may not.
    std::size_t eq = assignment.rfind('=');
    if (eq == std::string::npos) throw ToolError("--set needs NAME=VALUE, not '" + assignment + "'");
    std::string name = trim(assignment.substr(0, eq));
    std::string valueText = trim(assignment.substr(eq + 1));
    vst::AEffect* e = host.effect();
    const int index = findParameter(host, name);
    if (valueText.empty()) throw ToolError("--set " + name + " needs a value");
    char* end = nullptr;
    double value = std::strtod(valueText.c_str(), &end);
    // Nothing after the number: it is taken as the stored value. "1" therefore means the upper end
    // of the range even where the display counts voices, while "50%" goes to the search by
    // display.
    if (!*end && std::isfinite(value)) {
        // A number beyond 0..1 can only mean a display that is a bare number ("Max poly=64").
        if (value < 0.0 || value > 1.0)
            if (auto v = valueForDisplay(host, index, valueText)) {
                e->setParameter(e, index, *v);
                return;
            }
        // Reached with such a number only when no display matched it, since a match returns above.
        if (value < 0.0 || value > 1.0)
            throw ToolError("--set " + name + ": a plain number is the stored value, from 0 to 1, not '" +
                            valueText + "' (give the unit to mean what the host shows, e.g. '" + valueText +
                            "%')");
        e->setParameter(e, index, static_cast<float>(value));
        return;
    }
    if (auto v = valueForDisplay(host, index, valueText)) {
        e->setParameter(e, index, *v);
        return;
    }
    // Only on the way to the error: the parameter is swept once more to list its choices, or the
    // texts at both ends when there are more than twelve.
    auto displays = probeDisplays(host, index);
    auto choices = choicesOf(displays, 12);
    std::string known;
    if (!choices.empty()) {
        for (const auto& c : choices) known += (known.empty() ? "" : ", ") + c;
        known = "its values are " + known;
    } else {
        known = "it shows from " + displays[displays.size() - 1025].second + " to " + displays.back().second;
    }
    throw ToolError("--set " + name + ": '" + valueText + "' is not a value it shows (" + known + ")");
}

// Collects the report as one text. It is not a pure query: each parameter is swept by
// probeDisplays and set back, and a plug-in without indexed program names has its programs
// selected one after another.
std::string describePlugin(VstHost& host, const std::string& path) {
    vst::AEffect* e = host.effect();
    std::ostringstream o;
    char line[768];
    o << "plug-in  " << path << "\n";
    std::snprintf(line, sizeof line, "entry    %s\nid       '%s' (0x%08X), version %d\n",
                  host.entryName().c_str(), fourCCText(e->uniqueID).c_str(),
                  static_cast<unsigned>(e->uniqueID), e->version);
    o << line;
    o << "name     " << host.text(vst::effGetEffectName) << "\n";
    o << "vendor   " << host.text(vst::effGetVendorString) << ", product "
      << host.text(vst::effGetProductString) << ", vendor version " << host.dispatch(vst::effGetVendorVersion)
      << "\n";
    intptr_t cat = host.dispatch(vst::effGetPlugCategory);
    o << "category "
      << (cat == vst::kPlugCategSynth    ? "synth"
          : cat == vst::kPlugCategEffect ? "effect"
                                         : "other")
      << " (" << cat << ")\n";
    o << "VST      " << host.dispatch(vst::effGetVstVersion) << "\n";
    std::snprintf(line, sizeof line,
                  "layout   %d inputs, %d outputs, %d programs, %d parameters, latency %d\n", e->numInputs,
                  e->numOutputs, e->numPrograms, e->numParams, e->initialDelay);
    o << line;
    std::snprintf(line, sizeof line, "flags    0x%X: %s\n", static_cast<unsigned>(e->flags),
                  flagNames(e->flags).c_str());
    o << line;
    o << "can do  ";
    for (const char* what : {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo", "sendVstEvents",
                             "midiProgramNames", "bypass", "offline"}) {
        char buf[64];
        // A copy in a local buffer, because the pointer passed to dispatch is not const. The last
        // byte is set by hand, as strncpy may leave it out.
        std::strncpy(buf, what, sizeof buf - 1);
        buf[sizeof buf - 1] = 0;
        intptr_t r = host.dispatch(vst::effCanDo, 0, 0, buf);
        // A positive answer means yes, a negative one no, and zero that the plug-in does not know.
        o << " " << what << "=" << (r > 0 ? "yes" : r < 0 ? "no" : "?");
    }
    o << "\n";
    for (int i = 0; i < e->numOutputs; ++i) {
        vst::VstPinProperties pin{};
        if (host.dispatch(vst::effGetOutputProperties, i, 0, &pin)) {
            // The plug-in has filled the label, so a terminator is forced before it is printed as
            // a string.
            pin.label[sizeof pin.label - 1] = 0;
            o << "output " << i + 1 << " " << pin.label
              << ((pin.flags & vst::kVstPinIsStereo) ? " (stereo pair)" : "") << "\n";
        }
    }
    o << "\nparameters\n";
    for (int i = 0; i < e->numParams; ++i) {
        float v = e->getParameter ? e->getParameter(e, i) : 0.f;
        std::string display = host.text(vst::effGetParamDisplay, i);
        std::string label = host.text(vst::effGetParamLabel, i);
        // What the parameter can show: its choices, or the texts at both ends of its range.
        auto displays = probeDisplays(host, i);
        auto choices = choicesOf(displays, 12);
        std::string range;
        for (const auto& c : choices) range += (range.empty() ? "" : " | ") + c;
        // The entry 1025 from the end was shown at value 0 and the last one at value 1.
        if (choices.empty())
            range = displays[displays.size() - 1025].second + " .. " + displays.back().second;
        std::snprintf(line, sizeof line, "%4d  %-20s %8.6f  %-14s [%s]\n", i,
                      host.text(vst::effGetParamName, i).c_str(), v,
                      (display + (label.empty() ? "" : " " + label)).c_str(), range.c_str());
        o << line;
    }
    // Stays empty for any other plug-in, and the program loop below then prints no layers.
    std::vector<brondel::ProgramRecord> records;
    LibraryPlaces places;
    if (isBrondel(host)) {
        records = bankRecords(host);
        places = libraryPlaces(path);
        o << "\nlibrary  " << places.library << (places.bankFound ? "" : " (no default.fxb found)") << "\n";
    }
    o << "\nprograms (current " << host.dispatch(vst::effGetProgram) << ")\n";
    for (int p = 0; p < e->numPrograms; ++p) {
        char name[512];
        std::memset(name, 0, sizeof name);
        if (!host.dispatch(vst::effGetProgramNameIndexed, p, -1, name)) {
            // Older plug-ins only name the current program.
            int keep = static_cast<int>(host.dispatch(vst::effGetProgram));
            host.dispatch(vst::effSetProgram, 0, p);
            host.dispatch(vst::effGetProgramName, 0, 0, name);
            host.dispatch(vst::effSetProgram, 0, keep);
        }
        name[sizeof name - 1] = 0;
        std::snprintf(line, sizeof line, "%4d  %s\n", p, name);
        o << line;
        // The size test also covers the empty list, where no record may be read.
        if (p < int(records.size()))
            for (int layer = 0; layer < brondel::kNumLayers; ++layer) {
                if (records[std::size_t(p)].layerType[layer] == brondel::kLayerNone) continue;
                std::string found = findLayer(places, records[std::size_t(p)], layer);
                o << "        layer " << char('A' + layer) << "  "
                  << layerName(records[std::size_t(p)], layer)
                  << (found.empty() ? "  NOT FOUND" : "  found: " + found) << "\n";
            }
    }
    return o.str();
}

RenderResult renderMidi(VstHost& host, const MidiFile& midi, const RenderSettings& s, const BlockSink& sink,
                        const Progress& progress) {
    RenderResult r;
    vst::AEffect* e = host.effect();
    // Never more than the plug-in has. The sink's data is interleaved with this count, which is
    // also given back in the result.
    const int channels = std::min(s.channels, e->numOutputs);
    r.channels = channels;
    r.midiSeconds = midi.lengthSeconds();
    const double rate = s.sampleRate;
    const std::int64_t midiFrames = static_cast<std::int64_t>(std::llround(r.midiSeconds * rate));
    // The upper limit: a 10 s song with a 5 s tail at 48000 Hz stops after 720000 frames even if
    // it still sounds.
    const std::int64_t maxFrames = midiFrames + static_cast<std::int64_t>(std::llround(s.tailSeconds * rate));
    // At least one frame, because with 0 the test that ends the loop would hold even after a loud
    // block.
    const std::int64_t silentNeeded = std::max<std::int64_t>(1, std::llround(s.silenceSeconds * rate));
    // How much closing silence the output keeps, counting what was already written. With 24000
    // wanted and 10000 written before the held part, 14000 held frames follow.
    const std::int64_t kept = std::max<std::int64_t>(0, std::llround(s.keptSilence * rate));
    const double silence = 1e-5;                                                         // -100 dBFS
    const std::int64_t idleEvery = std::max<std::int64_t>(1, std::llround(rate / 50.0)); // a 50 Hz UI timer

    // Each event at its frame, in the file's order.
    std::vector<std::pair<std::int64_t, const MidiEvent*>> timeline;
    timeline.reserve(midi.events.size());
    for (const MidiEvent& ev : midi.events)
        timeline.emplace_back(std::llround(midi.secondsAt(ev.tick) * rate), &ev);

    // setup is not called here, so the caller must have prepared the host for this sample rate and
    // block size.
    host.setOffline(true);
    host.start();
    std::vector<vst::VstMidiEvent> blockEvents;
    std::vector<float> block(std::size_t(s.blockSize) * std::size_t(channels));
    std::vector<float> held; // silence after the MIDI file's end, not yet known to be inside the song
    std::size_t next = 0;
    std::int64_t pos = 0, silentRun = 0, sinceIdle = 0;
    std::int64_t silentBeforeHeld = 0; // the silence already written just before what is held
    double lastTempo = -1;
    // The one way to the sink, so r.frames is exactly what was handed over. r.rendered can be
    // larger, as it also counts silence that is dropped.
    auto emit = [&](const float* data, std::int64_t frames) {
        if (frames <= 0) return;
        sink(data, frames);
        r.frames += frames;
    };
    while (pos < maxFrames) {
        // The last block may be shorter, so that the limit is met exactly.
        int frames = static_cast<int>(std::min<std::int64_t>(s.blockSize, maxFrames - pos));
        blockEvents.clear();
        // An event on the first frame after this block waits for the next one, where its offset is
        // 0. With blocks of 512 an event at frame 600 goes out in the second block at offset 88.
        while (next < timeline.size() && timeline[next].first < pos + frames) {
            vst::VstMidiEvent m{};
            m.type = vst::kVstMidiType;
            m.byteSize = sizeof(vst::VstMidiEvent);
            // An event that comes late in the list but has an earlier time would get a negative
            // offset; it is played at the start of the block instead.
            m.deltaFrames = static_cast<vst::int32>(std::max<std::int64_t>(0, timeline[next].first - pos));
            m.flags = 1; // played live, not from a sequencer track's past
            const MidiEvent* ev = timeline[next].second;
            for (int i = 0; i < 3; ++i) m.midiData[i] = static_cast<char>(ev->bytes[i]);
            blockEvents.push_back(m);
            ++next;
        }
        Transport t;
        double seconds = double(pos) / rate;
        t.samplePos = double(pos);
        t.ppqPos = midi.quartersAt(seconds);
        t.tempo = midi.tempoAt(seconds);
        TimeSignature sig = midi.signatureAt(t.ppqPos);
        t.timeSigNumerator = sig.numerator;
        t.timeSigDenominator = sig.denominator;
        double sigStart = midi.ticksPerQuarter ? double(sig.tick) / midi.ticksPerQuarter : 0.0;
        double barLength = sig.numerator * 4.0 / sig.denominator;
        // Counts whole bars from where the signature began. In 3/4 from quarter 4, position 11 is
        // 2.33 bars on, so the bar starts at 4 + 2 * 3 = 10. The small addend keeps a position a
        // rounding error short of a bar line from falling into the bar before.
        t.barStartPos = sigStart + std::floor((t.ppqPos - sigStart) / barLength + 1e-9) * barLength;
        // Changed on the first block and where the tempo jumps, so tempo-synced parts resynchronise.
        t.changed = pos == 0 || t.tempo != lastTempo;
        lastTempo = t.tempo;
        t.playing = true;
        host.processBlock(blockEvents, frames, t);

        const auto& out = host.outputs();
        bool loud = false;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c) {
                // The gain is applied before the test for silence, so the threshold holds for the
                // level that is written.
                float x = out[std::size_t(c)][std::size_t(i)] * s.gain;
                block[std::size_t(i) * std::size_t(channels) + std::size_t(c)] = x;
                if (!(std::fabs(x) < silence)) loud = true; // NaN counts as sound
            }
        // True once the block reaches past the MIDI file's end and no event is left to send.
        // Silence before that belongs to the song and is written at once.
        const bool afterSong = pos + frames > midiFrames && next >= timeline.size();
        if (loud || !afterSong) {
            // Sound has come back, so the silence held so far was a pause within the tail, as
            // between two echoes. It goes out first, to keep the order.
            emit(held.data(), std::int64_t(held.size()) / channels);
            held.clear();
            emit(block.data(), frames);
        } else {
            // silentRun does not yet include this block, so it holds just the silence already
            // written in front of it.
            if (held.empty()) silentBeforeHeld = silentRun;
            held.insert(held.end(), block.begin(), block.begin() + std::ptrdiff_t(frames) * channels);
        }
        pos += frames;
        r.rendered = pos;
        ++r.blocks;
        // Counted in whole blocks: a single loud sample sets it back to zero, even when the rest
        // of the block is silent.
        silentRun = loud ? 0 : silentRun + frames;
        sinceIdle += frames;
        // At 48000 Hz the limit is 960 frames, so with blocks of 512 the plug-in idles after every
        // second block.
        if (sinceIdle >= idleEvery) {
            host.idle();
            sinceIdle = 0;
        }
        // Against the MIDI file's length: the tail's length is not known until it falls silent.
        if (progress)
            progress(double(std::min(pos, midiFrames)), double(std::max<std::int64_t>(midiFrames, 1)));
        // Both conditions are needed: a long rest inside the song must not end the rendering.
        if (afterSong && silentRun >= silentNeeded) break;
    }
    // The silence that ends the output: only its start is kept.
    emit(held.data(),
         std::clamp<std::int64_t>(kept - silentBeforeHeld, 0, std::int64_t(held.size()) / channels));
    host.stop();
    r.dropouts = host.dropouts();
    return r;
}

std::vector<float> renderToMemory(VstHost& host, const MidiFile& midi, const RenderSettings& settings,
                                  RenderResult* result) {
    std::vector<float> all;
    // Must be worked out as renderMidi does it, since the sink is told only the number of frames
    // and this count turns it into samples.
    int channels = std::min(settings.channels, host.effect()->numOutputs);
    RenderResult r = renderMidi(host, midi, settings, [&](const float* data, std::int64_t frames) {
        // Copied at once, because renderMidi uses its block buffer again for the next block.
        all.insert(all.end(), data, data + frames * channels);
    });
    if (result) *result = r;
    return all;
}

} // namespace tools
