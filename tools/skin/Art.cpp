/*
 * Draws the bitmaps of a plug-in skin: knobs, buttons, switches, fields, meters and the splash
 * picture. Each picture starts as a buffer in a flat colour. A Super then copies an area of it
 * enlarged, takes shapes in fractional picture pixels, and averages the result back in finish(),
 * which smooths the edges. Text and gradients go straight into the buffer, so they must follow the
 * finish() of a Super over the same area, or its older copy would overwrite them. Pictures with
 * several states stack them from top to bottom, one frame below the other.
 */
#include "Art.h"

#include "gui/Font.h"

#include <algorithm>
#include <cmath>

namespace skinart {

namespace {
constexpr double kPi = 3.14159265358979323846;
// Knobs sweep 270 degrees clockwise from the lower left, as the toolkit's knobs do.
constexpr double kKnobStart = 225.0;
// Angles count counter-clockwise from three o'clock, so turning a knob up subtracts: value 0
// points to 225 degrees, one half to 90 (straight up) and 1 to -45.
constexpr double kKnobRange = 270.0;
} // namespace

const Palette& palette() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const Palette p;
    return p;
}

CColor mix(CColor a, CColor b, double t) {
    // Blends one channel: 100 and 200 at t = 0.25 give 125. Keep t within 0..1, since a result
    // outside 0..255 would wrap in the cast to eight bits.
    auto m = [t](int x, int y) { return static_cast<std::uint8_t>(std::lround(x + (y - x) * t)); };
    return {m(a.red, b.red), m(a.green, b.green), m(a.blue, b.blue), 0};
}

// ---- supersampled surface ----

Super::Super(const PixelBuffer& under, int x, int y, int w, int h)
    : x_(x), y_(y), w_(w), h_(h), big_(w * kSuper, h * kSuper), context_(big_) {
    // Each pixel beneath becomes a block of kSuper by kSuper equal ones. Shapes therefore blend
    // with what is already there, and areas left undrawn come out of finish() unchanged.
    for (int j = 0; j < h * kSuper; ++j) {
        std::uint32_t* row = big_.row(j);
        for (int i = 0; i < w * kSuper; ++i) row[i] = under.pixel(x + i / kSuper, y + j / kSuper);
    }
}

// Averages each block back into one pixel. The Super keeps no link to the buffer it was made from,
// so pass the same one here.
void Super::finish(PixelBuffer& under) const {
    constexpr int n = kSuper * kSuper;
    for (int j = 0; j < h_; ++j)
        for (int i = 0; i < w_; ++i) {
            unsigned r = 0, g = 0, b = 0;
            for (int dy = 0; dy < kSuper; ++dy) {
                const std::uint32_t* row = big_.row(j * kSuper + dy) + i * kSuper;
                for (int dx = 0; dx < kSuper; ++dx) {
                    r += (row[dx] >> 16) & 0xFF;
                    g += (row[dx] >> 8) & 0xFF;
                    b += row[dx] & 0xFF;
                }
            }
            // Adding n / 2 rounds to the nearest value. With 16 samples per pixel, half of them
            // white on black, the sum is 2040, and (2040 + 8) / 16 gives 128.
            under.setPixel(x_ + i, y_ + j,
                           ((r + n / 2) / n) << 16 | ((g + n / 2) / n) << 8 | ((b + n / 2) / n));
        }
}

int Super::s(double v) const {
    // Positions snap to the enlarged grid, so a shape can be placed to 1/kSuper of a pixel.
    return static_cast<int>(std::lround(v * kSuper));
}

void Super::setColor(CColor c) {
    // Sets both colours, so a shape comes out in one colour whichever of them the context uses for
    // it.
    context_.setFillColor(c);
    context_.setFrameColor(c);
}

void Super::fillRect(double x, double y, double w, double h) {
    // Rounds the far edges rather than the width and height, so rectangles that share an edge meet
    // with neither gap nor overlap.
    context_.fillRect(gui::CRect(s(x), s(y), s(x + w), s(y + h)));
}

void Super::fillRoundRect(double x, double y, double w, double h, double radius) {
    // Limited to half the shorter side, because a larger radius would make the rectangles below
    // negative in size. At exactly half the height the ends become semicircles.
    radius = std::min({radius, w / 2, h / 2});
    if (radius <= 0) return fillRect(x, y, w, h);
    // Two crossing rectangles cover everything but the four corners, and a circle of diameter d
    // fills each of those.
    fillRect(x + radius, y, w - 2 * radius, h);
    fillRect(x, y + radius, w, h - 2 * radius);
    const double d = 2 * radius;
    for (auto [cx, cy] : {std::pair{x, y}, {x + w - d, y}, {x, y + h - d}, {x + w - d, y + h - d}})
        context_.fillEllipse(gui::CRect(s(cx), s(cy), s(cx + d), s(cy + d)));
}

void Super::roundFrame(double x, double y, double w, double h, double radius, double line, CColor border,
                       CColor inside) {
    // Fills the whole shape in the border colour, then a smaller one on top. The inner radius
    // shrinks by the line width, so the border stays equally thick round the corners. The inside
    // colour remains set afterwards; set a new one before drawing on.
    setColor(border);
    fillRoundRect(x, y, w, h, radius);
    setColor(inside);
    fillRoundRect(x + line, y + line, w - 2 * line, h - 2 * line, std::max(0.0, radius - line));
}

void Super::fillCircle(double cx, double cy, double r) {
    context_.fillEllipse(gui::CRect(s(cx - r), s(cy - r), s(cx + r), s(cy + r)));
}

void Super::fillPolygon(const std::vector<std::pair<double, double>>& points) {
    std::vector<gui::CPoint> p;
    p.reserve(points.size());
    for (auto [x, y] : points) p.push_back({s(x), s(y)});
    context_.fillPolygon(p.data(), static_cast<int>(p.size()));
}

void Super::fillArc(double cx, double cy, double outer, double inner, double a0, double a1) {
    // Takes the two angles in either order, in degrees, so the knob's arc needs no special case
    // for its direction.
    if (a1 < a0) std::swap(a0, a1);
    // An empty sweep draws nothing, as for a knob at value 0 or a bipolar one at its centre.
    if (a1 - a0 < 0.01) return;
    // One step for about 2 degrees: the knob's full 270 degrees take 135 steps, a tiny arc at
    // least 2.
    const int steps = std::max(2, static_cast<int>((a1 - a0) / 2.0));
    std::vector<std::pair<double, double>> p;
    for (int i = 0; i <= steps; ++i) {
        const double a = (a0 + (a1 - a0) * i / steps) * kPi / 180.0;
        // The sine is subtracted because y grows downwards on the screen while angles grow
        // counter-clockwise.
        p.push_back({cx + std::cos(a) * outer, cy - std::sin(a) * outer});
    }
    // Walks the inner edge backwards, so the two edges join into one closed outline instead of
    // crossing.
    for (int i = steps; i >= 0; --i) {
        const double a = (a0 + (a1 - a0) * i / steps) * kPi / 180.0;
        p.push_back({cx + std::cos(a) * inner, cy - std::sin(a) * inner});
    }
    fillPolygon(p);
}

void Super::fillStroke(double x0, double y0, double x1, double y1, double width) {
    const double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
    // A stroke of no length has no direction, and dividing by len would fail; the two caps below
    // still draw a dot.
    if (len > 0) {
        // A vector at right angles to the stroke, half its width long. From (0,0) to (10,0) with
        // width 2 it is (0,1), so the corners lie 1 above and 1 below the line.
        const double nx = -dy / len * width / 2, ny = dx / len * width / 2;
        fillPolygon({{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}});
    }
    fillCircle(x0, y0, width / 2);
    fillCircle(x1, y1, width / 2);
}

// ---- text ----

int textWidth(const char* text, int px, bool bold) {
    return gui::FontCache::instance().textWidth(text, bold, px);
}

void drawText(PixelBuffer& target, const char* text, int x, int y, int w, int h, int px, bool bold,
              CColor colour, int align, int letterSpacing) {
    gui::CDrawContext c(target);
    c.setFont(gui::kNormalFont, px, bold ? gui::kBoldFace : gui::kNormalFace);
    c.setFontColor(colour);
    if (letterSpacing == 0) {
        c.drawString(text, gui::CRect(x, y, x + w, y + h), false, align);
        return;
    }
    // Spaced capitals, one character at a time.
    int total = 0, n = 0;
    // Takes one byte as one character, so spaced text must be plain ASCII. Unspaced text has left
    // by the return above.
    for (const char* p = text; *p; ++p, ++n) {
        const char one[2] = {*p, 0};
        total += textWidth(one, px, bold);
    }
    // The spacing goes between characters only: 7 letters spaced by 6 add 36. The max keeps an
    // empty text at zero.
    total += letterSpacing * std::max(0, n - 1);
    int pen =
        align == gui::kCenterText ? x + (w - total) / 2 : (align == gui::kRightText ? x + w - total : x);
    for (const char* p = text; *p; ++p) {
        const char one[2] = {*p, 0};
        const int cw = textWidth(one, px, bold);
        // Aligned left because pen already accounts for the alignment. The rectangle is 2 pixels
        // wider than the character, but pen moves on by its measured width and the spacing only.
        c.drawString(one, gui::CRect(pen, y, pen + cw + 2, y + h), false, gui::kLeftText);
        pen += cw + letterSpacing;
    }
}

void fillGradient(PixelBuffer& target, int x, int y, int w, int h, CColor top, CColor bottom) {
    gui::CDrawContext c(target);
    for (int j = 0; j < h; ++j) {
        // Dividing by h - 1 makes the first row exactly `top` and the last exactly `bottom`. A
        // single row takes `top`, which also avoids 0 / 0.
        c.setFillColor(mix(top, bottom, h > 1 ? static_cast<double>(j) / (h - 1) : 0.0));
        c.fillRect(gui::CRect(x, y + j, x + w, y + j + 1));
    }
}

// ---- pictures ----

PixelBuffer knobStrip(int size, int frames, bool bipolar, CColor surface) {
    const Palette& p = palette();
    // Frame f starts at row f * size, from the lowest value at the top to the highest at the
    // bottom.
    PixelBuffer strip(size, size * frames, surface.pixel());
    const double c = size / 2.0;
    const double ringOuter = size * 0.49, ringInner = size * 0.405;
    const double body = size * 0.35;
    for (int f = 0; f < frames; ++f) {
        // Of 101 frames, frame 50 has v = 0.5 and an angle of 90 degrees. A strip of one frame
        // shows the lowest value.
        const double v = frames > 1 ? static_cast<double>(f) / (frames - 1) : 0.0;
        const double angle = kKnobStart - kKnobRange * v;
        Super s(strip, 0, f * size, size, size);
        // Track, then the value's arc over it.
        s.setColor(p.track);
        s.fillArc(c, c, ringOuter, ringInner, kKnobStart - kKnobRange, kKnobStart);
        s.setColor(p.accent);
        // A bipolar arc grows from twelve o'clock to either side: v = 0.75 gives 22.5 degrees, so
        // it spans 22.5 to 90. The plain arc runs from the lower left to the pointer.
        if (bipolar)
            s.fillArc(c, c, ringOuter, ringInner, std::min(90.0, angle), std::max(90.0, angle));
        else
            s.fillArc(c, c, ringOuter, ringInner, angle, kKnobStart);
        // The body: a dark edge, then a face lit from the upper left.
        s.setColor(p.knobEdge);
        // Slightly larger than the face and a little lower, so the dark rim shows more strongly at
        // the bottom.
        s.fillCircle(c, c + size * 0.015, body + size * 0.03);
        const int rings = 12;
        // Paints circles from large to small, each lighter and further up and left. The shift
        // grows more slowly than the radius shrinks, so each circle stays inside the one before
        // and the steps read as shading.
        for (int i = 0; i < rings; ++i) {
            const double t = static_cast<double>(i) / (rings - 1);
            s.setColor(mix(p.knobBody, p.knobLight, t * t));
            const double r = body * (1.0 - 0.55 * t);
            s.fillCircle(c - body * 0.18 * t, c - body * 0.22 * t, r);
        }
        // The pointer.
        const double a = angle * kPi / 180.0;
        const double r0 = body * 0.30, r1 = body * 0.86;
        s.setColor(p.pointer);
        // The pointer is at least 1.6 pixels wide, which takes effect on knobs smaller than about
        // 21 pixels.
        s.fillStroke(c + std::cos(a) * r0, c - std::sin(a) * r0, c + std::cos(a) * r1, c - std::sin(a) * r1,
                     std::max(1.6, size * 0.075));
        s.finish(strip);
    }
    return strip;
}

PixelBuffer powerButton(int size, CColor surface) {
    const Palette& p = palette();
    // The off state is on top and the on state below it.
    PixelBuffer b(size, size * 2, surface.pixel());
    for (int on = 0; on < 2; ++on) {
        Super s(b, 0, on * size, size, size);
        const double c = size / 2.0;
        s.setColor(p.fieldBorder);
        // Discs drawn one over the other, each smaller, so what stays visible of the first is a
        // ring as border.
        s.fillCircle(c, c, size * 0.46);
        s.setColor(p.field);
        s.fillCircle(c, c, size * 0.40);
        if (on) {
            s.setColor(p.accentDim);
            s.fillCircle(c, c, size * 0.34);
        }
        s.setColor(on ? p.accent : p.dim);
        s.fillCircle(c, c, size * (on ? 0.24 : 0.18));
        s.finish(b);
    }
    return b;
}

PixelBuffer pillButton(int w, int h, const char* text, int px, CColor surface) {
    const Palette& p = palette();
    PixelBuffer b(w, h * 2, surface.pixel());
    for (int on = 0; on < 2; ++on) {
        Super s(b, 0, on * h, w, h);
        s.roundFrame(0.5, 0.5, w - 1, h - 1, (h - 1) / 2.0, std::max(1.0, h / 14.0),
                     on ? p.accent : p.fieldBorder, on ? p.accentDim : p.field);
        const double r = h * 0.17;
        s.setColor(on ? p.accent : p.dim);
        s.fillCircle(h * 0.55, h / 2.0, r);
        s.finish(b);
        // Drawn after finish(), which would otherwise wipe it. The lamp ends at 0.72 h, so the
        // text box starts at 0.9 h and stops 0.2 h before the right edge.
        drawText(b, text, static_cast<int>(h * 0.9), on * h, w - static_cast<int>(h * 1.1), h, px, true,
                 on ? p.title : p.label, gui::kCenterText);
    }
    return b;
}

PixelBuffer segments(int w, int h, const std::vector<std::string>& words, int px, CColor surface) {
    const Palette& p = palette();
    const int n = static_cast<int>(words.size());
    // One frame per word, with word k lit in frame k. An empty list skips the loop and with it the
    // division by n.
    PixelBuffer b(w, h * n, surface.pixel());
    const double line = std::max(1.0, h / 16.0);
    for (int k = 0; k < n; ++k) {
        Super s(b, 0, k * h, w, h);
        s.roundFrame(0.5, 0.5, w - 1, h - 1, h * 0.3, line, p.fieldBorder, p.field);
        // The width inside the border, shared equally: w = 121 with a line of 1 and 3 words gives
        // 118 / 3, about 39.3. Positions stay fractional until drawn, so no error builds up along
        // the row.
        const double seg = (w - 1.0 - 2 * line) / n;
        // The chosen segment lit; thin separators between the others.
        s.setColor(p.accent);
        const double inset = line * 1.5;
        s.fillRoundRect(0.5 + line + seg * k + inset, 0.5 + inset, seg - 2 * inset, h - 1 - 2 * inset,
                        h * 0.22);
        s.setColor(p.fieldBorder);
        // Separator i stands between segments i - 1 and i, so i = k and i = k + 1 are the two
        // sides of the lit segment and are left out.
        for (int i = 1; i < n; ++i)
            if (i != k && i != k + 1) s.fillRect(0.5 + line + seg * i - line / 2, h * 0.25, line, h * 0.5);
        s.finish(b);
        for (int i = 0; i < n; ++i) {
            const int x = static_cast<int>(std::lround(0.5 + line + seg * i));
            drawText(b, words[static_cast<std::size_t>(i)].c_str(), x, k * h, static_cast<int>(seg), h, px,
                     true, i == k ? p.window : p.label, gui::kCenterText);
        }
    }
    return b;
}

PixelBuffer menuField(int w, int h, bool pressed, CColor surface) {
    const Palette& p = palette();
    PixelBuffer b(w, h, surface.pixel());
    Super s(b, 0, 0, w, h);
    s.roundFrame(0.5, 0.5, w - 1, h - 1, h * 0.25, std::max(1.0, h / 16.0),
                 pressed ? p.accent : p.fieldBorder, pressed ? mix(p.field, p.panelHeader, 0.6) : p.field);
    // A small arrow pointing down at the right.
    const double ax = w - h * 0.45, ay = h * 0.5, r = h * 0.16;
    s.setColor(pressed ? p.accent : p.label);
    // Two corners above and the tip below. At h = 20, r is 3.2, which makes the arrow 8 pixels
    // wide and a little under 5 high.
    s.fillPolygon({{ax - r * 1.25, ay - r * 0.6}, {ax + r * 1.25, ay - r * 0.6}, {ax, ay + r * 0.85}});
    s.finish(b);
    return b;
}

PixelBuffer screen(int w, int h, CColor surface) {
    const Palette& p = palette();
    PixelBuffer b(w, h, surface.pixel());
    Super s(b, 0, 0, w, h);
    s.roundFrame(0.5, 0.5, w - 1, h - 1, h * 0.2, std::max(1.0, h / 20.0), p.fieldBorder, p.screen);
    s.finish(b);
    return b;
}

PixelBuffer meterBar(int w, int h, int leds, bool lit, CColor surface) {
    const Palette& p = palette();
    PixelBuffer b(w, h, surface.pixel());
    Super s(b, 0, 0, w, h);
    // Each LED gives up half the gap on either side: 200 pixels for 20 LEDs make cells of 10, gaps
    // of 2.2 and LEDs 7.8 wide. leds must be above zero.
    const double cell = static_cast<double>(w) / leds, gap = std::max(1.0, cell * 0.22);
    for (int i = 0; i < leds; ++i) {
        const double t = leds > 1 ? static_cast<double>(i) / (leds - 1) : 0.0;
        // Green through amber to red near the top, as level meters read.
        const CColor green{92, 200, 120, 0}, amber = p.accent, red{232, 76, 61, 0};
        // The green part moves only 35% of the way to amber before the colour jumps. Of 20 LEDs
        // the first 14 are greenish, the next 3 amber and the last 3 red.
        CColor c = t < 0.7 ? mix(green, amber, t / 0.7 * 0.35) : (t < 0.88 ? amber : red);
        // Only the colour depends on `lit`, so a lit and an unlit bar of the same size match LED
        // for LED.
        if (!lit) c = mix(p.track, c, 0.26);
        s.setColor(c);
        s.fillRoundRect(i * cell + gap / 2, 0.5, cell - gap, h - 1, std::min(cell, h * 1.0) * 0.2);
    }
    s.finish(b);
    return b;
}

PixelBuffer splash(int w, int h, double scale) {
    const Palette& p = palette();
    PixelBuffer b(w, h, p.window.pixel());
    {
        Super s(b, 0, 0, w, h);
        s.roundFrame(0.5, 0.5, w - 1, h - 1, 2.5 * scale, 1.5 * scale, p.accent, p.window);
        s.finish(b);
    }
    const int inset = static_cast<int>(4 * scale);
    // Painted once the frame is finished, and inset so that the frame stays visible around it.
    fillGradient(b, inset, inset, w - 2 * inset, h - 2 * inset, mix(p.panelHeader, p.window, 0.2), p.window);
    {
        // Thin rings behind the name, like a speaker cone seen from the front.
        Super s(b, inset, inset, w - 2 * inset, h - 2 * inset);
        // A Super counts from its own corner, so the inset is taken off positions measured in the
        // whole picture.
        const double cx = w * 0.5 - inset, cy = h * 0.40 - inset;
        for (int i = 0; i < 6; ++i) {
            const double r = h * (0.16 + 0.075 * i);
            // The rings fade outwards, from 30% accent at the innermost to 7.5% at the sixth.
            s.setColor(mix(p.window, p.accent, 0.30 - 0.045 * i));
            s.fillArc(cx, cy, r + std::max(1.0, scale), r, 0, 360);
        }
        s.setColor(p.accent);
        s.fillRect(w * 0.5 - 40 * scale - inset, h * 0.585 - inset, 80 * scale, 2 * scale);
        s.finish(b);
    }
    const int big = static_cast<int>(34 * scale), small = static_cast<int>(11 * scale);
    // The box is 1.5 times the letter size high and starts 0.75 times above 0.40 h, which centres
    // it on the rings.
    drawText(b, "BRONDEL", 0, static_cast<int>(h * 0.40 - big * 0.75), w, static_cast<int>(big * 1.5), big,
             true, p.title, gui::kCenterText, static_cast<int>(6 * scale));
    drawText(b, "BASS INSTRUMENT", 0, static_cast<int>(h * 0.62), w, static_cast<int>(small * 1.6), small,
             true, p.accent, gui::kCenterText, static_cast<int>(3 * scale));
    drawText(b, "Quarrow & Vestrin", 0, static_cast<int>(h * 0.71), w, static_cast<int>(small * 1.6), small,
             false, p.label, gui::kCenterText);
    drawText(b, "Text set in DejaVu Sans (Bitstream Vera licence)", 0, static_cast<int>(h * 0.78), w,
             static_cast<int>(small * 1.4), static_cast<int>(9 * scale), false, p.dim, gui::kCenterText);
    return b;
}

} // namespace skinart
