#pragma once
// The factory skin's pictures, drawn with the view toolkit's own renderer. Shapes are drawn at four
// times the size and averaged down, so that their edges come out smooth although the renderer draws
// hard ones; text is drawn at the final size by the toolkit's font rasteriser, which smooths its own.
#include "gui/DrawContext.h"
#include "gui/PixelBuffer.h"

#include <string>
#include <vector>

namespace skinart {

using gui::CColor;
using gui::PixelBuffer;

// The palette every picture of the skin shares.
struct Palette {
    CColor window{19, 21, 25, 0};
    CColor topBar{27, 30, 36, 0};
    CColor topBarLine{44, 49, 57, 0};
    CColor panel{34, 38, 45, 0};
    CColor panelHeader{40, 45, 53, 0};
    CColor panelBorder{50, 56, 66, 0};
    CColor title{226, 230, 236, 0};
    CColor label{150, 159, 171, 0};
    CColor dim{92, 100, 112, 0};
    CColor accent{242, 163, 58, 0};
    CColor accentDim{110, 76, 32, 0};
    CColor track{17, 19, 23, 0};
    CColor knobEdge{24, 27, 32, 0};
    CColor knobBody{52, 57, 66, 0};
    CColor knobLight{74, 80, 91, 0};
    CColor pointer{238, 240, 243, 0};
    CColor field{22, 25, 30, 0};
    CColor fieldBorder{58, 64, 75, 0};
    CColor screen{14, 17, 20, 0};
    CColor screenText{242, 163, 58, 0};
};
const Palette& palette();

CColor mix(CColor a, CColor b, double t);

// A drawing surface in the picture's own units, backed by a buffer `kSuper` times larger that starts
// as an enlarged copy of the part of `under` it covers. `finish` averages it back into `under`.
class Super {
public:
    static constexpr int kSuper = 4;
    Super(const PixelBuffer& under, int x, int y, int w, int h);
    void finish(PixelBuffer& under) const;

    void setColor(CColor c);
    void fillRect(double x, double y, double w, double h);
    void fillRoundRect(double x, double y, double w, double h, double radius);
    // A rounded frame of `line` width around the inside of the rectangle, filled with `inside`.
    void roundFrame(double x, double y, double w, double h, double radius, double line, CColor border,
                    CColor inside);
    void fillCircle(double cx, double cy, double r);
    // The ring between two radii from angle a0 to a1 (degrees, counter-clockwise from the right).
    void fillArc(double cx, double cy, double outer, double inner, double a0, double a1);
    // A thick line with round ends.
    void fillStroke(double x0, double y0, double x1, double y1, double width);
    void fillPolygon(const std::vector<std::pair<double, double>>& points);

private:
    int s(double v) const;
    int x_, y_, w_, h_;
    PixelBuffer big_;
    gui::CDrawContext context_;
};

// Text at the final size. `px` is the pixel size; answers the width drawn.
int textWidth(const char* text, int px, bool bold);
void drawText(PixelBuffer& target, const char* text, int x, int y, int w, int h, int px, bool bold,
              CColor colour, int align /* gui::CHoriTxtAlign */, int letterSpacing = 0);

// Vertical gradient fill of a rectangle.
void fillGradient(PixelBuffer& target, int x, int y, int w, int h, CColor top, CColor bottom);

// ---- the pictures, all sizes in pixels of the final picture ----

// A knob strip of `frames` images, each `size` square, for values 0 .. 1 from the top; the value arc
// starts at the minimum, or at the top for a `bipolar` knob.
PixelBuffer knobStrip(int size, int frames, bool bipolar, CColor surface);
// Two images, off above on: a round light for section switches.
PixelBuffer powerButton(int size, CColor surface);
// Two images, off above on: a pill with a light and a word.
PixelBuffer pillButton(int w, int h, const char* text, int px, CColor surface);
// One image per position: segments with their words, the chosen one lit.
PixelBuffer segments(int w, int h, const std::vector<std::string>& words, int px, CColor surface);
// A menu field with a small arrow at the right (brighter when `pressed`).
PixelBuffer menuField(int w, int h, bool pressed, CColor surface);
// A dark screen for value displays.
PixelBuffer screen(int w, int h, CColor surface);
// A horizontal LED bar, lit or unlit.
PixelBuffer meterBar(int w, int h, int leds, bool lit, CColor surface);
// The about picture.
PixelBuffer splash(int w, int h, double scale);

} // namespace skinart
