// The program itself under the private Xvfb, with the sandbox's isolated home: it starts and shows
// its main window, a fresh profile gets the shipped catalogue at the first start, and SIGTERM ends
// it as a quit does, with the list saved.
#include "foundation/ListFile.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <set>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

namespace fs = std::filesystem;

// Polls cond every 50 ms for at most `seconds`.
bool WaitFor(const std::function<bool()>& cond, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The program started by the supervising process of SpawnProgram (its only child).
pid_t ChildOf(pid_t parent)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state;
        long ppid = 0;
        if (stat >> pid >> name >> state >> ppid && ppid == parent)
            return static_cast<pid_t>(std::stol(pid));
    }
    return -1;
}

fs::path ProfileFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    return fs::path(data ? data : "") / "Reelwink Project" / "Reelwink";
}

fs::path SaveFolder() { return ProfileFolder() / "Save"; }

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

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

    void Start()
    {
        program = SpawnProgram({std::string(RW_BINARY_DIR) + "/bin/reelwink"});
        ASSERT_GT(program.Pid, 0);
    }

    // The ids of the visible windows.
    static std::set<std::string> VisibleWindows()
    {
        const std::string file = std::string(RW_BINARY_DIR) + "/screenshots/windows-" + std::to_string(getpid());
        RunProgram({"sh", "-c", "xdotool search --onlyvisible --class . > '" + file + "' 2>/dev/null"});
        std::istringstream in(ReadAll(file));
        std::set<std::string> ids;
        for (std::string id; in >> id;)
            ids.insert(id);
        return ids;
    }

    bool WindowShown()
    {
        return WaitFor([] { return RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^Reelwink$"}) == 0; },
                       20);
    }
};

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

    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later time stamp than the file's
    pid_t reelwink = ChildOf(program.Pid);
    ASSERT_GT(reelwink, 0);
    ASSERT_EQ(kill(reelwink, SIGTERM), 0);
    ended = WaitFor([&] { return ProgramFinished(program, &status); }, 20);
    ASSERT_TRUE(ended) << "SIGTERM ends the program";
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(fs::exists(list));
    EXPECT_GT(fs::last_write_time(list), before) << "the list was written again";
    std::ifstream in(list);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("https://example.org/kept"), std::string::npos) << text;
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
    Start();
    ASSERT_TRUE(WindowShown());
    const std::set<std::string> before = VisibleWindows();

    const std::string said = std::string(RW_BINARY_DIR) + "/screenshots/second-start-" + std::to_string(getpid());
    SpawnedProgram second =
        SpawnProgram({"sh", "-c", "exec '" + std::string(RW_BINARY_DIR) + "/bin/reelwink' 2>'" + said + "'"});
    ASSERT_GT(second.Pid, 0);
    int secondStatus = -1;
    std::string box;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const std::string& id : VisibleWindows())
                if (!before.contains(id))
                    box = id;
            return !box.empty() || ProgramFinished(second, &secondStatus);
        },
        20))
        << "the second start shows a box";
    ASSERT_FALSE(box.empty()) << "the second start ended without a box, status " << secondStatus;
    EXPECT_NE(ReadAll(said).find("Reelwink is already running."), std::string::npos) << ReadAll(said);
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
