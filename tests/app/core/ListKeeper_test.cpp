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

TEST(ListKeeper, AKillAtAnyMomentLeavesTheListAsItLastWas)
{
    const char* fixed = std::getenv("REELWINK_KILL_SEED");
    const unsigned seed = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    std::cout << "kill seed: " << seed << " (REELWINK_KILL_SEED=" << seed << " repeats this run)" << std::endl;
    std::mt19937 draw(seed);
    auto* published = static_cast<std::atomic<int>*>(
        mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(published, MAP_FAILED);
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
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 120)(draw));
        while (published->load() < 0 || std::chrono::steady_clock::now() < until) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the keeping process ended by itself";
            std::this_thread::yield();
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const int last = published->load();
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after step " + std::to_string(last));

        TTreeViewArray read;
        ASSERT_TRUE(ReadKeptList(list, {}, nullptr, read));
        std::mt19937 random(roundSeed);
        int nextId = 0;
        TTreeViewArray model = Start(nextId);
        for (int step = 1; step <= last; ++step) Step(random, step, nextId, model, nullptr);
        const std::vector<std::string> done = Texts(model);
        Step(random, last + 1, nextId, model, nullptr);
        const std::vector<std::string> doing = Texts(model);
        const std::vector<std::string> got = Texts(read);
        EXPECT_TRUE(got == done || got == doing) << "the list as it was after step " << last << " (or " << last + 1
                                                  << "); read " << got.size() << " items, expected " << done.size();
        for (const auto& item : read) EXPECT_EQ(item->TempFilename, "") << "the reader's rules apply to the journal";
        for (const std::string& name : GetFilesListInFolder(home.Root() + "/"))
            if (name.find(".reelwink-save-") != std::string::npos) ++compactedRounds;
        if (HasFailure()) break;
    }
    munmap(published, sizeof(std::atomic<int>));
    std::cout << compactedRounds << " rounds were killed while a list file was being written" << std::endl;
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

}  // namespace
}  // namespace reelwink::test
