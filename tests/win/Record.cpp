/*
 * Keeps entries in memory in the order they were added, writes them to a binary file and reads
 * them back, then compares two such lists entry by entry. Each entry in the file is a kind letter,
 * a key length, the key, a data length and the data, so save and load must change together. Texts,
 * raw bytes and samples all end up as plain bytes; the kind only decides how a mismatch is
 * described. Lookup by key ties the two records together during a comparison.
 */
#include "Record.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace hostcheck {

namespace {

// The array also holds a terminating zero, which save does not write and load leaves out of its
// length.
const char kMagic[] = "brondel-record 1\n";
// Far above any record the checks write; a damaged length field must not make us allocate gigabytes.
constexpr std::uint32_t kMaxField = 64u << 20;

// Lowest byte first whatever the machine: 300 becomes 2C 01 00 00.
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Needs at <= in.size(), or the unsigned subtraction wraps. On failure neither at nor v is
// touched.
bool get32(const std::string& in, std::size_t& at, std::uint32_t& v) {
    if (in.size() - at < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += 4;
    return true;
}

// Leftover bytes that do not fill a float are dropped: 10 bytes give 2 floats. Copying avoids
// reading floats through a byte pointer.
std::vector<float> asFloats(const std::vector<unsigned char>& data) {
    std::vector<float> out(data.size() / sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), data.data(), out.size() * sizeof(float));
    return out;
}

std::string shown(const std::vector<unsigned char>& text) {
    std::string s(1, '\'');
    s.append(text.begin(), text.end());
    s.push_back('\'');
    return s;
}

std::string sampleDifference(const std::string& key, const std::vector<unsigned char>& here,
                             const std::vector<unsigned char>& there) {
    std::vector<float> a = asFloats(here), b = asFloats(there);
    std::ostringstream s;
    // Nine significant digits are enough to tell any two different floats apart.
    s.precision(9);
    if (a.size() != b.size()) {
        s << key << ": " << a.size() << " samples here, " << b.size() << " in the reference";
        return s.str();
    }
    // The value a.size() marks that no differing sample has been found yet.
    std::size_t first = a.size(), count = 0;
    double largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Comparing bits makes 0.0 and -0.0 differ, with a difference of 0, while two NaNs with
        // the same bits are equal.
        if (std::memcmp(&a[i], &b[i], sizeof(float)) == 0) continue;
        if (first == a.size()) first = i;
        ++count;
        const double d = std::fabs(static_cast<double>(a[i]) - b[i]);
        // A NaN is never greater than anything, so it needs its own test; once stored it stays, as
        // no later number compares greater than it.
        if (d > largest || std::isnan(d)) largest = d;
    }
    if (count == 0) return {};
    s << key << ": " << count << " of " << a.size() << " samples differ; the first is sample " << first
      << " (" << a[first] << " here, " << b[first] << " in the reference), the largest difference "
      << largest;
    return s.str();
}

} // namespace

void Record::text(const std::string& key, const std::string& value) {
    entries_.push_back({key, Kind::Text, std::vector<unsigned char>(value.begin(), value.end())});
}

void Record::bytes(const std::string& key, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    entries_.push_back({key, Kind::Bytes, std::vector<unsigned char>(p, p + size)});
}

// The floats are stored in the machine's own byte order, unlike the lengths in the file.
void Record::samples(const std::string& key, const std::vector<float>& values) {
    const auto* p = reinterpret_cast<const unsigned char*>(values.data());
    entries_.push_back(
        {key, Kind::Samples, std::vector<unsigned char>(p, p + values.size() * sizeof(float))});
}

// With duplicate keys the first entry wins. The pointer leads into entries_, so adding an entry or
// loading may invalidate it.
const Record::Entry* Record::find(const std::string& key) const {
    for (const Entry& e : entries_)
        if (e.key == key) return &e;
    return nullptr;
}

bool Record::save(const std::string& path) const {
    std::string out = kMagic;
    for (const Entry& e : entries_) {
        out.push_back(static_cast<char>(e.kind));
        put32(out, static_cast<std::uint32_t>(e.key.size()));
        out += e.key;
        put32(out, static_cast<std::uint32_t>(e.data.size()));
        out.append(e.data.begin(), e.data.end());
    }
    // Binary mode stops Windows from expanding newline bytes, which would make the stored lengths
    // wrong.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(f);
}

bool Record::load(const std::string& path, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    std::string in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t magicSize = sizeof kMagic - 1;
    // A file shorter than the header fails here too; one holding just the header loads as an empty
    // record.
    if (in.compare(0, magicSize, kMagic) != 0) {
        error = path + " is not a record";
        return false;
    }
    // Up to here a failure keeps the old entries. A later one leaves those read before the damage.
    entries_.clear();
    std::size_t at = magicSize;
    while (at < in.size()) {
        Entry e;
        const char kind = in[at++];
        if (kind != 'T' && kind != 'B' && kind != 'S') {
            error = path + ": unknown entry kind";
            return false;
        }
        e.kind = static_cast<Kind>(kind);
        std::uint32_t keySize = 0, dataSize = 0;
        // The order matters: get32 moves at past the length before the remaining bytes are
        // counted.
        if (!get32(in, at, keySize) || keySize > kMaxField || in.size() - at < keySize) {
            error = path + " is cut short";
            return false;
        }
        e.key = in.substr(at, keySize);
        at += keySize;
        if (!get32(in, at, dataSize) || dataSize > kMaxField || in.size() - at < dataSize) {
            error = path + " is cut short";
            return false;
        }
        e.data.assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                      in.begin() + static_cast<std::ptrdiff_t>(at + dataSize));
        at += dataSize;
        entries_.push_back(std::move(e));
    }
    return true;
}

std::vector<std::string> Record::differences(const Record& reference) const {
    std::vector<std::string> out;
    for (const Entry& r : reference.entries_) {
        // The report follows the reference's order; entries found only here come last.
        const Entry* e = find(r.key);
        if (!e) {
            out.push_back(r.key + ": missing here");
            continue;
        }
        if (e->kind != r.kind) {
            out.push_back(r.key + ": of another kind here");
            continue;
        }
        if (e->data == r.data) continue;
        switch (r.kind) {
        case Kind::Text:
            out.push_back(r.key + ": " + shown(e->data) + " here, " + shown(r.data) + " in the reference");
            break;
        case Kind::Samples:
            out.push_back(sampleDifference(r.key, e->data, r.data));
            break;
        case Kind::Bytes: {
            // When one side is a prefix of the other, the index is the shorter length: 4 bytes
            // against 6 with the same start reports byte 4.
            std::size_t i = 0;
            while (i < e->data.size() && i < r.data.size() && e->data[i] == r.data[i]) ++i;
            out.push_back(r.key + ": " + std::to_string(e->data.size()) + " bytes here, " +
                          std::to_string(r.data.size()) + " in the reference, the first difference at byte " +
                          std::to_string(i));
            break;
        }
        }
    }
    for (const Entry& e : entries_)
        if (!reference.find(e.key)) out.push_back(e.key + ": not in the reference");
    return out;
}

} // namespace hostcheck
