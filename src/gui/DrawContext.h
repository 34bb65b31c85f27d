#pragma once
// Drawing: a software renderer into a PixelBuffer. Coordinates given to a context are frame
// coordinates; the context maps them through its origin (an offscreen of a control's size has its own
// origin at (0, 0)) and clips to its clip rectangle. User-interface thread.
#include "gui/Font.h"
#include "gui/Geometry.h"
#include "gui/PixelBuffer.h"

namespace gui {

class CBitmap;
class CFrame;

enum CDrawMode : int { kCopyMode = 0, kOrMode, kXorMode };

class CDrawContext {
public:
    // Draws into `target`, whose pixel (0, 0) stands for the coordinate `origin`. The clip starts as
    // the whole target. The frame, when given, answers mouse queries for code that asks the context.
    CDrawContext(PixelBuffer& target, CPoint origin = {}, CFrame* frame = nullptr);
    virtual ~CDrawContext() = default;
    CDrawContext(const CDrawContext&) = delete;
    CDrawContext& operator=(const CDrawContext&) = delete;

    // ---- state ----
    void setFrameColor(CColor c) { frameColor_ = c; }
    CColor getFrameColor() const { return frameColor_; }
    void setFillColor(CColor c) { fillColor_ = c; }
    CColor getFillColor() const { return fillColor_; }
    void setFontColor(CColor c) { fontColor_ = c; }
    CColor getFontColor() const { return fontColor_; }
    // A font number (CFont); size 0 takes the number's own size; face bits of CTxtFace.
    void setFont(int font, int size = 0, int face = kNormalFace);
    int getFont() const { return font_; }
    int getFontSize() const { return fontSize_; }
    int getFontFace() const { return fontFace_; }
    void setLineWidth(int width) { lineWidth_ = width < 1 ? 1 : width; }
    int getLineWidth() const { return lineWidth_; }
    // Xor inverts the target's pixels where lines and rectangles go (for rubber-band marks).
    void setDrawMode(CDrawMode mode) { mode_ = mode; }
    CDrawMode getDrawMode() const { return mode_; }

    // The clip, in frame coordinates; always kept within the target.
    void setClipRect(const CRect& clip);
    CRect getClipRect() const { return clip_; }
    void resetClipRect();
    // Where the target's pixel (0, 0) lies in frame coordinates.
    CPoint getOrigin() const { return origin_; }
    PixelBuffer& target() { return target_; }
    CFrame* getFrame() const { return frame_; }

    // ---- primitives ----
    void moveTo(CPoint p) { pen_ = p; }
    CPoint getPenPosition() const { return pen_; }
    void lineTo(CPoint p); // in the frame colour and line width; the pen moves to p
    void drawLine(CPoint from, CPoint to) {
        moveTo(from);
        lineTo(to);
    }
    void drawPoint(CPoint p, CColor c);
    CColor getPoint(CPoint p) const;
    void fillRect(const CRect& r); // fill colour, the whole rectangle
    void drawRect(const CRect& r); // frame colour, the rectangle's outline (right/bottom edges inside)
    void fillEllipse(const CRect& r);
    void drawEllipse(const CRect& r);
    // Fills the polygon with the fill colour (even-odd rule).
    void fillPolygon(const CPoint* points, int count);

    // Text in the font colour, laid out on one line inside `rect` with the alignment, centred
    // vertically, clipped to `rect`. Opaque first fills `rect` with the fill colour.
    void drawString(const char* text, const CRect& rect, bool opaque = false, int align = kCenterText);
    // Text from the pen position's baseline-less top-left: the line box starts at `at`.
    void drawString(const char* text, CPoint at);
    int getStringWidth(const char* text);
    FontMetrics getFontMetrics();

    // Copies the pixels of `src` (source rectangle of its size at `srcOffset`) into `dest`; with
    // transparency, pixels of kTransparentCColor are left out.
    void drawBitmap(const CBitmap& src, const CRect& dest, CPoint srcOffset, bool transparent);
    // The same from a raw pixel image (an offscreen's or a bitmap's pixels).
    void drawPixels(const PixelBuffer& src, const CRect& dest, CPoint srcOffset, bool transparent);

    // Mouse queries for code that wants them from a context (the frame's state, 0 without a frame).
    int getMouseButtons() const;
    CPoint getMouseLocation() const;

protected:
    void blendSpan(int y, int x0, int x1, std::uint32_t colour);
    void plot(int x, int y, std::uint32_t colour);

    PixelBuffer& target_;
    CPoint origin_;
    CFrame* frame_;
    CRect clip_;
    CPoint pen_;
    CColor frameColor_ = kBlackCColor;
    CColor fillColor_ = kWhiteCColor;
    CColor fontColor_ = kBlackCColor;
    int font_ = kNormalFont;
    int fontSize_ = 0;
    int fontFace_ = kNormalFace;
    int lineWidth_ = 1;
    CDrawMode mode_ = kCopyMode;
};

namespace detail {
// Holds an offscreen's pixels so that they exist before the context that draws into them.
struct OffscreenStorage {
    OffscreenStorage(int w, int h, std::uint32_t fill) : offscreenPixels(w, h, fill) {}
    PixelBuffer offscreenPixels;
};
} // namespace detail

// A context with its own pixel image, drawn in its own coordinates (origin (0, 0)), then copied to
// another context in one piece.
class COffscreenContext : private detail::OffscreenStorage, public CDrawContext {
public:
    COffscreenContext(CFrame* frame, int width, int height, CColor background = kBlackCColor);
    int getWidth() const { return offscreenPixels.width(); }
    int getHeight() const { return offscreenPixels.height(); }
    const PixelBuffer& pixels() const { return offscreenPixels; }
    // Copies this image's part at `srcOffset` into `destRect` of the destination context (clipped).
    void copyFrom(CDrawContext* dest, const CRect& destRect, CPoint srcOffset = {});
    // The same, leaving out pixels of kTransparentCColor.
    void copyTransparent(CDrawContext* dest, const CRect& destRect, CPoint srcOffset = {});
};

} // namespace gui
