// Keeps a download list on disk while it changes, so that a kill at any moment (a crash, a power
// cut, kill -9) loses nothing the next run needs: every change is a line appended to the list's
// journal (ListJournal.h), costing the same whatever the list's length, and the whole list is
// written again now and then (a compaction) by the keeper's own thread.
//
// Who calls it: TReelwinkMainFormCore, for the window (Save/Default.xml) and for fetch (its list
// in the temporary folder) alike; the core tells it each change by the item's position.
//
// Threads: every method is called on one thread, the main thread. Appending a line is one
// write(2) into the page cache: it survives a kill of the process at once. Syncing to the disk
// (at most once a second) and compactions happen on the keeper's thread, so no job's report on
// the main thread waits for the disk; the first sync comes a second after the start, which
// syncs the whole list. Start, Sync, SaveNow and Finish write and sync on the caller's thread:
// they are for the start, the end of a run, the user's own save and the quit.
//
// Ownership: the keeper owns its journal descriptor and its thread; it never holds items.
//
//   TListKeeper keeper(GetDefaultBatchFile());
//   keeper.Start(items);              // the whole list now, a fresh journal after it
//   keeper.Set(3, *items[3]);         // item 3 changed
//   if (keeper.CompactionDue()) keeper.Compact(items);
//   keeper.Finish(items);             // at quit: the whole list, the journal removed
//
// Nothing the user added is lost to a full disk or a folder that turned read-only: a change the
// journal cannot take waits in memory and is written as soon as the journal takes lines again
// (OnFailure tells the caller once that changes wait); a journal is emptied only once a list file
// holds its changes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "foundation/ListJournal.h"

namespace reelwink {

class TListKeeper
{
public:
    explicit TListKeeper(std::string FileName);
    ~TListKeeper();
    TListKeeper(const TListKeeper&) = delete;
    TListKeeper& operator=(const TListKeeper&) = delete;

    const std::string& FileName() const { return FFileName; }

    // Writes Items as the whole list now and opens a new journal after it. False (Error says
    // why) when the list or its journal cannot be written; the keeper then keeps nothing, and
    // a later Start tries again (the caller's next change).
    //
    // With Read, where ReadKeptList found the list that Items are: the list file stays as it is
    // and the keeper goes on appending to its journal, after the last whole line there, so a
    // start on an unchanged list writes nothing. What the caller changed in the items since
    // their reading it records as changes. When the file or the journal is no longer the one
    // read, the list is written whole as above.
    //
    // A journal the reading did not apply whole (Read), and anything under the journal's name
    // that is not a regular file of this user (a link is not followed), is never emptied: it
    // is set aside for the user (JournalSetAside) before a new journal starts.
    bool Start(const TTreeViewArray& Items, std::string* Error = nullptr, const TKeptListState* Read = nullptr);
    bool Started() const { return FStarted; }
    // The last Start went on with the list as read, without writing it.
    bool KeptOn() const { return FKeptOn; }
    // Where Start set the journal it found aside, or "".
    const std::string& JournalSetAside() const { return FJournalSetAside; }

    // The changes, each appended as one line at once. A line the journal cannot take (a full
    // disk) leaves nothing of itself there: it waits, with every change after it, and they are
    // written in order by the next change or by the keeper's thread, which tries every second.
    void Set(int Index, const TTreeViewRecord& Item);
    void Add(int Index, const TTreeViewRecord& Item);
    void AddAll(int Index, const TTreeViewArray& Items);  // in order from Index on, as one change
    void Delete(int Index);
    void Move(int From, int To);
    void Clear();  // every item goes

    // Why changes wait unwritten, or "" when the journal holds every one.
    std::string Failure() const;
    // Called on the caller's thread when a change or a save finds that the journal cannot be
    // written, once each time writing stops working.
    std::function<void(const std::string& Why)> OnFailure;

    // The journal has grown past the size of the list when it was last written whole.
    bool CompactionDue() const;
    // The whole list, serialised here and written by the keeper's thread; changes appended in
    // the meantime stay in the journal after it.
    void Compact(const TTreeViewArray& Items);
    // The lines appended so far on the disk now, on the caller's thread: for a caller about to
    // do what a power cut must not show before them (removing a file the list still names).
    // False when the journal could not be synced or changes wait unwritten.
    bool Sync();
    // The whole list now, synced, with an empty journal after it. A list file that holds every
    // change already (none since it was written or read, the file untouched) is not written
    // again.
    bool SaveNow(const TTreeViewArray& Items, std::string* Error = nullptr);
    // As SaveNow, then the journal goes and the keeper stops keeping (a clean end). When the
    // list cannot be written the keeper goes on keeping, its journal whole.
    bool Finish(const TTreeViewArray& Items, std::string* Error = nullptr);

    // Bytes of list data written so far: list files and journal lines (benchmarks).
    uint64_t BytesWritten() const;

private:
    struct TLine {
        uint64_t Seq = 0;
        std::string Text;
    };
    void Append(TLine Line);
    // Writes the waiting lines in order (FMutex held); a write that fails is cut off again.
    bool WriteLines();
    // Whether OnFailure is to be told, after a write that worked or not (FMutex held): once each
    // time writing stops working.
    bool TellFailure(bool Written);
    void Tell(const std::string& Why);
    // Writes Text as the whole list on the caller's thread.
    bool WriteList(const std::string& Text, std::string* Error);
    // The list file holds every change so far, and no one has replaced it since.
    bool ListHoldsEverything() const;
    // Opens the journal of the list as Read found it, cut after its last whole line; -1 when
    // the list or the journal is no longer the one read.
    int ReopenJournal(const TKeptListState& Read) const;
    // Sets aside what stands under the journal's name when it must not be emptied.
    bool SetAsideUnkeptJournal(std::string* Error);
    void StartThread(int JournalFd);
    void Run();
    void WaitUntilIdle(std::unique_lock<std::mutex>& Lock);
    // Replaces the journal by one that names the list written after change Saved and holds
    // only the lines after it.
    void RestartJournal(uint64_t Saved, const std::string& ListLine);
    // The list file as it is now is the one holding change Seq (FMutex held).
    void ListWritten(uint64_t Seq);
    void StopThread();

    const std::string FFileName;
    const std::string FJournalName;
    std::string FToken;
    bool FStarted = false;
    bool FKeptOn = false;
    bool FMustSetAside = false;        // the journal under the name was not applied
    std::string FJournalSetAside;
    uint64_t FSeq = 0;                 // the last change appended (main thread)
    uint64_t FJournalBytes = 0;        // appended since the last compaction was asked for
    uint64_t FListBytes = 0;           // the list's size when last written whole

    mutable std::mutex FMutex;         // guards everything below
    std::condition_variable FWake;
    int FJournalFd = -1;
    uint64_t FJournalSize = 0;         // the journal's whole lines, where the next one goes
    std::deque<TLine> FUnwritten;      // lines the journal could not take yet, in order
    std::string FFailure;              // why they wait
    bool FToldFailure = false;         // OnFailure was called and writing has not worked since
    std::vector<std::pair<uint64_t, std::string>> FTail;  // lines written after the last list
    std::optional<std::tuple<uint64_t, std::string, std::string>> FPending;  // a list text to write,
                                                                             // its change and its line
    uint64_t FListSeq = UINT64_MAX;    // the change the list file holds (UINT64_MAX: not known)
    struct stat FListFile {};          // the list file as written or read, to tell it is the same
    bool FWriting = false;             // the thread is writing a list
    bool FSyncing = false;             // the thread is syncing the journal
    bool FUnsynced = false;            // lines appended since the last sync
    bool FStop = false;
    uint64_t FBytesWritten = 0;
    std::thread FThread;
};

}  // namespace reelwink
