// The virtual grid and the toolbar against the recording fake: what they send, the reload
// ranges, the row-count rule, the data-source answers, drops, identifier lists and validation.
#include "cocoa/CocoaGrid.h"
#include "cocoa/CocoaToolbar.h"
#include "support/FakeCocoa.h"

#include <objc/runtime.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace reelwink;
using reelwink::testing::FakeCocoa;
using Log = std::vector<std::string>;

namespace {

// Sends a message to the receiver the way Cocoa calls into an object, so a test can drive
// data-source and delegate methods directly; R is the expected return type and the arguments are
// forwarded unchanged to objc::Send.
template <class R, class... A>
R Incoming(id receiver, const char* selector, A... args)
{
    return objc::Send<R>(receiver, objc::Selector(selector), args...);
}

// Members are initialised in declaration order, so the fake exists before the grid's constructor
// sends its setup messages, and self and selfName are read only after the grid is built.
class GridTest : public ::testing::Test {
protected:
    FakeCocoa fake;
    TCocoaTableView grid;
    id self = grid.GetObjectID();
    std::string selfName = fake.NameOf(self);

    // Makes a fake NSTableColumn that answers identifier with the given name and dataCell with the
    // given cell, so a column can be passed to the grid's data-source methods.
    id NewColumn(const std::string& identifier, id cell)
    {
        id column = fake.NewObject("NSTableColumn", "Column" + identifier);
        fake.Answer(column, "identifier", objc::NSSTR(identifier));
        fake.Answer(column, "dataCell", cell);
        return column;
    }
    // Asks for one cell as the table view would and converts the returned NSString back to
    // std::string, so an empty cell and a handler's text compare the same way.
    std::string CellText(id column, NSInteger row)
    {
        return objc::FromNSSTR(
            Incoming<id>(self, "tableView:objectValueForTableColumn:row:", self, column, row));
    }
};

// The log fixes the exact order of the setup messages: target and action come before data source
// and delegate. The && keeps a class that is not registered under "CocoaTableView" from reaching
// class_respondsToSelector, and the streamed selector names the one that failed.
TEST_F(GridTest, IsItsOwnDataSourceAndDelegate)
{
    EXPECT_EQ(fake.Messages(self),
              (Log{"init", "setAutoresizingMask: 12", "setTarget: " + selfName, "setAction: DoAction:",
                   "setDataSource: " + selfName, "setDelegate: " + selfName, "setAllowsMultipleSelection: YES",
                   "setAutoresizesAllColumnsToFit: YES", "setUsesAlternatingRowBackgroundColors: YES"}));
    // The selectors Cocoa's table view looks for.
    for (const char* selector :
         {"numberOfRowsInTableView:", "tableView:objectValueForTableColumn:row:",
          "tableView:setObjectValue:forTableColumn:row:", "tableViewSelectionDidChange:", "paste:",
          "tableView:validateDrop:proposedRow:proposedDropOperation:", "tableView:acceptDrop:row:dropOperation:",
          "DoAction:"})
        EXPECT_TRUE(objc::ClassNamed("CocoaTableView") &&
                    class_respondsToSelector(objc::ClassNamed("CocoaTableView"), objc::Selector(selector)))
            << selector;
}

// SetRowCount announces only real changes. Setting 0 when the count is already 0 sends nothing.
// Going to 10000 sends one noteNumberOfRowsChanged, and setting 10000 again adds nothing. The data
// source reports the stored count, and a negative count is stored as zero.
TEST_F(GridTest, RowCountIsTheOnlyDataAndChangesAreAnnounced)
{
    EXPECT_EQ(grid.RowCount(), 0);
    EXPECT_EQ(Incoming<NSInteger>(self, "numberOfRowsInTableView:", self), 0);
    fake.ClearMessages();
    grid.SetRowCount(0);  // equal: nothing
    EXPECT_EQ(fake.Messages(self), Log{});
    grid.SetRowCount(10000);
    grid.SetRowCount(10000);
    EXPECT_EQ(fake.Messages(self), (Log{"noteNumberOfRowsChanged"}));
    EXPECT_EQ(Incoming<NSInteger>(self, "numberOfRowsInTableView:", self), 10000);
    grid.SetRowCount(-3);  // no such count: an empty grid
    EXPECT_EQ(grid.RowCount(), 0);
    EXPECT_EQ(Incoming<NSInteger>(self, "numberOfRowsInTableView:", self), 0);

    // Selected passes the table's selectedRow answer through unchanged, including -1 when nothing
    // is selected.
    fake.Answer(self, "selectedRow", -1LL);
    EXPECT_EQ(grid.Selected(), -1);
    fake.Answer(self, "selectedRow", 4LL);
    EXPECT_EQ(grid.Selected(), 4);
}

// GridIndexRange turns an inclusive min..max pair into {location, length}. The location is min
// clamped to zero, and the length is max - location + 1, or zero when max lies below the location.
// For example, -2..3 gives location 0 and length 4. INT_MIN..INT_MAX gives a length of INT_MAX +
// 1, which only fits as an NSUInteger.
TEST(GridIndexRangeTest, MinToMaxBothIncludedAndNeverNegative)
{
    struct Case {
        int min, max;
        NSRange range;
    } cases[] = {
        {5, 5, {5, 1}},
        {0, 3, {0, 4}},
        {5, 4, {5, 0}},   // empty
        {5, 2, {5, 0}},   // a maximum further below: empty, not a wrapped-around length
        {0, -1, {0, 0}},  // reloading a column of an empty list
        {-2, 3, {0, 4}},  // no negative indexes
        {-5, -2, {0, 0}},
        {INT_MIN, INT_MAX, {0, static_cast<NSUInteger>(INT_MAX) + 1}},
        {INT_MAX, INT_MIN, {static_cast<NSUInteger>(INT_MAX), 0}},
    };
    // The bounds are streamed so a failure names the case that broke.
    for (const Case& c : cases)
        EXPECT_EQ(GridIndexRange(c.min, c.max), c.range) << c.min << ".." << c.max;
}

// The two-argument reloadData reloads a row range across every column. The four-argument form also
// takes a column range. Both reach Cocoa as one reloadDataForRowIndexes:columnIndexes: message
// built from GridIndexRange. The no-argument form sends a plain reloadData.
TEST_F(GridTest, ReloadRangesGoToCocoaAsIndexSets)
{
    // The column range of the two-argument form comes from this answer, giving {0, 4}.
    fake.Answer(self, "numberOfColumns", 4LL);
    struct Case {
        std::function<void()> reload;
        std::string rows, columns;
    } cases[] = {
        {[&] { grid.reloadData(5, 5); }, "{5, 1}", "{0, 4}"},
        {[&] { grid.reloadData(5, 4); }, "{5, 0}", "{0, 4}"},
        {[&] { grid.reloadData(7, 2); }, "{7, 0}", "{0, 4}"},
        {[&] { grid.reloadData(0, 9, 2, 2); }, "{0, 10}", "{2, 1}"},
        {[&] { grid.reloadData(0, -1, 1, 1); }, "{0, 0}", "{1, 1}"},
    };
    // Each case starts from a cleared log so only that reload's messages are compared.
    // numberOfColumns is filtered out because only the reload message is checked.
    for (const Case& c : cases) {
        fake.ClearMessages();
        c.reload();
        Log sent;
        for (const std::string& m : fake.Messages(self))
            if (m != "numberOfColumns")
                sent.push_back(m);
        EXPECT_EQ(sent, (Log{"reloadDataForRowIndexes:columnIndexes: NSIndexSet(" + c.rows + "), NSIndexSet(" +
                             c.columns + ")"}));
    }
    fake.ClearMessages();
    grid.reloadData();
    EXPECT_EQ(fake.Messages(self), (Log{"reloadData"}));
}

// The column's own log shows only initWithIdentifier: and one release, and the table's last
// message adds it. The table is therefore left holding the column.
TEST_F(GridTest, ColumnsAreMadeWithTheirIdentifierAndOwnedByTheTable)
{
    id column = grid.AddColumn("Status");
    EXPECT_EQ(fake.Messages(column), (Log{"initWithIdentifier: \"Status\"", "release"}));
    EXPECT_EQ(fake.Messages(self).back(), "addTableColumn: " + fake.NameOf(column));
}

// Without an OnGetValue handler the cell is empty. With one, value arrives empty on each call, the
// handler fills it, and the grid returns it. The row and the column's identifier are passed
// through. The text with a non-ASCII mark checks that UTF-8 survives the round trip through
// NSString.
TEST_F(GridTest, CellTextsAreAskedOfTheOwnerEveryTime)
{
    id cell = fake.NewObject("NSTextFieldCell", "Cell");
    id name = NewColumn("Name", cell);
    EXPECT_EQ(CellText(name, 3), "");  // no handler: an empty cell
    std::vector<std::string> asked;
    grid.SetOnGetValue([&](TOCLocal* sender, int row, const std::string& column, std::string& value) {
        EXPECT_EQ(sender, &grid);
        EXPECT_EQ(value, "");
        asked.push_back(column + " " + std::to_string(row));
        value = "Video " + std::to_string(row) + " ✓";
    });
    EXPECT_EQ(CellText(name, 3), "Video 3 ✓");
    EXPECT_EQ(CellText(name, 9999), "Video 9999 ✓");
    EXPECT_EQ(asked, (Log{"Name 3", "Name 9999"}));
    // The alternating row colours show through: the cell draws no background, told every time.
    EXPECT_EQ(fake.Messages(cell), (Log{"setDrawsBackground: NO", "setDrawsBackground: NO", "setDrawsBackground: NO"}));
}

// Edits, selection changes and paste reach their handlers, each with the grid as sender. Before
// any handler is set, the same calls are dropped without failing.
TEST_F(GridTest, EditedTextsSelectionAndPasteReachTheOwner)
{
    id name = NewColumn("Name", fake.NewObject("NSTextFieldCell", "Cell"));
    id typed = objc::NSSTR("My video");
    auto edit = [&] {
        Incoming<void>(self, "tableView:setObjectValue:forTableColumn:row:", self, typed, name, NSInteger{2});
    };
    // The notification argument is nil, yet the selection handler still gets the grid as sender.
    auto selection = [&] { Incoming<void>(self, "tableViewSelectionDidChange:", static_cast<id>(nullptr)); };
    auto paste = [&] { Incoming<void>(self, "paste:", self); };
    edit();  // no handlers: dropped
    selection();
    paste();

    std::vector<std::string> events;
    grid.SetOnSetValue([&](TOCLocal* sender, int row, const std::string& column, const std::string& value) {
        EXPECT_EQ(sender, &grid);
        events.push_back("set " + std::to_string(row) + " " + column + " " + value);
    });
    grid.SetOnSelectionChange([&](TOCLocal* sender) {
        EXPECT_EQ(sender, &grid);
        events.push_back("selection");
    });
    grid.SetOnPaste([&](TOCLocal* sender) {
        EXPECT_EQ(sender, &grid);
        events.push_back("paste");
    });
    edit();
    selection();
    paste();
    EXPECT_EQ(events, (Log{"set 2 Name My video", "selection", "paste"}));
}

// Drop fixture. SetUp runs after the member initialisers have made the fake drag objects. It makes
// the drag info hand out the pasteboard and records every path given to OnFileDropped.
class GridDropTest : public GridTest {
protected:
    id info = fake.NewObject("NSObject", "DragInfo");
    id pasteboard = fake.NewObject("NSPasteboard", "DragPasteboard");
    id data = fake.NewObject("NSData", "Data");
    std::vector<std::string> dropped;

    void SetUp() override
    {
        fake.Answer(info, "draggingPasteboard", pasteboard);
        grid.SetOnFileDropped([this](TOCLocal* sender, const std::string& path) {
            EXPECT_EQ(sender, &grid);
            dropped.push_back(path);
        });
    }
    // The drag carries this property list for the file-names type.
    void Offer(id plist)
    {
        // The pasteboard returns the same data for any dataForType:, and the property-list class
        // method returns plist, so the plist argument alone decides what the grid decodes.
        fake.Answer(pasteboard, "dataForType:", data);
        fake.AnswerClass("NSPropertyListSerialization", "propertyListFromData:mutabilityOption:format:errorDescription:",
                         plist);
    }
    // Builds a fake NSArray that answers count and objectAtIndex: for each index, so the grid
    // reads the items in the given order.
    id Array(const std::vector<id>& items)
    {
        id array = fake.NewObject("NSArray", "Paths");
        fake.Answer(array, "count", static_cast<long long>(items.size()));
        for (size_t i = 0; i < items.size(); ++i)
            fake.Answer(array, "objectAtIndex: " + std::to_string(i), items[i]);
        return array;
    }
    // Drops on row 7 and returns the grid's acceptDrop answer.
    BOOL Drop()
    {
        return Incoming<BOOL>(self, "tableView:acceptDrop:row:dropOperation:", self, info, NSInteger{7}, 1u);
    }
};

// validateDrop answers with a copy operation even for proposed row -1 and before anything is
// offered. The paths then arrive one call each, in array order, with spaces kept. The pasteboard
// is asked once, and only for the file-names type.
TEST_F(GridDropTest, FilesArriveOneCallEachInTheDragsOrder)
{
    EXPECT_EQ(Incoming<NSUInteger>(self, "tableView:validateDrop:proposedRow:proposedDropOperation:", self, info,
                                   NSInteger{-1}, 0u),
              ns::NSDragOperationCopy);
    Offer(Array({objc::NSSTR("/home/u/b.mp4"), objc::NSSTR("/home/u/a b/c.flv"), objc::NSSTR("/home/u/folder")}));
    EXPECT_TRUE(Drop());
    EXPECT_EQ(dropped, (Log{"/home/u/b.mp4", "/home/u/a b/c.flv", "/home/u/folder"}));
    EXPECT_EQ(fake.Messages(pasteboard), (Log{"dataForType: \"NSFilenamesPboardType\""}));
    // Only the last class message is checked. Its last two arguments, format and errorDescription,
    // are pointers and appear in the log as ptr.
    EXPECT_EQ(fake.ClassMessages().back(),
              "+[NSPropertyListSerialization propertyListFromData:mutabilityOption:format:errorDescription: Data, 0, "
              "ptr, ptr]");
}

// acceptDrop answers YES in every case here: no data, a non-array, data that is not a property
// list, a mixed array, and no handler. A non-string entry is skipped while the strings after it
// are still delivered.
TEST_F(GridDropTest, DropsWithoutFileNamesAreTakenAndCallNothing)
{
    // Nothing has been offered yet, so the pasteboard has no answer for dataForType:.
    EXPECT_TRUE(Drop());  // no file-names data at all
    Offer(fake.NewObject("NSString", "NotAnArray"));
    EXPECT_TRUE(Drop());
    Offer(static_cast<id>(nullptr));  // data that is no property list
    EXPECT_TRUE(Drop());
    // Entries that are no path strings are passed over.
    Offer(Array({fake.NewObject("NSNumber", "Number"), objc::NSSTR("/home/u/ok.avi")}));
    EXPECT_TRUE(Drop());
    EXPECT_EQ(dropped, (Log{"/home/u/ok.avi"}));

    // With the handler cleared, the drop is still accepted.
    grid.SetOnFileDropped(nullptr);
    EXPECT_TRUE(Drop());
}

// RegisterForDragTypes builds a one-element array with arrayWithObject: and registers it on the
// table itself.
TEST_F(GridTest, RegistersForTheFileNamesType)
{
    fake.ClearMessages();
    grid.RegisterForDragTypes();
    EXPECT_EQ(fake.ClassMessages().back(), "+[NSArray arrayWithObject: \"NSFilenamesPboardType\"]");
    EXPECT_EQ(fake.Messages(self), (Log{"registerForDraggedTypes: NSArray(\"NSFilenamesPboardType\")"}));
}

// --- toolbar ---
// Toolbar items are only called directly here: the first real message to one initialises
// GNUstep's NSToolbarItem, which needs a display. The GUI test sends the real messages.

class ToolbarTest : public ::testing::Test {
protected:
    FakeCocoa fake;
    id window = fake.NewObject("NSWindow", "Window");
    // The extra retain is the first entry in the window's log, which the CreateToolbar test
    // checks.
    void SetUp() override { objc::Send<id>(window, objc::Selector("retain")); }  // kept by the test

    // Returns the array's recorded messages. The identifier arrays here are filled with
    // addObject:, so the log lists their entries in order.
    Log ArrayItems(id array) const
    {
        Log items;
        for (const std::string& m : fake.Messages(array))
            items.push_back(m);
        return items;
    }
    // Cocoa attaching the toolbar: it asks for every default item it does not draw itself.
    void AskForItems(TCocoaToolbar& bar)
    {
        // rfind(prefix, 0) == 0 is a prefix test. Identifiers starting with "NSToolbar" are
        // skipped, and each of the others is requested once with willBeInserted set to YES.
        for (const std::string& identifier : bar.Identifiers())
            if (identifier.rfind("NSToolbar", 0) != 0)
                Incoming<id>(bar.GetObjectID(), "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
                             bar.Toolbar(), objc::NSSTR(identifier), BOOL{1});
    }
};

// The identifier doubles as the initial label and name, and a new button is enabled.
// validateToolbarItem is checked through true, false and true again, so it follows the latest
// SetEnabled call rather than the first one. DoAction without OnClick is ignored; with OnClick
// set, the button passes itself as sender.
TEST_F(ToolbarTest, ButtonIsAnItemActingOnItselfAndAnsweringValidation)
{
    TCocoaToolbarButton button("IdAdd");
    id self = button.GetObjectID();
    EXPECT_EQ(fake.Messages(self), (Log{"initWithItemIdentifier: \"IdAdd\"", "setAction: DoAction:",
                                        "setTarget: " + fake.NameOf(self), "setLabel: \"IdAdd\"", "setEnabled: YES"}));
    EXPECT_EQ(button.Identifier(), "IdAdd");
    EXPECT_EQ(button.Name(), "IdAdd");
    EXPECT_TRUE(button.Enabled());

    struct Case {
        bool enabled;
        BOOL answer;
    } cases[] = {{true, 1}, {false, 0}, {true, 1}};
    for (const Case& c : cases) {
        button.SetEnabled(c.enabled);
        EXPECT_EQ(button.validateToolbarItem(self), c.answer) << c.enabled;
    }

    button.DoAction(self);  // no OnClick: ignored
    std::vector<TOCLocal*> clicks;
    button.SetOnClick([&](TOCLocal* sender) { clicks.push_back(sender); });
    button.DoAction(self);
    EXPECT_EQ(clicks, (std::vector<TOCLocal*>{&button}));

    fake.ClearMessages();
    button.SetName("Add link");
    button.SetToolTip("Add a page address");
    button.SetPaletteLabel("Add");
    EXPECT_EQ(button.Name(), "Add link");
    EXPECT_EQ(button.ToolTip(), "Add a page address");
    EXPECT_EQ(button.PaletteLabel(), "Add");
    // Of the three setters, only SetName is checked on the wire: its first message is setLabel:.
    EXPECT_EQ(fake.Messages(self)[0], "setLabel: \"Add link\"");
}

// A missing image file sends nothing. An existing file, here an empty one, sends exactly one
// setImage:.
TEST_F(ToolbarTest, ButtonImageFromAFileAndSelection)
{
    TCocoaToolbarButton button("IdProxy");
    id self = button.GetObjectID();
    fake.ClearMessages();
    button.SetImage("/nonexistent/proxy.png");  // no image: the item stays without one
    EXPECT_EQ(fake.Messages(self), Log{});

    // mkstemp rewrites the XXXXXX in place, so the template must be a writable array. The file is
    // unlinked before the assertions, so none is left behind if they fail.
    char path[] = "/tmp/rw-toolbar-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    button.SetImage(path);
    unlink(path);
    ASSERT_EQ(fake.Messages(self).size(), 1u);
    EXPECT_EQ(fake.Messages(self)[0].rfind("setImage: NSImage#", 0), 0u);

    // SetAsSelected finds the toolbar through the item's toolbar answer.
    id toolbar = fake.NewObject("NSToolbar", "Toolbar");
    fake.Answer(self, "toolbar", toolbar);
    button.SetAsSelected();
    // Then the items are asked for, to draw the mark on the selected one.
    EXPECT_EQ(fake.Messages(toolbar), (Log{"setSelectedItemIdentifier: \"IdProxy\"", "selectedItemIdentifier", "items"}));
}

// Constructing the bar sends only init, and AddButton touches nothing before CreateToolbar.
// CreateToolbar builds a toolbar under the bar's own identifier with the bar as delegate and
// customisation off, shows it, and sets it on the window.
TEST_F(ToolbarTest, CreateToolbarAttachesAToolbarOfItsOwn)
{
    fake.ClearMessages();
    TCocoaToolbar bar(window);
    EXPECT_EQ(fake.Messages(bar.GetObjectID()), (Log{"init"}));
    EXPECT_EQ(bar.Toolbar(), nullptr);
    EXPECT_TRUE(bar.ItemsSelectable());
    bar.AddButton("IdAdd");
    EXPECT_EQ(fake.Messages(window), Log{"retain"});  // nothing made before CreateToolbar
    fake.ClearMessages();
    bar.CreateToolbar();
    id toolbar = bar.Toolbar();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(fake.Messages(toolbar),
              (Log{"initWithIdentifier: \"" + bar.ToolbarIdentifier() + "\"",
                   "setDelegate: " + fake.NameOf(bar.GetObjectID()), "setAllowsUserCustomization: NO",
                   "setDisplayMode: 1", "setSizeMode: 1", "setVisible: YES"}));
    EXPECT_EQ(fake.Messages(window), (Log{"setToolbar: " + fake.NameOf(toolbar)}));
    EXPECT_TRUE(bar.Visible());
    EXPECT_FALSE(bar.Customizable());

    // GNUstep gives toolbars with one identifier the same items: every toolbar has its own.
    TCocoaToolbar other(window);
    other.CreateToolbar();
    // Each identifier starts with "toolbar" and differs from one bar to the next.
    EXPECT_EQ(bar.ToolbarIdentifier().rfind("toolbar", 0), 0u);
    EXPECT_NE(other.ToolbarIdentifier(), bar.ToolbarIdentifier());
}

// The allowed, default and selectable lists each hold every added identifier, separator items
// included, in the order they were added. SetItemsSelectable(false) yields an empty array rather
// than nil.
TEST_F(ToolbarTest, IdentifierListsKeepTheOrderAdded)
{
    TCocoaToolbar bar(window);
    for (const char* identifier : {"IdAdd", "IdDelete", "NSToolbarFlexibleSpaceItem", "IdDownload"})
        bar.AddButton(identifier);
    bar.CreateToolbar();
    id self = bar.GetObjectID();
    Log all{"addObject: \"IdAdd\"", "addObject: \"IdDelete\"", "addObject: \"NSToolbarFlexibleSpaceItem\"",
            "addObject: \"IdDownload\""};
    EXPECT_EQ(ArrayItems(Incoming<id>(self, "toolbarAllowedItemIdentifiers:", bar.Toolbar())), all);
    EXPECT_EQ(ArrayItems(Incoming<id>(self, "toolbarDefaultItemIdentifiers:", bar.Toolbar())), all);
    EXPECT_EQ(ArrayItems(Incoming<id>(self, "toolbarSelectableItemIdentifiers:", bar.Toolbar())), all);
    bar.SetItemsSelectable(false);
    id none = Incoming<id>(self, "toolbarSelectableItemIdentifiers:", bar.Toolbar());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(ArrayItems(none), Log{});
    // The notifications change nothing.
    Incoming<void>(self, "toolbarWillAddItem:", static_cast<id>(nullptr));
    Incoming<void>(self, "toolbarDidRemoveItem:", static_cast<id>(nullptr));
    // No item was requested, so no button objects exist yet.
    EXPECT_TRUE(bar.Buttons().empty());
}

// Buttons are made only when Cocoa asks for an item, so the flexible space is skipped and three of
// the four identifiers get one. Each button's name starts out as its identifier.
TEST_F(ToolbarTest, ItemsAreMadeOnRequestOnceEachAndFoundByIdentifier)
{
    TCocoaToolbar bar(window);
    for (const char* identifier : {"IdAdd", "IdDelete", "NSToolbarFlexibleSpaceItem", "IdDownload"})
        bar.AddButton(identifier);
    bar.CreateToolbar();
    AskForItems(bar);
    ASSERT_EQ(bar.Buttons().size(), 3u);
    Log made;
    for (const auto& button : bar.Buttons())
        made.push_back(button->Identifier() + "/" + button->Name());
    EXPECT_EQ(made, (Log{"IdAdd/IdAdd", "IdDelete/IdDelete", "IdDownload/IdDownload"}));

    // A rebuild asks again: the buttons already made answer.
    id first = bar.GetButtonByIdentifier("IdDelete")->GetObjectID();
    // A second request, this time with willBeInserted set to NO, returns the same object, and no
    // new button is made.
    EXPECT_EQ(Incoming<id>(bar.GetObjectID(), "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
                           bar.Toolbar(), objc::NSSTR("IdDelete"), BOOL{0}),
              first);
    EXPECT_EQ(bar.Buttons().size(), 3u);

    EXPECT_EQ(bar.GetButtonByIdentifier("IdDownload"), bar.Buttons()[2].get());
    // Lookup matches identifiers exactly, and separator identifiers never have a button.
    EXPECT_EQ(bar.GetButtonByIdentifier("idadd"), nullptr);  // case-sensitive
    EXPECT_EQ(bar.GetButtonByIdentifier("NSToolbarFlexibleSpaceItem"), nullptr);
    EXPECT_EQ(bar.GetButtonByIdentifier("IdUnknown"), nullptr);
}

// Destroying the bar clears the toolbar's delegate and releases the toolbar. It also asks the
// window for its toolbar, takes it off and releases the window, and releases each item once.
TEST_F(ToolbarTest, DestroyingTakesTheToolbarOffItsWindow)
{
    auto bar = std::make_unique<TCocoaToolbar>(window);
    bar->AddButton("IdAdd");
    bar->CreateToolbar();
    AskForItems(*bar);
    id toolbar = bar->Toolbar();
    id item = bar->Buttons()[0]->GetObjectID();
    id delegate = bar->GetObjectID();
    objc::Send<id>(toolbar, objc::Selector("retain"));  // the window's reference
    objc::Send<id>(item, objc::Selector("retain"));     // the toolbar's
    fake.ClearMessages();
    bar.reset();
    EXPECT_EQ(fake.Messages(toolbar), (Log{"setDelegate: nil", "release"}));
    // Off the window (which the toolbar kept alive until now), so it is never freed with one.
    EXPECT_EQ(fake.Messages(window), (Log{"toolbar", "setToolbar: nil", "release"}));
    EXPECT_EQ(fake.Messages(item), (Log{"release"}));
    // The delegate object goes with the bar, while the item survives on the extra retain taken
    // above.
    EXPECT_TRUE(fake.IsFreed(delegate));
    EXPECT_FALSE(fake.IsFreed(item));
}

}  // namespace
