#pragma once
// Modal dialogs drawn by the toolkit itself, for window systems that give a plug-in none of its own
// (X11): a message with an OK button and a load dialog (folders and files, a file-type filter, a start
// folder). They only draw and answer input; a window back end runs them in a modal loop over the
// editor's window. User-interface thread.
#include "gui/DrawContext.h"
#include "gui/View.h"
#include "platform/Platform.h"

#include <string>
#include <vector>

namespace gui {

class ModalDialog {
public:
    virtual ~ModalDialog() = default;
    // Places the dialog in a window of this size (frame pixels).
    virtual void layout(int width, int height) = 0;
    // Draws the dialog over what the context holds (the window dims the editor behind it first).
    virtual void draw(CDrawContext& context) = 0;
    virtual void onMouseDown(CPoint where, int buttons) {}
    virtual void onMouseMoved(CPoint where, int buttons) {}
    virtual void onMouseUp(CPoint where, int buttons) {}
    virtual void onWheel(CPoint where, float distance, int buttons) {}
    virtual void onKeyDown(const CKeyEvent& key) {}

    bool finished() const { return finished_; }
    bool accepted() const { return accepted_; }
    // Ends the dialog as if cancelled (the window went away).
    void cancel() { finish(false); }
    const CRect& getBox() const { return box_; }

protected:
    void finish(bool ok) {
        finished_ = true;
        accepted_ = ok;
    }
    // The shared look: a box with a title bar; answers the area below the title.
    CRect drawBox(CDrawContext& context, const char* title);
    static void drawButton(CDrawContext& context, const CRect& r, const char* text, bool pressed,
                           bool enabled = true);

    CRect box_;

private:
    bool finished_ = false;
    bool accepted_ = false;
};

// A message with one OK button (Return, Enter, Escape and Space press it too).
class MessageDialog : public ModalDialog {
public:
    MessageDialog(const char* text, const char* caption);
    void layout(int width, int height) override;
    void draw(CDrawContext& context) override;
    void onMouseDown(CPoint where, int buttons) override;
    void onMouseUp(CPoint where, int buttons) override;
    void onKeyDown(const CKeyEvent& key) override;

    const std::vector<std::string>& lines() const { return lines_; }
    const CRect& okButton() const { return ok_; }

private:
    std::string text_;
    std::string caption_;
    std::vector<std::string> lines_;
    CRect ok_;
    bool pressed_ = false;
};

// Chooses one existing file. Folders come first, then the files the filter lets through; hidden
// entries are left out; ".." goes up. A double click (or Open, or Return) enters a folder or chooses a
// file. The filter switches between the request's file type and all files.
class FileDialog : public ModalDialog {
public:
    struct Entry {
        std::string name;
        bool folder = false;
    };

    explicit FileDialog(const platform::FileDialogRequest& request);
    void layout(int width, int height) override;
    void draw(CDrawContext& context) override;
    void onMouseDown(CPoint where, int buttons) override;
    void onMouseUp(CPoint where, int buttons) override;
    void onWheel(CPoint where, float distance, int buttons) override;
    void onKeyDown(const CKeyEvent& key) override;

    // The folder shown and its entries (".." first when there is a parent).
    const std::string& folder() const { return folder_; }
    const std::vector<Entry>& entries() const { return entries_; }
    int selected() const { return selected_; }
    bool allFiles() const { return allFiles_; }
    // The chosen file's full path once accepted.
    const std::string& chosen() const { return chosen_; }

    // What the controls do (also for tests).
    void openFolder(const std::string& folder);
    void select(int index);
    void activate(int index); // enter a folder, or choose a file
    void setAllFiles(bool all);
    // Geometry for input.
    int entryAt(CPoint where) const;
    const CRect& openButton() const { return open_; }
    const CRect& cancelButton() const { return cancelButton_; }
    const CRect& filterButton() const { return filter_; }

    // Limits that keep a huge folder from stalling the editor.
    static constexpr int kMaxEntries = 20000;

private:
    bool matches(const std::string& name) const;
    std::string childPath(const std::string& name) const;
    void scrollToSelection();
    int visibleRows() const;

    std::string title_;
    std::string filterName_;
    std::vector<std::string> extensions_;
    std::string folder_;
    std::vector<Entry> entries_;
    bool allFiles_ = false;
    bool truncated_ = false;
    int selected_ = -1;
    int first_ = 0;
    std::string chosen_;
    CRect list_, open_, cancelButton_, filter_;
    CRect pressedButton_;
};

} // namespace gui
