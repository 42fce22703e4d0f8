// The virtual grid and the toolbar in real GNUstep windows: a 10,000-row list drawn, scrolled,
// edited, pasted into and given dropped files; two windows with toolbars at once. Writes a
// screenshot of each to the build folder.
#include "cocoa/CocoaGrid.h"
#include "cocoa/CocoaToolbar.h"
#include "cocoa/Tools.h"
#include "support/GuiApp.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

void Screenshot(id window, const std::string& name)
{
    ns::displayWindow(window);
    PumpFor(0.4);
    int x, y, w, h;
    ScreenRectOf(window, &x, &y, &w, &h);
    std::filesystem::path dir = std::filesystem::path(RW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    std::string file = (dir / name).string();
    std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                           std::to_string(y);
    ASSERT_EQ(RunProgram({"import", "-display", XvfbDisplay(), "-window", "root", "-crop", geometry, "+repage", file}),
              0);
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
}

// A list of 10,000 items kept by the test, as the main window keeps its download list.
class GridGuiTest : public ::testing::Test {
protected:
    static constexpr int kRows = 10000;
    objc::AutoreleasePool pool;
    TestWindow window{560, 360};
    id content = window.Content();
    TCocoaScrollView scroll;
    TCocoaTableView grid;
    std::vector<std::string> names;
    std::set<int> asked;  // rows whose cells were asked since the last clear
    int selectionChanges = 0, pastes = 0;
    std::vector<std::string> dropped;

    void SetUp() override
    {
        for (int i = 0; i < kRows; ++i)
            names.push_back("Video " + std::to_string(i));
        grid.RegisterForDragTypes();
        for (const char* column : {"URL", "Name", "Progress", "Status"})
            ns::setCellStringValue(ns::headerCell(grid.AddColumn(column)), NSSTRp(column));
        ns::setColumnEditable(ns::objectAtIndex(ns::tableColumns(grid.GetObjectID()), 0), 0);
        grid.SetOnGetValue([this](TOCLocal* sender, int row, const std::string& column, std::string& value) {
            EXPECT_EQ(sender, &grid);
            EXPECT_EQ(value, "");
            asked.insert(row);
            if (row < 0 || row >= static_cast<int>(names.size()))
                return;
            if (column == "URL")
                value = "https://example.org/watch?v=" + std::to_string(row);
            else if (column == "Name")
                value = names[static_cast<size_t>(row)];
            else if (column == "Progress")
                value = std::to_string(row % 101) + "%";
            else if (column == "Status")
                value = row % 3 ? "Queued" : "OK";
        });
        grid.SetOnSetValue([this](TOCLocal*, int row, const std::string& column, const std::string& value) {
            if (column == "Name")
                names[static_cast<size_t>(row)] = value;
        });
        grid.SetOnSelectionChange([this](TOCLocal*) { ++selectionChanges; });
        grid.SetOnPaste([this](TOCLocal*) { ++pastes; });
        grid.SetOnFileDropped([this](TOCLocal*, const std::string& path) { dropped.push_back(path); });

        scroll.SetBounds(10, 10, 540, 340);
        scroll.SetAnchors({akLeft, akTop, akRight, akBottom});
        ns::setScrollBorderType(scroll.Super(), ns::NSBezelBorder);
        ns::setHasVerticalScroller(scroll.Super(), 1);
        ns::setDocumentView(scroll.Super(), grid.GetObjectID());
        scroll.SetParent(content);
        grid.SetRowCount(kRows);
        ns::displayWindow(window.Window());
        PumpFor(0.2);
    }

    id Column(int index) const { return ns::objectAtIndex(ns::tableColumns(grid.GetObjectID()), index); }
    NSPoint CellCentre(int column, int row) const
    {
        NSRect cell = ns::frameOfCellAtColumn_row(grid.GetObjectID(), column, row);
        return {cell.origin.x + cell.size.width / 2, cell.origin.y + cell.size.height / 2};
    }
};

TEST_F(GridGuiTest, DrawsOnlyTheVisibleRowsOfTenThousandAndScrolls)
{
    EXPECT_EQ(ns::numberOfRows(grid.GetObjectID()), kRows);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(*asked.begin(), 0);
    EXPECT_LT(asked.size(), 60u);  // a screenful, not the list
    EXPECT_FALSE(ns::cellDrawsBackground(ns::dataCell(Column(1))));

    asked.clear();
    ns::scrollRowToVisible(grid.GetObjectID(), kRows - 1);
    ns::displayWindow(window.Window());
    PumpFor(0.1);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(*asked.rbegin(), kRows - 1);
    EXPECT_GT(*asked.begin(), kRows - 60);

    // A changed item: the owner changes its data and reloads that row.
    names[kRows - 1] = "Renamed by the owner";
    asked.clear();
    grid.reloadData(kRows - 1, kRows - 1);
    ns::displayWindow(window.Window());
    EXPECT_TRUE(asked.count(kRows - 1));
    asked.clear();
    grid.reloadData(5, 3);  // an empty range redraws nothing and raises nothing
    grid.SetRowCount(kRows - 10);
    ns::displayWindow(window.Window());
    EXPECT_EQ(ns::numberOfRows(grid.GetObjectID()), kRows - 10);
    EXPECT_LT(*asked.rbegin(), kRows - 10);
}

TEST_F(GridGuiTest, ClickSelectsAndEditingHandsTheTextBack)
{
    EXPECT_EQ(grid.Selected(), -1);
    EXPECT_TRUE(ClickViewAt(grid.GetObjectID(), CellCentre(0, 2), [&] { return selectionChanges == 1; }));
    EXPECT_EQ(grid.Selected(), 2);
    int actions = 0;
    grid.SetOnAction([&](TOCLocal*) { ++actions; });
    EXPECT_TRUE(ClickViewAt(grid.GetObjectID(), CellCentre(0, 4), [&] { return actions == 1; }));
    EXPECT_EQ(grid.Selected(), 4);
    EXPECT_EQ(selectionChanges, 2);

    // A double click on the name cell edits it; Return hands the text to OnSetValue.
    NSPoint name = CellCentre(1, 2);
    ns::selectRow_byExtendingSelection(grid.GetObjectID(), 2, 0);
    int x, y;
    ScreenPointOf(grid.GetObjectID(), name, &x, &y);
    EXPECT_TRUE(Xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "click", "--repeat", "2",
                         "--delay", "80", "1"},
                        [] { return true; }));
    PumpFor(0.3);
    EXPECT_TRUE(Xdotool({"key", "End", "shift+Home"}, [] { return true; }));  // the whole cell text
    EXPECT_TRUE(TypeText("Edited name", [] { return true; }));
    EXPECT_TRUE(PressKey("Return", [&] { return names[2] == "Edited name"; }));
    EXPECT_EQ(names[1], "Video 1");  // the other rows keep theirs
    EXPECT_EQ(names[2], "Edited name");
}

TEST_F(GridGuiTest, PasteCommandReachesTheGridAsFirstResponder)
{
    ASSERT_TRUE(ns::makeFirstResponder(window.Window(), grid.GetObjectID()));
    EXPECT_TRUE(ns::sendAction_to_from(NSApp(), objc::Selector("paste:"), nullptr, nullptr));
    EXPECT_EQ(pastes, 1);
    grid.SetOnPaste(nullptr);
    ns::sendAction_to_from(NSApp(), objc::Selector("paste:"), nullptr, nullptr);  // unassigned: nothing
    EXPECT_EQ(pastes, 1);
}

// A stand-in for the dragging session of a drop from a file manager: AppKit's drop path asks it
// for the pasteboard, the location and the offered operations.
struct TestDraggingInfo : objc::IObjectiveC {
    static constexpr const char* ClassName = "TestDraggingInfo";
    static constexpr const char* SuperClassName = "NSObject";
    virtual id draggingPasteboard() = 0;
    virtual NSPoint draggingLocation() = 0;
    virtual NSUInteger draggingSourceOperationMask() = 0;
    virtual id draggingDestinationWindow() = 0;
    virtual id draggingSource() = 0;
    virtual NSInteger draggingSequenceNumber() = 0;
    static std::vector<objc::MethodSpec> Methods()
    {
        return {RW_OBJC_EXPORT(TestDraggingInfo, draggingPasteboard, ""),
                RW_OBJC_EXPORT(TestDraggingInfo, draggingLocation, ""),
                RW_OBJC_EXPORT(TestDraggingInfo, draggingSourceOperationMask, ""),
                RW_OBJC_EXPORT(TestDraggingInfo, draggingDestinationWindow, ""),
                RW_OBJC_EXPORT(TestDraggingInfo, draggingSource, ""),
                RW_OBJC_EXPORT(TestDraggingInfo, draggingSequenceNumber, "")};
    }
    static std::vector<std::string> Protocols() { return {}; }
};
class TTestDraggingInfo : public TNSObject<TestDraggingInfo> {
public:
    id Pasteboard = nullptr, Window = nullptr;
    NSPoint Location;
    id draggingPasteboard() override { return Pasteboard; }
    NSPoint draggingLocation() override { return Location; }
    NSUInteger draggingSourceOperationMask() override { return ns::NSDragOperationCopy; }
    id draggingDestinationWindow() override { return Window; }
    id draggingSource() override { return nullptr; }
    NSInteger draggingSequenceNumber() override { return 1; }
};

TEST_F(GridGuiTest, FilesDroppedFromAFileManagerArriveInOrder)
{
    // Registered for the file-names type, which is what a file manager's URI list becomes.
    id types = ns::registeredDraggedTypes(grid.GetObjectID());
    ASSERT_EQ(ns::count(types), 1u);
    EXPECT_EQ(NSToString(ns::objectAtIndex(types, 0)), NSToString(ns::NSFilenamesPboardTypeValue()));

    // The X window tells file managers it takes their URI lists, which GNUstep turns into file names.
    std::string xdnd = XvfbSandbox() + "/xdnd.txt";
    ASSERT_EQ(RunProgram({"sh", "-c",
                          "for w in $(xdotool search --name 'Reelwink controls'); do xprop -id $w XdndAware; done > '" +
                              xdnd + "'"}),
              0);
    std::ifstream xdndFile(xdnd);
    std::string aware((std::istreambuf_iterator<char>(xdndFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(aware.find("text/uri-list"), std::string::npos) << aware;
    TCocoaTableView unregistered;
    EXPECT_EQ(ns::count(ns::registeredDraggedTypes(unregistered.GetObjectID())), 0u);

    id pasteboard = ns::pasteboardWithName(ns::NSDragPboardValue());
    ns::declareTypes_owner(pasteboard, ns::arrayWithObject(ns::NSFilenamesPboardTypeValue()), nullptr);
    id paths = ns::arrayWithCapacity(3);
    for (const char* path : {"/home/user/Videos/a.flv", "/home/user/Videos/b c.mp4", "/home/user/Videos/été"})
        ns::addObject(paths, NSSTRp(path));
    ASSERT_TRUE(ns::setPropertyList_forType(pasteboard, paths, ns::NSFilenamesPboardTypeValue()));

    TTestDraggingInfo drag;
    drag.Pasteboard = pasteboard;
    drag.Window = window.Window();
    drag.Location = ns::convertRect_toView(grid.GetObjectID(), NSRect{CellCentre(1, 1), {0, 0}}, nullptr).origin;
    id info = drag.GetObjectID();
    NSUInteger operation = ns::draggingEntered(grid.GetObjectID(), info);
    EXPECT_EQ(ns::draggingUpdated(grid.GetObjectID(), info), ns::NSDragOperationCopy);
    (void)operation;
    EXPECT_TRUE(ns::prepareForDragOperation(grid.GetObjectID(), info));
    EXPECT_TRUE(ns::performDragOperation(grid.GetObjectID(), info));
    EXPECT_EQ(dropped, (std::vector<std::string>{"/home/user/Videos/a.flv", "/home/user/Videos/b c.mp4",
                                                 "/home/user/Videos/été"}));

    // A drop that carries no file names calls nothing and is still taken.
    dropped.clear();
    ns::declareTypes_owner(pasteboard, ns::arrayWithObject(ns::NSStringPboardTypeValue()), nullptr);
    ns::setString_forType(pasteboard, NSSTRp("not a file list"), ns::NSStringPboardTypeValue());
    EXPECT_TRUE(ns::performDragOperation(grid.GetObjectID(), info));
    EXPECT_TRUE(dropped.empty());
}

TEST_F(GridGuiTest, ScreenshotOfTheGrid)
{
    for (int i : {1, 3})
        names[static_cast<size_t>(i)] = "A longer name for the item in row " + std::to_string(i);
    ns::selectRow_byExtendingSelection(grid.GetObjectID(), 2, 0);
    Screenshot(window.Window(), "grid.png");

    // A name too long for its cell ends with an ellipsis, not with a letter cut in half: the last
    // marks in the cell are dots on the baseline, with nothing above them.
    ns::displayWindow(window.Window());
    PumpFor(0.2);
    NSRect cell = ns::frameOfCellAtColumn_row(grid.GetObjectID(), 1, 1);
    int left = 0, top = 0, right = 0, bottom = 0;
    ScreenPointOf(grid.GetObjectID(), cell.origin, &left, &top);
    ScreenPointOf(grid.GetObjectID(), {cell.origin.x + cell.size.width, cell.origin.y + cell.size.height}, &right, &bottom);
    ScreenImage name = CaptureScreen(std::min(left, right), std::min(top, bottom), std::abs(right - left),
                                     std::abs(bottom - top));
    ASSERT_FALSE(name.Empty());
    int lastInk = -1;
    for (int x = name.Width - 1; x >= 0 && lastInk < 0; --x)
        if (name.Crop(x, 0, 1, name.Height).ShareDarkerThan(0x80) > 0)
            lastInk = x;
    ASSERT_GT(lastInk, name.Width / 2) << "the name runs to the cell's end";
    int inkRows = 0;
    for (int y = 0; y < name.Height; ++y)
        if (name.Crop(lastInk - 6, y, 7, 1).ShareDarkerThan(0x80) > 0)
            ++inkRows;
    EXPECT_LE(inkRows, 3) << "the cell ends with dots";
}

// The grid shows that it has the keyboard as the other controls do: a ring in the accent colour
// along its edge while it has the keyboard (a click in it, and while a cell is edited), none
// while a field has it.
TEST_F(GridGuiTest, TheGridHasTheFocusRingWhileItHasTheKeyboard)
{
    constexpr ScreenImage::Pixel kAccent{0x25, 0x63, 0xD9};
    scroll.SetBounds(10, 50, 540, 300);
    TCocoaEdit field;
    field.SetBounds(10, 12, 200, 24);
    field.SetParent(content);
    // The share of the scroll view's outer edges (corners left out) in the accent colour, as the
    // window draws itself after each change (no forced redraw): waits up to 3 s for it to meet
    // the wish, and answers the last share seen.
    auto ring = [&](const std::function<bool(double)>& wish) {
        double least = -1;
        PumpUntil(
            [&] {
                ScreenImage edge = CaptureView(scroll.GetObjectID());
                least = 1;
                for (ScreenImage side :
                     {edge.Crop(8, 0, edge.Width - 16, 1), edge.Crop(8, edge.Height - 1, edge.Width - 16, 1),
                      edge.Crop(0, 8, 1, edge.Height - 16), edge.Crop(edge.Width - 1, 8, 1, edge.Height - 16)})
                    least = std::min(least, side.ShareOf(kAccent, 24));
                return wish(least);
            },
            3);
        return least;
    };
    auto none = [](double share) { return share == 0; };
    auto all = [](double share) { return share > 0.95; };
    auto fieldHasKeyboard = [&] {
        id responder = ns::firstResponder(window.Window());
        return responder == field.GetObjectID() ||
               (responder && ns::textDelegate(responder) == field.GetObjectID());
    };

    EXPECT_TRUE(ClickView(field.GetObjectID(), fieldHasKeyboard));
    EXPECT_EQ(ring(none), 0.0) << "no ring while the field has the keyboard";
    EXPECT_TRUE(ClickViewAt(grid.GetObjectID(), CellCentre(0, 1), [&] { return grid.Selected() == 1; }));
    EXPECT_EQ(ns::firstResponder(window.Window()), grid.GetObjectID());
    EXPECT_GT(ring(all), 0.95) << "a ring in the accent colour all round the grid";
    CaptureWindow(window.Window(), "grid_focus_ring");
    EXPECT_TRUE(ClickView(field.GetObjectID(), fieldHasKeyboard));
    EXPECT_EQ(ring(none), 0.0) << "the ring goes with the keyboard";
}

// --- toolbars ---

std::string MakePicture(const std::string& name, const std::string& colour)
{
    std::string path = XvfbSandbox() + "/" + name;
    EXPECT_EQ(RunProgram({"convert", "-size", "32x32", "xc:" + colour, path}), 0);
    return path;
}

TEST(ToolbarGuiTest, TwoWindowsWithToolbarsGetTheirOwnItems)
{
    objc::AutoreleasePool pool;
    TestWindow mainWindow(520, 240, 20, 380);
    TestWindow prefsWindow(420, 200, 560, 380);
    TCocoaToolbar mainBar(mainWindow.Window());
    mainBar.SetItemsSelectable(false);
    for (const char* id : {"IdAdd", "IdDelete", "NSToolbarFlexibleSpaceItem", "IdDownload"})
        mainBar.AddButton(id);
    mainBar.CreateToolbar();
    TCocoaToolbar prefsBar(prefsWindow.Window());
    for (const char* id : {"IdGeneral", "IdProxy"})
        prefsBar.AddButton(id);
    prefsBar.CreateToolbar();
    prefsBar.SetCustomizable(false);
    EXPECT_NE(mainBar.ToolbarIdentifier(), prefsBar.ToolbarIdentifier());

    ASSERT_EQ(mainBar.Buttons().size(), 3u);
    ASSERT_EQ(prefsBar.Buttons().size(), 2u);
    for (const char* id : {"IdAdd", "IdDelete", "IdDownload"})
        ASSERT_NE(mainBar.GetButtonByIdentifier(id), nullptr) << id;
    for (const char* id : {"IdGeneral", "IdProxy"})
        ASSERT_NE(prefsBar.GetButtonByIdentifier(id), nullptr) << id;
    EXPECT_EQ(mainBar.GetButtonByIdentifier("IdGeneral"), nullptr);
    EXPECT_EQ(ns::count(ns::toolbarItems(mainBar.Toolbar())), 4u);
    EXPECT_TRUE(mainBar.Visible());
    EXPECT_FALSE(prefsBar.Customizable());

    TCocoaToolbarButton* add = mainBar.GetButtonByIdentifier("IdAdd");
    TCocoaToolbarButton* download = mainBar.GetButtonByIdentifier("IdDownload");
    add->SetImage(MakePicture("add.png", "seagreen"));
    download->SetImage(MakePicture("download.png", "steelblue"));
    add->SetName("Add link");
    add->SetToolTip("Add a page address");
    EXPECT_EQ(add->ToolTip(), "Add a page address");
    EXPECT_EQ(NSToString(ns::label(add->GetObjectID())), "Add link");
    std::vector<std::string> clicks;
    add->SetOnClick([&](TOCLocal* sender) { clicks.push_back(static_cast<TCocoaToolbarButton*>(sender)->Identifier()); });
    download->SetOnClick([&](TOCLocal*) { clicks.push_back("IdDownload"); });

    EXPECT_TRUE(ClickView(ns::toolbarItemBackView(add->GetObjectID()), [&] { return clicks.size() == 1; }));
    EXPECT_EQ(clicks, (std::vector<std::string>{"IdAdd"}));

    // Disabled items are shown disabled at the next validation and send no click.
    download->SetEnabled(false);
    ns::validateVisibleItems(mainBar.Toolbar());
    EXPECT_FALSE(ns::toolbarItemIsEnabled(download->GetObjectID()));
    EXPECT_TRUE(ns::toolbarItemIsEnabled(add->GetObjectID()));
    ClickView(ns::toolbarItemBackView(download->GetObjectID()), [] { return true; });
    PumpFor(0.3);
    EXPECT_EQ(clicks.size(), 1u);
    download->SetEnabled(true);
    ns::validateVisibleItems(mainBar.Toolbar());
    EXPECT_TRUE(ns::toolbarItemIsEnabled(download->GetObjectID()));

    // Selectable page items in the preferences toolbar; none in the main one.
    prefsBar.GetButtonByIdentifier("IdProxy")->SetAsSelected();
    EXPECT_EQ(NSToString(ns::selectedItemIdentifier(prefsBar.Toolbar())), "IdProxy");

    // Hidden and shown again, GNUstep asks for the items again: the same buttons answer.
    mainBar.SetVisible(false);
    mainBar.SetVisible(true);
    PumpFor(0.1);
    EXPECT_EQ(mainBar.Buttons().size(), 3u);
    EXPECT_TRUE(mainBar.Visible());

    Screenshot(mainWindow.Window(), "toolbar-main.png");
    Screenshot(prefsWindow.Window(), "toolbar-preferences.png");
}

}  // namespace

namespace {

TEST(ToolbarGuiTest, TheSelectedPageItemIsDrawnSelected)
{
    objc::AutoreleasePool pool;
    TestWindow prefsWindow(460, 220, 120, 300);
    TCocoaToolbar bar(prefsWindow.Window());
    for (const char* id : {"IdGeneral", "IdUpdater", "IdProxy"})
        bar.AddButton(id);
    bar.CreateToolbar();
    bar.SetCustomizable(false);
    for (const char* id : {"IdGeneral", "IdUpdater", "IdProxy"}) {
        bar.GetButtonByIdentifier(id)->SetImage(MakePicture(std::string(id) + ".png", "slategray"));
        bar.GetButtonByIdentifier(id)->SetName("Page");  // the same picture and label on each
    }
    auto shot = [&](const char* id) {
        PumpFor(0.3);
        return CaptureView(ns::toolbarItemBackView(bar.GetButtonByIdentifier(id)->GetObjectID()));
    };
    // The pages' items look alike until one is selected; then it alone stands out, and the mark
    // moves with the selection.
    bar.GetButtonByIdentifier("IdUpdater")->SetAsSelected();
    ScreenImage general = shot("IdGeneral"), updater = shot("IdUpdater"), proxy = shot("IdProxy");
    CaptureWindow(prefsWindow.Window(), "toolbar-selected");
    // (a low tolerance: the mark is a light shade with a thin border)
    EXPECT_LT(general.DifferenceFrom(proxy, 6), 0.02);
    EXPECT_GT(updater.DifferenceFrom(general, 6), 0.3);

    bar.GetButtonByIdentifier("IdProxy")->SetAsSelected();
    ScreenImage generalAfter = shot("IdGeneral"), updaterAfter = shot("IdUpdater"), proxyAfter = shot("IdProxy");
    EXPECT_LT(updaterAfter.DifferenceFrom(general, 6), 0.02);
    EXPECT_GT(proxyAfter.DifferenceFrom(generalAfter, 6), 0.3);
    EXPECT_LT(proxyAfter.DifferenceFrom(updater, 6), 0.02);
}

}  // namespace
