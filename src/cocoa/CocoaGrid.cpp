/*
 * The virtual grid behind the header's declarations. The table view is its own data source and
 * delegate and keeps only a row count. Cell texts, edits, selection changes, Paste and dropped
 * files go through the owner's callbacks, and any callback left unset is skipped. For Shift and
 * Ctrl clicks, mouseDown bypasses NSTableView and keeps an anchor row. tableViewSelectionDidChange
 * moves that anchor whenever a single row becomes selected outside mouseDown, and FChoosingByMouse
 * marks the span where mouseDown itself is changing the selection. GridIndexRange turns inclusive
 * min/max pairs into the NSRanges that the reload and selection calls take.
 */
#include "cocoa/CocoaGrid.h"

#include "cocoa/Tools.h"

#include <algorithm>

namespace reelwink {

namespace {
// These reach NSTableView's own implementations through Super(), so mouseDown can hand a click to
// the inherited handling and read the selection count.
const objc::ObjcMessage<void(id)> tableMouseDown{"NSTableView", "mouseDown:"};
const objc::ObjcMessage<void(NSInteger)> deselectRow{"NSTableView", "deselectRow:"};
const objc::ObjcMessage<NSInteger()> numberOfSelectedRows{"NSTableView", "numberOfSelectedRows"};
}  // namespace

NSRange GridIndexRange(int Min, int Max)
{
    // Worked example: Min -2 with Max 3 gives first 0 and length 4, so {0, 4}. Min 5 with Max 3
    // gives max(0, -1), so an empty range. The arithmetic is done in long long so Max + 1 cannot
    // overflow int.
    long long first = std::max(Min, 0);
    long long length = std::max(0LL, static_cast<long long>(Max) - first + 1);
    return {static_cast<NSUInteger>(first), static_cast<NSUInteger>(length)};
}

id NSIndexSet_Create(NSRange Range) { return ns::indexSetWithIndexesInRange(Range); }

TCocoaTableView::TCocoaTableView()
{
    // With itself as data source and delegate, Cocoa calls the overrides below. GNUstep answers NO
    // to alternating colours, and then drawBackgroundInClipRect stripes the rows itself.
    ns::setTableDataSource(Super(), GetObjectID());
    ns::setTableDelegate(Super(), GetObjectID());
    ns::setTableAllowsMultipleSelection(Super(), 1);
    ns::setAutoresizesAllColumnsToFit(Super(), 1);
    ns::setUsesAlternatingRowBackgroundColors(Super(), 1);
    FRowCount = 0;
}

id TCocoaTableView::AddColumn(const std::string& Identifier)
{
    objc::AutoreleasePool pool;
    // alloc/init gives an owned column. Once addTableColumn has added it, the release leaves the
    // table as its only owner, so the returned id stays valid while the table keeps the column.
    id column = ns::columnInitWithIdentifier(ns::alloc.To(objc::ClassNamed("NSTableColumn")), objc::NSSTR(Identifier));
    ns::addTableColumn(Super(), column);
    ns::release(column);  // the table holds it
    return column;
}

void TCocoaTableView::SetRowCount(int Value)
{
    Value = std::max(Value, 0);
    if (Value == FRowCount)
        return;
    FRowCount = Value;
    // Makes the table ask numberOfRowsInTableView again.
    ns::noteNumberOfRowsChanged(Super());
}

id TCocoaTableView::menuForEvent(id event)
{
    objc::AutoreleasePool pool;
    // A nil view converts from window coordinates into the table's own coordinates.
    NSPoint point = ns::convertPoint_fromView(Super(), ns::locationInWindow(event), nullptr);
    NSInteger row = ns::rowAtPoint(Super(), point);
    // A click below the last row gives -1 and leaves the selection alone. Passing 0 replaces the
    // selection with the clicked row.
    if (row >= 0 && row < FRowCount && !ns::isRowSelected(Super(), row))
        ns::selectRowIndexes_byExtendingSelection(Super(), NSIndexSet_Create({static_cast<NSUInteger>(row), 1}), 0);
    return ns::menuForEvent(Super(), event);
}

void TCocoaTableView::mouseDown(id theEvent)
{
    objc::AutoreleasePool pool;
    const NSUInteger modifiers = ns::modifierFlags(theEvent);
    const bool range = (modifiers & ns::NSShiftKeyMask) != 0;
    const bool toggle = (modifiers & (ns::NSCommandKeyMask | ns::NSControlKeyMask)) != 0;
    const NSInteger row = ns::rowAtPoint(Super(), ns::convertPoint_fromView(Super(), ns::locationInWindow(theEvent), nullptr));
    // Plain clicks, and modified clicks off the rows, go to NSTableView, so its own selecting and
    // editing still happen.
    if ((!range && !toggle) || row < 0 || row >= FRowCount) {
        tableMouseDown(Super(), theEvent);
        return;
    }
    // Set so the selection-change notifications raised below do not move the anchor; each branch
    // sets the anchor itself.
    FChoosingByMouse = true;
    if (toggle && !range) {
        if (ns::isRowSelected(Super(), row)) {
            deselectRow(Super(), row);
            ns::setNeedsDisplayInRect(Super(), ns::rectOfRow(Super(), row));  // GNUstep leaves it drawn selected
        } else
            ns::selectRowIndexes_byExtendingSelection(Super(), NSIndexSet_Create({static_cast<NSUInteger>(row), 1}), 1);
        FAnchorRow = static_cast<int>(row);
    } else {
        // A missing anchor (-1), or one left past the end after rows were removed, falls back to
        // the clicked row. Example: anchor 7 with FRowCount 5 and a Shift+click on row 3 selects
        // {3, 1}.
        const int anchor = FAnchorRow >= 0 && FAnchorRow < FRowCount ? FAnchorRow : static_cast<int>(row);
        const int first = std::min(anchor, static_cast<int>(row));
        const int last = std::max(anchor, static_cast<int>(row));
        // Ctrl+Shift adds the range to what is selected; Shift alone makes it the selection.
        ns::selectRowIndexes_byExtendingSelection(Super(), NSIndexSet_Create(GridIndexRange(first, last)), toggle ? 1 : 0);
        // The anchor stays where it was, so repeated Shift+clicks all measure from the same row.
        FAnchorRow = anchor;
    }
    FChoosingByMouse = false;
}

int TCocoaTableView::Selected() const { return static_cast<int>(ns::selectedRow(Super())); }

void TCocoaTableView::reloadData() { ns::reloadData(Super()); }

void TCocoaTableView::reloadData(int RowMinIndex, int RowMaxIndex)
{
    // With no columns the range is 0 to -1, which GridIndexRange turns into an empty set.
    reloadData(RowMinIndex, RowMaxIndex, 0, static_cast<int>(ns::numberOfColumns(Super())) - 1);
}

void TCocoaTableView::reloadData(int RowMinIndex, int RowMaxIndex, int ColMinIndex, int ColMaxIndex)
{
    objc::AutoreleasePool pool;
    // The pool releases the two autoreleased index sets once the call returns.
    ns::reloadDataForRowIndexes_columnIndexes(Super(), NSIndexSet_Create(GridIndexRange(RowMinIndex, RowMaxIndex)),
                                              NSIndexSet_Create(GridIndexRange(ColMinIndex, ColMaxIndex)));
}

void TCocoaTableView::RegisterForDragTypes()
{
    objc::AutoreleasePool pool;
    ns::registerForDraggedTypes(Super(), ns::arrayWithObject(ns::NSFilenamesPboardTypeValue()));
}

NSInteger TCocoaTableView::numberOfRowsInTableView(id /*aTableView*/) { return FRowCount; }

id TCocoaTableView::tableViewObjectValue(id /*tableView*/, id objectValueForTableColumn, NSInteger row)
{
    // The alternating row colours show through the cells.
    ns::setCellDrawsBackground(ns::dataCell(objectValueForTableColumn), 0);
    // Starts empty, so without a handler the cell shows empty text.
    std::string value;
    if (FOnGetValue)
        FOnGetValue(this, static_cast<int>(row), NSToString(ns::columnIdentifier(objectValueForTableColumn)), value);
    return NSSTRp(value);
}

void TCocoaTableView::tableViewSetObjectValue(id /*tableView*/, id setObjectValue, id forTableColumn, NSInteger row)
{
    if (fOnSetValue)
        fOnSetValue(this, static_cast<int>(row), NSToString(ns::columnIdentifier(forTableColumn)),
                    NSToString(setObjectValue));
}

void TCocoaTableView::tableViewSelectionDidChange(id /*notification*/)
{
    // A row chosen alone (a plain click, the arrow keys, the owner) becomes the anchor of the next
    // Shift+click.
    if (!FChoosingByMouse && numberOfSelectedRows(Super()) == 1)
        FAnchorRow = Selected();
    // Runs for every change, including those made by mouseDown.
    if (fOnSelectionChange)
        fOnSelectionChange(this);
}

void TCocoaTableView::paste(id /*sender*/)
{
    if (fOnPaste)
        fOnPaste(this);
}

NSUInteger TCocoaTableView::tableViewValidateDrop(id /*tableView*/, id /*validateDrop*/, NSInteger /*proposedRow*/,
                                                  unsigned int /*proposedDropOperation*/)
{
    // Every drag is offered as a copy, whatever row is proposed.
    return ns::NSDragOperationCopy;
}

BOOL TCocoaTableView::tableViewAcceptDrop(id /*tableView*/, id acceptDrop, NSInteger /*row*/,
                                          unsigned int /*dropOperation*/)
{
    // Where the files land is the owner's choice: the proposed row is not used.
    id data = ns::dataForType(ns::draggingPasteboard(acceptDrop), ns::NSFilenamesPboardTypeValue());
    if (!data)
        return 1;
    NSUInteger format = 0;
    id error = nullptr;
    // The data is read as an immutable property list.
    id paths = ns::propertyListFromData_mutabilityOption_format_errorDescription(data, ns::NSPropertyListImmutable,
                                                                               &format, &error);
    // Data from another program is checked before use: an array of path strings.
    if (!paths || !ns::isKindOfClass(paths, objc::ClassNamed("NSArray")))
        return 1;
    Class stringClass = objc::ClassNamed("NSString");
    for (NSUInteger i = 0, n = ns::count(paths); i < n; ++i) {
        id path = ns::objectAtIndex(paths, i);
        // Entries that are not strings are skipped, and each string gets its own call.
        if (FOnFileDropped && ns::isKindOfClass(path, stringClass))
            FOnFileDropped(this, NSToString(path));
    }
    return 1;
}

void TCocoaTableView::drawBackgroundInClipRect(NSRect clipRect)
{
    // The table's own background is drawn first, so the stripes land on top of it.
    ns::drawBackgroundInClipRect(Super(), clipRect);
    if (ns::usesAlternatingRowBackgroundColors(Super()))
        return;  // the platform draws them itself
    // Every other row a shade darker than the table, so the theme's light selection still shows.
    id stripe = ns::shadowWithLevel(ns::tableBackgroundColor(Super()), 0.07);
    NSRange rows = ns::rowsInRect(Super(), clipRect);
    ns::setFill(stripe);
    // OR-ing with 1 starts at the first odd row at or after location. Rows {4, 5} stripe 5 and 7;
    // rows {3, 4} stripe 3 and 5. Only odd rows are shaded, so the stripes stay on the same rows
    // while scrolling.
    for (NSUInteger row = rows.location | 1; row < rows.location + rows.length; row += 2) {
        NSRect rect = ns::rectOfRow(Super(), static_cast<NSInteger>(row));
        // The part of the row inside the clip rectangle.
        double left = std::max(rect.origin.x, clipRect.origin.x);
        double right = std::min(rect.origin.x + rect.size.width, clipRect.origin.x + clipRect.size.width);
        // Skips rows that lie wholly outside the clip rectangle horizontally.
        if (right <= left)
            continue;
        ns::fillRect(NSMakeRect(left, rect.origin.y, right - left, rect.size.height));
    }
}

}  // namespace reelwink
