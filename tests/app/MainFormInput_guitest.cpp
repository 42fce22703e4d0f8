// The main window driven as a user drives it, under the private Xvfb: clicks on the drawn menu
// bar, keys through xdotool (Ctrl is the command key), the text-editing keys of a field, the
// shortcut texts the menus draw, right-clicks in the grid, Escape, Return and Space in sheets and
// questions, keys behind a sheet, and the Tab order. Nothing here fires a menu item itself.
#include "app/dialogs/AboutDialog.h"
#include "app/dialogs/AddLinkDlg.h"
#include "app/dialogs/OptionsDlg.h"
#include "app/support/MainFormGuiTest.h"
#include "cocoa/CocoaSheet.h"
#include "cocoa/Keyboard.h"
#include "cocoa/Tools.h"
#include "support/GuiApp.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

id MenuBarView(id window)
{
    std::vector<id> views;
    FindViews(objc::Send<id>(window, objc::Selector("windowView")), "NSMenuView", views);
    return views.size() == 1 ? views[0] : nullptr;
}

// The middle of a menu's item as drawn by the menu's view, in X screen coordinates.
bool ItemPoint(id menuView, NSInteger index, int* x, int* y)
{
    if (!menuView || index < 0)
        return false;
    NSRect r = objc::Send<NSRect, NSInteger>(menuView, objc::Selector("rectOfItemAtIndex:"), index);
    ScreenPointOf(menuView, NSPoint{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2}, x, y);
    return true;
}

NSInteger IndexOf(id menu, id item) { return objc::Send<NSInteger, id>(menu, objc::Selector("indexOfItem:"), item); }
id AttachedMenu(id menu) { return objc::Send<id>(menu, objc::Selector("attachedMenu")); }
id Representation(id menu) { return objc::Send<id>(menu, objc::Selector("menuRepresentation")); }

std::vector<std::string> Click(int x, int y, int button = 1)
{
    return {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "mousedown", std::to_string(button),
            "sleep", "0.08", "mouseup", std::to_string(button)};
}

// The text in the field editor (an NSTextView) that edits a field.
std::string EditorText(id editor) { return NSToString(objc::Send<id>(editor, objc::Selector("string"))); }

class MainFormInputTest : public MainFormGuiTest {
protected:
    void SetUp() override
    {
        MainFormGuiTest::SetUp();
        ASSERT_TRUE(PumpUntil([&] { return ns::keyWindow(NSApp()) == form->Window(); }, 5));
    }

    // A finished item whose file exists (Play opens it).
    void AddFinished(const std::string& url)
    {
        TTreeViewRecord r;
        r.URL = url;
        r.Name = "Done " + std::to_string(form->Core().RowCount() + 1);
        r.Status = "OK";
        r.Progress = 100;
        r.Filename = XvfbSandbox() + "/done" + std::to_string(form->Core().RowCount()) + ".mp4";
        if (std::FILE* f = std::fopen(r.Filename.c_str(), "w"))
            std::fclose(f);
        form->Core().AddItemToTreeList(r);
        form->Core().AfterItemsAdded();
        form->FlushGridUpdates();
    }

    id FirstResponder() { return ns::firstResponder(form->Window()); }
    id Grid() { return form->Grid().GetObjectID(); }

    // Clicks a row of the grid (the URL column) with a mouse button.
    bool ClickRow(int row, int button = 1, const std::function<bool()>& handled = [] { return true; })
    {
        NSRect cell = ns::frameOfCellAtColumn_row(Grid(), 0, row);
        int x, y;
        ScreenPointOf(Grid(), NSPoint{cell.origin.x + 20, cell.origin.y + cell.size.height / 2}, &x, &y);
        return Xdotool(Click(x, y, button), handled);
    }

    bool Key(const std::string& key, const std::function<bool()>& handled) { return PressKey(key, handled); }
    // Presses a key that should change nothing, then lets the program handle what it would.
    void KeyIgnored(const std::string& key)
    {
        PressKey(key, [] { return true; });
        PumpFor(0.3);
    }

    id VisibleWindowWithButton(const std::string& title)
    {
        id windows = ns::windows(NSApp());
        for (NSUInteger i = 0, n = ns::count(windows); i < n; ++i) {
            id w = ns::objectAtIndex(windows, i);
            if (w != form->Window() && ns::isVisible(w) && ButtonTitled(w, title))
                return w;
        }
        return nullptr;
    }
    bool AddLinkSheetUp() { return form->AddLinkSheet() != nullptr; }
};

// The first item of the drawn menu bar is the application menu: a click opens it, and a click on
// its About item brings up the about window.
TEST_F(MainFormInputTest, TheApplicationMenuOpensFromTheBarAndAboutComesUp)
{
    id menuBar = form->MenuNamed("mainMenu");
    id appleMenu = form->MenuNamed("appleMenu");
    id barView = MenuBarView(form->Window());
    ASSERT_NE(barView, nullptr);
    EXPECT_EQ(NSToString(ns::menuItemTitle(ns::itemAtIndex(menuBar, 0))), ApplicationName());
    int x, y;
    ASSERT_TRUE(ItemPoint(barView, 0, &x, &y));

    // The menu opens inside GNUstep's tracking loop: the click on About is made from there.
    InputLater later;
    bool clicked = false;
    TTimer inMenu(0.1, true, TTimer::Tracking, [&] {
        if (clicked || AttachedMenu(menuBar) == nullptr)
            return;
        id open = AttachedMenu(menuBar);
        NSInteger about = IndexOf(open, form->MenuNamed("miAbout"));
        if (about < 0) {
            RunProgram({"xdotool", "key", "shift"});  // the wrong menu: close it
            clicked = true;
            return;
        }
        id view = Representation(open);
        later.ClickAt(view, objc::Send<NSRect, NSInteger>(view, objc::Selector("rectOfItemAtIndex:"), about));
        clicked = true;
    });
    Xdotool(Click(x, y), [&] { return clicked; });
    EXPECT_TRUE(PumpUntil([&] { return form->AboutDialog() != nullptr; }, 10)) << "About came up from the bar";
    EXPECT_NE(appleMenu, nullptr);
}

// Ctrl is the command key: each shortcut does what its item does, and Alt alone is no command.
TEST_F(MainFormInputTest, CtrlShortcutsDoWhatTheirItemsDo)
{
    AddItems({{"https://example.org/1", ""}});
    AddFinished("https://example.org/2");
    AddItems({{"https://example.org/3", ""}, {"https://example.org/4", ""}});
    ASSERT_TRUE(ClickRow(1, 1, [&] { return form->SelectedRow() == 1; }));
    ASSERT_EQ(FirstResponder(), Grid());
    using Urls_t = std::vector<std::string>;
    const std::string u1 = "https://example.org/1", u2 = "https://example.org/2", u3 = "https://example.org/3",
                      u4 = "https://example.org/4";
    struct Row {
        const char* Key;
        const char* Why;
        std::function<bool()> Done;
    } rows[] = {
        {"ctrl+Up", "Move Up", [&] { return Urls() == Urls_t{u2, u1, u3, u4}; }},
        {"ctrl+Down", "Move Down", [&] { return Urls() == Urls_t{u1, u2, u3, u4}; }},
        {"ctrl+Return", "Play opens the finished item's file",
         [&] { return opener.Log.size() == 1 && opener.Log[0].find("file ") == 0; }},
        {"ctrl+comma", "Preferences",
         [&] { return form->OptionsDlg() && ns::isVisible(form->OptionsDlg()->Window()); }},
        {"ctrl+d", "Download all starts the run", [&] { return !jobs.Jobs.empty(); }},
        {"ctrl+b", "Stop aborts it", [&] { return !jobs.Jobs.empty() && jobs.Jobs[0]->Aborted(); }},
    };
    for (const Row& r : rows) {
        ns::makeKeyAndOrderFront(form->Window(), nullptr);
        ns::makeFirstResponder(form->Window(), Grid());
        PumpFor(0.1);
        EXPECT_TRUE(Key(r.Key, r.Done)) << r.Key << ": " << r.Why;
        if (form->OptionsDlg() && ns::isVisible(form->OptionsDlg()->Window()))
            ns::performClose(form->OptionsDlg()->Window(), nullptr);
    }
    for (test::FakeJob* job : jobs.Running(true))
        job->End();
    PumpFor(0.1);

    // Alt is the alternate key, no command: Alt+Up moves nothing.
    ns::makeKeyAndOrderFront(form->Window(), nullptr);
    ns::makeFirstResponder(form->Window(), Grid());
    form->SetSelection({1});
    PumpUntil([&] { return ns::keyWindow(NSApp()) == form->Window(); }, 2);
    KeyIgnored("alt+Up");
    EXPECT_EQ(Urls(), (Urls_t{u1, u2, u3, u4}));
    // Delete removes the selected item while the grid has the focus.
    form->SetSelection({1});  // the table's own Up moved the selection
    EXPECT_TRUE(Key("Delete", [&] { return Urls() == Urls_t{u1, u3, u4}; }));
}

// The editing keys of a Linux desktop in a text field, and none of them touches the list: neither
// Ctrl+Backspace nor Delete removes an item while a field is edited.
TEST_F(MainFormInputTest, TextEditingKeysInAFieldLeaveTheListAlone)
{
    AddItems({{"https://example.org/1", ""}, {"https://example.org/2", ""}});
    ASSERT_TRUE(ClickRow(0, 1, [&] { return form->SelectedRow() == 0; }));
    id field = form->OutputFolderEdit().GetObjectID();
    ASSERT_TRUE(ClickView(field, [&] { return FirstResponder() != Grid() && FirstResponder() != nullptr; }));
    id editor = FirstResponder();
    ASSERT_TRUE(ns::isKindOfClass(editor, objc::ClassNamed("NSTextView"))) << "the field is being edited";

    struct Step {
        const char* Keys;  // xdotool key names; typed text when it starts with '='
        const char* Text;  // the field's text afterwards
        const char* Why;
    } steps[] = {
        {"ctrl+a", nullptr, "select all"},
        {"=alpha beta gamma", "alpha beta gamma", "typing replaces the selection"},
        {"ctrl+Left", nullptr, "a word back"},
        {"=X", "alpha beta Xgamma", "the caret stood before the last word"},
        {"Home", nullptr, "line start"},
        {"=H", "Halpha beta Xgamma", ""},
        {"End", nullptr, "line end"},
        {"ctrl+BackSpace", "Halpha beta ", "Ctrl+Backspace deletes the previous word"},
        {"shift+Left shift+Left", nullptr, "Shift+Left selects"},
        {"=Z", "Halpha betZ", "typing replaces the two selected characters"},
        {"ctrl+Left ctrl+Right", nullptr, "a word back and forward again"},
        {"=!", "Halpha betZ!", "the caret is at the end again"},
        {"Home Delete", "alpha betZ!", "Delete deletes forward"},
        {"ctrl+a", nullptr, "select all"},
        {"=new", "new", ""},
    };
    for (const Step& s : steps) {
        std::string keys = s.Keys;
        bool done;
        if (keys[0] == '=') {
            done = TypeText(keys.substr(1), [&] { return !s.Text || EditorText(editor) == s.Text; });
        } else {
            std::vector<std::string> args{"key", "--delay", "60"};
            for (size_t start = 0; start < keys.size();) {
                size_t end = keys.find(' ', start);
                args.push_back(keys.substr(start, end == std::string::npos ? end : end - start));
                start = end == std::string::npos ? keys.size() : end + 1;
            }
            done = Xdotool(args, [&] { return !s.Text || EditorText(editor) == s.Text; });
        }
        EXPECT_TRUE(done) << s.Keys << " (" << s.Why << "): the field holds \"" << EditorText(editor) << "\"";
    }
    EXPECT_EQ(FirstResponder(), editor) << "the field kept the focus";
    EXPECT_EQ(Urls(), (std::vector<std::string>{"https://example.org/1", "https://example.org/2"}))
        << "no key in the field removed an item";
}

// The menus draw their shortcuts as Linux programs write them. Read from the screen: the ink of
// each item's shortcut column is as wide as the expected text in the menu's font (GNUstep's own
// "#x" is far narrower, and it drew nothing for the arrow keys).
TEST_F(MainFormInputTest, MenusDrawTheirShortcutsAsLinuxProgramsDo)
{
    AddItems({{"https://example.org/1", ""}, {"https://example.org/2", ""}, {"https://example.org/3", ""}});
    form->SetSelection({1});
    form->Core().TimerTimer();  // Remove, Move Up and Move Down are enabled: their texts are dark
    id menuBar = form->MenuNamed("mainMenu");
    id editMenu = form->MenuNamed("editMenu");
    int x, y;
    ASSERT_TRUE(ItemPoint(MenuBarView(form->Window()), IndexOf(menuBar, form->MenuNamed("miEdit")), &x, &y));
    const std::pair<const char*, const char*> expected[] = {
        {"miCut", "Ctrl+X"},     {"miCopy", "Ctrl+C"},       {"miPaste", "Ctrl+V"}, {"miDelete", "Delete"},
        {"miMoveUp", "Ctrl+Up"}, {"miMoveDown", "Ctrl+Down"}, {"miReset", ""},
    };
    std::vector<std::string> problems;
    bool measured = false;
    std::filesystem::create_directories(std::string(RW_BINARY_DIR) + "/screenshots");
    TTimer inMenu(0.1, true, TTimer::Tracking, [&] {
        if (measured || AttachedMenu(menuBar) != editMenu)
            return;
        measured = true;
        id view = Representation(editMenu);
        ns::displayWindow(ns::window(view));
        NSRect bounds = ns::bounds(view);
        int left, top, right, bottom;
        ScreenPointOf(view, NSPoint{0, 0}, &left, &top);
        ScreenPointOf(view, NSPoint{bounds.size.width, bounds.size.height}, &right, &bottom);
        const int x0 = std::min(left, right), y0 = std::min(top, bottom);
        ScreenImage shot = CaptureScreen(x0, y0, std::abs(right - left), std::abs(bottom - top),
                                         std::string(RW_BINARY_DIR) + "/screenshots/edit_menu_shortcuts.png");
        const double keyLeft = objc::Send<float>(view, objc::Selector("keyEquivalentOffset"));
        id font = objc::Send<id>(view, objc::Selector("font"));
        for (const auto& [name, text] : expected) {
            NSRect r = objc::Send<NSRect, NSInteger>(view, objc::Selector("rectOfItemAtIndex:"),
                                                     IndexOf(editMenu, form->MenuNamed(name)));
            int ax, ay, bx, by;
            ScreenPointOf(view, NSPoint{r.origin.x + keyLeft, r.origin.y}, &ax, &ay);
            ScreenPointOf(view, NSPoint{r.origin.x + r.size.width, r.origin.y + r.size.height}, &bx, &by);
            const int cx0 = std::min(ax, bx) - x0, cx1 = std::max(ax, bx) - x0;
            const int cy0 = std::min(ay, by) - y0 + 2, cy1 = std::max(ay, by) - y0 - 2;
            ScreenImage::Pixel bg = shot.At(cx1 - 2, (cy0 + cy1) / 2);
            int first = -1, last = -1;
            for (int cx = cx0; cx < cx1 - 3; ++cx)
                for (int cy = cy0; cy <= cy1; ++cy) {
                    ScreenImage::Pixel p = shot.At(cx, cy);
                    if (std::abs(p.R - bg.R) + std::abs(p.G - bg.G) + std::abs(p.B - bg.B) > 150) {
                        if (first < 0)
                            first = cx;
                        last = cx;
                        break;
                    }
                }
            const double ink = first < 0 ? 0 : last - first + 1;
            const double width =
                *text ? objc::Send<double, id>(font, objc::Selector("widthOfString:"), objc::NSSTR(text)) : 0;
            if (std::abs(ink - width) > 4)
                problems.push_back(std::string(name) + ": ink " + std::to_string(ink) + " px wide, \"" + text +
                                   "\" is " + std::to_string(width));
        }
        RunProgram({"xdotool", "key", "shift"});  // closes the menu
    });
    Xdotool(Click(x, y), [&] { return measured; });
    if (!measured)
        RunProgram({"xdotool", "key", "shift"});
    EXPECT_TRUE(measured) << "the Edit menu opened from the bar";
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    PumpUntil([&] { return AttachedMenu(menuBar) == nullptr; }, 5);
}

// A user who keeps the command key elsewhere (here on the Windows key, with GNUstep's own
// `defaults write`) keeps it: the program's choice is only the registration domain's.
class UserCommandKeyTest : public MainFormInputTest {
protected:
    void BeforeApplication() override
    {
        objc::AutoreleasePool inner;
        id defaults = ns::standardUserDefaults();
        objc::Send<void, id, id>(defaults, objc::Selector("setObject:forKey:"), objc::NSSTR("Super_L"),
                                 objc::NSSTR("GSFirstCommandKey"));
    }
};

TEST_F(UserCommandKeyTest, AUsersOwnCommandKeyWins)
{
    AddItems({{"https://example.org/1", ""}, {"https://example.org/2", ""}});
    ASSERT_TRUE(ClickRow(1, 1, [&] { return form->SelectedRow() == 1; }));
    EXPECT_TRUE(Key("super+Up", [&] { return Urls()[0] == "https://example.org/2"; }))
        << "the user's command key moves the item";
    form->SetSelection({1});
    KeyIgnored("ctrl+Down");
    EXPECT_EQ(Urls()[0], "https://example.org/2") << "left Ctrl is not the command key for this user";
}

// Escape presses the button that cancels whatever its title, Return the default button and Space
// the focused one: in the add-link sheet (even from inside its text field), in a Yes/No question,
// and the preferences window closes on Escape.
TEST_F(MainFormInputTest, EscapeReturnAndSpaceInSheetsAndQuestions)
{
    AddItems({{"https://example.org/1", ""}, {"https://example.org/2", ""}});
    ASSERT_TRUE(Key("ctrl+n", [&] { return AddLinkSheetUp(); }));
    ASSERT_TRUE(PumpUntil([&] { return ns::keyWindow(NSApp()) == form->AddLinkSheet()->Window(); }, 5));
    TypeText("abc", [] { return true; });
    ASSERT_TRUE(Key("Escape", [&] { return !AddLinkSheetUp(); })) << "Escape cancels the add-link sheet";
    EXPECT_EQ(Urls().size(), 2u);

    // The Clear question waits in a loop of its own: the answers are typed from a timer there.
    // A question the key left open is ended with its No button after five seconds, so a failing
    // key never leaves the test waiting.
    auto answerClear = [&](const std::function<void(id question, InputLater&)>& answer) {
        InputLater later;
        bool answered = false, forced = false;
        auto answeredAt = std::chrono::steady_clock::now();
        TTimer inQuestion(0.1, true, TTimer::Default, [&] {
            id question = VisibleWindowWithButton("No");
            if (!question)
                return;
            if (!answered) {
                answered = true;
                answeredAt = std::chrono::steady_clock::now();
                answer(question, later);
            } else if (!forced && std::chrono::steady_clock::now() - answeredAt > std::chrono::seconds(5)) {
                forced = true;
                ns::performClick(ButtonTitled(question, "No"), nullptr);
            }
        });
        Key("ctrl+alt+c", [&] { return answered && !VisibleWindowWithButton("No"); });
        return answered && !forced;
    };
    EXPECT_TRUE(answerClear([](id, InputLater& later) { later.Key("Escape"); }));
    EXPECT_EQ(Urls().size(), 2u) << "Escape answered No";
    EXPECT_TRUE(answerClear([](id question, InputLater& later) {
        ns::makeFirstResponder(question, ButtonTitled(question, "No"));
        later.Key("space");
    }));
    EXPECT_EQ(Urls().size(), 2u) << "Space pressed the focused No";
    EXPECT_TRUE(answerClear([](id, InputLater& later) { later.Key("Return"); }));
    EXPECT_TRUE(Urls().empty()) << "Return answered Yes, the default";

    ASSERT_TRUE(Key("ctrl+comma", [&] { return form->OptionsDlg() && ns::isVisible(form->OptionsDlg()->Window()); }));
    EXPECT_TRUE(Key("Escape", [&] { return !ns::isVisible(form->OptionsDlg()->Window()); }))
        << "Escape closes the preferences window";
}

// While a sheet is up, the main window's shortcuts and toolbar do nothing: the keys go to the
// sheet. After it, they work again.
TEST_F(MainFormInputTest, ShortcutsAndToolbarDoNothingBehindASheet)
{
    AddItems({{"https://example.org/1", ""}, {"https://example.org/2", ""}});
    ASSERT_TRUE(ns::menuItemIsEnabled(form->MenuNamed("miDownloadAll")));
    ASSERT_TRUE(Key("ctrl+n", [&] { return AddLinkSheetUp(); }));
    TAddLinkDlg* sheet = form->AddLinkSheet();
    ASSERT_TRUE(PumpUntil([&] { return ns::keyWindow(NSApp()) == sheet->Window(); }, 5));
    KeyIgnored("ctrl+d");
    EXPECT_TRUE(jobs.Jobs.empty()) << "Ctrl+D started no run behind the sheet";
    KeyIgnored("ctrl+n");
    EXPECT_EQ(form->AddLinkSheet(), sheet) << "no second sheet";
    const size_t before = jobs.Jobs.size();
    id download = ns::toolbarItemBackView(form->Toolbar().GetButtonByIdentifier("IdDownload")->GetObjectID());
    ClickView(download, [] { return true; });
    PumpFor(0.3);
    EXPECT_EQ(jobs.Jobs.size(), before) << "the toolbar's Download started no run behind the sheet";
    EXPECT_TRUE(AddLinkSheetUp());

    ASSERT_TRUE(Key("Escape", [&] { return !AddLinkSheetUp(); }));
    ASSERT_TRUE(PumpUntil([&] { return ns::keyWindow(NSApp()) == form->Window(); }, 5));
    EXPECT_TRUE(Key("ctrl+d", [&] { return !jobs.Jobs.empty(); })) << "with the sheet gone Ctrl+D runs";
    for (test::FakeJob* job : jobs.Running(true))
        job->End();
}

// A right-click on a row that is not selected selects it alone before the grid's menu opens; on
// a selected row the selection stays (the menu then acts on all of it).
TEST_F(MainFormInputTest, RightClickSelectsTheRowUnderThePointer)
{
    AddItems({{"https://example.org/1", ""}, {"https://example.org/2", ""}, {"https://example.org/3", ""},
              {"https://example.org/4", ""}});
    id gridMenu = form->MenuNamed("gridMenu");
    auto rightClick = [&](int row) {
        // The context menu runs a tracking loop of its own: it is closed from there once it shows.
        // A click outside the menu (on the status bar) closes it without choosing an item; it is
        // repeated every second until the menu has gone.
        bool shown = false;
        std::vector<int> selectionWhenShown;
        int sx, sy;
        ScreenPointOf(form->StatusBarLeft().GetObjectID(), NSPoint{2, 2}, &sx, &sy);
        int ticks = 0;
        TTimer inMenu(0.1, true, TTimer::Tracking, [&] {
            id view = Representation(gridMenu);
            if (!view || !ns::window(view) || !ns::isVisible(ns::window(view)))
                return;
            if (!shown) {
                shown = true;
                selectionWhenShown = form->Selection();
            }
            if (ticks++ % 10 == 0)
                SpawnProgram({"xdotool", "mousemove", std::to_string(sx), std::to_string(sy), "sleep", "0.1",
                              "mousedown", "1", "sleep", "0.08", "mouseup", "1"});
        });
        ClickRow(row, 3, [&] { return shown; });
        EXPECT_TRUE(shown) << "the grid's menu opened on row " << row;
        // The next click waits until this menu has gone, however slowly its closing click comes.
        EXPECT_TRUE(PumpUntil([&] {
            id view = Representation(gridMenu);
            return !view || !ns::window(view) || !ns::isVisible(ns::window(view));
        }, 10)) << "the grid's menu closed";
        return selectionWhenShown;
    };
    form->SetSelection({0});
    EXPECT_EQ(rightClick(2), (std::vector<int>{2})) << "the clicked row alone";
    EXPECT_EQ(form->Selection(), (std::vector<int>{2}));
    EXPECT_TRUE(ns::menuItemIsEnabled(form->MenuNamed("miRemove2"))) << "the menu's states follow the new selection";
    form->SetSelection({1, 2});
    EXPECT_EQ(rightClick(1), (std::vector<int>{1, 2})) << "a selected row keeps the selection";
}

// Tab moves through every control of the main window in reading order and comes back round;
// Shift+Tab goes back.
TEST_F(MainFormInputTest, TabMovesThroughEveryControlInReadingOrder)
{
    AddItems({{"https://example.org/1", ""}});
    // The control that has the keyboard: a field being edited stands for its field editor.
    auto keyControl = [&]() -> id {
        id responder = FirstResponder();
        if (responder && ns::isKindOfClass(responder, objc::ClassNamed("NSTextView")))
            return objc::Send<id>(responder, objc::Selector("delegate"));
        return responder;
    };
    struct Stop {
        id Control;
        const char* Name;
    };
    std::vector<Stop> order = {{Grid(), "grid"},
                               {form->OutputFolderEdit().GetObjectID(), "output folder"},
                               {form->OutputFolderButton().GetObjectID(), "output folder button"},
                               {form->ConvertCheckBox().GetObjectID(), "Convert"},
                               {form->OutputFormatBox().GetObjectID(), "output format"}};
    const std::pair<TConvRow, const char*> boxes[] = {
        {crWidthHeight, "width and height"}, {crFrameRate, "frame rate"},
        {crAudioQuality, "audio quality"},   {crVideoQuality, "video quality"},
        {crVideoEncoder, "video encoder"},   {crAudioEncoder, "audio encoder"},
        {crAudioSamplingRate, "sampling rate"}, {crChanels, "channels"}};
    for (const auto& [row, name] : boxes)
        order.push_back({form->ConverterBox(row).GetObjectID(), name});
    order.push_back(order.front());  // round again

    ASSERT_TRUE(ClickRow(0, 1, [&] { return keyControl() == Grid(); }));
    for (size_t i = 1; i < order.size(); ++i)
        ASSERT_TRUE(Key("Tab", [&] { return keyControl() == order[i].Control; }))
            << "Tab after the " << order[i - 1].Name << " reaches the " << order[i].Name;
    for (size_t i = order.size() - 1; i-- > order.size() - 4;)
        EXPECT_TRUE(Key("shift+Tab", [&] { return keyControl() == order[i].Control; }))
            << "Shift+Tab reaches the " << order[i].Name;
}

}  // namespace
