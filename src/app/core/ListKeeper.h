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
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
    // why) when the list file cannot be written; the keeper then keeps nothing.
    //
    // With Read, where ReadKeptList found the list that Items are: the list file stays as it is
    // and the keeper goes on appending to its journal, after the last whole line there, so a
    // start on an unchanged list writes nothing. What the caller changed in the items since
    // their reading it records as changes. When the file or the journal is no longer the one
    // read, the list is written whole as above.
    bool Start(const TTreeViewArray& Items, std::string* Error = nullptr, const TKeptListState* Read = nullptr);
    bool Started() const { return FStarted; }
    // The last Start went on with the list as read, without writing it.
    bool KeptOn() const { return FKeptOn; }

    // The changes, each appended as one line at once.
    void Set(int Index, const TTreeViewRecord& Item);
    void Add(int Index, const TTreeViewRecord& Item);
    void Delete(int Index);
    void Move(int From, int To);

    // The journal has grown past the size of the list when it was last written whole.
    bool CompactionDue() const;
    // The whole list, serialised here and written by the keeper's thread; changes appended in
    // the meantime stay in the journal after it.
    void Compact(const TTreeViewArray& Items);
    // The lines appended so far on the disk now, on the caller's thread: for a caller about to
    // do what a power cut must not show before them (removing a file the list still names).
    // False when the journal could not be synced.
    bool Sync();
    // The whole list now, synced, with an empty journal after it. A list whose text is the one
    // last written whole (no change since, the file untouched) is not written again.
    bool SaveNow(const TTreeViewArray& Items, std::string* Error = nullptr);
    // As SaveNow, then the journal goes and the keeper stops keeping (a clean end).
    bool Finish(const TTreeViewArray& Items, std::string* Error = nullptr);

    // Bytes of list data written so far: list files and journal lines (benchmarks).
    uint64_t BytesWritten() const;

private:
    void Append(const std::string& Line);
    // Writes Text as the whole list on the caller's thread and remembers it (WrittenAlready).
    bool WriteList(const std::string& Text, std::string* Error);
    bool WrittenAlready(const std::string& Text) const;
    // Opens the journal of the list as Read found it, cut after its last whole line; -1 when
    // the list or the journal is no longer the one read.
    int ReopenJournal(const TKeptListState& Read) const;
    void StartThread(int JournalFd);
    void Run();
    void WaitUntilIdle(std::unique_lock<std::mutex>& Lock);
    // Replaces the journal by one that holds only the lines after change Saved.
    void RestartJournal(uint64_t Saved);
    void StopThread();

    const std::string FFileName;
    const std::string FJournalName;
    std::string FToken;
    bool FStarted = false;
    bool FKeptOn = false;
    uint64_t FSeq = 0;                 // the last change appended (main thread)
    uint64_t FJournalBytes = 0;        // appended since the last compaction was asked for
    uint64_t FListBytes = 0;           // the list's size when last written whole
    // The text Start or SaveNow last wrote (small lists only; empty once a compaction may have
    // written another), and the file it went to, to tell that no one has replaced it since.
    std::string FWrittenText;
    struct stat FWrittenFile {};

    mutable std::mutex FMutex;         // guards everything below
    std::condition_variable FWake;
    int FJournalFd = -1;
    std::vector<std::pair<uint64_t, std::string>> FTail;  // lines after the last written list
    std::optional<std::pair<uint64_t, std::string>> FPending;  // a list text to write, and its change
    bool FWriting = false;             // the thread is writing a list
    bool FSyncing = false;             // the thread is syncing the journal
    bool FUnsynced = false;            // lines appended since the last sync
    bool FStop = false;
    uint64_t FBytesWritten = 0;
    std::thread FThread;
};

}  // namespace reelwink
