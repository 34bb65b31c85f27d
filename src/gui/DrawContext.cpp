/*
 * Draws lines, shapes, text and images as 32-bit pixels straight into a pixel buffer. Lines and
 * shapes are broken into horizontal runs that one routine clips, shifts by the origin and writes;
 * single pixels take a similar small path. Text and image copies write rows themselves, after
 * limiting them to the same clip rectangle. That rectangle is in frame coordinates and stays
 * within the target, and the row writes rely on it as their bounds check. Glyph shapes come from
 * the shared font cache, and an offscreen context is the same renderer over a buffer of its own.
 */
#include "gui/DrawContext.h"

#include "gui/Bitmap.h"
#include "gui/Frame.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace gui {

namespace {
// Mixes red and blue in one multiplication and green in another: each product fits in the empty
// bits above its channel, so nothing carries into a neighbour. A mixed pixel gets a zero top byte.
inline std::uint32_t blend(std::uint32_t dst, std::uint32_t src, unsigned cover) { // cover 0..255
    if (cover >= 255) return src;
    // Stretches the cover so that the division can be a shift by 8: 127 stays 127, 128 becomes
    // 129, and the old pixel then weighs 127 of 256.
    unsigned a = cover + (cover >> 7); // 0..256
    std::uint32_t rb = ((dst & 0xFF00FF) * (256 - a) + (src & 0xFF00FF) * a) >> 8;
    std::uint32_t g = ((dst & 0x00FF00) * (256 - a) + (src & 0x00FF00) * a) >> 8;
    return (rb & 0xFF00FF) | (g & 0x00FF00);
}
} // namespace

CDrawContext::CDrawContext(PixelBuffer& target, CPoint origin, CFrame* frame)
    : target_(target), origin_(origin), frame_(frame) {
    resetClipRect();
}

// The font number only decides the default size; bold and italic come from the face bits. An
// unknown number becomes the normal font, and a negative size counts as 0, the number's own size.
void CDrawContext::setFont(int font, int size, int face) {
    font_ = (font >= 0 && font < kNumStandardFonts) ? font : kNormalFont;
    fontSize_ = size > 0 ? size : 0;
    fontFace_ = face;
}

// A 100 by 50 target with origin (20, 30) gives a clip of 20 to 120 across and 30 to 80 down.
void CDrawContext::resetClipRect() {
    clip_ = target_.bounds();
    clip_.offset(origin_.x, origin_.y);
}

void CDrawContext::setClipRect(const CRect& clip) {
    // Starting again from the whole target makes a new clip replace the last one instead of
    // shrinking it, and the intersection keeps it inside the buffer.
    resetClipRect();
    clip_.bound(clip);
}

void CDrawContext::plot(int x, int y, std::uint32_t colour) {
    if (!clip_.pointInside({x, y})) return;
    std::uint32_t& p = target_.row(y - origin_.y)[x - origin_.x];
    // Xor ignores the colour; drawing the same point again brings the old pixel back.
    p = mode_ == kXorMode ? (p ^ 0xFFFFFF) : colour;
}

// One horizontal run in frame coordinates, clipped; x1 excluded.
void CDrawContext::blendSpan(int y, int x0, int x1, std::uint32_t colour) {
    // Despite the name nothing is mixed here: the colour overwrites the pixels or, in Xor mode,
    // inverts them. Callers may pass runs that are empty or reach outside the clip.
    if (y < clip_.top || y >= clip_.bottom) return;
    x0 = std::max(x0, clip_.left);
    x1 = std::min(x1, clip_.right);
    if (x0 >= x1) return;
    // Shifted by the origin so that row[x] takes a frame x directly; only x values inside the clip
    // may be used with it.
    std::uint32_t* row = target_.row(y - origin_.y) - origin_.x;
    if (mode_ == kXorMode) {
        for (int x = x0; x < x1; ++x) row[x] ^= 0xFFFFFF;
    } else {
        for (int x = x0; x < x1; ++x) row[x] = colour;
    }
}

void CDrawContext::drawPoint(CPoint p, CColor c) {
    plot(p.x, p.y, c.pixel());
}

CColor CDrawContext::getPoint(CPoint p) const {
    // Reads through the origin only; the clip does not limit it.
    return CColor::fromPixel(target_.pixel(p.x - origin_.x, p.y - origin_.y));
}

void CDrawContext::lineTo(CPoint to) {
    const std::uint32_t c = frameColor_.pixel();
    CPoint from = pen_;
    pen_ = to;
    const int w = lineWidth_;
    // Width 3 covers offsets -1 to 1; width 4 covers -1 to 2, so the extra row or column of an
    // even width falls below or to the right.
    const int before = (w - 1) / 2, after = w - before; // brush rows/columns around the ideal line
    if (from.y == to.y) {
        int x0 = std::min(from.x, to.x), x1 = std::max(from.x, to.x);
        // Both end points belong to the line, while a run leaves out its end, hence the + 1.
        for (int k = -before; k < after; ++k) blendSpan(from.y + k, x0, x1 + 1, c);
        return;
    }
    if (from.x == to.x) {
        int y0 = std::min(from.y, to.y), y1 = std::max(from.y, to.y);
        for (int y = y0; y <= y1; ++y) blendSpan(y, from.x - before, from.x + after, c);
        return;
    }
    int dx = std::abs(to.x - from.x), sx = from.x < to.x ? 1 : -1;
    int dy = -std::abs(to.y - from.y), sy = from.y < to.y ? 1 : -1;
    // Bresenham's method with dy kept negative, so one error term serves every slope. From (0, 0)
    // to (3, 1) err starts at 2 and the points are (0, 0), (1, 0), (2, 1), (3, 1).
    int err = dx + dy;
    int x = from.x, y = from.y;
    for (;;) {
        if (w == 1)
            plot(x, y, c);
        else
            for (int k = -before; k < after; ++k) blendSpan(y + k, x - before, x + after, c);
        if (x == to.x && y == to.y) break;
        // Both tests must use the error from before either step, so it is saved here; when both
        // pass, the move is diagonal.
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void CDrawContext::fillRect(const CRect& r) {
    CRect a = r;
    // Cuts the loop down to visible rows, so a huge rectangle costs no more than the clip.
    a.bound(clip_);
    const std::uint32_t c = fillColor_.pixel();
    for (int y = a.top; y < a.bottom; ++y) blendSpan(y, a.left, a.right, c);
}

void CDrawContext::drawRect(const CRect& r) {
    if (r.isEmpty()) return;
    const std::uint32_t c = frameColor_.pixel();
    // Limits the outline to half the rectangle, rounded up, so it never spills outside. A 10 by 4
    // rectangle with line width 3 gets w = 2: the bands fill all four rows and the side loop has
    // nothing left.
    const int w = std::min({lineWidth_, (r.width() + 1) / 2, (r.height() + 1) / 2});
    for (int k = 0; k < w; ++k) {
        blendSpan(r.top + k, r.left, r.right, c);
        blendSpan(r.bottom - 1 - k, r.left, r.right, c);
    }
    // The sides leave out the rows of the top and bottom bands; in Xor mode a second write would
    // turn the corners back.
    for (int y = r.top + w; y < r.bottom - w; ++y) {
        blendSpan(y, r.left, r.left + w, c);
        blendSpan(y, r.right - w, r.right, c);
    }
}

namespace {
// Half-width of an ellipse's row at height y (pixel centres), for radii rx, ry about (cx, cy).
double ellipseHalf(double rx, double ry, double dy) {
    // -1 means that the row misses the ellipse. The inner ellipse of a thick outline can have no
    // height left, and this also avoids dividing by zero.
    if (ry <= 0) return -1;
    double t = 1.0 - (dy * dy) / (ry * ry);
    return t < 0 ? -1 : rx * std::sqrt(t);
}
} // namespace

void CDrawContext::fillEllipse(const CRect& r) {
    if (r.isEmpty()) return;
    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    const double rx = r.width() / 2.0, ry = r.height() / 2.0;
    const std::uint32_t c = fillColor_.pixel();
    for (int y = r.top; y < r.bottom; ++y) {
        // Sampled at the row's centre. For a 20 by 10 ellipse at (0, 0), row 0 has a distance of
        // -4.5 and a half-width of about 4.36, so pixels 6 to 13 are filled.
        double h = ellipseHalf(rx, ry, y + 0.5 - cy);
        if (h < 0) continue;
        int x0 = static_cast<int>(std::lround(cx - h)), x1 = static_cast<int>(std::lround(cx + h));
        blendSpan(y, x0, x1, c);
    }
}

void CDrawContext::drawEllipse(const CRect& r) {
    if (r.isEmpty()) return;
    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    const double rx = r.width() / 2.0, ry = r.height() / 2.0;
    const double lw = lineWidth_;
    const std::uint32_t c = frameColor_.pixel();
    for (int y = r.top; y < r.bottom; ++y) {
        double dy = y + 0.5 - cy;
        double ho = ellipseHalf(rx, ry, dy);
        if (ho < 0) continue;
        // The outline is the area between the outer ellipse and one whose radii are smaller by the
        // line width. A negative result means the row does not meet the inner one, so the whole
        // outer run is drawn.
        double hi = ellipseHalf(rx - lw, ry - lw, dy);
        int o0 = static_cast<int>(std::lround(cx - ho)), o1 = static_cast<int>(std::lround(cx + ho));
        if (hi < 0) {
            blendSpan(y, o0, o1, c);
            continue;
        }
        int i0 = static_cast<int>(std::lround(cx - hi)), i1 = static_cast<int>(std::lround(cx + hi));
        // Each side gets at least one pixel, even where both edges round to the same column;
        // otherwise the outline could show gaps.
        blendSpan(y, o0, std::max(o0 + 1, i0), c);
        blendSpan(y, std::min(o1 - 1, i1), o1, c);
    }
}

void CDrawContext::fillPolygon(const CPoint* points, int count) {
    if (!points || count < 3) return;
    int top = points[0].y, bottom = points[0].y;
    for (int i = 1; i < count; ++i) {
        top = std::min(top, points[i].y);
        bottom = std::max(bottom, points[i].y);
    }
    // Only rows inside the clip are scanned. The bottom is left out because the last row's centre
    // lies half a pixel above it.
    top = std::max(top, clip_.top);
    bottom = std::min(bottom, clip_.bottom);
    const std::uint32_t c = fillColor_.pixel();
    std::vector<double> xs;
    for (int y = top; y < bottom; ++y) {
        double yc = y + 0.5;
        xs.clear();
        for (int i = 0; i < count; ++i) {
            const CPoint& a = points[i];
            const CPoint& b = points[(i + 1) % count];
            // An edge counts only if its ends lie on different sides of the row's centre.
            // Horizontal edges are thereby skipped, so the division below never sees zero.
            if ((a.y <= yc) == (b.y <= yc)) continue;
            xs.push_back(a.x + (yc - a.y) * (b.x - a.x) / double(b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        // After sorting, the inside lies between crossings 0 and 1, 2 and 3, and so on. For the
        // triangle (0, 0), (10, 0), (0, 10), row 0 crosses at 0 and 9.5 and fills pixels 0 to 9.
        for (std::size_t i = 0; i + 1 < xs.size(); i += 2)
            blendSpan(y, static_cast<int>(std::lround(xs[i])), static_cast<int>(std::lround(xs[i + 1])), c);
    }
}

FontMetrics CDrawContext::getFontMetrics() {
    int size = fontSize_ ? fontSize_ : fontPixelSize(font_);
    return FontCache::instance().metrics((fontFace_ & kBoldFace) != 0, size);
}

int CDrawContext::getStringWidth(const char* text) {
    int size = fontSize_ ? fontSize_ : fontPixelSize(font_);
    return FontCache::instance().textWidth(text, (fontFace_ & kBoldFace) != 0, size);
}

void CDrawContext::drawString(const char* text, const CRect& rect, bool opaque, int align) {
    // Comes before the text check, so an opaque call with null or empty text still clears the
    // rectangle.
    if (opaque) fillRect(rect);
    if (!text || !*text || rect.isEmpty()) return;
    FontCache& fonts = FontCache::instance();
    const bool bold = (fontFace_ & kBoldFace) != 0;
    const bool italic = (fontFace_ & kItalicFace) != 0;
    const int size = fontSize_ ? fontSize_ : fontPixelSize(font_);
    const FontMetrics m = fonts.metrics(bold, size);
    const int width = fonts.textWidth(text, bold, size);
    int x0 = rect.left;
    if (align == kCenterText)
        x0 = rect.left + (rect.width() - width) / 2;
    else if (align == kRightText)
        x0 = rect.right - width;
    // Centres the line box, then goes down by the ascent: top 10, height 20, ascent 11 and descent
    // 3 give 10 + 3 + 11 = 24.
    const int baseline = rect.top + (rect.height() - (m.ascent + m.descent)) / 2 + m.ascent;

    // The clip is narrowed for this text only; a return added before it is restored would leave
    // later drawing cut to this rectangle.
    const CRect savedClip = clip_;
    clip_.bound(rect);
    const std::uint32_t colour = fontColor_.pixel();
    float pen = static_cast<float>(x0);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const Glyph& g = fonts.glyph(bold, size, *p);
        // The pen keeps its fraction and only each glyph's position is rounded, so rounding errors
        // do not add up along the text.
        const int gx = static_cast<int>(std::lround(pen)) + g.left;
        pen += g.advance;
        // Glyphs without pixels, such as a space, still move the pen.
        if (!g.coverage) continue;
        for (int row = 0; row < g.height; ++row) {
            const int y = baseline + g.top + row;
            // Must come before the row pointer is formed, as the row may lie outside the target.
            if (y < clip_.top || y >= clip_.bottom) continue;
            // Italic: lean the glyph by shifting rows above the baseline to the right.
            const int lean = italic ? static_cast<int>(std::lround(-(g.top + row) * 0.2)) : 0;
            std::uint32_t* dst = target_.row(y - origin_.y) - origin_.x;
            const std::uint8_t* cov = g.coverage + static_cast<std::size_t>(row) * g.width;
            for (int col = 0; col < g.width; ++col) {
                // With italics, a row 10 above the baseline moves 2 pixels right and one 5 below
                // it moves 1 left. The clip test therefore has to use the shifted x.
                const int x = gx + col + lean;
                if (cov[col] == 0 || x < clip_.left || x >= clip_.right) continue;
                dst[x] = blend(dst[x], colour, cov[col]);
            }
        }
    }
    if (fontFace_ & kUnderlineFace) {
        // At least one row below the baseline, even for small fonts whose halved descent is 0.
        const int y = baseline + std::max(1, m.descent / 2);
        blendSpan(y, x0, x0 + width, colour);
    }
    clip_ = savedClip;
}

void CDrawContext::drawString(const char* text, CPoint at) {
    const FontMetrics m = getFontMetrics();
    // The height equals the line box, so centring puts the baseline exactly one ascent below at.y.
    // The two spare pixels matter because the text is clipped to this rectangle.
    CRect r(at.x, at.y, at.x + getStringWidth(text) + 2, at.y + m.ascent + m.descent);
    drawString(text, r, false, kLeftText);
}

void CDrawContext::drawBitmap(const CBitmap& src, const CRect& dest, CPoint srcOffset, bool transparent) {
    drawPixels(src.pixels(), dest, srcOffset, transparent);
}

void CDrawContext::drawPixels(const PixelBuffer& src, const CRect& dest, CPoint srcOffset, bool transparent) {
    // The source part that lands in `dest`, clipped by the source's own edges.
    CRect s = CRect::fromSize(srcOffset.x, srcOffset.y, dest.width(), dest.height());
    CRect clippedSource = s;
    // Parts of the destination that the source does not cover are left as they were.
    clippedSource.bound(src.bounds());
    CRect d = clippedSource;
    d.offset(dest.left - srcOffset.x, dest.top - srcOffset.y);
    d.bound(clip_);
    if (d.isEmpty()) return;
    // Follows the clip back into the source: with dest.left 10, offset 5 and a clip starting at
    // 12, reading starts at source column 7.
    const int sx = d.left - dest.left + srcOffset.x;
    const int sy = d.top - dest.top + srcOffset.y;
    for (int y = 0; y < d.height(); ++y) {
        const std::uint32_t* in = src.row(sy + y) + sx;
        std::uint32_t* out = target_.row(d.top + y - origin_.y) + (d.left - origin_.x);
        if (!transparent) {
            // Needs source and target to be different buffers, since memcpy must not be given
            // overlapping memory. Copies replace pixels whatever the draw mode is.
            std::memcpy(out, in, static_cast<std::size_t>(d.width()) * sizeof(std::uint32_t));
        } else {
            // Only the low 24 bits are compared with the transparent colour; a pixel that passes
            // is copied whole.
            for (int x = 0; x < d.width(); ++x)
                if ((in[x] & 0xFFFFFF) != kTransparentPixel) out[x] = in[x];
        }
    }
}

int CDrawContext::getMouseButtons() const {
    return frame_ ? frame_->getCurrentMouseButtons() : 0;
}

CPoint CDrawContext::getMouseLocation() const {
    return frame_ ? frame_->getCurrentMouseLocation() : CPoint{};
}

// The context's constructor reads the buffer's bounds for its clip, so the storage must stay the
// first base class. Negative sizes become 0.
COffscreenContext::COffscreenContext(CFrame* frame, int width, int height, CColor background)
    : detail::OffscreenStorage(std::max(0, width), std::max(0, height), background.pixel()),
      CDrawContext(offscreenPixels, {0, 0}, frame) {}

// This image is the source and the argument receives it; a null destination does nothing.
void COffscreenContext::copyFrom(CDrawContext* dest, const CRect& destRect, CPoint srcOffset) {
    if (dest) dest->drawPixels(offscreenPixels, destRect, srcOffset, false);
}

void COffscreenContext::copyTransparent(CDrawContext* dest, const CRect& destRect, CPoint srcOffset) {
    if (dest) dest->drawPixels(offscreenPixels, destRect, srcOffset, true);
}

} // namespace gui
