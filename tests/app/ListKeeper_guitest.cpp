// The kept list on the real program, driven by keys under openbox, with its Save folder on a small
// file system of its own (a tmpfs in a user and mount namespace): the disk fills while items are
// added and empties again, and a kill then loses nothing; a quit whose list cannot be saved keeps
// the program open; and a quit with nothing changed writes no list.
#include "app/support/OpenboxProgram.h"
#include "foundation/ListFile.h"
#include "foundation/ListJournal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

namespace fs = std::filesystem;

std::shared_ptr<reelwink::TTreeViewRecord> Item(const std::string& URL)
{
    auto item = std::make_shared<reelwink::TTreeViewRecord>();
    item->URL = URL;
    item->Name = "Item";
    return item;
}

std::string Url(const std::string& Name) { return "https://example.org/" + Name; }

class ListKeeperProgramTest : public ProgramUnderOpenboxTest {
protected:
    fs::path seed;   // what the small disk holds at the start
    fs::path out;    // what it held when the program ended
    pid_t shell = -1, reelwink = -1;

    void SetUp() override
    {
        ProgramUnderOpenboxTest::SetUp();
        if (RunProgram({"unshare", "-Urm", "true"}) != 0)
            GTEST_SKIP() << "no user and mount namespaces here";
        seed = fs::path(XvfbSandbox()) / "seed";
        out = fs::path(XvfbSandbox()) / "out-save";
        fs::create_directories(seed);
        fs::create_directories(out);
        fs::create_directories(SaveFolder());
    }

    // The program with its Save folder on a tmpfs of Kilobytes that starts with what seed holds;
    // once it has ended, even by a kill, the tmpfs's files are copied to out.
    void StartOnSmallDisk(int Kilobytes)
    {
        const std::string script = "mount -t tmpfs -o size=" + std::to_string(Kilobytes) +
                                   "k tmpfs \"$1\" && cp -a \"$2\"/. \"$1\"/ && \"$3\"; cp -a \"$1\"/. \"$4\"/";
        Start({"unshare", "-Urm", "sh", "-c", script, "sh", SaveFolder().string(), seed.string(),
               std::string(RW_BINARY_DIR) + "/bin/reelwink", out.string()});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(WaitFor([&] { return (shell = ChildOf(program.Pid)) > 0 && (reelwink = ChildOf(shell)) > 0; }, 10));
    }

    // A file of the small disk, seen from outside its namespace.
    fs::path OnSmallDisk(const std::string& Name) const
    {
        return fs::path("/proc/" + std::to_string(reelwink) + "/root") / SaveFolder().relative_path() / Name;
    }
    std::string Journal() const { return ReadAll(OnSmallDisk(".Default.xml.reelwink-journal")); }

    // Fills the small disk up to its last byte.
    void FillDisk()
    {
        const int fd = ::open(OnSmallDisk("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }
    void FreeDisk() { ASSERT_TRUE(fs::remove(OnSmallDisk("filler"))); }

    // Adds an item as a user does: Ctrl+N, the address typed, Return.
    void AddByKeys(const std::string& URL)
    {
        const std::set<std::string> before = ShownWindows();
        ASSERT_TRUE(Key("ctrl+n"));
        const std::string sheet = WindowOpened(before);
        ASSERT_FALSE(sheet.empty()) << "Ctrl+N opens the add-link sheet";
        ASSERT_EQ(RunProgram({"xdotool", "type", "--delay", "10", URL}), 0);
        ASSERT_TRUE(Key("Return"));
        ASSERT_TRUE(WindowClosed(sheet)) << "Return adds the address";
    }

    // A message shown over the window since Before: its window, or "" after the bound.
    static std::string MessageShown(const std::set<std::string>& Before, double Seconds = 10)
    {
        return WindowOpened(Before, Seconds);
    }
    // Return answers the message.
    static void Answer(const std::string& Box)
    {
        ASSERT_TRUE(Key("Return"));
        ASSERT_TRUE(WindowClosed(Box));
    }

    bool Ended(int& Status) { return WaitFor([&] { return ProgramFinished(program, &Status); }, 20); }

    // Ends the program by SIGTERM, whose quit writes the list it has: the addresses in List then.
    std::vector<std::string> QuitBySignal(const fs::path& List)
    {
        std::vector<std::string> urls;
        int status = 0;
        if (kill(ChildOf(program.Pid), SIGTERM) != 0 || !Ended(status)) {
            ADD_FAILURE() << "SIGTERM ends the program";
            return urls;
        }
        program = {};
        reelwink::TTreeViewArray read;
        EXPECT_TRUE(reelwink::XMLToArray(List.string(), read));
        for (const auto& item : read)
            urls.push_back(item->URL);
        return urls;
    }

    // The list the next start reads from what the small disk held, and what became of its journal.
    std::vector<std::string> ReadBack(reelwink::TJournalOutcome& Outcome) const
    {
        reelwink::TTreeViewArray items;
        reelwink::TKeptListState state;
        std::vector<std::string> urls;
        if (reelwink::ReadKeptList((out / "Default.xml").string(), {}, nullptr, items, nullptr, &state))
            for (const auto& item : items) urls.push_back(item->URL);
        Outcome = state.Journal;
        return urls;
    }
};

// List of 50 items whose journal is near the end of its first page; add A1, fill the disk, add
// B1 to B10 (one of them meets the full disk part-way), free the disk, add C1 to C3, kill -9:
// the next start has every item, the user was told once, and the journal never held part of a
// line.
TEST_F(ListKeeperProgramTest, ItemsAddedWhileTheDiskIsFullSurviveAKillOnceItHasRoomAgain)
{
    reelwink::TTreeViewArray rows;
    for (int i = 0; i < 50; ++i)
        rows.push_back(Item(Url("L" + std::to_string(i))));
    const std::string file = reelwink::ListFileText(rows, reelwink::KeptListMark("seed", 0));
    std::ofstream(seed / "Default.xml", std::ios::binary) << file;
    // A journal of the earlier run close to 4 KB: the lines added now reach the end of its page.
    std::string journal = reelwink::JournalListLine("seed", 0, file);
    for (uint64_t s = 1; journal.size() < 3600; ++s)
        journal += reelwink::JournalLine("seed", s, reelwink::TJournalChange::Set, 0, 0, rows[0].get());
    std::ofstream(seed / ".Default.xml.reelwink-journal", std::ios::binary) << journal;
    std::vector<std::string> expected;
    for (const auto& row : rows)
        expected.push_back(row->URL);

    StartOnSmallDisk(64);
    ASSERT_FALSE(HasFatalFailure());
    AddByKeys(Url("A1"));
    expected.push_back(Url("A1"));
    ASSERT_TRUE(WaitFor([&] { return Journal().find(Url("A1")) != std::string::npos; }, 10));
    FillDisk();
    std::string box;
    for (int b = 1; b <= 10; ++b) {
        const std::string url = Url("B" + std::to_string(b));
        const std::set<std::string> before = ShownWindows();
        AddByKeys(url);
        ASSERT_FALSE(HasFatalFailure());
        expected.push_back(url);
        if (!box.empty())
            continue;
        // Written, or the user is told that it cannot be.
        ASSERT_TRUE(WaitFor(
            [&] {
                if (Journal().find(url) != std::string::npos)
                    return true;
                for (const std::string& id : ShownWindows())
                    if (!before.contains(id))
                        box = id;
                return !box.empty();
            },
            10))
            << url;
        if (!box.empty()) {
            CaptureScreen(0, 0, 1024, 768, std::string(RW_BINARY_DIR) + "/screenshots/list_not_kept.png");
            Answer(box);
            ASSERT_FALSE(HasFatalFailure());
        }
    }
    ASSERT_FALSE(box.empty()) << "the user is told that changes cannot be kept";
    const std::string full = Journal();
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(full.back(), '\n') << "no part of a line stays in the journal";
    EXPECT_EQ(full.find(Url("B10")), std::string::npos) << "the disk was full";

    FreeDisk();
    const std::set<std::string> calm = ShownWindows();
    for (int c = 1; c <= 3; ++c) {
        AddByKeys(Url("C" + std::to_string(c)));
        expected.push_back(Url("C" + std::to_string(c)));
    }
    ASSERT_TRUE(WaitFor([&] { return Journal().find(Url("C3")) != std::string::npos; }, 10));
    EXPECT_NE(Journal().find(Url("B10")), std::string::npos) << "what waited is written first";
    EXPECT_EQ(ShownWindows(), calm) << "told once";

    ASSERT_EQ(kill(reelwink, SIGKILL), 0);
    int status = 0;
    ASSERT_TRUE(Ended(status));
    reelwink::TJournalOutcome outcome{};
    EXPECT_EQ(ReadBack(outcome), expected);
    EXPECT_EQ(outcome, reelwink::TJournalOutcome::Applied) << "the whole journal applies";
}

// Disk full, add H1, Ctrl+Q: the message says the list cannot be saved and nothing is lost, and
// after OK the program is still there; with room again, Ctrl+Q saves every item and ends it.
TEST_F(ListKeeperProgramTest, AQuitWhoseListCannotBeSavedLeavesTheProgramOpen)
{
    reelwink::TTreeViewArray rows;
    for (int i = 0; i < 5; ++i)
        rows.push_back(Item(Url("L" + std::to_string(i))));
    std::ofstream(seed / "Default.xml", std::ios::binary)
        << reelwink::ListFileText(rows, reelwink::KeptListMark("seed", 0));
    StartOnSmallDisk(64);
    ASSERT_FALSE(HasFatalFailure());
    AddByKeys(Url("A1"));
    ASSERT_TRUE(WaitFor([&] { return Journal().find(Url("A1")) != std::string::npos; }, 10));
    FillDisk();
    AddByKeys(Url("H1"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor([&] { return Journal().find(Url("H1")) != std::string::npos; }, 10))
        << "the journal's page still had room";

    std::set<std::string> before = ShownWindows();
    ASSERT_TRUE(Key("ctrl+q"));
    const std::string box = MessageShown(before);
    ASSERT_FALSE(box.empty()) << "the list cannot be saved: a message";
    CaptureScreen(0, 0, 1024, 768, std::string(RW_BINARY_DIR) + "/screenshots/quit_list_not_saved.png");
    Answer(box);
    ASSERT_FALSE(HasFatalFailure());
    // Still there: it answers the next key.
    before = ShownWindows();
    ASSERT_TRUE(Key("ctrl+n"));
    const std::string sheet = WindowOpened(before);
    ASSERT_FALSE(sheet.empty()) << "the program stays open after OK";
    ASSERT_TRUE(Key("Escape"));
    ASSERT_TRUE(WindowClosed(sheet));

    FreeDisk();
    ASSERT_TRUE(Key("ctrl+q"));
    int status = -1;
    ASSERT_TRUE(Ended(status)) << "with room again the quit ends the program";
    reelwink::TJournalOutcome outcome{};
    std::vector<std::string> expected;
    for (const auto& row : rows)
        expected.push_back(row->URL);
    expected.push_back(Url("A1"));
    expected.push_back(Url("H1"));
    EXPECT_EQ(ReadBack(outcome), expected);
    EXPECT_FALSE(fs::exists(out / ".Default.xml.reelwink-journal")) << "the list holds it all";
}

// A Save folder that turned read-only before the first change: the start says once that changes
// cannot be kept, and the first change once it is writable again keeps the whole list. A link
// in the journal's place is set aside as it is, never followed, and the start says where.
TEST_F(ListKeeperProgramTest, AStartThatCannotKeepTheListSaysSoAndTheNextChangeKeepsIt)
{
    std::ofstream(seed / "Default.xml", std::ios::binary)
        << reelwink::ListFileText({Item(Url("L0"))}, reelwink::KeptListMark("seed", 0));
    const fs::path target = fs::path(XvfbSandbox()) / "not-a-journal";
    std::ofstream(target) << "keep me";
    fs::create_symlink(target, seed / ".Default.xml.reelwink-journal");
    // Read-only once the files are in place: nothing can be set aside or written there.
    const std::string script = "mount -t tmpfs -o size=64k tmpfs \"$1\" && cp -a \"$2\"/. \"$1\"/ && "
                               "mount -o remount,ro tmpfs \"$1\" && \"$3\"; cp -a \"$1\"/. \"$4\"/";
    Start({"unshare", "-Urm", "sh", "-c", script, "sh", SaveFolder().string(), seed.string(),
           std::string(RW_BINARY_DIR) + "/bin/reelwink", out.string()});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor([&] { return (shell = ChildOf(program.Pid)) > 0 && (reelwink = ChildOf(shell)) > 0; }, 10));
    const std::string box = MessageShown({main});
    ASSERT_FALSE(box.empty()) << "the start says that changes cannot be kept";
    CaptureScreen(0, 0, 1024, 768, std::string(RW_BINARY_DIR) + "/screenshots/list_not_kept_at_start.png");
    Answer(box);
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_EQ(RunProgram({"nsenter", "-t", std::to_string(reelwink), "-U", "-m", "--preserve-credentials", "mount",
                          "-o", "remount,rw", SaveFolder().string()}),
              0);
    std::set<std::string> before = ShownWindows();
    AddByKeys(Url("A1"));
    ASSERT_FALSE(HasFatalFailure());
    const std::string aside = MessageShown(before);
    ASSERT_FALSE(aside.empty()) << "the start's retry set the link aside and says where";
    CaptureScreen(0, 0, 1024, 768, std::string(RW_BINARY_DIR) + "/screenshots/journal_set_aside.png");
    Answer(aside);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor([&] { return ReadAll(OnSmallDisk("Default.xml")).find(Url("A1")) != std::string::npos; }, 10))
        << "the whole list is kept, A1 in it";
    ASSERT_EQ(kill(reelwink, SIGKILL), 0);
    int status = 0;
    ASSERT_TRUE(Ended(status));
    reelwink::TJournalOutcome outcome{};
    const std::vector<std::string> read = ReadBack(outcome);
    ASSERT_GE(read.size(), 2u);
    EXPECT_EQ(read[0], Url("L0"));
    EXPECT_EQ(read[1], Url("A1"));
    EXPECT_EQ(ReadAll(target), "keep me") << "the link was not followed";
    int links = 0;
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().filename().string().starts_with("Default.unapplied-") && fs::is_symlink(e.symlink_status()))
            ++links;
    EXPECT_EQ(links, 1) << "the link itself was set aside";
}

// List L0 to L4; while the program runs, L0's row is taken out of Default.xml, by sed -i (a new
// file renamed over it) or by an editor that writes the file in place; in the program L2 is
// selected and deleted; kill -9. The next start applies no change meant for the list as it was
// to the edited one: it has L1 to L4, keeps the journal aside and says where.
TEST_F(ListKeeperProgramTest, AListEditedOutsideNeverGetsAnotherListsChangesAfterAKill)
{
    for (const bool rename : {true, false}) {
        SCOPED_TRACE(rename ? "sed -i" : "written in place");
        for (const auto& e : fs::directory_iterator(SaveFolder()))
            fs::remove(e.path());
        reelwink::TTreeViewArray rows;
        for (int i = 0; i < 5; ++i)
            rows.push_back(Item(Url("L" + std::to_string(i) + ".mp4")));
        const fs::path list = SaveFolder() / "Default.xml";
        std::ofstream(list, std::ios::binary) << reelwink::ListFileText(rows, reelwink::KeptListMark("seed", 0));
        Start();
        ASSERT_FALSE(HasFatalFailure());
        reelwink = ChildOf(program.Pid);

        std::string text = ReadAll(list);
        const size_t row = text.find("<row Link=\"" + Url("L0.mp4"));
        ASSERT_NE(row, std::string::npos);
        text.erase(row, text.find("<row", row + 1) - row);
        if (rename) {
            std::ofstream(SaveFolder() / "sedXyZ123", std::ios::binary) << text;
            fs::rename(SaveFolder() / "sedXyZ123", list);
        } else {
            std::ofstream(list, std::ios::binary | std::ios::trunc) << text;
        }
        // The grid has the keyboard: the third row, then Delete.
        for (const char* key : {"Down", "Down", "Down", "Delete"})
            ASSERT_TRUE(Key(key));
        const fs::path journal = SaveFolder() / ".Default.xml.reelwink-journal";
        ASSERT_TRUE(WaitFor([&] { return ReadAll(journal).find("<del ") != std::string::npos; }, 10))
            << "the deletion is in the journal";
        ASSERT_NE(ReadAll(journal).find("i=\"2\""), std::string::npos) << ReadAll(journal);
        ASSERT_EQ(kill(reelwink, SIGKILL), 0);
        int status = 0;
        ASSERT_TRUE(Ended(status));

        Start();
        ASSERT_FALSE(HasFatalFailure());
        const std::string box = MessageShown({main});
        ASSERT_FALSE(box.empty()) << "the start says the journal was set aside";
        Answer(box);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(QuitBySignal(list), (std::vector<std::string>{Url("L1.mp4"), Url("L2.mp4"), Url("L3.mp4"), Url("L4.mp4")}))
            << "the list as it was edited: L3 is not deleted in L2's place";
        int aside = 0;
        for (const auto& e : fs::directory_iterator(SaveFolder()))
            if (e.path().filename().string().starts_with("Default.unapplied-") &&
                ReadAll(e.path()).find("<del ") != std::string::npos)
                ++aside;
        EXPECT_EQ(aside, 1) << "the journal is kept whole beside the list";
    }
}

// Open List of a list of 100,000 items, killed at a random moment while its items go to disk: the
// next start has the list as it was before, or with every opened item, never a part.
TEST_F(ListKeeperProgramTest, AKillWhileAListOpensKeepsAllOfItOrNone)
{
    const char* fixed = std::getenv("REELWINK_KILL_SEED");
    const unsigned seedNumber = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    std::cout << "kill seed: " << seedNumber << " (REELWINK_KILL_SEED=" << seedNumber << " repeats this run)"
              << std::endl;
    std::mt19937 random(seedNumber);
    reelwink::TTreeViewArray rows;
    for (int i = 0; i < 100000; ++i)
        rows.push_back(Item(Url("big-" + std::to_string(i))));
    fs::create_directories(SaveFolder());
    const fs::path big = SaveFolder() / "big.xml";  // where the open panel starts
    ASSERT_TRUE(reelwink::SaveListFile(big.string(), rows));
    const fs::path list = SaveFolder() / "Default.xml";
    const fs::path journal = SaveFolder() / ".Default.xml.reelwink-journal";
    std::map<size_t, int> outcomes;
    for (int round = 0; round < 4; ++round) {
        fs::remove(journal);
        std::ofstream(list, std::ios::binary | std::ios::trunc)
            << reelwink::ListFileText({Item(Url("first"))}, reelwink::KeptListMark("seed", 0));
        Start();
        ASSERT_FALSE(HasFatalFailure());
        const std::set<std::string> before = ShownWindows();
        ASSERT_TRUE(Key("ctrl+o"));
        const std::string panel = WindowOpened(before);
        ASSERT_FALSE(panel.empty()) << "Ctrl+O opens the open panel";
        ASSERT_EQ(RunProgram({"xdotool", "type", "--delay", "10", "big.xml"}), 0);
        ASSERT_TRUE(Key("Return"));
        // A kill at a random moment from when the opened items start going to disk.
        ASSERT_TRUE(WaitFor([&] { return fs::exists(journal) && fs::file_size(journal) > 1000; }, 60));
        const int ms = std::uniform_int_distribution<int>(0, 150)(random);
        const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < at) {
        }
        ASSERT_EQ(kill(ChildOf(program.Pid), SIGKILL), 0);
        int status = 0;
        ASSERT_TRUE(Ended(status));
        // The next start, ended by SIGTERM: its quit writes the list it had.
        Start();
        ASSERT_FALSE(HasFatalFailure());
        const size_t count = QuitBySignal(list).size();
        SCOPED_TRACE("killed " + std::to_string(ms) + " ms after the items started going to disk");
        ASSERT_TRUE(count == 1 || count == 100001) << count << " items";
        ++outcomes[count];
    }
    std::cout << outcomes[1] << " rounds kept none of the opened items, " << outcomes[100001] << " kept all"
              << std::endl;
}

// A quit with nothing changed since the start writes no list: the bytes the program wrote to
// storage (its /proc/PID/io, gathered by its parent once it has ended) stay far below the list's
// size, where a quit after one change writes the list whole.
TEST_F(ListKeeperProgramTest, AQuitWithNothingChangedWritesNoList)
{
    reelwink::TTreeViewArray rows;
    for (int i = 0; i < 20000; ++i)
        rows.push_back(Item(Url("video-" + std::to_string(i))));
    const fs::path list = SaveFolder() / "Default.xml";
    const std::string file = reelwink::ListFileText(rows, reelwink::KeptListMark("seed", 0));
    // The shell stays as the program's parent once the program has ended: its own counts then
    // hold the program's.
    const auto run = [&](bool Change) -> long long {
        std::ofstream(list, std::ios::binary | std::ios::trunc) << file;
        Start({"sh", "-c", "\"$1\"; exec sleep 60", "sh", std::string(RW_BINARY_DIR) + "/bin/reelwink"});
        if (HasFatalFailure())
            return -1;
        shell = ChildOf(program.Pid);
        if (Change)
            AddByKeys(Url("one more"));
        if (HasFatalFailure() || !Key("ctrl+q"))
            return -1;
        long long written = -1;
        WaitFor(
            [&] {
                // The shell has become sleep: the program has ended and been reaped.
                if (ReadAll("/proc/" + std::to_string(shell) + "/comm") != "sleep\n")
                    return false;
                const std::string io = ReadAll("/proc/" + std::to_string(shell) + "/io");
                const size_t at = io.find("\nwrite_bytes: ");
                written = at == std::string::npos ? -1 : std::stoll(io.substr(at + 14));
                return true;
            },
            30);
        kill(shell, SIGKILL);
        int status = 0;
        WaitFor([&] { return ProgramFinished(program, &status); }, 10);
        program = {};
        return written;
    };
    const long long changed = run(true);
    ASSERT_FALSE(HasFatalFailure());
    if (changed < static_cast<long long>(file.size()))
        GTEST_SKIP() << "this file system does not count the bytes written (" << changed << ")";
    const long long idle = run(false);
    ASSERT_FALSE(HasFatalFailure());
    std::cout << "written by a run with one change: " << changed << " bytes, by an idle run: " << idle
              << " bytes; the list: " << file.size() << " bytes" << std::endl;
    EXPECT_GE(idle, 0);
    EXPECT_LT(idle, static_cast<long long>(file.size()) / 4) << "the idle quit wrote the list";
}

}  // namespace
