#pragma once
// The virtual table grid: a table view that holds no data. It knows only its number of rows; it
// asks its owner for each cell's text when Cocoa draws the cell, hands edited texts back, and
// reports selection changes, the Paste command and files dropped on it. It is its own data
// source and delegate. Main thread only.

#include "cocoa/CocoaControls.h"

#include <functional>
#include <string>

namespace reelwink {

// Value arrives empty; the handler sets the cell's text.
using TOnGetGridValue =
    std::function<void(TOCLocal* Sender, int Row, const std::string& ColName, std::string& Value)>;
// Value is the text the user typed into the cell.
using TOnSetGridValue =
    std::function<void(TOCLocal* Sender, int Row, const std::string& ColName, const std::string& Value)>;
// One call per dropped file or folder, with its full path.
using TOnFileDropped = std::function<void(TOCLocal* Sender, const std::string& Filepath)>;

struct CocoaTableView : objc::IObjectiveC {
    static constexpr const char* ClassName = "CocoaTableView";
    static constexpr const char* SuperClassName = "NSTableView";
    virtual NSInteger numberOfRowsInTableView(id aTableView) = 0;
    virtual id tableViewObjectValue(id tableView, id objectValueForTableColumn, NSInteger row) = 0;
    virtual void tableViewSetObjectValue(id tableView, id setObjectValue, id forTableColumn, NSInteger row) = 0;
    virtual void tableViewSelectionDidChange(id notification) = 0;
    virtual void paste(id sender) = 0;
    virtual NSUInteger tableViewValidateDrop(id tableView, id validateDrop, NSInteger proposedRow,
                                             unsigned int proposedDropOperation) = 0;
    virtual BOOL tableViewAcceptDrop(id tableView, id acceptDrop, NSInteger row, unsigned int dropOperation) = 0;
    virtual void drawBackgroundInClipRect(NSRect clipRect) = 0;
    virtual id menuForEvent(id event) = 0;
    virtual void mouseDown(id theEvent) = 0;
    static std::vector<objc::MethodSpec> Methods()
    {
        return {
            RW_OBJC_EXPORT(CocoaTableView, numberOfRowsInTableView, "aTableView"),
            RW_OBJC_EXPORT_AS(CocoaTableView, tableViewObjectValue, "tableView",
                              "tableView, objectValueForTableColumn, row"),
            RW_OBJC_EXPORT_AS(CocoaTableView, tableViewSetObjectValue, "tableView",
                              "tableView, setObjectValue, forTableColumn, row"),
            RW_OBJC_EXPORT(CocoaTableView, tableViewSelectionDidChange, "notification"),
            RW_OBJC_EXPORT(CocoaTableView, paste, "sender"),
            RW_OBJC_EXPORT_AS(CocoaTableView, tableViewValidateDrop, "tableView",
                              "tableView, validateDrop, proposedRow, proposedDropOperation"),
            RW_OBJC_EXPORT_AS(CocoaTableView, tableViewAcceptDrop, "tableView",
                              "tableView, acceptDrop, row, dropOperation"),
            RW_OBJC_EXPORT(CocoaTableView, drawBackgroundInClipRect, "clipRect"),
            RW_OBJC_EXPORT(CocoaTableView, menuForEvent, "event"),
            RW_OBJC_EXPORT(CocoaTableView, mouseDown, "theEvent"),
        };
    }
    static std::vector<std::string> Protocols() { return {"NSTableViewDataSource", "NSTableViewDelegate"}; }
};

// The index range from Min to Max, both included: {Min, Max - Min + 1}. Indexes below zero are
// left out, and a Max below Min gives an empty range (a length that would be negative is not
// allowed to wrap around into a huge one).
NSRange GridIndexRange(int Min, int Max);
// An NSIndexSet over the range (autoreleased).
id NSIndexSet_Create(NSRange Range);

class TCocoaTableView : public TNSTableView<CocoaTableView> {
public:
    TCocoaTableView();

    // A click in the table (unless its owner gives the table another target and action).
    using TNSTableView::OnAction;
    using TNSTableView::SetOnAction;

    // Appends a column whose identifier (the ColName of every event about its cells) is
    // Identifier, and answers it (an NSTableColumn, owned by the table) for the caller to set up.
    id AddColumn(const std::string& Identifier);

    int RowCount() const { return FRowCount; }
    // Tells the table when the count changes; an equal value does nothing. A negative count is 0.
    void SetRowCount(int Value);
    // The selected row as Cocoa reports it; -1 when none.
    int Selected() const;

    // Redraws every visible cell.
    void reloadData();
    // Redraws rows RowMinIndex to RowMaxIndex in all columns.
    void reloadData(int RowMinIndex, int RowMaxIndex);
    // Redraws rows RowMinIndex to RowMaxIndex in columns ColMinIndex to ColMaxIndex (see
    // GridIndexRange). A caller reloading one row passes the same index twice.
    void reloadData(int RowMinIndex, int RowMaxIndex, int ColMinIndex, int ColMaxIndex);
    // Accepts files dragged onto the table (the file-names pasteboard type, which file managers'
    // URI lists arrive as). Without it the grid takes no drops.
    void RegisterForDragTypes();

    void SetOnGetValue(TOnGetGridValue value) { FOnGetValue = std::move(value); }
    void SetOnSetValue(TOnSetGridValue value) { fOnSetValue = std::move(value); }
    void SetOnSelectionChange(TNotifyEvent value) { fOnSelectionChange = std::move(value); }
    void SetOnPaste(TNotifyEvent value) { fOnPaste = std::move(value); }
    void SetOnFileDropped(TOnFileDropped value) { FOnFileDropped = std::move(value); }
    const TOnGetGridValue& OnGetValue() const { return FOnGetValue; }
    const TOnSetGridValue& OnSetValue() const { return fOnSetValue; }
    const TNotifyEvent& OnSelectionChange() const { return fOnSelectionChange; }
    const TNotifyEvent& OnPaste() const { return fOnPaste; }
    const TOnFileDropped& OnFileDropped() const { return FOnFileDropped; }

    // Sent by Cocoa only.
    NSInteger numberOfRowsInTableView(id aTableView) override;
    id tableViewObjectValue(id tableView, id objectValueForTableColumn, NSInteger row) override;
    void tableViewSetObjectValue(id tableView, id setObjectValue, id forTableColumn, NSInteger row) override;
    void tableViewSelectionDidChange(id notification) override;
    void paste(id sender) override;
    NSUInteger tableViewValidateDrop(id tableView, id validateDrop, NSInteger proposedRow,
                                     unsigned int proposedDropOperation) override;
    BOOL tableViewAcceptDrop(id tableView, id acceptDrop, NSInteger row, unsigned int dropOperation) override;
    // GNUstep keeps no alternating row colours (it answers NO to them): the rows are striped here.
    void drawBackgroundInClipRect(NSRect clipRect) override;
    // A right-click on a row that is not selected selects that row alone first, so the context
    // menu acts on what was clicked (as file managers do); on a selected row the selection stays.
    id menuForEvent(id event) override;
    // Several rows by mouse as in Linux lists: Shift+click selects the range from the anchor (the
    // row last clicked alone or with Ctrl), Ctrl+click adds or removes one row. GNUstep's own table
    // reads Shift as the toggle and Control as the range, and with Ctrl as the command key it
    // would see a Ctrl+click as a plain click.
    void mouseDown(id theEvent) override;

private:
    int FRowCount = 0;
    int FAnchorRow = -1;
    bool FChoosingByMouse = false;
    TOnGetGridValue FOnGetValue;
    TOnSetGridValue fOnSetValue;
    TNotifyEvent fOnSelectionChange;
    TNotifyEvent fOnPaste;
    TOnFileDropped FOnFileDropped;
};

}  // namespace reelwink
