/*
 * Turns the text of a tuning file into frequencies for a program's 128 keys, and keeps the
 * program's tuning path and the remembered folder in step with the result. loadTuningFile picks
 * the format by extension; in both formats LineCutter cuts the text into lines and hands them to a
 * callback, whose false answer ends the reading. The ".tun" way writes a key as soon as its line
 * is read, so an error leaves the earlier lines in force. The Scala way parses scale and map into
 * local structures and writes keys only when nothing can fail any more. Both pass their
 * frequencies through guarded and store them with writeParam.
 */
#include "editor/program/Tuning.h"

#include "editor/TextChars.h"
#include "model/Folders.h"
#include "platform/Platform.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace brondel {

namespace {

const char* const kWarningText = "An error has occoured while reading the microtuning file";
const char* const kWarningCaption = "Warning";

// The frequency of MIDI note 0, the base of ".tun" files that name none.
const double kDefaultBase = 440.0 * std::exp2(-5.75);

using text::isBlank;
using text::lower;

void skipBlanks(const char*& p, const char* end) {
    while (p < end && isBlank(*p)) ++p;
}

// Matches a prefix only, so the caller must check what follows it. Only the text is lowered:
// `word` has to be given in lower case.
bool startsWithWord(const char* p, const char* end, const char* word) {
    for (; *word; ++word, ++p)
        if (p >= end || lower(*p) != *word) return false;
    return true;
}

// A decimal integer with an optional sign; false when no digit stands here. Saturates far beyond any
// note number.
bool readInt(const char*& p, const char* end, long long& out) {
    // Works on a copy, so that a failed read, such as a lone "-", leaves both `p` and `out` as
    // they were.
    const char* q = p;
    bool negative = false;
    if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    if (q >= end || *q < '0' || *q > '9') return false;
    long long v = 0;
    // Digits past the cap are still consumed but no longer added: v stays below 10^13 and cannot
    // overflow, and p still ends up behind the whole number.
    for (; q < end && *q >= '0' && *q <= '9'; ++q)
        if (v < 1000000000000LL) v = v * 10 + (*q - '0');
    out = negative ? -v : v;
    p = q;
    return true;
}

// Decimal floating-point text (sign, digits, point, exponent), read without regard to the locale.
// No number reads as 0. Answers whether a number was read.
bool readNumber(const char*& p, const char* end, double& out) {
    out = 0.0;
    const char* q = p;
    bool negative = false;
    // The sign is taken by hand because from_chars accepts no leading '+'.
    if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    // Only what strtod would take as a decimal number; from_chars also reads "inf" and "nan".
    if (q >= end || !((*q >= '0' && *q <= '9') || *q == '.')) return false;
    double v = 0.0;
    auto [ptr, ec] = std::from_chars(q, end, v, std::chars_format::general);
    if (ptr == q) return false;
    if (ec == std::errc::result_out_of_range) {
        // Too large for a double becomes infinite, too small zero, as strtod answers.
        const char* e = q;
        while (e < ptr && *e != 'e' && *e != 'E') ++e;
        // Lines hold at most 255 characters, so plain digits cannot leave the range of a double;
        // only an exponent can, and its sign tells which way. "1e-400" gives 0, "1e400" infinity.
        bool tiny = e + 1 < ptr && e[1] == '-';
        v = tiny ? 0.0 : HUGE_VAL;
    }
    out = negative ? -v : v;
    p = ptr;
    return true;
}

// Cuts a byte stream into lines ended by LF, CR LF or CR, keeping at most kTuningLineLimit characters
// of each and noting the lines that were longer. A last line without line end counts.
class LineCutter {
public:
    // May be called again and again with pieces cut anywhere: the unfinished line and the state
    // after a CR carry over to the next call. False as soon as onLine answers false; the rest of
    // the data is then not looked at.
    template <class F> bool feed(const char* data, std::size_t n, F&& onLine) {
        for (std::size_t i = 0; i < n; ++i) {
            char c = data[i];
            // The CR has already ended the line, so an LF right after it is dropped, even when it
            // arrives in the next piece. Without this, each CR LF would report an extra empty
            // line.
            if (skipLf_) {
                skipLf_ = false;
                if (c == '\n') continue;
            }
            if (c == '\r' || c == '\n') {
                skipLf_ = c == '\r';
                if (!emit(onLine)) return false;
                continue;
            }
            // Characters past the limit are only noted, so onLine gets the first 255 together with
            // the overlong mark and decides for itself whether the beginning is enough.
            if (length_ < kTuningLineLimit)
                line_[length_++] = c;
            else
                overlong_ = true;
            pending_ = true;
        }
        return true;
    }
    // To be called once after the last feed. Text that ended with a line end has nothing pending,
    // so no empty line is added.
    template <class F> bool finish(F&& onLine) { return pending_ ? emit(onLine) : true; }

private:
    // The line is lent to the callback for the call only and has no terminating zero. The state is
    // cleared even when the callback answers false.
    template <class F> bool emit(F&& onLine) {
        bool go = onLine(static_cast<const char*>(line_), static_cast<std::size_t>(length_), overlong_);
        length_ = 0;
        overlong_ = pending_ = false;
        return go;
    }

    char line_[kTuningLineLimit];
    int length_ = 0;
    bool overlong_ = false;
    bool pending_ = false;
    bool skipLf_ = false;
};

// The test is written as a negated "in range" so that NaN, which fails every comparison, also gets
// the equal-tempered value. `note` must be 0..127, since it indexes the table.
float guarded(double frequency, int note, const float* equal) {
    if (!(frequency >= 8.0 && frequency <= 16000.0)) return equal[note];
    return static_cast<float>(frequency);
}

// The ".tun" reader, one line at a time.
class TunReader {
public:
    // The key table is borrowed and must outlive the reader. The equal-tempered table is filled
    // once here, as the fallback for guarded.
    explicit TunReader(float* keys) : keys_(keys) { equalTemperament(equal_); }

    // False at a line that cannot be read.
    bool line(const char* s, std::size_t n, bool overlong) {
        const char* p = s;
        const char* end = s + n;
        skipBlanks(p, end);
        bool base = startsWithWord(p, end, "basefreq");
        bool note = !base && startsWithWord(p, end, "note");
        if (overlong) {
            // Its number may have been cut off: a keyword line this long cannot be trusted.
            return !(base || note);
        }
        if (base) {
            p += 8;
            skipBlanks(p, end);
            if (p >= end || *p != '=') return false;
            ++p;
            skipBlanks(p, end);
            double v;
            readNumber(p, end, v);
            // A missing number reads as 0, so "basefreq =" brings back the default. The new base
            // counts for later note lines only; keys already written are not recomputed.
            base_ = v == 0.0 ? kDefaultBase : v;
            return true;
        }
        if (note) {
            p += 4;
            skipBlanks(p, end);
            long long key;
            if (!readInt(p, end, key)) return true; // not a note line ("Notes: ...")
            // Tested before the '=', so a line for a key such as 128 is ignored whatever follows,
            // while a key in range without '=' is an error.
            if (key < 0 || key > 127) return true;
            skipBlanks(p, end);
            if (p >= end || *p != '=') return false;
            ++p;
            skipBlanks(p, end);
            double cents;
            // The answer is not checked: with no number cents is 0, and the key gets the base
            // frequency itself.
            readNumber(p, end, cents);
            int k = static_cast<int>(key);
            // With the default base of about 8.1758 Hz, "note 69 = 6900" gives 8.1758 * 2^5.75 =
            // 440 Hz.
            writeParam(keys_, k, guarded(base_ * std::exp2(cents / 1200.0), k, equal_));
            return true;
        }
        return true;
    }

private:
    float* keys_;
    double base_ = kDefaultBase;
    float equal_[128];
};

// ---- Scala ----

long long floorDiv(long long a, long long b) {
    // C++ division rounds toward zero, so a remainder with differing signs needs one step down: -1
    // / 12 is 0, but the floor is -1. Keys below the middle key and negative degrees depend on
    // this. `b` must not be 0.
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The lines of a text that are not comments ('!' first, after any blanks).
template <class F> bool forEachContentLine(const char* text, std::size_t length, F&& onLine) {
    LineCutter cutter;
    bool ok = true;
    auto each = [&](const char* s, std::size_t n, bool overlong) {
        const char* p = s;
        const char* end = s + n;
        skipBlanks(p, end);
        // A comment line is passed over before its length matters, so an over-long comment does no
        // harm. Blank lines do reach onLine, as an empty range.
        if (p < end && *p == '!') return true;
        ok = onLine(p, end, overlong);
        return ok;
    };
    if (!cutter.feed(text, length, each)) return false;
    if (!cutter.finish(each)) return false;
    return ok;
}

// Degree 0 is implied at 0 cents and not stored, so a twelve-note octave scale holds twelve
// entries, the last being 1200.
struct Scale {
    std::vector<double> cents; // degrees 1..N; the last is the period
};

// One pitch line: cents when the value holds a point, else a ratio "a/b" or "a".
bool readPitch(const char* p, const char* end, double& cents) {
    const char* token = p;
    while (p < end && !isBlank(*p)) ++p;
    const char* tokenEnd = p;
    if (token == tokenEnd) return false;
    if (std::memchr(token, '.', static_cast<std::size_t>(tokenEnd - token))) {
        const char* q = token;
        double v;
        if (!readNumber(q, tokenEnd, v) || !std::isfinite(v)) return false;
        cents = v;
        return true;
    }
    // Unsigned parsing refuses a negative ratio. "3/2" gives 1200 * log2(1.5), about 701.955
    // cents; "2" keeps the denominator 1 and gives 1200. Text after the first blank is not looked
    // at.
    std::uint64_t num = 0, den = 1;
    auto r = std::from_chars(token, tokenEnd, num);
    if (r.ec != std::errc() || r.ptr == token) return false;
    const char* q = r.ptr;
    if (q < tokenEnd && *q == '/') {
        ++q;
        auto d = std::from_chars(q, tokenEnd, den);
        if (d.ec != std::errc() || d.ptr == q) return false;
        q = d.ptr;
    }
    if (num == 0 || den == 0) return false;
    cents = 1200.0 * std::log2(static_cast<double>(num) / static_cast<double>(den));
    return std::isfinite(cents);
}

// Each content line moves through the stages in order. An empty line counts too: it serves as a
// description, but is an error where the count or a pitch is due.
bool parseScl(const char* text, std::size_t length, Scale& scale) {
    int stage = 0; // 0 description, 1 count, 2 pitches, 3 done
    long long count = 0;
    bool ok = forEachContentLine(text, length, [&](const char* p, const char* end, bool overlong) {
        switch (stage) {
        case 0:
            stage = 1;
            return true; // the description may be anything
        case 1: {
            if (overlong || !readInt(p, end, count) || count < 1 || count > kScalaMaxEntries) return false;
            scale.cents.reserve(static_cast<std::size_t>(count));
            stage = 2;
            return true;
        }
        case 2: {
            double cents;
            if (overlong || !readPitch(p, end, cents)) return false;
            scale.cents.push_back(cents);
            if (static_cast<long long>(scale.cents.size()) == count) stage = 3;
            return true;
        }
        default:
            return true; // lines after the last pitch are not part of the scale
        }
    });
    // Stage 3 is reached only when as many pitches as announced were read, so a shorter list is
    // refused. Success also means at least one entry, which centsOf needs for its division.
    return ok && stage == 3;
}

// The defaults serve as the mapping when no keyboard map is given: size 0 makes every key one
// degree, counted from key 60.
struct KeyboardMap {
    int size = 0;
    int first = 0, last = 127, middle = 60, reference = 60;
    double frequency = 261.6256;
    int octaveDegree = 0;
    std::vector<int> map; // -1: key not mapped; entries beyond the list are not mapped either
};

// Lies far outside the entries parseKbm accepts (-524288 to 524288), so no degree read from a
// file, negative ones included, can be mistaken for it.
constexpr int kUnmapped = INT32_MIN;

bool parseKbm(const char* text, std::size_t length, KeyboardMap& k) {
    // Counts the seven header values, 0 to 6, in file order, then stays at 7 while map entries are
    // read.
    int field = 0;
    bool ok = forEachContentLine(text, length, [&](const char* p, const char* end, bool overlong) {
        if (overlong) return false;
        long long v = 0;
        if (field == 5) {
            double f;
            if (!readNumber(p, end, f) || !std::isfinite(f) || f <= 0.0) return false;
            k.frequency = f;
            ++field;
            return true;
        }
        if (field >= 7) {
            // Once the map is full, further lines are ignored whatever they hold. With size 0 that
            // is so from the first line after the header.
            if (static_cast<int>(k.map.size()) >= k.size) return true; // beyond the map
            if (p < end && (*p == 'x' || *p == 'X')) {
                k.map.push_back(kUnmapped);
                return true;
            }
            if (!readInt(p, end, v) || v < -kScalaMaxEntries * 128 || v > kScalaMaxEntries * 128)
                return false;
            k.map.push_back(static_cast<int>(v));
            return true;
        }
        if (!readInt(p, end, v)) return false;
        switch (field) {
        case 0:
            if (v < 0 || v > kScalaMaxEntries) return false;
            k.size = static_cast<int>(v);
            break;
        case 1:
        case 2:
        case 3:
        case 4: {
            if (v < 0 || v > 127) return false;
            int* slots[] = {&k.first, &k.last, &k.middle, &k.reference};
            *slots[field - 1] = static_cast<int>(v);
            break;
        }
        case 6:
            if (v < 0 || v > kScalaMaxEntries) return false;
            k.octaveDegree = static_cast<int>(v);
            break;
        default:
            break;
        }
        ++field;
        return true;
    });
    // The header must be complete, but the map may be shorter than its size; degreeOf treats the
    // absent entries as unmapped.
    return ok && field >= 7 && k.first <= k.last;
}

bool degreeOf(const KeyboardMap& k, int key, long long& degree) {
    long long offset = key - k.middle;
    if (k.size == 0) {
        degree = offset;
        return true;
    }
    // With size 12, middle key 60 and octave degree 12, key 59 has offset -1: q is -1 and r is 11.
    // If entry 11 holds 11, the degree is 11 - 12 = -1.
    long long q = floorDiv(offset, k.size);
    long long r = offset - q * k.size;
    int entry = r < static_cast<long long>(k.map.size()) ? k.map[static_cast<std::size_t>(r)] : kUnmapped;
    if (entry == kUnmapped) return false;
    degree = entry + q * k.octaveDegree;
    return true;
}

double centsOf(const Scale& s, long long degree) {
    long long n = static_cast<long long>(s.cents.size());
    long long q = floorDiv(degree, n);
    long long r = degree - q * n;
    // With twelve equal steps, degree -1 gives q = -1 and r = 11: -1200 + 1100 = -100 cents. r = 0
    // is the implied degree 0, for which cents has no entry.
    return static_cast<double>(q) * s.cents.back() + (r ? s.cents[static_cast<std::size_t>(r - 1)] : 0.0);
}

// ---- files ----

bool hasExtension(const char* path, const char* ext) {
    const char* dot = nullptr;
    for (const char* p = path; *p; ++p) {
        // A point in a folder name is forgotten at the next separator, so "a.scl/b" has no
        // extension. `ext` must be in lower case.
        if (platform::isSeparator(*p))
            dot = nullptr;
        else if (*p == '.')
            dot = p;
    }
    if (!dot) return false;
    const char* e = dot + 1;
    for (; *e && *ext; ++e, ++ext)
        if (lower(*e) != *ext) return false;
    return *e == 0 && *ext == 0;
}

// The keyboard map beside a scale: same name, extension ".kbm" (or ".KBM"). Empty when none exists.
void siblingKeyboardMap(const char* sclPath, char* out, int size) {
    out[0] = 0;
    std::size_t n = std::strlen(sclPath);
    // Replaces exactly three characters, relying on the caller having seen a three-letter
    // extension. The result is as long as the scale's path, and n + 1 counts its terminating zero.
    if (n < 4 || n + 1 > static_cast<std::size_t>(size)) return;
    for (const char* ext : {"kbm", "KBM"}) {
        std::memcpy(out, sclPath, n - 3);
        std::memcpy(out + n - 3, ext, 4);
        if (platform::fileExists(out)) return;
    }
    out[0] = 0;
}

void rememberFolder(const char* path) {
    char folder[kFolderSize];
    folderOfPath(path, folder);
    platform::writeSetting("micropath", folder);
}

void warn() {
    platform::messageBox(kWarningText, kWarningCaption);
}

TuningLoad loadScala(const char* path, ProgramRecord& program) {
    std::vector<unsigned char> scl, kbm;
    const platform::ReadWhole read = platform::readWholeFile(path, scl, kTuningMaxFileSize);
    if (read == platform::ReadWhole::NotOpened) return TuningLoad::NotOpened;
    bool ok = read == platform::ReadWhole::Read;
    char kbmPath[platform::kMaxPath];
    siblingKeyboardMap(path, kbmPath, sizeof kbmPath);
    bool haveKbm = kbmPath[0] != 0;
    // A keyboard map that exists but cannot be read fails the whole load, rather than the scale
    // being applied without it.
    if (ok && haveKbm)
        ok = platform::readWholeFile(kbmPath, kbm, kTuningMaxFileSize) == platform::ReadWhole::Read;
    if (ok) {
        const auto text = [](const std::vector<unsigned char>& v) {
            return reinterpret_cast<const char*>(v.data());
        };
        ok = readScalaText(text(scl), scl.size(), haveKbm ? text(kbm) : nullptr, kbm.size(),
                           program.keyFrequencies);
    }
    if (!ok) {
        warn();
        return TuningLoad::Failed;
    }
    rememberFolder(path);
    copyField(program.tuningFile, kPathSize, path);
    return TuningLoad::Loaded;
}

TuningLoad loadTun(const char* path, ProgramRecord& program) {
    std::FILE* f = platform::openFile(path, "rb");
    if (!f) return TuningLoad::NotOpened;
    TunReader reader(program.keyFrequencies);
    LineCutter cutter;
    auto each = [&](const char* s, std::size_t n, bool overlong) { return reader.line(s, n, overlong); };
    bool ok = true;
    std::size_t total = 0;
    char chunk[16384];
    for (;;) {
        std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
        if (got == 0) {
            // fread answers 0 both at the end and on an error, and ferror tells them apart. After
            // an error the unfinished last line is not applied, since it may be cut short.
            ok = std::ferror(f) == 0 && cutter.finish(each);
            break;
        }
        total += got;
        // The piece that passes the limit is not read for lines, but those before it have already
        // been applied.
        if (total > kTuningMaxFileSize) {
            ok = false;
            break;
        }
        if (!cutter.feed(chunk, got, each)) {
            ok = false;
            break;
        }
    }
    std::fclose(f);
    if (ok)
        rememberFolder(path);
    else
        warn();
    // Stored after a failure as well, because part of the table may already come from this file.
    copyField(program.tuningFile, kPathSize, path);
    return ok ? TuningLoad::Loaded : TuningLoad::Failed;
}

} // namespace

bool readTunText(const char* text, std::size_t length, float* keys) {
    TunReader reader(keys);
    LineCutter cutter;
    auto each = [&](const char* s, std::size_t n, bool overlong) { return reader.line(s, n, overlong); };
    return cutter.feed(text, length, each) && cutter.finish(each);
}

bool readScalaText(const char* scl, std::size_t sclLength, const char* kbm, std::size_t kbmLength,
                   float* keys) {
    Scale scale;
    if (!scl || !parseScl(scl, sclLength, scale)) return false;
    KeyboardMap map;
    if (kbm) {
        if (!parseKbm(kbm, kbmLength, map)) return false;
    }
    long long refDegree;
    // Every pitch is measured from the reference key, so a map that leaves that key unmapped is
    // refused. It need not lie within first..last. This is the last way to fail, and no key has
    // been written yet.
    if (!degreeOf(map, map.reference, refDegree)) return false;
    double refCents = centsOf(scale, refDegree);

    float equal[128];
    equalTemperament(equal);
    float result[128];
    bool mapped[128] = {};
    for (int key = map.first; key <= map.last; ++key) {
        long long degree;
        if (!degreeOf(map, key, degree)) continue;
        // Without a map and with a 1200-cent period, key 72 of a twelve-note scale lies 1200 cents
        // above key 60 and gets 261.6256 * 2 = 523.2512 Hz.
        double f = map.frequency * std::exp2((centsOf(scale, degree) - refCents) / 1200.0);
        result[key] = guarded(f, key, equal);
        mapped[key] = true;
    }
    for (int key = 0; key < 128; ++key)
        if (mapped[key]) writeParam(keys, key, result[key]);
    return true;
}

TuningLoad loadTuningFile(const char* path, ProgramRecord& program) {
    // An empty path counts as not opened, so no warning appears.
    if (!path || !path[0]) return TuningLoad::NotOpened;
    return hasExtension(path, "scl") ? loadScala(path, program) : loadTun(path, program);
}

void setEqualTemperament(ProgramRecord& program) {
    float equal[128];
    equalTemperament(equal);
    for (int key = 0; key < 128; ++key) writeParam(program.keyFrequencies, key, equal[key]);
    // The empty path is what makes tuningName show "Standard". The "micropath" setting stays as it
    // is.
    program.tuningFile[0] = 0;
}

void tuningName(const ProgramRecord& program, char* out, int size) {
    if (size <= 0) return;
    std::size_t n = fieldLength(program.tuningFile, kPathSize);
    if (n == 0) {
        copyField(out, size, "Standard");
        return;
    }
    char path[kPathSize];
    std::memcpy(path, program.tuningFile, n);
    path[n] = 0;
    // A path without any folder shows whole.
    bool hasFolder = false;
    for (std::size_t i = 0; i < n; ++i) hasFolder = hasFolder || platform::isSeparator(path[i]);
    if (hasFolder)
        fileOfPath(path, out, size);
    else
        copyField(out, size, path);
}

} // namespace brondel
