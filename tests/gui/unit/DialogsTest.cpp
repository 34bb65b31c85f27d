// The dialogs the X11 back end draws in the editor's window: the message box and the load dialog,
// driven here without any display.
#include "GuiTestSupport.h"

#include "gui/Dialogs.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace gui;

namespace {

// Builds the message box and the file dialog directly, feeds them mouse and key events and reads
// their public state back, so no window or event loop is needed. Button and row positions come
// from layout(), so a test that clicks or draws calls it first, while one that only activates
// entries by index can do without. The file dialog cases share a small folder tree written afresh
// for each test, and look entries up by name because an index changes with the folder and the
// filter. The pictures saved on the way are for a person to look at and are not compared.
void click(ModalDialog& d, CPoint at, int extra = 0) {
    d.onMouseDown(at, kLButton | extra);
    d.onMouseUp(at, kLButton | extra);
}

CPoint centre(const CRect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

TEST(MessageDialog, WrapsItsTextAndClosesWithOk) {
    MessageDialog d("The new skin has been selected.\nPlease close and open this window.", "SKIN SELECTED!");
    d.layout(400, 300);
    ASSERT_GE(d.lines().size(), 2u);
    EXPECT_EQ(d.lines()[0], "The new skin has been selected.");
    EXPECT_TRUE(CRect(0, 0, 400, 300).pointInside(d.okButton().topLeft()));
    PixelBuffer img(400, 300, 0x202020);
    CDrawContext c(img);
    d.draw(c);
    guitest::savePng(img, guitest::outputPath("gui-dialog-message.png"));
    click(d, {5, 5});
    EXPECT_FALSE(d.finished()) << "only OK closes it";
    d.onMouseDown(centre(d.okButton()), kLButton);
    d.onMouseUp({1, 1}, kLButton);
    EXPECT_FALSE(d.finished()) << "released off the button: no OK";
    click(d, centre(d.okButton()));
    EXPECT_TRUE(d.finished());
    EXPECT_TRUE(d.accepted());
}

TEST(MessageDialog, LongLinesWrapWithinANarrowWindow) {
    // 40 letters without a space, then 12 times five characters: 100 in all and no newline, so
    // more than two lines can only come from wrapping.
    std::string text(40, 'x');
    for (int i = 0; i < 12; ++i) text += " word";
    MessageDialog d(text.c_str(), "Warning");
    d.layout(220, 200);
    EXPECT_GT(d.lines().size(), 2u);
    EXPECT_LE(d.getBox().right, 220);
    MessageDialog k("text", "caption");
    k.layout(300, 200);
    k.onKeyDown({0, kKeyReturn, 0});
    EXPECT_TRUE(k.finished());
}

struct FileDialogFixture : ::testing::Test {
    testsupport::TempDir dir{"gui-dialog"};
    void SetUp() override {
        // Each name stands for one rule of the listing: a nested folder, endings in different
        // letter case, a file of another type and a hidden one. The contents do not matter.
        dir.write("Scales/just.tun", std::string("x"));
        dir.write("Scales/Deep/pythagorean.TUN", std::string("x"));
        dir.write("equal.tun", std::string("x"));
        dir.write("notes.txt", std::string("x"));
        dir.write(".hidden.tun", std::string("x"));
        dir.write("Alpha.Tun", std::string("x"));
    }
    platform::FileDialogRequest request() {
        // Kept in the fixture rather than in a local, so that the pointer from c_str() is still
        // valid after the return.
        start = dir.str();
        return {"Select the microtuning", start.c_str(), "Tuning files", "tun\0"};
    }
    std::vector<std::string> names(const FileDialog& d) {
        std::vector<std::string> n;
        for (const auto& e : d.entries()) n.push_back(e.name);
        return n;
    }
    int indexOf(const FileDialog& d, const std::string& name) {
        for (std::size_t i = 0; i < d.entries().size(); ++i)
            if (d.entries()[i].name == name) return static_cast<int>(i);
        // A caller that goes on to use the index as a row must rule out -1 first.
        return -1;
    }
    std::string start;
};

TEST_F(FileDialogFixture, ListsFoldersFirstThenMatchingFiles) {
    FileDialog d(request());
    EXPECT_EQ(d.folder(), dir.str());
    EXPECT_EQ(names(d), (std::vector<std::string>{"..", "Scales", "Alpha.Tun", "equal.tun"}))
        << "the filter ignores letter case; hidden files stay hidden";
    // The list is rebuilt by this call itself; nothing else runs before the names are read again.
    d.setAllFiles(true);
    EXPECT_EQ(names(d), (std::vector<std::string>{"..", "Scales", "Alpha.Tun", "equal.tun", "notes.txt"}));
    d.layout(500, 400);
    PixelBuffer img(500, 400, 0x202020);
    CDrawContext c(img);
    d.draw(c);
    guitest::savePng(img, guitest::outputPath("gui-dialog-load.png"));
}

TEST_F(FileDialogFixture, DoubleClickEntersFoldersAndChoosesFiles) {
    FileDialog d(request());
    d.layout(500, 400);
    const int scales = indexOf(d, "Scales");
    ASSERT_GE(scales, 0);
    CRect row;
    // Find the row on screen by asking the dialog what lies under points of its list.
    for (int y = 0; y < 400 && row.isEmpty(); ++y)
        for (int x = 0; x < 500; x += 50)
            if (d.entryAt({x, y}) == scales) {
                // One pixel is enough: it makes the rectangle non-empty, which ends the outer
                // loop, while the break leaves only the inner one.
                row = CRect(x, y, x + 1, y + 1);
                break;
            }
    ASSERT_FALSE(row.isEmpty());
    // A plain click only selects. The same click with the double-click flag then enters the
    // folder.
    click(d, row.topLeft());
    EXPECT_EQ(d.selected(), scales);
    click(d, row.topLeft(), kDoubleClick);
    EXPECT_EQ(d.folder(), dir.str() + "/Scales");
    EXPECT_EQ(names(d), (std::vector<std::string>{"..", "Deep", "just.tun"}));
    d.activate(indexOf(d, ".."));
    EXPECT_EQ(d.folder(), dir.str());
    // The index is looked up again because going into Scales and back has rebuilt the list.
    d.activate(indexOf(d, "equal.tun"));
    EXPECT_TRUE(d.finished());
    EXPECT_TRUE(d.accepted());
    EXPECT_EQ(d.chosen(), dir.str() + "/equal.tun");
}

TEST_F(FileDialogFixture, CancelAndKeys) {
    FileDialog d(request());
    d.layout(500, 400);
    d.onKeyDown({0, kKeyDown, 0});
    // Entry 0 is "..", so index 1 is Scales, the folder that Return then enters.
    EXPECT_EQ(d.selected(), 1);
    d.onKeyDown({0, kKeyReturn, 0}); // enters Scales
    EXPECT_EQ(d.folder(), dir.str() + "/Scales");
    d.onKeyDown({0, kKeyBack, 0});
    EXPECT_EQ(d.folder(), dir.str());
    click(d, centre(d.cancelButton()));
    EXPECT_TRUE(d.finished());
    EXPECT_FALSE(d.accepted());
    EXPECT_TRUE(d.chosen().empty());
}

TEST_F(FileDialogFixture, FilterButtonSwitchesToAllFiles) {
    FileDialog d(request());
    d.layout(500, 400);
    click(d, centre(d.filterButton()));
    EXPECT_TRUE(d.allFiles());
    EXPECT_GE(indexOf(d, "notes.txt"), 0);
}

TEST_F(FileDialogFixture, AStartFolderWrittenWithBackslashesIsFound) {
    // The loop below turns every separator round, those of the temporary folder too: /a/b/Scales
    // becomes \a\b\Scales. The dialog must give the folder back with forward slashes.
    std::string windowsStyle = dir.str() + "/Scales";
    for (char& c : windowsStyle)
        if (c == '/') c = '\\';
    platform::FileDialogRequest r{"Open", windowsStyle.c_str(), "Tuning files", "tun\0"};
    FileDialog d(r);
    EXPECT_EQ(d.folder(), dir.str() + "/Scales");
    d.activate(indexOf(d, "just.tun"));
    EXPECT_EQ(d.chosen(), dir.str() + "/Scales/just.tun");
}

TEST(FileDialog, AMissingStartFolderFallsBackToAnExistingOne) {
    platform::FileDialogRequest r{"Open", "/no/such/folder/anywhere", "Tuning files", "tun\0"};
    FileDialog d(r);
    EXPECT_FALSE(d.folder().empty());
    EXPECT_TRUE(platform::isFolder(d.folder().c_str()));
}

TEST(FileDialog, WithoutAWindowTheDialogAnswersCancelled) {
    // No editor window is open in this program: the platform layer gets no handler from the toolkit.
    platform::FileDialogRequest r{"Open", "", "Tuning files", "tun\0"};
    // Filled beforehand, so that the zero checked below proves the call emptied the buffer.
    char chosen[platform::kMaxPath] = "left over";
    EXPECT_FALSE(platform::openFileDialog(r, chosen));
    EXPECT_EQ(chosen[0], 0);
}

} // namespace
