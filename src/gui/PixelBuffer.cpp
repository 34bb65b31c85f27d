/*
 * Copies rectangles of pixels from one image to another, either one to one or scaled. Both
 * operations clip the source rectangle to its image and the result to the destination, so a
 * rectangle may reach outside either. Neither resizes the destination; the caller sizes it
 * beforehand.
 */
#include "gui/PixelBuffer.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace gui {

void PixelBuffer::resize(int width, int height, std::uint32_t fillValue) {
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    pixels_.assign(static_cast<std::size_t>(width_) * height_, fillValue);
}

void PixelBuffer::copyFrom(const PixelBuffer& src, const CRect& srcRect, CPoint at) {
    CRect s = srcRect;
    s.bound(src.bounds());
    // Shift the destination by what clipping removed from the source.
    int dx = at.x + (s.left - srcRect.left);
    // With srcRect.left at -3 and at.x at 10, clipping moves s.left to 0 and dx to 13, so the
    // remaining pixels land where they would have anyway.
    int dy = at.y + (s.top - srcRect.top);
    CRect d = CRect::fromSize(dx, dy, s.width(), s.height());
    CRect clipped = d;
    clipped.bound(bounds());
    if (clipped.isEmpty()) return;
    // What the second clipping cuts from the left or top is skipped in the source too: if d.left
    // is -5, reading starts 5 columns further in.
    int sx = s.left + (clipped.left - d.left);
    int sy = s.top + (clipped.top - d.top);
    // Rows go through memcpy, so source and destination pixels must not overlap.
    for (int y = 0; y < clipped.height(); ++y)
        std::memcpy(row(clipped.top + y) + clipped.left, src.row(sy + y) + sx,
                    static_cast<std::size_t>(clipped.width()) * sizeof(std::uint32_t));
}

namespace {
inline std::uint32_t lerpPixel(std::uint32_t a, std::uint32_t b, unsigned f) { // f in 0..256
    // Red and blue share one multiplication, as the gap between them takes the carry. The weights
    // add up to 256, so the sum still fits 32 bits. A channel going from 0 to 200 with f at 64
    // gives 50.
    std::uint32_t rb = (((a & 0xFF00FF) * (256 - f) + (b & 0xFF00FF) * f) >> 8) & 0xFF00FF;
    std::uint32_t g = (((a & 0x00FF00) * (256 - f) + (b & 0x00FF00) * f) >> 8) & 0x00FF00;
    return rb | g;
}
} // namespace

CRect scaleRegion(const PixelBuffer& src, const CRect& srcRect, double scale, PixelBuffer& dst) {
    CRect s = srcRect;
    s.bound(src.bounds());
    if (s.isEmpty() || dst.empty()) return {};
    // Rounds outwards so that partly covered pixels are included: 3 to 5 at scale 1.5 is 4.5 to
    // 7.5 and becomes 4 to 8.
    CRect d(static_cast<int>(std::floor(s.left * scale)), static_cast<int>(std::floor(s.top * scale)),
            static_cast<int>(std::ceil(s.right * scale)), static_cast<int>(std::ceil(s.bottom * scale)));
    d.bound(dst.bounds());
    if (d.isEmpty()) return {};
    const std::size_t rowBytes = static_cast<std::size_t>(d.width()) * sizeof(std::uint32_t);
    const int whole = static_cast<int>(scale + 0.5);
    if (std::fabs(scale - whole) < 1e-9 && whole >= 1) {
        int lastSource = -1;
        for (int y = d.top; y < d.bottom; ++y) {
            // The limit covers a destination larger than the scaled source by repeating the last
            // row.
            const int sy = std::min(src.height() - 1, y / whole);
            std::uint32_t* out = dst.row(y) + d.left;
            if (sy == lastSource) { // the rows of one source row are alike
                std::memcpy(out, dst.row(y - 1) + d.left, rowBytes);
                continue;
            }
            lastSource = sy;
            const std::uint32_t* in = src.row(sy);
            for (int x = d.left; x < d.right; ++x) *out++ = in[std::min(src.width() - 1, x / whole)];
        }
        return d;
    }
    // Bilinear: the columns' source positions and weights once per call, in 8-bit fixed point.
    const double inv = 1.0 / scale;
    const int maxX = src.width() - 1, maxY = src.height() - 1;
    std::vector<int> xa(static_cast<std::size_t>(d.width())), xb(xa.size());
    std::vector<unsigned> wx(xa.size());
    for (int x = d.left; x < d.right; ++x) {
        // Maps pixel centres, not corners. At scale 1.5, x = 0 gives about -0.17, so x0 is -1 and
        // the weight 213; both columns clamp to 0 and the edge pixel repeats. Rounding down, not
        // towards zero, keeps the weight from going negative.
        const double fx = (x + 0.5) * inv - 0.5;
        const int x0 = static_cast<int>(std::floor(fx));
        const std::size_t i = static_cast<std::size_t>(x - d.left);
        wx[i] = static_cast<unsigned>((fx - x0) * 256.0);
        xa[i] = std::clamp(x0, 0, maxX);
        xb[i] = std::clamp(x0 + 1, 0, maxX);
    }
    for (int y = d.top; y < d.bottom; ++y) {
        const double fy = (y + 0.5) * inv - 0.5;
        const int y0 = static_cast<int>(std::floor(fy));
        const unsigned wy = static_cast<unsigned>((fy - y0) * 256.0);
        const std::uint32_t* ra = src.row(std::clamp(y0, 0, maxY));
        const std::uint32_t* rb = src.row(std::clamp(y0 + 1, 0, maxY));
        std::uint32_t* out = dst.row(y) + d.left;
        for (std::size_t i = 0; i < xa.size(); ++i) {
            const std::uint32_t top = lerpPixel(ra[xa[i]], ra[xb[i]], wx[i]);
            const std::uint32_t bottom = lerpPixel(rb[xa[i]], rb[xb[i]], wx[i]);
            out[i] = lerpPixel(top, bottom, wy);
        }
    }
    return d;
}

} // namespace gui
