// The real program under a window manager (openbox on the private display), driven as a desktop
// user drives it: the drawn menu bar by mouse, a Ctrl shortcut, a sheet and a question while a
// download runs, and what the window manager shows of the program. Everything is read back from
// the X server and the screen's pixels.
#include "app/support/OpenboxProgram.h"
#include "app/support/ProgramGuiTest.h"
#include "foundation/ListFile.h"
#include "foundation/Settings.h"
#include "support/TestHttpServer.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

namespace fs = std::filesystem;

using Rect = ScreenRect;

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

ScreenImage Capture(const Rect& r, const std::string& name = {})
{
    std::string png;
    if (!name.empty()) {
        png = std::string(RW_BINARY_DIR) + "/screenshots/wm_" + name + ".png";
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

// The window the window manager has as active, the one whose title bar it draws active.
std::string ActiveWindow()
{
    const std::string text = ProgramOutput({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
    const size_t at = text.find("# 0x");
    return at == std::string::npos ? std::string() : text.substr(at + 2, text.find_first_of(", \n", at + 2) - at - 2);
}

bool Viewable(const std::string& window)
{
    return ProgramOutput({"xwininfo", "-id", window}).find("Map State: IsViewable") != std::string::npos;
}

// The windows the window manager manages, from the bottom of the stack to the top ("0x..." ids).
std::vector<std::string> Stacking()
{
    const std::string text = ProgramOutput({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    std::vector<std::string> ids;
    for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
        ids.push_back(text.substr(at, text.find_first_of(", \n", at) - at));
    return ids;
}

// The real program on the private display under a window manager (openbox unless a test names
// another), with a profile of its own.
class ProgramUnderWindowManagerTest : public ::testing::Test {
protected:
    std::optional<WindowManager> manager;
    std::unique_ptr<reelwink::test::TestHttpServer> server;
    SpawnedProgram program;
    std::string main;  // the main window
    Rect window;       // its client area

    virtual std::string ManagerName() const { return "openbox"; }

    void SetUp() override
    {
        manager.emplace(ManagerName());
        ASSERT_TRUE(manager->Running()) << ManagerName() << " owns the screen";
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
        manager.reset();
    }

    void Start()
    {
        main.clear();
        program = SpawnProgram({std::string(RW_BINARY_DIR) + "/bin/reelwink"});
        ASSERT_GT(program.Pid, 0);
        // Framed by openbox with a title bar: a window of the start may carry the name for a
        // moment, the longer the longer the list it reads.
        ASSERT_TRUE(WaitFor(
            [&] {
                std::istringstream in(ProgramOutput({"xdotool", "search", "--onlyvisible", "--name", "^Reelwink$"}));
                for (std::string id; in >> id;)
                    if (const auto sides = FrameExtents(id); sides.size() == 4 && sides[2] > 0)
                        main = id;
                return !main.empty();
            },
            30))
            << "the main window appears, framed";
        window = ClientArea(main);
        ASSERT_GT(window.Width, 0);
        ASSERT_TRUE(WaitFor([&] { return Capture({window.X, window.Y, window.Width, 30}).ShareDarkerThan(110) > 0.01; },
                            10))
            << "the menu bar is drawn";
        // A window started from a desktop has the keyboard, for the user's first key.
        ASSERT_TRUE(WaitFor([&] { return Focused() == main; }, 10))
            << "the window has the keyboard: " << Focused() << " " << Properties(main, "_NET_WM_USER_TIME WM_STATE")
            << " active " << ActiveWindow();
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
        return ClickAt(title.X + 16, title.Y + 7) ? WindowOpened(before) : std::string();
    }

    // Clicks About in the open application menu (its rows: the update check, Preferences, About,
    // Hide, Hide Others, Show All, Quit): the about window once it is shown, else empty.
    std::string ClickAbout(const std::string& menu, const std::set<std::string>& before)
    {
        const Rect where = ClientArea(menu);
        const auto bands = TextBands(Capture(where, "menu"), 6, 120);
        EXPECT_GE(bands.size(), 7u) << "the application menu has its items";
        if (bands.size() < 7 || !ClickAt(where.X + 40, where.Y + (bands[2].first + bands[2].second) / 2))
            return {};
        std::string about;
        WaitFor(
            [&] {
                const std::string id = WindowOpened(before, 1);
                about = id != menu && Properties(id, "WM_NAME").find("Reelwink") != std::string::npos ? id : "";
                return !about.empty();
            },
            10);
        return about;
    }
};

class OpenboxProgramTest : public ProgramUnderWindowManagerTest {};

// The menu bar drawn in the window opens by a click on the application's title, and a click on
// About in the menu brings up the about window, which the window manager frames as the program's.
TEST_F(OpenboxProgramTest, TheMenuBarOpensByAClickOnItsTitleAndAboutByAClickOnItsItem)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    const std::set<std::string> before = ShownWindows();
    const Rect title = AppMenuTitle();
    ASSERT_LT(ShareOfBlue(Capture(title)), 0.2) << "the title is not drawn as open before the click";
    const std::string menu = OpenAppMenu(before);
    ASSERT_FALSE(menu.empty()) << "the click opens the application menu";
    const Rect where = ClientArea(menu);
    Screen("menu_open");
    EXPECT_GT(ShareOfBlue(Capture(title)), 0.3) << "the open menu's title is drawn highlighted";
    EXPECT_NEAR(where.X, window.X, 40) << "the menu opens under its title";
    EXPECT_NEAR(where.Y, window.Y + 20, 8);

    const std::string aboutWindow = ClickAbout(menu, before);
    ASSERT_FALSE(aboutWindow.empty()) << "About comes up";
    EXPECT_TRUE(WindowClosed(menu)) << "the menu closes";
    // Mapped is not yet drawn: the picture is waited for.
    EXPECT_TRUE(WaitFor(
        [&] {
            const Rect shown = ClientArea(aboutWindow);
            return ShareOfBlue(Capture({shown.X, shown.Y, shown.Width, shown.Height / 2})) > 0.03;
        },
        10))
        << "the about window shows the program's icon";
    Screen("about");
    EXPECT_NE(Properties(aboutWindow, "WM_CLASS").find("\"reelwink\", \"Reelwink\""), std::string::npos);
    // It cannot be resized, so the window manager offers no maximising.
    EXPECT_EQ(Properties(aboutWindow, "_NET_WM_ALLOWED_ACTIONS").find("MAXIMIZE"), std::string::npos);

    // Escape closes it, as it closes the other dialogs.
    ASSERT_EQ(RunProgram({"xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(WindowClosed(aboutWindow)) << "Escape closes the about window";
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

    const std::set<std::string> before = ShownWindows();
    ASSERT_EQ(RunProgram({"xdotool", "key", "ctrl+n"}), 0);
    const std::string sheet = WindowOpened(before);
    ASSERT_FALSE(sheet.empty()) << "Ctrl+N opens the add-link sheet";
    ASSERT_TRUE(WaitFor([&] { return FrameExtents(sheet).size() == 4; }, 10)) << "openbox manages the sheet";
    EXPECT_EQ(FrameExtents(sheet), (std::vector<int>{0, 0, 0, 0})) << "no decorations";
    const std::string props = Properties(sheet, "WM_TRANSIENT_FOR _NET_WM_WINDOW_TYPE WM_CLASS");
    EXPECT_NE(props.find("WM_TRANSIENT_FOR(WINDOW): window id # " + Hex(main)), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << props;
    EXPECT_NE(props.find("\"reelwink\", \"Reelwink\""), std::string::npos) << props;

    const Rect s = ClientArea(sheet);
    Screen("add_link_sheet");
    EXPECT_GE(s.Y, window.Y) << "the sheet lies inside its window";
    EXPECT_LT(Capture({s.X, s.Y - titleBar, s.Width, titleBar}).ShareOf(titleColour, 12), 0.05)
        << "no title bar above the sheet";
    EXPECT_LT(Capture(s).ShareOf(titleColour, 12), 0.05) << "none inside it either";

    ASSERT_EQ(RunProgram({"xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(WindowClosed(sheet)) << "Escape closes the sheet";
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
    const std::set<std::string> before = ShownWindows();
    for (const auto& [key, name] : {std::pair{"ctrl+n", "sheet"}, std::pair{"ctrl+q", "question"}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(RunProgram({"xdotool", "key", key}), 0);
        const std::string over = WindowOpened(before);
        ASSERT_FALSE(over.empty()) << "it opens";
        const Rect o = ClientArea(over);
        Screen(std::string(name) + "_during_download");
        EXPECT_LT(o.Y + o.Height, window.Y + 280) << "rows of the grid are left below it";
        EXPECT_TRUE(Redrawn({window.X + 10, o.Y + o.Height + 4, window.Width - 20, 40}, 15))
            << "the grid's progress is drawn while it waits";
        EXPECT_TRUE(Redrawn(StatusBar(), 15)) << "the status bar is drawn while it waits";
        ASSERT_EQ(RunProgram({"xdotool", "key", "Escape"}), 0);
        ASSERT_TRUE(WindowClosed(over)) << "Escape closes it";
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
    const Rect shown = ClientArea(main);
    const std::set<std::string> before = ShownWindows();
    const std::string menu = OpenAppMenu(before);
    ASSERT_FALSE(menu.empty());
    const std::string about = ClickAbout(menu, before);
    ASSERT_FALSE(about.empty()) << "About comes up";
    ASSERT_TRUE(WindowClosed(menu));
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
        const Rect back = ClientArea(main);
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
    const std::set<std::string> before = ShownWindows();
    ASSERT_EQ(RunProgram({"xdotool", "key", "ctrl+n"}), 0);
    const std::string sheet = WindowOpened(before);
    ASSERT_FALSE(sheet.empty()) << "Ctrl+N opens the add-link sheet";

    const struct {
        const char* key;  // pressed in the box, else
        int signal;       // sent to the second start
    } ends[] = {{"Return", 0}, {"Escape", 0}, {nullptr, SIGTERM}, {nullptr, SIGINT}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.key ? end.key : strsignal(end.signal));
        const std::set<std::string> shown = ShownWindows();
        SpawnedProgram second = SpawnProgram({std::string(RW_BINARY_DIR) + "/bin/reelwink"});
        ASSERT_GT(second.Pid, 0);
        const std::string box = WindowOpened(shown, 30);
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
                    focus = Focused();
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
    EXPECT_TRUE(ShownWindows().contains(sheet)) << "the running program's sheet is still there";
}

// --- under openbox, xfwm4 and metacity: focus, moves and new windows ---

// Another program's window, where a user clicks to work elsewhere: xmessage at the right of the
// screen, below the program's window.
class ForeignWindow {
public:
    ForeignWindow()
    {
        FProgram = SpawnProgram({"xmessage", "-geometry", "260x120+740+560", "Another program"});
        WaitFor(
            [&] {
                std::istringstream in(ProgramOutput({"xdotool", "search", "--onlyvisible", "--class", "Xmessage"}));
                in >> FWindow;
                return !FWindow.empty();
            },
            10);
    }
    ~ForeignWindow()
    {
        if (pid_t child = FProgram.Pid > 0 ? ChildOf(FProgram.Pid) : -1; child > 0)
            kill(child, SIGKILL);
        int status = 0;
        WaitFor([&] { return ProgramFinished(FProgram, &status); }, 10);
    }
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;
    const std::string& Window() const { return FWindow; }

private:
    SpawnedProgram FProgram;
    std::string FWindow;
};

const char* const kWindowManagers[] = {"openbox", "xfwm4", "metacity"};

// The kinds of sheet and box the user meets on the main window, and the key that answers each.
struct SheetKind {
    const char* Name;
    const char* Key;
};
const SheetKind kSheetKinds[] = {
    {"add_link", "Escape"},       // Ctrl+N; Escape cancels
    {"message_box", "Return"},    // Download all with everything done: a notice with OK
    {"error_sheet", "Return"},    // a click on a failed item's error mark; OK
    {"quit_question", "Escape"},  // Quit while a download runs; Escape answers No
};

class SheetFocusTest : public ProgramUnderWindowManagerTest,
                       public ::testing::WithParamInterface<std::tuple<const char*, SheetKind>> {
protected:
    std::string ManagerName() const override { return std::get<0>(GetParam()); }
    const SheetKind& Kind() const { return std::get<1>(GetParam()); }

    // A finished item, whose file exists.
    std::shared_ptr<reelwink::TTreeViewRecord> DoneItem()
    {
        auto row = std::make_shared<reelwink::TTreeViewRecord>();
        const fs::path out = fs::path(XvfbSandbox()) / "out";
        fs::create_directories(out);
        row->URL = "https://example.org/done";
        row->Name = "done";
        row->Status = "OK";
        row->Progress = 100;
        row->IsDownloaded = true;
        row->Filename = (out / "done.mp4").string();
        std::ofstream(row->Filename) << "done";
        return row;
    }

    // Starts the program with what the kind needs and opens it: the sheet's window, empty when
    // none opened.
    std::string Open()
    {
        const std::string kind = Kind().Name;
        if (kind == "message_box") {
            SaveList({DoneItem()});
        } else if (kind == "error_sheet") {
            auto row = DoneItem();
            row->Status = "Error";
            row->Error = "The site answered 404";
            SaveList({row});
        } else if (kind == "quit_question") {
            server = std::make_unique<reelwink::test::TestHttpServer>();
            server->route("/media/long.mp4", [](const reelwink::test::TestRequest&, reelwink::test::TestResponse& r) {
                r.patternSize = 256 << 20;
                r.setHeader("Content-Type", "video/mp4");
                r.trickleBytes = 16 * 1024;  // it runs through the whole test
                r.trickleDelay = std::chrono::milliseconds(20);
            });
            auto row = std::make_shared<reelwink::TTreeViewRecord>();
            row->URL = server->url("/media/long.mp4");
            row->Name = "long";
            SaveList({row});
        }
        Start();
        if (HasFatalFailure())
            return {};
        const std::set<std::string> before = ShownWindows();
        if (kind == "add_link") {
            RunProgram({"xdotool", "key", "ctrl+n"});
        } else if (kind == "message_box") {
            RunProgram({"xdotool", "key", "ctrl+d"});
        } else if (kind == "error_sheet") {
            // The error mark: the red of the status cell's icon in the grid, once it is drawn.
            long x = 0, y = 0, count = 0;
            EXPECT_TRUE(WaitFor(
                [&] {
                    const ScreenImage shown = Capture(window);
                    x = y = count = 0;
                    for (int row = 0; row < shown.Height; ++row)
                        for (int column = 0; column < shown.Width; ++column) {
                            const auto p = shown.At(column, row);
                            if (std::abs(p.R - 0xd3) < 30 && std::abs(p.G - 0x3a) < 30 && std::abs(p.B - 0x2c) < 30) {
                                x += column;
                                y += row;
                                ++count;
                            }
                        }
                    return count > 20;
                },
                10))
                << "the failed item shows its error mark";
            if (count > 0)
                ClickAt(window.X + static_cast<int>(x / count), window.Y + static_cast<int>(y / count));
        } else if (kind == "quit_question") {
            EXPECT_TRUE(WaitFor(
                [&] {
                    RunProgram({"xdotool", "key", "ctrl+d"});
                    return Redrawn(StatusBar(), 3);
                },
                20))
                << "the download runs";
            RunProgram({"xdotool", "key", "ctrl+q"});
        }
        return WindowOpened(before, 20);
    }
};

// A sheet or box stays on its window when the user works in another program or on the desktop,
// and comes back with the keyboard when the user clicks the program's window or its title bar:
// its key answers it. Its window then has the keyboard again, drawn as the active window.
TEST_P(SheetFocusTest, ItStaysWhileAnotherWindowHasTheFocusAndTakesTheKeyboardBack)
{
    const std::string sheet = Open();
    ASSERT_FALSE(sheet.empty()) << "it opens";
    ASSERT_TRUE(WaitFor([&] { return Focused() == sheet; }, 10)) << "it has the keyboard: " << Focused();
    ForeignWindow other;
    ASSERT_FALSE(other.Window().empty()) << "the other program's window shows";
    const Rect s = ClientArea(sheet);
    const auto sides = FrameExtents(main);
    ASSERT_EQ(sides.size(), 4u);
    const Rect otherPlace = ClientArea(other.Window());

    struct Round {
        const char* Away;  // where the focus goes
        int AwayX, AwayY;
        const char* Back;  // the click that brings the program back
        int BackX, BackY;  // -1: an activation, not a click
    };
    const Round rounds[] = {
        {"another program's window", otherPlace.X + otherPlace.Width / 2, otherPlace.Y + otherPlace.Height / 2,
         "the window below the sheet", window.X + window.Width / 2, std::min(s.Y + s.Height + 40, window.Y + window.Height - 40)},
        {"the desktop", 1010, 10, "the window's title bar", window.X + window.Width / 3, window.Y - sides[2] / 2},
        {"another program's window", otherPlace.X + otherPlace.Width / 2, otherPlace.Y + otherPlace.Height / 2,
         "the window's title bar", window.X + window.Width / 3, window.Y - sides[2] / 2},
        // No click: a task bar activates the window through the window manager.
        {"another program's window", otherPlace.X + otherPlace.Width / 2, otherPlace.Y + otherPlace.Height / 2,
         "the task bar", -1, -1},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(std::string(round.Away) + ", then " + round.Back);
        ASSERT_TRUE(ClickAt(round.AwayX, round.AwayY));
        if (std::string(round.Away) != "the desktop") {
            EXPECT_TRUE(WaitFor([&] { return Focused() != sheet; }, 10)) << "the focus goes";
        }
        EXPECT_FALSE(WaitFor([&] { return !Viewable(sheet); }, 1)) << "the sheet stays on the screen";
        if (round.BackX < 0)
            ASSERT_EQ(RunProgram({"xdotool", "windowactivate", main}), 0);
        else
            ASSERT_TRUE(ClickAt(round.BackX, round.BackY));
        EXPECT_TRUE(WaitFor([&] { return Focused() == sheet; }, 10)) << "the sheet has the keyboard: " << Focused();
        EXPECT_TRUE(Viewable(sheet));
        const Rect now = ClientArea(sheet);
        EXPECT_EQ(now.X, s.X) << "on its window as before";
        EXPECT_EQ(now.Y, s.Y);
    }
    Screen(std::string(Kind().Name) + "_" + ManagerName() + "_back");
    ASSERT_EQ(RunProgram({"xdotool", "key", Kind().Key}), 0);
    EXPECT_TRUE(WindowClosed(sheet)) << Kind().Key << " answers it";
    EXPECT_TRUE(WaitFor([&] { return Focused() == main; }, 10)) << "the window has the keyboard: " << Focused();
    EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == Hex(main); }, 10))
        << "and is the active window: " << ActiveWindow();
    int status = 0;
    EXPECT_FALSE(ProgramFinished(program, &status)) << "the program runs on";
}

std::string SheetFocusName(const ::testing::TestParamInfo<std::tuple<const char*, SheetKind>>& info)
{
    return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).Name;
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, SheetFocusTest,
                         ::testing::Combine(::testing::ValuesIn(kWindowManagers), ::testing::ValuesIn(kSheetKinds)),
                         SheetFocusName);

class DesktopProgramTest : public ProgramUnderWindowManagerTest, public ::testing::WithParamInterface<const char*> {
protected:
    std::string ManagerName() const override { return GetParam(); }

    // Starts the program and opens the add-link sheet: its window, empty when none opened.
    std::string StartWithAddLinkSheet()
    {
        Start();
        if (HasFatalFailure())
            return {};
        const std::set<std::string> before = ShownWindows();
        RunProgram({"xdotool", "key", "ctrl+n"});
        return WindowOpened(before);
    }
};

// The add-link sheet stays on its window's content top when the window is moved by the program
// (a task bar, xdotool) and dragged by its title bar.
TEST_P(DesktopProgramTest, TheSheetMovesWithItsWindow)
{
    const std::string sheet = StartWithAddLinkSheet();
    ASSERT_FALSE(sheet.empty()) << "Ctrl+N opens the add-link sheet";
    const Rect s = ClientArea(sheet);
    const int dx = s.X - window.X, dy = s.Y - window.Y;
    const auto sides = FrameExtents(main);
    ASSERT_EQ(sides.size(), 4u);
    auto followed = [&] {
        const Rect w = ClientArea(main), now = ClientArea(sheet);
        return now.X - w.X == dx && now.Y - w.Y == dy;
    };

    ASSERT_EQ(RunProgram({"xdotool", "windowmove", main, "60", "90"}), 0);
    ASSERT_TRUE(WaitFor([&] { return ClientArea(main).X != window.X || ClientArea(main).Y != window.Y; }, 10))
        << "the window moves";
    EXPECT_TRUE(WaitFor(followed, 10)) << "the sheet moves with it";

    // A drag of the title bar, as a hand makes it.
    const Rect from = ClientArea(main);
    const int x = from.X + from.Width / 3, y = from.Y - sides[2] / 2;
    ASSERT_EQ(RunProgram({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "mousedown", "1",
                          "sleep", "0.1", "mousemove", std::to_string(x + 40), std::to_string(y + 30), "sleep", "0.1",
                          "mousemove", std::to_string(x + 120), std::to_string(y + 70), "sleep", "0.2", "mouseup",
                          "1"}),
              0);
    ASSERT_TRUE(WaitFor([&] { return ClientArea(main).X != from.X; }, 10)) << "the drag moves the window";
    EXPECT_TRUE(WaitFor(followed, 10)) << "the sheet moves with it";
    Screen("moved_sheet_" + ManagerName());
    EXPECT_TRUE(WaitFor([&] { return Focused() == sheet; }, 10)) << "and keeps the keyboard";
    ASSERT_EQ(RunProgram({"xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(WindowClosed(sheet));
}

// A box opened by the program with no input of its own (a second start's "already running")
// stands on top of the running program's window and its sheet, with the keyboard: Return answers
// it. Each window names its process and carries no user time of 0 ("do not focus me").
TEST_P(DesktopProgramTest, ANewBoxOpensOnTopWithTheKeyboard)
{
    const std::string sheet = StartWithAddLinkSheet();
    ASSERT_FALSE(sheet.empty()) << "Ctrl+N opens the add-link sheet";
    const pid_t running = ChildOf(program.Pid);
    for (const std::string& w : {main, sheet}) {
        const std::string props = Properties(w, "_NET_WM_PID _NET_WM_USER_TIME");
        EXPECT_NE(props.find("_NET_WM_PID(CARDINAL) = " + std::to_string(running)), std::string::npos) << props;
        EXPECT_EQ(props.find("_NET_WM_USER_TIME(CARDINAL) = 0\n"), std::string::npos) << props;
    }

    SpawnedProgram second = SpawnProgram({std::string(RW_BINARY_DIR) + "/bin/reelwink"});
    ASSERT_GT(second.Pid, 0);
    const std::set<std::string> withSheet = ShownWindows();
    const std::string box = WindowOpened(withSheet, 30);
    ASSERT_FALSE(box.empty()) << "the second start shows its box";
    const pid_t secondPid = ChildOf(second.Pid);
    const std::string props = Properties(box, "_NET_WM_PID _NET_WM_USER_TIME");
    EXPECT_NE(props.find("_NET_WM_PID(CARDINAL) = " + std::to_string(secondPid)), std::string::npos) << props;
    EXPECT_EQ(props.find("_NET_WM_USER_TIME(CARDINAL) = 0\n"), std::string::npos) << props;
    EXPECT_TRUE(WaitFor([&] { return Focused() == box; }, 10)) << "the box has the keyboard: " << Focused();
    EXPECT_TRUE(WaitFor([&] { return !Stacking().empty() && Stacking().back() == Hex(box); }, 10))
        << "the box stands on top: " << ProgramOutput({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}) << " box "
        << Hex(box) << ", main " << Hex(main) << ", sheet " << Hex(sheet);
    Screen("second_start_box_" + ManagerName());
    ASSERT_EQ(RunProgram({"xdotool", "key", "Return"}), 0);
    int status = -1;
    EXPECT_TRUE(WaitFor([&] { return ProgramFinished(second, &status); }, 10)) << "Return answers the box";
    if (second.StatusPipe >= 0) {
        if (pid_t child = ChildOf(second.Pid); child > 0)
            kill(child, SIGKILL);
        WaitFor([&] { return ProgramFinished(second, &status); }, 10);
    }
    EXPECT_TRUE(WaitFor([&] { return Viewable(sheet); }, 5))
        << "the running program's sheet stays: " << ProgramOutput({"xwininfo", "-id", sheet}) << " focus " << Focused();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, DesktopProgramTest, ::testing::ValuesIn(kWindowManagers),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Whether the process has a file open in Folder other than those named: a file being written
// there, under a name or none (an unnamed file shows as "#inode (deleted)").
bool WritingIn(pid_t Pid, const fs::path& Folder, const std::set<std::string>& Known)
{
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", error)) {
        const fs::path target = fs::read_symlink(fd.path(), error);
        if (!error && target.parent_path() == Folder && !Known.contains(target.filename().string()))
            return true;
    }
    return false;
}

// Save List over a list the user saved before, killed while the save writes: the saved list is
// the old one or the new one, whole, and nothing else is left in the folder the user chose.
TEST_F(OpenboxProgramTest, SaveListKilledMidwayLeavesNothingInTheChosenFolder)
{
    std::vector<std::shared_ptr<reelwink::TTreeViewRecord>> rows;
    for (int i = 0; i < 60000; ++i) {
        rows.push_back(std::make_shared<reelwink::TTreeViewRecord>());
        rows.back()->URL = "https://example.org/watch?v=" + std::to_string(i);
        rows.back()->Name = "A video title number " + std::to_string(i);
    }
    SaveList(rows);
    const fs::path saved = SaveFolder() / "saved.xml";
    rows.resize(3);
    std::string old;
    ASSERT_TRUE(reelwink::ArrayToXML(rows, old));
    std::ofstream(saved) << old;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(Start());
        const pid_t reelwink = ChildOf(program.Pid);
        ASSERT_GT(reelwink, 0);
        std::set<std::string> before = ShownWindows();
        ASSERT_TRUE(Key("ctrl+s"));
        const std::string panel = WindowOpened(before);
        ASSERT_FALSE(panel.empty()) << "Ctrl+S opens the save panel";
        ASSERT_TRUE(WaitFor([&] { return Focused() == panel; }, 10)) << "the panel has the keyboard";
        ASSERT_TRUE(Key("ctrl+a"));
        ASSERT_EQ(RunProgram({"xdotool", "type", "--delay", "40", "saved.xml"}), 0);
        before.insert(panel);
        ASSERT_TRUE(Key("Return"));
        // The panel asks before it replaces the file; the kill comes as soon as the save writes.
        const std::string question = WindowOpened(before);
        ASSERT_FALSE(question.empty()) << "the panel asks before it replaces the saved list";
        ASSERT_TRUE(WaitFor([&] { return Focused() == question; }, 10)) << "the question has the keyboard";
        const std::set<std::string> known{"Default.xml", ".Default.xml.reelwink-journal", "saved.xml"};
        ASSERT_TRUE(Key("Return")) << "Replace";
        bool writing = false;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             !writing && std::chrono::steady_clock::now() < end;)
            writing = WritingIn(reelwink, SaveFolder(), known);
        kill(reelwink, SIGKILL);
        EXPECT_TRUE(writing) << "the save was caught writing; the saved list has "
                             << fs::file_size(saved) << " bytes";
        int status = 0;
        ASSERT_TRUE(WaitFor([&] { return ProgramFinished(program, &status); }, 20));
        program = {};
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(SaveFolder()))
            if (!known.contains(e.path().filename().string()))
                left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
        reelwink::TTreeViewArray read;
        ASSERT_TRUE(reelwink::XMLToArray(saved.string(), read)) << "the saved list is whole";
        EXPECT_TRUE(read.size() == 3 || read.size() == 60000) << read.size();
    }
}

// A program whose start gives a message, started, the message answered by Key and the
// program ended by SIGTERM. False (with the test failed) when no message came up.
class StartMessageTest : public OpenboxProgramTest {
protected:
    bool StartAndAnswerTheMessage(const char* Key)
    {
        program = SpawnProgram({std::string(RW_BINARY_DIR) + "/bin/reelwink"});
        EXPECT_GT(program.Pid, 0);
        // The main window is the one openbox frames under the program's name (a window of the
        // start may carry the name for a moment); the message is the window on it.
        std::string message;
        bool shown = WaitFor(
            [&] {
                std::istringstream in(ProgramOutput({"xdotool", "search", "--onlyvisible", "--name", "^Reelwink$"}));
                for (std::string id; in >> id;)
                    if (!FrameExtents(id).empty())
                        main = id;
                return !main.empty();
            },
            30);
        EXPECT_TRUE(shown) << "the main window appears";
        shown = shown && WaitFor(
                             [&] {
                                 for (const std::string& id : ShownWindows())
                                     if (Properties(id, "WM_TRANSIENT_FOR").find("# " + Hex(main)) != std::string::npos)
                                         message = id;
                                 return !message.empty();
                             },
                             20);
        EXPECT_TRUE(shown) << "the message comes up";
        if (shown) {
            std::string focus;
            EXPECT_TRUE(WaitFor([&] { return (focus = Focused()) == message; }, 10))
                << "the message has the keyboard, not " << focus;
            EXPECT_EQ(RunProgram({"xdotool", "key", Key}), 0);
            EXPECT_TRUE(WindowClosed(message)) << Key << " answers the message";
        }
        if (const pid_t child = ChildOf(program.Pid); child > 0)
            kill(child, SIGTERM);
        int status = 0;
        EXPECT_TRUE(WaitFor([&] { return ProgramFinished(program, &status); }, 20));
        program = {};
        main.clear();
        return shown;
    }
};

// A saved list the start cannot read is told at once, in a message on the window: under the
// window manager it has the keyboard, so Return (or Escape, as its only button just closes it)
// answers it without a click.
TEST_F(StartMessageTest, TheDamagedListMessageAtTheStartTakesTheKeyboard)
{
    for (const char* key : {"Return", "Escape"}) {
        SCOPED_TRACE(key);
        fs::create_directories(SaveFolder());
        std::ofstream(SaveFolder() / "Default.xml") << "<Data><row Link=";
        ASSERT_TRUE(StartAndAnswerTheMessage(key));
    }
}

// Damaged preferences are told at the start, though the start reads them for its language long
// before the window can speak, and each damaged file is kept under a name of its own: a second
// damage keeps the first copy.
TEST_F(StartMessageTest, DamagedPreferencesAreToldAndEachIsKept)
{
    const fs::path file = reelwink::DefaultSettingsFile();
    const std::string damage[] = {"<preferences><value key=\"Language\" type=\"text\" data=\"English\"",
                                  "\x01\x02 not the preferences"};
    auto keptFiles = [&] {
        std::vector<fs::path> kept;
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path().filename().string().starts_with("preferences.damaged-"))
                kept.push_back(e.path());
        std::sort(kept.begin(), kept.end(), [](const fs::path& a, const fs::path& b) {
            return fs::last_write_time(a) < fs::last_write_time(b) ||
                   (fs::last_write_time(a) == fs::last_write_time(b) && a.string().size() < b.string().size());
        });
        return kept;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::ofstream(file, std::ios::trunc) << damage[round];
        ASSERT_TRUE(StartAndAnswerTheMessage("Return"));
        const auto kept = keptFiles();
        ASSERT_EQ(kept.size(), size_t(round + 1));
        for (int i = 0; i <= round; ++i)
            EXPECT_EQ(ReadAll(kept[i]), damage[i]) << "each damaged file is kept as it was";
        EXPECT_NE(ReadAll(file).find("<preferences"), std::string::npos) << "the quit stored new preferences";
    }
}

}  // namespace
