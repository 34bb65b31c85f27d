#include "gui/PixelBuffer.h"

#include <cmath>
#include <cstring>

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
    int dy = at.y + (s.top - srcRect.top);
    CRect d = CRect::fromSize(dx, dy, s.width(), s.height());
    CRect clipped = d;
    clipped.bound(bounds());
    if (clipped.isEmpty()) return;
    int sx = s.left + (clipped.left - d.left);
    int sy = s.top + (clipped.top - d.top);
    for (int y = 0; y < clipped.height(); ++y)
        std::memcpy(row(clipped.top + y) + clipped.left, src.row(sy + y) + sx,
                    static_cast<std::size_t>(clipped.width()) * sizeof(std::uint32_t));
}

namespace {
inline std::uint32_t lerpPixel(std::uint32_t a, std::uint32_t b, unsigned f) { // f in 0..256
    std::uint32_t rb = (((a & 0xFF00FF) * (256 - f) + (b & 0xFF00FF) * f) >> 8) & 0xFF00FF;
    std::uint32_t g = (((a & 0x00FF00) * (256 - f) + (b & 0x00FF00) * f) >> 8) & 0x00FF00;
    return rb | g;
}
} // namespace

CRect scaleRegion(const PixelBuffer& src, const CRect& srcRect, double scale, PixelBuffer& dst) {
    CRect s = srcRect;
    s.bound(src.bounds());
    if (s.isEmpty() || dst.empty()) return {};
    CRect d(static_cast<int>(std::floor(s.left * scale)), static_cast<int>(std::floor(s.top * scale)),
            static_cast<int>(std::ceil(s.right * scale)), static_cast<int>(std::ceil(s.bottom * scale)));
    d.bound(dst.bounds());
    if (d.isEmpty()) return {};
    int whole = static_cast<int>(scale + 0.5);
    if (std::fabs(scale - whole) < 1e-9 && whole >= 1) {
        for (int y = d.top; y < d.bottom; ++y) {
            const std::uint32_t* in = src.row(std::min(src.height() - 1, y / whole));
            std::uint32_t* out = dst.row(y);
            for (int x = d.left; x < d.right; ++x) out[x] = in[std::min(src.width() - 1, x / whole)];
        }
        return d;
    }
    const double inv = 1.0 / scale;
    const int maxX = src.width() - 1, maxY = src.height() - 1;
    for (int y = d.top; y < d.bottom; ++y) {
        double fy = (y + 0.5) * inv - 0.5;
        int y0 = static_cast<int>(std::floor(fy));
        unsigned wy = static_cast<unsigned>((fy - y0) * 256.0);
        int ya = std::clamp(y0, 0, maxY), yb = std::clamp(y0 + 1, 0, maxY);
        const std::uint32_t* ra = src.row(ya);
        const std::uint32_t* rb = src.row(yb);
        std::uint32_t* out = dst.row(y);
        for (int x = d.left; x < d.right; ++x) {
            double fx = (x + 0.5) * inv - 0.5;
            int x0 = static_cast<int>(std::floor(fx));
            unsigned wx = static_cast<unsigned>((fx - x0) * 256.0);
            int xa = std::clamp(x0, 0, maxX), xb = std::clamp(x0 + 1, 0, maxX);
            out[x] = lerpPixel(lerpPixel(ra[xa], ra[xb], wx), lerpPixel(rb[xa], rb[xb], wx), wy);
        }
    }
    return d;
}

} // namespace gui
