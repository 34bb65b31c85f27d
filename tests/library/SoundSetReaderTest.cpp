// The sound-set reader: the file layout, loops and their margin, the trailer, and files that are cut,
// corrupt or lie about their sizes.
#include "SoundSetWriter.h"
#include "library/CZarnMultisample.h"
#include "library/StreamInterfaces.h"
#include "library/StreamSource.h"
#include "support/TempDir.h"

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

using namespace brondel;
using fixtures::ZoneSpec;

namespace {

// The false passed on asks for no reference of its own, so the pointer is good only while the set
// keeps the zone: an unload, or a load of another path, can free it.
SampleZone* zoneFor(CZarnMultisample& set, int key, int velocity = 100) {
    return set.findZone(key, velocity, false);
}

TEST(SoundSetReader, ReadsZonesInFileOrderWithTheirRanges) {
    testsupport::TempDir dir;
    // The two zones meet between keys 59 and 60 and differ in every value checked below, so a
    // field read from the wrong zone or the wrong offset shows up.
    ZoneSpec low{.keyLow = 0,
                 .keyHigh = 59,
                 .velocityLow = 1,
                 .velocityHigh = 127,
                 .rootKey = 48,
                 .sampleRate = 22050};
    low.samples = fixtures::ramp(100);
    ZoneSpec high{.keyLow = 60, .keyHigh = 127, .rootKey = 72, .sampleRate = 48000};
    high.samples = fixtures::constant(50, 0.25f);
    CZarnMultisample set;
    ASSERT_TRUE(set.load(dir.write("a.ZARNsnd", fixtures::soundSet({low, high})).c_str())) << set.lastError();
    EXPECT_EQ(set.zoneCount(), 2);

    SampleZone* a = zoneFor(set, 40);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->length, 100);
    EXPECT_EQ(a->rootKey, 48);
    EXPECT_EQ(a->sampleRate, 22050);
    EXPECT_FALSE(a->loops());
    EXPECT_EQ(a->loopStart, -1);
    EXPECT_EQ(a->loopEnd, -1);
    // The ramp holds i at index i, so the last sample of 100 being 99 shows that the recording was
    // read to its end and not shifted.
    EXPECT_EQ(a->data[99], 99.0f);
    // The margin after an unlooped recording is silence.
    for (int i = 100; i < 100 + kZoneMargin; ++i) ASSERT_EQ(a->data[i], 0.0f) << i;

    // Key 60 is the lowest key of the second zone, which checks that the lower bound is part of
    // the range.
    SampleZone* b = zoneFor(set, 60);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->sampleRate, 48000);
    EXPECT_EQ(b->data[0], 0.25f);
    EXPECT_EQ(zoneFor(set, 40, 0), nullptr) << "velocity 0 is outside the first zone";
}

TEST(SoundSetReader, LoopEndBecomesExclusiveAndTheMarginRepeatsTheLoop) {
    testsupport::TempDir dir;
    // The file names the last sample of the loop, the zone the one after it: 100..199 in the file
    // becomes loopStart 100 and loopEnd 200, and 200 - 100 gives the loop length of 100.
    ZoneSpec z{.loopStart = 100, .loopEnd = 199};
    z.samples = fixtures::ramp(1000);
    CZarnMultisample set;
    ASSERT_TRUE(set.load(dir.write("loop.ZARNsnd", fixtures::soundSet({z})).c_str()));
    SampleZone* zone = zoneFor(set, 60);
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->loopStart, 100);
    EXPECT_EQ(zone->loopEnd, 200);
    EXPECT_EQ(zone->loopLength, 100);
    // Samples 100..199 ten times over, then 100..123; the recording after the loop end is replaced.
    for (int i = 0; i < kZoneMargin; ++i) ASSERT_EQ(zone->data[200 + i], 100.0f + i % 100) << i;
    // Sample 199 is the last one inside the loop and keeps its recorded value; the repeated loop
    // starts only at index 200.
    EXPECT_EQ(zone->data[199], 199.0f);
}

TEST(SoundSetReader, MagicDecidesAndTheVazuvMagicReadsTheSame) {
    testsupport::TempDir dir;
    ZoneSpec z;
    z.samples = fixtures::constant(10, 0.5f);
    // All four bytes count, and so does their case: "zARN" differs from "ZARN" only in case,
    // "Zero" from "Zere" only in its last letter. The file name ends in .snd each time, so it
    // cannot be what decides.
    struct Case {
        const char* magic;
        bool loads;
    } cases[] = {{"ZARN", true},  {"Zere", true},  {"ZARM", false},
                 {"zARN", false}, {"Zero", false}, {"\0\0\0\0", false}};
    for (const Case& c : cases) {
        // Cases with the same outcome write to the same file name, and a set that already holds a
        // path does not read it again. With one set for all cases, "Zere" would pass on the zones
        // left from "ZARN".
        CZarnMultisample set;
        const std::string path =
            dir.write(std::string("m") + (c.loads ? "1" : "0") + ".snd", fixtures::soundSet({z}, c.magic));
        EXPECT_EQ(set.load(path.c_str()), c.loads) << c.magic;
        EXPECT_EQ(zoneFor(set, 60) != nullptr, c.loads) << c.magic;
    }
}

TEST(SoundSetReader, EmptySetLoadsAndAnswersNoKey) {
    testsupport::TempDir dir;
    CZarnMultisample set;
    // A count of zero zones is a valid file: the load succeeds, and the trailer is then found
    // directly after the header.
    ASSERT_TRUE(set.load(dir.write("empty.ZARNsnd", fixtures::soundSet({})).c_str()));
    EXPECT_EQ(set.zoneCount(), 0);
    EXPECT_EQ(zoneFor(set, 60), nullptr);
    ASSERT_TRUE(set.hasTrailer());
    // The trailer's first four bytes are skipped, the other 7740 kept.
    EXPECT_EQ(set.trailer()[0], static_cast<unsigned char>(4 * 7));
    // The writer fills the trailer with its byte index times 7, cut to a byte. The last byte kept
    // is number 7743 of the 7744 in the file, and 7743 * 7 = 54201 leaves 185.
    EXPECT_EQ(set.trailer()[kSoundSetTrailerSize - 1], static_cast<unsigned char>(7743 * 7));
}

TEST(SoundSetReader, CutInsideTheTrailerStillLoadsCutInsideAZoneDoesNot) {
    testsupport::TempDir dir;
    ZoneSpec z1, z2, z3;
    // Three ranges that do not overlap, 0..40, 41..80 and from 81 on, so that the keys 10, 50 and
    // 100 each tell whether one particular zone was read.
    z1.keyHigh = 40;
    z2.keyLow = 41;
    z2.keyHigh = 80;
    z3.keyLow = 81;
    z1.samples = z2.samples = z3.samples = fixtures::constant(500, 0.1f);
    std::vector<unsigned char> bytes = fixtures::soundSet({z1, z2, z3});

    std::vector<unsigned char> trailerCut(bytes.begin(), bytes.end() - 100);
    CZarnMultisample a;
    EXPECT_TRUE(a.load(dir.write("trailer.ZARNsnd", trailerCut).c_str()));
    // The trailer is kept whole or not at all: 100 missing bytes out of 7744 make it absent, while
    // the load still counts as a success.
    EXPECT_FALSE(a.hasTrailer());
    EXPECT_NE(zoneFor(a, 100), nullptr);

    // Cut inside the third zone's samples: zones 1 and 2 answer, the third does not.
    std::vector<unsigned char> zoneCut(bytes.begin(), bytes.end() - 7744 - 40);
    // The 7744 bytes taken off are the whole trailer, and the 40 more are the last 10 of the third
    // zone's 500 samples. A zone that is short by any samples is dropped, not shortened.
    CZarnMultisample b;
    EXPECT_FALSE(b.load(dir.write("zone.ZARNsnd", zoneCut).c_str()));
    EXPECT_STRNE(b.lastError(), "");
    EXPECT_NE(zoneFor(b, 10), nullptr);
    EXPECT_NE(zoneFor(b, 50), nullptr);
    EXPECT_EQ(zoneFor(b, 100), nullptr);
    EXPECT_STREQ(b.loadedPath(), "")
        << "a failed load leaves no path, so the next attempt reads the file again";
}

TEST(SoundSetReader, TheSamePathAgainReadsNothing) {
    testsupport::TempDir dir;
    ZoneSpec z;
    z.samples = fixtures::constant(10, 0.5f);
    const std::string path = dir.write("Same.ZARNsnd", fixtures::soundSet({z}));
    CZarnMultisample set;
    ASSERT_TRUE(set.load(path.c_str()));
    SampleZone* before = zoneFor(set, 60);
    // With the file gone, a load that opened it again would have to fail, so success together with
    // the same zone pointer shows that nothing was read.
    std::filesystem::remove(path);
    EXPECT_TRUE(set.load(path.c_str()));
    EXPECT_EQ(zoneFor(set, 60), before);
    // Names are compared as the file system compares them: another case is the same file only where
    // the file system ignores case.
    std::string otherCase = path;
    // The search runs from the end so that the file name is changed, not a directory above it that
    // might contain the same letters.
    otherCase.replace(otherCase.rfind("Same"), 4, "SAME");
    EXPECT_EQ(platform::samePath(otherCase.c_str(), path.c_str()), platform::pathSeparator() == '\\');
    // A different path unloads first; when it fails the layer is empty and usable.
    EXPECT_FALSE(set.load((path + ".missing").c_str()));
    EXPECT_EQ(zoneFor(set, 60), nullptr);
    EXPECT_STREQ(set.loadedPath(), "");
}

TEST(SoundSetReader, LookupByFrequencyPicksTheNearestKeyAndTheFirstZone) {
    testsupport::TempDir dir;
    // The root keys 1 and 2 only label the zones. Both cover key 40, where file order decides; at
    // key 41 only the second is left.
    ZoneSpec first{.keyLow = 40, .keyHigh = 40, .rootKey = 1},
        second{.keyLow = 30, .keyHigh = 70, .rootKey = 2};
    first.samples = second.samples = fixtures::constant(4, 0.0f);
    CZarnMultisample set;
    ASSERT_TRUE(set.load(dir.write("f.ZARNsnd", fixtures::soundSet({first, second})).c_str()));
    EXPECT_EQ(zoneFor(set, 40)->rootKey, 1) << "the earlier zone in the file answers";
    EXPECT_EQ(zoneFor(set, 41)->rootKey, 2);

    // The border between two keys lies half a semitone up, at 440 * 2^(1/24), about 452.893 Hz for
    // keys 69 and 70. 452.8 is just below it and stays at 69; the border itself goes to 70. The
    // last two entries are the ends of the key range, 0 and 127.
    struct Case {
        float frequency;
        int key;
    } cases[] = {{440.0f, 69}, {450.0f, 69},
                 {466.2f, 70}, {static_cast<float>(440.0 * std::pow(2.0, 1.0 / 24.0)), 70},
                 {452.8f, 69}, {261.6256f, 60},
                 {8.1758f, 0}, {12543.85f, 127}};
    for (const Case& c : cases)
        EXPECT_EQ(CZarnMultisample::keyForFrequency(c.frequency), c.key) << c.frequency;
    // The logarithm of these gives no finite key, and turning such a result into an int is
    // undefined, so they have to be caught before the conversion. The answer -1 then finds no
    // zone.
    for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
        EXPECT_EQ(CZarnMultisample::keyForFrequency(bad), -1);
        EXPECT_EQ(set.findZoneForFrequency(bad, 100, false), nullptr);
    }
    EXPECT_EQ(set.findZoneForFrequency(440.0f, 100, false)->rootKey, 2);
}

TEST(SoundSetReader, HeldZoneOutlivesItsSetUntilReleased) {
    testsupport::TempDir dir;
    ZoneSpec z;
    z.samples = fixtures::constant(1000, 0.5f);
    // Only differences from this count are compared, so zones alive elsewhere in the test program
    // do not disturb the result.
    const long before = liveZoneCount();
    CZarnMultisample set;
    ASSERT_TRUE(set.load(dir.write("h.ZARNsnd", fixtures::soundSet({z, z})).c_str()));
    EXPECT_EQ(liveZoneCount(), before + 2);
    // Both zones cover key 60 and the first in the file answers, so this holds the first and
    // leaves the second with the set's reference alone. The count of 2 is the set's reference plus
    // this one.
    SampleZone* held = set.findZone(60, 100, true);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->refCount.load(), 2);
    set.unload();
    EXPECT_EQ(liveZoneCount(), before + 1) << "the unheld zone is freed, the held one survives";
    // Reading the last sample after the unload shows that the sample memory belongs to the zone,
    // not to the set. The release below drops the last reference and frees both.
    EXPECT_EQ(held->data[999], 0.5f);
    releaseZone(held);
    EXPECT_EQ(liveZoneCount(), before);
}

// Files that lie: each is refused, or loads with the bad zone repaired or unplayable, and nothing is
// read past a buffer (the sanitizer build checks that).
TEST(SoundSetReader, BadFilesAreRefusedOrRepaired) {
    testsupport::TempDir dir;
    auto good = [] {
        ZoneSpec z;
        z.samples = fixtures::ramp(64);
        return z;
    };
    // Refused means that the load fails with an error text and leaves no zone. Unplayable means
    // that the load succeeds but no zone answers key 60. Playable zones must also pass the loop
    // checks below.
    enum Outcome { kRefused, kPlayable, kUnplayable };
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        Outcome outcome;
    };
    std::vector<Case> cases;
    cases.push_back({"empty file", {}, kRefused});
    cases.push_back({"header cut", std::vector<unsigned char>(100, 'Z'), kRefused});
    {
        auto b = fixtures::soundSet({good()});
        // The count takes bytes 196 to 199, directly before the first zone at 200, so 198 bytes
        // leave half of it.
        b.resize(198);
        cases.push_back({"zone count cut", b, kRefused});
    }
    // These replace the count the writer would store, while the file still holds one zone. Zone
    // headers alone take 44 bytes each, so the huge count cannot fit in the file.
    const std::int32_t negativeCount = -5, hugeCount = 0x7FFFFFFF;
    cases.push_back(
        {"negative zone count", fixtures::soundSet({good()}, "ZARN", true, &negativeCount), kRefused});
    cases.push_back(
        {"zone count beyond the file", fixtures::soundSet({good()}, "ZARN", true, &hugeCount), kRefused});
    {
        ZoneSpec z = good();
        z.declaredLength = 0x7FFFFFFF;
        cases.push_back({"length beyond the file", fixtures::soundSet({z}), kRefused});
        // Times 4 bytes this is 2^32, which is 0 in 32 bits: a size worked out in 32 bits would
        // pass the comparison with the file size.
        z.declaredLength = 0x40000000; // 4 GiB of samples: must fail before any allocation
        cases.push_back({"length overflowing bytes", fixtures::soundSet({z}), kRefused});
        z.declaredLength = -1000;
        auto b = fixtures::soundSet({z});
        // declaredLength -1 means "use the samples" in the writer; write the negative value by hand.
        std::int32_t neg = -1000;
        // The first zone starts at byte 200 and its length is the second four-byte field. The copy
        // goes through memcpy because the target is a plain byte buffer.
        std::memcpy(&b[200 + 4], &neg, 4);
        cases.push_back({"negative length", b, kRefused});
    }
    {
        ZoneSpec z = good();
        z.sampleRate = 0;
        cases.push_back({"sample rate 0", fixtures::soundSet({z}), kUnplayable});
        z.sampleRate = -44100;
        cases.push_back({"negative sample rate", fixtures::soundSet({z}), kUnplayable});
    }
    {
        ZoneSpec z = good();
        z.rootKey = 300;
        z.keyLow = -20;
        z.keyHigh = 1000; // low byte 0xE8: -24 as a signed byte, so no key reaches the zone
        cases.push_back({"ranges and root outside 0..127", fixtures::soundSet({z}), kUnplayable});
    }
    {
        ZoneSpec z = good();
        // A loop that makes no sense does not cost the zone: the load succeeds and the recording
        // still plays, with whatever loop is left meeting the checks below.
        z.loopStart = 50;
        z.loopEnd = 10;
        cases.push_back({"loop start after its end", fixtures::soundSet({z}), kPlayable});
        z.loopStart = 10;
        z.loopEnd = 5000;
        cases.push_back({"loop end beyond the length", fixtures::soundSet({z}), kPlayable});
        // Making the inclusive end exclusive adds 1, which overflows a signed 32-bit value here,
        // so the end has to be limited to the length before that step.
        z.loopEnd = 0x7FFFFFFF;
        cases.push_back({"loop end at the integer limit", fixtures::soundSet({z}), kPlayable});
    }

    for (const Case& c : cases) {
        CZarnMultisample set;
        const bool loaded = set.load(dir.write("bad.snd", c.bytes).c_str());
        SampleZone* zone = set.findZone(60, 100, false);
        switch (c.outcome) {
        case kRefused:
            EXPECT_FALSE(loaded) << c.name;
            EXPECT_STRNE(set.lastError(), "") << c.name;
            EXPECT_EQ(zone, nullptr) << c.name;
            break;
        case kPlayable:
            ASSERT_TRUE(loaded) << c.name;
            ASSERT_NE(zone, nullptr) << c.name;
            EXPECT_LE(zone->loopEnd, zone->length) << c.name;
            EXPECT_GE(zone->loopLength, 0) << c.name;
            // A repair may drop the loop altogether, so start, end and length need to agree only
            // where the zone still loops.
            if (zone->loops()) {
                EXPECT_EQ(zone->loopEnd - zone->loopStart, zone->loopLength) << c.name;
            }
            break;
        case kUnplayable:
            EXPECT_TRUE(loaded) << c.name;
            EXPECT_EQ(zone, nullptr) << c.name;
            break;
        }
        set.unload();
    }
}

TEST(SoundSetReader, LoopClippedToTheRecordingKeepsItsMarginInside) {
    testsupport::TempDir dir;
    // The file's end of 5000 is cut to the 64 samples there are, leaving a loop of 64 - 10 = 54
    // samples.
    ZoneSpec z{.loopStart = 10, .loopEnd = 5000};
    z.samples = fixtures::ramp(64);
    CZarnMultisample set;
    ASSERT_TRUE(set.load(dir.write("clip.ZARNsnd", fixtures::soundSet({z})).c_str()));
    SampleZone* zone = zoneFor(set, 60);
    EXPECT_EQ(zone->loopEnd, 64);
    EXPECT_EQ(zone->loopLength, 54);
    EXPECT_EQ(zone->data[64], 10.0f);
    // The margin wraps through the clipped loop: with 1024 margin samples the last has index 1023,
    // 1023 % 54 = 51, and so its value is 10 + 51 = 61.
    EXPECT_EQ(zone->data[64 + kZoneMargin - 1], 10.0f + (kZoneMargin - 1) % 54);
}

TEST(SoundSetReader, SamplesThatAreNotNumbersBecomeSilence) {
    testsupport::TempDir dir;
    ZoneSpec z;
    z.samples = {0.5f, NAN, INFINITY, -INFINITY, -0.5f};
    CZarnMultisample set;
    ASSERT_TRUE(set.load(dir.write("nan.ZARNsnd", fixtures::soundSet({z})).c_str()));
    // Each bad sample is replaced in place, so the count and the position of its neighbours stay
    // as recorded.
    const float* d = zoneFor(set, 60)->data;
    EXPECT_EQ(d[0], 0.5f);
    EXPECT_EQ(d[1], 0.0f);
    EXPECT_EQ(d[2], 0.0f);
    EXPECT_EQ(d[3], 0.0f);
    EXPECT_EQ(d[4], -0.5f);
}

// Random damage to a valid file: whatever the reader makes of it, it must not crash or read out of
// bounds, and every zone it keeps must be safe to play.
TEST(SoundSetReader, SurvivesRandomDamage) {
    testsupport::TempDir dir;
    ZoneSpec a{.keyHigh = 60, .loopStart = 3, .loopEnd = 20}, b{.keyLow = 61};
    a.samples = fixtures::ramp(40);
    b.samples = fixtures::ramp(30);
    // Written without a trailer, the file has 200 + 204 + 164 = 568 bytes, so the edits fall on
    // the count, the zone headers and the samples instead of mostly on trailer bytes.
    const std::vector<unsigned char> original = fixtures::soundSet({a, b}, "ZARN", false);
    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 rng(1234);
    const std::string path = (dir.path() / "fuzz.snd").string();
    for (int round = 0; round < 400; ++round) {
        std::vector<unsigned char> bytes = original;
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // Edits start at the zone count, byte 196, which leaves the magic whole; with a broken
            // magic the file would be refused before any zone is looked at.
            const std::size_t at = 196 + rng() % (bytes.size() - 196);
            bytes[at] = static_cast<unsigned char>(rng());
        }
        // About one round in four is also cut, to anything from 0 to 567 bytes, so the end can
        // fall inside the header as well as inside a zone.
        if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
        dir.write("fuzz.snd", bytes);
        CZarnMultisample set;
        // The result is ignored on purpose: either answer is fine, and a failed load can still
        // leave the zones read before the damage, which are checked too.
        set.load(path.c_str());
        for (int key = -2; key < 130; key += 3) {
            SampleZone* z = set.findZone(key, 100, false);
            if (!z) continue;
            ASSERT_GE(z->length, 0);
            ASSERT_LE(z->loopEnd, z->length);
            // Being volatile keeps the compiler from removing the reads. They run through the
            // whole margin, since a voice may read past the recording, and a zone of length 0
            // still needs it.
            volatile float sum = 0;
            for (int i = 0; i < z->length + kZoneMargin; ++i) sum = sum + z->data[i];
        }
    }
}

// Streaming: the reader leaves the samples on disk and asks for one source per zone.
struct RecordingFactory : StreamFactory {
    struct Call {
        // All four are in bytes, not samples, and the loop end is exclusive.
        std::int64_t offset, bytes, loopStart, loopEnd;
    };
    std::vector<Call> calls;
    bool refuse = false;
    // Every size streams, so even the zones of 100 and 30 samples below go through makeSource.
    bool streams(std::int64_t) const override { return true; }
    StreamSource* makeSource(StreamFile* file, std::int64_t offset, std::int64_t bytes,
                             std::int64_t loopStart, std::int64_t loopEnd) override {
        // Recorded before the refusal, so the calls are listed either way. The source is returned
        // without being prepared, which is enough to check where it points.
        calls.push_back({offset, bytes, loopStart, loopEnd});
        return refuse ? nullptr : new StreamSource(file, offset, bytes);
    }
};

TEST(SoundSetReader, StreamedZonesGetASourceAtTheirSampleOffset) {
    testsupport::TempDir dir;
    ZoneSpec a{.keyHigh = 60, .loopStart = 10, .loopEnd = 19}, b{.keyLow = 61};
    a.samples = fixtures::ramp(100);
    b.samples = fixtures::ramp(30);
    const std::string path = dir.write("s.ZARNsnd", fixtures::soundSet({a, b}));
    // Declared before the set so that it is destroyed after it, as the set is given its address.
    // It must also be set before the load, which is when the sources are asked for.
    RecordingFactory factory;
    CZarnMultisample set;
    set.setStreamFactory(&factory);
    ASSERT_TRUE(set.load(path.c_str()));
    ASSERT_EQ(factory.calls.size(), 2u);
    // The file header of 200 bytes and the zone header of 44 come before the first samples. The
    // second zone adds the 400 bytes of the first and its own header: 688.
    EXPECT_EQ(factory.calls[0].offset, 200 + 44);
    EXPECT_EQ(factory.calls[0].bytes, 400);
    EXPECT_EQ(factory.calls[0].loopStart, 40);
    // The loop 10..19 in samples becomes 40 to 80 in bytes: the inclusive end 19 turns into 20,
    // times 4. An end of 0, as for the second zone, stands for no loop.
    EXPECT_EQ(factory.calls[0].loopEnd, 80);
    EXPECT_EQ(factory.calls[1].offset, 200 + 44 + 400 + 44);
    EXPECT_EQ(factory.calls[1].loopEnd, 0);
    SampleZone* z = zoneFor(set, 30);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->data, nullptr);
    EXPECT_NE(z->stream, nullptr);

    // A source that cannot be prepared leaves the zone with nothing to play.
    RecordingFactory refusing;
    refusing.refuse = true;
    CZarnMultisample other;
    other.setStreamFactory(&refusing);
    // The load itself still succeeds; only the lookup passes over zones that have neither samples
    // in memory nor a source.
    ASSERT_TRUE(other.load(path.c_str()));
    EXPECT_EQ(zoneFor(other, 30), nullptr);
}

} // namespace
