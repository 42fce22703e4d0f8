// The kept list: a process that changes its list and is killed at a random moment leaves on
// disk exactly the list as it stood after its last change (or during it), whatever compactions
// its keeper's thread was doing; and keeping a list costs a few times the list's size in data
// written, not a whole list per change.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "app/core/CoreText.h"
#include "app/core/ListKeeper.h"
#include "foundation/FileUtils.h"
#include "support/FileSizeLimit.h"
#include "support/ScratchHome.h"

namespace reelwink::test {
namespace {

std::shared_ptr<TTreeViewRecord> NewItem(int Id, int Step)
{
    auto item = std::make_shared<TTreeViewRecord>();
    item->URL = "http://videos.test/" + std::to_string(Id);
    item->Name = "Video " + std::to_string(Id);
    item->Status = "step " + std::to_string(Step);
    item->TempFilename = "/nowhere/" + std::to_string(Step) + ".tmp";  // not kept by the reader
    return item;
}

// One change of the list, drawn from Random; the keeper (when given) records it.
void Step(std::mt19937& Random, int StepNumber, int& NextId, TTreeViewArray& List, TListKeeper* Keeper)
{
    const int count = static_cast<int>(List.size());
    const int kind = std::uniform_int_distribution<int>(0, 9)(Random);
    if (kind < 7 && count > 0) {
        const int i = std::uniform_int_distribution<int>(0, count - 1)(Random);
        List[static_cast<size_t>(i)] = NewItem(NextId++, StepNumber);
        if (Keeper) Keeper->Set(i, *List[static_cast<size_t>(i)]);
    } else if (kind < 8 || count < 2) {
        const int i = std::uniform_int_distribution<int>(0, count)(Random);
        List.insert(List.begin() + i, NewItem(NextId++, StepNumber));
        if (Keeper) Keeper->Add(i, *List[static_cast<size_t>(i)]);
    } else if (kind < 9) {
        const int i = std::uniform_int_distribution<int>(0, count - 1)(Random);
        List.erase(List.begin() + i);
        if (Keeper) Keeper->Delete(i);
    } else {
        const int from = std::uniform_int_distribution<int>(0, count - 1)(Random);
        const int to = std::uniform_int_distribution<int>(0, count - 1)(Random);
        auto item = List[static_cast<size_t>(from)];
        List.erase(List.begin() + from);
        List.insert(List.begin() + to, item);
        if (Keeper) Keeper->Move(from, to);
    }
    if (Keeper && Keeper->CompactionDue()) Keeper->Compact(List);
}

std::vector<std::string> Texts(const TTreeViewArray& List)
{
    std::vector<std::string> out;
    for (const auto& item : List) out.push_back(item->URL + " " + item->Status);
    return out;
}

TTreeViewArray Start(int& NextId)
{
    TTreeViewArray list;
    for (; NextId < 200; ++NextId) list.push_back(NewItem(NextId, 0));
    return list;
}

// The draw of a test's random kills: REELWINK_KILL_SEED repeats a run.
std::mt19937 KillDraw()
{
    const char* fixed = std::getenv("REELWINK_KILL_SEED");
    const unsigned seed = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    std::cout << "kill seed: " << seed << " (REELWINK_KILL_SEED=" << seed << " repeats this run)" << std::endl;
    return std::mt19937(seed);
}

// Where a forked child publishes the last step it has done.
std::atomic<int>* SharedStep()
{
    void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return shared == MAP_FAILED ? nullptr : new (shared) std::atomic<int>(-1);
}

// Kills Child once it has published a step and Ms have passed; the last step it published.
int KillAfter(pid_t Child, const std::atomic<int>& Published, int Ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (Published.load() == -1 || std::chrono::steady_clock::now() < until) {
        if (waitpid(Child, nullptr, WNOHANG) != 0) {
            ADD_FAILURE() << "the keeping process ended by itself";
            break;
        }
        std::this_thread::yield();
    }
    kill(Child, SIGKILL);
    waitpid(Child, nullptr, 0);
    return Published.load();
}

// Read is Model after steps 1 to Last drawn from Seed, or in the middle of step Last + 1.
::testing::AssertionResult IsListAsItLastWas(const TTreeViewArray& Read, TTreeViewArray Model, unsigned Seed,
                                             int NextId, int Last)
{
    std::mt19937 random(Seed);
    for (int step = 1; step <= Last; ++step) Step(random, step, NextId, Model, nullptr);
    const std::vector<std::string> done = Texts(Model);
    Step(random, Last + 1, NextId, Model, nullptr);
    const std::vector<std::string> got = Texts(Read);
    if (got == done || got == Texts(Model)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the list as it was after step " << Last << " (or " << Last + 1
                                         << "); read " << got.size() << " items, expected " << done.size();
}

TEST(ListKeeper, AKillAtAnyMomentLeavesTheListAsItLastWas)
{
    std::mt19937 draw = KillDraw();
    std::atomic<int>* published = SharedStep();
    ASSERT_NE(published, nullptr);
    int compactedRounds = 0;
    for (int round = 0; round < 12; ++round) {
        ScratchHome home;
        const std::string list = home.Path("Default.xml");
        const unsigned roundSeed = draw();
        published->store(-1);
        const pid_t child = fork();
        if (child == 0) {
            std::mt19937 random(roundSeed);
            int nextId = 0;
            TTreeViewArray items = Start(nextId);
            TListKeeper keeper(list);
            if (!keeper.Start(items)) _exit(1);
            published->store(0);
            for (int step = 1;; ++step) {
                Step(random, step, nextId, items, &keeper);
                published->store(step);
            }
        }
        // Long enough for the keeper's thread to compact a few times in most rounds.
        const int last = KillAfter(child, *published, std::uniform_int_distribution<int>(5, 120)(draw));
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after step " + std::to_string(last));

        TTreeViewArray read;
        ASSERT_TRUE(ReadKeptList(list, {}, nullptr, read));
        int nextId = 0;
        TTreeViewArray model = Start(nextId);
        EXPECT_TRUE(IsListAsItLastWas(read, model, roundSeed, nextId, last));
        for (const auto& item : read) EXPECT_EQ(item->TempFilename, "") << "the reader's rules apply to the journal";
        for (const std::string& name : GetFilesListInFolder(home.Root() + "/"))
            if (name.find(".reelwink-save-") != std::string::npos) ++compactedRounds;
        if (HasFailure()) break;
    }
    munmap(published, sizeof(std::atomic<int>));
    std::cout << compactedRounds << " rounds were killed while a list file was being written" << std::endl;
}

struct FileIdentity {
    ino_t inode = 0;
    int64_t size = -1;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity Identity(const std::string& Path)
{
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) return {};
    return {st.st_ino, st.st_size};
}

// Each start goes on keeping the list its predecessor left, killed or not: the list file stays,
// the journal goes on after its last whole line (a line cut by the kill goes), and a kill of any
// of these runs at any moment still leaves the list as it last was.
TEST(ListKeeper, RunAfterKilledRunKeepsOnTheListWithoutWritingItAgain)
{
    std::mt19937 draw = KillDraw();
    std::atomic<int>* published = SharedStep();
    ASSERT_NE(published, nullptr);
    ScratchHome home;
    const std::string list = home.Path("Default.xml");
    int firstId = 0;
    TTreeViewArray model = Start(firstId);
    {
        TListKeeper first(list);
        ASSERT_TRUE(first.Start(model));
        ASSERT_TRUE(first.Finish(model));
    }
    for (int run = 1; run <= 10; ++run) {
        const unsigned runSeed = draw();
        published->store(-1);
        const pid_t child = fork();
        if (child == 0) {
            TTreeViewArray items;
            TKeptListState state;
            if (!ReadKeptList(list, {}, nullptr, items, nullptr, &state)) _exit(1);
            TListKeeper keeper(list);
            if (!keeper.Start(items, nullptr, &state)) _exit(1);
            published->store(keeper.KeptOn() && keeper.BytesWritten() == 0 ? 0 : -2);
            std::mt19937 random(runSeed);
            int nextId = run * 1'000'000;
            for (int step = 1;; ++step) {
                Step(random, step, nextId, items, &keeper);
                published->store(step);
            }
        }
        const int last = KillAfter(child, *published, std::uniform_int_distribution<int>(1, 60)(draw));
        SCOPED_TRACE("run " + std::to_string(run) + ", killed after step " + std::to_string(last));
        ASSERT_NE(last, -2) << "the start wrote the list although it had just been read";

        TTreeViewArray read;
        ASSERT_TRUE(ReadKeptList(list, {}, nullptr, read));
        ASSERT_TRUE(IsListAsItLastWas(read, model, runSeed, run * 1'000'000, last));
        model = read;  // what the next run starts from
    }
    munmap(published, sizeof(std::atomic<int>));
}

// A start on the list as read writes nothing of it; a list or journal that changed after its
// reading is written whole, as at a first start.
TEST(ListKeeper, AStartOnTheListAsReadWritesNothing)
{
    ScratchHome home;
    const std::string list = home.Path("Default.xml");
    int nextId = 0;
    TTreeViewArray items = Start(nextId);
    {
        TListKeeper keeper(list);
        ASSERT_TRUE(keeper.Start(items));
        items[3] = NewItem(nextId++, 1);
        keeper.Set(3, *items[3]);
        ASSERT_TRUE(keeper.Sync());
    }  // no Finish: as a kill leaves it, the change only in the journal
    // A power cut in the middle of appending a line.
    {
        const std::string journal = ReadTextFile(ListJournalPath(list)).value_or("");
        ASSERT_FALSE(journal.empty());
        const std::string line = JournalLine("T", 99, TJournalChange::Delete, 0, 0, nullptr);
        ASSERT_TRUE(WriteTextFile(ListJournalPath(list), journal + line.substr(0, line.size() / 2)));
    }
    const FileIdentity before = Identity(list);
    TTreeViewArray read;
    TKeptListState state;
    ASSERT_TRUE(ReadKeptList(list, {}, nullptr, read, nullptr, &state));
    EXPECT_EQ(Texts(read), Texts(items));
    {
        TListKeeper keeper(list);
        ASSERT_TRUE(keeper.Start(read, nullptr, &state));
        EXPECT_TRUE(keeper.KeptOn());
        EXPECT_EQ(keeper.BytesWritten(), 0u);
        EXPECT_EQ(Identity(list), before) << "the list file is not written again";
        read[5] = NewItem(nextId++, 2);
        keeper.Set(5, *read[5]);
        ASSERT_TRUE(keeper.Sync());
        EXPECT_LT(keeper.BytesWritten(), 1024u);
    }
    TTreeViewArray again;
    ASSERT_TRUE(ReadKeptList(list, {}, nullptr, again, nullptr, &state));
    EXPECT_EQ(Texts(again), Texts(read)) << "the line after the cut one is read: the cut one went";

    // Someone put another list in its place after the reading: that one is not the list kept on.
    const std::string other = home.Put("other.xml", ListFileText({NewItem(9999, 0)}, "someone:1"));
    ASSERT_EQ(::rename(other.c_str(), list.c_str()), 0);
    TListKeeper keeper(list);
    ASSERT_TRUE(keeper.Start(again, nullptr, &state));
    EXPECT_FALSE(keeper.KeptOn());
    ASSERT_TRUE(keeper.Finish(again));
    TTreeViewArray last;
    ASSERT_TRUE(ReadKeptList(list, {}, nullptr, last));
    EXPECT_EQ(Texts(last), Texts(again));
}

TEST(ListKeeper, ListDataWrittenStaysWithinAFewTimesTheFinalList)
{
    for (const int count : {100, 1000, 3000}) {
        ScratchHome home;
        TTreeViewArray items;
        for (int i = 0; i < count; ++i) {
            items.push_back(std::make_shared<TTreeViewRecord>());
            items.back()->URL = "http://videos.test/watch?v=" + std::to_string(i);
            items.back()->Name = "Unknown";
        }
        TListKeeper keeper(home.Path("fetch-list.xml"));
        ASSERT_TRUE(keeper.Start(items));
        // What a download goes through: a temporary file, then its status and result.
        for (int i = 0; i < count; ++i) {
            TTreeViewRecord& item = *items[static_cast<size_t>(i)];
            item.TempFilename = "/tmp/reelwink/" + std::to_string(i) + ".tmp";
            keeper.Set(i, item);
            item.Status = "OK";
            item.IsDownloaded = true;
            item.FileSize = 1024;
            item.Progress = 100;
            item.Filename = "/home/u/Videos/Video " + std::to_string(i) + ".mp4";
            keeper.Set(i, item);
            if (keeper.CompactionDue()) keeper.Compact(items);
        }
        ASSERT_TRUE(keeper.Finish(items));
        const uint64_t final = static_cast<uint64_t>(GetFileSize(home.Path("fetch-list.xml")));
        EXPECT_LT(keeper.BytesWritten(), 10 * final) << count << " items";
        EXPECT_FALSE(PathExists(ListJournalPath(home.Path("fetch-list.xml")))) << "a clean end leaves the list alone";
    }
}

// A save whose text is the one last written whole is left out (a run with nothing to do ends
// without writing its list twice), but only while the file is still the one written: a list
// someone put in its place is written over with the kept one, never taken for it.
TEST(ListKeeper, ASaveWritesTheListOnlyWhenTheFileDoesNotHoldItAlready)
{
    ScratchHome home;
    const std::string list = home.Path("fetch-list.xml");
    int nextId = 0;
    TTreeViewArray items = Start(nextId);
    TListKeeper keeper(list);
    ASSERT_TRUE(keeper.Start(items));
    const FileIdentity started = Identity(list);

    ASSERT_TRUE(keeper.SaveNow(items));
    EXPECT_EQ(Identity(list), started) << "nothing changed: the file written at the start stays";

    items[3] = NewItem(nextId++, 1);
    keeper.Set(3, *items[3]);
    ASSERT_TRUE(keeper.SaveNow(items));
    const FileIdentity changed = Identity(list);
    EXPECT_NE(changed.inode, started.inode) << "a change is written";

    // Another file takes the list's place (a list saved over it from elsewhere, a restored copy).
    const std::string other = home.Put("other.xml", "<?xml version=\"1.0\"?><Data/>");
    ASSERT_EQ(::rename(other.c_str(), list.c_str()), 0);
    ASSERT_TRUE(keeper.Finish(items));
    TTreeViewArray read;
    ASSERT_TRUE(ReadKeptList(list, {}, nullptr, read));
    EXPECT_EQ(Texts(read), Texts(items));
    EXPECT_FALSE(PathExists(ListJournalPath(list)));
}

TEST(ListKeeper, TheListAndItsJournalAreForTheirOwnerAlone)
{
    // Left readable by everyone by an older run: the addresses in them may name users.
    ScratchHome home;
    const std::string list = home.Put("Default.xml", "<?xml version=\"1.0\"?><Data/>");
    const std::string journal = home.Put(".Default.xml.reelwink-journal", "");
    ASSERT_EQ(ListJournalPath(list), journal);
    ASSERT_EQ(::chmod(list.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(journal.c_str(), 0644), 0);
    const auto mode = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
    };
    int nextId = 0;
    TTreeViewArray items = Start(nextId);
    TListKeeper keeper(list);
    ASSERT_TRUE(keeper.Start(items));
    EXPECT_EQ(mode(list), 0600u);
    EXPECT_EQ(mode(journal), 0600u);
    items[0] = NewItem(nextId++, 1);
    keeper.Set(0, *items[0]);
    ASSERT_TRUE(keeper.SaveNow(items));
    EXPECT_EQ(mode(list), 0600u);
}

std::shared_ptr<TTreeViewRecord> Named(const std::string& Name)
{
    auto item = std::make_shared<TTreeViewRecord>();
    item->URL = "http://videos.test/" + Name;
    item->Name = Name;
    return item;
}

// The disk fills while items are added, and empties again: no change is lost, whether the
// next change or the keeper's own retry writes what waited; the journal never holds part of a
// line; the keeper says once that changes wait, and says it again only after writing worked.
TEST(ListKeeper, ChangesMadeWhileTheDiskIsFullAreWrittenOnceItTakesThemAgain)
{
    for (const bool byRetry : {false, true}) {
        SCOPED_TRACE(byRetry ? "written by the keeper's retry" : "written by the next change");
        ScratchHome home;
        const std::string list = home.Path("Default.xml");
        int nextId = 0;
        TTreeViewArray items = Start(nextId);
        TListKeeper keeper(list);
        std::vector<std::string> told;
        keeper.OnFailure = [&](const std::string& why) { told.push_back(why); };
        ASSERT_TRUE(keeper.Start(items));
        items.push_back(Named("A1"));
        keeper.Add(static_cast<int>(items.size()) - 1, *items.back());
        ASSERT_TRUE(keeper.Sync());
        const int64_t full = GetFileSize(ListJournalPath(list)) + 300;  // room for a line or two
        {
            FileSizeLimit disk(static_cast<uint64_t>(full));
            for (int b = 1; b <= 40; ++b) {
                items.push_back(Named("B" + std::to_string(b)));
                keeper.Add(static_cast<int>(items.size()) - 1, *items.back());
            }
            EXPECT_NE(keeper.Failure(), "");
            EXPECT_EQ(told.size(), 1u) << "told once";
            const std::string journal = ReadTextFile(ListJournalPath(list)).value_or("");
            EXPECT_EQ(journal.back(), '\n') << "no part of a line stays";
            EXPECT_FALSE(keeper.Sync()) << "changes wait";
            std::string error;
            EXPECT_FALSE(keeper.Finish(items, &error)) << "the list cannot be written either";
            EXPECT_TRUE(keeper.Started()) << "a failed end keeps on keeping";
        }
        if (byRetry) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (keeper.Failure() != "" && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(keeper.Failure(), "") << "the keeper's thread wrote what waited";
        } else {
            for (int c = 1; c <= 3; ++c) {
                items.push_back(Named("C" + std::to_string(c)));
                keeper.Add(static_cast<int>(items.size()) - 1, *items.back());
            }
            EXPECT_EQ(keeper.Failure(), "");
        }
        ASSERT_TRUE(keeper.Sync());
        // As a kill leaves it: the changes only in the journal.
        TTreeViewArray read;
        TKeptListState state;
        ASSERT_TRUE(ReadKeptList(list, {}, nullptr, read, nullptr, &state));
        EXPECT_EQ(state.Journal, TJournalOutcome::Applied);
        EXPECT_EQ(Texts(read), Texts(items));
        {
            FileSizeLimit disk(static_cast<uint64_t>(GetFileSize(ListJournalPath(list))));
            keeper.Delete(0);
            items.erase(items.begin());
        }
        EXPECT_EQ(told.size(), 2u) << "told again once writing had worked";
        ASSERT_TRUE(keeper.Finish(items));
        ASSERT_TRUE(ReadKeptList(list, {}, nullptr, read));
        EXPECT_EQ(Texts(read), Texts(items));
    }
}

// A journal the reading did not apply (the list file was edited outside, or the journal is
// damaged, or a link stands in its place) is set aside whole, never emptied, and keeping goes
// on with a new journal.
TEST(ListKeeper, AJournalNotAppliedIsSetAsideNeverEmptied)
{
    for (const std::string what : {"edited list", "link", "another user's", "damaged journal"}) {
        SCOPED_TRACE(what);
        if (what == "another user's" && ::geteuid() != 0) continue;  // only root can give a file away
        ScratchHome home;
        const std::string list = home.Path("Default.xml");
        int nextId = 0;
        TTreeViewArray items = Start(nextId);
        {
            TListKeeper keeper(list);
            ASSERT_TRUE(keeper.Start(items));
            keeper.Delete(2);
            ASSERT_TRUE(keeper.Sync());
        }
        const std::string journal = ReadTextFile(ListJournalPath(list)).value_or("");
        if (what == "link") {
            ASSERT_EQ(::rename(ListJournalPath(list).c_str(), home.Path("target").c_str()), 0);
            ASSERT_EQ(::symlink(home.Path("target").c_str(), ListJournalPath(list).c_str()), 0);
        } else if (what == "damaged journal") {
            // A line cut short in the middle, the next glued to it (as a full disk left it once).
            const std::string line = JournalLine("x", 9, TJournalChange::Delete, 0, 0, nullptr);
            ASSERT_TRUE(WriteTextFile(ListJournalPath(list), journal + line.substr(0, 20) + line + line));
        } else if (what == "another user's") {
            // Root running on a user's profile does not take that user's journal for its own.
            ASSERT_EQ(::chown(ListJournalPath(list).c_str(), 4242, 4242), 0);
        } else {
            // The first row taken out, as sed -i does: a new file with the same mark.
            std::string text = ReadTextFile(list).value_or("");
            const size_t row = text.find("<row");
            text.erase(row, text.find("<row", row + 1) - row);
            ASSERT_TRUE(WriteTextFile(list, text));
        }
        TTreeViewArray read;
        TKeptListState state;
        ASSERT_TRUE(ReadKeptList(list, {}, nullptr, read, nullptr, &state));
        EXPECT_EQ(state.Journal, what == "damaged journal" ? TJournalOutcome::Damaged : TJournalOutcome::NotApplied);
        TListKeeper keeper(list);
        ASSERT_TRUE(keeper.Start(read, nullptr, &state));
        ASSERT_NE(keeper.JournalSetAside(), "");
        EXPECT_EQ(ReadTextFile(keeper.JournalSetAside()).value_or("").substr(0, journal.size()), journal) << "kept whole";
        read.push_back(Named("after"));
        keeper.Add(static_cast<int>(read.size()) - 1, *read.back());
        ASSERT_TRUE(keeper.Sync());
        TTreeViewArray again;
        ASSERT_TRUE(ReadKeptList(list, {}, nullptr, again, nullptr, &state));
        EXPECT_EQ(state.Journal, TJournalOutcome::Applied) << "keeping went on with a journal of its own";
        EXPECT_EQ(Texts(again), Texts(read));
    }
}

}  // namespace
}  // namespace reelwink::test
