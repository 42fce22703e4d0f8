// The real program under openbox, driven by mouse and keys as a user drives it: the preferences'
// language list opened and a language chosen with the mouse, server addresses typed key by key,
// and Escape on the error sheet and on open menus. What it does is read back from the screen, the
// X server and the stored preferences.
#include "app/support/OpenboxProgram.h"
#include "foundation/KXStrings.h"
#include "foundation/Settings.h"
#include "support/GuiApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

// The rows of a picture where a run of near-white pixels at least MinWidth long starts at the
// same column as on the row before: the insides of fields and flat buttons, as [top, bottom] with
// the run's columns.
struct WhiteBand {
    int Top = 0, Bottom = 0, Left = 0, Right = 0;
};
std::vector<WhiteBand> WhiteBands(const ScreenImage& Image, int MinWidth)
{
    std::vector<WhiteBand> bands;
    for (int y = 0; y < Image.Height; ++y) {
        int start = -1, best = -1, bestEnd = -1;
        for (int x = 0; x <= Image.Width; ++x) {
            const auto p = Image.At(x, y);
            const bool white = x < Image.Width && p.R > 250 && p.G > 250 && p.B > 250;
            if (white && start < 0)
                start = x;
            if (!white && start >= 0) {
                if (x - start >= MinWidth && x - start > bestEnd - best)
                    best = start, bestEnd = x;
                start = -1;
            }
        }
        if (best < 0)
            continue;
        if (!bands.empty() && bands.back().Bottom == y - 1 && std::abs(bands.back().Left - best) <= 2)
            bands.back().Bottom = y;
        else
            bands.push_back({y, y, best, bestEnd - 1});
    }
    return bands;
}

const ScreenImage::Pixel kAccent{0x25, 0x63, 0xD9};  // focus rings, highlighted rows and titles

class ProgramInputTest : public ProgramUnderOpenboxTest {
protected:
    std::string prefs;  // the preferences window
    ScreenRect prefsArea;

    // Opens the preferences with Ctrl+comma.
    void OpenPreferences()
    {
        const std::set<std::string> before = ShownWindows();
        ASSERT_TRUE(Key("ctrl+comma"));
        prefs = WindowOpened(before);
        ASSERT_FALSE(prefs.empty()) << "Ctrl+comma opens the preferences";
        ASSERT_TRUE(WaitFor(
            [&] {
                prefsArea = ClientArea(prefs);
                return prefsArea.Width > 0 && Picture(prefsArea).ShareDarkerThan(110) > 0.005;
            },
            10))
            << "the preferences are drawn";
    }

    // The page items of the preferences' toolbar, left to right, by their icons.
    std::vector<InkRun> PageItems()
    {
        std::vector<InkRun> items;
        WaitFor(
            [&] {
                // The icons, not the lines of the selected item's frame.
                items = Words(Picture({prefsArea.X, prefsArea.Y + 14, prefsArea.Width, 22}), 16);
                std::erase_if(items, [](const InkRun& r) { return r.Last - r.First < 10; });
                return items.size() == 4;
            },
            10);
        return items;
    }

    // The language list: the control with the keyboard focus when the window opens, its ring, on
    // the first row of the page (below the toolbar, above the check boxes).
    ScreenRect LanguageList()
    {
        const ScreenRect row{prefsArea.X, prefsArea.Y + 66, prefsArea.Width, 44};
        ScreenRect ring;
        WaitFor(
            [&] {
                ring = BoundsOf(Picture(row), kAccent, 40);
                return ring.Width > 100;
            },
            10);
        return {row.X + ring.X, row.Y + ring.Y, ring.Width, ring.Height};
    }
};

// The language list opens by a click on its text, by Down and by a click on its arrow; looking at
// it stores nothing (a stored language that cannot be loaded stays as it is), and "Deutsch" chosen
// from it with the mouse stores German and re-texts the preferences and the main window on the
// screen.
TEST_F(ProgramInputTest, TheLanguageListOpensByAClickAndAClickOnDeutschReTextsBothWindows)
{
    {
        TRealSettingsStore store(DefaultSettingsFile());
        store.SetString("Language", "Klingon");  // no such language file: English is shown
    }
    Start();
    ASSERT_FALSE(HasFatalFailure());
    OpenPreferences();
    ASSERT_FALSE(HasFatalFailure());
    const ScreenRect list = LanguageList();
    ASSERT_GT(list.Width, 100) << "the language list has the focus ring";
    const int middle = list.Y + list.Height / 2;
    const ScreenRect mainBar{window.X, window.Y, window.Width, 80};  // menu bar and toolbar
    const ScreenRect prefsBar{prefsArea.X, prefsArea.Y, prefsArea.Width, 50};
    const ScreenImage mainBefore = Picture(mainBar), prefsBefore = Picture(prefsBar);

    // Opened by a click on its text, and closed by Escape.
    std::set<std::string> before = ShownWindows();
    ASSERT_TRUE(ClickAt(list.X + 30, middle));
    std::string shown = WindowOpened(before);
    ASSERT_FALSE(shown.empty()) << "a click on the list's text opens it";
    EXPECT_EQ(StoredString("Language"), "Klingon") << "opening the list stores nothing";
    ASSERT_TRUE(Key("Escape"));
    ASSERT_TRUE(WindowClosed(shown)) << "Escape closes the list";
    EXPECT_EQ(StoredString("Language"), "Klingon");
    int status = 0;
    ASSERT_FALSE(ProgramFinished(program, &status)) << "the program runs on";

    // The list keeps the keyboard: Down opens it too.
    before = ShownWindows();
    ASSERT_TRUE(Key("Down"));
    shown = WindowOpened(before);
    ASSERT_FALSE(shown.empty()) << "Down opens the list";
    ASSERT_TRUE(Key("Escape"));
    ASSERT_TRUE(WindowClosed(shown)) << "Escape closes the list";
    EXPECT_EQ(StoredString("Language"), "Klingon");

    // Opened by a click on its arrow; Down moves to "Deutsch", which a click chooses.
    const std::vector<TStringWithValue> languages =
        GetLanguagesListEx(std::string(RW_BINARY_DIR) + "/bin/Resources/Lang/");
    auto at = [&](const std::string& name) {
        return std::find_if(languages.begin(), languages.end(), [&](const auto& l) { return l.Value() == name; }) -
               languages.begin();
    };
    const long steps = at("Deutsch") - at("English");
    ASSERT_GT(steps, 0) << "Deutsch after English in the list";
    ASSERT_LT(at("Deutsch"), static_cast<long>(languages.size()));
    before = ShownWindows();
    ASSERT_TRUE(ClickAt(list.X + list.Width - 14, middle));
    shown = WindowOpened(before);
    ASSERT_FALSE(shown.empty()) << "a click on the list's arrow opens it";
    for (long i = 0; i < steps; ++i)
        ASSERT_TRUE(Key("Down"));
    // The highlighted row, drawn in the accent colour, once the last step is shown.
    const ScreenRect listArea = ClientArea(shown);
    ScreenRect row;
    ASSERT_TRUE(WaitFor(
        [&] {
            const ScreenRect r = BoundsOf(Picture(listArea), kAccent, 30);
            const bool moved = r.Width > 0 && r.Y != row.Y;
            row = r;
            return r.Width > 0 && !moved;  // two pictures alike: the list has stopped moving
        },
        10));
    EXPECT_EQ(StoredString("Language"), "Klingon") << "moving through the list stores nothing";
    ASSERT_TRUE(ClickAt(listArea.X + row.X + 20, listArea.Y + row.Y + row.Height / 2));
    ASSERT_TRUE(WindowClosed(shown)) << "the click chooses the row and closes the list";
    EXPECT_TRUE(WaitFor([] { return StoredString("Language") == "German"; }, 10)) << StoredString("Language");
    EXPECT_TRUE(WaitFor([&] { return WindowProperty(prefs, "WM_NAME").find("\"Einstellungen\"") != std::string::npos; },
                        10))
        << WindowProperty(prefs, "WM_NAME");
    EXPECT_TRUE(WaitFor([&] { return Picture(prefsBar).DifferenceFrom(prefsBefore) > 0.02; }, 10))
        << "the preferences' page names are drawn in German";
    EXPECT_TRUE(WaitFor([&] { return Picture(mainBar).DifferenceFrom(mainBefore) > 0.02; }, 10))
        << "the main window's menus and toolbar are drawn in German";
    // The preferences keep the keyboard once the list has closed, where the window manager gave
    // it to the main window.
    std::string focus;
    EXPECT_TRUE(WaitFor(
        [&] {
            std::istringstream in(ProgramOutput({"xdotool", "getwindowfocus"}));
            in >> focus;
            return focus == prefs;
        },
        10))
        << "the preferences have the keyboard, not " << focus;
    CaptureScreen(0, 0, 1024, 768, std::string(RW_BINARY_DIR) + "/screenshots/program_language_german.png");
    EXPECT_FALSE(ProgramFinished(program, &status));
}

// An address typed into each server field at a typing pace, key by key, reaches the field whole
// and is stored whole, while the note under the fields grows with the refused addresses.
TEST_F(ProgramInputTest, EachServerAddressTypedKeyByKeyIsStoredWhole)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    OpenPreferences();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<InkRun> items = PageItems();
    ASSERT_EQ(items.size(), 4u) << "the four page items";
    const ScreenRect generalPage = ClientArea(prefs);
    ASSERT_TRUE(ClickAt(prefsArea.X + (items[1].First + items[1].Last) / 2, prefsArea.Y + 30));
    // The updates page: the update button (a taller white band), then the two fields.
    std::vector<WhiteBand> fields;
    ASSERT_TRUE(WaitFor(
        [&] {
            prefsArea = ClientArea(prefs);
            if (prefsArea.Height == generalPage.Height)
                return false;
            fields.clear();
            for (const WhiteBand& b : WhiteBands(Picture({prefsArea.X, prefsArea.Y + 70, prefsArea.Width, 140}), 150))
                if (b.Bottom - b.Top >= 10 && b.Bottom - b.Top <= 24)
                    fields.push_back(b);
            return fields.size() == 2;
        },
        10))
        << "the updates page shows two fields below its button: " << fields.size();
    struct Case {
        const char* key;
        const char* typed;
    } cases[] = {{"UpdateServer", "http://10.0.0.1/base"}, {"ReportServer", "http://10.0.0.2/report"}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].key);
        const WhiteBand& f = fields[i];
        ASSERT_TRUE(ClickAt(prefsArea.X + (f.Left + f.Right) / 2, prefsArea.Y + 70 + (f.Top + f.Bottom) / 2));
        ASSERT_EQ(RunProgram({"xdotool", "type", "--delay", "120", cases[i].typed}), 0);
        EXPECT_TRUE(WaitFor([&] { return StoredString(cases[i].key) == cases[i].typed; }, 10))
            << "stored: " << StoredString(cases[i].key);
    }
    EXPECT_EQ(StoredString("UpdateServer"), cases[0].typed);
    EXPECT_GT(ClientArea(prefs).Height, prefsArea.Height) << "the page grew with the note";
    CaptureScreen(0, 0, 1024, 768, std::string(RW_BINARY_DIR) + "/screenshots/program_server_fields.png");
}

}  // namespace

// The error sheet of a failed item, opened by a click on the item's error mark: Escape presses
// its OK, which only closes it.
TEST_F(ProgramInputTest, EscapeClosesTheErrorSheet)
{
    auto row = std::make_shared<TTreeViewRecord>();
    row->URL = "https://example.org/broken";
    row->Name = "broken";
    row->Status = "Error";
    row->Error = "The page could not be read";
    SaveList({row});
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // The red mark at the right end of the first row.
    const ScreenRect grid{window.X + 10, window.Y + 100, window.Width - 20, 80};
    ScreenRect mark;
    ASSERT_TRUE(WaitFor(
        [&] {
            const ScreenImage image = Picture(grid);
            int left = image.Width, right = -1, top = image.Height, bottom = -1;
            for (int y = 0; y < image.Height; ++y)
                for (int x = 0; x < image.Width; ++x) {
                    const auto p = image.At(x, y);
                    if (p.R > 170 && p.G < 100 && p.B < 100) {
                        left = std::min(left, x), right = std::max(right, x);
                        top = std::min(top, y), bottom = std::max(bottom, y);
                    }
                }
            mark = {grid.X + left, grid.Y + top, right - left + 1, bottom - top + 1};
            return right >= 0;
        },
        10))
        << "the error mark is drawn";
    const std::set<std::string> before = ShownWindows();
    ASSERT_TRUE(ClickAt(mark.X + mark.Width / 2, mark.Y + mark.Height / 2));
    const std::string sheet = WindowOpened(before);
    ASSERT_FALSE(sheet.empty()) << "a click on the mark opens the error sheet";
    ASSERT_TRUE(Key("Escape"));
    EXPECT_TRUE(WindowClosed(sheet)) << "Escape closes the error sheet";
    EXPECT_TRUE(Running());
}

// A menu opened by a click on its title in the menu bar closes on Escape; while one is open, a
// click on another title opens that title's menu in its place; the grid's context menu closes on
// Escape too.
TEST_F(ProgramInputTest, EscapeClosesAnOpenMenuAndAClickOnAnotherTitleOpensItsMenu)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // The titles: the program's icon and name, then File, Edit and Action.
    std::vector<InkRun> titles;
    ASSERT_TRUE(WaitFor(
        [&] {
            titles = Words(Picture({window.X, window.Y + 3, window.Width, 14}), 4);
            return titles.size() >= 4;
        },
        10))
        << titles.size() << " titles";
    titles.erase(titles.begin(), titles.end() - 3);
    const int barY = window.Y + 10;
    auto titleX = [&](size_t i) { return window.X + (titles[i].First + titles[i].Last) / 2; };
    const std::set<std::string> idle = ShownWindows();

    ASSERT_TRUE(ClickAt(titleX(0), barY));
    const std::string file = WindowOpened(idle);
    ASSERT_FALSE(file.empty()) << "a click on File opens its menu";
    ASSERT_TRUE(Key("Escape"));
    EXPECT_TRUE(WindowClosed(file)) << "Escape closes the menu";

    ASSERT_TRUE(ClickAt(titleX(0), barY));
    ASSERT_FALSE(WindowOpened(idle).empty()) << "File opens again";
    ASSERT_TRUE(ClickAt(titleX(1), barY));
    // Edit's menu, under its title, in the place of File's.
    std::string edit;
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::set<std::string> shown = ShownWindows();
            edit.clear();
            for (const std::string& w : shown)
                if (!idle.contains(w) && std::abs(ClientArea(w).X - (window.X + titles[1].First)) < 12)
                    edit = w;
            return !edit.empty() && shown.size() == idle.size() + 1;
        },
        10))
        << "a click on Edit while File is open opens Edit's menu";
    ASSERT_TRUE(Key("Escape"));
    EXPECT_TRUE(WaitFor([&] { return ShownWindows() == idle; }, 10)) << "Escape closes it";

    // The grid's context menu, by a right click in its empty part.
    ASSERT_TRUE(ClickAt(window.X + window.Width / 2, window.Y + 220, 3));
    const std::string context = WindowOpened(idle);
    ASSERT_FALSE(context.empty()) << "a right click in the grid opens its menu";
    ASSERT_TRUE(Key("Escape"));
    EXPECT_TRUE(WindowClosed(context)) << "Escape closes the grid's menu";
    EXPECT_TRUE(Running());
}

// The pasteboard server of the program's sandbox, once it runs; -1 before.
pid_t SandboxPasteboardServer()
{
    const std::string marker = "TMP=" + XvfbSandbox() + "/tmp";
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        if (ReadAll(entry.path() / "comm") != "gpbs\n")
            continue;
        std::istringstream environ(ReadAll(entry.path() / "environ"));
        for (std::string var; std::getline(environ, var, '\0');)
            if (var == marker)
                return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    return -1;
}

// Ctrl+N opens the add-link sheet also when the clipboard cannot be read (the pasteboard server
// does not answer): its address field is left empty.
TEST_F(ProgramInputTest, TheAddLinkSheetOpensWhenTheClipboardCannotBeRead)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    const std::set<std::string> idle = ShownWindows();
    // The first sheet starts the pasteboard server.
    ASSERT_TRUE(Key("ctrl+n"));
    std::string sheet = WindowOpened(idle);
    ASSERT_FALSE(sheet.empty()) << "Ctrl+N opens the sheet";
    ASSERT_TRUE(Key("Escape"));
    ASSERT_TRUE(WindowClosed(sheet));
    pid_t server = -1;
    ASSERT_TRUE(WaitFor([&] { return (server = SandboxPasteboardServer()) > 0; }, 10)) << "the pasteboard server runs";
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{server};

    ASSERT_TRUE(Key("ctrl+n"));
    sheet = WindowOpened(idle, 20);
    EXPECT_FALSE(sheet.empty()) << "the sheet opens though the clipboard cannot be read";
    if (!sheet.empty()) {
        CaptureScreen(0, 0, 1024, 768, std::string(RW_BINARY_DIR) + "/screenshots/program_add_link_no_clipboard.png");
        ASSERT_TRUE(Key("Escape"));
        EXPECT_TRUE(WindowClosed(sheet));
    }
    EXPECT_TRUE(Running());
}

// Texts cut at their column's end in the grid: the status ends with an ellipsis as the other
// columns do, and a cut text stands level with the row's texts that fit.
TEST_F(ProgramInputTest, CutTextsInTheGridEndWithDotsLevelWithTheRow)
{
    auto row = std::make_shared<TTreeViewRecord>();
    row->URL = "https://example.org/an/address/far/too/long/for/the/first/column/of/the/grid.html";
    row->Name = "A name too long for its column";
    row->Progress = 42;
    row->Status = "Waiting for the server to answer";  // shown as it is
    SaveList({row});
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // The first row's cells as the window lays out its columns at its first size.
    const int top = window.Y + 125, height = 18;
    const ScreenRect address{window.X + 15, top, 225, height}, progress{window.X + 425, top, 160, height},
        status{window.X + 595, top, 95, height};
    auto firstInkRow = [](const ScreenImage& image) {
        for (int y = 0; y < image.Height; ++y)
            if (image.Crop(0, y, image.Width, 1).ShareDarkerThan(0x80) > 0)
                return y;
        return -1;
    };
    ASSERT_TRUE(WaitFor([&] { return firstInkRow(Picture(progress)) >= 0 && firstInkRow(Picture(status)) >= 0; }, 10))
        << "the row is drawn";
    CaptureScreen(window.X, window.Y, window.Width, 200, std::string(RW_BINARY_DIR) + "/screenshots/program_cut_texts.png");
    const int level = firstInkRow(Picture(progress));
    EXPECT_NEAR(firstInkRow(Picture(address)), level, 1) << "the cut address against the progress";
    EXPECT_NEAR(firstInkRow(Picture(status)), level, 1) << "the cut status against the progress";
    // The status's last marks are dots on the baseline, with nothing above them.
    const ScreenImage cell = Picture(status);
    int lastInk = -1;
    for (int x = cell.Width - 1; x >= 0 && lastInk < 0; --x)
        if (cell.Crop(x, 0, 1, cell.Height).ShareDarkerThan(0x80) > 0)
            lastInk = x;
    ASSERT_GT(lastInk, cell.Width / 2) << "the status runs to the cell's end";
    int inkRows = 0;
    for (int y = 0; y < cell.Height; ++y)
        inkRows += cell.Crop(lastInk - 6, y, 7, 1).ShareDarkerThan(0x80) > 0;
    EXPECT_LE(inkRows, 3) << "the status ends with dots";
}

// Every X window of the program carries its class, also those GNUstep's back end makes before
// the program's (the application's group leader and its icon window, hidden where the icon is
// suppressed): a desktop matches none of them with another GNUstep program.
TEST_F(ProgramInputTest, EveryWindowOfTheProgramCarriesItsClass)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    std::istringstream in(ProgramOutput({"xdotool", "search", "--class", "GNUstep"}));
    std::vector<std::string> named;
    for (std::string id; in >> id;)
        if (const std::string c = WindowProperty(id, "WM_CLASS"); c.find("\"reelwink\", \"GNUstep\"") != std::string::npos)
            named.push_back(id + " " + WindowProperty(id, "WM_NAME"));
    EXPECT_TRUE(named.empty()) << "windows named GNUstep's: " << ::testing::PrintToString(named);
}
