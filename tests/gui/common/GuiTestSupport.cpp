/*
 * Writes pixel buffers as PNG files, builds BMP files byte by byte, measures drawn areas, and
 * fills frames with controls for the toolkit's tests. The PNG writer is compiled into this file as
 * static functions. DemoBitmaps draws its pictures in code and holds one count on each until it is
 * destroyed; the frame builders hand those pictures to the controls they create. Image sizes,
 * strip heights and slider ranges are plain numbers repeated between the drawing code and the
 * builders, so a change to one must be carried to the other.
 */
#include "GuiTestSupport.h"

#include "support/TempDir.h"

#include <cmath>
#include <cstring>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

using namespace gui;

namespace guitest {

bool savePng(const PixelBuffer& image, const std::string& path) {
    // Leaves before rgb.data() and the index arithmetic would have to deal with a buffer of no
    // pixels.
    if (image.empty()) return false;
    // The cast comes first so that the whole product is computed in size_t and not in int.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(image.width()) * image.height() * 3);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // A pixel is 0x00RRGGBB and the PNG wants R, G, B bytes: 0x00FF8040 becomes 255, 128,
            // 64. The top byte is dropped.
            std::uint32_t p = image.row(y)[x];
            unsigned char* o = &rgb[(static_cast<std::size_t>(y) * image.width() + x) * 3];
            o[0] = static_cast<unsigned char>(p >> 16);
            o[1] = static_cast<unsigned char>(p >> 8);
            o[2] = static_cast<unsigned char>(p);
        }
    // The last argument is the distance between rows in bytes; rgb has no padding, so it is width
    // * 3. The writer returns 0 on failure.
    return stbi_write_png(path.c_str(), image.width(), image.height(), 3, rgb.data(), image.width() * 3) != 0;
}

std::string outputPath(const std::string& fileName) {
    return (testsupport::testOutputFolder() / fileName).string();
}

namespace {
// Appends the low byte first, as BMP needs, whatever the byte order of the host: 0x1234 gives 34
// 12. Bits above the low 16 are dropped.
void put16(std::vector<unsigned char>& v, std::uint32_t x) {
    v.push_back(static_cast<unsigned char>(x));
    v.push_back(static_cast<unsigned char>(x >> 8));
}
void put32(std::vector<unsigned char>& v, std::uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
} // namespace

// Emits the 14-byte file header, the 40-byte info header, the palette and then the rows, in file
// order, since the helpers only append. `pixels` must hold at least width * height entries;
// nothing here checks that, nor that the palette covers the indices used.
std::vector<unsigned char> makeBmp(int width, int height, int bpp, const std::vector<std::uint32_t>& pixels,
                                   bool topDown, const std::vector<std::uint32_t>& palette) {
    // Rows are padded to a multiple of 4 bytes. Five pixels at 24 bpp are 120 bits: (120 + 31) /
    // 32 = 4 words, so 16 bytes, of which 15 carry colour.
    const std::size_t stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
    const std::uint32_t paletteBytes = bpp <= 8 ? static_cast<std::uint32_t>(palette.size() * 4) : 0;
    // Where the pixel rows begin; a palette of 16 colours gives 14 + 40 + 64 = 118.
    const std::uint32_t offset = 14 + 40 + paletteBytes;
    std::vector<unsigned char> f;
    f.push_back('B');
    f.push_back('M');
    put32(f, offset + static_cast<std::uint32_t>(stride * height));
    put32(f, 0);
    put32(f, offset);
    put32(f, 40);
    put32(f, static_cast<std::uint32_t>(width));
    // A negative height, stored as its two's complement bits, tells a reader that the first row in
    // the file is the top one.
    put32(f, static_cast<std::uint32_t>(topDown ? -height : height));
    put16(f, 1);
    put16(f, static_cast<std::uint32_t>(bpp));
    put32(f, 0); // BI_RGB
    put32(f, static_cast<std::uint32_t>(stride * height));
    // Horizontal and vertical resolution in pixels per metre, about 72 per inch.
    put32(f, 2835);
    put32(f, 2835);
    put32(f, bpp <= 8 ? static_cast<std::uint32_t>(palette.size()) : 0);
    put32(f, 0);
    if (bpp <= 8)
        for (std::uint32_t c : palette) put32(f, c & 0xFFFFFF); // B, G, R, 0
    for (int r = 0; r < height; ++r) {
        // `pixels` runs top to bottom, so a bottom-up file of 3 rows takes y = 2, 1, 0.
        const int y = topDown ? r : height - 1 - r;
        // Starting from zeros sets the padding bytes and lets the 1 and 4 bpp cases build their
        // bytes with |=.
        std::vector<unsigned char> row(stride, 0);
        for (int x = 0; x < width; ++x) {
            std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
            switch (bpp) {
            case 1:
                // The leftmost pixel sits in the highest bit: x = 10 goes to byte 1, shifted left
                // by 5.
                row[x >> 3] |= static_cast<unsigned char>((p & 1) << (7 - (x & 7)));
                break;
            case 4:
                // Even x takes the high half of the byte and odd x the low half, so x = 3 lands in
                // the low half of byte 1.
                row[x >> 1] |= static_cast<unsigned char>((p & 15) << ((x & 1) ? 0 : 4));
                break;
            case 8:
                row[x] = static_cast<unsigned char>(p);
                break;
            case 24:
                row[3 * x] = static_cast<unsigned char>(p);
                row[3 * x + 1] = static_cast<unsigned char>(p >> 8);
                row[3 * x + 2] = static_cast<unsigned char>(p >> 16);
                break;
            case 32:
                // Copies the value in the host's byte order, which on a little-endian machine is
                // B, G, R and then the top byte. That top byte is kept as given, unlike in the
                // palette.
                std::memcpy(&row[4 * x], &p, 4);
                break;
            }
        }
        f.insert(f.end(), row.begin(), row.end());
    }
    return f;
}

// Scans every pixel of the clipped area. The box is half-open: a single differing pixel at (5, 7)
// gives (5, 7, 6, 8).
CRect inkBox(const PixelBuffer& image, const CRect& area, std::uint32_t background) {
    CRect box;
    bool any = false;
    CRect a = area;
    // Clipping to the image keeps row(y)[x] inside the buffer when `area` reaches past an edge.
    a.bound(image.bounds());
    for (int y = a.top; y < a.bottom; ++y)
        for (int x = a.left; x < a.right; ++x) {
            // Only the 24 colour bits count; a difference in the top byte is not ink.
            if ((image.row(y)[x] & 0xFFFFFF) == (background & 0xFFFFFF)) continue;
            // The first hit sets the box outright, so the default rectangle never takes part in a
            // union.
            if (!any)
                box = CRect(x, y, x + 1, y + 1);
            else
                box.unite(CRect(x, y, x + 1, y + 1));
            any = true;
        }
    return box;
}

// ---- demo bitmaps ----

namespace {
CBitmap* make(int w, int h, CColor fill) {
    return new CBitmap(w, h, fill);
}

// Draws image `index` of a vertical strip, `index * size` rows down. What lies outside the ellipse
// keeps the strip's fill colour.
void knobImage(CBitmap& strip, int index, int count, int size) {
    CDrawContext c(strip.pixels());
    const CRect r = CRect::fromSize(0, index * size, size, size);
    CRect face = r;
    face.inset(3, 3);
    c.setFillColor({70, 74, 84, 0});
    c.fillEllipse(face);
    c.setFrameColor({20, 20, 24, 0});
    c.setLineWidth(2);
    c.drawEllipse(face);
    // Runs from 0 for the first image to 1 for the last; a strip of one image would otherwise
    // divide by zero.
    const float v = count > 1 ? static_cast<float>(index) / (count - 1) : 0;
    // The pointer turns clockwise from 225 degrees (lower left) through 90 (straight up) to -45
    // (lower right). Image 15 of 31 has v = 0.5, so at size 40 its line goes from (20, 620) to
    // (20, 607).
    const float a = 1.25f * 3.14159265f - v * 1.5f * 3.14159265f;
    const CPoint centre(r.left + size / 2, r.top + size / 2);
    const CPoint tip(centre.x + static_cast<int>(std::lround(std::cos(a) * (size / 2 - 7))),
                     centre.y - static_cast<int>(std::lround(std::sin(a) * (size / 2 - 7))));
    // The sine was subtracted above because y grows downwards in the bitmap.
    c.setFrameColor({255, 200, 60, 0});
    c.drawLine(centre, tip);
}
} // namespace

DemoBitmaps::DemoBitmaps() {
    background = make(900, 600, {30, 34, 44, 0});
    {
        CDrawContext c(background->pixels());
        // The last row reaches 59, 67, 97, so the casts to 8 bits lose nothing.
        for (int y = 0; y < 600; ++y) { // a gentle vertical gradient
            c.setFrameColor({static_cast<std::uint8_t>(30 + y / 20), static_cast<std::uint8_t>(34 + y / 18),
                             static_cast<std::uint8_t>(48 + y / 12), 0});
            c.drawLine({0, y}, {899, y});
        }
        c.setFrameColor({70, 80, 100, 0});
        for (int x = 0; x < 900; x += 100) c.drawLine({x, 0}, {x, 599});
        c.setFont(kNormalFontBig, 0, kBoldFace);
        c.setFontColor({220, 225, 235, 0});
        c.drawString("Toolkit test frame", CRect(0, 8, 900, 32), false, kCenterText);
    }
    // Holds 31 images of 40 rows; the CAnimKnob calls below pass the same 31 and 40.
    knobStrip = make(40, 40 * 31, kTransparentCColor);
    for (int i = 0; i < 31; ++i) knobImage(*knobStrip, i, 31, 40);
    knobHandle = make(8, 8, kTransparentCColor);
    {
        CDrawContext c(knobHandle->pixels());
        c.setFillColor({255, 90, 40, 0});
        c.fillEllipse(CRect(0, 0, 8, 8));
    }
    sliderHandle = make(12, 20, {200, 200, 210, 0});
    {
        CDrawContext c(sliderHandle->pixels());
        c.setFrameColor({40, 40, 40, 0});
        c.drawRect(CRect(0, 0, 12, 20));
        c.drawLine({6, 3}, {6, 16});
    }
    // Stacks two images of h rows, off above on. The bitmap is created in the off colour, so only
    // the lower half needs filling. The caller receives the count.
    auto twoStates = [](int w, int h, CColor off, CColor on, const char* t0, const char* t1) {
        CBitmap* b = make(w, 2 * h, off);
        CDrawContext c(b->pixels());
        c.setFillColor(on);
        c.fillRect(CRect(0, h, w, 2 * h));
        c.setFrameColor(kBlackCColor);
        c.drawRect(CRect(0, 0, w, h));
        c.drawRect(CRect(0, h, w, 2 * h));
        c.setFont(kNormalFontSmall);
        c.setFontColor(kWhiteCColor);
        c.drawString(t0, CRect(0, 0, w, h));
        c.drawString(t1, CRect(0, h, w, 2 * h));
        return b;
    };
    onOff = twoStates(40, 20, {60, 60, 60, 0}, {40, 160, 60, 0}, "OFF", "ON");
    kick = twoStates(40, 20, {90, 60, 60, 0}, {220, 80, 80, 0}, "kick", "KICK");
    switch3 = make(48, 60, {50, 50, 70, 0});
    {
        CDrawContext c(switch3->pixels());
        const char* names[3] = {"LP", "BP", "HP"};
        for (int i = 0; i < 3; ++i) {
            c.setFillColor({50, 50, 70, 0});
            c.fillRect(CRect(0, i * 20, 48, i * 20 + 20));
            c.setFillColor({230, 190, 60, 0});
            // The marker fills the bottom 4 rows of its image and moves 16 pixels per state, so
            // three of them span the width of 48. For i = 2 it covers x 32 to 48, y 56 to 60.
            c.fillRect(CRect(i * 16, i * 20 + 16, i * 16 + 16, i * 20 + 20));
            c.setFontColor(kWhiteCColor);
            c.setFont(kNormalFontSmall);
            c.drawString(names[i], CRect(0, i * 20, 48, i * 20 + 16));
        }
    }
    vuOn = make(20, 120, {40, 220, 80, 0});
    vuOff = make(20, 120, {20, 50, 30, 0});
    for (CBitmap* b : {vuOn, vuOff}) {
        CDrawContext c(b->pixels());
        c.setFrameColor(kBlackCColor);
        // A line every 10 rows splits the 120 rows into 12 segments, matching the 12 given to
        // CVuMeter in buildDemoFrame.
        for (int y = 0; y < 120; y += 10) c.drawLine({0, y}, {19, y});
    }
    splash = make(300, 200, {240, 236, 220, 0});
    {
        CDrawContext c(splash->pixels());
        c.setFrameColor({120, 60, 20, 0});
        c.setLineWidth(3);
        c.drawRect(CRect(0, 0, 300, 200));
        c.setFontColor({60, 30, 10, 0});
        c.setFont(kNormalFontVeryBig, 0, kBoldFace | kItalicFace);
        c.drawString("About", CRect(0, 40, 300, 80));
        c.setFont(kNormalFont, 0, kUnderlineFace);
        c.drawString("Click anywhere to close", CRect(0, 120, 300, 150));
    }
}

// Gives back the one count each bitmap was created with, so code that uses the struct must not
// forget its members as well.
DemoBitmaps::~DemoBitmaps() {
    for (CBitmap* b :
         {background, knobStrip, knobHandle, sliderHandle, onOff, switch3, kick, vuOn, vuOff, splash})
        if (b) b->forget();
}

namespace {
void labelText(float, char* text, void* user) {
    // strncpy writes no terminator when the text has 255 characters or more, hence the next line.
    // It also pads short text with zeros, so `text` must have room for 256 bytes.
    std::strncpy(text, static_cast<const char*>(user), 255);
    text[255] = 0;
}

CParamDisplay* label(CFrame& frame, const CRect& r, const char* text) {
    auto* d = new CParamDisplay(r, nullptr, kNoFrame);
    d->setTransparency(true);
    d->setFont(kNormalFontSmaller);
    d->setFontColor({200, 205, 215, 0});
    // The display gets the pointer itself as user data, so `text` must stay valid for as long as
    // the display may draw; the callers here pass string literals. labelText only reads through
    // it, which makes the const_cast harmless.
    d->setStringConvert(labelText, const_cast<char*>(text));
    d->setMouseEnabled(false);
    frame.addView(d);
    return d;
}
} // namespace

// Positions are frame coordinates. Controls that take the background bitmap also get their own top
// left corner as the offset into it, so the patch they use lines up with the frame's background;
// moving such a control means changing both.
void buildDemoFrame(CFrame& frame, const DemoBitmaps& b, CControlListener* listener) {
    frame.setBackground(b.background);
    const CRect k = kDemoKnobRect;
    auto* knob = new CKnob(k, listener, kTagKnob, b.background, b.knobHandle, k.topLeft());
    knob->setValue(0.25f);
    frame.addView(knob);
    label(frame, CRect(k.left - 10, k.bottom, k.right + 10, k.bottom + 14), "knob");
    // No handle bitmap and no listener, so its edits reach no one; tag 100 stays clear of the
    // DemoTag values 1 to 12.
    auto* lineKnob =
        new CKnob(CRect::fromSize(120, 60, 40, 40), nullptr, 100, b.background, nullptr, {120, 60});
    lineKnob->setValue(0.75f);
    frame.addView(lineKnob);
    label(frame, CRect(110, 100, 170, 114), "line knob");
    auto* anim = new CAnimKnob(CRect::fromSize(200, 60, 40, 40), listener, kTagAnimKnob, 31, 40, b.knobStrip);
    anim->setTransparency(true);
    anim->setValue(0.5f);
    frame.addView(anim);
    label(frame, CRect(190, 100, 250, 114), "anim knob");

    // The range is that of the handle's left edge: 300 to 488, since a handle 12 pixels wide at
    // 488 ends at 500, the control's right edge.
    auto* hs = new CSlider(CRect::fromSize(300, 70, 200, 20), listener, kTagHSlider, 300, 300 + 200 - 12,
                           b.sliderHandle, b.background, {300, 70}, kHorizontal | kLeft);
    hs->setValue(0.3f);
    frame.addView(hs);
    label(frame, CRect(300, 90, 500, 104), "horizontal slider");
    // The same sum downwards: 40 to 148, for a handle 12 rows high. The handle is null here and
    // set afterwards, so setHandle is used too.
    auto* vs = new CSlider(CRect::fromSize(560, 40, 20, 120), listener, kTagVSlider, 40, 40 + 120 - 12,
                           nullptr, b.background, {560, 40}, kVertical | kBottom);
    CBitmap* vHandle = new CBitmap(20, 12, {200, 200, 210, 0});
    vs->setHandle(vHandle);
    // Drops the count from new; this relies on setHandle having taken one of its own.
    vHandle->forget();
    vs->setValue(0.7f);
    frame.addView(vs);
    label(frame, CRect(540, 160, 600, 174), "v slider");

    auto* onoff = new COnOffButton(CRect::fromSize(40, 160, 40, 20), listener, kTagOnOff, b.onOff);
    onoff->setValue(1.0f);
    frame.addView(onoff);
    label(frame, CRect(30, 180, 90, 194), "on/off");
    frame.addView(
        new CVerticalSwitch(CRect::fromSize(120, 160, 48, 20), listener, kTagVSwitch, 3, 20, 3, b.switch3));
    label(frame, CRect(110, 180, 180, 194), "v switch");
    auto* hsw =
        new CHorizontalSwitch(CRect::fromSize(200, 160, 48, 20), listener, kTagHSwitch, 3, 20, 3, b.switch3);
    hsw->setValue(1.0f);
    frame.addView(hsw);
    label(frame, CRect(190, 180, 260, 194), "h switch");
    auto* kick = new CKickButton(CRect::fromSize(300, 160, 40, 20), listener, kTagKick, 20, b.kick);
    kick->setTransparency(true);
    frame.addView(kick);
    label(frame, CRect(290, 180, 350, 194), "kick");

    auto* menu = new COptionMenu(CRect(400, 160, 540, 180), listener, kTagMenu);
    for (const char* e : {"Sine", "Saw", "Square", "-", "Noise"}) menu->addEntry(e);
    menu->setCurrent(1);
    menu->setBackColor({20, 24, 32, 0});
    menu->setFrameColor({120, 130, 150, 0});
    frame.addView(menu);
    label(frame, CRect(400, 180, 540, 194), "option menu");

    auto* display = new CParamDisplay(CRect(40, 240, 240, 264));
    display->setTag(kTagDisplay);
    display->setValue(0.42f);
    display->setFont(kNormalFontBig);
    display->setTxtFace(kBoldFace);
    display->setHoriAlign(kRightText);
    display->setFontColor({255, 230, 120, 0});
    display->setBackColor({10, 10, 14, 0});
    display->setFrameColor({200, 200, 200, 0});
    frame.addView(display);
    auto* shadow = new CParamDisplay(CRect(260, 240, 460, 264), nullptr, kShadowText | k3DIn);
    shadow->setValue(0.5f);
    shadow->setShadowColor({0, 0, 0, 0});
    shadow->setBackColor({80, 90, 110, 0});
    shadow->setFrameColor({30, 30, 30, 0});
    shadow->setHoriAlign(kLeftText);
    shadow->setTxtFace(kItalicFace | kUnderlineFace);
    frame.addView(shadow);
    auto* clear = new CParamDisplay(CRect(480, 240, 680, 264), nullptr, kNoFrame);
    clear->setTransparency(true);
    clear->setValue(0.99f);
    frame.addView(clear);
    label(frame, CRect(40, 264, 680, 278),
          "parameter displays: bold right / shadow bevel italic / transparent");

    auto* vu = new CVuMeter(CRect::fromSize(620, 40, 20, 120), b.vuOn, b.vuOff, 12, kVertical);
    vu->setTag(kTagVu);
    vu->setValue(0.6f);
    frame.addView(vu);
    label(frame, CRect(608, 160, 660, 174), "vu meter");

    // The small rectangle is the area in the frame; the second, 300 x 200 pixels, has the size of
    // the splash bitmap.
    auto* splash =
        new CSplashScreen(CRect(700, 40, 760, 80), listener, kTagSplash, b.splash, CRect(300, 200, 600, 400));
    frame.addView(splash);
    label(frame, CRect(690, 80, 770, 94), "splash area");
}

// Lays the controls out row by row, ten to a row, with the five kinds taking turns; each control's
// index is its tag. As 10 is a multiple of 5, a column holds one kind only.
void buildBusyFrame(CFrame& frame, const DemoBitmaps& b, CControlListener* listener, int count) {
    frame.setBackground(b.background);
    const int columns = 10;
    for (int i = 0; i < count; ++i) {
        // Control 23 sits in column 3 of row 2, at x = 274, y = 150. The last column ends at 882
        // at most, inside the 900-pixel background, but controls from index 100 on start at y =
        // 590 and run past its 600 rows.
        const int x = 10 + (i % columns) * 88, y = 40 + (i / columns) * 55;
        CView* v = nullptr;
        switch (i % 5) {
        case 0:
            v = new CKnob(CRect::fromSize(x, y, 40, 40), listener, i, b.background, b.knobHandle, {x, y});
            break;
        case 1:
            v = new CAnimKnob(CRect::fromSize(x, y, 40, 40), listener, i, 31, 40, b.knobStrip);
            break;
        case 2:
            // x + 68 is the width of 80 less the handle's 12.
            v = new CSlider(CRect::fromSize(x, y, 80, 20), listener, i, x, x + 68, b.sliderHandle,
                            b.background, {x, y}, kHorizontal | kLeft);
            break;
        case 3: {
            auto* d = new CParamDisplay(CRect::fromSize(x, y, 80, 20));
            d->setTag(i);
            v = d;
            break;
        }
        default:
            v = new COnOffButton(CRect::fromSize(x, y, 40, 20), listener, i, b.onOff);
            break;
        }
        // The cast holds because each case creates a CControl; a plain CView added to the switch
        // would break it. Values step through 0, 0.1 to 1.0, and as 11 and 5 share no factor, 55
        // controls give every kind all eleven values.
        static_cast<CControl*>(v)->setValue(static_cast<float>(i % 11) / 10.0f);
        frame.addView(v);
    }
}

} // namespace guitest
