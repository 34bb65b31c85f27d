#pragma once
// Recordings in and renders out, through libsndfile.
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

enum class SampleFormat { Pcm16, Pcm24, Float };

// What an instrument chunk ('smpl'/'inst' in WAV, 'INST'/'MARK' in AIFF) tells about a recording.
struct InstrumentInfo {
    bool present = false;
    int rootKey = -1; // -1 unknown
    int keyLow = 0, keyHigh = 127;
    int velLow = 1, velHigh = 127;
    bool hasRange = false; // key or velocity range given (not just the defaults)
    bool hasLoop = false;
    std::int64_t loopStart = 0, loopEnd = 0; // inclusive end
};

struct Recording {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples; // one channel, chosen or mixed
    InstrumentInfo instrument;
};

// channel: -1 mono only (a file of several channels is refused with a hint), 0.. a chosen channel,
// kDownmix the average of all channels.
constexpr int kMonoOnly = -1;
constexpr int kDownmix = -2;
Recording readRecording(const std::string& path, int channel);
// All channels, interleaved (measuring a render).
std::vector<float> readInterleaved(const std::string& path, int& channels, int& sampleRate);

// What was written, as the file holds it: integer formats clip at full scale, so their peak never
// passes 0 dBFS, and every sample beyond it is counted.
struct WrittenLevels {
    double peak = 0.0;        // of the samples as stored
    double peakBefore = 0.0;  // of the samples handed in, before any clipping
    double sumSquares = 0.0;  // of the stored samples
    std::int64_t samples = 0; // over all channels
    std::int64_t clipped = 0; // beyond full scale: clipped in integer formats, kept in float
    double rms() const;
};

// An audio file written block by block under a temporary name and put in place by commit(); without
// commit (an error, an interruption) the temporary file is removed. Memory does not grow with length.
class AudioWriter {
public:
    // Suffix .wav, .flac or .aif/.aiff decides the container. The instrument chunk is written when
    // `instrument` is given and the format carries one.
    AudioWriter(const std::string& path, int channels, int sampleRate, SampleFormat format,
                const InstrumentInfo* instrument = nullptr);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    void write(const float* interleaved, std::int64_t frames); // ToolError when the disk refuses
    void commit();
    const WrittenLevels& levels() const { return levels_; }
    std::int64_t frames() const { return frames_; }
    const std::string& tempPath() const;

private:
    struct Impl;
    Impl* impl_;
    std::string path_;
    int channels_;
    bool integer_;
    WrittenLevels levels_;
    std::int64_t frames_ = 0;
};

// Writes interleaved frames to `path` (.wav, .flac, .aif/.aiff by suffix) through a temporary file.
// The instrument chunk is written when `instrument` is given and the format carries one.
void writeAudio(const std::string& path, const std::vector<float>& interleaved, int channels, int sampleRate,
                SampleFormat format, const InstrumentInfo* instrument = nullptr);

struct Levels {
    double peak = 0.0; // absolute peak over all channels
    double rms = 0.0;  // over all samples of all channels
};
Levels measure(const std::vector<float>& interleaved);
double toDb(double linear);               // -inf shown as -144
std::string durationText(double seconds); // "30.84 s", "3:25.4 (205 s)", "77:00:00 (277200 s)"

std::string lowerSuffix(const std::string& path); // ".wav"

} // namespace tools
