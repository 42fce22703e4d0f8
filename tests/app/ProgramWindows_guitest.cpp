// The real program's windows under a window manager as a desktop user meets them, driven through
// xdotool: several rows chosen with the mouse, the list panels, messages over another window, a
// fast click on a menu item and the keyboard at each start. What happened is read back from the
// screen, the X server and the files the program wrote.
#include "app/support/OpenboxProgram.h"
#include "foundation/ListFile.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace reelwink;
using namespace reelwink::testing;
namespace fs = std::filesystem;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

const ScreenImage::Pixel kAccent{0x25, 0x63, 0xD9};  // highlighted rows

std::shared_ptr<TTreeViewRecord> Row(const std::string& Url)
{
    auto row = std::make_shared<TTreeViewRecord>();
    row->URL = Url;
    row->Name = Url.substr(Url.rfind('/') + 1);
    return row;
}

// The addresses of a list file, in order.
std::vector<std::string> UrlsIn(const fs::path& File)
{
    std::vector<std::string> urls;
    const std::string text = ReadAll(File);
    for (size_t at = 0; (at = text.find("https://example.org/", at)) != std::string::npos;) {
        const size_t end = text.find_first_of("<\"", at);
        urls.push_back(text.substr(at, end - at));
        at = end;
    }
    return urls;
}

// A click with a modifier key held, as a hand makes it.
bool ClickWith(const std::string& Modifier, int X, int Y)
{
    return RunProgram({"xdotool", "mousemove", std::to_string(X), std::to_string(Y), "sleep", "0.1", "keydown",
                       Modifier, "sleep", "0.05", "mousedown", "1", "sleep", "0.08", "mouseup", "1", "sleep", "0.05",
                       "keyup", Modifier}) == 0;
}

class ProgramWindowsTest : public ProgramUnderOpenboxTest {
protected:
    // Ctrl+Q with no job running, and the program's end.
    void Quit()
    {
        ASSERT_TRUE(Key("ctrl+q"));
        int status = 0;
        ASSERT_TRUE(WaitFor([&] { return ProgramFinished(program, &status); }, 30)) << "Ctrl+Q ends the program";
        program = {};
    }
};

// Shift+click selects the range from the row clicked before, Ctrl+click adds a row and takes one
// away again, and Delete removes exactly the rows chosen: the list saved at the quit keeps the
// others.
TEST_F(ProgramWindowsTest, CtrlAndShiftClicksChooseTheRowsDeleteRemoves)
{
    std::vector<std::shared_ptr<TTreeViewRecord>> rows;
    std::vector<std::string> urls;
    for (int i = 0; i < 6; ++i) {
        urls.push_back("https://example.org/row" + std::to_string(i));
        rows.push_back(Row(urls.back()));
    }
    SaveList(rows);
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // The first row, clicked alone, shows where the rows lie: its highlighted band.
    const int x = window.X + 380;  // in the Name column, right of its short texts
    const ScreenRect strip{x - 2, window.Y + 90, 5, 200};
    ASSERT_TRUE(ClickAt(x, window.Y + 125 + 9));
    int top = -1, height = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            const ScreenImage image = Picture(strip);
            // The first run of highlighted lines as high as a row (the focus ring's are thin).
            top = -1, height = 0;
            for (int y = 0, run = 0; y <= image.Height && height == 0; ++y) {
                if (y < image.Height && image.Crop(0, y, image.Width, 1).ShareOf(kAccent, 30) > 0.9) {
                    ++run;
                    continue;
                }
                if (run >= 12)
                    top = y - run, height = run;
                run = 0;
            }
            return height > 0;
        },
        10))
        << "a click highlights the first row";
    auto rowY = [&](int i) { return strip.Y + top + i * height + height / 2; };
    // Which of the rows are drawn highlighted.
    auto highlighted = [&] {
        std::vector<int> chosen;
        const ScreenImage image = Picture(strip);
        for (int i = 0; i < 6; ++i)
            if (image.Crop(0, rowY(i) - strip.Y, image.Width, 1).ShareOf(kAccent, 30) > 0.9)
                chosen.push_back(i);
        return chosen;
    };
    auto shows = [&](const std::vector<int>& expected) {
        std::vector<int> seen;
        const bool ok = WaitFor([&] { return (seen = highlighted()) == expected; }, 10);
        std::ostringstream text;
        for (int i : seen)
            text << i << ' ';
        return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "highlighted: " << text.str();
    };
    ASSERT_TRUE(ClickAt(x, rowY(1)));
    ASSERT_TRUE(shows({1}));
    ASSERT_TRUE(ClickWith("shift", x, rowY(3)));
    EXPECT_TRUE(shows({1, 2, 3})) << "Shift+click selects the range from the row clicked before";
    ASSERT_TRUE(ClickWith("ctrl", x, rowY(5)));
    EXPECT_TRUE(shows({1, 2, 3, 5})) << "Ctrl+click adds a row";
    ASSERT_TRUE(ClickWith("ctrl", x, rowY(2)));
    EXPECT_TRUE(shows({1, 3, 5})) << "Ctrl+click on a chosen row takes it away";
    ASSERT_TRUE(Key("Delete"));
    EXPECT_TRUE(WaitFor([&] { return highlighted().size() <= 1; }, 10)) << "Delete removes the rows";
    Quit();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(UrlsIn(SaveFolder() / "Default.xml"), (std::vector<std::string>{urls[0], urls[2], urls[4]}));
}

// The profile where a user's is: below ~/.local/share, a hidden folder.
class ProfileInHomeTest : public ProgramWindowsTest {
protected:
    std::string savedDataHome;

    void SetUp() override
    {
        savedDataHome = std::getenv("XDG_DATA_HOME");
        setenv("XDG_DATA_HOME", (fs::path(std::getenv("HOME")) / ".local" / "share").c_str(), 1);
        ProgramWindowsTest::SetUp();
    }

    void TearDown() override
    {
        ProgramWindowsTest::TearDown();
        setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
    }
};

// Save List and Open List open in the list folder, which lies below a hidden folder: a name typed
// into the save panel saves the list there, and a list of that folder is opened by its name.
TEST_F(ProfileInHomeTest, TheListPanelsOpenInTheListFolder)
{
    SaveList({Row("https://example.org/kept")});
    {
        std::string xml;
        ASSERT_TRUE(ArrayToXML({Row("https://example.org/other")}, xml));
        std::ofstream(SaveFolder() / "other.xml") << xml;
    }
    Start();
    ASSERT_FALSE(HasFatalFailure());
    const fs::path home = std::getenv("HOME");

    std::set<std::string> before = ShownWindows();
    ASSERT_TRUE(Key("ctrl+s"));
    std::string panel = WindowOpened(before);
    ASSERT_FALSE(panel.empty()) << "Ctrl+S opens the save panel";
    const ScreenRect panelArea = ClientArea(panel);
    WaitFor([&] { return Picture(panelArea).ShareDarkerThan(110) > 0.01; }, 10);
    fs::create_directories(std::string(RW_BINARY_DIR) + "/screenshots");
    CaptureScreen(panelArea.X, panelArea.Y, panelArea.Width, panelArea.Height,
                  std::string(RW_BINARY_DIR) + "/screenshots/save_list_panel.png");
    ASSERT_EQ(RunProgram({"xdotool", "type", "--delay", "60", "t1"}), 0);
    ASSERT_TRUE(Key("Return"));
    EXPECT_TRUE(WaitFor([&] { return fs::exists(SaveFolder() / "t1.xml"); }, 10))
        << "the typed name is saved in the list folder";
    EXPECT_FALSE(fs::exists(home / "t1.xml")) << "not in the home folder";
    EXPECT_EQ(UrlsIn(SaveFolder() / "t1.xml"), std::vector<std::string>{"https://example.org/kept"});
    ASSERT_TRUE(WindowClosed(panel));

    before = ShownWindows();
    ASSERT_TRUE(Key("ctrl+o"));
    panel = WindowOpened(before);
    ASSERT_FALSE(panel.empty()) << "Ctrl+O opens the open panel";
    ASSERT_EQ(RunProgram({"xdotool", "type", "--delay", "60", "other.xml"}), 0);
    ASSERT_TRUE(Key("Return"));
    EXPECT_TRUE(WindowClosed(panel)) << "the list of the list folder is found by its name and opened";
    Quit();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> urls = UrlsIn(SaveFolder() / "Default.xml");
    EXPECT_NE(std::find(urls.begin(), urls.end(), "https://example.org/other"), urls.end())
        << "the opened list's item is in the list";
}

// A click on a menu item counts however fast the pointer got there: the File menu opened by a
// click on its title, and at once, with no rest, a click on its first item, Add Link, which opens
// the add-link sheet each time.
TEST_F(ProgramWindowsTest, AQuickClickOnAMenuItemTakesTheItem)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<InkRun> titles = MenuBarTitles(window);
    ASSERT_EQ(titles.size(), 3u) << "File, Edit and Action are drawn";
    const int fileX = window.X + (titles[0].First + titles[0].Last) / 2;
    const int barY = window.Y + 10;
    const std::set<std::string> idle = ShownWindows();
    // Where Add Link lies: the first line of text in the File menu, opened at a hand's pace.
    ASSERT_TRUE(ClickAt(fileX, barY));
    const std::string menu = WindowOpened(idle);
    ASSERT_FALSE(menu.empty()) << "a click on File opens its menu";
    const ScreenRect area = ClientArea(menu);
    int itemY = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            const ScreenImage image = Picture(area);
            for (int y = 0; y < image.Height && itemY < 0; ++y)
                if (image.Crop(0, y, image.Width / 2, 1).ShareDarkerThan(110) > 0)
                    itemY = area.Y + y + 5;
            return itemY >= 0;
        },
        10))
        << "the menu is drawn";
    const int itemX = area.X + 30;
    ASSERT_TRUE(Key("Escape"));
    ASSERT_TRUE(WindowClosed(menu));

    // The last rounds come while the program is busy (here: stopped), as under a heavy load: it
    // reads both clicks only when the pointer already rests on Add Link, and before its menu
    // window was shown the second click went to the window below.
    const pid_t reelwink = ChildOf(program.Pid);
    ASSERT_GT(reelwink, 0);
    for (int round = 1; round <= 9; ++round) {
        SCOPED_TRACE(round);
        const bool busy = round > 6;
        struct Resume {
            pid_t pid;
            bool stopped;
            ~Resume()
            {
                if (stopped)
                    kill(pid, SIGCONT);
            }
        } resume{reelwink, busy && kill(reelwink, SIGSTOP) == 0};
        ASSERT_EQ(resume.stopped, busy);
        ASSERT_EQ(RunProgram({"xdotool", "mousemove", std::to_string(fileX), std::to_string(barY), "click", "1",
                              "mousemove", std::to_string(itemX), std::to_string(itemY), "click", "1"}),
                  0);
        if (resume.stopped) {
            kill(reelwink, SIGCONT);
            resume.stopped = false;
        }
        std::set<std::string> notTheSheet = idle;
        notTheSheet.insert(menu);  // left open when the click is lost
        const std::string sheet = DialogOpened(notTheSheet);
        const bool opened = !sheet.empty();
        EXPECT_TRUE(opened) << "the quick click on Add Link opens the sheet";
        // Escape reaches the sheet only once it has the keyboard; before, the window takes it.
        if (opened) {
            EXPECT_TRUE(WaitFor([&] { return Focused() == sheet; }, 10)) << "the sheet takes the keyboard";
        }
        ASSERT_TRUE(Key("Escape"));  // closes the sheet, or else the menu left open
        ASSERT_TRUE(WindowClosed(opened ? sheet : menu)) << "back to the window alone";
    }
}

// Each start takes the keyboard: twenty starts in a row, each just after a click in another
// program's window and each ended by Ctrl+Q, under openbox and with the processor kept busy, as a
// desktop under load.
TEST_F(ProgramWindowsTest, EveryStartTakesTheKeyboard)
{
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (int i = 0; i < 3; ++i)
        load.emplace_back([&] {
            volatile unsigned long n = 0;
            while (busy)
                n = n + 1;
        });
    struct StopLoad {
        std::atomic<bool>& busy;
        std::vector<std::thread>& load;
        ~StopLoad()
        {
            busy = false;
            for (std::thread& t : load)
                t.join();
        }
    } stop{busy, load};
    // Another program, whose window the user works in before each start.
    SpawnedProgram other = SpawnProgram({"xmessage", "-name", "other", "-geometry", "+700+600", "another program"});
    struct EndOther {
        SpawnedProgram& other;
        ~EndOther()
        {
            if (pid_t child = ChildOf(other.Pid); child > 0)
                kill(child, SIGTERM);
            int status = 0;
            WaitFor([&] { return ProgramFinished(other, &status); }, 10);
        }
    } endOther{other};
    std::string otherWindow;
    ASSERT_TRUE(WaitFor(
        [&] {
            std::istringstream in(ProgramOutput({"xdotool", "search", "--onlyvisible", "--classname", "other"}));
            in >> otherWindow;
            return !otherWindow.empty();
        },
        10));
    int withoutKeyboard = 0;
    for (int start = 1; start <= 20; ++start) {
        SCOPED_TRACE(start);
        const ScreenRect o = ClientArea(otherWindow);
        ASSERT_TRUE(ClickAt(o.X + 5, o.Y + 5));
        ASSERT_TRUE(WaitFor([&] { return Focused() == otherWindow; }, 10)) << "the other program has the keyboard";
        Start();
        ASSERT_FALSE(HasFatalFailure());
        if (!WaitFor([&] { return Focused() == main; }, 10)) {
            ++withoutKeyboard;
            ADD_FAILURE() << "the window has no keyboard: " << Focused();
            ASSERT_EQ(RunProgram({"xdotool", "windowactivate", "--sync", main}), 0);
        }
        Quit();
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(withoutKeyboard, 0);
}

// The message at the end of a run, come while the preferences were in front, under openbox and
// xfwm4: while it waits, the preferences' language list opens and is drawn on the screen; once it
// is answered, the keyboard goes back to the preferences, not to the main window under the
// message.
class MessageOverAnotherWindowTest : public ProgramWindowsTest, public ::testing::WithParamInterface<const char*> {
protected:
    std::unique_ptr<reelwink::test::TestHttpServer> server;
    std::atomic<bool> answer{false};  // the server may answer

    void SetUp() override
    {
        openbox.emplace(GetParam());
        ASSERT_TRUE(openbox->Running()) << GetParam() << " owns the screen";
        const fs::path out = fs::path(XvfbSandbox()) / "out";
        fs::create_directories(out);
        PrepareProfile(false, out.string());
    }

    void TearDown() override
    {
        ProgramWindowsTest::TearDown();
        answer = true;
        server.reset();
    }
};

TEST_P(MessageOverAnotherWindowTest, TheListIsDrawnWhileItWaitsAndTheKeyboardGoesBackAfterIt)
{
    // The download's answer waits until the preferences are in front.
    server = std::make_unique<reelwink::test::TestHttpServer>();
    server->route("/media/short.mp4", [this](const reelwink::test::TestRequest&, reelwink::test::TestResponse& r) {
        WaitFor([this] { return answer.load(); }, 60);
        r.patternSize = 64 << 10;
        r.setHeader("Content-Type", "video/mp4");
    });
    SaveList({Row(server->url("/media/short.mp4"))});
    Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Key("ctrl+d"));
    const std::set<std::string> initial = ShownWindows();
    ASSERT_TRUE(Key("ctrl+comma"));
    const std::string prefs = WindowOpened(initial);
    ASSERT_FALSE(prefs.empty()) << "Ctrl+comma opens the preferences";
    const ScreenRect area = ClientArea(prefs);
    // The language list: the control with the focus ring when the preferences open.
    const ScreenRect row{area.X, area.Y + 66, area.Width, 44};
    ScreenRect list;
    ASSERT_TRUE(WaitFor(
        [&] {
            list = BoundsOf(Picture(row), kAccent, 40);
            return list.Width > 100;
        },
        10))
        << "the language list has the focus";
    list.X += row.X, list.Y += row.Y;
    ASSERT_TRUE(WaitFor([&] { return Focused() == prefs; }, 10)) << "the preferences have the keyboard";

    std::set<std::string> before = ShownWindows();
    answer = true;
    const std::string message = WindowOpened(before, 60);
    ASSERT_FALSE(message.empty()) << "the message comes at the run's end";
    ASSERT_TRUE(WaitFor([&] { return Focused() == message; }, 10)) << "the message takes the keyboard";

    // While it waits: the preferences are brought forward (from a task bar; some window managers
    // raise the main window with its message), and the list opens by a click and is drawn, its
    // rows on white.
    ASSERT_EQ(RunProgram({"xdotool", "windowactivate", prefs}), 0);
    ASSERT_TRUE(WaitFor([&] { return Focused() == prefs; }, 10)) << "the preferences have the keyboard";
    before = ShownWindows();
    const ScreenImage under = Picture({list.X, list.Y + list.Height, list.Width, 80});
    ASSERT_TRUE(ClickAt(list.X + list.Width / 3, list.Y + list.Height / 2));
    const std::string popup = WindowOpened(before);
    ASSERT_FALSE(popup.empty()) << "the list opens";
    const ScreenRect opened = ClientArea(popup);
    EXPECT_TRUE(WaitFor(
        [&] {
            const ScreenImage image = Picture(opened);
            return image.ShareOf({255, 255, 255}, 8) > 0.4 && image.ShareDarkerThan(110) > 0.01 &&
                   Picture({list.X, list.Y + list.Height, list.Width, 80}).DifferenceFrom(under) > 0.1;
        },
        10))
        << "the open list is drawn on the screen";
    fs::create_directories(std::string(RW_BINARY_DIR) + "/screenshots");
    CaptureScreen(0, 0, 1024, 768, std::string(RW_BINARY_DIR) + "/screenshots/list_over_waiting_message_" +
                                       GetParam() + ".png");
    ASSERT_TRUE(Key("Escape"));
    ASSERT_TRUE(WindowClosed(popup)) << "Escape closes the list";

    // Answered: the message goes, and the preferences have the keyboard again.
    // The message is brought forward from a task bar, through its window (the preferences may
    // cover it).
    ASSERT_EQ(RunProgram({"xdotool", "windowactivate", main}), 0);
    ASSERT_TRUE(WaitFor([&] { return Focused() == message; }, 10)) << "the message comes forward with the keyboard";
    ASSERT_TRUE(Key("Return"));
    ASSERT_TRUE(WindowClosed(message)) << "Return answers the message";
    EXPECT_TRUE(WaitFor([&] { return Focused() == prefs; }, 10)) << "the keyboard is back in the preferences, not in "
                                                                  << (Focused() == main ? "the main window" : Focused());
    EXPECT_TRUE(Running());
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, MessageOverAnotherWindowTest, ::testing::Values("openbox", "xfwm4"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
