// brondel-lv2-ttl: writes the Turtle files of the LV2 bundle: manifest.ttl, Brondel.ttl (the plug-in,
// its ports and features) and presets.ttl (the factory bank's programs, from its default.fxb).
//
//   brondel-lv2-ttl <bundle folder> [default.fxb]
#include "lv2/PortMap.h"
#include "lv2/Protocol.h"
#include "model/Parameters.h"
#include "model/ProgramRecord.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace brondel;
using namespace brondel::lv2;

namespace {

// Each generated file starts with this block, since a Turtle file must declare the prefixes it
// uses. One list serves them all, and a prefix a file does not use does no harm.
const char* const kPrefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                              "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
                              "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                              "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                              "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
                              "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                              "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
                              "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
                              "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
                              "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                              "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                              "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                              "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                              "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
                              "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                              "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
                              "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
                              "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                              "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
                              "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n"
                              "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n";

// Writes a number as a Turtle decimal, so 12 becomes "12.0".
std::string number(double v) {
    char buf[40];
    // Nine significant digits are enough to get any float back exactly. The decimal mark is a
    // point because the program never sets a locale.
    std::snprintf(buf, sizeof buf, "%.9g", v);
    std::string s = buf;
    // Turtle reads "1" as an integer and "1.0" as a decimal; ports take decimals.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// Makes a Turtle string literal. The speaker labels need the escaping: their inch mark would
// otherwise end the string early.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Encodes three bytes as four digits. A 3228-byte program record is 1076 whole groups, so it
// becomes 4304 digits without padding.
std::string base64(const unsigned char* data, std::size_t size) {
    static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        // Gathers up to three bytes in the low 24 bits, the first byte highest. Bytes past the end
        // count as zero, and the size tests keep them from being read.
        std::uint32_t n = std::uint32_t(data[i]) << 16;
        if (i + 1 < size) n |= std::uint32_t(data[i + 1]) << 8;
        if (i + 2 < size) n |= data[i + 2];
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        // Padding replaces the digits that would hold no input bits: one leftover byte gives two
        // digits and "==", two give three digits and "=".
        out += i + 1 < size ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < size ? digits[n & 63] : '=';
    }
    return out;
}

// Returns the whole file as bytes, or throws if it cannot be opened. Binary mode keeps the bytes
// from being translated.
std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Reads four bytes, highest first, as the bank file's header stores its numbers. The casts come
// before the shifts so that a first byte of 128 or more does not shift into an int's sign bit. The
// caller makes sure four bytes are there.
std::uint32_t bigEndian(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The programs of a chunk bank file (the form the factory bank is written in).
std::unique_ptr<ProgramRecord[]> readBank(const std::string& path) {
    std::vector<unsigned char> f = readFile(path);
    // The size test stands first because the later tests read inside the first 160 bytes: the
    // marks at 0, 8 and 16 here, and the chunk length at 156 below.
    if (f.size() < 160 || std::memcmp(f.data(), "CcnK", 4) != 0 ||
        std::memcmp(f.data() + 8, "FBCh", 4) != 0 || std::memcmp(f.data() + 16, "brdl", 4) != 0)
        throw std::runtime_error(path + ": not a chunk bank of this plug-in");
    // Both the length the header states and the bytes present are checked before the copy. The
    // stated length must match exactly, while bytes after the chunk are ignored.
    if (bigEndian(f.data() + 156) != static_cast<std::uint32_t>(kBankChunkSize) ||
        f.size() < 160 + kBankChunkSize)
        throw std::runtime_error(path + ": the bank chunk is not 128 programs");
    auto bank = std::make_unique<ProgramRecord[]>(kNumPrograms);
    // Copies the chunk straight over the constructed records, which relies on the array in memory
    // having the same layout and size as the chunk, kBankChunkSize bytes.
    std::memcpy(static_cast<void*>(bank.get()), f.data() + 160, kBankChunkSize);
    // Repairs the records before their names and parameters are used for presets or port defaults.
    for (int p = 0; p < kNumPrograms; ++p) repairRecord(bank[p]);
    return bank;
}

// Compares the raw bytes with a newly constructed record, so one differing byte anywhere is enough
// to make a record count as a program of its own.
bool isDefaultRecord(const ProgramRecord& r) {
    const ProgramRecord d;
    return std::memcmp(&r, &d, sizeof r) == 0;
}

void write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // One test covers opening and writing: if the file could not be opened, the stream is already
    // in the failed state and the output above did nothing.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Builds the description of one parameter port, with `value` (0..1) as its default. Default and
// range are both in port units, from the same table row. The text has no separator after its
// closing bracket; pluginTtl adds that once it knows whether another port follows.
std::string controlPort(int i, float value) {
    const PortSpec& s = kPortSpecs[i];
    std::ostringstream o;
    o << "  [\n    a lv2:InputPort, lv2:ControlPort ;\n    lv2:index " << i << " ;\n    lv2:symbol \""
      << s.symbol << "\" ;\n    lv2:name " << quoted(kParamInfo[i].name) << " ;\n    lv2:default "
      << number(toPort(i, value)) << " ;\n    lv2:minimum " << number(portMinimum(i))
      << " ;\n    lv2:maximum " << number(portMaximum(i)) << " ;\n";
    // Collected first, because they go into one comma-separated statement, which is left out when
    // there are none, as for a plain linear port.
    std::vector<std::string> props;
    // A switch is marked toggled instead of integer; choices, keys and other steps are marked
    // integer.
    if (s.kind == PortKind::Steps) props.push_back(s.toggle ? "lv2:toggled" : "lv2:integer");
    if (s.labels) props.push_back("lv2:enumeration");
    if (s.kind == PortKind::Exponential) props.push_back("pprops:logarithmic");
    if (!props.empty()) {
        o << "    lv2:portProperty ";
        for (std::size_t k = 0; k < props.size(); ++k) o << (k ? ", " : "") << props[k];
        o << " ;\n";
    }
    if (s.unit) o << "    units:unit units:" << s.unit << " ;\n";
    std::vector<std::pair<double, std::string>> points;
    // For a port with labels, scale is the index of the last one, so the loop includes it: scale 5
    // visits the six sync names from 0 to 5.
    if (s.labels)
        for (int k = 0; k <= static_cast<int>(s.scale); ++k) points.emplace_back(k + s.offset, s.labels[k]);
    // Names the one special step of an otherwise unlabelled port. The key switches use 128, one
    // above the highest MIDI note, 127.
    if (s.offLabelStep >= 0) points.emplace_back(s.offLabelStep, "OFF");
    for (std::size_t k = 0; k < points.size(); ++k)
        o << "    lv2:scalePoint [ rdfs:label " << quoted(points[k].second) << " ; rdf:value "
          << number(points[k].first) << " ] ;\n";
    o << "  ]";
    return o.str();
}

// Builds a control port the plug-in writes, with its minimum fixed at 0. `name` goes in unescaped,
// so it must hold no quotes or backslashes. `extra` is either empty or whole statements, each
// ending in a semicolon and a line break, since the closing bracket follows it directly.
std::string outputControl(int index, const char* symbol, const char* name, double max, const char* extra) {
    std::ostringstream o;
    o << "  [\n    a lv2:OutputPort, lv2:ControlPort ;\n    lv2:index " << index << " ;\n    lv2:symbol \""
      << symbol << "\" ;\n    lv2:name \"" << name << "\" ;\n    lv2:minimum 0.0 ;\n    lv2:maximum "
      << number(max) << " ;\n"
      << extra << "  ]";
    return o.str();
}

// The plug-in's own state keys and message properties.
std::string properties() {
    struct Property {
        const char* uri;
        const char* label;
        const char* range;
    };
    const Property list[] = {
        {kStateVersionUri, "state version", "atom:Int"},
        {kBankUri, "bank", "atom:Chunk"},
        {kProgramUri, "program", "atom:Chunk"},
        {kProgramIndexUri, "program number", "atom:Int"},
        {kCcMapUri, "controller map", "atom:String"},
        {kParameterUri, "parameter", "atom:Tuple"},
        {kLearnUri, "parameter to learn a controller for", "atom:Int"},
        {kLearnedUri, "learned controller", "atom:Tuple"},
        {kLayerErrorsUri, "why the layers' sound sets did not load", "atom:Tuple"},
        {kLayerFilesUri, "sound-set file of each layer", "atom:Chunk"},
    };
    std::ostringstream o;
    // Each property is a complete statement ending in a full stop, so the list can simply follow
    // the finished plug-in description.
    for (const Property& p : list)
        o << "\n<" << p.uri << ">\n  a rdf:Property ;\n  rdfs:label \"" << p.label << "\" ;\n  rdfs:range "
          << p.range << " .\n";
    return o.str();
}

// The editor: embedded in the host's window, idled by the host; it hears the notify port's messages
// and the meters, and every parameter port (hosts tell a UI of those without being asked).
std::string uiTtl() {
    std::ostringstream o;
    o << "\n<" << kUiUri << ">\n  a ui:X11UI ;\n"
      << "  lv2:requiredFeature urid:map, ui:parent, ui:idleInterface ;\n"
      << "  lv2:optionalFeature ui:resize, ui:touch ;\n"
      << "  lv2:extensionData ui:idleInterface ;\n"
      << "  ui:portNotification\n"
      << "    [ ui:plugin <" << kPluginUri << "> ; lv2:symbol \"notify\" ; ui:protocol atom:eventTransfer ;\n"
      << "      ui:notifyType atom:Object ]";
    // These must be the symbols pluginTtl gives the meter ports, as the host finds the port by
    // that name. Each entry begins with a comma because it continues the list that the notify
    // entry opened.
    for (const char* meter : {"vu", "comp_level", "comp_gain_reduction", "comp_peak"})
        o << " ,\n    [ ui:plugin <" << kPluginUri << "> ; lv2:symbol \"" << meter
          << "\" ; ui:protocol ui:floatProtocol ]";
    o << " .\n";
    return o.str();
}

// Builds Brondel.ttl: the plug-in with its ports, then the properties and the editor as subjects
// of their own. `initial` supplies the default of each parameter port. Ports are added in the
// order of the Port enumeration, and the indices written must agree with it, because the plug-in
// and its editor address ports by those numbers.
std::string pluginTtl(const ProgramRecord& initial) {
    std::ostringstream o;
    o << kPrefixes << "<" << kPluginUri << ">\n"
      << "  a lv2:Plugin, lv2:InstrumentPlugin, doap:Project ;\n"
      << "  doap:name \"Brondel\" ;\n"
      << "  doap:maintainer [ a foaf:Person ; foaf:name \"Quarrow & Vestrin\" ] ;\n"
      << "  lv2:minorVersion 0 ;\n  lv2:microVersion 1 ;\n"
      << "  lv2:requiredFeature urid:map ;\n"
      << "  lv2:optionalFeature lv2:hardRTCapable, work:schedule, opts:options, bufsz:boundedBlockLength, "
         "log:log,\n"
      << "    state:threadSafeRestore, state:mapPath, state:freePath ;\n"
      << "  opts:supportedOption bufsz:maxBlockLength, bufsz:nominalBlockLength ;\n"
      << "  lv2:extensionData state:interface, work:interface ;\n"
      << "  ui:ui <" << kUiUri << "> ;\n"
      << "  lv2:port\n";
    // Finished ports are collected so that the separators can be set in one place at the end.
    std::vector<std::string> ports;
    for (int i = 0; i < kNumParams; ++i) ports.push_back(controlPort(i, initial.params[i]));
    std::ostringstream atoms;
    // One event port takes MIDI, transport position and patch messages together, and the
    // designation marks it as the plug-in's main control input.
    atoms << "  [\n    a lv2:InputPort, atom:AtomPort ;\n    atom:bufferType atom:Sequence ;\n"
          << "    atom:supports midi:MidiEvent, time:Position, patch:Message ;\n"
          << "    lv2:designation lv2:control ;\n    lv2:index " << kPortControl
          << " ;\n    lv2:symbol \"control\" ;\n    lv2:name \"Control\" ;\n    rsz:minimumSize "
          << kNotifyMinimumSize << " ;\n  ]";
    ports.push_back(atoms.str());
    // Empties the stream so that it can be used again for the notify port.
    atoms.str("");
    atoms << "  [\n    a lv2:OutputPort, atom:AtomPort ;\n    atom:bufferType atom:Sequence ;\n"
          << "    atom:supports patch:Message ;\n    lv2:designation lv2:control ;\n    lv2:index "
          << kPortNotify << " ;\n    lv2:symbol \"notify\" ;\n    lv2:name \"Notify\" ;\n    rsz:minimumSize "
          << kNotifyMinimumSize << " ;\n  ]";
    ports.push_back(atoms.str());
    // Adding k to the left output's index relies on the right output coming directly after it, 86
    // and 87.
    for (int k = 0; k < 2; ++k) {
        std::ostringstream a;
        a << "  [\n    a lv2:OutputPort, lv2:AudioPort ;\n    lv2:index " << (kPortOutLeft + k)
          << " ;\n    lv2:symbol \"" << (k ? "out_right" : "out_left") << "\" ;\n    lv2:name \""
          << (k ? "Orrin-R" : "Orrin") << "\" ;\n  ]";
        ports.push_back(a.str());
    }
    // The range runs from 0 to 0 because the reported latency is always zero. The designation and
    // property let the host recognise the port without knowing its symbol.
    ports.push_back(outputControl(kPortLatency, "latency", "Latency", 0,
                                  "    lv2:designation lv2:latency ;\n"
                                  "    lv2:portProperty lv2:reportsLatency, lv2:integer ;\n"
                                  "    units:unit units:frame ;\n"));
    // The level and peak meters are linear, so their maximum of 2 leaves room above full scale.
    // The gain meter ends at 1, which means no reduction.
    ports.push_back(outputControl(kPortVu, "vu", "VU", 2, ""));
    ports.push_back(outputControl(kPortCompLevel, "comp_level", "CMP.level", 2, ""));
    ports.push_back(outputControl(kPortCompGain, "comp_gain_reduction", "CMP.lowest gain", 1, ""));
    ports.push_back(outputControl(kPortCompPeak, "comp_peak", "CMP.peak", 2, ""));
    // The last port ends with a full stop, which closes the plug-in's description before the next
    // subjects begin.
    for (std::size_t k = 0; k < ports.size(); ++k) o << ports[k] << (k + 1 < ports.size() ? " ,\n" : " .\n");
    o << properties();
    o << uiTtl();
    return o.str();
}

// Counts from 1 with three digits, so bank index 0 becomes "#program001". manifestTtl and
// presetsTtl both use it, since a host joins their two descriptions of a preset by this address.
std::string presetUri(int program) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s#program%03d", kPluginUri, program + 1);
    return buf;
}

// Writes the full presets. `programs` holds indices into `bank`, so it must be empty when there is
// no bank.
std::string presetsTtl(const ProgramRecord* bank, const std::vector<int>& programs) {
    std::ostringstream o;
    o << kPrefixes;
    for (int p : programs) {
        const ProgramRecord& r = bank[p];
        o << "<" << presetUri(p) << ">\n  a pset:Preset ;\n  lv2:appliesTo <" << kPluginUri << "> ;\n"
          << "  rdfs:label " << quoted(r.name) << " ;\n  lv2:port\n";
        // Ports are named by symbol, which must match what controlPort wrote. Values are in port
        // units, as a host sets them. The last entry ends in a semicolon because the preset's
        // state follows.
        for (int i = 0; i < kNumParams; ++i)
            o << "    [ lv2:symbol \"" << kPortSpecs[i].symbol << "\" ; pset:value "
              << number(toPort(i, r.params[i])) << " ]" << (i + 1 < kNumParams ? " ,\n" : " ;\n");
        // The ports carry just the parameters. The whole record goes along as state, so the preset
        // also brings what has no port, such as the layers' sound sets.
        o << "  state:state [\n    <" << kStateVersionUri << "> \"" << kStateVersion << "\"^^xsd:int ;\n    <"
          << kProgramUri << "> \"" << base64(reinterpret_cast<const unsigned char*>(&r), sizeof r)
          << "\"^^xsd:base64Binary\n  ] .\n\n";
    }
    return o.str();
}

// Writes the short index a host reads first: which binaries hold the plug-in and the editor, and
// which file describes each subject in full. `bank` may be null when `programs` is empty, because
// it is read only inside the loop.
std::string manifestTtl(const ProgramRecord* bank, const std::vector<int>& programs) {
    std::ostringstream o;
    o << kPrefixes << "<" << kPluginUri << ">\n  a lv2:Plugin, lv2:InstrumentPlugin ;\n"
      << "  lv2:binary <Brondel.so> ;\n  rdfs:seeAlso <Brondel.ttl> .\n\n"
      << "<" << kUiUri
      << ">\n  a ui:X11UI ;\n  ui:binary <Brondel_ui.so> ;\n  rdfs:seeAlso <Brondel.ttl> .\n\n";
    for (int p : programs)
        o << "<" << presetUri(p) << ">\n  a pset:Preset ;\n  lv2:appliesTo <" << kPluginUri << "> ;\n"
          << "  rdfs:label " << quoted(bank[p].name) << " ;\n  rdfs:seeAlso <presets.ttl> .\n\n";
    return o.str();
}

// A symbol must be unique within a plug-in, and presets find their ports by it. Each pair is
// compared once. The table does not hold the symbols of the event, audio and meter ports, so a new
// parameter must also avoid the names written in pluginTtl.
void checkSymbols() {
    for (int i = 0; i < kNumParams; ++i)
        for (int j = 0; j < i; ++j)
            if (std::strcmp(kPortSpecs[i].symbol, kPortSpecs[j].symbol) == 0)
                throw std::runtime_error(std::string("two ports share the symbol ") + kPortSpecs[i].symbol);
}

} // namespace

// Exits with 0 when the files are written, 1 when a step failed and 2 when the arguments are
// wrong.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: brondel-lv2-ttl <bundle folder> [default.fxb]\n");
        return 2;
    }
    try {
        // Runs before any file is opened, so a duplicate symbol leaves an existing bundle
        // untouched.
        checkSymbols();
        const std::string dir = argv[1];
        std::unique_ptr<ProgramRecord[]> bank;
        std::vector<int> programs;
        // Without a bank file this stays a newly constructed record, whose parameters then become
        // the port defaults.
        ProgramRecord initial;
        if (argc == 3) {
            bank = readBank(argv[2]);
            // The instrument starts with the bank's first program; the host's controls start there too.
            initial = bank[0];
            // Records still in their default state are empty slots and do not become presets. The
            // others keep their bank number, so gaps stay gaps in the preset addresses.
            for (int p = 0; p < kNumPrograms; ++p)
                if (!isDefaultRecord(bank[p])) programs.push_back(p);
        }
        write(dir + "/manifest.ttl", manifestTtl(bank.get(), programs));
        write(dir + "/Brondel.ttl", pluginTtl(initial));
        // Without a bank the manifest lists no presets, so nothing refers to this file and it is
        // not written.
        if (bank) write(dir + "/presets.ttl", presetsTtl(bank.get(), programs));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brondel-lv2-ttl: %s\n", e.what());
        return 1;
    }
}
