// The main window in a real GNUstep application under the private Xvfb: its layout, the menus
// and the toolbar invoked through their items, the status icons (from screenshots), dropped
// files, quitting with and without running jobs, the language switch, and worker calls served by
// the woken run loop. Each test runs in its own process (and sandbox), so each builds its own
// main window. Screenshots go to the build folder's screenshots/.
#include "app/core/RealServices.h"
#include "app/dialogs/AboutDialog.h"
#include "app/dialogs/AddLinkDlg.h"
#include "app/dialogs/AutoShutdownForm.h"
#include "app/dialogs/ListFileDialogs.h"
#include "app/dialogs/OptionsDlg.h"
#include "app/gui/AppKitApp.h"
#include "app/gui/Application.h"
#include "app/gui/MainForm.h"
#include "app/gui/MainLoop.h"
#include "app/gui/Pasteboard.h"
#include "app/gui/StatusCell.h"
#include "engine/CmdRunner.h"
#include "cocoa/Tools.h"
#include "foundation/FileUtils.h"
#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"
#include "foundation/Settings.h"
#include "foundation/Tools.h"
#include "foundation/Types.h"
#include "app/core/RealJobFactory.h"
#include "app/core/support/CoreFakes.h"
#include "app/core/support/RecordingShutdownRequester.h"
#include "app/core/support/UpdaterFakes.h"
#include "app/core/support/VirtualSite.h"
#include "cocoa/CocoaSheet.h"
#include "engine/ServicesDeserializer.h"
#include "engine/support/FFmpegMedia.h"
#include "platform/threads/MainDispatcher.h"
#include "app/support/MainFormGuiTest.h"
#include "support/GuiApp.h"
#include "support/TestHttpServer.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sys/wait.h>

#include <thread>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

// The visible window other than the main window that has a button with the title (an alert's
// panel), and that button.
id VisibleButtonTitled(id mainWindow, const std::string& title)
{
    id windows = ns::windows(NSApp());
    for (NSUInteger i = 0, n = ns::count(windows); i < n; ++i) {
        id w = ns::objectAtIndex(windows, i);
        if (w != mainWindow && ns::isVisible(w))
            if (id button = ButtonTitled(w, title))
                return button;
    }
    return nullptr;
}

std::string ScreenshotPath(const std::string& name)
{
    std::filesystem::path dir = std::filesystem::path(RW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// Writes the window to the build folder's screenshots/ and answers the file.
std::string Screenshot(id window, const std::string& name)
{
    ns::displayWindow(window);
    PumpFor(0.3);
    int x, y, w, h;
    ScreenRectOf(window, &x, &y, &w, &h);
    std::string file = ScreenshotPath(name);
    std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                           std::to_string(y);
    EXPECT_EQ(RunProgram({"import", "-display", XvfbDisplay(), "-window", "root", "-crop", geometry, "+repage", file}),
              0);
    return file;
}

// Pixels of a screen rectangle (X coordinates) as RGB triples, read with ImageMagick.
std::vector<std::array<int, 3>> ScreenPixels(int x, int y, int w, int h)
{
    std::string file = ScreenshotPath("pixels.rgb");
    std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                           std::to_string(y);
    RunProgram({"import", "-display", XvfbDisplay(), "-window", "root", "-crop", geometry, "+repage", "-depth", "8",
                "rgb:" + file});
    std::ifstream in(file, std::ios::binary);
    std::vector<std::array<int, 3>> pixels;
    unsigned char rgb[3];
    while (in.read(reinterpret_cast<char*>(rgb), 3))
        pixels.push_back({rgb[0], rgb[1], rgb[2]});
    return pixels;
}

// How well the screen shows a status icon in the grid: of the icon file's opaque pixels, how many
// appear in place as they are and how many as they would turned upside down (the best over a
// shift of up to two pixels either way).
struct IconMatch {
    int Upright = 0, UpsideDown = 0, Opaque = 0;
    int EdgeUpright = 0, EdgeOpaque = 0;  // in the icon's topmost and lowest opaque rows
};
IconMatch MatchIcon(id Table, int Row, const std::string& Png)
{
    const std::string raw = ScreenshotPath("icon.rgba");
    EXPECT_EQ(RunProgram({"convert", Png, "-depth", "8", "rgba:" + raw}), 0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<unsigned char> icon((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int size = 16;
    if (icon.size() != static_cast<size_t>(size * size * 4))
        return {};
    const NSRect cell = ns::frameOfCellAtColumn_row(Table, 3, Row);
    const NSRect place = StatusIconRect(cell, NSSize{size, size});
    int x1, y1, x2, y2;
    ScreenPointOf(Table, place.origin, &x1, &y1);
    ScreenPointOf(Table, NSPoint{place.origin.x + size, place.origin.y + size}, &x2, &y2);
    const int left = std::min(x1, x2) - 2, top = std::min(y1, y2) - 2, span = size + 4;
    const auto screen = ScreenPixels(left, top, span, span);
    if (screen.size() != static_cast<size_t>(span * span))
        return {};
    int firstRow = size, lastRow = -1;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (icon[static_cast<size_t>((y * size + x) * 4 + 3)] >= 250) {
                firstRow = std::min(firstRow, y);
                lastRow = std::max(lastRow, y);
            }
    IconMatch best;
    for (int dy = 0; dy <= 4; ++dy)
        for (int dx = 0; dx <= 4; ++dx) {
            IconMatch m;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    auto near = [&](int iy) {
                        const unsigned char* p = &icon[static_cast<size_t>((iy * size + x) * 4)];
                        const auto& q = screen[static_cast<size_t>((y + dy) * span + x + dx)];
                        return std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) <= 60;
                    };
                    if (icon[static_cast<size_t>((y * size + x) * 4 + 3)] < 250)
                        continue;
                    ++m.Opaque;
                    m.Upright += near(y);
                    if (y == firstRow || y == lastRow) {
                        ++m.EdgeOpaque;
                        m.EdgeUpright += near(y);
                    }
                    if (icon[static_cast<size_t>(((size - 1 - y) * size + x) * 4 + 3)] >= 250)
                        m.UpsideDown += near(size - 1 - y);
                }
            if (m.Upright > best.Upright || (m.Upright == best.Upright && m.UpsideDown > best.UpsideDown))
                best = m;
            best.UpsideDown = std::max(best.UpsideDown, m.UpsideDown);
        }
    return best;
}

int CountNear(const std::vector<std::array<int, 3>>& pixels, std::array<int, 3> colour, int tolerance = 40)
{
    int n = 0;
    for (const auto& p : pixels)
        if (std::abs(p[0] - colour[0]) + std::abs(p[1] - colour[1]) + std::abs(p[2] - colour[2]) <= tolerance)
            ++n;
    return n;
}


TEST_F(MainFormGuiTest, WindowLayoutAndGridColumns)
{
    id window = form->Window();
    NSSize min = ns::minSize(window);
    NSRect frame = ns::windowFrame(window);
    EXPECT_EQ(min.width, 600);
    EXPECT_GE(min.height, 470) << "GNUstep's toolbar and menu add to the minimum, as they add to the frame";
    EXPECT_EQ(NSToString(ns::windowTitle(window)), Options()->ProductName);
    NSUInteger style = ns::styleMask(window);
    EXPECT_EQ(style & 0xF, 0xFu) << "titled, closable, miniaturizable, resizable";

    id table = form->Grid().GetObjectID();
    id columns = ns::tableColumns(table);
    ASSERT_EQ(ns::count(columns), 4u);
    const char* ids[] = {"URL", "Name", "Progress", "Status"};
    for (NSUInteger i = 0; i < 4; ++i) {
        id column = ns::objectAtIndex(columns, i);
        EXPECT_EQ(NSToString(ns::columnIdentifier(column)), ids[i]);
        EXPECT_EQ(ns::isColumnEditable(column) != 0, i == 1) << "only Name is editable: " << ids[i];
    }
    EXPECT_EQ(ns::columnWidth(ns::objectAtIndex(columns, 3)), 100);
    EXPECT_TRUE(ns::isKindOfClass(ns::dataCell(ns::objectAtIndex(columns, 3)),
                                  objc::ClassNamed("TStatusTextFieldCell_impl")));

    // The converter box holds its last option row entirely, and the grid keeps its height.
    NSRect box = ns::frame(form->ConvertBox().GetObjectID());
    NSRect lastRow = ns::frame(form->ConverterBox(crChanels).GetObjectID());
    EXPECT_GE(lastRow.origin.y, 0);
    EXPECT_LE(lastRow.origin.y + lastRow.size.height, box.size.height);
    EXPECT_NEAR(ns::frame(form->GridScrollView().GetObjectID()).size.height, 230, 1);
    // Its border, drawn at the top of its frame, passes below the output-folder field and button.
    for (id control : {form->OutputFolderEdit().GetObjectID(), form->OutputFolderButton().GetObjectID()})
        EXPECT_LT(box.origin.y + box.size.height, ns::frame(control).origin.y);

    // The columns fill the header to its right end, and keep their proportions as the window is
    // made narrower and wider again.
    auto widths = [&] {
        std::vector<double> w;
        for (NSUInteger i = 0; i < 4; ++i)
            w.push_back(ns::columnWidth(ns::objectAtIndex(columns, i)));
        return w;
    };
    auto sum = [](const std::vector<double>& w) { return w[0] + w[1] + w[2] + w[3]; };
    const std::vector<double> start = widths();
    EXPECT_NEAR(sum(start), ns::bounds(ns::superview(table)).size.width, 1) << "no empty strip right of Status";
    NSRect narrower = frame;
    narrower.size.width -= 90;
    ns::setWindowFrame_display(window, narrower, 1);
    PumpFor(0.1);
    const std::vector<double> shrunk = widths();
    EXPECT_NEAR(sum(shrunk), ns::bounds(ns::superview(table)).size.width, 1);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(shrunk[i] / sum(shrunk), start[i] / sum(start), 0.01) << ids[i] << " keeps its share";
    ns::setWindowFrame_display(window, frame, 1);
    PumpFor(0.1);
    const std::vector<double> again = widths();
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(again[i], start[i], 1) << ids[i] << " is back to its width";

    // Resizing stretches the grid and keeps the converter box at the bottom.
    NSRect bigger = frame;
    bigger.size.width += 100;
    bigger.size.height += 80;
    bigger.origin.y -= 80;
    ns::setWindowFrame_display(window, bigger, 1);
    PumpFor(0.1);
    EXPECT_NEAR(ns::frame(form->GridScrollView().GetObjectID()).size.height, 310, 1);
    EXPECT_NEAR(ns::frame(form->ConvertBox().GetObjectID()).origin.y, box.origin.y, 1);
    ns::setWindowFrame_display(window, frame, 1);

    AddItems({{"https://example.org/a", "OK"}, {"https://example.org/b", "Queued"}, {"file:///tmp/c.mov", ""}});
    Screenshot(window, "main_window_list.png");
}

// Below the grid, the folder row, the converter box's border, its check box, the output-format
// row, the option rows and the box's lower border follow each other with the same space between
// them, as the screen shows them.
TEST_F(MainFormGuiTest, TheRowsBelowTheGridAreEvenlySpaced)
{
    int gx, gy, gw, gh, bx, by, bw, bh;
    ScreenRectOfView(form->GridScrollView().GetObjectID(), &gx, &gy, &gw, &gh);
    ScreenRectOfView(form->ConvertBox().GetObjectID(), &bx, &by, &bw, &bh);
    // From the grid's lower edge to the box's, inside the box's side borders.
    const int top = gy + gh - 1, height = by + bh + 1 - top;
    std::vector<InkRun> rows;
    auto gaps = [&] {
        std::vector<int> g;
        for (size_t i = 1; i < rows.size(); ++i)
            g.push_back(rows[i].First - rows[i - 1].Last - 1);
        return g;
    };
    const size_t expected = 10;  // grid edge, folder row, border, check box, format, four rows, border
    ASSERT_TRUE(PumpUntil([&] {
        rows = InkRuns(CaptureScreen(bx + 3, top, bw - 6, height));
        return rows.size() == expected;
    }, 10)) << "rows of controls: " << Describe(rows);
    CaptureScreen(bx, top, bw, height, ScreenshotPath("main_window_rows.png"));
    const std::vector<int> g = gaps();
    const auto [least, most] = std::minmax_element(g.begin(), g.end());
    std::string shown;
    for (int v : g)
        shown += std::to_string(v) + " ";
    EXPECT_LE(*most - *least, 2) << "spaces between the rows, from the grid down: " << shown;
    EXPECT_GE(*least, 8) << shown;
}

// The toolbar's first and last labels keep the grid's distance from the window's sides, at the
// window's width and after it is made wider (GNUstep lays the items out again).
TEST_F(MainFormGuiTest, ToolbarItemsKeepTheGridsSideMargins)
{
    id window = form->Window();
    std::vector<id> bars;
    FindViews(ns::superview(ns::contentView(window)), "GSToolbarView", bars);
    ASSERT_EQ(bars.size(), 1u);
    auto check = [&](const char* when) {
        int tx, ty, tw, th, gx, gy, gw, gh;
        std::vector<InkRun> columns;
        // Until the screen shows the layout of the window's size.
        const bool placed = PumpUntil([&] {
            ScreenRectOfView(bars[0], &tx, &ty, &tw, &th);
            ScreenRectOfView(form->GridScrollView().GetObjectID(), &gx, &gy, &gw, &gh);
            // The items' band, without the toolbar's lower border.
            columns = InkRuns(CaptureScreen(tx, ty, tw, th - 3), true);
            return !columns.empty() && std::abs(tx + columns.front().First - gx) <= 2 &&
                   std::abs(tx + columns.back().Last - (gx + gw - 1)) <= 2;
        }, 10);
        ASSERT_FALSE(columns.empty()) << when;
        CaptureWindow(window, std::string("main_window_toolbar_") + when);
        EXPECT_TRUE(placed) << when << ": the first item starts " << tx + columns.front().First - gx
                            << " and the last ends " << (gx + gw - 1) - (tx + columns.back().Last)
                            << " points from the grid's edges";
    };
    check("start");
    NSRect wider = ns::windowFrame(window);
    wider.size.width += 120;
    ns::setWindowFrame_display(window, wider, 1);
    check("wider");
}

// Every menu item: its action, target, key and modifiers, and its state at start.
TEST_F(MainFormGuiTest, MenuItemsHaveTheirActionsKeysAndStartingStates)
{
    const NSUInteger cmd = ns::NSCommandKeyMask, cmdOpt = ns::NSCommandKeyMask | ns::NSAlternateKeyMask;
    struct {
        const char* Name;
        const char* Action;
        bool TargetIsApp;
        const char* Key;
        NSUInteger Modifiers;
        bool Enabled;
    } rows[] = {
        {"miUpdate", "miUpdateClick:", false, "", 0, true},
        {"miPreferences", "btnOptionsClick:", false, ",", cmd, true},
        {"miAbout", "miAboutClick:", false, "", 0, true},
        {"miHide", "hide:", true, "h", cmd, true},
        {"miHideOthers", "hideOtherApplications:", true, "h", cmdOpt, true},
        {"miShowAll", "unhideAllApplications:", true, "", 0, true},
        {"miQuit", "terminate:", true, "q", cmd, true},
        {"miAddLink", "btnAddClick:", false, "n", cmd, true},
        {"miClear", "ibtnClearListClick:", false, "c", cmdOpt, true},
        {"miLoadBatch", "ibtnOpenClick:", false, "o", cmd, true},
        {"miSaveBatch", "ibtnSaveClick:", false, "s", cmd, true},
        {"miCut", "miCutClick:", false, "x", cmd, true},
        {"miCopy", "miCopyClick:", false, "c", cmd, true},
        {"miPaste", "paste:", false, "v", cmd, true},
        {"miDelete", "btnRemoveClick:", false, "\xef\x9c\xa8", 0, false},  // the Delete key alone
        {"miMoveUp", "ibtnUpClick:", false, "\xef\x9c\x80", cmd, false},
        {"miMoveDown", "ibtnDownClick:", false, "\xef\x9c\x81", cmd, false},
        {"miReset", "miResetClick:", false, "", 0, false},
        {"miDownloadAll", "btnDownloadClick:", false, "d", cmd, false},
        {"miStopDownloading", "btnAbortClick:", false, "b", cmd, false},
        {"miPlayVideo", "miPlayVideoClick:", false, "\r", cmd, false},
        {"miAddLink2", "btnAddClick:", false, "", 0, true},
        {"miRemove2", "btnRemoveClick:", false, "", 0, false},
        {"miSelectAll2", "miSelectAllClick:", false, "", 0, true},
        {"miDeselectAll2", "miDeselectAllClick:", false, "", 0, true},
        {"miMoveUp2", "ibtnUpClick:", false, "", 0, false},
        {"miMoveDown2", "ibtnDownClick:", false, "", 0, false},
        {"miReset2", "miResetClick:", false, "", 0, false},
        {"miOpenDestFolder", "miOpenDestFolderClick:", false, "", 0, true},
        {"miCopyURLToClipboard", "miCopyURLToClipboardClick:", false, "", 0, false},
        {"miOpenURLinBrowser", "miOpenURLinBrowserClick:", false, "", 0, false},
        {"miPlayVideo2", "miPlayVideoClick:", false, "", 0, false},
    };
    // The run loop updates automatically enabled menus after each event; do it as it does.
    for (const auto& [name, entry] : form->MenuFields())
        if (ns::isKindOfClass(entry, objc::ClassNamed("NSMenu")))
            ns::menuUpdate(entry);
    for (const auto& r : rows) {
        id item = form->MenuNamed(r.Name);
        ASSERT_NE(item, nullptr) << r.Name;
        EXPECT_EQ(objc::SelectorName(ns::menuItemAction(item)), r.Action) << r.Name;
        EXPECT_EQ(ns::menuItemTarget(item), r.TargetIsApp ? NSApp() : nullptr) << r.Name;
        EXPECT_EQ(NSToString(ns::keyEquivalent(item)), r.Key) << r.Name;
        if (*r.Key) {
            EXPECT_EQ(ns::keyEquivalentModifierMask(item), r.Modifiers) << r.Name;
        }
        EXPECT_EQ(ns::menuItemIsEnabled(item) != 0, r.Enabled) << r.Name;
    }
    // Edit, Action and the grid's menu: the main window decides, no automatic enabling.
    for (const char* name : {"editMenu", "actionMenu", "gridMenu"}) {
        id menu = form->MenuNamed(name);
        EXPECT_EQ(ns::autoenablesItems(menu), 0) << name;
        EXPECT_EQ(ns::menuDelegate(menu), form->GetObjectID()) << name;
    }
    EXPECT_EQ(ns::responderMenu(form->Grid().GetObjectID()), form->MenuNamed("gridMenu"));
    EXPECT_EQ(ns::mainMenu(NSApp()), form->MenuNamed("mainMenu"));
}

TEST_F(MainFormGuiTest, ToolbarItemsImagesAndStartingStates)
{
    struct {
        const char* Identifier;
        bool Enabled;
    } rows[] = {{"IdAdd", true}, {"IdRemove", false}, {"IdDownload", false}, {"IdAbort", false}, {"IdOptions", true}};
    EXPECT_EQ(form->Toolbar().Identifiers(), (std::vector<std::string>{"IdAdd", "IdRemove", "IdDownload", "IdAbort",
                                                                        "NSToolbarFlexibleSpaceItem", "IdOptions"}));
    EXPECT_FALSE(form->Toolbar().ItemsSelectable());
    for (const auto& r : rows) {
        TCocoaToolbarButton* button = form->Toolbar().GetButtonByIdentifier(r.Identifier);
        ASSERT_NE(button, nullptr) << r.Identifier;
        EXPECT_EQ(button->Enabled(), r.Enabled) << r.Identifier;
        EXPECT_NE(ns::toolbarItemImage(button->GetObjectID()), nullptr) << r.Identifier << " has its image";
        EXPECT_FALSE(button->Name().empty()) << r.Identifier << " has its name";
    }
}

// The commands reach the core through the items themselves; the enabling rule follows the
// selection.
TEST_F(MainFormGuiTest, CommandsInvokedThroughTheirItems)
{
    AddItems({{"https://example.org/1", ""}, {"https://example.org/2", "OK"}, {"https://example.org/3", ""}});
    EXPECT_TRUE(ns::menuItemIsEnabled(form->MenuNamed("miDownloadAll")));
    EXPECT_TRUE(form->Toolbar().GetButtonByIdentifier("IdDownload")->Enabled());

    Invoke("miSelectAll2");
    EXPECT_EQ(form->Selection(), (std::vector<int>{0, 1, 2}));
    Invoke("miDeselectAll2");
    EXPECT_TRUE(form->Selection().empty());

    form->SetSelection({1});
    form->Core().TimerTimer();
    EXPECT_TRUE(ns::menuItemIsEnabled(form->MenuNamed("miPlayVideo"))) << "the selected row is done";
    EXPECT_TRUE(ns::menuItemIsEnabled(form->MenuNamed("miMoveUp")));
    EXPECT_TRUE(form->Toolbar().GetButtonByIdentifier("IdRemove")->Enabled());

    Invoke("miMoveUp");
    EXPECT_EQ(Urls(), (std::vector<std::string>{"https://example.org/2", "https://example.org/1",
                                                "https://example.org/3"}));
    EXPECT_EQ(form->Selection(), (std::vector<int>{0}));
    Invoke("miMoveDown2");
    EXPECT_EQ(Urls()[1], "https://example.org/2");

    Invoke("miCopyURLToClipboard");
    EXPECT_EQ(clipboard.GetText(), "https://example.org/2");
    Invoke("miOpenURLinBrowser");
    ASSERT_FALSE(opener.Log.empty());
    EXPECT_EQ(opener.Log.back(), "browser https://example.org/2");

    Invoke("miReset2");
    EXPECT_EQ(form->Core().Item(1).Status, "");

    Invoke("miDelete");
    EXPECT_EQ(Urls(), (std::vector<std::string>{"https://example.org/1", "https://example.org/3"}));

    // Download all starts the queue; the toolbar's stop aborts it.
    Invoke("miDownloadAll");
    EXPECT_EQ(jobs.Running(true).size(), 2u);
    EXPECT_TRUE(ns::menuItemIsEnabled(form->MenuNamed("miStopDownloading")));
    EXPECT_TRUE(form->Toolbar().GetButtonByIdentifier("IdAbort")->Enabled());
    ClickToolbar("IdAbort");
    for (test::FakeJob* job : jobs.Running(true)) {
        EXPECT_TRUE(job->Aborted());
        job->End();
    }
    EXPECT_FALSE(form->Core().AnyRunningThread(true, true));

}

// The right status text stays at the window's right edge at every size, also when progress
// rewrites it after a resize (read from the screen: its text ends near the right edge).
TEST_F(MainFormGuiTest, TheRightStatusTextStaysAtTheRightEdgeAfterAResize)
{
    id label = form->StatusBarRight().GetObjectID();
    id content = ns::contentView(form->Window());
    auto margin = [&] {
        const NSRect f = ns::frame(label);
        return ns::frame(content).size.width - (f.origin.x + f.size.width);
    };
    form->Core().UpdateStatusBar(1000, 2000);
    form->FlushGridUpdates();
    const double first = margin();
    for (double grow : {200.0, -60.0}) {
        SCOPED_TRACE(grow);
        NSRect frame = ns::windowFrame(form->Window());
        frame.size.width += grow;
        ns::setFrame_display(form->Window(), frame, 1);
        form->Core().UpdateStatusBar(1500 + static_cast<int64_t>(grow), 2000);
        form->FlushGridUpdates();
        EXPECT_NEAR(margin(), first, 0.5) << "the same distance from the right edge";
        const NSRect f = ns::frame(label);
        // The picture: the window's bottom right corner, where the text's last letters belong.
        const NSRect c = ns::frame(content);
        const int top = static_cast<int>(c.size.height - (f.origin.y + f.size.height));
        const int right = static_cast<int>(c.size.width - first);
        EXPECT_TRUE(PumpUntil([&] {
            return CaptureView(content).Crop(right - 40, top, 40, static_cast<int>(f.size.height)).ShareDarkerThan(110) >
                   0.01;
        }, 5)) << "text at the right edge";
    }
}

TEST_F(MainFormGuiTest, DroppedFileBecomesAnItem)
{
    const TOnFileDropped& dropped = form->Grid().OnFileDropped();
    ASSERT_TRUE(dropped);
    dropped(&form->Grid(), "/home/user/Videos/clip one.mov");
    ASSERT_EQ(form->Core().RowCount(), 1);
    EXPECT_EQ(form->Core().Item(0).URL, "file:////home/user/Videos/clip one.mov") << "file:/// and the full path";
    EXPECT_EQ(form->Core().Item(0).Name, "clip one");
    EXPECT_EQ(form->Core().Item(0).Status, "");
    EXPECT_TRUE(jobs.Jobs.empty()) << "a drop starts nothing";
    EXPECT_TRUE(ns::menuItemIsEnabled(form->MenuNamed("miDownloadAll")));
}

// The window's Address column asks for an item's address without its password; the item keeps
// the whole address for its download.
TEST_F(MainFormGuiTest, TheAddressColumnShowsNoPassword)
{
    AddItems({{"http://eve:secret@example.org/v?x=1", ""}});
    const TOnGetGridValue& value = form->Grid().OnGetValue();
    ASSERT_TRUE(value);
    std::string shown;
    value(&form->Grid(), 0, "URL", shown);
    EXPECT_EQ(shown, "http://eve@example.org/v?x=1");
    EXPECT_EQ(form->Core().Item(0).URL, "http://eve:secret@example.org/v?x=1");
}

// The status cell draws the play icon (green) after "OK" and the error icon (red) after "Error";
// a click on the play icon opens the file, a click left of it does nothing.
TEST_F(MainFormGuiTest, StatusIconsAreDrawnAndClickable)
{
    AddItems({{"https://example.org/ok", "OK"}, {"https://example.org/error", "Error"},
              {"https://example.org/queued", "Queued"}});
    Screenshot(form->Window(), "status_icons.png");
    id table = form->Grid().GetObjectID();
    auto cellPixels = [&](int row) {
        NSRect cell = ns::frameOfCellAtColumn_row(table, 3, row);
        // The icon's end of the cell; the table is flipped, so compare both corners.
        int x1, y1, x2, y2;
        ScreenPointOf(table, NSPoint{cell.origin.x + cell.size.width - 24, cell.origin.y}, &x1, &y1);
        ScreenPointOf(table, NSPoint{cell.origin.x + cell.size.width, cell.origin.y + cell.size.height}, &x2, &y2);
        return ScreenPixels(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1));
    };
    const std::array<int, 3> green{0x2e, 0x9e, 0x44}, red{0xd3, 0x3a, 0x2c};
    auto ok = cellPixels(0), error = cellPixels(1), queued = cellPixels(2);
    EXPECT_GT(CountNear(ok, green), 40) << "play icon in the done row";
    EXPECT_EQ(CountNear(ok, red), 0);
    EXPECT_GT(CountNear(error, red), 40) << "error icon in the failed row";
    EXPECT_EQ(CountNear(error, green), 0);
    EXPECT_EQ(CountNear(queued, green) + CountNear(queued, red), 0) << "no icon in other rows";
    // Each icon whole and the right way up: the error mark reads "!", not "i".
    for (auto [row, file] : {std::pair{0, "Img/StatusPlay.png"}, {1, "Img/StatusError.png"}}) {
        SCOPED_TRACE(file);
        const IconMatch m = MatchIcon(table, row, GetResourcesPath() + file);
        ASSERT_GT(m.Opaque, 100);
        EXPECT_GE(m.Upright, m.Opaque * 9 / 10) << "every row of the icon is drawn as it is";
        EXPECT_GE(m.EdgeUpright, m.EdgeOpaque * 8 / 10) << "its top and bottom rows are not cut off";
    }
    EXPECT_LT(MatchIcon(table, 1, GetResourcesPath() + "Img/StatusError.png").UpsideDown * 10,
              MatchIcon(table, 1, GetResourcesPath() + "Img/StatusError.png").Opaque * 9)
        << "the error mark is not symmetric, so upside down it would not match";

    // Clicks: on the icon of the done row, then left of it.
    const_cast<TQueueRecord&>(form->Core().Item(0)).Filename = "/tmp/clip.mp4";
    NSRect cell = ns::frameOfCellAtColumn_row(table, 3, 0);
    NSPoint onIcon{cell.origin.x + cell.size.width - 10, cell.origin.y + cell.size.height / 2};
    EXPECT_TRUE(ClickViewAt(table, onIcon, [&] { return !opener.Log.empty(); }));
    ASSERT_EQ(opener.Log.size(), 1u);
    EXPECT_EQ(opener.Log[0], "file /tmp/clip.mp4");
    NSPoint leftOfIcon{cell.origin.x + 20, onIcon.y};
    ClickViewAt(table, leftOfIcon, [] { return false; });
    EXPECT_EQ(opener.Log.size(), 1u) << "the status text is no button";
}

// Quit: with no job running the delegate lets the application end and the list is saved; with
// jobs running it asks, and No keeps them running, Yes aborts them. The answer is given by a
// worker's blocking call, which the woken run loop serves while the question's sheet waits.
TEST_F(MainFormGuiTest, QuitAsksWhileJobsRunAndSavesTheList)
{
    AddItems({{"https://example.org/1", ""}, {"https://example.org/2", ""}});
    Invoke("miDownloadAll");
    ASSERT_TRUE(form->Core().AnyRunningThread(true, true));

    auto answerFromAWorker = [&](const std::string& button) {
        return std::thread([this, button] {
            bool clicked = false;
            for (int i = 0; i < 100 && !clicked; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                MainDispatcher::instance().invoke([&] {
                    if (id b = VisibleButtonTitled(form->Window(), button)) {
                        ns::performClick(b, nullptr);
                        clicked = true;
                    }
                });
            }
        });
    };
    std::thread no = answerFromAWorker("No");
    EXPECT_EQ(form->applicationShouldTerminate(NSApp()), ns::NSTerminateCancel);
    no.join();
    EXPECT_TRUE(form->Core().AnyRunningThread(true, true)) << "No keeps the jobs running";

    // The list is saved before the quit is agreed to, so that one that cannot be saved keeps
    // the program open.
    std::string list = GetDefaultBatchFile();
    std::filesystem::remove(list);
    std::thread yes = answerFromAWorker("Yes");
    EXPECT_EQ(form->applicationShouldTerminate(NSApp()), ns::NSTerminateNow);
    yes.join();
    for (const auto& job : jobs.Jobs)
        EXPECT_TRUE(job->Aborted()) << "Yes aborts every job";
    form->applicationWillTerminate(nullptr);
    ASSERT_TRUE(std::filesystem::exists(list));
    std::ifstream in(list);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("https://example.org/2"), std::string::npos);
}

TEST_F(MainFormGuiTest, QuitWithoutJobsAsksNothing)
{
    AddItems({{"https://example.org/1", ""}});
    std::string list = GetDefaultBatchFile();
    std::filesystem::remove(list);
    EXPECT_EQ(form->applicationShouldTerminate(NSApp()), ns::NSTerminateNow);
    form->applicationWillTerminate(nullptr);
    EXPECT_TRUE(std::filesystem::exists(list));
}

// The program's quit ends the process itself once the list and preferences are on disk: exit()
// would run static destructors under job threads that were told to abort and may still run.
TEST_F(MainFormGuiTest, AQuitEndsTheProcessWithoutStaticDestructorsOnceTheListIsSaved)
{
    AddItems({{"https://example.org/1", ""}});
    Invoke("miDownloadAll");
    ASSERT_TRUE(form->Core().AnyRunningThread(true, true)) << "a job is alive at the quit";
    static std::string destructorsRan;
    destructorsRan = std::filesystem::path(GetDefaultBatchFile()).parent_path() / "destructors-ran";
    const std::string list = GetDefaultBatchFile();
    std::filesystem::remove(list);
    form->SetEndsProcessAtQuit(true);
    // The death test's child is a fork, which has none of this process's threads: the list's
    // keeper, whose thread would never answer there, stops keeping first.
    ASSERT_TRUE(form->Core().SaveKeptList(true));
    EXPECT_EXIT(
        {
            std::atexit([] { std::ofstream(destructorsRan) << "x"; });
            form->applicationWillTerminate(nullptr);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::exists(list)) << "the list was saved before the end";
    EXPECT_FALSE(std::filesystem::exists(destructorsRan)) << "no exit handler or static destructor ran";
}

// A worker's blocking call runs while the application idles in its run loop, without anyone
// pumping the dispatcher by hand.
TEST_F(MainFormGuiTest, WorkerCallServedWhileIdle)
{
    std::atomic<bool> ran{false};
    std::thread worker([&] { MainDispatcher::instance().invoke([&] { ran = true; }); });
    EXPECT_TRUE(PumpUntil([&] { return ran.load(); }, 5));
    worker.join();
}

// A worker's blocking call runs while a menu of the window's menu bar is open: the click on the
// menu bar keeps the main thread in GNUstep's menu-tracking loop until the menu closes, and the
// call must not wait for that. The worker calls as soon as the menu shows; a timer that runs only
// in the tracking loop takes a picture of the open menu and closes it (with a modifier key, which
// closes in-window menus) once the call was served, or after five seconds.
TEST_F(MainFormGuiTest, WorkerCallServedWhileAMenuIsOpen)
{
    id menuBar = form->MenuNamed("mainMenu");
    id fileMenu = form->MenuNamed("fileMenu");
    std::vector<id> menuViews;
    FindViews(objc::Send<id>(form->Window(), objc::Selector("windowView")), "NSMenuView", menuViews);
    ASSERT_EQ(menuViews.size(), 1u) << "the menu bar inside the window";
    id barView = menuViews[0];
    NSInteger fileIndex = objc::Send<NSInteger, id>(menuBar, objc::Selector("indexOfItem:"), form->MenuNamed("miFile"));
    NSRect fileRect = objc::Send<NSRect, NSInteger>(barView, objc::Selector("rectOfItemAtIndex:"), fileIndex);
    int x = 0, y = 0;
    ScreenPointOf(barView, NSPoint{fileRect.origin.x + fileRect.size.width / 2, fileRect.origin.y + fileRect.size.height / 2},
                  &x, &y);

    auto trackingMenu = [&] {
        id mode = objc::Send<id>(ns::currentRunLoop(), objc::Selector("currentMode"));
        return objc::Send<id>(menuBar, objc::Selector("attachedMenu")) == fileMenu &&
               NSToString(mode) == NSToString(ns::NSEventTrackingRunLoopModeValue());
    };
    std::atomic<bool> menuOpen{false}, served{false}, servedWhileOpen{false}, closing{false};
    std::thread worker([&] {
        for (int i = 0; i < 500 && !menuOpen; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!menuOpen)
            return;
        MainDispatcher::instance().invoke([&] {
            servedWhileOpen = trackingMenu();
            served = true;
        });
    });
    auto openedAt = std::chrono::steady_clock::now();
    // The picture of the open menu, and where on it the menu's first separator and the bar lie.
    ScreenImage picture;
    int left = 0, top = 0, width = 0, height = 0;
    ScreenRectOf(form->Window(), &left, &top, &width, &height);
    int separatorLeft = 0, separatorTop = 0, separatorRight = 0, separatorBottom = 0;
    int barRight = 0, barTop = 0, editX = 0, editY = 0;
    auto locate = [&] {
        id openMenuView = objc::Send<id>(fileMenu, objc::Selector("menuRepresentation"));
        NSInteger separator = -1;
        for (NSInteger i = 0; i < objc::Send<NSInteger>(fileMenu, objc::Selector("numberOfItems")) && separator < 0; ++i)
            if (objc::Send<BOOL>(objc::Send<id, NSInteger>(fileMenu, objc::Selector("itemAtIndex:"), i),
                                 objc::Selector("isSeparatorItem")))
                separator = i;
        ASSERT_GE(separator, 0) << "the File menu has a separator";
        NSRect r = objc::Send<NSRect, NSInteger>(openMenuView, objc::Selector("rectOfItemAtIndex:"), separator);
        ScreenPointOf(openMenuView, r.origin, &separatorLeft, &separatorTop);
        ScreenPointOf(openMenuView, NSPoint{r.origin.x + r.size.width, r.origin.y + r.size.height}, &separatorRight,
                      &separatorBottom);
        // A point inside the (closed) Edit title clear of its text, and one right of the titles.
        NSRect edit = objc::Send<NSRect, NSInteger>(barView, objc::Selector("rectOfItemAtIndex:"), fileIndex + 1);
        ScreenPointOf(barView, NSPoint{edit.origin.x + edit.size.width - 2, edit.origin.y + edit.size.height / 2}, &editX, &editY);
        NSRect bar = ns::bounds(barView);
        ScreenPointOf(barView, NSPoint{bar.origin.x + bar.size.width - 20, edit.origin.y + edit.size.height / 2},
                      &barRight, &barTop);
    };
    TTimer watcher(0.02, true, TTimer::Tracking, [&] {
        if (!menuOpen && trackingMenu()) {
            menuOpen = true;
            openedAt = std::chrono::steady_clock::now();
        }
        bool late = menuOpen && std::chrono::steady_clock::now() - openedAt > std::chrono::seconds(5);
        if ((served || late) && !closing.exchange(true)) {
            locate();
            picture = CaptureWindow(form->Window(), "main_window_menu_open");
            RunProgram({"xdotool", "key", "shift"});
        }
    });
    EXPECT_TRUE(Xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "mousedown", "1", "sleep",
                         "0.08", "mouseup", "1"},
                        [&] { return menuOpen.load(); }))
        << "a click on the menu bar opens the File menu";
    if (!menuOpen)
        RunProgram({"xdotool", "key", "shift"});  // whatever the click opened
    EXPECT_TRUE(PumpUntil([&] { return served.load() || !menuOpen; }, 10));
    worker.join();
    EXPECT_TRUE(servedWhileOpen) << "the worker's call ran inside the menu's tracking loop";

    // The look of the open menu: a separator is a short row with a thin line across its middle
    // (no empty, bordered item row), and the bar is one even strip behind and beside its titles.
    ASSERT_FALSE(picture.Empty());
    const int sepTop = std::min(separatorTop, separatorBottom) - top, sepBottom = std::max(separatorTop, separatorBottom) - top;
    const int sepLeft = std::min(separatorLeft, separatorRight) - left, sepRight = std::max(separatorLeft, separatorRight) - left;
    EXPECT_LE(sepBottom - sepTop, 9) << "a separator row is short";
    ScreenImage separatorRow = picture.Crop(sepLeft + 6, sepTop, sepRight - sepLeft - 12, sepBottom - sepTop);
    int lineRows = 0;
    for (int y = 0; y < separatorRow.Height; ++y) {
        ScreenImage row = separatorRow.Crop(0, y, separatorRow.Width, 1);
        if (row.ShareOf({0xFF, 0xFF, 0xFF}, 4) < 0.5)
            ++lineRows;
    }
    EXPECT_EQ(lineRows, 1) << "one thin line across the separator row, white around it";
    ScreenImage::Pixel behindTitles = picture.At(editX - left, editY - top);
    ScreenImage::Pixel besideTitles = picture.At(barRight - left, barTop - top);
    EXPECT_NEAR(behindTitles.R, besideTitles.R, 3) << "the bar is one colour behind and beside its titles";
    EXPECT_NEAR(behindTitles.B, besideTitles.B, 3);
    EXPECT_TRUE(PumpUntil([&] { return objc::Send<id>(menuBar, objc::Selector("attachedMenu")) == nullptr; }, 5))
        << "the menu closed again";
}

// Closing the window is quitting; with jobs running the quit asks, and No keeps the window open
// and the jobs running. (Yes ends the process: the quit tests above cover what it does.)
TEST_F(MainFormGuiTest, ClosingQuitsAfterTheQuestion)
{
    AddItems({{"https://example.org/1", ""}});
    Invoke("miDownloadAll");
    ASSERT_TRUE(form->Core().AnyRunningThread(true, true));
    std::atomic<int> asked{0};
    std::thread no([&] {
        for (int i = 0; i < 100 && asked == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            MainDispatcher::instance().invoke([&] {
                if (id b = VisibleButtonTitled(form->Window(), "No")) {
                    ns::performClick(b, nullptr);
                    ++asked;
                }
            });
        }
    });
    ns::performClose(form->Window(), nullptr);
    no.join();
    EXPECT_EQ(asked, 1) << "the running jobs were asked about";
    EXPECT_TRUE(ns::isVisible(form->Window()));
    EXPECT_TRUE(form->Core().AnyRunningThread(true, true));
}

// A language folder of the test's own (so no other test listing the languages ever sees it)
// with English and a language Name whose every text is Transform of the English one.
std::string LanguageFolderBesideEnglish(const std::string& Name, const std::function<std::string(const std::string&)>& Transform)
{
    namespace fs = std::filesystem;
    std::ifstream in(GetLanguageFolder() + "English.xml");
    std::string xml((std::istreambuf_iterator<char>(in)), {});
    std::string other;
    for (size_t at = 0;;) {
        size_t entry = xml.find("<string name=", at);
        size_t open = entry == std::string::npos ? entry : xml.find("\">", entry);
        size_t close = open == std::string::npos ? open : xml.find("</string>", open);
        if (close == std::string::npos) {
            other += xml.substr(at);
            break;
        }
        other += xml.substr(at, open + 2 - at) + Transform(xml.substr(open + 2, close - open - 2));
        at = close;
    }
    size_t name = other.find("name=\"English\"");
    EXPECT_NE(name, std::string::npos);
    if (name != std::string::npos)
        other.replace(name, 14, "name=\"" + Name + "\"");
    std::string folder = XvfbSandbox() + "/lang-" + Name;
    fs::create_directories(folder);
    for (const auto& [file, text] : {std::pair{"/" + Name + ".xml", other}, std::pair{std::string("/English.xml"), xml}}) {
        std::ofstream out(folder + file);
        out << text;
    }
    return folder;
}

TEST_F(MainFormGuiTest, LanguageChosenInThePreferencesRetextsMenusToolbarAndHeaders)
{
    // A second language: the English file with every text marked.
    const std::string markedFolder = LanguageFolderBesideEnglish("Marked", [](const std::string& text) { return "~" + text; });
    XMLLanguage().SetCustomLangFolder(markedFolder);
    // Chosen in the preferences window, which re-texts itself and the main window.
    Invoke("miPreferences");
    ASSERT_TRUE(PumpUntil([&] { return form->OptionsDlg() && ns::isVisible(form->OptionsDlg()->Window()); }, 10));
    TOptionsDlg* options = form->OptionsDlg();
    ASSERT_GE(options->cbLang->IndexOf("Marked"), 0);
    options->cbLang->SetItemIndex(options->cbLang->IndexOf("Marked"));
    ns::orderOut(options->Window(), nullptr);
    XMLLanguage().SetCustomLangFolder("");
    EXPECT_EQ(settings.GetString("Language", ""), "Marked");
    EXPECT_EQ(NSToString(ns::windowTitle(options->Window())).substr(0, 1), "~");

    EXPECT_EQ(NSToString(ns::menuItemTitle(form->MenuNamed("miDownloadAll"))).substr(0, 1), "~");
    EXPECT_EQ(NSToString(ns::menuTitle(form->MenuNamed("fileMenu"))).substr(0, 1), "~");
    EXPECT_EQ(form->Toolbar().GetButtonByIdentifier("IdAdd")->Name().substr(0, 1), "~");
    id header = ns::headerCell(ns::objectAtIndex(ns::tableColumns(form->Grid().GetObjectID()), 0));
    EXPECT_EQ(NSToString(ns::cellStringValue(header)), "~" + std::string("Address"));
    Screenshot(form->Window(), "main_window_marked_language.png");
}

TEST_F(MainFormGuiTest, LongerCaptionsOfAnotherLanguagePushTheBoxesAsideAndBack)
{
    // Every text said twice: longer than any language's, as German or Polish are than English.
    XMLLanguage().SetCustomLangFolder(
        LanguageFolderBesideEnglish("Twice", [](const std::string& text) { return text + " " + text; }));
    Invoke("miPreferences");
    ASSERT_TRUE(PumpUntil([&] { return form->OptionsDlg() && ns::isVisible(form->OptionsDlg()->Window()); }, 10));
    TOptionsDlg* options = form->OptionsDlg();
    auto choose = [&](const std::string& language) {
        ASSERT_GE(options->cbLang->IndexOf(language), 0) << language;
        options->cbLang->SetItemIndex(options->cbLang->IndexOf(language));
        PumpFor(0.1);
    };
    // Each caption is drawn whole and ends before the box of its row; the boxes stay in the
    // converter box and keep a usable width.
    auto laidOut = [&](const char* when) {
        const float boxWidth = static_cast<float>(ns::frame(form->ConvertBox().GetObjectID()).size.width);
        for (int r = 0; r < crCount; ++r) {
            const TConvRow row = static_cast<TConvRow>(r);
            const NSRect caption = ns::frame(form->ConverterCaption(row).GetObjectID());
            const NSRect box = ns::frame(form->ConverterBox(row).GetObjectID());
            const float text = TextWidth(form->ConverterCaption(row).GetObjectID());
            EXPECT_GE(caption.size.width + 0.5, text) << when << ": caption " << r << " is cut";
            EXPECT_LE(caption.origin.x + text, box.origin.x) << when << ": caption " << r << " runs under its box";
            EXPECT_LE(box.origin.x + box.size.width, boxWidth) << when << ": box " << r;
            EXPECT_GE(box.size.width, 100) << when << ": box " << r;
        }
    };
    const float englishMinimum = static_cast<float>(ns::minSize(form->Window()).width);
    const double englishRight = ns::frame(form->ConverterCaption(crFrameRate).GetObjectID()).origin.x;
    // The converter box as the screen shows it once the window has drawn what changed, beside the
    // same box drawn whole again: boxes that moved leave nothing of their borders where they were.
    auto drawnAsWhole = [&](const std::string& name) {
        PumpFor(0.2);
        int x, y, w, h;
        ScreenRectOfView(form->ConvertBox().GetObjectID(), &x, &y, &w, &h);
        const ScreenImage shown = CaptureScreen(x, y, w, h, ScreenshotPath(name + ".png"));
        ns::displayWindow(form->Window());
        PumpFor(0.1);
        const ScreenImage whole = CaptureScreen(x, y, w, h, ScreenshotPath(name + "_whole.png"));
        EXPECT_LT(shown.DifferenceFrom(whole), 0.0005) << name << ": the moved boxes left pieces of their borders";
    };
    choose("Twice");
    laidOut("twice as long");
    drawnAsWhole("main_window_convert_box_twice");
    EXPECT_GT(ns::minSize(form->Window()).width, englishMinimum) << "the window may not be narrowed below the captions";
    choose("English");
    XMLLanguage().SetCustomLangFolder("");
    ns::orderOut(options->Window(), nullptr);
    laidOut("English again");
    drawnAsWhole("main_window_convert_box_english_again");
    EXPECT_EQ(ns::minSize(form->Window()).width, englishMinimum);
    EXPECT_EQ(ns::frame(form->ConverterCaption(crFrameRate).GetObjectID()).origin.x, englishRight)
        << "the layout's own places come back";
}

// --- The dialogs, opened from the window's own menus and toolbar ---------------------------------

// The picture of a view's rectangle has text or lines in it (dark pixels).
bool ShowsText(id view) { return CaptureView(view).ShareDarkerThan(110) > 0.002; }

// Whether GNUstep may make the window the main window, and so put the window menu into it.
bool CanBecomeMain(id window) { return objc::Send<BOOL>(window, objc::Selector("canBecomeMainWindow")) != 0; }

// For a worker thread while the main thread waits in a sheet or message (which serves the main
// dispatcher): polls Cond on the main thread every 50 ms for at most Seconds.
bool WorkerWaitFor(const std::function<bool()>& cond, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        bool holds = false;
        MainDispatcher::instance().invoke([&] { holds = cond(); });
        if (holds)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A worker's click in the middle of a view, paced as GNUstep needs it (move, press, release).
void ClickFromWorker(id view)
{
    int x = 0, y = 0;
    MainDispatcher::instance().invoke([&] { ScreenCenterOf(view, &x, &y); });
    RunProgram({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RunProgram({"xdotool", "mousedown", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    RunProgram({"xdotool", "mouseup", "1"});
}

// A worker's press on the OK button of the message box on Window, once it shows (10 s at most).
bool PressOKFromWorker(id window)
{
    return WorkerWaitFor(
        [&] {
            id ok = VisibleButtonTitled(window, "OK");
            if (ok)
                ns::performClick(ok, nullptr);
            return ok != nullptr;
        },
        10);
}

// A worker's screenshot of a window into the build folder's screenshots/.
void ScreenshotFromWorker(id window, const std::string& name)
{
    int x = 0, y = 0, w = 0, h = 0;
    MainDispatcher::instance().invoke([&] {
        ns::displayWindow(window);
        ScreenRectOf(window, &x, &y, &w, &h);
    });
    std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                           std::to_string(y);
    EXPECT_EQ(RunProgram({"import", "-display", XvfbDisplay(), "-window", "root", "-crop", geometry, "+repage",
                          ScreenshotPath(name)}),
              0);
}

TEST_F(MainFormGuiTest, AboutAndPreferencesOpenFromTheMenuAndToolbar)
{
    // The about window: in front as the key window, drawn with its texts and the program's icon,
    // released when closed.
    UseProgramIcon();
    Invoke("miAbout");
    ASSERT_TRUE(PumpUntil([&] { return form->AboutDialog() && ns::isVisible(form->AboutDialog()->Window()); }, 10));
    TAboutDialog* about = form->AboutDialog();
    EXPECT_TRUE(PumpUntil([&] { return ns::keyWindow(NSApp()) == about->Window(); }, 5)) << "the key window";
    EXPECT_FALSE(CanBecomeMain(about->Window())) << "a dialog never carries the window menu";
    EXPECT_EQ(about->lblProduct->Text(), Options()->ProductName);
    EXPECT_TRUE(PumpUntil([&] { return ShowsText(about->lblProduct->SelfAsView()); }, 5));
    EXPECT_TRUE(ShowsText(about->lblVersion->SelfAsView()));
    // The reel on the accent blue, not GNUstep's own icon.
    EXPECT_GT(CaptureView(about->imgLogo->SelfAsView()).ShareOf({0x2f, 0x6f, 0xd0}), 0.3);
    Screenshot(about->Window(), "main_window_about.png");
    ns::performClose(about->Window(), nullptr);
    EXPECT_TRUE(PumpUntil([&] { return form->AboutDialog() == nullptr; }, 5)) << "released once closed";

    // The preferences window: made once, shown from the menu and from the toolbar.
    Invoke("miPreferences");
    ASSERT_TRUE(PumpUntil([&] { return form->OptionsDlg() && ns::isVisible(form->OptionsDlg()->Window()); }, 10));
    TOptionsDlg* options = form->OptionsDlg();
    EXPECT_TRUE(PumpUntil([&] { return ns::keyWindow(NSApp()) == options->Window(); }, 5)) << "the key window";
    EXPECT_FALSE(CanBecomeMain(options->Window()));
    EXPECT_TRUE(PumpUntil([&] { return ShowsText(options->cbAutoShutdown->SelfAsView()); }, 5));
    Screenshot(options->Window(), "main_window_preferences.png");
    ns::orderOut(options->Window(), nullptr);
    ClickToolbar("IdOptions");
    ASSERT_TRUE(PumpUntil([&] { return ns::isVisible(options->Window()) != 0; }, 5));
    EXPECT_EQ(form->OptionsDlg(), options) << "one preferences window, shown again";
    ns::orderOut(options->Window(), nullptr);
}

TEST_F(MainFormGuiTest, AddLinkSheetAndListPanelsOpenFromTheMenuAndToolbar)
{
    SetRWWebsites(LoadRWWebsitesFromXML(R"(<services>
      <webservice URL="/zeta.test/" DisplayName="zeta"><ExampleURL>http://zeta.test/v/1</ExampleURL>
        <ValidURL>/zeta.test/v/%PARAM%</ValidURL></webservice></services>)"));
    auto shownSheet = [&] { return form->AddLinkSheet() && IsSheetShown(form->AddLinkSheet()->Window()); };

    // The toolbar's add: a typed address the catalogue knows enables OK, which adds the item.
    ClickToolbar("IdAdd");
    ASSERT_TRUE(PumpUntil(shownSheet, 10));
    TAddLinkDlg* add = form->AddLinkSheet();
    EXPECT_EQ(SheetParent(add->Window()), form->Window());
    ASSERT_EQ(add->edtFormat->Count(), form->Core().VideoSettings()->GetCount()) << "the presets' formats";
    ns::makeFirstResponder(add->Window(), add->edtLink->GetObjectID());
    ASSERT_TRUE(TypeText("http://zeta.test/v/42", [&] { return add->btnOK->Enabled(); }));
    Screenshot(form->Window(), "main_window_addlink.png");
    ASSERT_TRUE(ClickView(add->btnOK->SelfAsView(), [&] { return form->Core().RowCount() == 1; }));
    EXPECT_EQ(form->Core().Item(0).URL, "http://zeta.test/v/42");
    EXPECT_TRUE(PumpUntil([&] { return form->AddLinkSheet() == nullptr; }, 5)) << "released once ended";

    // The File menu's add, cancelled: nothing added.
    Invoke("miAddLink");
    ASSERT_TRUE(PumpUntil(shownSheet, 10));
    add = form->AddLinkSheet();
    ASSERT_TRUE(ClickView(add->btnCancel->SelfAsView(), [&] { return form->AddLinkSheet() == nullptr; }));
    EXPECT_EQ(form->Core().RowCount(), 1);

    // The list panels, each cancelled as soon as it runs: the open panel, then the save panel with
    // its pick list.
    std::vector<bool> panels;  // whether each panel had the pick list
    std::optional<TTimer> cancel;
    SetOnBatchPanel([&](id panel, TCocoaComboBox* pick) {
        panels.push_back(pick != nullptr);
        cancel.emplace(0.3, false, TTimer::All, [panel] { ns::cancel(panel, nullptr); });
    });
    Invoke("miLoadBatch");
    Invoke("miSaveBatch");
    SetOnBatchPanel({});
    EXPECT_EQ(panels, (std::vector<bool>{false, true}));
    EXPECT_EQ(form->Core().RowCount(), 1) << "cancelled panels change nothing";
    SetRWWebsites(nullptr);
}

// Add link with a site that lists many videos on each page: after the user agrees, the walk reads
// the pages, asks before the next one, adds one item per video and tells the total.
TEST_F(MainFormGuiTest, AddLinkOfAMultiVideoPageWalksItsPages)
{
    test::LoadVirtualSiteCatalogue();
    test::TestHttpServer server;
    const std::string host = test::ServeVirtualSite(server);

    // Once the sheet has ended, every question is answered Yes, the closing information OK; each
    // is recorded.
    std::vector<std::string> answered;
    std::atomic<bool> stop{false}, stopped{false};
    std::thread user([&] {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            MainDispatcher::instance().invoke([&] {
                if (form->AddLinkSheet())
                    return;
                for (const char* button : {"Yes", "OK"})
                    if (id b = VisibleButtonTitled(form->Window(), button)) {
                        answered.push_back(button);
                        ns::performClick(b, nullptr);
                        return;
                    }
            });
        }
        stopped = true;
    });

    // (No assertion may leave before the worker has ended.)
    bool walked = false;
    ClickToolbar("IdAdd");
    if (PumpUntil([&] { return form->AddLinkSheet() && IsSheetShown(form->AddLinkSheet()->Window()); }, 10)) {
        TAddLinkDlg* add = form->AddLinkSheet();
        ns::makeFirstResponder(add->Window(), add->edtLink->GetObjectID());
        if (TypeText(host + "/virtual.test/list", [&] { return add->btnOK->Enabled(); }) &&
            ClickView(add->btnOK->SelfAsView(), [&] { return form->AddLinkSheet() == nullptr; }))
            // Permission, next page, total; the pauses before the pages are 1 to 3 s each.
            walked = PumpUntil([&] { return answered.size() >= 3 && form->Core().RowCount() == 3; }, 60);
    }
    stop = true;
    PumpUntil([&] { return stopped.load(); }, 10);
    user.join();
    ASSERT_TRUE(walked) << answered.size() << " answers, " << form->Core().RowCount() << " items";
    EXPECT_EQ(answered, (std::vector<std::string>{"Yes", "Yes", "OK"}));
    EXPECT_EQ(Urls(), (std::vector<std::string>{host + "/v1", host + "/v2", host + "/v3"}));
    EXPECT_EQ(form->Core().Item(2).Name, "Three");
    SetRWWebsites(nullptr);
}

// A job's log-in question waits on the main thread in the sheet; the answers typed and clicked
// in the sheet reach the job: OK with the name and password, Cancel with nothing.
TEST_F(MainFormGuiTest, LogInSheetAnswersReachTheJob)
{
    AddItems({{"https://example.org/private", ""}});
    Invoke("miDownloadAll");
    ASSERT_EQ(jobs.Running(true).size(), 1u);
    test::FakeJob* job = jobs.Running(true)[0];

    auto answer = [&](bool ok) {
        return std::thread([this, ok] {
            id sheet = nullptr;
            // Shown, with the cursor in a field (the user name).
            if (!WorkerWaitFor(
                    [&] {
                        sheet = ShownSheetOf(form->Window());
                        id responder = sheet ? ns::firstResponder(sheet) : nullptr;
                        return responder && ns::isKindOfClass(responder, objc::ClassNamed("NSTextView"));
                    },
                    20))
                return;
            if (ok) {
                RunProgram({"xdotool", "type", "--delay", "40", "alice"});
                RunProgram({"xdotool", "key", "Tab"});
                RunProgram({"xdotool", "type", "--delay", "40", "s3cret"});
                ScreenshotFromWorker(form->Window(), "main_window_login.png");
            }
            id button = nullptr;
            MainDispatcher::instance().invoke([&] { button = ButtonTitled(sheet, ok ? "OK" : "Cancel"); });
            if (button)
                ClickFromWorker(button);
        });
    };
    std::string user, password;
    std::thread first = answer(true);
    bool go = job->LogIn("private.test", false, user, password);
    first.join();
    EXPECT_TRUE(go);
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "s3cret");

    std::thread second = answer(false);
    go = job->LogIn("private.test", true, user, password);
    second.join();
    EXPECT_FALSE(go);
    EXPECT_EQ(user, "");
    EXPECT_EQ(password, "");
    EXPECT_EQ(ShownSheetOf(form->Window()), nullptr);
}

// A finished run with AutoShutdown on opens the countdown over the window before the completion
// message; Cancel on the sheet ends it without a power-off request.
TEST_F(MainFormGuiTest, ShutdownSheetOpensWhenTheRunFinishesWithAutoShutdownOn)
{
    test::FakeJob* job = StartRunWithAutoShutdown();
    ASSERT_NE(job, nullptr);

    std::string countdown;
    bool shutdownCanBeMain = true;
    std::atomic<bool> cancelled{false}, answered{false}, done{false};
    std::thread user([&] {
        if (WorkerWaitFor([&] { return form->ShutdownSheet() && IsSheetShown(form->ShutdownSheet()->Window()); }, 20)) {
            id cancel = nullptr;
            MainDispatcher::instance().invoke([&] {
                countdown = form->ShutdownSheet()->lCountdown->Text();
                shutdownCanBeMain = CanBecomeMain(form->ShutdownSheet()->Window());
                cancel = form->ShutdownSheet()->btnCancel->SelfAsView();
            });
            ScreenshotFromWorker(form->Window(), "main_window_shutdown.png");
            ClickFromWorker(cancel);
            cancelled = WorkerWaitFor([&] { return form->ShutdownSheet() == nullptr; }, 10);
            // The completion message waited its turn behind the countdown.
            answered = PressOKFromWorker(form->Window());
        }
        done = true;
    });
    job->Done();
    job->End();
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 60));
    user.join();
    EXPECT_TRUE(countdown == "05:00" || countdown.rfind("04:", 0) == 0) << countdown;
    EXPECT_FALSE(shutdownCanBeMain);
    EXPECT_TRUE(cancelled) << "Cancel ended the sheet";
    EXPECT_TRUE(answered);
    EXPECT_TRUE(form->Core().FinishedEverythingExecuted());
    EXPECT_EQ(shutdown.Requests, 0);
}

// The main thread idles as the program's own run loop does: it handles events only, and the
// calls of worker threads reach it through the dispatcher's wake-up alone. Answers pred().
bool IdleUntil(const std::function<bool()>& pred, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
        objc::AutoreleasePool turn;
        id app = NSApp();
        if (id event = ns::nextEventMatchingMask_untilDate_inMode_dequeue(
                app, ns::NSAnyEventMask, ns::dateWithTimeIntervalSinceNow(0.01), ns::NSDefaultRunLoopModeValue(), 1))
            ns::sendEvent(app, event);
    }
    return pred();
}

// A screen rectangle (X coordinates) that workers take pictures of while the main thread runs on.
struct ScreenRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
    ScreenImage Capture() const { return CaptureScreen(X, Y, Width, Height); }
};

// The rectangle of a view's bounds on the screen; from a worker.
ScreenRect ViewRectFromWorker(id view)
{
    ScreenRect r;
    MainDispatcher::instance().invoke([&] { ScreenRectOfView(view, &r.X, &r.Y, &r.Width, &r.Height); });
    return r;
}

// The part of a grid cell left of the sheet over the window, on the screen; from a worker.
ScreenRect CellLeftOfSheetFromWorker(id table, NSInteger column, NSInteger row, id sheet)
{
    ScreenRect r;
    MainDispatcher::instance().invoke([&] {
        NSRect cell = ns::frameOfCellAtColumn_row(table, column, row);
        int left, top, right, bottom, sx, sy, sw, sh;
        ScreenPointOf(table, cell.origin, &left, &top);
        ScreenPointOf(table, NSPoint{cell.origin.x + cell.size.width, cell.origin.y + cell.size.height}, &right,
                      &bottom);
        ScreenRectOf(sheet, &sx, &sy, &sw, &sh);
        r = {left, std::min(top, bottom), std::min(right, sx) - left, std::abs(bottom - top)};
    });
    return r;
}

// The shutdown countdown, shortened to a few seconds, counts on screen while the completion
// message waits behind it, and asks for the power-off once, at zero. The run's end arrives as the
// program's jobs send it, from a worker thread through the dispatcher's wake-up: the message box
// then waits inside that call, where GNUstep's own drawing pass never runs.
class ShortShutdownGuiTest : public MainFormGuiTest {
protected:
    ShortShutdownGuiTest() { shutdownSeconds = 4; }
};

TEST_F(ShortShutdownGuiTest, TheCountdownIsDrawnEverySecondWhileTheMessageWaits)
{
    test::FakeJob* job = StartRunWithAutoShutdown();
    ASSERT_NE(job, nullptr);

    std::vector<ScreenImage> seconds;  // the countdown label, once a second from the start
    int requestsBefore = -1, requestsAtZero = -1, requestsLater = -1;
    bool messageWaited = false, cancelled = false, answered = false;
    std::atomic<bool> done{false};
    std::thread user([&] {
        id label = nullptr, sheet = nullptr;
        if (WorkerWaitFor(
                [&] {
                    if (!form->ShutdownSheet() || !IsSheetShown(form->ShutdownSheet()->Window()))
                        return false;
                    sheet = form->ShutdownSheet()->Window();
                    label = form->ShutdownSheet()->lCountdown->SelfAsView();
                    return true;
                },
                20)) {
            MainDispatcher::instance().invoke(
                [&] { messageWaited = VisibleButtonTitled(form->Window(), "OK") == nullptr; });
            // Pictures half a second after each tick; the main thread goes on meanwhile.
            const ScreenRect rect = ViewRectFromWorker(label);
            const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            for (int i = 0; i < 4; ++i) {
                std::this_thread::sleep_until(start + std::chrono::seconds(i));
                seconds.push_back(rect.Capture());
            }
            MainDispatcher::instance().invoke([&] { requestsBefore = shutdown.Requests; });
            WorkerWaitFor([&] { return shutdown.Requests > 0; }, 10);
            MainDispatcher::instance().invoke([&] { requestsAtZero = shutdown.Requests; });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            seconds.push_back(rect.Capture());
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            MainDispatcher::instance().invoke([&] { requestsLater = shutdown.Requests; });
            id cancel = nullptr;
            MainDispatcher::instance().invoke([&] { cancel = form->ShutdownSheet()->btnCancel->SelfAsView(); });
            ClickFromWorker(cancel);
            cancelled = WorkerWaitFor([&] { return !IsSheetOpen(sheet); }, 10);
            answered = PressOKFromWorker(form->Window());
        }
        done = true;
    });
    std::thread worker([&] {
        MainDispatcher::instance().invoke([&] {
            job->Done();
            job->End();
        });
    });
    EXPECT_TRUE(IdleUntil([&] { return done.load(); }, 60));
    worker.join();
    user.join();
    ASSERT_EQ(seconds.size(), 5u);
    EXPECT_TRUE(messageWaited) << "the completion message waited behind the countdown";
    for (size_t i = 1; i < seconds.size(); ++i)
        EXPECT_GT(seconds[i].DifferenceFrom(seconds[i - 1]), 0.0) << "the label drawn at second " << i;
    EXPECT_EQ(requestsBefore, 0) << "not before zero";
    EXPECT_EQ(requestsAtZero, 1);
    EXPECT_EQ(requestsLater, 1) << "asked once, at zero";
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(answered);
}

// While a job's log-in question waits in its sheet, the other jobs' progress is drawn in the
// grid: the sheet waits inside the job's call, where GNUstep's own drawing pass never runs.
TEST_F(MainFormGuiTest, GridProgressIsDrawnWhileTheLogInSheetWaits)
{
    form->Core().cbConvertClick(false);
    AddItems({{"https://example.org/private", ""}, {"https://example.org/public", ""}});
    // The address and name columns narrow, so that the progress column starts left of the sheet.
    id table = form->Grid().GetObjectID();
    id columns = ns::tableColumns(table);
    for (NSUInteger i = 0; i < 2; ++i)
        ns::setColumnWidth(ns::objectAtIndex(columns, i), 40);
    Invoke("miDownloadAll");
    ASSERT_EQ(jobs.Running(true).size(), 2u);
    test::FakeJob* privateJob = jobs.ForURL("https://example.org/private");
    test::FakeJob* publicJob = jobs.ForURL("https://example.org/public");
    ASSERT_TRUE(privateJob && publicJob);

    ScreenImage before, after;
    bool cancelled = false;
    std::atomic<bool> done{false};
    std::thread user([&] {
        id sheet = nullptr;
        if (WorkerWaitFor([&] { return (sheet = ShownSheetOf(form->Window())) != nullptr; }, 20)) {
            const ScreenRect cell = CellLeftOfSheetFromWorker(table, 2, 1, sheet);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            before = cell.Capture();
            MainDispatcher::instance().invoke([&] { publicJob->Progress(60, 65 << 20); });
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            after = cell.Capture();
            ScreenshotFromWorker(form->Window(), "main_window_login_progress.png");
            id button = nullptr;
            MainDispatcher::instance().invoke([&] { button = ButtonTitled(sheet, "Cancel"); });
            if (button)
                ClickFromWorker(button);
            cancelled = WorkerWaitFor([&] { return ShownSheetOf(form->Window()) == nullptr; }, 10);
        }
        done = true;
    });
    std::thread worker([&] {
        std::string user, password;
        MainDispatcher::instance().invoke([&] { privateJob->LogIn("private.test", false, user, password); });
    });
    EXPECT_TRUE(IdleUntil([&] { return done.load(); }, 60));
    user.join();
    worker.join();
    ASSERT_GT(before.Width, 20) << "the progress cell shows left of the sheet";
    EXPECT_GT(after.DifferenceFrom(before), 0.0) << "the new progress was drawn";
    EXPECT_TRUE(cancelled);
}

// GNUstep starts its pasteboard server as a task, and its task class then reaps children from
// the run loop; the programs the runner starts (ffmpeg) keep their exit status all the same, or
// a conversion that succeeded would be reported as failed.
TEST_F(MainFormGuiTest, ProgramsEndingWhileTheLoopTurnsKeepTheirExitStatus)
{
    TPasteboardClipboard clipboard;
    clipboard.SetText("https://example.org/pasted");
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 40; ++i) {
            TCmdRunner runner;
            runner.SetExecutable("/bin/sh");
            runner.SetArguments({"-c", "exit 3"});
            runner.Execute();
            const int status = runner.ReturnValue();
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 3)
                ++wrong;
        }
        done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 120));
    worker.join();
    EXPECT_EQ(wrong, 0) << "runs whose exit status was taken by someone else";
}

// The message at the end of a run waits in a loop that draws only the box: the window behind
// it has already drawn the status line and the commands that led to it.
const objc::ObjcMessage<BOOL()> kNeedsDisplay{"NSView", "needsDisplay"};

TEST_F(MainFormGuiTest, TheEndOfRunMessageShowsTheWindowAsItIsNow)
{
    form->Core().cbConvertClick(false);
    AddItems({{"https://example.org/shown", ""}});
    Invoke("miDownloadAll");
    ASSERT_EQ(jobs.Running(true).size(), 1u);
    test::FakeJob* job = jobs.Running(true)[0];

    bool drawnBehind = false;
    std::string status;
    std::atomic<bool> answered{false}, done{false};
    std::thread user([&] {
        if (WorkerWaitFor([&] { return VisibleButtonTitled(form->Window(), "OK") != nullptr; }, 20)) {
            MainDispatcher::instance().invoke([&] {
                drawnBehind = !kNeedsDisplay(form->StatusBarLeft().SelfAsView());
                status = form->StatusBarLeft().Text();
            });
            ScreenshotFromWorker(form->Window(), "main_window_run_finished.png");
            answered = PressOKFromWorker(form->Window());
        }
        done = true;
    });
    job->Done();
    job->End();
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 60));
    user.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(drawnBehind) << "the window had undrawn changes behind the message";
    EXPECT_NE(status.find(GetLangStr("cSStatusDone")), std::string::npos) << status;
}

// An update that fails shows one error box, from the update menu item and from the preferences
// window's "Update now": with a server that refuses the connection, and with a server address
// that is refused (the box then says why).
TEST_F(MainFormGuiTest, AFailedUpdateGivesOneErrorBox)
{
    std::string refusing;
    {
        test::TestHttpServer gone;
        refusing = gone.url("");
    }  // nothing listens there any more

    // Runs Start, answers every message box with OK, and counts them until Ended holds.
    auto boxesOf = [&](const std::function<void()>& start, const std::function<bool()>& ended) {
        std::atomic<int> boxes{0};
        std::atomic<bool> stop{false}, stopped{false};
        std::thread answer([&] {
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                MainDispatcher::instance().invoke([&] {
                    if (id ok = VisibleButtonTitled(form->Window(), "OK")) {
                        ns::performClick(ok, nullptr);
                        ++boxes;
                    }
                });
            }
            stopped = true;
        });
        start();
        // A second box would follow the first inside the same call, before this condition is
        // looked at again.
        EXPECT_TRUE(PumpUntil([&] { return boxes >= 1 && ended(); }, 60));
        MainDispatcher::instance().pump();
        stop = true;
        PumpUntil([&] { return stopped.load(); }, 10);  // its last call is served before it ends
        answer.join();
        return boxes.load();
    };

    for (const std::string& server : {refusing, std::string("http://updates.example.com")}) {
        settings.SetString("UpdateServer", server);
        EXPECT_EQ(boxesOf([&] { Invoke("miUpdate"); }, [&] { return !form->CatalogueUpdateRunning(); }), 1)
            << "the update menu item, " << server;

        Invoke("miPreferences");
        ASSERT_TRUE(PumpUntil([&] { return form->OptionsDlg() && ns::isVisible(form->OptionsDlg()->Window()); }, 10));
        TOptionsDlg* options = form->OptionsDlg();
        options->SetNewContentView(*options->FTabAutoUpdater);
        EXPECT_EQ(boxesOf([&] { ClickView(options->btnUpdateNow->SelfAsView(), [] { return true; }); },
                          [] { return true; }),
                  1)
            << "the preferences window's Update now, " << server;
        EXPECT_TRUE(PumpUntil([&] { return ShownSheetOf(options->Window()) == nullptr; }, 10));
    }
}

// The update sheet at start, on the window, until the download has ended; its end reaches the
// core, which loads the new catalogue; the update menu item downloads again.
class StartUpdateGuiTest : public MainFormGuiTest {
protected:
    bool DeferForm() const override { return true; }
    bool WaitForStartUpdate() const override { return false; }
};

TEST_F(StartUpdateGuiTest, TheUpdateSheetShowsAtStartAndFromTheMenuAndItsEndReachesTheCore)
{
    test::TestHttpServer server;
    const std::string catalogues[] = {test::PackCatalogue(test::CatalogueXml("first")),
                                      test::PackCatalogue(test::CatalogueXml("second"))};
    std::atomic<bool> release{false};
    std::atomic<int> downloads{0};
    server.route(kCataloguePath, [&](const test::TestRequest&, test::TestResponse& r) {
        const int n = downloads++;
        // The first download waits until the test has seen the sheet.
        for (int i = 0; n == 0 && !release && i < 600; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        r.body = catalogues[std::min(n, 1)];
    });
    settings.SetString("UpdateServer", server.url(""));
    RegisterFormForTests();

    EXPECT_TRUE(form->CatalogueUpdateRunning());
    id sheet = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (sheet = ShownSheetOf(form->Window())) != nullptr; }, 10));
    EXPECT_EQ(ButtonTitles(sheet), std::vector<std::string>{RemoveAmpersand(GetLangStr("cSUpdatesCancelButton"))});
    EXPECT_TRUE(PumpUntil([&] { return ShowsText(ns::contentView(sheet)); }, 5));
    Screenshot(form->Window(), "main_window_update_sheet.png");
    release = true;
    ASSERT_TRUE(PumpUntil([&] { return !form->CatalogueUpdateRunning(); }, 30));
    EXPECT_FALSE(IsSheetOpen(sheet));
    EXPECT_EQ(test::ReadWholeFile(catalogue.CatalogueFile()), catalogues[0]);
    ASSERT_NE(RWWebsites(), nullptr);
    EXPECT_NE(RWWebsites()->GetWebsiteObjByName("first"), nullptr) << "the core loaded the new catalogue";

    Invoke("miUpdate");
    ASSERT_TRUE(PumpUntil([&] { return !form->CatalogueUpdateRunning(); }, 30));
    EXPECT_EQ(downloads, 2);
    EXPECT_NE(RWWebsites()->GetWebsiteObjByName("second"), nullptr) << "the menu's update replaced the catalogue";
    EXPECT_EQ(RWWebsites()->GetWebsiteObjByName("first"), nullptr);
}

// Right after start, once the update sheet has ended, the first click on a toolbar button runs its
// action: a click on the drawn button, made by xdotool.
TEST_F(MainFormGuiTest, TheFirstToolbarClickAfterTheStartUpdateRunsItsAction)
{
    ASSERT_EQ(ShownSheetOf(form->Window()), nullptr) << "the start's update sheet has ended";
    TCocoaToolbarButton* add = form->Toolbar().GetButtonByIdentifier("IdAdd");
    ASSERT_NE(add, nullptr);
    id button = ns::toolbarItemBackView(add->GetObjectID());
    ASSERT_NE(button, nullptr);
    // A press whose release never reaches the button leaves it tracking the mouse for ever (the
    // click does nothing, keys wait): a timer that runs only in that loop notes it and lets go.
    int stuck = 0;
    TTimer release(1.0, true, TTimer::Tracking,
                   [&] { RunProgram({"xdotool", stuck++ == 0 ? "mouseup" : "click", "1"}); });
    // Moved onto the button and clicked at once, as a hand does.
    int x = 0, y = 0;
    ScreenCenterOf(button, &x, &y);
    EXPECT_TRUE(Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                        [&] { return form->AddLinkSheet() != nullptr; }));
    EXPECT_EQ(stuck, 0) << "the click's release reached the button";
}

// One run with the real jobs: an address of the loopback server pasted into the list through the
// Edit menu, "Download all" from the Action menu, the row reaches "OK" and the converted file is
// there. The completion message is answered by a worker's call, served while its sheet waits.
class EndToEndGuiTest : public MainFormGuiTest {
protected:
    bool DeferForm() const override { return true; }
};

TEST_F(EndToEndGuiTest, PastedAddressIsDownloadedAndConverted)
{
    const std::string catalogueXML =
        test::ReadWholeFile(std::string(RW_SOURCE_DIR) + "/tests/engine/fixtures/catalogue/Services.xml");
    test::TestHttpServer server;
    server.serve("/plain.test/page/one", "<html><title>Clip one</title><a href=one.mp4>x</a></html>");
    server.serve("/media/one.mp4", test::ReadWholeFile(test::SharedClip("mp4")), "video/mp4");
    const std::string out = XvfbSandbox() + "/home/out";
    std::filesystem::create_directories(out);
    settings.SetString("Output dir", out);
    TRealJobFactory realJobs;
    jobFactory = &realJobs;
    RegisterFormForTests();  // waits until the start-up update has loaded the shipped catalogue
    SetRWWebsites(LoadRWWebsitesFromXML(catalogueXML));

    clipboard.SetText(server.url("/plain.test/watch?v=one&"));
    ns::makeFirstResponder(form->Window(), form->Grid().GetObjectID());
    Invoke("miPaste");
    ASSERT_EQ(form->Core().RowCount(), 1) << "pasted into the list";
    // A paste leaves "Download all" as it was (disabled on an empty list), so its action is sent
    // the way the item sends it.
    ns::sendAction_to_from(NSApp(), objc::Selector("btnDownloadClick:"), nullptr, form->MenuNamed("miDownloadAll"));
    ASSERT_FALSE(form->Core().FinishedEverythingExecuted()) << "a run started";

    std::atomic<bool> finished{false};
    std::thread answer([&] {
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            MainDispatcher::instance().invoke([&] {
                if (id ok = VisibleButtonTitled(form->Window(), "OK"))
                    ns::performClick(ok, nullptr);
            });
        }
    });
    bool done = PumpUntil([&] { return form->Core().FinishedEverythingExecuted(); }, 120);
    finished = true;
    MainDispatcher::instance().pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    answer.join();
    ASSERT_TRUE(done);
    const TQueueRecord& item = form->Core().Item(0);
    EXPECT_EQ(item.Status, "OK") << item.Error;
    EXPECT_EQ(item.Filename, out + "/Clip one.mp4");
    EXPECT_TRUE(test::DecodesCleanly(item.Filename)) << item.Filename;
    form->FlushGridUpdates();
    Screenshot(form->Window(), "end_to_end_done.png");
    SetRWWebsites(nullptr);
}

}  // namespace
