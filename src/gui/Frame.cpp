/*
 * Tracks which parts of the picture are out of date, repaints them into image_, and routes input
 * to one view at a time. Changed areas gather in regions_; update adds the dirty views' areas,
 * repaints each region back to front and passes the same rectangles to the window, if there is
 * one. The input handlers share three raw pointers, modal_, capture_ and hover_. They must be
 * dropped before a view is deleted, so removal goes through removeView.
 */
#include "gui/Frame.h"

#include "gui/GUIEditor.h"
#include "gui/WindowBackend.h"

#include <algorithm>

namespace gui {

namespace {
// Beyond this many separate regions one rectangle around all of them is cheaper to track.
constexpr std::size_t kMaxRegions = 12;
} // namespace

CFrame::CFrame(const CRect& size, void* parentWindow, AEffGUIEditor* editor)
    : size_(0, 0, std::max(0, size.width()), std::max(0, size.height())), editor_(editor) {
    if (editor_) scale_ = editor_->getScaleFactor();
    image_.resize(size_.width(), size_.height(), backgroundColor_.pixel());
    context_ = std::make_unique<CDrawContext>(image_, CPoint{0, 0}, this);
    // With the whole surface marked, the first update paints everything.
    addRegion(size_);
    // The window comes last because createWindowBackend is handed this frame, whose image and
    // scale must be ready by then.
    if (parentWindow) window_ = createWindowBackend(*this, parentWindow, scale_);
}

CFrame::~CFrame() {
    modal_ = nullptr;
    capture_ = nullptr;
    hover_ = nullptr;
    // Views may still talk to the frame while they are deleted (a menu drops its pop-up).
    std::vector<CView*> views;
    // With views_ already empty, a removeView call from a view's destructor finds nothing and
    // returns false, so no view is deleted twice.
    views.swap(views_);
    for (CView* v : views) delete v;
    window_.reset();
}

bool CFrame::addView(CView* view) {
    // On false the frame has not taken ownership: a null view, or one that is already a child.
    if (!view || isChild(view)) return false;
    views_.push_back(view);
    view->attached(this);
    view->setDirty();
    return true;
}

void CFrame::forgetView(CView* view) {
    if (capture_ == view) capture_ = nullptr;
    if (hover_ == view) hover_ = nullptr;
    if (modal_ == view) modal_ = nullptr;
}

bool CFrame::removeView(CView* view, bool keep) {
    auto it = std::find(views_.begin(), views_.end(), view);
    if (it == views_.end()) return false;
    views_.erase(it);
    // The pointers go before removed() and the delete, so no later event can reach the view
    // through them.
    forgetView(view);
    invalidate(view->getViewSize());
    view->removed();
    if (!keep) delete view;
    return true;
}

void CFrame::removeAll() {
    while (!views_.empty()) removeView(views_.back());
}

bool CFrame::isChild(const CView* view) const {
    return std::find(views_.begin(), views_.end(), view) != views_.end();
}

CView* CFrame::getView(int index) const {
    return (index >= 0 && index < getNbViews()) ? views_[static_cast<std::size_t>(index)] : nullptr;
}

CView* CFrame::getViewAt(CPoint where) const {
    // Searches backwards because the view added last lies on top. The modal view is skipped, as
    // callers deal with it separately.
    for (auto it = views_.rbegin(); it != views_.rend(); ++it)
        if (*it != modal_ && (*it)->hitTest(where)) return *it;
    return nullptr;
}

bool CFrame::setModalView(CView* view) {
    // A second modal view is refused, not queued: the first must be ended with
    // setModalView(nullptr) before another can be set.
    if (view && modal_ && modal_ != view) return false;
    // Repaints what the old modal view covered.
    if (modal_) invalidate(modal_->getViewSize());
    modal_ = view;
    if (modal_) {
        if (!modal_->getFrame()) modal_->attached(this);
        modal_->setDirty();
    }
    return true;
}

void CFrame::setBackground(CBitmap* background) {
    background_.reset(background);
    invalidate(size_);
}

void CFrame::addRegion(const CRect& rect) {
    CRect r = rect;
    r.bound(size_);
    if (r.isEmpty()) return;
    // Merge with every region it touches, so regions never overlap and nothing is drawn twice.
    bool merged = true;
    // Growing r can make it meet regions it missed before, so the scan restarts after each merge.
    // With (0,0,10,10) stored, adding (5,5,20,20) gives (0,0,20,20), which may now overlap a third
    // region. Rectangles that only share an edge stay separate.
    while (merged) {
        merged = false;
        for (auto it = regions_.begin(); it != regions_.end(); ++it) {
            if (it->rectOverlap(r)) {
                r.unite(*it);
                regions_.erase(it);
                merged = true;
                break;
            }
        }
    }
    regions_.push_back(r);
    // The 13th region collapses the list into one rectangle around them all.
    if (regions_.size() > kMaxRegions) {
        CRect all;
        for (const CRect& x : regions_) all.unite(x);
        regions_.assign(1, all);
    }
}

void CFrame::invalidate(const CRect& rect) {
    addRegion(rect);
}

void CFrame::collectDirty() {
    auto take = [this](CView* v) {
        CRect extra = v->takeExtraDirty();
        if (!extra.isEmpty()) addRegion(extra);
        if (v->isDirty()) {
            // The flag is cleared before drawing, so a view that marks itself dirty while it draws
            // is picked up by the next update.
            v->setDirty(false);
            addRegion(v->getViewSize());
        }
    };
    for (CView* v : views_) take(v);
    // A modal view that is also a child was handled in the loop above.
    if (modal_ && !isChild(modal_)) take(modal_);
}

void CFrame::drawRegion(CDrawContext& context, const CRect& r) {
    context.setClipRect(r);
    context.setFillColor(backgroundColor_);
    // The fill is skipped only when the bitmap covers the whole frame, since it would be painted
    // over.
    if (!background_ || background_->getWidth() < size_.width() || background_->getHeight() < size_.height())
        context.fillRect(r);
    // The region's corner is also the offset into the bitmap, which keeps the background aligned
    // with the frame whichever part is redrawn.
    if (background_) background_->draw(&context, r, r.topLeft());
    auto drawView = [&](CView* v) {
        if (!v->isVisible() || !v->getViewSize().rectOverlap(r)) return;
        CRect clip = v->getViewSize();
        // Clipping to both view and region keeps a view from painting over neighbours that are not
        // being redrawn.
        clip.bound(r);
        context.setClipRect(clip);
        v->draw(&context);
    };
    for (CView* v : views_)
        if (v != modal_) drawView(v);
    if (modal_) drawView(modal_);
    context.setClipRect(size_);
}

void CFrame::redrawRegion(const CRect& r) {
    // A fresh context per region: views may leave colours, fonts or modes behind.
    CDrawContext context(image_, {0, 0}, this);
    drawRegion(context, r);
    ++redraws_;
    toShow_.push_back(r);
}

void CFrame::drawAll(CDrawContext* context) {
    if (!context) return;
    CRect saved = context->getClipRect();
    drawRegion(*context, size_);
    context->setClipRect(saved);
}

void CFrame::present() {
    if (toShow_.empty()) return;
    if (window_) window_->present(image_, toShow_.data(), static_cast<int>(toShow_.size()));
    // Cleared even without a window, or the list would grow with every redraw.
    toShow_.clear();
}

void CFrame::update() {
    collectDirty();
    if (regions_.empty()) return;
    std::vector<CRect> regions;
    // Drawing may call invalidate. The swap sends such areas to the next update instead of
    // changing the list being walked.
    regions.swap(regions_);
    for (const CRect& r : regions) redrawRegion(r);
    present();
}

void CFrame::redraw() {
    invalidate(size_);
    update();
}

void CFrame::idle() {
    if (inIdle_) { // called back from inside an event handler: draw, but handle no events there
        update();
        return;
    }
    inIdle_ = true;
    if (window_) window_->pollEvents();
    // An index and a fresh size each round, because an iterator would not survive onIdle adding or
    // removing views.
    for (std::size_t i = 0; i < views_.size(); ++i)
        if (views_[i]->wantsIdle()) views_[i]->onIdle();
    update();
    inIdle_ = false;
}

void* CFrame::getSystemWindow() const {
    return window_ ? window_->nativeHandle() : nullptr;
}

void CFrame::onMouseDown(CPoint where, int buttons) {
    mouse_ = where;
    buttons_ = buttons;
    if (capture_) return; // another button while one is held: the captured view keeps the mouse
    CView* target = modal_ ? modal_ : getViewAt(where);
    // If the count differs after the handler, cancelMouse ran inside it, at a time when capture_
    // was not yet set and so could not be told.
    const int cancels = cancels_;
    if (target && target->onMouseDown(where, buttons)) {
        // The handler may have removed the view or closed a pop-up; capture only what is still there.
        if (target != modal_ && !isChild(target)) return;
        // A dialog shown from the press took its release: the drag is over before it began.
        if (cancels != cancels_)
            target->onMouseCancelled();
        else
            capture_ = target;
    }
}

void CFrame::onMouseMoved(CPoint where, int buttons) {
    mouse_ = where;
    buttons_ = buttons;
    if (capture_) {
        capture_->onMouseMoved(where, buttons);
        return;
    }
    // Hover stays as it was during a drag, because the captured view takes the branch above.
    hover_ = getViewAt(where);
    if (modal_) modal_->onMouseMoved(where, buttons);
}

void CFrame::onMouseUp(CPoint where, int buttons) {
    mouse_ = where;
    buttons_ = buttons & ~(kLButton | kMButton | kRButton);
    CView* c = capture_;
    // Released before the handler runs, so code called from it already sees the drag as over.
    // Hover is looked up afterwards, when the handler may have changed the views.
    capture_ = nullptr;
    if (c) c->onMouseUp(where, buttons);
    hover_ = getViewAt(where);
}

void CFrame::onWheel(CPoint where, float distance, int buttons) {
    mouse_ = where;
    // The modal view comes first, then the one being dragged, then the one under the pointer.
    CView* target = modal_ ? modal_ : (capture_ ? capture_ : getViewAt(where));
    if (target) target->onWheel(where, distance, buttons);
}

bool CFrame::onKeyDown(const CKeyEvent& key) {
    if (modal_) return modal_->onKeyDown(key);
    if (capture_) return capture_->onKeyDown(key);
    return hover_ ? hover_->onKeyDown(key) : false;
}

void CFrame::cancelMouse() {
    // Counted even when nothing is captured, since onMouseDown relies on it to notice a cancel
    // during a press.
    ++cancels_;
    buttons_ &= ~(kLButton | kMButton | kRButton);
    CView* c = capture_;
    capture_ = nullptr;
    if (c) c->onMouseCancelled();
}

void CFrame::onMouseExited() {
    if (!capture_) hover_ = nullptr;
}

} // namespace gui
