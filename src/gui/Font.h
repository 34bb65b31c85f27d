#pragma once
// Text for the toolkit: the font numbers skins use, the built-in TrueType faces (compiled into the
// binary so that every machine shows the same editor) and a glyph cache. Texts are byte strings read
// as Latin-1. Any thread (the cache is locked), but drawing is a user-interface-thread matter.
#include <cstdint>

namespace gui {

// Font numbers: 0 system font, 1 to 6 normal fonts from very big to very small, 7 symbol font.
enum CFont : int {
    kSystemFont = 0,
    kNormalFontVeryBig,
    kNormalFontBig,
    kNormalFont,
    kNormalFontSmall,
    kNormalFontSmaller,
    kNormalFontVerySmall,
    kSymbolFont,
    kNumStandardFonts
};

// Text face bits; 0 is normal.
enum CTxtFace : int { kNormalFace = 0, kBoldFace = 1, kItalicFace = 2, kUnderlineFace = 4 };

enum CHoriTxtAlign : int { kLeftText = 0, kCenterText, kRightText };

// Pixel size (em height) of a font number; numbers outside 0..7 read as kNormalFont.
int fontPixelSize(int font);

// The built-in fonts' copyright and permission notice, for an about box or a licence listing.
const char* fontLicenceNotice();

// One rasterised glyph: coverage 0..255, placed relative to the pen on the baseline.
struct Glyph {
    int width = 0;
    int height = 0;
    int left = 0; // from the pen position to the bitmap's left edge
    int top = 0;  // from the baseline to the bitmap's top edge (negative: above)
    float advance = 0;
    const std::uint8_t* coverage = nullptr;
};

struct FontMetrics {
    int ascent = 0;  // above the baseline, positive
    int descent = 0; // below the baseline, positive
};

// The built-in faces: regular and bold (italic is slanted when drawn).
class FontCache {
public:
    static FontCache& instance();

    FontMetrics metrics(bool bold, int pixelSize);
    // The glyph stays valid for the life of the process.
    const Glyph& glyph(bool bold, int pixelSize, unsigned char c);
    // Width in pixels of a text as drawString lays it out.
    int textWidth(const char* text, bool bold, int pixelSize);
    // False when the built-in font could not be read (the toolkit then draws no text).
    bool available();

    // Frees the glyphs when the program ends or the plug-in is unloaded (hosts unload and load again).
    ~FontCache();
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

private:
    FontCache();
    struct Impl;
    Impl* impl_;
};

} // namespace gui
