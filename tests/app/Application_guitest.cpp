// The program itself under the private Xvfb, with the sandbox's isolated home: it starts and shows
// its main window, a fresh profile gets the shipped catalogue at the first start, and SIGTERM ends
// it as a quit does, with the list saved.
#include "foundation/ListFile.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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
