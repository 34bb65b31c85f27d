/*
 * Keeps a tree of linked nodes and turns whatever is unfolded into a flat list of rows, which
 * drawing and hit testing then read. layout() makes that list and its total height; thumb() and
 * rowAt() convert between rows and pixels, starting from first_, the index of the top row on view.
 * Rows hold plain node pointers, so layout() has to run again after nodes are added, removed or
 * unfolded from outside, before the next draw or click. A press records in drag_ what was hit, and
 * the moves and release that follow act on it.
 */
#include "editor/controls/CKoTree.h"

#include "gui/DrawContext.h"

#include <algorithm>

namespace brondel {

// ---- nodes ----

kotreeNode::kotreeNode(const char* nodeName) : name(nodeName ? nodeName : "") {}

// Only the children go here. Links from the parent and the siblings are left alone, so whoever
// deletes a single node must unlink it first.
kotreeNode::~kotreeNode() {
    destroyList(firstChild);
    firstChild = nullptr;
}

kotreeNode* kotreeNode::createNode() const {
    return new kotreeNode;
}

kotreeNode* kotreeNode::addChild() {
    kotreeNode* child = createNode();
    child->parent = this;
    if (!firstChild) {
        firstChild = child;
    } else {
        // There is no pointer to the last child, so each addition walks the whole chain.
        kotreeNode* last = firstChild;
        while (last->next) last = last->next;
        last->next = child;
        child->previous = last;
    }
    setHasChildren(true);
    return child;
}

void kotreeNode::insertAfter(kotreeNode* node, kotreeNode* sibling) {
    if (!node || !sibling) return;
    node->parent = sibling->parent;
    node->firstChild = nullptr;
    // The node copies its links while the sibling still points at the old successor; sibling->next
    // is overwritten last, or the rest of the chain would be lost. The parent's firstChild needs
    // no change, since a node never goes in at the front.
    node->previous = sibling;
    node->next = sibling->next;
    if (sibling->next) sibling->next->previous = node;
    sibling->next = node;
}

// The caller's own pointer to the list is not cleared; the destructor does that itself for
// firstChild. Recursion goes only as deep as the tree is nested.
void kotreeNode::destroyList(kotreeNode* first) {
    // Iterative along the siblings; each destructor takes its own children first.
    while (first) {
        kotreeNode* next = first->next;
        delete first;
        first = next;
    }
}

// Null is a normal answer: CKoTree::draw then falls back to the control's shared icons.
gui::CBitmap* kotreeNode::icon() const {
    if (isExpanded() && openIcon) return openIcon.get();
    return closedIcon.get();
}

void kotreeNode::setIcons(gui::CBitmap* closed, gui::CBitmap* open) {
    closedIcon.reset(closed);
    openIcon.reset(open);
}

myTreeNode::myTreeNode(const char* nodeName, const char* nodePayload)
    : kotreeNode(nodeName), payload(nodePayload ? nodePayload : "") {}

myTreeNode::~myTreeNode() = default;

// Without this override, addChild on a myTreeNode would make plain kotreeNode children that have
// no payload.
kotreeNode* myTreeNode::createNode() const {
    return new myTreeNode;
}

// ---- the tree control ----

CKoTree::CKoTree(kotreeNode* root, const gui::CRect& size, gui::CControlListener* listener,
                 gui::CBitmap* closedFolder, gui::CBitmap* openFolder, gui::CBitmap* item)
    : CControl(size, listener, 0, nullptr), root_(root), closedFolder_(closedFolder), openFolder_(openFolder),
      item_(item) {
    layout();
}

CKoTree::~CKoTree() = default;

void CKoTree::setColors(gui::CColor background, gui::CColor selectedBackground, gui::CColor text,
                        gui::CColor selectedText, gui::CColor scrollBar) {
    backgroundColor = background;
    selectedBackgroundColor = selectedBackground;
    textColor = text;
    selectedTextColor = selectedText;
    scrollBarColor = scrollBar;
    setDirty();
}

// Walks the nodes depth first along their links, without recursion. An open root with two leaf
// children gives row tops of 0, 12 and 24, the children indented by 12, and a total of 36. The
// left and right edges come from size_, so a change of size needs a new layout too.
void CKoTree::layout() {
    rows_.clear();
    if (!root_) {
        total_ = 0;
        return;
    }
    int y = 0, indent = 0;
    kotreeNode* node = root_;
    while (node) {
        rows_.push_back({gui::CRect(size_.left + indent, y, size_.right - 14, y + kRowHeight), node});
        y += kRowHeight;
        // The link decides here, not the kHasChildren flag: a folder that is flagged but still
        // empty can be opened and adds no rows.
        if (node->firstChild && node->isExpanded()) {
            node = node->firstChild;
            indent += kRowHeight;
            continue;
        }
        // Up to the first ancestor with a next sibling; never above the root's own level.
        while (node && !node->next) {
            node = node->parent;
            indent -= kRowHeight;
            // Stopping at the root's parent lets the root be a node inside a larger tree. Siblings
            // that follow the root do get rows.
            if (node == root_->parent) node = nullptr;
        }
        if (node) node = node->next;
    }
    total_ = y;
}

// Neither tells the listener nor scrolls; reveal() does the unfolding and scrolling.
void CKoTree::setSelected(kotreeNode* node) {
    selected_ = node;
    setDirty();
}

void CKoTree::setFirstVisibleRow(int row) {
    row = std::max(0, row);
    if (row == first_) return;
    first_ = row;
    setDirty();
}

void CKoTree::reveal(kotreeNode* node) {
    if (!node || !root_) return;
    // Collapse everything, walking the whole tree without recursion.
    for (kotreeNode* n = root_; n;) {
        n->setExpanded(false);
        if (n->firstChild) {
            n = n->firstChild;
            continue;
        }
        while (n && !n->next) {
            n = n->parent;
            if (n == root_->parent) n = nullptr;
        }
        if (n) n = n->next;
    }
    // Only the ancestors open; the node itself stays folded. Its row exists only once layout() has
    // run, so the search comes after that.
    for (kotreeNode* a = node->parent; a; a = a->parent) a->setExpanded(true);
    layout();
    int index = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].node == node) {
            index = static_cast<int>(i);
            break;
        }
    // With 10 rows on view and the node at index 20, the first row becomes 15.
    first_ = std::max(0, index - visibleRows() / 2);
    setDirty();
}

// Scales rows to the bar's inner height. A control 122 pixels high shows 10 rows and has 120
// pixels inside; with 40 rows and first_ at 10, top and length are both 30. When the rows don't
// fill the control, the thumb takes the whole bar.
void CKoTree::thumb(int& top, int& length) const {
    const int r = visibleRows(), n = total_ / kRowHeight, c = getHeight() - 2;
    if (n >= r && n > 0) {
        top = c * first_ / n;
        length = r * c / n;
    } else {
        top = 0;
        length = c;
    }
}

int CKoTree::rowAt(gui::CPoint where) const {
    const int y = kRowHeight * first_ + where.y - size_.top;
    // Tested before the division, which rounds towards zero: -5 / 12 is 0 and would pass for the
    // first row.
    if (y < 0) return -1;
    const int index = y / kRowHeight;
    if (index < first_ || index >= first_ + visibleRows() || index >= static_cast<int>(rows_.size()))
        return -1;
    const Row& row = rows_[static_cast<std::size_t>(index)];
    return (where.x >= row.rect.left && where.x < row.rect.right) ? index : -1;
}

void CKoTree::draw(gui::CDrawContext* context) {
    const int w = getWidth(), h = getHeight();
    if (w <= 0 || h <= 0) return;
    gui::COffscreenContext off(getFrame(), w, h, backgroundColor);
    off.setFrameColor(backgroundColor);
    off.setFillColor(backgroundColor);
    off.fillRect(gui::CRect(0, 0, w, h));
    off.drawRect(gui::CRect(0, 0, w, h));
    off.setFontColor(textColor);
    off.setFont(gui::kNormalFontVerySmall);

    const int last = std::min(static_cast<int>(rows_.size()), first_ + visibleRows());
    for (int i = first_; i < last; ++i) {
        const Row& row = rows_[static_cast<std::size_t>(i)];
        gui::CRect r = row.rect;
        // From list coordinates to the off-screen picture, whose origin is the control's top left
        // corner: with first_ at 10, the row at 120 lands at 0.
        r.offset(-size_.left, -kRowHeight * first_);
        gui::CBitmap* icon = row.node->icon();
        if (!icon) {
            if (row.node->hasChildren())
                icon = row.node->isExpanded() ? openFolder_.get() : closedFolder_.get();
            else
                icon = item_.get();
        }
        gui::CRect text = r;
        if (icon) {
            icon->drawTransparent(&off,
                                  gui::CRect::fromSize(r.left, r.top, icon->getWidth(), icon->getHeight()));
            text.left += icon->getWidth();
        }
        const bool chosen = row.node == selected_;
        off.setFillColor(chosen ? selectedBackgroundColor : backgroundColor);
        off.setFontColor(chosen ? selectedTextColor : textColor);
        off.drawString(row.node->getName(), text, true, gui::kLeftText);
    }

    int top = 0, length = 0;
    thumb(top, length);
    off.setFrameColor(scrollBarColor);
    off.setFillColor(scrollBarColor);
    off.drawRect(gui::CRect(w - kScrollBarWidth, 0, w - 1, h - 1));
    off.fillRect(gui::CRect(w - 11, top + 1, w - 2, top + length));
    off.copyFrom(context, size_);
}

bool CKoTree::onMouseDown(gui::CPoint where, int buttons) {
    if (!(buttons & gui::kLButton)) return false;
    if (where.x >= size_.right - kScrollBarWidth) {
        const int n = total_ / kRowHeight, c = getHeight() - 2;
        int e = 0, t = 0;
        thumb(e, t);
        const int y = where.y - size_.top;
        if (y < e + 1 || y > e + t) {
            // A press beside the thumb centres the thumb on the pointer, within the bar. With 120
            // pixels inside, 40 rows and a thumb of 30, a press 75 below the top gives 60, hence
            // row 20. The drag then goes on from this position.
            e = std::max(0, std::min(where.y - t / 2 - size_.top, c - t));
            if (c > 0) setFirstVisibleRow(e * n / c);
            setDirty();
        }
        drag_ = Drag::ScrollBar;
        clickY_ = where.y;
        thumbAtClick_ = e;
        return true;
    }
    const int row = rowAt(where);
    if (row < 0) return false;
    drag_ = Drag::Row;
    pressedRow_ = row;
    return true;
}

void CKoTree::onMouseMoved(gui::CPoint where, int) {
    if (drag_ != Drag::ScrollBar) return;
    const int n = total_ / kRowHeight, c = getHeight() - 2;
    int e = 0, t = 0;
    thumb(e, t);
    // Measured from the press, not from the previous move, so rounding to whole rows does not add
    // up during a drag.
    const int at = std::max(0, std::min(thumbAtClick_ + (where.y - clickY_), c - t));
    if (c > 0) setFirstVisibleRow(at * n / c);
}

void CKoTree::onMouseUp(gui::CPoint where, int buttons) {
    const Drag drag = drag_;
    drag_ = Drag::None;
    if (drag == Drag::ScrollBar) {
        onMouseMoved(where, buttons);
        return;
    }
    if (drag != Drag::Row) return;
    const int row = rowAt(where);
    // A click counts only when released on the row it was pressed on; sliding off cancels it.
    if (row >= 0 && row == pressedRow_) {
        kotreeNode* node = rows_[static_cast<std::size_t>(row)].node;
        if (node->hasChildren()) {
            node->setExpanded(!node->isExpanded());
            layout();
        } else {
            // Set before the listener is told, so that selected() already answers the new node.
            selected_ = node;
            valueChanged();
        }
    }
    pressedRow_ = -1;
    setDirty();
}

bool CKoTree::onWheel(gui::CPoint, float distance, int) {
    const int n = total_ / kRowHeight, r = visibleRows();
    const int step = distance > 0 ? -3 : (distance < 0 ? 3 : 0);
    // The lowest start still fills the control; a tree shorter than the control stays at 0.
    const int f = std::clamp(first_ + step, 0, std::max(0, n - r));
    setFirstVisibleRow(f);
    return true;
}

} // namespace brondel
