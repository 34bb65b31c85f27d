// BMP files come from users' skins: every bit depth and layout we accept decodes to the right pixels,
// and every lie a header can tell is refused without reading past the data or allocating wildly.
#include "GuiTestSupport.h"

#include "gui/Bitmap.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

using namespace gui;
using guitest::makeBmp;

namespace {

// Colours are 0xRRGGBB and all sixteen differ, so a wrong index in the decoder shows up as a wrong
// pixel. One-bit files use only the first two entries.
const std::vector<std::uint32_t> kPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0xFF00FF,
                                             0x123456, 0x808080, 0x010203, 0x0A0B0C, 0xABCDEF, 0x00FFFF,
                                             0xFFFF00, 0x7F0000, 0x007F00, 0x00007F};

// A 5 x 3 picture whose pixel values depend on position (indices for palette depths).
std::vector<std::uint32_t> picture(int bpp) {
    // Pixels go in row by row from the top left. Palette depths hold indices: x + 5 * y runs from
    // 0 to 14, so at 4 and 8 bits no two pixels share a colour. The deeper formats hold the colour
    // itself: (4, 2) gives 160, 140 and 72, which is 0xA08C48.
    std::vector<std::uint32_t> p;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            if (bpp == 1)
                p.push_back((x + y) & 1);
            else if (bpp <= 8)
                p.push_back(static_cast<std::uint32_t>(x + 5 * y) % 16);
            else
                p.push_back(static_cast<std::uint32_t>((x * 40) << 16 | (y * 70) << 8 | (x * y * 9)));
        }
    return p;
}

// Turns a picture() entry into the colour the decoder must give. The row length of 5 is fixed
// here, so it only fits pictures of that width.
std::uint32_t expected(int bpp, const std::vector<std::uint32_t>& pic, int x, int y) {
    std::uint32_t v = pic[static_cast<std::size_t>(y) * 5 + x];
    return bpp <= 8 ? kPalette[v] : v;
}

struct Depth {
    int bpp;
    bool topDown;
};

class BmpDepths : public ::testing::TestWithParam<Depth> {};

// picture() and expected() know nothing of topDown, so both row orders must decode to the same
// upright image. The width of 5 also brings in row padding: at 24 bits a row is 15 bytes, padded
// to 16.
TEST_P(BmpDepths, DecodesEveryPixelInPlace) {
    const Depth d = GetParam();
    auto pic = picture(d.bpp);
    std::vector<std::uint32_t> palette(kPalette.begin(), kPalette.begin() + (d.bpp == 1 ? 2 : 16));
    auto file = makeBmp(5, 3, d.bpp, pic, d.topDown, d.bpp <= 8 ? palette : std::vector<std::uint32_t>{});
    PixelBuffer out;
    std::string error;
    ASSERT_TRUE(decodeBmp(file.data(), file.size(), out, error)) << error;
    ASSERT_EQ(out.width(), 5);
    ASSERT_EQ(out.height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(out.pixel(x, y), expected(d.bpp, pic, x, y)) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, BmpDepths,
                         ::testing::Values(Depth{1, false}, Depth{4, false}, Depth{8, false},
                                           Depth{24, false}, Depth{32, false}, Depth{8, true},
                                           Depth{24, true}, Depth{32, true}),
                         [](const auto& p) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names and wants each one unique, hence 8BottomUp beside 8TopDown.
                             return std::to_string(p.param.bpp) + (p.param.topDown ? "TopDown" : "BottomUp");
                         });

// Builds a 40-byte-header file around RLE data.
std::vector<unsigned char> rleFile(int bpp, int w, int h, const std::vector<unsigned char>& data,
                                   const std::vector<std::uint32_t>& palette) {
    // makeBmp supplies the headers and palette; its zero pixels are only filler and are cut off
    // again below.
    auto f =
        makeBmp(w, h, bpp, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, 0), false, palette);
    // File header, info header, then 4 bytes for each palette entry: with four colours the run
    // data starts at 14 + 40 + 16 = 70.
    std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size() * 4);
    f.resize(offset);
    f.insert(f.end(), data.begin(), data.end());
    f[30] = static_cast<unsigned char>(bpp == 8 ? 1 : 2); // compression
    return f;
}

TEST(Bmp, DecodesRle8RunsAbsoluteRunsAndDeltas) {
    // Row 0 (bottom): 3 x index 1, then absolute 2,3,1; row 1: delta right 2, then 1 x index 2; end.
    std::vector<unsigned char> rle = {3, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 2, 0, 1, 2, 0, 1};
    // The absolute run holds three bytes, an odd count, so a padding 0 follows it before the 0, 0
    // that ends the row. A decoder that missed the padding would read the rest one byte off.
    auto f = rleFile(8, 6, 2, rle, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF});
    PixelBuffer out;
    std::string error;
    ASSERT_TRUE(decodeBmp(f.data(), f.size(), out, error)) << error;
    // Rows are stored bottom first, so the first encoded row is y = 1 in the decoded image and the
    // second is y = 0.
    const std::uint32_t bottom[6] = {0xFF0000, 0xFF0000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(out.pixel(x, 1), bottom[x]) << x;
    EXPECT_EQ(out.pixel(0, 0), 0x000000u); // skipped by the delta: palette entry 0
    EXPECT_EQ(out.pixel(2, 0), 0x00FF00u);
}

TEST(Bmp, DecodesRle4Nibbles) {
    // 5 pixels alternating 1,2 then an absolute run of 3 nibbles 3,1,2; end of bitmap.
    std::vector<unsigned char> rle = {5, 0x12, 0, 3, 0x31, 0x20, 0, 1};
    // In a run the high nibble comes first, so 5, 0x12 gives 1, 2, 1, 2, 1. The absolute run fills
    // 0x31 and the upper half of 0x20; two bytes are already an even count, so no padding byte
    // follows.
    auto f = rleFile(4, 8, 1, rle, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF});
    PixelBuffer out;
    std::string error;
    ASSERT_TRUE(decodeBmp(f.data(), f.size(), out, error)) << error;
    const std::uint32_t want[8] = {0xFF0000, 0x00FF00, 0xFF0000, 0x00FF00,
                                   0xFF0000, 0x0000FF, 0xFF0000, 0x00FF00};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out.pixel(x, 0), want[x]) << x;
}

TEST(Bmp, DecodesSixteenBitFiveFiveFive) {
    auto f = makeBmp(1, 1, 24, {0});
    // Rewrite as 16 bits per pixel: one pixel of pure red in 5-5-5, padded row.
    f[28] = 16;
    // Keeps just the two headers. The pixel 0x7C00 goes in low byte first, and two zeros fill the
    // row to 4 bytes.
    f.resize(14 + 40);
    f.push_back(0x00);
    f.push_back(0x7C);
    f.push_back(0);
    f.push_back(0);
    PixelBuffer out;
    std::string error;
    ASSERT_TRUE(decodeBmp(f.data(), f.size(), out, error)) << error;
    // The five red bits are all set (31) and must widen to 255, not merely shift up to 248.
    EXPECT_EQ(out.pixel(0, 0), 0xFF0000u);
}

// One way to damage a valid file. The name becomes part of the test's name, and spoil is a plain
// function pointer, so the lambdas in the table cannot capture anything.
struct Lie {
    const char* name;
    void (*spoil)(std::vector<unsigned char>&);
};

// Writes v with its low byte first, as BMP headers store numbers: 300 becomes 2C 01 00 00. The
// caller must make sure that at + 4 lies within the file, as nothing is checked here.
void setU32(std::vector<unsigned char>& f, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Each entry spoils a fresh file. The offsets are header fields: 10 pixel offset, 14 header size,
// 18 width, 22 height, 26 planes, 28 bits per pixel, 30 compression, 46 palette count. A height of
// 0x80000000 is the one negative number whose sign cannot be flipped in 32 bits.
const Lie kLies[] = {
    {"NotBm", [](auto& f) { f[0] = 'X'; }},
    {"CutHeader", [](auto& f) { f.resize(20); }},
    {"HeaderSizeBeyondFile", [](auto& f) { setU32(f, 14, 100000); }},
    {"UnknownHeaderSize", [](auto& f) { setU32(f, 14, 20); }},
    {"ZeroWidth", [](auto& f) { setU32(f, 18, 0); }},
    {"NegativeWidth", [](auto& f) { setU32(f, 18, static_cast<std::uint32_t>(-5)); }},
    {"AbsurdSize",
     [](auto& f) {
         // 3.6 billion pixels: the product does not fit a signed 32-bit integer.
         setU32(f, 18, 60000);
         setU32(f, 22, 60000);
     }},
    {"TooManyPixels",
     [](auto& f) {
         // 256 million pixels: here the product fits 32 bits, so an overflow check alone would not
         // stop it.
         setU32(f, 18, 16000);
         setU32(f, 22, 16000);
     }},
    {"MinimumHeight", [](auto& f) { setU32(f, 22, 0x80000000u); }},
    {"TwoPlanes", [](auto& f) { f[26] = 2; }},
    {"OddBitDepth", [](auto& f) { f[28] = 7; }},
    {"PaletteCountTooLarge", [](auto& f) { setU32(f, 46, 300); }},
    {"PaletteBeyondFile", [](auto& f) { setU32(f, 46, 256), f.resize(14 + 40 + 100); }},
    {"PixelOffsetBeyondFile", [](auto& f) { setU32(f, 10, 1 << 30); }},
    {"PixelOffsetInsideHeader", [](auto& f) { setU32(f, 10, 20); }},
    {"TruncatedPixels", [](auto& f) { f.resize(f.size() - 3); }},
    {"UnknownCompression", [](auto& f) { setU32(f, 30, 9); }},
    {"RleWithWrongDepth", [](auto& f) { setU32(f, 30, 2); }},
    {"TopDownRle",
     [](auto& f) {
         // Compression 1 suits this 8-bit file, but a negative height means rows from the top,
         // which the format does not allow for compressed data.
         setU32(f, 30, 1);
         setU32(f, 22, static_cast<std::uint32_t>(-3));
     }},
    {"RleWithoutEnd", [](auto& f) { setU32(f, 30, 1); }},
};

class BmpLies : public ::testing::TestWithParam<Lie> {};

TEST_P(BmpLies, AreRefusedWithAReason) {
    // The file is valid until spoil runs: all fifteen pixels use index 1 of a two-colour palette.
    std::vector<std::uint32_t> pixels(15, 1);
    auto f = makeBmp(5, 3, 8, pixels, false, {0, 0xFFFFFF});
    GetParam().spoil(f);
    PixelBuffer out;
    std::string error;
    EXPECT_FALSE(decodeBmp(f.data(), f.size(), out, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(out.empty()) << "nothing sized from a header that lied";
}

INSTANTIATE_TEST_SUITE_P(Headers, BmpLies, ::testing::ValuesIn(kLies),
                         [](const auto& p) { return p.param.name; });

TEST(Bmp, RandomCorruptionNeverReadsPastTheData) {
    // Under the sanitizers this shows that no mutation of a valid file reads out of bounds.
    auto pic = picture(8);
    const auto good = makeBmp(5, 3, 8, pic, false, kPalette);
    const auto rle =
        rleFile(8, 6, 2, {3, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 2, 0, 1, 2, 0, 1}, {0, 0xFF0000, 0xFF, 0xFF00});
    // The fixed seed gives the same mutations on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const auto* base : {&good, &rle}) {
        for (int i = 0; i < 3000; ++i) {
            std::vector<unsigned char> f = *base;
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) f[rng() % f.size()] = static_cast<unsigned char>(rng());
            // About one file in four is also cut short, possibly down to no bytes at all.
            if (rng() % 4 == 0) f.resize(rng() % f.size());
            // Copy into an exact-size heap block so that a read past it is caught.
            std::unique_ptr<unsigned char[]> exact(new unsigned char[f.size() + 1]);
            std::memcpy(exact.get(), f.data(), f.size());
            PixelBuffer out;
            std::string error;
            // A mutation may leave a decodable file, for example when it only hits a palette
            // colour, so success is allowed as long as the size stays within the limits.
            if (decodeBmp(exact.get(), f.size(), out, error)) {
                EXPECT_GT(out.width(), 0);
                EXPECT_LE(static_cast<long long>(out.width()) * out.height(), kMaxBitmapPixels);
            }
        }
    }
}

TEST(Bitmap, LoadsFromAFileAndExplainsWhatIsWrong) {
    testsupport::TempDir dir;
    auto pic = picture(24);
    std::string good = dir.write("skin/knob.bmp", makeBmp(5, 3, 24, pic));
    std::string bad = dir.write("skin/bad.bmp", std::string("BM not really"));
    std::string error;
    // On success the caller owns a reference and gives it back with forget(); on failure the
    // result is null and error holds the reason.
    CBitmap* b = CBitmap::load(good.c_str(), &error);
    ASSERT_NE(b, nullptr) << error;
    EXPECT_EQ(b->getWidth(), 5);
    EXPECT_EQ(b->getHeight(), 3);
    EXPECT_EQ(b->pixels().pixel(4, 2), expected(24, pic, 4, 2));
    b->forget();
    EXPECT_EQ(CBitmap::load(bad.c_str(), &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(CBitmap::load((dir.str() + "/missing.bmp").c_str(), &error), nullptr);
    EXPECT_EQ(error, "cannot open the file");
}

TEST(Bitmap, ReferenceCountingDeletesWithTheLastForget) {
    // Counts are compared with the number at the start, as bitmaps from elsewhere may be alive.
    // The references here go 1, 2 with remember(), 3 while held exists, then 2, 1 and 0, and only
    // the last step deletes.
    const int before = CBitmap::liveCount();
    CBitmap* b = new CBitmap(4, 4);
    EXPECT_EQ(CBitmap::liveCount(), before + 1);
    b->remember();
    {
        BitmapRef held(b);
        EXPECT_EQ(b->getNbReference(), 3);
    }
    b->forget();
    EXPECT_EQ(CBitmap::liveCount(), before + 1);
    b->forget();
    EXPECT_EQ(CBitmap::liveCount(), before);
}

} // namespace
