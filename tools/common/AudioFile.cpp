/*
 * Loads recordings and renders into float samples, writes float blocks out as WAV, FLAC or AIFF,
 * and turns levels and lengths into figures for display. Reading goes through libsndfile, with a
 * second pass over a WAV's own chunks for instrument data. Writing goes to a temporary file: the
 * AudioWriter constructor opens it, each write() adds a block and updates the level counters, and
 * commit() closes it and renames it into place. Failures are thrown as ToolError, and an
 * AudioWriter destroyed before commit() leaves the destination as it was.
 */
#include "AudioFile.h"

#include "FileIo.h"
#include "ToolError.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sndfile.h>

namespace tools {

// Keeps the dot, so "Take.WAV" gives ".wav", and a path without an extension gives an empty
// string. The cast to unsigned char matters because tolower is undefined for negative char values.
std::string lowerSuffix(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

namespace {

// The WAV 'inst' chunk (root key, fine tune, gain, key range, velocity range), which libsndfile does
// not read. Chunk headers are walked with every size checked against the file.
bool readWavInst(const std::string& path, unsigned char out[7]) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Closes the file on each of the return paths below.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    unsigned char h[12];
    if (std::fread(h, 1, 12, f) != 12 || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0)
        return false;
    // The RIFF size field does not count the first 8 bytes, hence the 8 added here. Positions are
    // 64-bit so that adding a 32-bit chunk size cannot wrap round to an earlier place.
    const std::uint64_t riffEnd = 8 + std::uint64_t(readLE32(h + 4));
    std::uint64_t pos = 12;
    // A chunk header takes 8 bytes, so the walk stops when fewer remain. Even an empty chunk moves
    // pos on by 8, and the count limits the work on a file made of tiny chunks.
    for (int chunks = 0; chunks < 10000 && pos + 8 <= riffEnd; ++chunks) {
        unsigned char c[8];
        if (std::fseek(f, long(pos), SEEK_SET) != 0 || std::fread(c, 1, 8, f) != 8) return false;
        const std::uint32_t size = readLE32(c + 4);
        // The first 'inst' chunk settles the answer: if it is shorter than 7 bytes the search ends
        // with false.
        if (std::memcmp(c, "inst", 4) == 0) return size >= 7 && std::fread(out, 1, 7, f) == 7;
        // RIFF pads chunks to an even length without counting the pad byte: a size of 7 advances 8
        // + 7 + 1 = 16 bytes.
        pos += 8 + std::uint64_t(size) + (size & 1);
    }
    return false;
}

} // namespace

Recording readRecording(const std::string& path, int channel) {
    // With an error_code the test does not throw a filesystem error, so a path that cannot be
    // examined ends in the ToolError below.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw ToolError("recording '" + path + "' does not exist");
    SF_INFO info;
    // libsndfile wants the format field to be zero when a file is opened for reading.
    std::memset(&info, 0, sizeof info);
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) throw ToolError("recording '" + path + "' cannot be read: " + sf_strerror(nullptr));
    struct Closer {
        SNDFILE* f;
        ~Closer() { sf_close(f); }
    } closer{f};

    if (info.channels <= 0 || info.samplerate <= 0) throw ToolError("recording '" + path + "' has no audio");
    // The limit is 268,435,456 frames, about 93 minutes at 48 kHz, and is tested before the buffer
    // is sized from the header's frame count.
    if (info.frames > (std::int64_t(1) << 28)) throw ToolError("recording '" + path + "' is too long");
    if (info.channels > 1 && channel == kMonoOnly)
        throw ToolError("recording '" + path + "' has " + std::to_string(info.channels) +
                        " channels: choose one with --channel N or mix them with --downmix");
    if (info.channels == 1) channel = 0; // a mono recording is its own choice and its own mix
    // kDownmix is negative and passes this test. Channels count from 0 in the code but from 1 in
    // the message.
    if (channel >= info.channels)
        throw ToolError("recording '" + path + "' has no channel " + std::to_string(channel + 1) +
                        " (it has " + std::to_string(info.channels) + ")");

    Recording rec;
    rec.sampleRate = info.samplerate;
    rec.channels = info.channels;
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
    // sf_readf_float counts frames, not single samples, so the result compares directly with
    // info.frames.
    sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
    if (got != info.frames) throw ToolError("recording '" + path + "' is truncated or damaged");
    rec.samples.resize(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < rec.samples.size(); ++i) {
        const float* fr = &frames[i * info.channels];
        // kMonoOnly cannot arrive here: several channels were refused above and a mono file has
        // had channel set to 0. A negative value therefore means the mix.
        if (channel >= 0) {
            rec.samples[i] = fr[channel];
        } else {
            double sum = 0;
            for (int c = 0; c < info.channels; ++c) sum += fr[c];
            // Dividing by the channel count keeps the mix within the loudest channel: 0.5 and -0.1
            // give 0.2.
            rec.samples[i] = static_cast<float>(sum / info.channels);
        }
    }

    SF_INSTRUMENT inst;
    std::memset(&inst, 0, sizeof inst);
    if (sf_command(f, SFC_GET_INSTRUMENT, &inst, sizeof inst) == SF_TRUE) {
        InstrumentInfo& ii = rec.instrument;
        ii.present = true;
        // Going through signed char gives the same result whether plain char is signed or not.
        // Notes above 127 turn negative and leave rootKey at -1, unknown.
        if (int b = static_cast<signed char>(inst.basenote); b >= 0) ii.rootKey = b;
        ii.keyLow = std::clamp<int>(inst.key_lo, 0, 127);
        ii.keyHigh = std::clamp<int>(inst.key_hi, 0, 127);
        ii.velLow = std::clamp<int>(inst.velocity_lo, 0, 127);
        ii.velHigh = std::clamp<int>(inst.velocity_hi, 0, 127);
        // Keys 0 to 127 with velocities from 0 or 1 up to 127 cover everything and so do not count
        // as a range. A key range that runs backwards does not either.
        ii.hasRange = !(ii.keyLow == 0 && ii.keyHigh == 127 && ii.velLow <= 1 && ii.velHigh == 127) &&
                      ii.keyLow <= ii.keyHigh;
        // Takes the first loop that has a mode and ignores the rest. The bound of 16 is the size
        // of the loops array, whatever loop_count says.
        for (int i = 0; i < inst.loop_count && i < 16; ++i) {
            if (inst.loops[i].mode == SF_LOOP_NONE) continue;
            ii.hasLoop = true;
            ii.loopStart = inst.loops[i].start;
            // libsndfile reports the end one past the last loop sample for WAV 'smpl' chunks.
            ii.loopEnd = std::int64_t(inst.loops[i].end) - 1;
            break;
        }
    }
    unsigned char wavInst[7];
    // Runs after the libsndfile query so that the two can be merged: the root key here only fills
    // a gap, while a valid range replaces the one found above.
    if (lowerSuffix(path) == ".wav" && readWavInst(path, wavInst)) {
        InstrumentInfo& ii = rec.instrument;
        ii.present = true;
        // Bytes 1 and 2, the fine tune and the gain, are not used.
        const int root = wavInst[0], keyLo = wavInst[3], keyHi = wavInst[4], velLo = wavInst[5],
                  velHi = wavInst[6];
        if (ii.rootKey < 0 && root <= 127) ii.rootKey = root;
        // The four limits are taken together or not at all; a reversed pair or an upper limit
        // above 127 leaves the earlier values standing.
        if (keyLo <= keyHi && keyHi <= 127 && velLo <= velHi && velHi <= 127) {
            ii.keyLow = keyLo;
            ii.keyHigh = keyHi;
            ii.velLow = velLo;
            ii.velHigh = velHi;
            ii.hasRange = true;
        }
    }
    return rec;
}

// channels and sampleRate are assigned only after a complete read, so a throw leaves the caller's
// variables unchanged.
std::vector<float> readInterleaved(const std::string& path, int& channels, int& sampleRate) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) throw ToolError("'" + path + "' cannot be read: " + sf_strerror(nullptr));
    // The limit is on samples over all channels: a stereo file may have 2^30 / 2 = 536,870,912
    // frames. Dividing the limit avoids an overflowing product, and the channel test comes first
    // so that the division is never by zero.
    if (info.channels <= 0 || info.frames > (std::int64_t(1) << 30) / info.channels) {
        sf_close(f);
        throw ToolError("'" + path + "' is too long or has no channels");
    }
    std::vector<float> out(static_cast<std::size_t>(info.frames) * info.channels);
    sf_count_t got = sf_readf_float(f, out.data(), info.frames);
    sf_close(f);
    if (got != info.frames) throw ToolError("'" + path + "' is truncated or damaged");
    channels = info.channels;
    sampleRate = info.samplerate;
    return out;
}

// Keeps libsndfile and AtomicOutput out of the header. out owns the temporary name, and file is
// the open handle on it, null once commit() has closed it.
struct AudioWriter::Impl {
    AtomicOutput out;
    SNDFILE* file = nullptr;
    explicit Impl(const std::string& path) : out(path) {}
};

// The suffix and sample format are checked before Impl is created, so a refused combination has no
// temporary to clean up.
AudioWriter::AudioWriter(const std::string& path, int channels, int sampleRate, SampleFormat format,
                         const InstrumentInfo* instrument)
    : impl_(nullptr), path_(path), channels_(channels), integer_(format != SampleFormat::Float) {
    std::string ext = lowerSuffix(path);
    int major;
    if (ext == ".wav") {
        major = SF_FORMAT_WAV;
    } else if (ext == ".flac") {
        major = SF_FORMAT_FLAC;
        if (format == SampleFormat::Float)
            throw ToolError("'" + path + "': FLAC holds 16 or 24-bit samples, not float");
    } else if (ext == ".aif" || ext == ".aiff") {
        major = SF_FORMAT_AIFF;
    } else {
        throw ToolError("'" + path + "': unknown output type '" + ext + "' (use .wav, .flac or .aiff)");
    }
    int sub = format == SampleFormat::Pcm16   ? SF_FORMAT_PCM_16
              : format == SampleFormat::Pcm24 ? SF_FORMAT_PCM_24
                                              : SF_FORMAT_FLOAT;
    impl_ = new Impl(path);
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = major | sub;
    impl_->file = sf_open(impl_->out.tempPath().c_str(), SFM_WRITE, &info);
    // A constructor that throws does not get its destructor run, so impl_ has to be deleted here.
    // The reason is copied out first.
    if (!impl_->file) {
        std::string why = sf_strerror(nullptr);
        delete impl_;
        impl_ = nullptr;
        throw ToolError("cannot write '" + path + "': " + why);
    }
    // Integer formats clip rather than wrap; no dither, so the same input gives the same bytes.
    sf_command(impl_->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (instrument && instrument->present && major != SF_FORMAT_FLAC) {
        SF_INSTRUMENT inst;
        std::memset(&inst, 0, sizeof inst);
        // An unknown root key is stored as 60.
        inst.basenote = static_cast<char>(instrument->rootKey < 0 ? 60 : instrument->rootKey);
        inst.key_lo = static_cast<char>(instrument->keyLow);
        inst.key_hi = static_cast<char>(instrument->keyHigh);
        inst.velocity_lo = static_cast<char>(instrument->velLow);
        inst.velocity_hi = static_cast<char>(instrument->velHigh);
        if (instrument->hasLoop) {
            inst.loop_count = 1;
            inst.loops[0].mode = SF_LOOP_FORWARD;
            inst.loops[0].start = static_cast<unsigned>(instrument->loopStart);
            // loopEnd is inclusive while libsndfile takes one past the end, the reverse of the
            // step in readRecording: a last loop sample of 999 is stored as 1000.
            inst.loops[0].end = static_cast<unsigned>(instrument->loopEnd + 1);
            inst.loops[0].count = 0;
        }
        sf_command(impl_->file, SFC_SET_INSTRUMENT, &inst, sizeof inst);
    }
}

// The handle is closed before Impl goes, because deleting Impl lets AtomicOutput remove the file.
// After commit() file is null and is not closed twice.
AudioWriter::~AudioWriter() {
    if (!impl_) return;
    if (impl_->file) sf_close(impl_->file);
    delete impl_; // removes the temporary file unless committed
}

const std::string& AudioWriter::tempPath() const {
    return impl_->out.tempPath();
}

// Measures the block, then stores it. For a sample of 1.5, clipped and peakBefore (1.5) change in
// either case, but peak becomes 1.0 in an integer format and 1.5 in float. Not to be called after
// commit(), which has closed the handle.
void AudioWriter::write(const float* interleaved, std::int64_t frames) {
    const std::int64_t n = frames * channels_;
    for (std::int64_t i = 0; i < n; ++i) {
        double a = std::fabs(double(interleaved[i]));
        if (!(a <= 1.0)) { // NaN counts as beyond full scale
            ++levels_.clipped;
            if (a > levels_.peakBefore) levels_.peakBefore = a;
            // NaN is measured as full scale, since adding it to sumSquares would turn the whole
            // sum into NaN.
            if (integer_ || !(a == a)) a = 1.0;
        } else if (a > levels_.peakBefore) {
            levels_.peakBefore = a;
        }
        if (a > levels_.peak) levels_.peak = a;
        levels_.sumSquares += a * a;
    }
    levels_.samples += n;
    if (sf_writef_float(impl_->file, interleaved, frames) != frames)
        throw ToolError("cannot write '" + path_ + "' (disk full?)");
    frames_ += frames;
}

// Closing can still write buffered data, so its result is checked before the rename. The handle is
// cleared before the throw, or the destructor would close it again.
void AudioWriter::commit() {
    int err = sf_close(impl_->file);
    impl_->file = nullptr;
    if (err != 0) throw ToolError("cannot write '" + path_ + "' (disk full?)");
    impl_->out.commit();
}

double WrittenLevels::rms() const {
    return samples ? std::sqrt(sumSquares / double(samples)) : 0.0;
}

void writeAudio(const std::string& path, const std::vector<float>& interleaved, int channels, int sampleRate,
                SampleFormat format, const InstrumentInfo* instrument) {
    AudioWriter w(path, channels, sampleRate, format, instrument);
    w.write(interleaved.data(),
            static_cast<std::int64_t>(interleaved.size() / std::size_t(std::max(1, channels))));
    w.commit();
}

Levels measure(const std::vector<float>& interleaved) {
    Levels l;
    double sum = 0.0;
    for (float x : interleaved) {
        double a = std::fabs(double(x));
        if (a > l.peak) l.peak = a;
        sum += double(x) * x;
    }
    if (!interleaved.empty()) l.rms = std::sqrt(sum / double(interleaved.size()));
    return l;
}

std::string durationText(double seconds) {
    char text[96];
    // Written as a negated comparison so that NaN lands here along with infinity; the bound also
    // keeps the conversion to long long below in range.
    if (!(seconds < 1e12)) return "for ever";
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    } else if (seconds < 3600) {
        int m = static_cast<int>(seconds / 60);
        // 205.4 seconds give m = 3 and a remainder of 25.4, shown as "3:25.4 (205 s)". The width
        // of 4 pads 5.0 to "05.0".
        std::snprintf(text, sizeof text, "%d:%04.1f (%.0f s)", m, seconds - 60.0 * m, seconds);
    } else {
        auto whole = static_cast<long long>(seconds);
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld (%lld s)", whole / 3600, whole / 60 % 60,
                      whole % 60, whole);
    }
    return text;
}

double toDb(double linear) {
    // 0.5 gives about -6.02. Zero, where the logarithm would be minus infinity, and NaN both fail
    // the comparison and give the floor.
    return linear > 1e-7 ? 20.0 * std::log10(linear) : -144.0;
}

} // namespace tools
