// Pixel checks of the software renderer: rectangles and clipping, bitmaps with source offsets and the
// transparent colour, text placement by alignment and face, offscreen copies and scaling.
#include "GuiTestSupport.h"

#include "gui/Bitmap.h"
#include "gui/DrawContext.h"

#include <gtest/gtest.h>

#include <string>

using namespace gui;

namespace {

// Draws into small pixel buffers through a CDrawContext, then reads back single pixels or the ink
// box, the rectangle round everything that differs from the ground colour. Rectangles include
// their left and top edges but not their right and bottom ones, and many checks sit on the last
// pixel inside and the first one outside. Each test has its own buffers and contexts, so no clip,
// colour or font carries over. Text is judged by margins, widths and amount of ink, not by exact
// pixels.
constexpr std::uint32_t kBack = 0x102030;

TEST(Draw, FillAndFrameStayInsideTheClip) {
    PixelBuffer img(40, 30, kBack);
    CDrawContext c(img);
    c.setClipRect(CRect(5, 5, 20, 20));
    c.setFillColor(kRedCColor);
    // The fill covers the whole buffer, so the ink box is exactly the clip if clipping works on
    // all four sides.
    c.fillRect(CRect(0, 0, 40, 30));
    EXPECT_EQ(guitest::inkBox(img, img.bounds(), kBack), CRect(5, 5, 20, 20));
    // The outline starts at x = 22, beyond the clip's right edge of 20, and would not show at all
    // without this.
    c.resetClipRect();
    c.setFrameColor(kWhiteCColor);
    c.drawRect(CRect(22, 2, 32, 12));
    EXPECT_EQ(img.pixel(22, 2), 0xFFFFFFu);
    EXPECT_EQ(img.pixel(31, 11), 0xFFFFFFu) << "right and bottom edges lie inside the rectangle";
    EXPECT_EQ(img.pixel(32, 12), kBack);
    EXPECT_EQ(img.pixel(26, 6), kBack) << "an outline leaves the inside alone";
}

TEST(Draw, LinesReachBothEndsAndRespectTheClip) {
    PixelBuffer img(20, 20, kBack);
    CDrawContext c(img);
    c.setFrameColor(kGreenCColor);
    // Unlike a rectangle's far corner, the second end point of a line is painted.
    c.drawLine({2, 3}, {15, 11});
    EXPECT_EQ(img.pixel(2, 3), 0x00FF00u);
    EXPECT_EQ(img.pixel(15, 11), 0x00FF00u);
    c.setClipRect(CRect(0, 0, 10, 20));
    c.setFrameColor(kBlueCColor);
    // The line runs on to x = 19, but the clip's right edge of 10 is exclusive: 9 is the last
    // pixel painted.
    c.drawLine({0, 15}, {19, 15});
    EXPECT_EQ(img.pixel(9, 15), 0x0000FFu);
    EXPECT_EQ(img.pixel(10, 15), kBack);
}

TEST(Draw, ContextOriginMapsFrameCoordinates) {
    // An offscreen for a control at (100, 50) that draws in frame coordinates.
    PixelBuffer img(10, 10, kBack);
    CDrawContext c(img, {100, 50});
    c.setFillColor(kWhiteCColor);
    // The origin is subtracted from each coordinate: 102 - 100 = 2 and 53 - 50 = 3, up to 4 and 5.
    c.fillRect(CRect(102, 53, 104, 55));
    EXPECT_EQ(guitest::inkBox(img, img.bounds(), kBack), CRect(2, 3, 4, 5));
}

TEST(Draw, BitmapWithTransparencyLeavesMagentaOut) {
    CBitmap* b = new CBitmap(4, 4, kTransparentCColor);
    b->pixels().setPixel(1, 1, 0xFFFFFF);
    b->pixels().setPixel(2, 2, 0x00FF00);
    PixelBuffer img(10, 10, kBack);
    CDrawContext c(img);
    // Drawn at (3, 3), so bitmap pixel (1, 1) lands on (4, 4) and (2, 2) on (5, 5), while the
    // magenta (0, 0) would land on (3, 3).
    b->drawTransparent(&c, CRect::fromSize(3, 3, 4, 4));
    EXPECT_EQ(img.pixel(4, 4), 0xFFFFFFu);
    EXPECT_EQ(img.pixel(5, 5), 0x00FF00u);
    EXPECT_EQ(img.pixel(3, 3), kBack) << "magenta is left out";
    b->draw(&c, CRect::fromSize(0, 0, 2, 2));
    EXPECT_EQ(img.pixel(0, 0), kTransparentPixel) << "without transparency magenta is a colour";
    guitest::savePng(img, guitest::outputPath("gui-draw-transparent.png"));
    // Gives up the reference that came with new; the bitmap must not be used after this.
    b->forget();
}

TEST(Draw, BitmapSourceOffsetPicksTheImageOfAStrip) {
    // A strip of three 2 x 2 images, coloured 1, 2, 3.
    CBitmap* strip = new CBitmap(2, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 2; ++x) strip->pixels().setPixel(x, y, static_cast<std::uint32_t>(1 + y / 2));
    PixelBuffer img(8, 8, 0);
    CDrawContext c(img);
    // Rows 4 and 5 hold the third image, since 1 + 4 / 2 = 3.
    strip->draw(&c, CRect::fromSize(4, 4, 2, 2), {0, 4});
    EXPECT_EQ(img.pixel(4, 4), 3u);
    EXPECT_EQ(img.pixel(5, 5), 3u);
    // A destination larger than what the bitmap has from the offset: the rest is left alone.
    strip->draw(&c, CRect::fromSize(0, 0, 4, 4), {1, 4});
    // From offset (1, 4) the 2 x 6 strip has one column and two rows left, so x = 1 and y = 2 are
    // the first places not painted.
    EXPECT_EQ(img.pixel(0, 0), 3u);
    EXPECT_EQ(img.pixel(1, 0), 0u);
    EXPECT_EQ(img.pixel(0, 2), 0u);
    strip->forget();
}

TEST(Draw, TextIsPlacedByAlignmentAndCentredVertically) {
    const CRect box(10, 10, 190, 40);
    std::uint32_t none = 0x000000;
    CRect inks[3];
    // The alignment value also indexes inks, so the three constants have to be 0, 1 and 2.
    for (int align = kLeftText; align <= kRightText; ++align) {
        PixelBuffer img(200, 50, none);
        CDrawContext c(img);
        c.setFont(kNormalFont);
        c.setFontColor(kWhiteCColor);
        c.drawString("Cutoff 440", box, false, align);
        inks[align] = guitest::inkBox(img, img.bounds(), none);
        ASSERT_FALSE(inks[align].isEmpty());
        if (align == kCenterText) guitest::savePng(img, guitest::outputPath("gui-draw-text.png"));
    }
    // Two pixels of slack, because a glyph's ink need not begin right at the edge of its cell.
    EXPECT_LE(inks[kLeftText].left - box.left, 2);
    EXPECT_LE(box.right - inks[kRightText].right, 2);
    const int centreSlack =
        std::abs((inks[kCenterText].left - box.left) - (box.right - inks[kCenterText].right));
    EXPECT_LE(centreSlack, 3);
    // The text has no letters that reach below the baseline, so its ink may sit a little above the
    // middle.
    const int above = inks[kCenterText].top - box.top, below = box.bottom - inks[kCenterText].bottom;
    EXPECT_LE(std::abs(above - below), 6) << "roughly centred vertically";
    EXPECT_EQ(inks[kLeftText].width(), inks[kRightText].width());
}

TEST(Draw, TextIsClippedToItsRectangle) {
    PixelBuffer img(100, 30, 0);
    CDrawContext c(img);
    c.setFontColor(kWhiteCColor);
    const CRect box(10, 5, 40, 25);
    c.drawString("A text much wider than its box", box, false, kLeftText);
    CRect ink = guitest::inkBox(img, img.bounds(), 0);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left, box.left);
    EXPECT_LE(ink.right, box.right);
}

TEST(Draw, FacesChangeTheInk) {
    // Sums one colour channel of white text on black. Partly covered edge pixels count by their
    // share, so a heavier face gives a larger sum.
    auto ink = [](int face, CRect* box) {
        PixelBuffer img(200, 30, 0);
        CDrawContext c(img);
        c.setFontColor(kWhiteCColor);
        c.setFont(kNormalFont, 0, face);
        c.drawString("Resonance", CRect(0, 0, 200, 30), false, kLeftText);
        *box = guitest::inkBox(img, img.bounds(), 0);
        long sum = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 200; ++x) sum += img.pixel(x, y) & 0xFF;
        return sum;
    };
    CRect plain, bold, italic, under;
    long plainInk = ink(kNormalFace, &plain);
    EXPECT_GT(ink(kBoldFace, &bold), plainInk);
    EXPECT_GT(bold.width(), plain.width());
    ink(kItalicFace, &italic);
    EXPECT_NE(italic, plain);
    ink(kUnderlineFace, &under);
    // No letter of "Resonance" goes below the baseline, so a lower bottom edge must come from the
    // underline.
    EXPECT_GT(under.bottom, plain.bottom) << "the underline lies below the letters";
}

TEST(Draw, FontNumbersRunFromVeryBigToVerySmall) {
    // Starts above any width expected here. The comparison is strict, so two font numbers of equal
    // width fail.
    int previous = 1000;
    for (int f = kNormalFontVeryBig; f <= kNormalFontVerySmall; ++f) {
        PixelBuffer img(300, 40, 0);
        CDrawContext c(img);
        c.setFont(f);
        const int w = c.getStringWidth("Envelope");
        EXPECT_LT(w, previous) << "font " << f;
        previous = w;
    }
}

TEST(Draw, OffscreenIsCopiedInOnePiece) {
    COffscreenContext off(nullptr, 20, 10, kBlueCColor);
    off.setFillColor(kRedCColor);
    off.fillRect(CRect(0, 0, 5, 10));
    PixelBuffer img(50, 50, 0);
    CDrawContext screen(img);
    screen.setClipRect(CRect(0, 0, 50, 25));
    // The copy covers rows 20 to 29 and the clip ends before row 25. Red fills its first five
    // columns, x = 10 to 14; the rest is blue.
    off.copyFrom(&screen, CRect::fromSize(10, 20, 20, 10));
    EXPECT_EQ(img.pixel(10, 20), 0xFF0000u);
    EXPECT_EQ(img.pixel(29, 24), 0x0000FFu);
    EXPECT_EQ(img.pixel(29, 25), 0u) << "the destination's clip holds";
}

TEST(Draw, ScalingRepeatsWholeFactorsAndFiltersOthers) {
    PixelBuffer src(4, 2, 0);
    src.setPixel(1, 0, 0xFFFFFF);
    PixelBuffer two(8, 4, 0x123456);
    // Source pixel (1, 0) becomes the 2 x 2 block from (2, 0). The returned rectangle is in
    // destination pixels.
    CRect touched = scaleRegion(src, CRect(1, 0, 2, 1), 2.0, two);
    EXPECT_EQ(touched, CRect(2, 0, 4, 2));
    EXPECT_EQ(two.pixel(2, 0), 0xFFFFFFu);
    EXPECT_EQ(two.pixel(3, 1), 0xFFFFFFu);
    EXPECT_EQ(two.pixel(4, 0), 0x123456u) << "outside the region nothing changes";
    PixelBuffer half(6, 3, 0);
    scaleRegion(src, src.bounds(), 1.5, half);
    // Column 2 maps back to a point between the white source column 1 and the black column 2, so a
    // filtered value is neither.
    std::uint32_t mid = half.pixel(2, 0) & 0xFF;
    EXPECT_GT(mid, 0u);
    EXPECT_LT(mid, 255u) << "1.5x blends neighbours";
}

TEST(Draw, EllipsesAndPolygonsFillTheirShape) {
    PixelBuffer img(40, 40, 0);
    CDrawContext c(img);
    c.setFillColor(kWhiteCColor);
    c.fillEllipse(CRect(0, 0, 20, 20));
    // The circle has its middle at (10, 10) and a radius of 10; pixel (1, 1) is about 12 away.
    EXPECT_EQ(img.pixel(10, 10), 0xFFFFFFu);
    EXPECT_EQ(img.pixel(1, 1), 0u) << "corners stay outside a circle";
    // The long side runs along x + y = 59: (22, 22) adds up to 44 and is inside, (38, 38) to 76
    // and is outside, though within the bounding box.
    CPoint tri[3] = {{20, 20}, {39, 20}, {20, 39}};
    c.fillPolygon(tri, 3);
    EXPECT_EQ(img.pixel(22, 22), 0xFFFFFFu);
    EXPECT_EQ(img.pixel(38, 38), 0u);
}

TEST(Draw, TheBuiltInFontsCarryTheirNotice) {
    EXPECT_TRUE(FontCache::instance().available());
    EXPECT_NE(std::string(fontLicenceNotice()).find("Bitstream"), std::string::npos);
}

} // namespace
