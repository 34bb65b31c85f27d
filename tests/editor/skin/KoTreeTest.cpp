// The tree browser: its nodes, its rows, the scroll bar and the mouse.
#include "GuiTestSupport.h"

#include "editor/controls/CKoTree.h"
#include "gui/Frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace brondel;
using guitest::RecordingListener;

namespace {

// Libraries / (Folder 0 .. Folder n-1 each with items), for a tree taller than the control.
std::unique_ptr<myTreeNode> library(int folders, int items) {
    auto root = std::make_unique<myTreeNode>("Libraries", ">");
    for (int f = 0; f < folders; ++f) {
        // addChild returns the base type. The cast holds because a myTreeNode makes children of
        // its own kind, which the TreeNodes test checks with dynamic_cast.
        auto* folder = static_cast<myTreeNode*>(root->addChild());
        folder->name = "Folder " + std::to_string(f);
        for (int i = 0; i < items; ++i) {
            auto* item = static_cast<myTreeNode*>(folder->addChild());
            item->name = "Sound " + std::to_string(f) + "." + std::to_string(i);
            item->payload = item->name + ".VazuvSND";
        }
    }
    // The folders stay collapsed, so a tree on this library starts with 1 + folders rows:
    // library(3, 2) shows 4.
    root->setExpanded(true);
    return root;
}

struct Tree : ::testing::Test {
    gui::CFrame frame{gui::CRect(0, 0, 400, 300)};
    RecordingListener listener;
    void click(gui::CPoint at) {
        frame.onMouseDown(at, gui::kLButton);
        frame.onMouseUp(at, gui::kLButton);
    }
    // The point in the middle of a row's text, as it is shown now.
    gui::CPoint at(CKoTree& t, int row) {
        // A row's left edge is in frame coordinates, but its top counts from the start of the
        // unscrolled list. So the control's top is added and the rows scrolled away are taken off.
        // For row 1 of a control at y 0, unscrolled, that is 0 + 12 - 0 + 6 = 18, the middle of a
        // row 12 high.
        const CKoTree::Row& r = t.rows()[static_cast<std::size_t>(row)];
        return {r.rect.left + 20,
                t.getViewSize().top + r.rect.top - CKoTree::kRowHeight * t.firstVisibleRow() + 6};
    }
};

TEST(TreeNodes, AddChildAppendsMarksTheParentAndMakesTheSameKind) {
    myTreeNode root("Libraries", ">");
    kotreeNode* a = root.addChild();
    kotreeNode* b = root.addChild();
    EXPECT_TRUE(root.hasChildren());
    EXPECT_EQ(root.firstChild, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->previous, a);
    EXPECT_EQ(b->parent, &root);
    EXPECT_NE(dynamic_cast<myTreeNode*>(b), nullptr);
    auto* c = new myTreeNode("c");
    kotreeNode::insertAfter(c, a);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->previous, c);
    EXPECT_EQ(c->parent, &root);
    // Icons: the open one only while expanded.
    auto* closed = new gui::CBitmap(8, 8);
    auto* open = new gui::CBitmap(8, 8);
    a->setIcons(closed, open);
    EXPECT_EQ(a->icon(), closed);
    a->setExpanded(true);
    EXPECT_EQ(a->icon(), open);
    // The node holds its own references to the icons, so giving up the test's two leaves both
    // bitmaps alive and still counted in the number taken next.
    closed->forget();
    open->forget();
    const int live = gui::CBitmap::liveCount();
    // The root is unlinked first, so that it does not point at freed nodes when it goes out of
    // scope at the end of the test. The chain destroyed from a is a, c, b.
    root.firstChild = nullptr; // the list goes by itself, icons and all
    kotreeNode::destroyList(a);
    EXPECT_EQ(gui::CBitmap::liveCount(), live - 2);
}

TEST_F(Tree, LayoutIndentsChildrenAndComesBackToTheSiblingsIndent) {
    myTreeNode root("Libraries");
    root.setExpanded(true);
    kotreeNode* first = root.addChild();
    kotreeNode* second = root.addChild();
    kotreeNode* third = root.addChild();
    kotreeNode* n = second;
    // Rows in order: root, first, second, the three nodes built here, third. That makes 7, with
    // the deepest node at index 5.
    for (int level = 0; level < 3; ++level) { // three expanded levels below the second child
        n->setExpanded(true);
        n = n->addChild();
    }
    CKoTree tree(&root, gui::CRect(10, 10, 200, 300), &listener, nullptr, nullptr, nullptr);
    ASSERT_EQ(tree.rows().size(), 7u);
    EXPECT_EQ(tree.rows()[1].node, first);
    // One level indents by 12, so 10 + 12 = 22. The top, 12, leaves out the control's own offset
    // of 10.
    EXPECT_EQ(tree.rows()[1].rect, gui::CRect(22, 12, 186, 24));
    EXPECT_EQ(tree.rows()[5].rect.left, 10 + 48) << "three levels below the second child";
    EXPECT_EQ(tree.rows()[6].node, third);
    EXPECT_EQ(tree.rows()[6].rect.left, tree.rows()[2].rect.left) << "the second child's next sibling";
    EXPECT_EQ(tree.totalHeight(), 7 * 12);
}

TEST_F(Tree, ClickingAFolderOpensAndClosesItAndAnItemIsSelectedOnce) {
    auto root = library(3, 2);
    auto* tree = new CKoTree(root.get(), gui::CRect(0, 0, 200, 120), &listener, nullptr, nullptr, nullptr);
    frame.addView(tree);
    ASSERT_EQ(tree->rows().size(), 4u);
    // Opening Folder 0 adds its two sounds below it: 4 + 2 = 6 rows, and row 2 is now Sound 0.0
    // instead of Folder 1.
    click(at(*tree, 1)); // Folder 0
    EXPECT_EQ(tree->rows().size(), 6u);
    EXPECT_TRUE(listener.changes.empty()) << "a folder is no choice";
    click(at(*tree, 2)); // Sound 0.0
    EXPECT_EQ(tree->selected()->name, "Sound 0.0");
    EXPECT_EQ(listener.changes.size(), 1u);
    click(at(*tree, 1));
    EXPECT_EQ(tree->rows().size(), 4u);
    // Pressed on one row and let go on another: nothing.
    frame.onMouseDown(at(*tree, 1), gui::kLButton);
    // Row 2 is Folder 1 again by now. Had either folder reacted, the row count would be 6.
    frame.onMouseUp(at(*tree, 2), gui::kLButton);
    EXPECT_EQ(tree->rows().size(), 4u);
    frame.redraw();
}

TEST_F(Tree, TheScrollBarThumbShowsTheVisibleShareAndDraggingItDownShowsTheLastRows) {
    auto root = library(10, 4);
    // Expanded before the tree is built, so its rows are 1 + 10 + 40 = 51.
    for (kotreeNode* f = root->firstChild; f; f = f->next) f->setExpanded(true);
    auto* tree = new CKoTree(root.get(), gui::CRect(0, 0, 200, 122), &listener, nullptr, nullptr, nullptr);
    tree->layout();
    frame.addView(tree);
    const int rows = static_cast<int>(tree->rows().size()); // 51 rows, 10 visible
    ASSERT_EQ(rows, 51);
    int top = 0, length = 0;
    tree->thumb(top, length);
    EXPECT_EQ(top, 0);
    // The track is 120 long, ten whole rows, although the control is 122 high: 10 * 120 / 51 = 23
    // in whole numbers.
    EXPECT_EQ(length, 10 * 120 / 51);
    frame.onMouseDown({195, 5}, gui::kLButton); // on the thumb
    // The mouse goes far below the control, but the thumb stops at the end of the track, 120 - 23
    // = 97. That is row 97 * 51 / 120 = 41, and 41 + 10 reaches row 51.
    frame.onMouseMoved({195, 400}, gui::kLButton);
    frame.onMouseUp({195, 400}, gui::kLButton);
    EXPECT_EQ(tree->firstVisibleRow(), (120 - length) * 51 / 120);
    EXPECT_GE(tree->firstVisibleRow() + 10, rows - 1) << "the last rows in view";
    frame.redraw();
    const gui::CRect bar(188, 0, 200, 122);
    EXPECT_FALSE(guitest::inkBox(frame.getImage(), bar, 0).isEmpty());
    // A click on the track above the thumb centres the thumb there.
    click({195, 30});
    tree->thumb(top, length);
    // The wanted top is 30 - 23 / 2 = 19. The list scrolls by whole rows and a row takes about 2.4
    // pixels of track, hence the tolerance of 3.
    EXPECT_NEAR(top, 30 - length / 2, 120 / 51 + 1) << "to the row nearest that place";
}

TEST_F(Tree, RevealOpensThePathToANodeAndScrollsItToTheMiddle) {
    auto root = library(20, 3);
    auto* tree = new CKoTree(root.get(), gui::CRect(0, 0, 200, 120), &listener, nullptr, nullptr, nullptr);
    frame.addView(tree);
    kotreeNode* folder = root->firstChild;
    // Fifteen steps from Folder 0 lead to Folder 15.
    for (int i = 0; i < 15; ++i) folder = folder->next;
    folder->next->setExpanded(true); // collapsed again by reveal
    kotreeNode* sound = folder->firstChild->next;
    tree->setSelected(sound);
    tree->reveal(sound);
    EXPECT_TRUE(folder->isExpanded());
    EXPECT_FALSE(folder->next->isExpanded());
    // The root, 20 folders and the 3 sounds of Folder 15 make 24, which holds only if Folder 16
    // was closed again. The sound is at 1 + 15 + 1 + 1 = 18.
    EXPECT_EQ(tree->rows().size(), 24u);
    EXPECT_EQ(tree->rows()[18].node, sound);
    // Ten rows are visible, so five are left above the sound. Row 13 is below the last possible
    // first row, 24 - 10 = 14, so no limit changes the result.
    EXPECT_EQ(tree->firstVisibleRow(), 18 - 5);
    frame.redraw();
}

} // namespace
