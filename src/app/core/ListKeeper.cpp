#include "app/core/ListKeeper.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Debug.h"
#include "foundation/FileUtils.h"

namespace reelwink {

namespace {

// A journal this much larger than the list it follows is folded into a new list file; the
// floor keeps small lists from being rewritten for a handful of changes.
constexpr uint64_t kMinCompactionBytes = 256 * 1024;
constexpr auto kSyncInterval = std::chrono::seconds(1);
// How often the keeper's thread tries again to write changes the journal did not take.
constexpr auto kRetryInterval = std::chrono::seconds(1);

}  // namespace

TListKeeper::TListKeeper(std::string FileName)
    : FFileName(std::move(FileName)), FJournalName(ListJournalPath(FFileName))
{
}

TListKeeper::~TListKeeper()
{
    StopThread();
    if (FJournalFd >= 0) ::close(FJournalFd);
}

bool TListKeeper::Start(const TTreeViewArray& Items, std::string* Error, const TKeptListState* Read)
{
    if (FStarted) return SaveNow(Items, Error);
    FKeptOn = false;
    if (Read != nullptr &&
        (Read->Journal == TJournalOutcome::NotApplied || Read->Journal == TJournalOutcome::Damaged))
        FMustSetAside = true;
    if (Read != nullptr && !Read->Token.empty() && !FMustSetAside) {
        if (const int fd = ReopenJournal(*Read); fd >= 0) {
            FToken = Read->Token;
            FSeq = Read->Seq;
            FListBytes = Read->ListBytes;
            FJournalBytes = Read->JournalBytes;
            {
                std::lock_guard lock(FMutex);
                FJournalSize = Read->JournalBytes;
                // Named before the first change goes after it; a start that changes nothing
                // writes nothing.
                if (!Read->ListLine.empty()) FUnwritten.push_back({Read->Seq, Read->ListLine});
                // The changes the journal held are not in the list file yet.
                FListSeq = Read->Journal == TJournalOutcome::Applied ? UINT64_MAX : Read->Seq;
                ::stat(FFileName.c_str(), &FListFile);
            }
            FKeptOn = true;
            StartThread(fd);
            return true;
        }
    }
    if (!SetAsideUnkeptJournal(Error)) return false;
    const std::string token = NewListToken();
    const std::string text = ListFileText(Items, KeptListMark(token, 0));
    const std::string listLine = JournalListLine(token, 0, text);
    const int fd = ::open(FJournalName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat st {};
    const auto fail = [&](const std::string& file) {
        if (Error) *Error = "cannot write \"" + file + "\": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    };
    // A journal left by an older run keeps the mode it had.
    if (fd < 0 || ::fstat(fd, &st) != 0 || ::fchmod(fd, 0600) != 0) return fail(FJournalName);
    // Named in the journal before the file takes the list's place: a kill in between leaves a
    // journal whose changes still apply to the file there, or that names the new one.
    if (!WriteAll(fd, listLine)) {
        const int error = errno;
        if (::ftruncate(fd, st.st_size) != 0) DebugStr("List journal not cut back: %s", {std::string(std::strerror(errno))});
        errno = error;
        return fail(FJournalName);
    }
    std::string why;
    if (!WriteList(text, &why)) {
        if (Error) *Error = why;
        ::close(fd);
        return false;
    }
    FToken = token;
    FSeq = 0;
    FListBytes = text.size();
    FJournalBytes = 0;
    {
        std::lock_guard lock(FMutex);
        FBytesWritten += listLine.size();
        // Every line before is in the list just written.
        FJournalSize = static_cast<uint64_t>(st.st_size) + listLine.size();
        if (::ftruncate(fd, 0) == 0) {
            FJournalSize = 0;
            FUnwritten.push_back({0, listLine});
        }
        FJournalFd = fd;
        WriteLines();  // else it waits, with the changes after it
        ListWritten(0);
    }
    StartThread(-1);
    return true;
}

bool TListKeeper::SetAsideUnkeptJournal(std::string* Error)
{
    struct stat st {};
    if (::lstat(FJournalName.c_str(), &st) != 0) {
        FMustSetAside = false;
        return true;
    }
    if (!FMustSetAside && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return true;
    const std::string kept = SetJournalAside(FFileName);
    if (kept.empty()) {
        if (Error) *Error = "cannot set \"" + FJournalName + "\" aside: " + std::strerror(errno);
        return false;
    }
    FJournalSetAside = kept;
    FMustSetAside = false;
    return true;
}

int TListKeeper::ReopenJournal(const TKeptListState& Read) const
{
    TKeptListState now;
    if (!KeptListFileIdentity(FFileName, now) || now.Device != Read.Device || now.Inode != Read.Inode ||
        now.ListBytes != Read.ListBytes || now.ModifiedNs != Read.ModifiedNs)
        return -1;
    const int fd = ::open(FJournalName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    // A list and journal an older run left readable by others are kept on, for their owner alone.
    ::fchmod(fd, 0600);
    if (const int list = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); list >= 0) {
        ::fchmod(list, 0600);
        ::close(list);
    }
    struct stat st {};
    // A journal shorter than read is not the one read; what lies after its last whole line
    // (the line a power cut left short) goes, else the next line would be glued to it.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              static_cast<uint64_t>(st.st_size) >= Read.JournalBytes &&
              (static_cast<uint64_t>(st.st_size) == Read.JournalBytes ||
               ::ftruncate(fd, static_cast<off_t>(Read.JournalBytes)) == 0);
    // The lines of the run before may still be only in the page cache (a kill leaves them
    // there): on the disk now, as a start that wrote the list whole had its list.
    ok = ok && (Read.JournalBytes == 0 || ::fdatasync(fd) == 0);
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void TListKeeper::StartThread(int JournalFd)
{
    std::lock_guard lock(FMutex);
    if (JournalFd >= 0) FJournalFd = JournalFd;
    FStarted = true;
    FStop = false;
    FThread = std::thread([this] { Run(); });
}

bool TListKeeper::WriteLines()
{
    while (!FUnwritten.empty()) {
        TLine& line = FUnwritten.front();
        if (!WriteAll(FJournalFd, line.Text)) {
            const int error = errno;
            // Nothing of the line stays: the next one written must not be glued to a part of it.
            if (::ftruncate(FJournalFd, static_cast<off_t>(FJournalSize)) != 0)
                DebugStr("List journal not cut back: %s", {std::string(std::strerror(errno))});
            FFailure = std::strerror(error);
            return false;
        }
        FJournalSize += line.Text.size();
        FBytesWritten += line.Text.size();
        FUnsynced = true;
        // Lines naming a list go with the changes: a compaction asked for after another one must
        // stay named in the journal that the other one starts.
        FTail.emplace_back(line.Seq, std::move(line.Text));
        FUnwritten.pop_front();
    }
    FFailure.clear();
    return true;
}

bool TListKeeper::TellFailure(bool Written)
{
    if (Written) {
        FToldFailure = false;
        return false;
    }
    if (FToldFailure) return false;
    FToldFailure = true;
    return true;
}

void TListKeeper::Tell(const std::string& Why)
{
    DebugStr("List journal not written: %s", {Why});
    if (OnFailure) OnFailure(Why);
}

std::string TListKeeper::Failure() const
{
    std::lock_guard lock(FMutex);
    return FFailure;
}

void TListKeeper::Append(TLine Line)
{
    bool tell = false;
    std::string why;
    {
        std::lock_guard lock(FMutex);
        FUnwritten.push_back(std::move(Line));
        tell = TellFailure(WriteLines());
        why = FFailure;
    }
    FWake.notify_all();  // a sync to come, or a retry
    if (tell) Tell(why);
}

void TListKeeper::Set(int Index, const TTreeViewRecord& Item)
{
    if (!FStarted) return;
    std::string line = JournalLine(FToken, ++FSeq, TJournalChange::Set, Index, 0, &Item);
    FJournalBytes += line.size();
    Append({FSeq, std::move(line)});
}

void TListKeeper::Add(int Index, const TTreeViewRecord& Item)
{
    if (!FStarted) return;
    std::string line = JournalLine(FToken, ++FSeq, TJournalChange::Add, Index, 0, &Item);
    FJournalBytes += line.size();
    Append({FSeq, std::move(line)});
}

void TListKeeper::AddAll(int Index, const TTreeViewArray& Items)
{
    if (!FStarted || Items.empty()) return;
    std::string line = JournalAddLine(FToken, ++FSeq, Index, Items);
    FJournalBytes += line.size();
    Append({FSeq, std::move(line)});
}

void TListKeeper::Delete(int Index)
{
    if (!FStarted) return;
    std::string line = JournalLine(FToken, ++FSeq, TJournalChange::Delete, Index, 0, nullptr);
    FJournalBytes += line.size();
    Append({FSeq, std::move(line)});
}

void TListKeeper::Move(int From, int To)
{
    if (!FStarted) return;
    std::string line = JournalLine(FToken, ++FSeq, TJournalChange::Move, From, To, nullptr);
    FJournalBytes += line.size();
    Append({FSeq, std::move(line)});
}

void TListKeeper::Clear()
{
    if (!FStarted) return;
    std::string line = JournalLine(FToken, ++FSeq, TJournalChange::Clear, 0, 0, nullptr);
    FJournalBytes += line.size();
    Append({FSeq, std::move(line)});
}

bool TListKeeper::CompactionDue() const
{
    // While the journal takes no line, no list is named in it, so none is written.
    return FStarted && FJournalBytes > std::max(kMinCompactionBytes, 2 * FListBytes) && Failure().empty();
}

void TListKeeper::Compact(const TTreeViewArray& Items)
{
    if (!FStarted) return;
    std::string text = ListFileText(Items, KeptListMark(FToken, FSeq));
    std::string listLine = JournalListLine(FToken, FSeq, text);
    const size_t bytes = text.size();
    bool written = false, tell = false;
    std::string why;
    {
        std::lock_guard lock(FMutex);
        FUnwritten.push_back({FSeq, listLine});
        written = WriteLines();
        tell = TellFailure(written);
        why = FFailure;
        // Only a list the journal names takes the list's place.
        if (written) FPending.emplace(FSeq, std::move(text), std::move(listLine));
    }
    if (written) {
        FListBytes = bytes;
        FJournalBytes = 0;
    }
    FWake.notify_all();
    if (tell) Tell(why);
}

bool TListKeeper::ListHoldsEverything() const
{
    struct stat now {};
    return FListSeq == FSeq && ::stat(FFileName.c_str(), &now) == 0 && now.st_dev == FListFile.st_dev &&
           now.st_ino == FListFile.st_ino && now.st_size == FListFile.st_size &&
           now.st_mtim.tv_sec == FListFile.st_mtim.tv_sec && now.st_mtim.tv_nsec == FListFile.st_mtim.tv_nsec;
}

void TListKeeper::ListWritten(uint64_t Seq)
{
    FListSeq = Seq;
    if (::stat(FFileName.c_str(), &FListFile) != 0) FListSeq = UINT64_MAX;
}

bool TListKeeper::SaveNow(const TTreeViewArray& Items, std::string* Error)
{
    if (!FStarted) {
        std::string why;
        const bool saved = ReplaceFileWithText(FFileName, ListFileText(Items, {}), why);
        if (!saved && Error) *Error = why;
        return saved;
    }
    std::unique_lock lock(FMutex);
    FPending.reset();
    WaitUntilIdle(lock);
    // Nothing to fold: the file holds every change, and writing it again would only wear.
    if (ListHoldsEverything()) return true;
    lock.unlock();
    const std::string text = ListFileText(Items, KeptListMark(FToken, FSeq));
    const std::string listLine = JournalListLine(FToken, FSeq, text);
    lock.lock();
    // Named first, as at a compaction. A journal that takes no line is no reason to keep the
    // list unwritten: the file written holds every change the journal holds.
    FUnwritten.push_back({FSeq, listLine});
    WriteLines();
    lock.unlock();
    const bool saved = WriteList(text, Error);
    lock.lock();
    if (!saved) return false;
    // Every line so far is in the list file now; a kill before the truncation leaves lines
    // that the list's mark already covers.
    FUnwritten.clear();
    FTail.clear();
    if (::ftruncate(FJournalFd, 0) == 0) FJournalSize = 0;
    else DebugStr("List journal not emptied: %s", {std::string(std::strerror(errno))});
    FUnwritten.push_back({FSeq, listLine});
    const bool tell = TellFailure(WriteLines());
    const std::string why = FFailure;
    ListWritten(FSeq);
    FUnsynced = false;
    FListBytes = text.size();
    FJournalBytes = 0;
    lock.unlock();
    if (tell) Tell(why);
    return true;
}

bool TListKeeper::Finish(const TTreeViewArray& Items, std::string* Error)
{
    if (!FStarted) {
        if (!SaveNow(Items, Error)) return false;
        // The journal of a list whose keeping never started was applied to the items written
        // (else it stays for the user), and the file written carries no mark it could follow.
        if (!FMustSetAside && !FKeptOn) {
            struct stat st {};
            if (::lstat(FJournalName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
                ::unlink(FJournalName.c_str());
        }
        return true;
    }
    if (!SaveNow(Items, Error)) return false;  // the journal still holds what the file lacks
    StopThread();
    FStarted = false;
    std::lock_guard lock(FMutex);
    ::close(FJournalFd);
    FJournalFd = -1;
    ::unlink(FJournalName.c_str());
    return true;
}

bool TListKeeper::Sync()
{
    if (!FStarted) return false;
    std::unique_lock lock(FMutex);
    // A compaction still to be written would replace the descriptor under the sync's feet.
    FWake.wait(lock, [this] { return !FWriting && !FSyncing && !FPending; });
    if (!WriteLines()) return false;
    if (!FUnsynced) return true;
    const int fd = FJournalFd;
    FUnsynced = false;
    FSyncing = true;
    lock.unlock();
    const bool synced = ::fdatasync(fd) == 0;
    lock.lock();
    if (!synced) FUnsynced = true;
    FSyncing = false;
    FWake.notify_all();
    return synced;
}

bool TListKeeper::WriteList(const std::string& Text, std::string* Error)
{
    std::string why;
    const bool saved = ReplaceFileWithText(FFileName, Text, why);
    {
        std::lock_guard lock(FMutex);
        FBytesWritten += Text.size();
    }
    if (!saved && Error) *Error = why;
    return saved;
}

uint64_t TListKeeper::BytesWritten() const
{
    std::lock_guard lock(FMutex);
    return FBytesWritten;
}

void TListKeeper::WaitUntilIdle(std::unique_lock<std::mutex>& Lock)
{
    FWake.wait(Lock, [this] { return !FWriting && !FSyncing; });
}

void TListKeeper::RestartJournal(uint64_t Saved, const std::string& ListLine)
{
    std::string temp = SaveTemporaryPrefix(FJournalName) + "XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC | O_APPEND);
    FTail.erase(std::remove_if(FTail.begin(), FTail.end(), [Saved](const auto& line) { return line.first <= Saved; }),
                FTail.end());
    if (fd < 0) return;  // the old journal names the new list too, and holds every line after it
    bool ok = WriteAll(fd, ListLine);
    uint64_t size = ListLine.size();
    for (const auto& line : FTail) {
        ok = ok && WriteAll(fd, line.second);
        size += line.second.size();
    }
    if (!ok || ::rename(temp.c_str(), FJournalName.c_str()) != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        return;
    }
    ::close(FJournalFd);
    FJournalFd = fd;
    FJournalSize = size;
    FBytesWritten += size;
    // The lines moved into the new journal are on the disk only once it is synced.
    FUnsynced = true;
}

void TListKeeper::Run()
{
    std::unique_lock lock(FMutex);
    // Start has just synced the whole list: the first lines wait their second like any others.
    auto lastSync = std::chrono::steady_clock::now();
    auto lastTry = lastSync;
    for (;;) {
        const auto syncDue = [&] {
            return FUnsynced && std::chrono::steady_clock::now() >= lastSync + kSyncInterval;
        };
        const auto retryDue = [&] {
            return !FFailure.empty() && std::chrono::steady_clock::now() >= lastTry + kRetryInterval;
        };
        // A failure or unsynced lines that came since the wait began change when to wake.
        const bool failing = !FFailure.empty(), unsynced = FUnsynced;
        const auto due = [&] {
            return FStop || FPending || syncDue() || retryDue() || failing != !FFailure.empty() ||
                   unsynced != FUnsynced;
        };
        if (!FFailure.empty() || FUnsynced) {
            auto wake = std::chrono::steady_clock::time_point::max();
            if (!FFailure.empty()) wake = lastTry + kRetryInterval;
            if (FUnsynced) wake = std::min(wake, lastSync + kSyncInterval);
            FWake.wait_until(lock, wake, due);
        } else {
            FWake.wait(lock, due);
        }
        if (FPending) {
            auto [seq, text, listLine] = std::move(*FPending);
            FPending.reset();
            FWriting = true;
            lock.unlock();
            std::string why;
            const bool saved = ReplaceFileWithText(FFileName, text, why);
            lock.lock();
            FBytesWritten += text.size();
            if (saved) {
                ListWritten(seq);
                RestartJournal(seq, listLine);
            } else {
                DebugStr("List not saved: %s", {why});
            }
            FWriting = false;
            FWake.notify_all();
            continue;
        }
        if (FStop) return;
        if (retryDue()) {
            // The changes that waited go in as soon as the journal takes them again.
            lastTry = std::chrono::steady_clock::now();
            TellFailure(WriteLines());  // told again, should writing stop once more
        }
        if (syncDue()) {
            const int fd = FJournalFd;
            FUnsynced = false;
            FSyncing = true;
            lock.unlock();
            ::fdatasync(fd);
            lock.lock();
            FSyncing = false;
            lastSync = std::chrono::steady_clock::now();
            FWake.notify_all();
        }
    }
}

void TListKeeper::StopThread()
{
    if (!FThread.joinable()) return;
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

}  // namespace reelwink
