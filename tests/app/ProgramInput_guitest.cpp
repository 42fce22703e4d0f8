// The real program under openbox, driven by mouse and keys as a user drives it: the preferences'
// language list opened and a language chosen with the mouse, server addresses typed key by key,
// and Escape on the error sheet and on open menus. What it does is read back from the screen, the
// X server and the stored preferences.
#include "app/support/OpenboxProgram.h"
#include "foundation/KXStrings.h"
#include "foundation/Settings.h"
#include "support/GuiApp.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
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

    // Starts the program with one failed item in its list and clicks the item's error mark at
    // the right end of its row; answers the error sheet that opens, empty when none does.
    std::string OpenErrorSheet()
    {
        auto row = std::make_shared<TTreeViewRecord>();
        row->URL = "https://example.org/broken";
        row->Name = "broken";
        row->Status = "Error";
        row->Error = "The page could not be read";
        SaveList({row});
        Start();
        if (HasFatalFailure())
            return {};
        const ScreenRect grid{window.X + 10, window.Y + 100, window.Width - 20, 80};
        ScreenRect mark;
        const bool drawn = WaitFor(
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
            10);
        EXPECT_TRUE(drawn) << "the error mark is drawn";
        if (!drawn)
            return {};
        const std::set<std::string> before = ShownWindows();
        if (!ClickAt(mark.X + mark.Width / 2, mark.Y + mark.Height / 2))
            return {};
        return DialogOpened(before);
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

    // Shows page Index of the preferences (0 general, 1 updates, 2 connection, 3 advanced): a
    // click on its item, then the window takes the page's height.
    void OpenPage(size_t Index)
    {
        const std::vector<InkRun> items = PageItems();
        ASSERT_EQ(items.size(), 4u) << "the four page items";
        const ScreenRect before = ClientArea(prefs);
        ASSERT_TRUE(ClickAt(prefsArea.X + (items[Index].First + items[Index].Last) / 2, prefsArea.Y + 30));
        ASSERT_TRUE(WaitFor([&] { prefsArea = ClientArea(prefs); return prefsArea.Height != before.Height; }, 10))
            << "page " << Index << " is shown";
    }

    // The text fields of the page shown, top to bottom, of an inside width in [MinWidth, MaxWidth],
    // once the page is drawn with Count of them. A field is a white box 14 to 24 rows tall, found
    // by its left inside column (white from top to bottom: its text starts a little inside) and
    // its top row (white across: the text is centred); a disabled field is grey.
    std::vector<WhiteBand> FieldsOfWidth(int MinWidth, int MaxWidth, size_t Count)
    {
        std::vector<WhiteBand> fields;
        WaitFor(
            [&] {
                const int top = 60;  // below the page items
                const ScreenImage image = Picture({prefsArea.X, prefsArea.Y + top, prefsArea.Width, prefsArea.Height - top});
                auto white = [&](int x, int y) {
                    const auto p = image.At(x, y);
                    return p.R > 250 && p.G > 250 && p.B > 250;
                };
                fields.clear();
                for (int x = 1; x < image.Width; ++x)
                    for (int y = 0; y < image.Height;) {
                        if (!white(x, y)) {
                            ++y;
                            continue;
                        }
                        const int first = y;
                        while (y < image.Height && white(x, y))
                            ++y;
                        const int last = y - 1;
                        if (last - first < 13 || last - first > 24 || white(x - 1, first) || white(x - 1, (first + last) / 2))
                            continue;
                        int right = x;
                        while (right + 1 < image.Width && white(right + 1, first))
                            ++right;
                        if (right - x + 1 >= MinWidth && right - x + 1 <= MaxWidth)
                            fields.push_back({first + top, last + top, x, right});
                    }
                std::sort(fields.begin(), fields.end(), [](const WhiteBand& a, const WhiteBand& b) { return a.Top < b.Top; });
                return fields.size() == Count;
            },
            10);
        return fields;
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
            focus = Focused();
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

// A field shows the value in force: the proxy port typed as 99999 key by key keeps 9999 shown and
// stored (the fifth digit and a letter are refused where they are typed), and a port field left
// empty shows the stored port again. The steppers of the two counts stop at their ends.
TEST_F(ProgramInputTest, ThePortFieldShowsThePortInForceAndTheSteppersStopAtTheirEnds)
{
    {
        TRealSettingsStore store(DefaultSettingsFile());
        store.SetInt("Inet Access", 2);  // through a proxy: its fields take input
        store.SetInt("ProxyPort", 8080);
        store.SetInt("MaxDownloadersThreads", 2);
        store.SetInt("MaxConvertersThreads", 9);
    }
    Start();
    ASSERT_FALSE(HasFatalFailure());
    OpenPreferences();
    ASSERT_FALSE(HasFatalFailure());
    OpenPage(2);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<WhiteBand> port = FieldsOfWidth(50, 100, 1);
    ASSERT_EQ(port.size(), 1u) << "the port field, 80 wide: " << [&] {
        std::string t;
        for (const WhiteBand& b : port)
            t += std::to_string(b.Left) + "-" + std::to_string(b.Right) + "x" + std::to_string(b.Top) + "-" +
                 std::to_string(b.Bottom) + " ";
        return t;
    }();
    const ScreenRect field{prefsArea.X + port[0].Left + 2, prefsArea.Y + port[0].Top + 1,
                           port[0].Right - port[0].Left - 3, port[0].Bottom - port[0].Top - 1};
    // The right end of the field's text (and its caret, one line beside it), or -1.
    auto textEnd = [&] {
        const ScreenImage image = Picture(field);
        int right = -1;
        for (int y = 0; y < image.Height; ++y)
            for (int x = 0; x < image.Width; ++x)
                if (image.At(x, y).R < 140)
                    right = std::max(right, x);
        return right;
    };
    ASSERT_TRUE(ClickAt(field.X + field.Width / 2, field.Y + field.Height / 2));
    ASSERT_TRUE(Key("ctrl+a"));
    ASSERT_EQ(RunProgram({"xdotool", "type", "--delay", "120", "9999"}), 0);
    ASSERT_TRUE(WaitFor([] { return StoredString("ProxyPort") == "9999"; }, 10)) << StoredString("ProxyPort");
    int fourDigits = -1;
    ASSERT_TRUE(WaitFor([&] { return (fourDigits = textEnd()) > 10; }, 10));
    for (const char* refused : {"9", "a"}) {
        SCOPED_TRACE(refused);
        ASSERT_EQ(RunProgram({"xdotool", "type", "--delay", "120", refused}), 0);
        EXPECT_EQ(StoredString("ProxyPort"), "9999");
        // A fifth character would widen the text by a digit's width; the caret may blink.
        EXPECT_TRUE(WaitFor([&] { return std::abs(textEnd() - fourDigits) <= 3; }, 5))
            << "the field shows four digits: text ends at " << textEnd() << ", not " << fourDigits;
    }
    ASSERT_TRUE(Key("ctrl+a"));
    ASSERT_TRUE(Key("BackSpace"));
    ASSERT_TRUE(Key("Tab"));  // leaves the field empty
    EXPECT_TRUE(WaitFor([&] { return std::abs(textEnd() - fourDigits) <= 3; }, 5))
        << "the field left empty shows the port in force again";
    EXPECT_EQ(StoredString("ProxyPort"), "9999");
    CaptureScreen(0, 0, 1024, 768, std::string(RW_BINARY_DIR) + "/screenshots/program_proxy_port.png");

    // The counts on the advanced page: their fields, each with its stepper at its right.
    OpenPage(3);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<WhiteBand> counts = FieldsOfWidth(40, 70, 2);
    ASSERT_EQ(counts.size(), 2u) << "the two count fields";
    struct Case {
        const char* key;
        const WhiteBand& field;
        std::vector<std::pair<bool, const char*>> clicks;  // up?, the count stored after the click
    } cases[] = {
        {"MaxDownloadersThreads", counts[0], {{false, "1"}, {false, "1"}, {true, "2"}}},
        {"MaxConvertersThreads", counts[1], {{true, "10"}, {true, "10"}, {false, "9"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The stepper: 15 wide, a ring's width right of the field; its arrows halve its height.
        const int x = prefsArea.X + c.field.Right + 11;
        const int height = c.field.Bottom - c.field.Top;
        for (auto [up, stored] : c.clicks) {
            ASSERT_TRUE(ClickAt(x, prefsArea.Y + c.field.Top + (up ? height / 4 : 3 * height / 4)));
            // A click that wrapped at the end would show at the next one: 1 down to 20, 10 up to 1.
            EXPECT_TRUE(WaitFor([&] { return StoredString(c.key) == stored; }, 5))
                << (up ? "up" : "down") << ": stored " << StoredString(c.key) << ", not " << stored;
        }
    }
    CaptureScreen(0, 0, 1024, 768, std::string(RW_BINARY_DIR) + "/screenshots/program_count_steppers.png");
}

// A name with bytes that are not UTF-8 (from a Latin-1 list) shows them as U+FFFD, drawn as the
// replacement character the theme's font lacks, not as a question mark.
TEST_F(ProgramInputTest, BytesThatAreNotUtf8AreDrawnAsTheReplacementCharacter)
{
    std::vector<std::shared_ptr<TTreeViewRecord>> rows;
    for (const char* name : {"Caf\xe9", "Caf?"}) {  // the same address, the names differing in one sign
        rows.push_back(std::make_shared<TTreeViewRecord>());
        rows.back()->URL = "https://example.org/watch";
        rows.back()->Name = name;
    }
    SaveList(rows);
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // The lines of the grid's Name column inside its edges, the two rows last.
    const ScreenRect grid{window.X + 250, window.Y + 100, 140, 90};
    std::vector<InkRun> lines;
    ASSERT_TRUE(WaitFor(
        [&] {
            lines = InkRuns(Picture(grid), false, 60);
            return lines.size() >= 3;
        },
        10))
        << Describe(lines);
    const ScreenImage all = CaptureScreen(grid.X, grid.Y, grid.Width, grid.Height,
                                          std::string(RW_BINARY_DIR) + "/screenshots/program_replacement_character.png");
    // The last sign of each name, as the run of columns with ink at its end: the replacement
    // character's diamond is wider than a question mark.
    auto lastSignWidth = [&](const InkRun& line) {
        const std::vector<InkRun> signs = InkRuns(all.Crop(0, line.First, all.Width, line.Last - line.First + 1), true, 60);
        return signs.empty() ? 0 : signs.back().Last - signs.back().First + 1;
    };
    // The two rows are the last two lines (above them the header's name and its top edge).
    const int replacement = lastSignWidth(lines[lines.size() - 2]), question = lastSignWidth(lines.back());
    EXPECT_GE(replacement, question + 3) << "U+FFFD is drawn " << replacement << " wide, a question mark " << question << " " << Describe(lines);
}

}  // namespace

// The error sheet of a failed item, opened by a click on the item's error mark: Escape presses
// its OK, which only closes it.
TEST_F(ProgramInputTest, EscapeClosesTheErrorSheet)
{
    const std::string sheet = OpenErrorSheet();
    ASSERT_FALSE(sheet.empty()) << "a click on the mark opens the error sheet";
    ASSERT_TRUE(Key("Escape"));
    EXPECT_TRUE(WindowClosed(sheet)) << "Escape closes the error sheet";
    EXPECT_TRUE(Running());
}

// In the report window's box for more information Return starts a new line, and the report
// carries it; Return elsewhere in the window keeps its meaning (it is not tried here: it closes
// the window).
TEST_F(ProgramInputTest, ReturnInTheReportsInformationBoxStartsANewLineThatTheReportCarries)
{
    std::mutex mutex;
    std::string body;
    test::TestHttpServer server;
    server.route("/reelwink/report_broken_website.php", [&](const test::TestRequest& q, test::TestResponse& r) {
        std::lock_guard lock(mutex);
        body = q.body;
        r.body = "OK";
    });
    TRealSettingsStore(DefaultSettingsFile()).SetString("ReportServer", server.url(""));
    const std::string sheet = OpenErrorSheet();
    ASSERT_FALSE(sheet.empty());
    // The report button sits left of OK, the panel's first button at its right (88 wide); it is
    // clicked once the panel is drawn where it stands.
    ScreenRect panel;
    ASSERT_TRUE(WaitFor(
        [&] {
            panel = ClientArea(sheet);
            return panel.Width > 0 && Picture(panel).ShareDarkerThan(110) > 0.005;
        },
        10))
        << "the error sheet is drawn";
    std::set<std::string> before = ShownWindows();
    ASSERT_TRUE(ClickAt(panel.X + panel.Width - 20 - 88 - 8 - 12, panel.Y + panel.Height - 12 - 16));
    const std::string report = DialogOpened(before);
    ASSERT_FALSE(report.empty()) << "the report button opens the report window";
    ScreenRect area;
    ASSERT_TRUE(WaitFor([&] { area = ClientArea(report); return area.Width > 0; }, 10));
    // The fields are 250 wide, 20 from the right edge: the e-mail address at the top, the box
    // for more information from 170 to 324 below the top.
    const int fieldX = area.X + area.Width - 20 - 125;
    ASSERT_TRUE(ClickAt(fieldX, area.Y + 41));
    ASSERT_EQ(RunProgram({"xdotool", "type", "--delay", "40", "user@example.org"}), 0);
    ASSERT_TRUE(ClickAt(fieldX, area.Y + 250));
    ASSERT_EQ(RunProgram({"xdotool", "type", "--delay", "40", "first"}), 0);
    ASSERT_TRUE(Key("Return"));
    ASSERT_EQ(RunProgram({"xdotool", "type", "--delay", "40", "second"}), 0);
    EXPECT_FALSE(WindowClosed(report, 1)) << "Return in the box leaves the window open";
    RunProgram({"import", "-display", XvfbDisplay(), "-window", "root",
                std::string(RW_BINARY_DIR) + "/screenshots/report_box_two_lines.png"});
    // Send, left of Cancel at the bottom right (each 96 wide, 5 apart, 10 from the edge).
    ASSERT_TRUE(ClickAt(area.X + area.Width - 10 - 96 - 5 - 48, area.Y + area.Height - 17));
    ASSERT_TRUE(WaitFor([&] { std::lock_guard lock(mutex); return !body.empty(); }, 20)) << "the report is sent";
    std::lock_guard lock(mutex);
    EXPECT_NE(body.find("INFO=first%0Asecond&"), std::string::npos) << body;
}

// A menu opened by a click on its title in the menu bar closes on Escape; while one is open, a
// click on another title opens that title's menu in its place; the grid's context menu closes on
// Escape too.
TEST_F(ProgramInputTest, EscapeClosesAnOpenMenuAndAClickOnAnotherTitleOpensItsMenu)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<InkRun> titles = MenuBarTitles(window);
    ASSERT_EQ(titles.size(), 3u) << "File, Edit and Action are drawn";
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
