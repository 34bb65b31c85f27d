#pragma once
// The frame: the editor's whole surface. It holds views in the order they were added (later ones lie
// on top), draws them into its image over its background bitmap, redraws what is dirty at idle, sends
// the mouse to the view under it and, when given a parent window, shows itself in a child window of it.
// User-interface thread, except where a note says otherwise.
#include "gui/Bitmap.h"
#include "gui/DrawContext.h"
#include "gui/PixelBuffer.h"
#include "gui/View.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace gui {

class AEffGUIEditor;
class WindowBackend;

class CFrame {
public:
    // A frame of `size` (its left/top are ignored: a frame starts at (0, 0)). With a parent window
    // (an X window id or an HWND, as the host hands it to the editor) it opens a child window there,
    // scaled by the editor's scale factor; without one (or when no window can be made) it draws only
    // into its image.
    CFrame(const CRect& size, void* parentWindow = nullptr, AEffGUIEditor* editor = nullptr);
    // Deletes every view and closes the window.
    virtual ~CFrame();
    CFrame(const CFrame&) = delete;
    CFrame& operator=(const CFrame&) = delete;

    // ---- views ----
    // The frame takes ownership of the view and draws it above the ones added before.
    bool addView(CView* view);
    // Removes the view; deletes it unless `keep`. Mouse capture and hover on it are dropped.
    bool removeView(CView* view, bool keep = false);
    void removeAll();
    bool isChild(const CView* view) const;
    int getNbViews() const { return static_cast<int>(views_.size()); }
    CView* getView(int index) const;
    const std::vector<CView*>& getViews() const { return views_; }
    // The topmost view that takes the mouse at `where`, or null.
    CView* getViewAt(CPoint where) const;

    // A view drawn above all others that gets every mouse press and key (a pop-up list, an open splash
    // screen). The frame does not own it through this call; one at a time: false when another is set.
    bool setModalView(CView* view);
    CView* getModalView() const { return modal_; }

    // ---- background and size ----
    void setBackground(CBitmap* background);
    CBitmap* getBackground() const { return background_.get(); }
    // Painted where the background bitmap does not reach.
    void setBackgroundColor(CColor c) { backgroundColor_ = c; }
    const CRect& getViewSize() const { return size_; }
    int getWidth() const { return size_.width(); }
    int getHeight() const { return size_.height(); }
    AEffGUIEditor* getEditor() const { return editor_; }
    double getScaleFactor() const { return scale_; }

    // ---- drawing ----
    // Draws everything into the frame's image now (and shows it).
    void redraw();
    // Marks a region to redraw at the next idle (with every view that overlaps it).
    void invalidate(const CRect& rect);
    // Draws every view and the background into `context` (for pictures of the whole frame).
    void drawAll(CDrawContext* context);
    // The frame's image at its own size (1x), as last drawn.
    const PixelBuffer& getImage() const { return image_; }
    // A context that draws into the frame's image (for listeners and code that draws at once).
    CDrawContext* getDrawContext() { return context_.get(); }

    // Handles window events, lets views that want it idle, redraws what is dirty and shows it. Costs
    // next to nothing when nothing changed. The editor calls it from the host's idle.
    void idle();
    // Redraws dirty views and shows them, without handling events (for code inside event handlers).
    void update();
    // Regions redrawn since the frame was made (tests and benchmarks check that idle draws nothing).
    std::uint64_t getRedrawCount() const { return redraws_; }

    // ---- input (the window back end and tests call these; frame coordinates) ----
    void onMouseDown(CPoint where, int buttons);
    void onMouseMoved(CPoint where, int buttons);
    void onMouseUp(CPoint where, int buttons);
    void onWheel(CPoint where, float distance, int buttons);
    bool onKeyDown(const CKeyEvent& key);
    // The pointer left the window (hover ends).
    void onMouseExited();
    // Forgets the pressed buttons and tells the captured view its drag is over (a modal dialog or the
    // system took the mouse, so the release will not come here).
    void cancelMouse();

    // The view being worked with while a button is held (the one that captured the press), or null.
    CView* getMouseCapture() const { return capture_; }
    // The view under the pointer at the last move, or null.
    CView* getHoverView() const { return hover_; }
    // The buttons and modifiers held, and the pointer position, as the last event told them.
    int getCurrentMouseButtons() const { return buttons_; }
    CPoint getCurrentMouseLocation() const { return mouse_; }

    // ---- window ----
    bool hasWindow() const { return window_ != nullptr; }
    // The child window's handle (X window id or HWND), or null.
    void* getSystemWindow() const;
    WindowBackend* getWindowBackend() const { return window_.get(); }

private:
    void collectDirty();
    void redrawRegion(const CRect& r);
    void drawRegion(CDrawContext& context, const CRect& r);
    void addRegion(const CRect& r);
    void present();
    void forgetView(CView* view);

    CRect size_;
    AEffGUIEditor* editor_;
    double scale_ = 1.0;
    std::vector<CView*> views_;
    CView* modal_ = nullptr;
    CView* capture_ = nullptr;
    CView* hover_ = nullptr;
    BitmapRef background_;
    CColor backgroundColor_ = kBlackCColor;
    PixelBuffer image_;
    std::unique_ptr<CDrawContext> context_;
    std::vector<CRect> regions_; // to redraw
    std::vector<CRect> toShow_;  // redrawn, not yet shown
    int buttons_ = 0;
    CPoint mouse_;
    bool inIdle_ = false;
    std::uint64_t redraws_ = 0;
    int cancels_ = 0; // cancelMouse calls, to notice one inside a press handler
    std::unique_ptr<WindowBackend> window_;
};

} // namespace gui
