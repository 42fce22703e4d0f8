#include "app/core/ListKeeper.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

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
// A list text up to this size is remembered, so that a save of the same text is left out.
constexpr size_t kMaxRememberedText = 256 * 1024;

std::string NewToken()
{
    std::random_device random;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return text;
}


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
    if (Read != nullptr && !Read->Token.empty()) {
        if (const int fd = ReopenJournal(*Read); fd >= 0) {
            FToken = Read->Token;
            FSeq = Read->Seq;
            FListBytes = Read->ListBytes;
            FJournalBytes = Read->JournalBytes;
            FKeptOn = true;
            StartThread(fd);
            return true;
        }
    }
    FToken = NewToken();
    FSeq = 0;
    const std::string text = ListFileText(Items, KeptListMark(FToken, FSeq));
    if (!WriteList(text, Error)) return false;
    FListBytes = text.size();
    FJournalBytes = 0;
    // Lines of an earlier run are in the list just written, and carry another token.
    const int fd = ::open(FJournalName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd >= 0) ::fchmod(fd, 0600);  // a journal left by an older run keeps the mode it had
    if (fd < 0) {
        if (Error) *Error = "cannot write \"" + FJournalName + "\": " + std::strerror(errno);
        return false;
    }
    StartThread(fd);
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
    // (the line a kill cut short) goes, else the next line would be glued to it.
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
    FJournalFd = JournalFd;
    FStarted = true;
    FStop = false;
    FThread = std::thread([this] { Run(); });
}

void TListKeeper::Append(const std::string& Line)
{
    if (!FStarted) return;
    bool wake = false;
    {
        std::lock_guard lock(FMutex);
        if (!WriteAll(FJournalFd, Line))
            DebugStr("List journal not written: %s", {std::string(std::strerror(errno))});
        FTail.emplace_back(FSeq, Line);
        // The thread waits for the sync's time already once lines are unsynced.
        wake = !FUnsynced;
        FUnsynced = true;
        FBytesWritten += Line.size();
    }
    FJournalBytes += Line.size();
    if (wake) FWake.notify_one();
}

void TListKeeper::Set(int Index, const TTreeViewRecord& Item)
{
    if (!FStarted) return;
    Append(JournalLine(FToken, ++FSeq, TJournalChange::Set, Index, 0, &Item));
}

void TListKeeper::Add(int Index, const TTreeViewRecord& Item)
{
    if (!FStarted) return;
    Append(JournalLine(FToken, ++FSeq, TJournalChange::Add, Index, 0, &Item));
}

void TListKeeper::Delete(int Index)
{
    if (!FStarted) return;
    Append(JournalLine(FToken, ++FSeq, TJournalChange::Delete, Index, 0, nullptr));
}

void TListKeeper::Move(int From, int To)
{
    if (!FStarted) return;
    Append(JournalLine(FToken, ++FSeq, TJournalChange::Move, From, To, nullptr));
}

bool TListKeeper::CompactionDue() const
{
    return FStarted && FJournalBytes > std::max(kMinCompactionBytes, 2 * FListBytes);
}

void TListKeeper::Compact(const TTreeViewArray& Items)
{
    if (!FStarted) return;
    std::string text = ListFileText(Items, KeptListMark(FToken, FSeq));
    FListBytes = text.size();
    FJournalBytes = 0;
    FWrittenText.clear();
    {
        std::lock_guard lock(FMutex);
        FPending.emplace(FSeq, std::move(text));  // a newer whole list replaces one not written yet
    }
    FWake.notify_one();
}

bool TListKeeper::SaveNow(const TTreeViewArray& Items, std::string* Error)
{
    if (!FStarted) {
        std::string why;
        const bool saved = ReplaceFileWithText(FFileName, ListFileText(Items, {}), why);
        if (!saved && Error) *Error = why;
        return saved;
    }
    const std::string text = ListFileText(Items, KeptListMark(FToken, FSeq));
    std::unique_lock lock(FMutex);
    FPending.reset();
    WaitUntilIdle(lock);
    lock.unlock();
    // The same text carries the same mark: no line came after it, and the file holds it.
    if (WrittenAlready(text)) return true;
    const bool saved = WriteList(text, Error);
    lock.lock();
    if (!saved) return false;
    // Every line so far is in the list file now; a kill before the truncation leaves lines
    // that the list's mark already covers.
    if (::ftruncate(FJournalFd, 0) != 0)
        DebugStr("List journal not emptied: %s", {std::string(std::strerror(errno))});
    FTail.clear();
    FUnsynced = false;
    FListBytes = text.size();
    FJournalBytes = 0;
    return true;
}

bool TListKeeper::Finish(const TTreeViewArray& Items, std::string* Error)
{
    const bool wasStarted = FStarted;
    const bool saved = SaveNow(Items, Error);
    if (!wasStarted) return saved;
    StopThread();
    FStarted = false;
    std::lock_guard lock(FMutex);
    ::close(FJournalFd);
    FJournalFd = -1;
    // Kept when the list could not be written: with the old list file it still holds the list.
    if (saved) ::unlink(FJournalName.c_str());
    return saved;
}

bool TListKeeper::Sync()
{
    if (!FStarted) return false;
    std::unique_lock lock(FMutex);
    // A compaction still to be written would replace the descriptor under the sync's feet.
    FWake.wait(lock, [this] { return !FWriting && !FSyncing && !FPending; });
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
    FWrittenText.clear();
    if (!saved) {
        if (Error) *Error = why;
        return false;
    }
    if (Text.size() <= kMaxRememberedText && ::stat(FFileName.c_str(), &FWrittenFile) == 0) FWrittenText = Text;
    return true;
}

bool TListKeeper::WrittenAlready(const std::string& Text) const
{
    if (FWrittenText.empty() || Text != FWrittenText) return false;
    struct stat now {};
    return ::stat(FFileName.c_str(), &now) == 0 && now.st_dev == FWrittenFile.st_dev &&
           now.st_ino == FWrittenFile.st_ino && now.st_size == FWrittenFile.st_size &&
           now.st_mtim.tv_sec == FWrittenFile.st_mtim.tv_sec && now.st_mtim.tv_nsec == FWrittenFile.st_mtim.tv_nsec;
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

void TListKeeper::RestartJournal(uint64_t Saved)
{
    std::string temp = SaveTemporaryPrefix(FJournalName) + "XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC | O_APPEND);
    FTail.erase(std::remove_if(FTail.begin(), FTail.end(), [Saved](const auto& line) { return line.first <= Saved; }),
                FTail.end());
    if (fd < 0) return;  // the old journal still holds every line, for the list file's mark
    bool ok = true;
    for (const auto& line : FTail) ok = ok && WriteAll(fd, line.second);
    if (!ok || ::rename(temp.c_str(), FJournalName.c_str()) != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        return;
    }
    ::close(FJournalFd);
    FJournalFd = fd;
    // The lines moved into the new journal are on the disk only once it is synced.
    if (!FTail.empty()) FUnsynced = true;
}

void TListKeeper::Run()
{
    std::unique_lock lock(FMutex);
    // Start has just synced the whole list: the first lines wait their second like any others.
    auto lastSync = std::chrono::steady_clock::now();
    for (;;) {
        const auto due = [&] {
            return FStop || FPending || (FUnsynced && std::chrono::steady_clock::now() >= lastSync + kSyncInterval);
        };
        if (FUnsynced)
            FWake.wait_until(lock, lastSync + kSyncInterval, due);
        else
            FWake.wait(lock, due);
        if (FPending) {
            auto [seq, text] = std::move(*FPending);
            FPending.reset();
            FWriting = true;
            lock.unlock();
            std::string why;
            const bool saved = ReplaceFileWithText(FFileName, text, why);
            lock.lock();
            FBytesWritten += text.size();
            if (saved)
                RestartJournal(seq);
            else
                DebugStr("List not saved: %s", {why});
            FWriting = false;
            FWake.notify_all();
            continue;
        }
        if (FStop) return;
        if (FUnsynced && std::chrono::steady_clock::now() >= lastSync + kSyncInterval) {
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
