/*
 * Turns two embedded font faces into glyph bitmaps with stb_truetype and keeps each bitmap for
 * later calls. The one shared cache loads its faces when first used; a glyph lookup then returns a
 * stored entry or draws and stores a new one under a lock. Entries are not removed while the cache
 * lives, so callers may keep using a returned glyph after the lock is released. Text widths are
 * summed from the same glyphs that are drawn, which keeps measuring and drawing in step.
 */
#include "gui/Font.h"

#include "gui/FontData.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace gui {

// The table is indexed by font number, so its order must follow the font numbering. If the number
// of fonts grows without a new value here, the added entry is silently 0.
int fontPixelSize(int font) {
    // Sizes chosen to read like the classic editor fonts at 96 dpi.
    static constexpr int sizes[kNumStandardFonts] = {12, 18, 14, 12, 11, 10, 9, 12};
    if (font < 0 || font >= kNumStandardFonts) font = kNormalFont;
    return sizes[font];
}

const char* fontLicenceNotice() {
    // The copy supplies the closing zero that a C string needs, and being static it keeps the
    // returned pointer valid.
    static const std::string text(reinterpret_cast<const char*>(fontdata::licence()),
                                  fontdata::licenceSize());
    return text.c_str();
}

struct FontCache::Impl {
    struct Face {
        stbtt_fontinfo info{};
        bool ok = false;
    };
    // The entry owns the bytes that its glyph's coverage points to, so the vector must not be
    // resized once the glyph is filled in.
    struct Entry {
        Glyph glyph;
        std::vector<std::uint8_t> pixels;
    };
    std::mutex mutex;
    // Regular first, then bold. They are set in the constructor and only read later, so metrics()
    // needs no lock.
    Face faces[2];
    // Each entry has its own allocation, so references to it survive when the map grows.
    std::unordered_map<std::uint32_t, std::unique_ptr<Entry>> glyphs;
    Glyph empty;

    // The byte takes the low 8 bits, the size starts at bit 8 and bold is bit 24: a bold 'A' at 12
    // pixels is 0x1000C41. Sizes must already be clamped.
    static std::uint32_t key(bool bold, int size, unsigned char c) {
        return (bold ? 0x1000000u : 0u) | (static_cast<std::uint32_t>(size) << 8) | c;
    }
};

FontCache& FontCache::instance() {
    static FontCache cache;
    return cache;
}

FontCache::FontCache() : impl_(new Impl) {
    const unsigned char* data[2] = {fontdata::sans(), fontdata::sansBold()};
    std::size_t sizes[2] = {fontdata::sansSize(), fontdata::sansBoldSize()};
    for (int i = 0; i < 2; ++i) {
        Impl::Face& f = impl_->faces[i];
        // stb_truetype keeps pointing into the font data instead of copying it, so those bytes
        // must outlive the cache.
        if (data[i] && sizes[i] > 12 && stbtt_GetNumberOfFonts(data[i]) > 0)
            f.ok = stbtt_InitFont(&f.info, data[i], stbtt_GetFontOffsetForIndex(data[i], 0)) != 0;
    }
    // A missing bold face falls back to the regular one.
    if (!impl_->faces[1].ok && impl_->faces[0].ok) impl_->faces[1] = impl_->faces[0];
}

FontCache::~FontCache() {
    delete impl_;
}

bool FontCache::available() {
    return impl_->faces[0].ok;
}

static int clampSize(int pixelSize) {
    // The upper limit bounds the bitmaps and fits the 8 bits between the character and the bold
    // flag in the key.
    return std::clamp(pixelSize, 4, 160);
}

FontMetrics FontCache::metrics(bool bold, int pixelSize) {
    Impl::Face& f = impl_->faces[bold ? 1 : 0];
    // Without a face the whole size counts as ascent, so layout still gets a usable line height.
    if (!f.ok) return {pixelSize, 0};
    float scale = stbtt_ScaleForMappingEmToPixels(&f.info, static_cast<float>(clampSize(pixelSize)));
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&f.info, &ascent, &descent, &gap);
    // The font gives its descent as a negative number; it is turned positive here, so ascent +
    // descent is the line height.
    return {static_cast<int>(std::lround(ascent * scale)), static_cast<int>(std::lround(-descent * scale))};
}

const Glyph& FontCache::glyph(bool bold, int pixelSize, unsigned char c) {
    // Clamping before the key is built lets sizes 160 and 200 share one entry.
    pixelSize = clampSize(pixelSize);
    // Held while drawing too, so two threads cannot add the same glyph twice.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto k = Impl::key(bold, pixelSize, c);
    auto it = impl_->glyphs.find(k);
    if (it != impl_->glyphs.end()) return it->second->glyph;
    auto e = std::make_unique<Impl::Entry>();
    Impl::Face& f = impl_->faces[bold ? 1 : 0];
    if (f.ok) {
        float scale = stbtt_ScaleForMappingEmToPixels(&f.info, static_cast<float>(pixelSize));
        int cp = c; // Latin-1 bytes are their own code points
        int index = stbtt_FindGlyphIndex(&f.info, cp);
        int advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&f.info, index, &advance, &bearing);
        e->glyph.advance = advance * scale;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBitmapBox(&f.info, index, scale, scale, &x0, &y0, &x1, &y1);
        int w = x1 - x0, h = y1 - y0;
        // A space has an empty box: it keeps its advance but gets no coverage, which callers must
        // test for.
        if (w > 0 && h > 0 && w < 1024 && h < 1024) {
            e->pixels.assign(static_cast<std::size_t>(w) * h, 0);
            stbtt_MakeGlyphBitmap(&f.info, e->pixels.data(), w, h, w, scale, scale, index);
            e->glyph.width = w;
            e->glyph.height = h;
            e->glyph.left = x0;
            e->glyph.top = y0;
            e->glyph.coverage = e->pixels.data();
        }
    }
    // Taken before the move: the map receives the pointer while the entry itself stays where it
    // is, so the reference remains good.
    const Glyph& g = e->glyph;
    impl_->glyphs.emplace(k, std::move(e));
    return g;
}

int FontCache::textWidth(const char* text, bool bold, int pixelSize) {
    if (!text) return 0;
    float pen = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        pen += glyph(bold, pixelSize, *p).advance;
    // Rounded up so that the text is not measured short: advances of 6.4 and 6.4 give 13. No
    // kerning is applied. glyph() locks for each byte, so this must not be called with the mutex
    // held.
    return static_cast<int>(std::ceil(pen));
}

} // namespace gui
