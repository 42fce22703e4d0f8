// The program itself under the private Xvfb, with the sandbox's isolated home: it starts and shows
// its main window, a fresh profile gets the shipped catalogue at the first start, and SIGTERM ends
// it as a quit does, with the list saved.
#include "app/core/RealServices.h"
#include "app/support/OpenboxProgram.h"
#include "app/support/ProgramGuiTest.h"
#include "foundation/FileUtils.h"
#include "foundation/ListFile.h"
#include "foundation/ListJournal.h"
#include "foundation/Settings.h"
#include "support/TestHttpServer.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <csignal>
#include <set>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

namespace fs = std::filesystem;

// The items of a list file, or -1 when it cannot be read.
int ItemsIn(const fs::path& list)
{
    reelwink::TTreeViewArray items;
    return reelwink::XMLToArray(list.string(), items) ? static_cast<int>(items.size()) : -1;
}

void WriteList(const fs::path& list, int count)
{
    fs::create_directories(list.parent_path());
    reelwink::TTreeViewArray items;
    for (int i = 0; i < count; ++i) {
        items.push_back(std::make_shared<reelwink::TTreeViewRecord>());
        items.back()->URL = "https://example.org/" + std::to_string(i);
        items.back()->Name = "Item " + std::to_string(i);
    }
    std::string xml;
    ASSERT_TRUE(reelwink::ArrayToXML(items, xml));
    std::ofstream(list) << xml;
}

class ProgramGuiTest : public ::testing::Test {
protected:
    SpawnedProgram program;
    int status = 0;
    bool ended = false;

    void TearDown() override
    {
        if (program.Pid > 0 && !ended) {
            if (pid_t child = ChildOf(program.Pid); child > 0)
                kill(child, SIGKILL);
            WaitFor([&] { return ProgramFinished(program, &status); }, 10);
        }
    }

    void Start(const std::vector<std::string>& Arguments = {})
    {
        std::vector<std::string> argv{std::string(RW_BINARY_DIR) + "/bin/reelwink"};
        argv.insert(argv.end(), Arguments.begin(), Arguments.end());
        program = SpawnProgram(argv);
        ASSERT_GT(program.Pid, 0);
    }

    // The ids of the visible windows. A search that meets a window going away while it walks the
    // tree fails with a partial answer or none: it is asked again.
    static std::set<std::string> VisibleWindows()
    {
        const std::string file = std::string(RW_BINARY_DIR) + "/screenshots/windows-" + std::to_string(getpid());
        fs::create_directories(fs::path(file).parent_path());
        WaitFor([&] {
            return RunProgram({"sh", "-c", "xdotool search --onlyvisible --class . > '" + file + "' 2>/dev/null"}) == 0;
        }, 5);
        std::istringstream in(ReadAll(file));
        std::set<std::string> ids;
        for (std::string id; in >> id;)
            ids.insert(id);
        return ids;
    }

    // The X client that made a window: GNUstep names a leader window per connection in the
    // window's hints, so two programs on one display never share it.
    static std::string ClientOf(const std::string& Window)
    {
        const std::string file = std::string(RW_BINARY_DIR) + "/screenshots/hints-" + std::to_string(getpid());
        RunProgram({"sh", "-c", "xprop -id '" + Window + "' WM_HINTS > '" + file + "' 2>/dev/null"});
        const std::string hints = ReadAll(file);
        const size_t at = hints.find("group leader:");
        return at == std::string::npos ? std::string() : hints.substr(at, hints.find('\n', at) - at);
    }

    // The main window's id, once it is shown; empty when it is not. A search that meets another
    // window going away fails as one that finds nothing: it is asked again, within a bound.
    static std::string MainWindow()
    {
        const std::string file = std::string(RW_BINARY_DIR) + "/screenshots/main-" + std::to_string(getpid());
        std::string id;
        WaitFor([&] {
            RunProgram({"sh", "-c", "xdotool search --onlyvisible --name '^Reelwink$' > '" + file + "' 2>/dev/null"});
            std::istringstream in(ReadAll(file));
            id.clear();
            in >> id;
            return !id.empty();
        }, 5);
        return id;
    }

    // Ends the program by SIGTERM, as a session's end does, and checks that it ended as a quit.
    void QuitBySigterm(double Seconds = 20)
    {
        const pid_t reelwink = ChildOf(program.Pid);
        ASSERT_GT(reelwink, 0);
        ASSERT_EQ(kill(reelwink, SIGTERM), 0);
        ended = WaitFor([&] { return ProgramFinished(program, &status); }, Seconds);
        ASSERT_TRUE(ended) << "SIGTERM ends the program";
        EXPECT_EQ(status, 0);
    }

    bool WindowShown()
    {
        return WaitFor([] { return RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^Reelwink$"}) == 0; },
                       20);
    }
};

// Words on the command line other than "-debug" are ignored: no box before the window.
TEST_F(ProgramGuiTest, ACommandLineWordIsIgnoredWithoutABox)
{
    Start({"clip.mp4", "-debug"});
    // GNUstep's box for a file it cannot open would come first and hold the window back.
    ASSERT_TRUE(WindowShown()) << "the main window appears";
    EXPECT_NE(RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^Alert$"}), 0) << "no alert window";
}

// The times the program's threads have been put to sleep and woken, all of them together.
long ContextSwitches(pid_t pid)
{
    long total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// A window with nothing to do (no job, no countdown, nothing to draw or to record) sleeps: over a
// few seconds its threads are not woken at all, where timers polled the loop many times a second.
TEST_F(ProgramGuiTest, AnIdleWindowMakesNoWakeUps)
{
    PrepareProfile(false, "");
    WriteList(SaveFolder() / "Default.xml", 500);
    Start();
    ASSERT_TRUE(WindowShown());
    const pid_t reelwink = ChildOf(program.Pid);
    ASSERT_GT(reelwink, 0);
    // The start's own work (the list, the catalogue, the first sync of the kept list) settles
    // first: a quiet stretch of three seconds is looked for, within a bound.
    long woken = -1;
    const bool quiet = WaitFor(
        [&] {
            const long before = ContextSwitches(reelwink);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            woken = ContextSwitches(reelwink) - before;
            return woken <= 3;
        },
        30);
    EXPECT_TRUE(quiet) << woken << " wake-ups in three idle seconds";
}

// With -DEBUG the start says where it is, in the order its steps run: the window's controls are
// made inside its FormCreate, and the update sheet is made after the start asked whether to look.
TEST_F(ProgramGuiTest, TheStartsDebugLinesComeInTheOrderOfItsSteps)
{
    PrepareProfile(false, "");
    const fs::path output = fs::path(XvfbSandbox()) / "debug.txt";
    program = SpawnProgram({"sh", "-c", "exec '" + std::string(RW_BINARY_DIR) + "/bin/reelwink' -DEBUG > '" +
                                            output.string() + "'"});
    ASSERT_TRUE(WaitFor([&] { return ReadAll(output).find("end TMainForm.FormShow") != std::string::npos; }, 30))
        << ReadAll(output);
    const std::vector<std::string> expected = {
        "begin ReelwinkOSX",
        "begin TMainForm.Create",
        "begin TMainForm.FormCreate",
        "begin TMainForm.LoadCocoaControls",
        "end TMainForm.LoadCocoaControls",
        "end TMainForm.LoadCocoaControls",  // FormCreate's own closing line names it too
        "end TMainForm.Create",
        "begin TMainForm.FormShow",
        "begin DoWeNeedToGetUpdate",
        "end DoWeNeedToGetUpdate",
        "inside TMainForm.FormShow: 1",
        "begin TServiceUpdaterDlg.Create",
        "inside TServiceUpdaterDlg.Create: before alert create",
        "inside TServiceUpdaterDlg.Create: before progress bar create",
        "end TServiceUpdaterDlg.Create",
        "begin TServiceUpdaterDlg.BeginSheetModal",
        "end TServiceUpdaterDlg.BeginSheetModal",
        "inside TMainForm.FormShow: 2",
        "end TMainForm.FormShow",
    };
    const std::set<std::string> watched(expected.begin(), expected.end());
    std::vector<std::string> seen;
    std::istringstream in(ReadAll(output));
    for (std::string line; std::getline(in, line);)
        if (watched.contains(line))
            seen.push_back(line);
    EXPECT_EQ(seen, expected);
}

TEST_F(ProgramGuiTest, StartsShowsItsWindowAndSavesTheListOnSigterm)
{
    fs::path list = SaveFolder() / "Default.xml";
    fs::create_directories(list.parent_path());
    auto item = std::make_shared<reelwink::TTreeViewRecord>();
    item->URL = "https://example.org/kept";
    item->Name = "Kept";
    std::string xml;
    ASSERT_TRUE(reelwink::ArrayToXML({item}, xml));
    {
        std::ofstream out(list);
        out << xml;
    }
    auto before = fs::last_write_time(list);
    Start();
    ASSERT_TRUE(WindowShown()) << "the main window appears";
    std::string shot = std::string(RW_BINARY_DIR) + "/screenshots/program_started.png";
    fs::create_directories(fs::path(shot).parent_path());
    EXPECT_EQ(RunProgram({"import", "-display", XvfbDisplay(), "-window", "root", shot}), 0);

    // The list is kept as it is, its journal beside it; the quit's save removes the journal and,
    // with nothing to fold, leaves the file as it was.
    const fs::path journal = reelwink::ListJournalPath(list.string());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(journal); }, 20)) << "the list is kept";
    pid_t reelwink = ChildOf(program.Pid);
    ASSERT_GT(reelwink, 0);
    ASSERT_EQ(kill(reelwink, SIGTERM), 0);
    ended = WaitFor([&] { return ProgramFinished(program, &status); }, 20);
    ASSERT_TRUE(ended) << "SIGTERM ends the program";
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(fs::exists(list));
    EXPECT_FALSE(fs::exists(journal)) << "the quit's save ran";
    EXPECT_EQ(fs::last_write_time(list), before) << "nothing to fold";
    std::ifstream in(list);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("https://example.org/kept"), std::string::npos) << text;
}

// A site call killed while it made file after file left a scratch folder with a great many
// entries: the window shows while they go, and SIGTERM ends the program without waiting for them.
TEST_F(ProgramGuiTest, LeftoverScratchEntriesDelayNeitherTheWindowNorAQuitSignal)
{
    const fs::path leftover = reelwink::GetDefaultTempFolder() + ".reelwink-script-Ab12Cd";
    for (int d = 0; d < 250; ++d) {
        const fs::path folder = leftover / ("d" + std::to_string(d));
        ASSERT_TRUE(fs::create_directories(folder));
        for (int f = 0; f < 1000; ++f)
            std::ofstream(folder / ("f" + std::to_string(f)));
    }
    PrepareProfile(true, "");  // no update sheet
    Start();
    ASSERT_TRUE(WindowShown());
    ASSERT_TRUE(fs::exists(leftover)) << "the window showed while the leftovers were still going";
    ASSERT_NO_FATAL_FAILURE(QuitBySigterm());
    EXPECT_TRUE(fs::exists(leftover)) << "SIGTERM ended the program without waiting for the leftovers";
}

// GNUstep's helper daemons (the notification centre, the pasteboard server), which the program
// starts and whose first process ends at once, leave no zombie under it.
TEST_F(ProgramGuiTest, TheHelperDaemonsTheProgramStartsLeaveNoZombies)
{
    PrepareProfile(true, "");  // no update sheet
    Start();
    ASSERT_TRUE(WindowShown());
    const pid_t reelwink = ChildOf(program.Pid);
    ASSERT_GT(reelwink, 0);
    // The program's children: "pid name state" each.
    auto children = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string pid, name, state;
            long ppid = 0;
            if (stat >> pid >> name >> state >> ppid && ppid == reelwink)
                found.push_back(pid + " " + name + " " + state);
        }
        return found;
    };
    // The pasteboard server is asked for at the first copy.
    ASSERT_EQ(RunProgram({"xdotool", "key", "ctrl+c"}), 0);
    std::vector<std::string> left;
    EXPECT_TRUE(WaitFor(
        [&] {
            left = children();
            return std::none_of(left.begin(), left.end(), [](const std::string& c) { return c.ends_with(" Z"); });
        },
        10))
        << "zombies: " << ::testing::PrintToString(left);
}

// Without a window manager nothing can minimise: Hide (Ctrl+H) leaves the window on the screen
// and usable, taking clicks and keys as before.
TEST_F(ProgramGuiTest, HideWithoutAWindowManagerLeavesTheWindowUsable)
{
    PrepareProfile(true, "");  // no update sheet
    Start();
    ASSERT_TRUE(WindowShown());
    const std::string main = MainWindow();
    ASSERT_FALSE(main.empty());
    // Keys typed before the window has the keyboard go elsewhere, as a user's would.
    ASSERT_TRUE(WaitFor([&] { return Focused() == main; }, 10))
        << "the main window takes the keyboard";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(RunProgram({"xdotool", "key", "ctrl+h"}), 0);
        // A click on the toolbar's Add Link button (the first, at the window's top left below
        // the menu bar) then opens the add-link sheet, and Escape closes it.
        const std::set<std::string> before = VisibleWindows();
        const std::string geometry = ProgramOutput({"xwininfo", "-id", main});
        auto value = [&](const std::string& label) {
            const size_t at = geometry.find(label);
            return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + label.size());
        };
        const int x = value("Absolute upper-left X:") + 39, y = value("Absolute upper-left Y:") + 48;
        std::string sheet;
        ASSERT_EQ(RunProgram({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1",
                              "mousedown", "1", "sleep", "0.08", "mouseup", "1"}),
                  0);
        ASSERT_TRUE(WaitFor(
            [&] {
                for (const std::string& id : VisibleWindows())
                    if (!before.contains(id))
                        sheet = id;
                return !sheet.empty();
            },
            10))
            << "the window takes a click after Hide";
        EXPECT_TRUE(VisibleWindows().contains(main)) << "the main window is still shown";
        ASSERT_EQ(RunProgram({"xdotool", "key", "Escape"}), 0);
        EXPECT_TRUE(WaitFor([&] { return !VisibleWindows().contains(sheet); }, 10)) << "Escape closes the sheet";
    }
}

// The start-up update reads the shipped catalogue from the resources folder when no update server
// is set, and installs it in the profile.
TEST_F(ProgramGuiTest, AFreshProfileGetsTheShippedCatalogueAtTheFirstStart)
{
    const fs::path installed = ProfileFolder() / "Services.zip.enc";
    ASSERT_FALSE(fs::exists(installed)) << "a fresh profile";
    Start();
    ASSERT_TRUE(WindowShown());
    // Installed by a rename: once it is there, it is whole.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(installed); }, 60)) << "the shipped catalogue is installed";
    EXPECT_EQ(ReadAll(installed), ReadAll(std::string(RW_BINARY_DIR) + "/bin/Resources/Services.xml.zip.enc"));
    std::string shot = std::string(RW_BINARY_DIR) + "/screenshots/program_first_start.png";
    fs::create_directories(fs::path(shot).parent_path());
    EXPECT_EQ(RunProgram({"import", "-display", XvfbDisplay(), "-window", "root", shot}), 0);
}

}  // namespace

// A second start on the same profile while the program runs: it would load the same list and
// the instance that quits last would save its own over the other's. It says so, in a box (a
// desktop start has no terminal) and on its error output, and ends with status 1; the list of
// the running program stays whole.
TEST_F(ProgramGuiTest, ASecondStartSaysTheProgramIsRunningAndLeavesTheListAlone)
{
    const fs::path list = SaveFolder() / "Default.xml";
    WriteList(list, 5);
    PrepareProfile(true, "");  // no update sheet: the only new window is the second start's
    Start();
    ASSERT_TRUE(WindowShown());
    // The box is a window of another X client than the main window's: a window the first
    // program opens meanwhile is not taken for it.
    std::string firstClient;
    ASSERT_TRUE(WaitFor([&] { return !(firstClient = ClientOf(MainWindow())).empty(); }, 5));

    const std::string said = std::string(RW_BINARY_DIR) + "/screenshots/second-start-" + std::to_string(getpid());
    SpawnedProgram second =
        SpawnProgram({"sh", "-c", "exec '" + std::string(RW_BINARY_DIR) + "/bin/reelwink' 2>'" + said + "'"});
    ASSERT_GT(second.Pid, 0);
    int secondStatus = -1;
    std::string box;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const std::string& id : VisibleWindows())
                if (const std::string client = ClientOf(id); !client.empty() && client != firstClient)
                    box = id;
            return !box.empty() || ProgramFinished(second, &secondStatus);
        },
        20))
        << "the second start shows a box";
    ASSERT_FALSE(box.empty()) << "the second start ended without a box, status " << secondStatus;
    EXPECT_NE(ReadAll(said).find("Reelwink is already running."), std::string::npos) << ReadAll(said);
    // A box of its own is framed by the desktop, which shows its title: the kind of message.
    const std::string names = ProgramOutput({"xprop", "-id", box, "_NET_WM_NAME", "WM_NAME"});
    EXPECT_NE(names.find("_NET_WM_NAME(UTF8_STRING) = \"Information\""), std::string::npos) << names;
    EXPECT_NE(names.find("WM_NAME(UTF8_STRING) = \"Information\""), std::string::npos) << names;
    EXPECT_EQ(RunProgram({"import", "-display", XvfbDisplay(), "-window", "root",
                          std::string(RW_BINARY_DIR) + "/screenshots/program_second_start.png"}),
              0);
    // The box takes the keyboard; Return presses its only button.
    EXPECT_EQ(RunProgram({"xdotool", "key", "Return"}), 0);
    ASSERT_TRUE(WaitFor([&] { return ProgramFinished(second, &secondStatus); }, 20)) << "OK ends the second start";
    EXPECT_EQ(secondStatus, 1);
    EXPECT_EQ(ItemsIn(list), 5) << "the second start wrote nothing over the list";

    // The first program goes on and quits as usual, with its whole list.
    pid_t first = ChildOf(program.Pid);
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGTERM), 0);
    ended = WaitFor([&] { return ProgramFinished(program, &status); }, 20);
    ASSERT_TRUE(ended);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ItemsIn(list), 5);
}

// A saved list the start cannot read is renamed beside it at once, so that nothing this run
// saves (here the quit of a SIGTERM) writes over it; the quit then writes a new list.
TEST_F(ProgramGuiTest, ADamagedListIsKeptUnderANewNameAndTheQuitWritesANewOne)
{
    const fs::path list = SaveFolder() / "Default.xml";
    fs::create_directories(list.parent_path());
    const std::string damaged = "<Data><row Link=\"https://example.org/1\"/><row Link=";
    std::ofstream(list) << damaged;
    auto keptFiles = [&] {
        std::vector<fs::path> kept;
        for (const auto& e : fs::directory_iterator(SaveFolder()))
            if (e.path().filename().string().starts_with("Default.damaged-") && e.path().extension() == ".xml")
                kept.push_back(e.path());
        return kept;
    };
    Start();
    ASSERT_TRUE(WindowShown());
    ASSERT_TRUE(WaitFor([&] { return keptFiles().size() == 1; }, 20)) << "set aside at the start";
    EXPECT_FALSE(fs::exists(list));
    pid_t reelwink = ChildOf(program.Pid);
    ASSERT_GT(reelwink, 0);
    ASSERT_EQ(kill(reelwink, SIGTERM), 0);
    ended = WaitFor([&] { return ProgramFinished(program, &status); }, 20);
    ASSERT_TRUE(ended);
    EXPECT_EQ(status, 0);
    const auto kept = keptFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadAll(kept[0]), damaged) << "the damaged list is as it was";
    EXPECT_EQ(ItemsIn(list), 0) << "a new, empty list";
}

// A Default.xml that is a symbolic link to a list elsewhere (kept in a synced folder, say) stays a
// link: the start's save and the quit's write through it, into the file it leads to, and nothing
// is left beside either.
TEST_F(ProgramGuiTest, ASymlinkedListIsWrittenThroughTheLink)
{
    const fs::path list = SaveFolder() / "Default.xml";
    const fs::path elsewhere = fs::path(XvfbSandbox()) / "synced" / "list.xml";
    WriteList(elsewhere, 3);
    fs::create_directories(SaveFolder());
    fs::create_symlink(elsewhere, list);
    Start();
    ASSERT_TRUE(WindowShown());
    ASSERT_NO_FATAL_FAILURE(QuitBySigterm());
    EXPECT_TRUE(fs::is_symlink(list)) << "the link stays a link";
    EXPECT_EQ(fs::read_symlink(list), elsewhere);
    EXPECT_EQ(ItemsIn(elsewhere), 3);
    std::vector<std::string> beside;
    for (const fs::path& folder : {SaveFolder(), elsewhere.parent_path()})
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path() != list && e.path() != elsewhere)
                beside.push_back(e.path().string());
    EXPECT_TRUE(beside.empty()) << beside.front();
}

// A name of ten megabytes (a page's title, a list from elsewhere) is drawn as the part of it that
// fits: the window comes up and answers, and SIGTERM ends it at once, as a quit does.
TEST_F(ProgramGuiTest, AHugeNameNeitherHoldsTheWindowNorAQuitSignal)
{
    const fs::path list = SaveFolder() / "Default.xml";
    fs::create_directories(list.parent_path());
    auto item = std::make_shared<reelwink::TTreeViewRecord>();
    item->URL = "https://example.org/huge";
    std::string words;
    while (words.size() < 10 * 1024 * 1024)
        words += "A long title word ";
    item->Name = words;
    std::string xml;
    ASSERT_TRUE(reelwink::ArrayToXML({item}, xml));
    std::ofstream(list) << xml;
    PrepareProfile(false, "");  // no update sheet
    const std::string shot = std::string(RW_BINARY_DIR) + "/screenshots/huge_name.png";
    fs::create_directories(fs::path(shot).parent_path());
    Start();
    ASSERT_TRUE(WindowShown());
    const std::string main = MainWindow();
    ASSERT_FALSE(main.empty());
    // The window answers: its row is drawn, and drawn again after a change of size.
    const auto rowDrawn = [&] {
        const ScreenRect area = ClientArea(main);
        return area.Width > 100 && Picture({area.X + 14, area.Y + 125, area.Width - 28, 16}).ShareDarkerThan(110) > 0.01;
    };
    EXPECT_TRUE(WaitFor(rowDrawn, 10)) << "the item's row is drawn";
    EXPECT_EQ(RunProgram({"xdotool", "windowsize", main, "900", "500"}), 0);
    EXPECT_TRUE(WaitFor([&] { return ClientArea(main).Width == 900 && rowDrawn(); }, 10)) << "and drawn again";
    EXPECT_EQ(RunProgram({"import", "-display", XvfbDisplay(), "-window", main, shot}), 0);
    const auto signalled = std::chrono::steady_clock::now();
    // Bounded generously for sanitizer builds; the window without its mend took minutes.
    ASSERT_NO_FATAL_FAILURE(QuitBySigterm(10));
    std::cout << "SIGTERM ended the program in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count() << " s\n";
    reelwink::TTreeViewArray kept;
    ASSERT_TRUE(reelwink::XMLToArray(list.string(), kept));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->Name, words) << "the quit kept the whole name";
}

// The window survives kills: a list downloading from a loopback server is killed with SIGKILL at
// random moments; every start again, by the Download all key, resumes each download from the
// bytes on disk, and in the end every item is one whole file under one name in the output
// folder, with nothing else there.
TEST_F(ProgramGuiTest, KilledWhileDownloadingEachStartResumesAndEveryItemEndsAsOneFile)
{
    const char* fixed = std::getenv("REELWINK_KILL_SEED");
    const unsigned seed = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    std::cout << "kill seed: " << seed << " (REELWINK_KILL_SEED=" << seed << " repeats this run)" << std::endl;
    std::mt19937 random(seed);

    struct Item {
        std::string name;
        int64_t size = 0;
        std::vector<int64_t> asked;  // where each request of the current start began
        int64_t onDisk = 0;          // bytes in its temporary file at the last kill
    };
    std::vector<Item> items(4);
    std::mutex mutex;
    reelwink::test::TestHttpServer server;
    for (size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        item.name = "k0" + std::to_string(i);
        item.size = std::uniform_int_distribution<int64_t>(1 << 20, 3 << 20)(random);
        server.route("/media/" + item.name + ".mp4", [&mutex, &item](const reelwink::test::TestRequest& q,
                                                                     reelwink::test::TestResponse& r) {
            std::lock_guard lock(mutex);
            const std::string range = q.header("Range");
            item.asked.push_back(range.rfind("bytes=", 0) == 0 ? std::stoll(range.substr(6)) : 0);
            r.patternSize = item.size;
            r.ranges = true;
            r.setHeader("Content-Type", "video/mp4");
            // About 2 MB a second, so that a kill falls while the bytes arrive.
            r.trickleBytes = 32 * 1024;
            r.trickleDelay = std::chrono::milliseconds(15);
        });
    }
    const fs::path out = fs::path(XvfbSandbox()) / "out";
    fs::create_directories(out);
    PrepareProfile(false, out.string());
    const fs::path list = SaveFolder() / "Default.xml";
    {
        fs::create_directories(list.parent_path());
        reelwink::TTreeViewArray rows;
        for (const Item& item : items) {
            rows.push_back(std::make_shared<reelwink::TTreeViewRecord>());
            rows.back()->URL = server.url("/media/" + item.name + ".mp4");
            rows.back()->Name = item.name;
        }
        std::string xml;
        ASSERT_TRUE(reelwink::ArrayToXML(rows, xml));
        std::ofstream(list) << xml;
    }
    // Bytes in each item's temporary file as the kept list names it; -1 once it is done.
    auto onDisk = [&] {
        std::map<std::string, int64_t> sizes;
        reelwink::TTreeViewArray kept;
        if (!reelwink::ReadKeptList(list.string(), reelwink::AllowedTempFolders(), nullptr, kept))
            return sizes;
        for (const auto& row : kept)
            sizes[row->Name] = row->Status == "OK"           ? -1
                               : row->TempFilename.empty() ? 0
                                                           : static_cast<int64_t>(fs::exists(row->TempFilename)
                                                                                      ? fs::file_size(row->TempFilename)
                                                                                      : 0);
        return sizes;
    };
    auto startAndDownloadAll = [&] {
        {
            std::lock_guard lock(mutex);
            for (Item& item : items)
                item.asked.clear();
        }
        Start();
        ASSERT_TRUE(WindowShown());
        // The window has the keyboard; Ctrl+D is Download all.
        ASSERT_TRUE(WaitFor(
            [&] {
                RunProgram({"xdotool", "key", "ctrl+d"});
                // Started: a request came, or the kept list shows every item taken up by the run
                // (an item whose file was whole at the kill ends without asking for anything).
                return WaitFor(
                    [&] {
                        {
                            std::lock_guard lock(mutex);
                            if (std::any_of(items.begin(), items.end(), [](const Item& i) { return !i.asked.empty(); }))
                                return true;
                        }
                        reelwink::TTreeViewArray kept;
                        return reelwink::ReadKeptList(list.string(), reelwink::AllowedTempFolders(), nullptr, kept) &&
                               std::none_of(kept.begin(), kept.end(), [](const auto& row) {
                                   return row->Status.empty() || row->Status == "Terminated";
                               });
                    },
                    3);
            },
            20))
            << "Download all starts the downloads";
    };
    auto checkResumes = [&](const std::string& when) {
        std::lock_guard lock(mutex);
        for (const Item& item : items)
            if (!item.asked.empty() && item.onDisk >= 0) {
                EXPECT_EQ(item.asked.front(), item.onDisk) << item.name << " " << when << ": the bytes already on disk";
            }
    };

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round) + " (kill seed " + std::to_string(seed) + ")");
        startAndDownloadAll();
        if (HasFatalFailure())
            return;
        checkResumes("after kill " + std::to_string(round - 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 1200)(random)));
        const pid_t reelwink = ChildOf(program.Pid);
        ASSERT_GT(reelwink, 0);
        ASSERT_EQ(kill(reelwink, SIGKILL), 0);
        ASSERT_TRUE(WaitFor([&] { return ProgramFinished(program, &status); }, 20));
        const auto sizes = onDisk();
        ASSERT_EQ(sizes.size(), items.size()) << "the kept list has every item";
        // No downloaded byte is left that the kept list does not lead back to.
        reelwink::TTreeViewArray kept;
        ASSERT_TRUE(reelwink::ReadKeptList(list.string(), reelwink::AllowedTempFolders(), nullptr, kept));
        for (const auto& e : fs::directory_iterator(reelwink::GetDefaultTempFolder())) {
            if (!e.is_regular_file() || e.path().extension() != ".tmp" || fs::file_size(e.path()) == 0)
                continue;
            EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const auto& row) {
                std::error_code error;
                return !row->TempFilename.empty() && fs::equivalent(row->TempFilename, e.path(), error);
            })) << e.path() << " holds downloaded bytes that no item names";
        }
        std::lock_guard lock(mutex);
        for (Item& item : items) {
            item.onDisk = sizes.at(item.name);
            std::cout << "  " << item.name << ": " << item.onDisk << " of " << item.size << " bytes at the kill"
                      << std::endl;
        }
    }
    startAndDownloadAll();
    if (HasFatalFailure())
        return;
    checkResumes("after the last kill");
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto sizes = onDisk();
            return sizes.size() == items.size() &&
                   std::all_of(sizes.begin(), sizes.end(), [](const auto& s) { return s.second < 0; });
        },
        120))
        << "every item ends";
    const pid_t reelwink = ChildOf(program.Pid);
    ASSERT_GT(reelwink, 0);
    ASSERT_EQ(kill(reelwink, SIGTERM), 0);
    ended = WaitFor([&] { return ProgramFinished(program, &status); }, 20);
    ASSERT_TRUE(ended);

    std::vector<std::string> expected, entries;
    for (const Item& item : items)
        expected.push_back(item.name + ".mp4");
    for (const auto& e : fs::directory_iterator(out))
        entries.push_back(e.path().filename());
    std::sort(expected.begin(), expected.end());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, expected) << "one file per item and nothing else (kill seed " << seed << ")";
    for (const Item& item : items)
        EXPECT_TRUE(ReadAll(out / (item.name + ".mp4")) == reelwink::test::patternBytes(0, static_cast<size_t>(item.size)))
            << item.name << " is whole";
}

// A run that ends while the quit question is open (its items failed, which would bring up the
// "some items failed" warning) shows nothing: the question keeps the keyboard, and its Yes ends
// the program.
TEST_F(ProgramGuiTest, AQuitAnsweredYesQuitsThoughTheRunEndedWhileTheQuestionWaited)
{
    std::mutex mutex;
    std::condition_variable released;
    bool release = false, asked = false;
    reelwink::test::TestHttpServer server;
    server.fail("/media/bad.mp4", 404, "gone");
    server.route("/media/held.mp4", [&](const reelwink::test::TestRequest&, reelwink::test::TestResponse& r) {
        std::unique_lock lock(mutex);
        asked = true;
        released.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
        r.status = 404;  // the run ends with both items failed
    });
    PrepareProfile(false, (fs::path(XvfbSandbox()) / "out").string());
    const fs::path list = SaveFolder() / "Default.xml";
    {
        fs::create_directories(list.parent_path());
        reelwink::TTreeViewArray rows;
        for (const char* name : {"bad", "held"}) {
            rows.push_back(std::make_shared<reelwink::TTreeViewRecord>());
            rows.back()->URL = server.url(std::string("/media/") + name + ".mp4");
            rows.back()->Name = name;
        }
        std::string xml;
        ASSERT_TRUE(reelwink::ArrayToXML(rows, xml));
        std::ofstream(list) << xml;
    }
    auto releaseHeld = [&] {
        std::lock_guard lock(mutex);
        release = true;
        released.notify_all();
    };
    struct Release {
        std::function<void()> Run;
        ~Release() { Run(); }  // the server's thread never waits past the test
    } releaseAtEnd{releaseHeld};
    Start();
    ASSERT_TRUE(WindowShown());
    ASSERT_TRUE(WaitFor(
        [&] {
            RunProgram({"xdotool", "key", "ctrl+d"});
            return WaitFor([&] { std::lock_guard lock(mutex); return asked; }, 3);
        },
        20))
        << "Download all starts the held download";
    const std::set<std::string> before = VisibleWindows();
    auto opened = [&] {
        std::set<std::string> ids;
        for (const std::string& id : VisibleWindows())
            if (!before.contains(id))
                ids.insert(id);
        return ids;
    };
    EXPECT_EQ(RunProgram({"xdotool", "key", "ctrl+q"}), 0);
    ASSERT_TRUE(WaitFor([&] { return !opened().empty(); }, 10)) << "the quit asks, since a job runs";
    const std::set<std::string> question = opened();

    // The held download fails now, and with it the run ends, as the kept list shows.
    releaseHeld();
    auto heldStatus = [&] {
        reelwink::TTreeViewArray kept;
        if (reelwink::ReadKeptList(list.string(), reelwink::AllowedTempFolders(), nullptr, kept))
            for (const auto& row : kept)
                if (row->Name == "held")
                    return row->Status;
        return std::string();
    };
    ASSERT_TRUE(WaitFor([&] { return heldStatus() == "Error"; }, 20)) << "the run ends: " << heldStatus();
    // A warning would come on the run's end at once, before the list records it.
    EXPECT_EQ(opened(), question) << "the run's end shows nothing while the question waits";
    EXPECT_EQ(RunProgram({"import", "-display", XvfbDisplay(), "-window", "root",
                          std::string(RW_BINARY_DIR) + "/screenshots/program_quit_after_run_end.png"}),
              0);

    EXPECT_EQ(RunProgram({"xdotool", "key", "Return"}), 0);  // Yes
    ended = WaitFor([&] { return ProgramFinished(program, &status); }, 20);
    ASSERT_TRUE(ended) << "Yes ends the program";
    EXPECT_EQ(status, 0);
}

// Closing again while the quit question is open does nothing: the program waits for the answer
// (a No keeps it and its downloads running), and a Yes then ends it with its jobs told to stop,
// so no item is saved as still downloading.
TEST_F(ProgramGuiTest, ASecondQuitWhileTheQuestionIsOpenWaitsForTheAnswer)
{
    std::mutex mutex;
    int requests = 0;
    reelwink::test::TestHttpServer server;
    server.route("/media/held.mp4", [&](const reelwink::test::TestRequest&, reelwink::test::TestResponse& r) {
        std::lock_guard lock(mutex);
        ++requests;
        r.patternSize = 4 << 20;
        r.ranges = true;
        r.setHeader("Content-Type", "video/mp4");
        r.stallAfter = 64 * 1024;  // the download runs until it is stopped
    });
    const fs::path out = fs::path(XvfbSandbox()) / "out";
    fs::create_directories(out);
    PrepareProfile(false, out.string());
    const fs::path list = SaveFolder() / "Default.xml";
    {
        fs::create_directories(list.parent_path());
        auto row = std::make_shared<reelwink::TTreeViewRecord>();
        row->URL = server.url("/media/held.mp4");
        row->Name = "held";
        std::string xml;
        ASSERT_TRUE(reelwink::ArrayToXML({row}, xml));
        std::ofstream(list) << xml;
    }
    Start();
    ASSERT_TRUE(WindowShown());
    ASSERT_TRUE(WaitFor(
        [&] {
            RunProgram({"xdotool", "key", "ctrl+d"});
            return WaitFor([&] { std::lock_guard lock(mutex); return requests > 0; }, 3);
        },
        20))
        << "Download all starts the download";
    const std::set<std::string> before = VisibleWindows();
    auto question = [&] {
        for (const std::string& id : VisibleWindows())
            if (!before.contains(id))
                return id;
        return std::string();
    };
    EXPECT_EQ(RunProgram({"xdotool", "key", "ctrl+q"}), 0);
    ASSERT_TRUE(WaitFor([&] { return !question().empty(); }, 10)) << "the quit asks, since a job runs";
    EXPECT_EQ(RunProgram({"xdotool", "key", "ctrl+q"}), 0);  // closed again while the question is open
    EXPECT_EQ(RunProgram({"import", "-display", XvfbDisplay(), "-window", "root",
                          std::string(RW_BINARY_DIR) + "/screenshots/program_quit_question.png"}),
              0);
    EXPECT_EQ(RunProgram({"xdotool", "key", "Escape"}), 0);  // No
    ASSERT_TRUE(WaitFor([&] { return question().empty() || ProgramFinished(program, &status); }, 10));
    ASSERT_FALSE(ProgramFinished(program, &status)) << "the second close ended the program";
    EXPECT_TRUE(WindowShown()) << "No keeps the program running";

    // Yes: the jobs are told to stop, the list is saved, and the program ends.
    EXPECT_EQ(RunProgram({"xdotool", "key", "ctrl+q"}), 0);
    ASSERT_TRUE(WaitFor([&] { return !question().empty(); }, 10));
    EXPECT_EQ(RunProgram({"xdotool", "key", "Return"}), 0);
    ended = WaitFor([&] { return ProgramFinished(program, &status); }, 20);
    ASSERT_TRUE(ended) << "Yes ends the program";
    EXPECT_EQ(status, 0);
    reelwink::TTreeViewArray saved;
    ASSERT_TRUE(reelwink::XMLToArray(list.string(), saved));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_NE(saved[0]->Status, "Downloading") << "saved after its job was told to stop";
    EXPECT_FALSE(saved[0]->TempFilename.empty()) << "kept for a resume";
}
