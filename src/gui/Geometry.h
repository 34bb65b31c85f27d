#pragma once
// Points, rectangles and colours of the view toolkit. Coordinates are whole pixels in the frame's
// own (unscaled) space; a rectangle holds its left/top edge and excludes its right/bottom edge.
#include <algorithm>
#include <cstdint>

namespace gui {

struct CPoint {
    int x = 0;
    int y = 0;

    constexpr CPoint() = default;
    constexpr CPoint(int x_, int y_) : x(x_), y(y_) {}
    constexpr CPoint& offset(int dx, int dy) {
        x += dx;
        y += dy;
        return *this;
    }
    constexpr bool operator==(const CPoint&) const = default;
};

struct CRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr CRect() = default;
    constexpr CRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
    static constexpr CRect fromSize(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }

    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
    constexpr bool isEmpty() const { return right <= left || bottom <= top; }
    constexpr CPoint topLeft() const { return {left, top}; }

    constexpr CRect& offset(int dx, int dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
        return *this;
    }
    constexpr CRect& moveTo(int x, int y) { return offset(x - left, y - top); }
    constexpr CRect& inset(int dx, int dy) {
        left += dx;
        right -= dx;
        top += dy;
        bottom -= dy;
        return *this;
    }
    constexpr bool pointInside(const CPoint& p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    constexpr bool rectOverlap(const CRect& r) const {
        return left < r.right && r.left < right && top < r.bottom && r.top < bottom;
    }
    // Intersection with r; empty (width or height 0) when they do not meet.
    constexpr CRect& bound(const CRect& r) {
        left = std::max(left, r.left);
        top = std::max(top, r.top);
        right = std::max(left, std::min(right, r.right));
        bottom = std::max(top, std::min(bottom, r.bottom));
        return *this;
    }
    // Smallest rectangle holding both; an empty rectangle adds nothing.
    constexpr CRect& unite(const CRect& r) {
        if (r.isEmpty()) return *this;
        if (isEmpty()) return *this = r;
        left = std::min(left, r.left);
        top = std::min(top, r.top);
        right = std::max(right, r.right);
        bottom = std::max(bottom, r.bottom);
        return *this;
    }
    constexpr bool operator==(const CRect&) const = default;
};

// A colour; the fourth byte is carried but drawing is always opaque.
struct CColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t unused = 0;

    constexpr bool operator==(const CColor& c) const {
        return red == c.red && green == c.green && blue == c.blue;
    }
    // The pixel word of the frame's buffers: 0x00RRGGBB.
    constexpr std::uint32_t pixel() const {
        return (std::uint32_t(red) << 16) | (std::uint32_t(green) << 8) | std::uint32_t(blue);
    }
    static constexpr CColor fromPixel(std::uint32_t p) {
        return {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p), 0};
    }
    // A hexadecimal RRGGBB number as skins write colours.
    static constexpr CColor fromRGB(std::uint32_t n) { return fromPixel(n); }
};

constexpr CColor kBlackCColor{0, 0, 0, 0};
constexpr CColor kWhiteCColor{255, 255, 255, 0};
constexpr CColor kGreyCColor{127, 127, 127, 0};
constexpr CColor kRedCColor{255, 0, 0, 0};
constexpr CColor kGreenCColor{0, 255, 0, 0};
constexpr CColor kBlueCColor{0, 0, 255, 0};
constexpr CColor kYellowCColor{255, 255, 0, 0};
// Pixels of this colour are left out when a bitmap is drawn with transparency.
constexpr CColor kTransparentCColor{255, 0, 255, 0};
constexpr std::uint32_t kTransparentPixel = 0xFF00FF;

} // namespace gui
