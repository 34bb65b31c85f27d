/*
 * Builds a complete SoundFont 2 file in memory. A test fills a FontBuilder: sample() appends wave
 * data to one shared pool and answers an index, while instruments and presets are pushed straight
 * into their vectors and refer to samples and instruments by such indexes. bytes() then lays
 * everything out as nested RIFF chunks without changing the builder, so a test can edit the font
 * and call it again. Indexes, ranges and the order of generators go out as given, which lets a
 * test write a font that a reader has to refuse.
 */
#pragma once
// Small SoundFont 2 files made in code: samples, instruments and presets with the generators a test
// names, written in the layout a font editor writes.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace sf2test {

// Generators are written in the order they stand here, so a well-formed zone needs its key range
// first and its instrument or sample number last. A first zone without that number is a global
// zone: its generators are defaults for the zones after it.
struct Zone {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> gens; // operator, amount
    int modulators = 0;
};

inline std::uint16_t range(int lo, int hi) {
    // The low end takes the low byte: range(30, 90) is 30 + 90 * 256 = 23070. A low end above 255
    // would spill into the high one.
    return static_cast<std::uint16_t>(lo | (hi << 8));
}
inline std::uint16_t amount(int v) {
    // Keeps the two's complement bits of a negative amount: -20 is stored as 65516.
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
}

struct FontBuilder {
    struct Sample {
        std::string name;
        // These count from the start of the shared pool, not from the sample's own first point;
        // end and loopEnd are exclusive.
        std::uint32_t start, end, loopStart, loopEnd, rate;
        int key, correction, link, type;
    };
    struct Instrument {
        std::string name;
        std::vector<Zone> zones;
    };
    struct Preset {
        std::string name;
        int program, bank;
        std::vector<Zone> zones;
    };
    int major = 2, minor = 1;
    std::vector<std::int16_t> points;
    std::vector<Sample> samples;
    std::vector<Instrument> instruments;
    std::vector<Preset> presets;

    // Appends the points (and the 46 zero points the format puts after each sample); loop points
    // count from the sample's first point, the loop end exclusive. Answers the sample's index.
    int sample(const std::string& name, const std::vector<std::int16_t>& data, std::uint32_t rate, int key,
               int correction = 0, std::uint32_t loopStart = 0, std::uint32_t loopEnd = 0, int type = 1,
               int link = 0) {
        const auto start = static_cast<std::uint32_t>(points.size());
        points.insert(points.end(), data.begin(), data.end());
        // Taken before the zeros go in, so they lie outside the sample. After a first sample of
        // 1000 points the second one starts at 1046.
        const auto end = static_cast<std::uint32_t>(points.size());
        points.insert(points.end(), 46, 0);
        samples.push_back(
            {name, start, end, start + loopStart, start + loopEnd, rate, key, correction, link, type});
        return int(samples.size()) - 1;
    }

    std::vector<unsigned char> bytes() const {
        auto le16 = [](std::vector<unsigned char>& o, unsigned v) {
            o.push_back(static_cast<unsigned char>(v));
            o.push_back(static_cast<unsigned char>(v >> 8));
        };
        auto le32 = [&](std::vector<unsigned char>& o, std::uint32_t v) {
            le16(o, v & 0xFFFF);
            le16(o, v >> 16);
        };
        // The field is always 20 bytes: a longer name is cut, a shorter one is filled with zeros.
        auto name20 = [](std::vector<unsigned char>& o, const std::string& n) {
            for (std::size_t i = 0; i < 20; ++i)
                o.push_back(i < n.size() ? static_cast<unsigned char>(n[i]) : 0);
        };
        auto chunk = [&](const char* id, const std::vector<unsigned char>& data) {
            std::vector<unsigned char> o(id, id + 4);
            le32(o, static_cast<std::uint32_t>(data.size()));
            o.insert(o.end(), data.begin(), data.end());
            // RIFF chunks start at even positions. The pad byte is not counted in this chunk's own
            // size, but it is counted by the chunk that encloses it.
            if (data.size() & 1) o.push_back(0);
            return o;
        };
        auto list = [&](const char* type, const std::vector<std::vector<unsigned char>>& parts) {
            std::vector<unsigned char> d(type, type + 4);
            for (const auto& p : parts) d.insert(d.end(), p.begin(), p.end());
            return chunk("LIST", d);
        };
        // Bags, generators and modulators of a list of zone lists (presets or instruments).
        auto tables = [&](const std::vector<const std::vector<Zone>*>& owners,
                          std::vector<unsigned char>& bag, std::vector<unsigned char>& gen,
                          std::vector<unsigned char>& mod, std::vector<unsigned>& firstBag) {
            // The counters run on across all owners, because a bag holds the index of its zone's
            // first generator and first modulator in tables that all zones share.
            unsigned g = 0, m = 0, b = 0;
            for (const auto* zones : owners) {
                firstBag.push_back(b);
                for (const Zone& z : *zones) {
                    le16(bag, g);
                    le16(bag, m);
                    ++b;
                    for (auto [op, am] : z.gens) {
                        le16(gen, op);
                        le16(gen, am);
                        ++g;
                    }
                    for (int i = 0; i < z.modulators; ++i) {
                        le16(mod, 0x0502); // note-on velocity
                        le16(mod, 48);     // to attenuation
                        le16(mod, 100);
                        le16(mod, 0);
                        le16(mod, 0);
                        ++m;
                    }
                }
            }
            // A zone ends where the next bag starts, so the last zone needs one closing bag. Zones
            // of 2, 3 and 8 generators give bags that start at 0, 2, 5 and 13. The zeroed records
            // after it close the other two tables.
            firstBag.push_back(b);
            le16(bag, g);
            le16(bag, m);
            gen.insert(gen.end(), 4, 0);
            mod.insert(mod.end(), 10, 0);
        };
        std::vector<unsigned char> phdr, pbag, pgen, pmod, inst, ibag, igen, imod, shdr;
        std::vector<const std::vector<Zone>*> pz, iz;
        for (const auto& p : presets) pz.push_back(&p.zones);
        for (const auto& i : instruments) iz.push_back(&i.zones);
        std::vector<unsigned> pFirst, iFirst;
        tables(pz, pbag, pgen, pmod, pFirst);
        tables(iz, ibag, igen, imod, iFirst);
        // Runs once more than there are presets: the extra EOP record carries the closing bag
        // index, which tells where the last preset's zones end. The instrument and sample tables
        // close in the same way.
        for (std::size_t i = 0; i <= presets.size(); ++i) {
            const bool end = i == presets.size();
            name20(phdr, end ? "EOP" : presets[i].name);
            le16(phdr, end ? 0 : unsigned(presets[i].program));
            le16(phdr, end ? 0 : unsigned(presets[i].bank));
            le16(phdr, pFirst[i]);
            le32(phdr, 0);
            le32(phdr, 0);
            le32(phdr, 0);
        }
        for (std::size_t i = 0; i <= instruments.size(); ++i) {
            name20(inst, i == instruments.size() ? "EOI" : instruments[i].name);
            le16(inst, iFirst[i]);
        }
        for (std::size_t i = 0; i <= samples.size(); ++i) {
            Sample s = i == samples.size() ? Sample{"EOS", 0, 0, 0, 0, 0, 0, 0, 0, 0} : samples[i];
            name20(shdr, s.name);
            for (std::uint32_t v : {s.start, s.end, s.loopStart, s.loopEnd, s.rate}) le32(shdr, v);
            shdr.push_back(static_cast<unsigned char>(s.key));
            // The correction is a single signed byte of cents, so -5 is written as 0xFB.
            shdr.push_back(static_cast<unsigned char>(static_cast<signed char>(s.correction)));
            le16(shdr, unsigned(s.link));
            le16(shdr, unsigned(s.type));
        }
        std::vector<unsigned char> ifil, smpl;
        le16(ifil, unsigned(major));
        le16(ifil, unsigned(minor));
        for (std::int16_t p : points) le16(smpl, static_cast<std::uint16_t>(p));
        const std::string title = "Test Font";
        std::vector<unsigned char> inam(title.begin(), title.end());
        inam.push_back(0);
        std::vector<unsigned char> body{'s', 'f', 'b', 'k'};
        // The format fixes this order of chunks, with modulators before generators, although
        // tables() fills them the other way round.
        for (const auto& part :
             {list("INFO", {chunk("ifil", ifil), chunk("INAM", inam)}), list("sdta", {chunk("smpl", smpl)}),
              list("pdta", {chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", pmod),
                            chunk("pgen", pgen), chunk("inst", inst), chunk("ibag", ibag),
                            chunk("imod", imod), chunk("igen", igen), chunk("shdr", shdr)})})
            body.insert(body.end(), part.begin(), part.end());
        return chunk("RIFF", body);
    }
};

} // namespace sf2test
