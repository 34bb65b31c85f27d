#pragma once
// Pictures of the editor's window as the check host sees them: 0x00RRGGBB pixels, rows from the top.
#include <cstdint>
#include <string>
#include <vector>

namespace hostcheck {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    bool valid() const {
        return width > 0 && height > 0 && pixels.size() == static_cast<std::size_t>(width) * height;
    }
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // The pixels inside (x, y, w, h), row by row; the part outside the picture is left out.
    std::vector<std::uint32_t> region(int x, int y, int w, int h) const;
    // Three bytes a pixel, red first: what a record keeps and a PNG holds.
    std::vector<unsigned char> rgb() const;
    static Picture fromRgb(int width, int height, const std::vector<unsigned char>& rgb);
};

bool savePng(const Picture& picture, const std::string& path);

// How `a` differs from `b` of the same size: the pixels that differ and the first of them, and a
// picture of the differences (b where they agree, darkened; the differing pixels in magenta).
struct PictureDifference {
    long count = 0;
    int firstX = -1, firstY = -1;
    Picture marked;
};
PictureDifference compare(const Picture& a, const Picture& b);

} // namespace hostcheck
