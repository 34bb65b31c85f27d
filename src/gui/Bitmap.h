#pragma once
// Bitmaps: pixel images read from Windows BMP files (skins) or made in code, reference counted so
// that a skin's cache and every control that shows a bitmap can share it. User-interface thread
// (the count itself is atomic).
#include "gui/Geometry.h"
#include "gui/PixelBuffer.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace gui {

class CDrawContext;

// Decodes a BMP file image (1, 4, 8, 16, 24 or 32 bits per pixel; bottom-up or top-down; RLE8 and
// RLE4; bit-field masks). Every size and offset is checked against the data; a file that lies, is cut
// short or is absurdly large is refused with a reason in `error`, and nothing is allocated beyond what
// the checked header allows.
bool decodeBmp(const unsigned char* data, std::size_t size, PixelBuffer& out, std::string& error);

// The pixel size a BMP file announces in its header, read without decoding the image (the editor's
// size pass). False for a file that is not a BMP or announces a size decodeBmp would refuse.
bool readBmpSize(const char* path, int& width, int& height);

// Largest accepted image: each side at most 16384 pixels and at most 32 million pixels in all.
constexpr int kMaxBitmapSide = 16384;
constexpr long long kMaxBitmapPixels = 32LL * 1024 * 1024;

class CBitmap {
public:
    // A bitmap made in code, filled with `fill`; its count starts at 1.
    CBitmap(int width, int height, CColor fill = kBlackCColor);
    // Reads a BMP file; null (and the reason in `error`) when it cannot be read or decoded. Count 1.
    static CBitmap* load(const char* path, std::string* error = nullptr);
    static CBitmap* fromBmpData(const void* data, std::size_t size, std::string* error = nullptr);

    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;

    // Reference counting: the last forget deletes the bitmap.
    void remember() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void forget();
    int getNbReference() const { return refs_.load(std::memory_order_relaxed); }

    int getWidth() const { return pixels_.width(); }
    int getHeight() const { return pixels_.height(); }
    PixelBuffer& pixels() { return pixels_; }
    const PixelBuffer& pixels() const { return pixels_; }

    // Draws the part at `offset` of the bitmap into `rect` (the rectangle's size, clipped by the
    // bitmap's edges and the context's clip).
    void draw(CDrawContext* context, const CRect& rect, CPoint offset = {}) const;
    // The same, leaving out the pixels of kTransparentCColor (pure magenta).
    void drawTransparent(CDrawContext* context, const CRect& rect, CPoint offset = {}) const;

    // Number of bitmaps alive (for leak checks in tests).
    static int liveCount();

private:
    CBitmap() = default;
    ~CBitmap();
    PixelBuffer pixels_;
    std::atomic<int> refs_{1};
};

// Holds one reference for its lifetime; takes an extra reference when constructed from a raw pointer.
class BitmapRef {
public:
    BitmapRef() = default;
    explicit BitmapRef(CBitmap* b) : b_(b) {
        if (b_) b_->remember();
    }
    BitmapRef(const BitmapRef& o) : BitmapRef(o.b_) {}
    BitmapRef& operator=(const BitmapRef& o) {
        reset(o.b_);
        return *this;
    }
    ~BitmapRef() { reset(nullptr); }
    void reset(CBitmap* b) {
        if (b) b->remember();
        if (b_) b_->forget();
        b_ = b;
    }
    CBitmap* get() const { return b_; }
    CBitmap* operator->() const { return b_; }
    explicit operator bool() const { return b_ != nullptr; }

private:
    CBitmap* b_ = nullptr;
};

} // namespace gui
