#pragma once
// A 32-bit pixel image, rows top to bottom, each pixel 0x00RRGGBB. Frames draw into one, windows show
// one, tests save one as PNG. User-interface thread.
#include "gui/Geometry.h"

#include <cstdint>
#include <vector>

namespace gui {

class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(int width, int height, std::uint32_t fill = 0) { resize(width, height, fill); }

    // Sizes below 0 count as 0. Contents are reset to `fill`.
    void resize(int width, int height, std::uint32_t fill = 0);
    void fill(std::uint32_t value) { pixels_.assign(pixels_.size(), value); }

    int width() const { return width_; }
    int height() const { return height_; }
    CRect bounds() const { return {0, 0, width_, height_}; }
    bool empty() const { return pixels_.empty(); }

    std::uint32_t* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
    const std::uint32_t* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
    std::uint32_t* data() { return pixels_.data(); }
    const std::uint32_t* data() const { return pixels_.data(); }
    // 0 outside the image.
    std::uint32_t pixel(int x, int y) const {
        return (x >= 0 && y >= 0 && x < width_ && y < height_) ? row(y)[x] : 0;
    }
    void setPixel(int x, int y, std::uint32_t v) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_) row(y)[x] = v;
    }

    // Copies `src` (clipped to it) to `at` in this image, clipped to this image.
    void copyFrom(const PixelBuffer& src, const CRect& srcRect, CPoint at);

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
};

// Scales the part `srcRect` of `src` by `scale` into `dst` (whose size is src's times scale, rounded):
// whole factors repeat pixels, others filter bilinearly. Answers the destination rectangle touched.
CRect scaleRegion(const PixelBuffer& src, const CRect& srcRect, double scale, PixelBuffer& dst);

} // namespace gui
