/*
 * Builds small MIDI files byte by byte and checks what parseMidi makes of them. A header comes
 * first, then each track is appended as a chunk with its own length; bytes patched in afterwards
 * turn a good file into a malformed one. Well-formed input is judged by the events, ticks, times
 * and warnings of the returned MidiFile, malformed input by the text of the ToolError it throws.
 * The last test takes its bytes from writeMidi instead, so that writer and parser are checked
 * against each other.
 */
#include "common/MidiFile.h"
#include "common/FileIo.h"
#include "common/ToolError.h"

#include <gtest/gtest.h>

using namespace tools;

namespace {

// Only the low bytes of format and track count are written, so both must stay below 256. The
// division is split over two bytes: 480 becomes 0x01 0xE0.
std::vector<unsigned char> header(int format, int tracks, int division) {
    return {'M',
            'T',
            'h',
            'd',
            0,
            0,
            0,
            6,
            0,
            static_cast<unsigned char>(format),
            0,
            static_cast<unsigned char>(tracks),
            static_cast<unsigned char>(division >> 8),
            static_cast<unsigned char>(division)};
}

// Reads exactly four characters of `type`, so a shorter string would be read past its end. The
// length field counts the body alone, not the eight bytes before it.
void chunk(std::vector<unsigned char>& f, const char* type, const std::vector<unsigned char>& body) {
    f.insert(f.end(), type, type + 4);
    putBE32(f, static_cast<std::uint32_t>(body.size()));
    f.insert(f.end(), body.begin(), body.end());
}

std::vector<unsigned char> file(const std::vector<unsigned char>& track, int division = 480) {
    auto f = header(0, 1, division);
    chunk(f, "MTrk", track);
    return f;
}

// An accepted file gives an empty string, in which no expected message can be found, so a missing
// refusal fails the caller's check. Exceptions other than ToolError pass through and fail the test
// by themselves.
std::string errorOf(const std::vector<unsigned char>& data) {
    try {
        parseMidi(data);
    } catch (const ToolError& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(MidiFile, RunningStatusNotesControllersBendAndPressure) {
    // Note-on with running status for a second note, a note-on of velocity 0, a program change and
    // polyphonic pressure (skipped), controller, bend, channel pressure, end of track.
    MidiFile m = parseMidi(
        file({0x00, 0x91, 40,   100, 0x10, 43,   90,   0x10, 40, 0,    0x00, 0xC1, 5,    0x00, 0xA1, 40,
              3,    0x00, 0xB1, 1,   64,   0x00, 0xE1, 0,    64, 0x05, 0xD1, 30,   0x00, 0xFF, 0x2F, 0x00}));
    ASSERT_EQ(m.events.size(), 6u);
    EXPECT_EQ(m.events[1].tick, 16);
    EXPECT_EQ(m.events[1].bytes[0], 0x91);
    EXPECT_EQ(m.events[1].bytes[1], 43);
    EXPECT_EQ(m.events[2].bytes[2], 0); // note-on velocity 0 kept as it is: the plug-in reads it as note-off
    EXPECT_EQ(m.events[3].bytes[0], 0xB1);
    EXPECT_EQ(m.events[4].bytes[0], 0xE1);
    EXPECT_EQ(m.events[5].size, 2);
    // The delta times add up as 0 + 16 + 16, four zeros and then 5, which gives 37.
    EXPECT_EQ(m.events[5].tick, 37);
    EXPECT_TRUE(m.warnings.empty());
}

TEST(MidiFile, TempoMapTurnsTicksIntoSeconds) {
    // 120 BPM for one quarter, then 60 BPM.
    MidiFile m = parseMidi(file({0x00, 0xFF, 0x51, 3,    0x07, 0xA1, 0x20, 0x83, 0x60, 0xFF, 0x51, 3,
                                 0x0F, 0x42, 0x40, 0x83, 0x60, 0x90, 40,   1,    0x00, 0xFF, 0x2F, 0}));
    // 0x07A120 is 500000 microseconds per quarter and 0x0F4240 is 1000000. The delta 0x83 0x60 is
    // 3 * 128 + 96 = 480 ticks, so the second quarter adds a full second to the first half second.
    EXPECT_DOUBLE_EQ(m.secondsAt(480), 0.5);
    EXPECT_DOUBLE_EQ(m.secondsAt(960), 1.5);
    EXPECT_DOUBLE_EQ(m.quartersAt(1.5), 2.0);
    EXPECT_DOUBLE_EQ(m.tempoAt(0.25), 120.0);
    EXPECT_DOUBLE_EQ(m.tempoAt(1.0), 60.0);
    EXPECT_DOUBLE_EQ(m.lengthSeconds(), 1.5);
}

TEST(MidiFile, Format1MergesTracksInTickThenTrackOrder) {
    auto f = header(1, 2, 96);
    // Both tracks start with a note at tick 0, so only the track order can decide which one comes
    // first.
    chunk(f, "MTrk", {0x00, 0x90, 50, 1, 0x00, 0xFF, 0x2F, 0});
    chunk(f, "MTrk", {0x00, 0x90, 60, 1, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0});
    MidiFile m = parseMidi(f);
    ASSERT_EQ(m.events.size(), 3u);
    EXPECT_EQ(m.events[0].bytes[1], 50);
    EXPECT_EQ(m.events[1].bytes[1], 60);
    EXPECT_EQ(m.events[2].tick, 96);
}

TEST(MidiFile, SmpteDivisionCountsTicksPerSecond) {
    MidiFile m = parseMidi(
        file({0x00, 0x90, 40, 1, 0x83, 0x60, 0x80, 40, 0, 0x00, 0xFF, 0x2F, 0}, 0xE728)); // 25 fps x 40
    EXPECT_DOUBLE_EQ(m.secondsAt(1000), 1.0);
}

TEST(MidiFile, AlienChunkIsSkippedWithAWarning) {
    auto f = header(0, 1, 480);
    chunk(f, "XTRA", {1, 2, 3});
    chunk(f, "MTrk", {0x00, 0x90, 40, 1, 0x00, 0xFF, 0x2F, 0});
    MidiFile m = parseMidi(f);
    EXPECT_EQ(m.events.size(), 1u);
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_NE(m.warnings[0].find("XTRA"), std::string::npos);
}

TEST(MidiFile, MalformedFilesAreRefusedWithTheProblem) {
    auto good = file({0x00, 0x90, 40, 100, 0x00, 0xFF, 0x2F, 0});
    auto truncated = good;
    // The track still claims eight bytes but now holds five.
    truncated.resize(truncated.size() - 3);
    auto lengthPastEnd = good;
    // Index 21 is the lowest byte of the track length: 14 header bytes, 4 of chunk type, then the
    // 4 length bytes at 18 to 21.
    lengthPastEnd[21] = 0x40; // the track claims 64 bytes
    auto garbageChunk = header(0, 1, 480);
    // A type of unprintable bytes is refused, unlike the readable "XTRA", which is skipped with a
    // warning.
    chunk(garbageChunk, "\x01\x02\x03\x04", {0});
    auto missingTrack = header(1, 2, 480);
    chunk(missingTrack, "MTrk", {0x00, 0xFF, 0x2F, 0});
    struct Case {
        const char* what;
        std::vector<unsigned char> data;
        const char* message;
    } cases[] = {
        {"empty", {}, "too short"},
        {"RIFF wrapper", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0}, "not a standard MIDI file"},
        {"truncated", truncated, "past the end"},
        {"length past end", lengthPastEnd, "past the end of the file"},
        {"garbage chunk", garbageChunk, "unknown chunk"},
        {"missing track", missingTrack, "holds 1"},
        {"format 2", header(2, 1, 480), "format 2"},
        {"zero division", header(0, 1, 0), "time division"},
        {"data without status", file({0x00, 40, 100, 0x00, 0xFF, 0x2F, 0}), "without a status"},
        {"endless varlen", file({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), "longer than four bytes"},
        {"meta past track", file({0x00, 0xFF, 0x01, 0x20, 'a'}), "past the end of the track"},
    };
    for (const auto& c : cases) {
        std::string e = errorOf(c.data);
        EXPECT_NE(e.find(c.message), std::string::npos) << c.what << ": " << e;
    }
}

TEST(MidiFile, WriterOutputReadsBack) {
    // The controller at tick 240 is listed after the note-off at 480, yet must read back between
    // the two notes' events.
    std::vector<unsigned char> bytes =
        writeMidi(480, {{{0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20}}},
                        {{0, {0x90, 40, 100}}, {480, {0x80, 40, 0}}, {240, {0xB0, 1, 5}}}});
    MidiFile m = parseMidi(bytes);
    ASSERT_EQ(m.events.size(), 3u);
    EXPECT_EQ(m.events[1].bytes[0], 0xB0);
    EXPECT_DOUBLE_EQ(m.secondsAt(m.events[2].tick), 0.5);
}
