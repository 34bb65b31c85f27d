/*
 * Converts pictures between packed pixels and RGB bytes, cuts regions out of them, writes them as
 * PNG files and compares two of them. A picture whose size and pixel count disagree is invalid:
 * saving refuses it and comparing reports -1. Building one from bytes of the wrong length gives
 * such a picture, so bad input surfaces in those later steps.
 */
#include "Picture.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace hostcheck {

std::vector<std::uint32_t> Picture::region(int x, int y, int w, int h) const {
    std::vector<std::uint32_t> out;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            if (i >= 0 && j >= 0 && i < width && j < height) out.push_back(at(i, j));
    return out;
}

std::vector<unsigned char> Picture::rgb() const {
    std::vector<unsigned char> out;
    out.reserve(pixels.size() * 3);
    for (std::uint32_t p : pixels) {
        out.push_back(static_cast<unsigned char>(p >> 16));
        out.push_back(static_cast<unsigned char>(p >> 8));
        out.push_back(static_cast<unsigned char>(p));
    }
    return out;
}

Picture Picture::fromRgb(int width, int height, const std::vector<unsigned char>& rgb) {
    Picture p;
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * height * 3) return p;
    p.width = width;
    p.height = height;
    p.pixels.reserve(rgb.size() / 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        p.pixels.push_back((std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2]);
    return p;
}

bool savePng(const Picture& picture, const std::string& path) {
    if (!picture.valid()) return false;
    const std::vector<unsigned char> bytes = picture.rgb();
    // The last argument is the bytes from one row to the next; rgb() packs rows without padding.
    return stbi_write_png(path.c_str(), picture.width, picture.height, 3, bytes.data(), picture.width * 3) !=
           0;
}

PictureDifference compare(const Picture& a, const Picture& b) {
    PictureDifference d;
    if (!a.valid() || !b.valid() || a.width != b.width || a.height != b.height) {
        // -1 keeps pictures that cannot be compared apart from 0, equal ones.
        d.count = -1;
        return d;
    }
    d.marked = b;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            std::uint32_t& m = d.marked.pixels[static_cast<std::size_t>(y) * a.width + x];
            if (a.at(x, y) == b.at(x, y)) {
                // Quarters each channel; the mask drops bits shifted in from the channel above:
                // 0xFF8040 becomes 0x3F2010.
                m = (m >> 2) & 0x3F3F3F;
                continue;
            }
            // Rows are scanned from the top, so the first difference is the topmost, then
            // leftmost.
            if (d.count++ == 0) {
                d.firstX = x;
                d.firstY = y;
            }
            m = 0xFF00FF;
        }
    return d;
}

} // namespace hostcheck
