// The real program under a window manager (openbox on the private display), driven as a desktop
// user drives it: the drawn menu bar by mouse, a Ctrl shortcut, a sheet and a question while a
// download runs, and what the window manager shows of the program. Everything is read back from
// the X server and the screen's pixels.
#include "app/support/ProgramGuiTest.h"
#include "foundation/ListFile.h"
#include "support/TestHttpServer.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

namespace fs = std::filesystem;

struct Rect {
    int X = 0, Y = 0, Width = 0, Height = 0;
};

// Where a window's client area lies on the screen (X ids in decimal, as xdotool gives them).
Rect Geometry(const std::string& window)
{
    const std::string text = ProgramOutput({"xwininfo", "-id", window});
    auto value = [&](const std::string& label) {
        const size_t at = text.find(label);
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
    };
    return {value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"), value("Height:")};
}

// xprop's report of some properties of a window.
std::string Properties(const std::string& window, const std::string& names)
{
    std::vector<std::string> argv{"xprop", "-id", window};
    std::istringstream in(names);
    for (std::string name; in >> name;)
        argv.push_back(name);
    return ProgramOutput(argv);
}

// The window manager's frame around a window: left, right, top, bottom; empty before it framed it.
std::vector<int> FrameExtents(const std::string& window)
{
    const std::string text = Properties(window, "_NET_FRAME_EXTENTS");
    const size_t at = text.find(" = ");
    std::vector<int> sides;
    if (at == std::string::npos)
        return sides;
    std::istringstream in(text.substr(at + 3));
    for (std::string side; std::getline(in, side, ',');)
        sides.push_back(std::atoi(side.c_str()));
    return sides.size() == 4 ? sides : std::vector<int>();
}

std::string Hex(const std::string& window)
{
    std::ostringstream out;
    out << "0x" << std::hex << std::stoul(window);
    return out.str();
}

// The program's visible windows. A search that meets a window going away while it walks the tree
// fails: it is asked again (the main window is always there).
std::set<std::string> ProgramWindows()
{
    std::set<std::string> ids;
    WaitFor(
        [&] {
            std::istringstream in(ProgramOutput({"xdotool", "search", "--onlyvisible", "--class", "reelwink"}));
            for (std::string id; in >> id;)
                ids.insert(id);
            return !ids.empty();
        },
        5);
    return ids;
}

// A window of the program that was not among `before`, once one is shown; empty after the bound.
std::string NewWindow(const std::set<std::string>& before, double seconds = 10)
{
    std::string found;
    WaitFor(
        [&] {
            for (const std::string& id : ProgramWindows())
                if (!before.contains(id))
                    found = id;
            return !found.empty();
        },
        seconds);
    return found;
}

bool Gone(const std::string& window)
{
    return WaitFor([&] { return !ProgramWindows().contains(window); }, 10);
}

// A click as a hand makes it: move, rest, press, release.
int Click(int x, int y)
{
    return RunProgram({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "mousedown",
                       "1", "sleep", "0.08", "mouseup", "1"});
}

ScreenImage Capture(const Rect& r, const std::string& name = {})
{
    std::string png;
    if (!name.empty()) {
        png = std::string(RW_BINARY_DIR) + "/screenshots/openbox_" + name + ".png";
        fs::create_directories(fs::path(png).parent_path());
    }
    return CaptureScreen(r.X, r.Y, r.Width, r.Height, png);
}

ScreenImage Screen(const std::string& name) { return Capture({0, 0, 1024, 768}, name); }

// The share of pixels drawn in a strong blue: the program's icon and the accent colour.
double ShareOfBlue(const ScreenImage& image)
{
    if (image.Empty())
        return 0;
    int blue = 0;
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) {
            const auto p = image.At(x, y);
            blue += p.B > 170 && p.R < 110 && p.B - p.G > 50;
        }
    return double(blue) / (double(image.Width) * double(image.Height));
}

// The rows of a picture that hold text, as [first, last] bands from the top.
std::vector<std::pair<int, int>> TextBands(const ScreenImage& image, int fromX, int toX)
{
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < image.Height; ++y) {
        bool text = false;
        for (int x = fromX; x < toX && !text; ++x) {
            const auto p = image.At(x, y);
            text = p.R < 110 && p.G < 110 && p.B < 110;
        }
        if (!text)
            continue;
        if (!bands.empty() && bands.back().second == y - 1)
            bands.back().second = y;
        else
            bands.emplace_back(y, y);
    }
    return bands;
}

class OpenboxProgramTest : public ::testing::Test {
protected:
    std::optional<WindowManager> openbox;
    std::unique_ptr<reelwink::test::TestHttpServer> server;
    SpawnedProgram program;
    std::string main;  // the main window
    Rect window;       // its client area

    void SetUp() override
    {
        openbox.emplace();
        ASSERT_TRUE(openbox->Running()) << "openbox owns the screen";
        PrepareProfile(false, (fs::path(XvfbSandbox()) / "out").string());
    }

    void TearDown() override
    {
        if (program.Pid > 0) {
            if (pid_t child = ChildOf(program.Pid); child > 0)
                kill(child, SIGKILL);
            int status = 0;
            WaitFor([&] { return ProgramFinished(program, &status); }, 10);
        }
        server.reset();
        openbox.reset();
    }

    void Start()
    {
        program = SpawnProgram({std::string(RW_BINARY_DIR) + "/bin/reelwink"});
        ASSERT_GT(program.Pid, 0);
        ASSERT_TRUE(WaitFor(
            [&] {
                std::istringstream in(ProgramOutput({"xdotool", "search", "--onlyvisible", "--name", "^Reelwink$"}));
                in >> main;
                return !main.empty();
            },
            30))
            << "the main window appears";
        // Framed by openbox with a title bar, and drawn.
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto sides = FrameExtents(main);
                return sides.size() == 4 && sides[2] > 0;
            },
            10))
            << Properties(main, "_NET_FRAME_EXTENTS");
        window = Geometry(main);
        ASSERT_GT(window.Width, 0);
        ASSERT_TRUE(WaitFor([&] { return Capture({window.X, window.Y, window.Width, 30}).ShareDarkerThan(110) > 0.01; },
                            10))
            << "the menu bar is drawn";
    }

    // A list of items saved in the profile before the start.
    void SaveList(const std::vector<std::shared_ptr<reelwink::TTreeViewRecord>>& rows)
    {
        fs::create_directories(SaveFolder());
        std::string xml;
        ASSERT_TRUE(reelwink::ArrayToXML(rows, xml));
        std::ofstream(SaveFolder() / "Default.xml") << xml;
    }

    // Whether the part of the screen is drawn anew within the bound: two pictures differ.
    static bool Redrawn(const Rect& r, double seconds)
    {
        const ScreenImage first = Capture(r);
        return !first.Empty() && WaitFor([&] { return Capture(r).DifferenceFrom(first) > 0; }, seconds);
    }

    Rect StatusBar() const { return {window.X + 4, window.Y + window.Height - 24, window.Width - 8, 20}; }

    // The application's title in the menu bar drawn in the window, after the program's icon.
    Rect AppMenuTitle() const { return {window.X + 34, window.Y + 3, 40, 14}; }

    // Opens the application menu by a click on its title: its window, empty when none opened.
    std::string OpenAppMenu(const std::set<std::string>& before)
    {
        const Rect title = AppMenuTitle();
        return Click(title.X + 16, title.Y + 7) == 0 ? NewWindow(before) : std::string();
    }

    // Clicks About in the open application menu (its rows: the update check, Preferences, About,
    // Hide, Hide Others, Show All, Quit): the about window once it is shown, else empty.
    std::string ClickAbout(const std::string& menu, const std::set<std::string>& before)
    {
        const Rect where = Geometry(menu);
        const auto bands = TextBands(Capture(where, "menu"), 6, 120);
        EXPECT_GE(bands.size(), 7u) << "the application menu has its items";
        if (bands.size() < 7 || Click(where.X + 40, where.Y + (bands[2].first + bands[2].second) / 2) != 0)
            return {};
        std::string about;
        WaitFor(
            [&] {
                const std::string id = NewWindow(before, 1);
                about = id != menu && Properties(id, "WM_NAME").find("Reelwink") != std::string::npos ? id : "";
                return !about.empty();
            },
            10);
        return about;
    }
};

// The menu bar drawn in the window opens by a click on the application's title, and a click on
// About in the menu brings up the about window, which the window manager frames as the program's.
TEST_F(OpenboxProgramTest, TheMenuBarOpensByAClickOnItsTitleAndAboutByAClickOnItsItem)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    const std::set<std::string> before = ProgramWindows();
    const Rect title = AppMenuTitle();
    ASSERT_LT(ShareOfBlue(Capture(title)), 0.2) << "the title is not drawn as open before the click";
    const std::string menu = OpenAppMenu(before);
    ASSERT_FALSE(menu.empty()) << "the click opens the application menu";
    const Rect where = Geometry(menu);
    Screen("menu_open");
    EXPECT_GT(ShareOfBlue(Capture(title)), 0.3) << "the open menu's title is drawn highlighted";
    EXPECT_NEAR(where.X, window.X, 40) << "the menu opens under its title";
    EXPECT_NEAR(where.Y, window.Y + 20, 8);

    const std::string aboutWindow = ClickAbout(menu, before);
    ASSERT_FALSE(aboutWindow.empty()) << "About comes up";
    EXPECT_TRUE(Gone(menu)) << "the menu closes";
    const Rect shown = Geometry(aboutWindow);
    Screen("about");
    EXPECT_GT(ShareOfBlue(Capture({shown.X, shown.Y, shown.Width, shown.Height / 2})), 0.03)
        << "the about window shows the program's icon";
    EXPECT_NE(Properties(aboutWindow, "WM_CLASS").find("\"reelwink\", \"Reelwink\""), std::string::npos);
    // It cannot be resized, so the window manager offers no maximising.
    EXPECT_EQ(Properties(aboutWindow, "_NET_WM_ALLOWED_ACTIONS").find("MAXIMIZE"), std::string::npos);

    // Escape closes it, as it closes the other dialogs.
    ASSERT_EQ(RunProgram({"xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(Gone(aboutWindow)) << "Escape closes the about window";
}

// Ctrl+N opens the add-link sheet: a window of its own for the window manager, a dialog that
// belongs to the main window, without a title bar (the frame has no decorations, and nothing of
// openbox's title colour lies above it), and Escape closes it.
TEST_F(OpenboxProgramTest, CtrlNOpensTheAddLinkSheetWithoutATitleBar)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    const auto mainSides = FrameExtents(main);
    const int titleBar = mainSides[2];
    // Openbox's title colour, beside the icon at the left end of the main window's title bar.
    const ScreenImage mainTitle = Capture({window.X + 30, window.Y - titleBar + 3, 80, titleBar - 6});
    const ScreenImage::Pixel titleColour = mainTitle.At(mainTitle.Width / 2, mainTitle.Height / 2);
    ASSERT_GT(mainTitle.ShareOf(titleColour, 12), 0.5) << "openbox draws the main window's title bar";

    const std::set<std::string> before = ProgramWindows();
    ASSERT_EQ(RunProgram({"xdotool", "key", "ctrl+n"}), 0);
    const std::string sheet = NewWindow(before);
    ASSERT_FALSE(sheet.empty()) << "Ctrl+N opens the add-link sheet";
    ASSERT_TRUE(WaitFor([&] { return FrameExtents(sheet).size() == 4; }, 10)) << "openbox manages the sheet";
    EXPECT_EQ(FrameExtents(sheet), (std::vector<int>{0, 0, 0, 0})) << "no decorations";
    const std::string props = Properties(sheet, "WM_TRANSIENT_FOR _NET_WM_WINDOW_TYPE WM_CLASS");
    EXPECT_NE(props.find("WM_TRANSIENT_FOR(WINDOW): window id # " + Hex(main)), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << props;
    EXPECT_NE(props.find("\"reelwink\", \"Reelwink\""), std::string::npos) << props;

    const Rect s = Geometry(sheet);
    Screen("add_link_sheet");
    EXPECT_GE(s.Y, window.Y) << "the sheet lies inside its window";
    EXPECT_LT(Capture({s.X, s.Y - titleBar, s.Width, titleBar}).ShareOf(titleColour, 12), 0.05)
        << "no title bar above the sheet";
    EXPECT_LT(Capture(s).ShareOf(titleColour, 12), 0.05) << "none inside it either";

    ASSERT_EQ(RunProgram({"xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(Gone(sheet)) << "Escape closes the sheet";
}

// While a download runs, the add-link sheet and the quit question wait for the user; the window
// behind them keeps being drawn: the grid's rows below the sheet and the status bar's byte count
// change on screen.
TEST_F(OpenboxProgramTest, TheWindowKeepsBeingDrawnBehindASheetAndAQuestionWhileADownloadRuns)
{
    server = std::make_unique<reelwink::test::TestHttpServer>();
    server->route("/media/long.mp4", [](const reelwink::test::TestRequest&, reelwink::test::TestResponse& r) {
        r.patternSize = 256 << 20;
        r.ranges = true;
        r.setHeader("Content-Type", "video/mp4");
        r.trickleBytes = 16 * 1024;  // about 800 kB a second: it runs through the whole test
        r.trickleDelay = std::chrono::milliseconds(20);
    });
    // Finished items fill the rows the sheet covers; the downloading ones come below it.
    std::vector<std::shared_ptr<reelwink::TTreeViewRecord>> rows;
    const fs::path out = fs::path(XvfbSandbox()) / "out";
    fs::create_directories(out);
    for (int i = 0; i < 8; ++i) {
        auto row = std::make_shared<reelwink::TTreeViewRecord>();
        row->Name = "item " + std::to_string(i);
        if (i < 5) {
            row->URL = "https://example.org/" + std::to_string(i);
            row->Status = "OK";
            row->Progress = 100;
            row->IsDownloaded = true;
            row->Filename = (out / (row->Name + ".mp4")).string();
            std::ofstream(row->Filename) << "done";
        } else {
            row->URL = server->url("/media/long.mp4?" + std::to_string(i));
        }
        rows.push_back(row);
    }
    SaveList(rows);
    Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor(
        [&] {
            RunProgram({"xdotool", "key", "ctrl+d"});
            return Redrawn(StatusBar(), 3);
        },
        20))
        << "Download all starts the downloads and the status bar counts their bytes";

    // The add-link sheet, and the quit's question (downloads run): while each waits, the grid's
    // rows below it and the status bar change on screen; Escape closes it (No keeps the downloads).
    const std::set<std::string> before = ProgramWindows();
    for (const auto& [key, name] : {std::pair{"ctrl+n", "sheet"}, std::pair{"ctrl+q", "question"}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(RunProgram({"xdotool", "key", key}), 0);
        const std::string over = NewWindow(before);
        ASSERT_FALSE(over.empty()) << "it opens";
        const Rect o = Geometry(over);
        Screen(std::string(name) + "_during_download");
        EXPECT_LT(o.Y + o.Height, window.Y + 280) << "rows of the grid are left below it";
        EXPECT_TRUE(Redrawn({window.X + 10, o.Y + o.Height + 4, window.Width - 20, 40}, 15))
            << "the grid's progress is drawn while it waits";
        EXPECT_TRUE(Redrawn(StatusBar(), 15)) << "the status bar is drawn while it waits";
        ASSERT_EQ(RunProgram({"xdotool", "key", "Escape"}), 0);
        ASSERT_TRUE(Gone(over)) << "Escape closes it";
    }
    int status = 0;
    EXPECT_FALSE(ProgramFinished(program, &status)) << "No keeps the program running";
    EXPECT_TRUE(Redrawn(StatusBar(), 15)) << "and downloading";
}

// The window manager knows the window as the program's: its class, and its icon, which openbox
// draws at the left end of the title bar in the program's colours (GNUstep's own logo is black
// and white).
TEST_F(OpenboxProgramTest, TheWindowManagerShowsTheProgramsClassAndIcon)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    const std::string props = Properties(main, "WM_CLASS _NET_WM_ICON");
    EXPECT_NE(props.find("WM_CLASS(STRING) = \"reelwink\", \"Reelwink\""), std::string::npos)
        << props.substr(0, 200);
    EXPECT_NE(props.find("Icon ("), std::string::npos) << "an icon of its own";
    const auto sides = FrameExtents(main);
    const ScreenImage icon = Capture({window.X - sides[0], window.Y - sides[2], 24, sides[2]}, "title_icon");
    Screen("main_window");
    EXPECT_GT(ShareOfBlue(icon), 0.1) << "the title bar shows the program's icon";
}

// Hide (Ctrl+H) puts the program's windows away as the desktop minimises windows: the window
// manager keeps the main window and the about window as hidden, where a task bar lists them, and
// nothing of GNUstep's own (an icon tile) stays on the screen; activated as a task bar does it,
// each comes back as it was, and Hide works again.
TEST_F(OpenboxProgramTest, HideMinimisesTheWindowsAndTheTaskBarBringsThemBack)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    const Rect shown = Geometry(main);
    const std::set<std::string> before = ProgramWindows();
    const std::string menu = OpenAppMenu(before);
    ASSERT_FALSE(menu.empty());
    const std::string about = ClickAbout(menu, before);
    ASSERT_FALSE(about.empty()) << "About comes up";
    ASSERT_TRUE(Gone(menu));
    auto visible = [] {
        std::set<std::string> ids;
        std::istringstream in(ProgramOutput({"xdotool", "search", "--onlyvisible", "--class", "reelwink"}));
        for (std::string id; in >> id;)
            ids.insert(id);
        return ids;
    };
    auto hidden = [&](const std::string& window) {
        const std::string state = Properties(window, "WM_STATE _NET_WM_STATE");
        return state.find("window state: Iconic") != std::string::npos &&
               state.find("_NET_WM_STATE_HIDDEN") != std::string::npos;
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(RunProgram({"xdotool", "key", "ctrl+h"}), 0);
        for (const std::string& window : {main, about})
            ASSERT_TRUE(WaitFor([&] { return hidden(window); }, 10))
                << (window == main ? "main" : "about") << " window hidden as a minimised window: "
                << Properties(window, "WM_STATE _NET_WM_STATE");
        EXPECT_TRUE(WaitFor([&] { return visible().empty(); }, 5)) << "no window of the program stays on the screen";
        if (round == 1)
            Screen("hidden");

        // Each comes back from its task-bar entry.
        for (const std::string& window : {main, about}) {
            ASSERT_EQ(RunProgram({"xdotool", "windowactivate", window}), 0);
            ASSERT_TRUE(WaitFor(
                [&] { return !hidden(window) && Properties(window, "WM_STATE").find("Normal") != std::string::npos; },
                10))
                << Properties(window, "WM_STATE _NET_WM_STATE");
        }
        EXPECT_TRUE(WaitFor([&] { return visible() == std::set<std::string>{main, about}; }, 10))
            << "both windows are back, and nothing else";
        const Rect back = Geometry(main);
        EXPECT_EQ(back.X, shown.X);
        EXPECT_EQ(back.Y, shown.Y);
        EXPECT_TRUE(WaitFor([&] { return Capture({back.X, back.Y, back.Width, 30}).ShareDarkerThan(110) > 0.01; }, 10))
            << "and drawn";
    }
}

// A second start while the program runs with its add-link sheet open: the box that says so comes
// up above the sheet and takes the keyboard, so Return or Escape closes it; SIGTERM or SIGINT
// ends the second start at once while its box waits.
TEST_F(OpenboxProgramTest, ASecondStartsBoxStandsAboveTheSheetTakesKeysAndEndsAtASignal)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    const std::set<std::string> before = ProgramWindows();
    ASSERT_EQ(RunProgram({"xdotool", "key", "ctrl+n"}), 0);
    const std::string sheet = NewWindow(before);
    ASSERT_FALSE(sheet.empty()) << "Ctrl+N opens the add-link sheet";

    const struct {
        const char* key;  // pressed in the box, else
        int signal;       // sent to the second start
    } ends[] = {{"Return", 0}, {"Escape", 0}, {nullptr, SIGTERM}, {nullptr, SIGINT}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.key ? end.key : strsignal(end.signal));
        const std::set<std::string> shown = ProgramWindows();
        SpawnedProgram second = SpawnProgram({std::string(RW_BINARY_DIR) + "/bin/reelwink"});
        ASSERT_GT(second.Pid, 0);
        const std::string box = NewWindow(shown, 30);
        ASSERT_FALSE(box.empty()) << "the second start shows its box";
        // On top of the window manager's stacking order (bottom to top), above the running
        // program's window and its sheet.
        std::string stacking;
        EXPECT_TRUE(WaitFor(
            [&] {
                stacking = ProgramOutput({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
                const size_t atBox = stacking.find(Hex(box));
                return atBox != std::string::npos && stacking.find("0x", atBox + 2) == std::string::npos;
            },
            10))
            << "the box " << Hex(box) << " stands on top: " << stacking;
        int status = -1;
        const auto asked = std::chrono::steady_clock::now();
        if (end.key) {
            std::string focus;
            EXPECT_TRUE(WaitFor(
                [&] {
                    std::istringstream in(ProgramOutput({"xdotool", "getwindowfocus"}));
                    in >> focus;
                    return focus == box;
                },
                10))
                << "the box has the keyboard, not " << focus;
            ASSERT_EQ(RunProgram({"xdotool", "key", end.key}), 0);
            EXPECT_TRUE(WaitFor([&] { return ProgramFinished(second, &status); }, 10)) << end.key << " closes the box";
            EXPECT_EQ(status, 1);
        } else {
            const pid_t reelwink = ChildOf(second.Pid);
            ASSERT_GT(reelwink, 0);
            ASSERT_EQ(kill(reelwink, end.signal), 0);
            EXPECT_TRUE(WaitFor([&] { return ProgramFinished(second, &status); }, 10));
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 1.0)
                << "the signal ends the waiting start at once";
        }
        if (!ProgramFinished(second, &status)) {
            if (const pid_t child = ChildOf(second.Pid); child > 0)
                kill(child, SIGKILL);
            WaitFor([&] { return ProgramFinished(second, &status); }, 10);
        }
    }
    EXPECT_TRUE(ProgramWindows().contains(sheet)) << "the running program's sheet is still there";
}

}  // namespace
