/*
 * Turns BMP bytes into 32-bit pixel buffers and wraps them in reference-counted bitmaps. A load
 * reads the whole file into memory and hands it to the decoder, and a bitmap object is created
 * only once decoding has succeeded. The decoder works from the header through colour masks and
 * palette to the pixels, moving an end-of-header offset past each part so that pixel data cannot
 * start inside them. Run-length data takes a separate path with its own cursor. The size-only
 * reader repeats the decoder's size limits, so a change to those checks has to be made in both.
 */
#include "gui/Bitmap.h"

#include "gui/DrawContext.h"
#include "platform/Platform.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace gui {

namespace {

// Only a tally, with no other data published through it, so relaxed ordering is enough.
std::atomic<int> liveBitmaps{0};

std::uint32_t u16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
// Assembling the value byte by byte works at any alignment and on any host byte order. The casts
// come before the shifts so that a high top byte does not shift into the sign bit of an int.
std::uint32_t u32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
std::int32_t s32(const unsigned char* p) {
    return static_cast<std::int32_t>(u32(p));
}

// Returns false in every case, so a caller can record the reason and leave in one statement.
bool fail(std::string& error, const char* why) {
    error = why;
    return false;
}

// One bit-field channel: where it starts and how many bits it has, scaled to 8 bits on reading.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // Finds the lowest set bit, then counts the run of ones above it: 0x03E0 gives shift 5 and 5
    // bits. The test against 32 stops the count before a shift by the full word width, which would
    // be undefined.
    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
    }
    std::uint32_t read(std::uint32_t v) const {
        // A channel without a mask reads as 0; going on would divide by (1 << 0) - 1, which is
        // zero.
        if (!bits) return 0;
        std::uint32_t x = (v & mask) >> shift;
        // Wider channels keep their top 8 bits; a 10-bit 1023 becomes 255.
        if (bits >= 8) return x >> (bits - 8);
        // Spread few bits over 0..255 so that full scale stays white.
        return (x * 255u) / ((1u << bits) - 1u);
    }
};

// Interprets the byte pairs of RLE8 or RLE4 data with a cursor that starts at the bottom left.
// Succeeds only on an explicit end-of-bitmap code; on failure `out` may already be partly drawn,
// which is why the caller passes a temporary image.
bool decodeRle(const unsigned char* p, std::size_t n, int bpp, int width, int height,
               const std::vector<std::uint32_t>& palette, PixelBuffer& out, std::string& error) {
    auto colour = [&](unsigned index) { return index < palette.size() ? palette[index] : 0u; };
    // Deltas and short lines leave pixels unwritten, and those show palette entry 0.
    out.fill(palette.empty() ? 0u : palette[0]);
    int x = 0, y = 0; // y counts rows from the bottom
    std::size_t i = 0;
    // A pixel past the right edge or above the top row is dropped, yet x still advances, so an
    // overlong run does not wrap into the next row.
    auto put = [&](unsigned index) {
        if (x < width && y < height) out.row(height - 1 - y)[x] = colour(index);
        ++x;
    };
    while (i + 1 < n) {
        unsigned count = p[i], value = p[i + 1];
        i += 2;
        // A non-zero count repeats the second byte. At 4 bits that byte holds two indices used in
        // turn, high half first: count 3 with value 0x12 gives 1, 2, 1.
        if (count > 0) {
            for (unsigned k = 0; k < count; ++k) {
                if (bpp == 8)
                    put(value);
                else
                    put((k & 1) ? (value & 0x0F) : (value >> 4));
            }
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap
            return true;
        } else if (value == 2) { // delta
            // The two bytes move the cursor right and up from where it stands; x is not reset.
            if (i + 1 >= n) break;
            x += p[i];
            y += p[i + 1];
            i += 2;
        } else { // absolute run of `value` pixels, padded to a 16-bit boundary
            // At 4 bits, 5 pixels take 3 bytes, and the odd count then skips one padding byte
            // below. The length check leaves the padding out, since it is never read.
            std::size_t bytes = bpp == 8 ? value : (value + 1) / 2;
            if (i + bytes > n) return fail(error, "truncated RLE data");
            for (unsigned k = 0; k < value; ++k) {
                if (bpp == 8)
                    put(p[i + k]);
                else
                    put((k & 1) ? (p[i + k / 2] & 0x0F) : (p[i + k / 2] >> 4));
            }
            i += bytes + (bytes & 1);
        }
        // y may equal height, because an end-of-line code after the top row is legal before the
        // end-of-bitmap code.
        if (y > height) return fail(error, "RLE data runs past the image");
    }
    return fail(error, "truncated RLE data");
}

} // namespace

// Every refusal happens before `out` is touched, so a failed call leaves the caller's buffer as it
// was.
bool decodeBmp(const unsigned char* data, std::size_t size, PixelBuffer& out, std::string& error) {
    // 26 bytes cover the 14-byte file header and the smallest info header, so the reads of the
    // offset and header size below stay inside the data.
    if (!data || size < 14 + 12) return fail(error, "file too short for a BMP header");
    if (data[0] != 'B' || data[1] != 'M') return fail(error, "not a BMP file");
    std::uint32_t pixelOffset = u32(data + 10);
    std::uint32_t headerSize = u32(data + 14);
    if (headerSize < 12 || headerSize > size - 14) return fail(error, "bad or truncated info header");
    const unsigned char* h = data + 14;

    // 64 bits let the most negative 32-bit height be negated and let width times height be formed
    // without overflow.
    std::int64_t width, height;
    unsigned planes, bpp, compression = 0, colorsUsed = 0;
    // The 12-byte header has 16-bit sizes and no compression or colour-count fields, so those two
    // keep their zero defaults. Other sizes below 40 are refused.
    bool core = headerSize < 40;
    if (core) {
        if (headerSize != 12) return fail(error, "unknown info header size");
        width = u16(h + 4);
        height = static_cast<std::int16_t>(u16(h + 6));
        planes = u16(h + 8);
        bpp = u16(h + 10);
    } else {
        width = s32(h + 4);
        height = s32(h + 8);
        planes = u16(h + 12);
        bpp = u16(h + 14);
        compression = u32(h + 16);
        colorsUsed = u32(h + 32);
    }
    if (planes != 1) return fail(error, "plane count is not 1");
    // A negative height marks rows stored from the top down; only its sign is kept here, and the
    // checks below see the magnitude.
    bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0) return fail(error, "empty or negative image size");
    if (width > kMaxBitmapSide || height > kMaxBitmapSide || width * height > kMaxBitmapPixels)
        return fail(error, "image too large");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return fail(error, "unsupported bits per pixel");

    enum { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };
    bool rle = compression == kRle8 || compression == kRle4;
    if (compression == kRle8 && bpp != 8) return fail(error, "RLE8 needs 8 bits per pixel");
    if (compression == kRle4 && bpp != 4) return fail(error, "RLE4 needs 4 bits per pixel");
    if ((compression == kBitFields || compression == kAlphaBitFields) && bpp != 16 && bpp != 32)
        return fail(error, "bit fields need 16 or 32 bits per pixel");
    if (compression != kRgb && !rle && compression != kBitFields && compression != kAlphaBitFields)
        return fail(error, "unsupported compression");
    if (rle && topDown) return fail(error, "top-down images cannot be compressed");

    // Channel masks: in the header for V4/V5 (and V2/V3) headers, else right after a 40-byte header.
    std::size_t afterHeader = 14 + headerSize;
    Channel r, g, b;
    if (compression == kBitFields || compression == kAlphaBitFields) {
        const unsigned char* m;
        if (headerSize >= 52) {
            m = h + 40;
        } else {
            // The 16-byte form carries a fourth mask, which is stepped over but not read, so alpha
            // is dropped.
            std::size_t maskBytes = compression == kAlphaBitFields ? 16 : 12;
            if (afterHeader + maskBytes > size) return fail(error, "truncated colour masks");
            m = data + afterHeader;
            afterHeader += maskBytes;
        }
        r = Channel(u32(m));
        g = Channel(u32(m + 4));
        b = Channel(u32(m + 8));
    } else if (bpp == 16) {
        // Without explicit masks, 16-bit pixels hold 5 bits per channel and the top bit is
        // ignored.
        r = Channel(0x7C00);
        g = Channel(0x03E0);
        b = Channel(0x001F);
    } else if (bpp >= 24) {
        r = Channel(0xFF0000);
        g = Channel(0x00FF00);
        b = Channel(0x0000FF);
    }

    std::vector<std::uint32_t> palette;
    if (bpp <= 8) {
        std::uint32_t maxColours = 1u << bpp;
        // A colour count of 0 stands for the full palette, 16 entries at 4 bits. The 12-byte
        // header has no such field and takes the full size as well.
        std::uint32_t count = colorsUsed ? colorsUsed : maxColours;
        if (core) count = maxColours;
        if (count > maxColours) return fail(error, "palette larger than the bit depth allows");
        // Entries are stored blue, green, red, with a fourth byte in the longer headers that is
        // skipped.
        std::size_t entry = core ? 3 : 4;
        if (afterHeader + std::size_t(count) * entry > size) return fail(error, "truncated palette");
        palette.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const unsigned char* e = data + afterHeader + i * entry;
            palette[i] = (std::uint32_t(e[2]) << 16) | (std::uint32_t(e[1]) << 8) | e[0];
        }
        afterHeader += std::size_t(count) * entry;
    }
    // The offset may leave a gap after the palette but may not point back into the header, masks
    // or palette.
    if (pixelOffset < afterHeader || pixelOffset >= size) return fail(error, "bad pixel data offset");

    const int w = static_cast<int>(width), hgt = static_cast<int>(height);
    const unsigned char* pixels = data + pixelOffset;
    std::size_t available = size - pixelOffset;
    if (rle) {
        // Decoding goes into a local image that is moved out only on success, because decodeRle
        // can fail halfway.
        PixelBuffer image(w, hgt);
        if (!decodeRle(pixels, available, static_cast<int>(bpp), w, hgt, palette, image, error)) return false;
        out = std::move(image);
        return true;
    }
    // Rows are padded to 4 bytes: 5 pixels at 24 bits are 15 bytes, stored as 16.
    std::size_t stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
    if (stride * static_cast<std::size_t>(hgt) > available) return fail(error, "truncated pixel data");

    out.resize(w, hgt);
    // A palette may be shorter than the bit depth allows, so an index beyond its end gives black.
    auto colour = [&](unsigned index) { return index < palette.size() ? palette[index] : 0u; };
    for (int row = 0; row < hgt; ++row) {
        const unsigned char* s = pixels + stride * static_cast<std::size_t>(row);
        // Rows in the file run from the bottom up unless the height was negative, while row 0 of
        // the buffer is the top one.
        std::uint32_t* d = out.row(topDown ? row : hgt - 1 - row);
        switch (bpp) {
        case 1:
            // The leftmost pixel sits in the highest bit of its byte.
            for (int x = 0; x < w; ++x) d[x] = colour((s[x >> 3] >> (7 - (x & 7))) & 1);
            break;
        case 4:
            for (int x = 0; x < w; ++x) d[x] = colour((x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4));
            break;
        case 8:
            for (int x = 0; x < w; ++x) d[x] = colour(s[x]);
            break;
        case 16:
            for (int x = 0; x < w; ++x) {
                std::uint32_t v = u16(s + 2 * x);
                d[x] = (r.read(v) << 16) | (g.read(v) << 8) | b.read(v);
            }
            break;
        case 24:
            for (int x = 0; x < w; ++x)
                d[x] = (std::uint32_t(s[3 * x + 2]) << 16) | (std::uint32_t(s[3 * x + 1]) << 8) | s[3 * x];
            break;
        case 32:
            for (int x = 0; x < w; ++x) {
                std::uint32_t v = u32(s + 4 * x);
                d[x] = (r.read(v) << 16) | (g.read(v) << 8) | b.read(v);
            }
            break;
        }
    }
    return true;
}

CBitmap::CBitmap(int width, int height, CColor fill) : pixels_(width, height, fill.pixel()) {
    liveBitmaps.fetch_add(1, std::memory_order_relaxed);
}

CBitmap::~CBitmap() {
    liveBitmaps.fetch_sub(1, std::memory_order_relaxed);
}

int CBitmap::liveCount() {
    return liveBitmaps.load(std::memory_order_relaxed);
}

void CBitmap::forget() {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes writes by earlier holders visible before the delete; the
    // object must not be used after this call.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

CBitmap* CBitmap::fromBmpData(const void* data, std::size_t size, std::string* error) {
    std::string why;
    PixelBuffer image;
    if (!decodeBmp(static_cast<const unsigned char*>(data), size, image, why)) {
        if (error) *error = why;
        return nullptr;
    }
    auto* b = new CBitmap;
    // The private default constructor does not count itself, but the destructor always subtracts,
    // so the addition here keeps the tally balanced.
    liveBitmaps.fetch_add(1, std::memory_order_relaxed);
    b->pixels_ = std::move(image);
    return b;
}

bool readBmpSize(const char* path, int& width, int& height) {
    if (!path || !*path) return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(platform::openFile(path, "rb"), std::fclose);
    if (!f) return false;
    // 26 bytes are just enough: in the longer headers the height occupies bytes 22 to 25.
    unsigned char d[14 + 12];
    if (std::fread(d, 1, sizeof d, f.get()) != sizeof d || d[0] != 'B' || d[1] != 'M') return false;
    const std::uint32_t headerSize = u32(d + 14);
    std::int64_t w, h;
    if (headerSize == 12) {
        w = u16(d + 18);
        h = static_cast<std::int16_t>(u16(d + 20));
    } else if (headerSize >= 40) {
        w = s32(d + 18);
        h = s32(d + 22);
    } else {
        return false;
    }
    // The sign only tells the row order, so a top-down file reports the same size as a bottom-up
    // one. The outputs are written only after the limits pass.
    if (h < 0) h = -h;
    if (w <= 0 || h <= 0 || w > kMaxBitmapSide || h > kMaxBitmapSide || w * h > kMaxBitmapPixels)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

CBitmap* CBitmap::load(const char* path, std::string* error) {
    auto setError = [&](const char* why) {
        if (error) *error = why;
        return nullptr;
    };
    if (!path || !*path) return setError("no file name");
    // The handle closes the file on each return below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(platform::openFile(path, "rb"), std::fclose);
    if (!f) return setError("cannot open the file");
    // The largest image we accept at 32 bits, plus headers: anything bigger is not a skin bitmap.
    constexpr long kMaxFile = static_cast<long>(kMaxBitmapPixels * 4 + 4096);
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return setError("cannot read the file");
    long length = std::ftell(f.get());
    if (length < 0) return setError("cannot read the file");
    if (length > kMaxFile) return setError("file too large for a bitmap");
    std::rewind(f.get());
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
    // An empty file skips the read and is refused by the decoder as too short for a header.
    if (length > 0 && std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return setError("cannot read the file");
    return fromBmpData(bytes.data(), bytes.size(), error);
}

void CBitmap::draw(CDrawContext* context, const CRect& rect, CPoint offset) const {
    // The last argument selects whether the transparent colour is left out; a null context draws
    // nothing.
    if (context) context->drawPixels(pixels_, rect, offset, false);
}

void CBitmap::drawTransparent(CDrawContext* context, const CRect& rect, CPoint offset) const {
    if (context) context->drawPixels(pixels_, rect, offset, true);
}

} // namespace gui
