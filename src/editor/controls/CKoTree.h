#pragma once
// A scrolling tree browser (the sound library) and its nodes. Rows are 12 pixels high; a folder row
// opens and closes on a click, an item row becomes the selection and is told to the listener. Clicks
// and the scroll bar's drag are a press, moves and a release, so the host's thread is never held.
//
// User-interface thread.
#include "gui/Controls.h"

#include <cstdint>
#include <string>
#include <vector>

namespace brondel {

// One entry of a browsable tree. A node owns its children; the tree's owner destroys the root.
class kotreeNode {
public:
    enum Flags : std::uint32_t { kExpanded = 1u << 0, kHasChildren = 1u << 3 };

    explicit kotreeNode(const char* name = "");
    virtual ~kotreeNode();
    kotreeNode(const kotreeNode&) = delete;
    kotreeNode& operator=(const kotreeNode&) = delete;

    // A new node of the same class (what addChild makes).
    virtual kotreeNode* createNode() const;

    // A new last child; marks this node as having children.
    kotreeNode* addChild();
    // Links `node` into the sibling chain right after `sibling`, under sibling's parent, without
    // children of its own (a node that already has some keeps them out of the tree; do not pass one).
    static void insertAfter(kotreeNode* node, kotreeNode* sibling);
    // Destroys every node of the sibling list that starts at `first`, each one's children first.
    static void destroyList(kotreeNode* first);

    // The open icon when expanded and there is one, else the closed icon (may be null).
    gui::CBitmap* icon() const;
    void setIcons(gui::CBitmap* closed, gui::CBitmap* open);

    bool isExpanded() const { return (flags & kExpanded) != 0; }
    void setExpanded(bool expanded) {
        if (expanded)
            flags |= kExpanded;
        else
            flags &= ~kExpanded;
    }
    bool hasChildren() const { return (flags & kHasChildren) != 0; }
    void setHasChildren(bool has) {
        if (has)
            flags |= kHasChildren;
        else
            flags &= ~kHasChildren;
    }
    const char* getName() const { return name.c_str(); }

    kotreeNode* previous = nullptr;
    kotreeNode* next = nullptr;
    kotreeNode* parent = nullptr;
    kotreeNode* firstChild = nullptr;
    std::string name;
    std::uint32_t flags = 0;
    gui::BitmapRef closedIcon;
    gui::BitmapRef openIcon;
    std::uintptr_t user[4] = {0, 0, 0, 0};
};

// A tree node with a payload text (the library browser keeps a path there).
class myTreeNode : public kotreeNode {
public:
    explicit myTreeNode(const char* name = "", const char* payload = "");
    ~myTreeNode() override;
    kotreeNode* createNode() const override;
    std::string payload;
};

class CKoTree : public gui::CControl {
public:
    static constexpr int kRowHeight = 12;
    static constexpr int kScrollBarWidth = 12;

    struct Row {
        gui::CRect rect; // left and right in frame coordinates, top from 0 at the first row
        kotreeNode* node;
    };

    // The tree does not own the root. Tag 0 until the builder sets one; nothing selected.
    CKoTree(kotreeNode* root, const gui::CRect& size, gui::CControlListener* listener,
            gui::CBitmap* closedFolder, gui::CBitmap* openFolder, gui::CBitmap* item);
    ~CKoTree() override;

    void draw(gui::CDrawContext* context) override;
    bool onMouseDown(gui::CPoint where, int buttons) override;
    void onMouseMoved(gui::CPoint where, int buttons) override;
    void onMouseUp(gui::CPoint where, int buttons) override;
    bool onWheel(gui::CPoint where, float distance, int buttons) override;

    // Rows for what the expanded state shows, from the root in display order.
    void layout();
    void setSelected(kotreeNode* node);
    kotreeNode* selected() const { return selected_; }
    // Collapses everything but the path to `node` (which must be in the tree), and scrolls its row to
    // the middle of the control.
    void reveal(kotreeNode* node);

    const std::vector<Row>& rows() const { return rows_; }
    int firstVisibleRow() const { return first_; }
    void setFirstVisibleRow(int row);
    int totalHeight() const { return total_; }
    // The scroll bar's thumb: top (from the control's top edge, less the frame line) and length.
    void thumb(int& top, int& length) const;
    // The row index that holds a point of the control, or -1.
    int rowAt(gui::CPoint where) const;

    void setColors(gui::CColor background, gui::CColor selectedBackground, gui::CColor text,
                   gui::CColor selectedText, gui::CColor scrollBar);
    gui::CColor backgroundColor = {0, 0, 0, 0};
    gui::CColor selectedBackgroundColor = {255, 255, 0, 0};
    gui::CColor textColor = {255, 255, 255, 0};
    gui::CColor selectedTextColor = {0, 0, 0, 0};
    gui::CColor scrollBarColor = {127, 127, 127, 0};

private:
    int visibleRows() const { return getHeight() / kRowHeight; }

    kotreeNode* root_;
    kotreeNode* selected_ = nullptr;
    std::vector<Row> rows_;
    int first_ = 0;
    int total_ = 0;
    gui::BitmapRef closedFolder_;
    gui::BitmapRef openFolder_;
    gui::BitmapRef item_;
    // mouse state
    enum class Drag { None, ScrollBar, Row } drag_ = Drag::None;
    int clickY_ = 0;
    int thumbAtClick_ = 0;
    int pressedRow_ = -1;
};

} // namespace brondel
