// The job queue of the main window's core, driven with fake jobs whose reports the tests fire
// in the order each case needs: limits and list order, which items start, errors, abort,
// reset and removal of busy items, the byte counter, conversions, and runs that stall.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include <sys/stat.h>

#include "app/core/CoreText.h"
#include "foundation/FileUtils.h"
#include "foundation/KXStrings.h"
#include "foundation/ListFile.h"
#include "foundation/ListJournal.h"
#include "foundation/Types.h"
#include "app/core/support/CoreFakes.h"

namespace reelwink::test {
namespace {

class Queue : public CoreFixture
{
protected:
    void SetUp() override
    {
        Create();
        Core->cbConvertClick(false);
    }
    // Download done and the thread ended, for a run without conversion (the job copies and
    // reports "OK" itself).
    void Finish(FakeJob* Job)
    {
        Job->Done(1000);
        Job->Status("OK");
        Job->End();
    }
    std::vector<std::string> RunningURLs() const
    {
        std::vector<std::string> out;
        for (FakeJob* j : Jobs.Running(true)) out.push_back(j->Download.URL);
        return out;
    }
};

// The window keeps its list while it runs: a download's temporary file is on disk in the kept
// list before its job starts, so after a kill (here: the core goes without quitting) the next
// start reads every item back, the jobs that ran as stopped, and Download all resumes each one
// in the file it had.
TEST_F(Queue, AKilledRunResumesEveryDownloadFromItsTemporaryFile)
{
    Core->FormShow();
    AddItems({"http://videos.test/a", "http://videos.test/b", "http://videos.test/c", "http://videos.test/d"});
    SetLimits(3, 1);
    Core->DownloadAll();
    ASSERT_EQ(Jobs.Running(true).size(), 3u);
    {
        TTreeViewArray kept;
        ASSERT_TRUE(ReadKeptList(GetDefaultBatchFile(), AllowedTempFolders(), nullptr, kept));
        ASSERT_EQ(kept.size(), 4u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(Row(i).TempFilename.empty());
            EXPECT_EQ(kept[static_cast<size_t>(i)]->TempFilename, Row(i).TempFilename)
                << "recorded when it was chosen, before the job started";
        }
    }
    Finish(Jobs.Running(true)[1]);  // b ends; d starts
    Jobs.Running(true).back()->Status("Converting");
    Core->KeepList(true);
    std::vector<std::string> temps;
    for (int i = 0; i < 4; ++i) temps.push_back(Row(i).TempFilename);
    EXPECT_EQ(Row(1).Status, "OK");

    Create();
    Core->cbConvertClick(false);
    Core->FormShow();
    ASSERT_EQ(Core->RowCount(), 4);
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"Terminated", "OK", "Terminated", "Terminated"}))
        << "no job of the killed run runs now";
    const size_t before = Jobs.Jobs.size();
    Core->DownloadAll();
    ASSERT_EQ(Jobs.Jobs.size(), before + 3);
    for (size_t j = before; j < Jobs.Jobs.size(); ++j) {
        const FakeJob& job = *Jobs.Jobs[j];
        const auto at = std::find_if(Core->Records().begin(), Core->Records().end(),
                                     [&](const auto& item) { return item->URL == job.Download.URL; });
        ASSERT_NE(at, Core->Records().end());
        EXPECT_EQ(job.Download.Filename, temps[static_cast<size_t>(at - Core->Records().begin())])
            << job.Download.URL << " resumes in its file";
    }
}

// A start writes only what its reading of the list changed, never the whole list again: after
// a quit nothing, after a kill the items whose jobs the kill stopped; the list file the quit
// wrote stays in place throughout.
TEST_F(Queue, AStartWritesOnlyWhatItsReadingOfTheListChanged)
{
    const auto identity = [] {
        struct stat st {};
        EXPECT_EQ(::stat(GetDefaultBatchFile().c_str(), &st), 0);
        return std::make_tuple(st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    const auto restart = [this] {
        Create();
        Core->cbConvertClick(false);
        Core->FormShow();
    };
    Core->FormShow();
    std::vector<std::string> urls;
    for (int i = 0; i < 20; ++i) urls.push_back("http://videos.test/" + std::to_string(i));
    AddItems(urls);
    Core->FormClose();
    const auto quit = identity();

    restart();
    EXPECT_EQ(Core->KeptListBytesWritten(), 0u) << "a start after a quit";
    SetLimits(2, 1);
    Core->DownloadAll();
    Core->KeepList(true);
    restart();  // the run before was killed
    EXPECT_GT(Core->KeptListBytesWritten(), 0u);
    EXPECT_LT(Core->KeptListBytesWritten(), 20 * 256u) << "a line for each of the two stopped and 18 no longer queued";
    EXPECT_EQ(Row(0).Status, "Terminated");
    EXPECT_EQ(Row(2).Status, "");
    restart();  // killed again at once
    EXPECT_EQ(Core->KeptListBytesWritten(), 0u) << "the changes of the start before are in the list already";
    EXPECT_EQ(Row(1).Status, "Terminated");
    EXPECT_EQ(Row(19).Status, "");
    EXPECT_EQ(identity(), quit) << "the list file the quit wrote";
}

TEST_F(Queue, StartsUpToTheLimitInListOrderAndRefillsInListOrder)
{
    SetLimits(3, 1);
    AddItems({"u0", "u1", "u2", "u3", "u4", "u5"});
    Core->btnDownloadClick();
    EXPECT_EQ(RunningURLs(), (std::vector<std::string>{"u0", "u1", "u2"}));
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"Downloading", "Downloading", "Downloading", "Queued", "Queued", "Queued"}));
    // The second item ends first: the next in list order starts, not some other.
    Finish(Jobs.ForURL("u1"));
    EXPECT_EQ(RunningURLs(), (std::vector<std::string>{"u0", "u2", "u3"}));
    EXPECT_FALSE(View.Enabled(TMainControl::IdDownload)) << "a run is under way";
    EXPECT_TRUE(View.Enabled(TMainControl::IdAbort));
    for (const char* u : {"u0", "u2", "u3", "u4", "u5"}) Finish(Jobs.ForURL(u));
    EXPECT_TRUE(Jobs.Running(true).empty());
    EXPECT_EQ(Dialogs.MessageKeys(), std::vector<std::string>{"cSDownloadSuccess"});
    EXPECT_TRUE(View.Enabled(TMainControl::IdDownload));
    EXPECT_FALSE(View.Enabled(TMainControl::IdAbort));
    EXPECT_EQ(View.Left, LangFormat("cSStatusPattern", {GetLangStr("cSStatusDone")}));
}

TEST_F(Queue, WhichItemsTheDownloadWalkStarts)
{
    struct Row {
        const char* status;
        bool downloaded;
        bool aborted;
        bool starts;
        const char* why;
    } rows[] = {
        {"", false, false, true, "idle"},
        {"Queued", false, false, true, "queued"},
        {"Terminated", false, false, true, "aborted in an earlier run"},
        {"Downloading", false, false, true, "a stale word from a list saved mid-run"},
        {"OK", false, false, true, "only the flags count, not the word"},
        {"Error", false, false, false, "errors wait for Download all or Reset"},
        {"", false, true, false, "aborted in this run"},
        {"", true, false, false, "downloaded already"},
    };
    SetLimits(20, 1);
    for (const Row& r : rows) {
        TTreeViewRecord item;
        item.URL = r.why;
        item.Status = r.status;
        item.IsDownloaded = r.downloaded;
        item.Aborted = r.aborted;
        Core->AddItemToTreeList(item);
    }
    Core->CheckDownloaders();
    for (const Row& r : rows) EXPECT_EQ(Jobs.ForURL(r.why) != nullptr, r.starts) << r.why;
}

TEST_F(Queue, AnErrorIsRetriedByDownloadAllButNotByAnotherJobsEnd)
{
    SetLimits(1, 1);
    AddItems({"bad", "good"});
    Core->DownloadAll();
    FakeJob* bad = Jobs.ForURL("bad");
    bad->Fail("  no such video \r\n");
    bad->End();
    EXPECT_EQ(Row(0).Error, "no such video");
    EXPECT_EQ(RunningURLs(), std::vector<std::string>{"good"});
    Finish(Jobs.ForURL("good"));
    EXPECT_EQ(RunningURLs(), std::vector<std::string>{}) << "the error waits";
    EXPECT_EQ(Dialogs.MessageKeys(), std::vector<std::string>{"cSDownloadErrors"});

    Core->DownloadAll();
    EXPECT_EQ(RunningURLs(), std::vector<std::string>{"bad"});
    EXPECT_EQ(Row(0).Error, "");
    EXPECT_EQ(Row(1).Status, "OK") << "finished items keep their status";
}

TEST_F(Queue, NothingToDownloadIsSaidAndNoRunStarts)
{
    Core->DownloadAll();  // empty list
    AddItems({"a"});
    Row(0).IsDownloaded = true;  // conversion off: downloaded is done
    Row(0).TempFilename = GetTempFile(".tmp", Options()->TempFolder);
    Core->DownloadAll();
    EXPECT_EQ(Dialogs.MessageKeys(), (std::vector<std::string>{"cSNothingToDownload", "cSNothingToDownload"}));
    EXPECT_TRUE(Jobs.Jobs.empty());
    EXPECT_TRUE(View.Enabled(TMainControl::cbConvert)) << "controls stay enabled";

    Core->cbConvertClick(true);  // now the same item still needs its conversion
    Core->DownloadAll();
    EXPECT_EQ(Jobs.Running(false).size(), 1u);
}

TEST_F(Queue, AbortEndsTheRunQuietlyAndNothingStartsUntilDownloadAll)
{
    SetLimits(2, 1);
    AddItems({"a", "b", "c"});
    Core->DownloadAll();
    Core->btnAbortClick();
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"Terminating", "Terminating", ""}));
    for (FakeJob* j : Jobs.Running(true)) j->End();
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"Terminated", "Terminated", ""}));
    EXPECT_EQ(View.Left, LangFormat("cSStatusPattern", {GetLangStr("cSTerminated")}));
    EXPECT_TRUE(Dialogs.Messages.empty()) << "an abort shows no message";
    EXPECT_EQ(Jobs.Jobs.size(), 2u) << "the third item did not start";

    Clipboard.SetText("http://pasted");
    Core->miPasteClick();
    Core->CheckDownloaders();
    EXPECT_EQ(Jobs.Jobs.size(), 2u) << "nothing starts after an abort";
    Core->DownloadAll();
    EXPECT_EQ(RunningURLs(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Queue, AbortOfAnItemWithBothJobsStopsItsDownload)
{
    Core->cbConvertClick(true);
    AddItems({"a"});
    Core->DownloadAll();
    FakeJob* download = Jobs.ForURL("a");
    download->Done(10);
    Core->CheckConverters();  // the conversion may start before the download thread ends
    ASSERT_EQ(Jobs.Running(false).size(), 1u);
    Core->AbortNode(Row(0));
    EXPECT_TRUE(download->Aborted());
    EXPECT_FALSE(Jobs.Running(false)[0]->Aborted());
}

TEST_F(Queue, ResetOfBusyAndIdleItems)
{
    SetLimits(1, 1);
    AddItems({"a", "b"});
    Core->DownloadAll();
    FakeJob* a = Jobs.ForURL("a");
    Row(1).Status = "Error";
    Row(1).Error = "failed";
    Row(1).Progress = 40;
    Row(1).IsDownloaded = true;
    const std::string temp = GetTempFile(".tmp", Options()->TempFolder);
    Row(1).TempFilename = temp;

    Core->ResetNode(Row(0));
    EXPECT_EQ(Row(0).Status, "Downloading") << "a busy item is not reset";
    Core->ResetNode(Row(1));
    EXPECT_EQ(Row(1).Status, "Queued") << "jobs run, so it waits";
    EXPECT_EQ(Row(1).Error, "");
    EXPECT_EQ(Row(1).Progress, 0);
    EXPECT_FALSE(Row(1).IsDownloaded);
    EXPECT_FALSE(PathExists(temp));
    EXPECT_EQ(Row(1).TempFilename, temp) << "the name is kept";
    Finish(a);
    EXPECT_NE(Jobs.ForURL("b"), nullptr) << "started at the next job end";
}

TEST_F(Queue, RemovingABusyItemKeepsItAliveUntilItsJobEnds)
{
    SetLimits(2, 1);
    AddItems({"a", "b", "c"});
    Core->DownloadAll();
    FakeJob* a = Jobs.ForURL("a");
    const std::string temp = Row(0).TempFilename;
    ASSERT_TRUE(PathExists(temp));
    View.Selected = {0};
    Core->RemoveSelection();
    EXPECT_EQ(Core->RowCount(), 2);
    EXPECT_TRUE(a->Aborted());
    EXPECT_TRUE(PathExists(temp)) << "the job may still write it";
    // The job goes on reporting to its item: nothing may break.
    a->Progress(50, 2000);
    a->Text(stFieldName, "Title");
    a->Status("Terminated");
    a->End();
    EXPECT_FALSE(PathExists(temp)) << "deleted once the job has ended";
    EXPECT_EQ(Row(0).URL, "b");
    EXPECT_NE(Jobs.ForURL("c"), nullptr) << "the freed slot is used";
}

TEST_F(Queue, TheLifetimeByteCounter)
{
    SetLimits(3, 1);
    AddItems({"ok", "failed", "aborted"});
    Core->DownloadAll();
    for (FakeJob* j : Jobs.Running(true)) j->Progress(50, 1000);
    EXPECT_EQ(View.Right, LangFormat("cSInfoStatusPanelPattern", {FileSizeToString(1500), FileSizeToString(3000),
                                                                   FileSizeToString(1500)}));
    Finish(Jobs.ForURL("ok"));
    Jobs.ForURL("failed")->Fail("x");
    Jobs.ForURL("failed")->End();
    Core->AbortNode(Row(2));
    Jobs.ForURL("aborted")->End();
    EXPECT_EQ(Core->BytesDownloaded(), 2000) << "ended downloads count, also failed ones; aborted ones do not";
    // Stored once the run ends, not only at the quit: a kill later in the session keeps it.
    EXPECT_EQ(Settings.GetString("BytesDownloaded", ""), "2000");

    // Sizes above 4 GiB add up without loss.
    AddItems({"big"});
    Core->DownloadAll();
    FakeJob* big = Jobs.ForURL("big");
    big->Progress(10, int64_t{5} << 30);
    Finish(big);
    EXPECT_EQ(Core->BytesDownloaded(), 2000 + (int64_t{5} << 30));
}

// Progress reports are dropped once their job has gone, so the last one a finished download
// made may say 99%: a finished item reads 100%, in the window, after a kill, and when an older
// list saved it short.
TEST_F(Queue, AFinishedItemReadsAHundredPercentEvenAfterAKill)
{
    Core->FormShow();
    AddItems({"http://site/copied", "http://site/converted"});
    Core->DownloadAll();
    FakeJob* copied = Jobs.ForURL("http://site/copied");
    copied->Progress(99, 1000);
    copied->Done(1000);
    copied->Text(stFieldStatus, "OK");
    EXPECT_EQ(Row(0).Progress, 100);
    FakeJob* converted = Jobs.ForURL("http://site/converted");
    converted->Progress(98, 1000);
    converted->Done(1000);
    EXPECT_EQ(Row(1).Progress, 100) << "its download is whole";
    Core->KeepList(true);

    Create();  // killed: the core goes without quitting
    Core->FormShow();
    ASSERT_EQ(Core->RowCount(), 2);
    EXPECT_EQ(Row(0).Status, "OK");
    EXPECT_EQ(Row(0).Progress, 100);
    Core->FormClose();

    TTreeViewArray items{std::make_shared<TTreeViewRecord>()};
    items[0]->URL = "http://site/older";
    items[0]->Status = "OK";
    items[0]->Progress = 99;
    ASSERT_TRUE(SaveListFile(GetDefaultBatchFile(), items));
    Create();
    Core->FormShow();
    ASSERT_EQ(Core->RowCount(), 1);
    EXPECT_EQ(Row(0).Progress, 100);
}

TEST_F(Queue, ConversionOfADownloadedItem)
{
    Core->cbConvertClick(true);
    AddItems({"http://site/v"});
    Row(0).Name = "My clip";
    Core->DownloadAll();
    FakeJob* d = Jobs.ForURL("http://site/v");
    EXPECT_FALSE(d->Download.CopyFile);
    d->Progress(100, 10);
    d->Done(10);
    EXPECT_EQ(Row(0).Status, "Queued") << "waiting for its conversion";
    d->End();
    ASSERT_EQ(Jobs.Running(false).size(), 1u);
    FakeJob* c = Jobs.Running(false)[0];
    EXPECT_EQ(c->Convert.InputFilename, Row(0).TempFilename);
    EXPECT_EQ(c->Convert.OutputTitle, "My clip");
    EXPECT_EQ(c->Convert.OutputExtension, ".mp4");
    ASSERT_EQ(c->Convert.Params.size(), 2u);
    EXPECT_EQ(c->Convert.Params[0].Value(), "-s 320x240");
    EXPECT_EQ(Row(0).Status, "Converting");
    const std::string right = View.Right;
    c->Progress(30, 0);
    EXPECT_EQ(View.Right, right) << "conversions do not change the download total";
    EXPECT_EQ(Row(0).Progress, 30);
    c->Done();
    c->Output = "/out/My clip.mp4";
    c->End();
    EXPECT_EQ(Row(0).Status, "OK");
    EXPECT_EQ(Row(0).Progress, 100);
    EXPECT_EQ(Row(0).Filename, "/out/My clip.mp4");
    EXPECT_EQ(Dialogs.MessageKeys(), std::vector<std::string>{"cSDownloadSuccess"});
}

// An item the run cannot take up (downloaded, with conversion now off) is not left saying
// "Queued" once the run has ended: nothing would ever start it.
TEST_F(Queue, NoItemIsLeftQueuedWhenTheRunEnds)
{
    AddItems({"http://site/converted-before", "http://site/new"});
    Row(0).IsDownloaded = true;
    Row(0).Status = "Error";  // its conversion failed in an earlier run
    Core->DownloadAll();
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"Queued", "Downloading"}));
    Finish(Jobs.ForURL("http://site/new"));
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"", "OK"}));
    EXPECT_EQ(Dialogs.MessageKeys(), std::vector<std::string>{"cSDownloadSuccess"});
}

// Without conversion the download job also copies the file into the output folder. When that
// copy fails (a folder that cannot be written), the item is not done: the next Download all
// runs its job again on the same temporary file, which is whole and only needs copying.
TEST_F(Queue, ADownloadWhoseCopyFailedIsTakenUpAgainByTheNextRun)
{
    AddItems({"http://site/v"});
    Core->DownloadAll();
    FakeJob* first = Jobs.ForURL("http://site/v");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->Download.CopyFile);
    first->Done(1000);
    first->Fail("The video could not be copied");
    first->End();
    EXPECT_EQ(Row(0).Status, "Error");
    const std::string temp = Row(0).TempFilename;

    Dialogs.Messages.clear();
    Core->DownloadAll();
    EXPECT_TRUE(Dialogs.Messages.empty()) << "not 'nothing to download'";
    ASSERT_EQ(Jobs.Running(true).size(), 1u) << "the job runs again";
    FakeJob* again = Jobs.Running(true)[0];
    EXPECT_NE(again, first);
    EXPECT_EQ(again->Download.Filename, temp) << "on the file it downloaded";
    Finish(again);
    EXPECT_EQ(Row(0).Status, "OK");
}

TEST_F(Queue, TheFormatOfAnItemWinsOverTheFormatBox)
{
    Core->cbConvertClick(true);
    struct Row_ {
        const char* format;
        const char* extension;
        const char* why;
    } rows[] = {
        {"AVI (*.avi)", ".avi", "a preset's display name"},
        {"MKV (*.mkv)", ".mp4", "an unknown name falls back to the box"},
        {"", ".mp4", "no name"},
    };
    for (const Row_& r : rows) {
        TTreeViewRecord item;
        item.URL = r.why;
        item.Format = r.format;
        item.IsDownloaded = true;
        item.TempFilename = GetTempFile(".tmp", Options()->TempFolder);
        Core->AddItemToTreeList(item);
    }
    SetLimits(3, 3);
    Core->DownloadAll();
    ASSERT_EQ(Jobs.Running(false).size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Jobs.Running(false)[i]->Convert.OutputExtension, rows[i].extension) << rows[i].why;
}

TEST(QueueInput, TheConversionReadsTheSourceItsAddressNames)
{
    const struct {
        const char* url;
        const char* input;
    } rows[] = {
        {"file:////home/me/a.mp4", "/home/me/a.mp4"},  // a dropped file
        {"file:///a/b.mp4", "/a/b.mp4"},
        {"FILE:///x", "/x"},
        {"file://x", "x"},
        {"mms://h/p", "mmsh://h/p"},
        {"MMSU://h/p", "mmsh://h/p"},
        {"mmsh://h/p", "mmsh://h/p"},
        {"mmst://h/p", "mmst://h/p"},
        {"rtsp://h/p", "rtsp://h/p"},
        {"rtmp://h/p", "rtmp://h/p"},
        {"udp://h:1", "udp://h:1"},
        {"http://h/p", "TEMP"},
        {"https://h/p", "TEMP"},
        {"pipe:0", "TEMP"},
    };
    for (const auto& r : rows) EXPECT_EQ(TReelwinkMainFormCore::ConversionInput(r.url, "TEMP"), r.input) << r.url;
}

TEST_F(Queue, RunsThatCouldStallEndAtOnce)
{
    // A downloaded item whose file vanished: an error with a clear text, and the run ends.
    Core->cbConvertClick(true);
    AddItems({"gone"});
    Row(0).IsDownloaded = true;
    Row(0).TempFilename = Options()->TempFolder + "0123456789ABCDEF0123456789ABCDEF.tmp";
    Core->DownloadAll();
    EXPECT_EQ(Row(0).Status, "Error");
    EXPECT_NE(Row(0).Error.find(Row(0).TempFilename), std::string::npos) << Row(0).Error;
    EXPECT_TRUE(Core->FinishedEverythingExecuted());
    EXPECT_TRUE(View.Enabled(TMainControl::IdDownload));
    EXPECT_EQ(Dialogs.MessageKeys(), std::vector<std::string>{"cSDownloadErrors"});
}

TEST_F(Queue, LimitsOutsideTheirRangesAreClamped)
{
    const struct {
        int downloads, conversions;
        size_t startedDownloads;
    } rows[] = {{0, 0, 1}, {255, 255, 20}};
    for (const auto& r : rows) {
        Create();
        Core->cbConvertClick(true);
        std::vector<std::string> urls;
        for (int i = 0; i < 25; ++i) urls.push_back("u" + std::to_string(i));
        AddItems(urls);
        Row(24).IsDownloaded = true;
        Row(24).TempFilename = GetTempFile(".tmp", Options()->TempFolder);
        SetLimits(r.downloads, r.conversions);
        Jobs.Jobs.clear();
        Core->DownloadAll();
        EXPECT_EQ(Jobs.Running(true).size(), r.startedDownloads) << r.downloads;
        EXPECT_EQ(Jobs.Running(false).size(), 1u) << r.conversions;
        Core->AbortAllQuiet();
        for (FakeJob* j : Jobs.Running(true)) j->End();
        for (FakeJob* j : Jobs.Running(false)) j->End();
    }
}

TEST_F(Queue, DownloadAllDuringARunLeavesBusyItemsAlone)
{
    SetLimits(1, 1);
    AddItems({"a", "b"});
    Core->DownloadAll();
    Row(0).Error = "kept";
    Core->DownloadAll();
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"Downloading", "Queued"}));
    EXPECT_EQ(Row(0).Error, "kept");
    EXPECT_EQ(Jobs.Jobs.size(), 1u);
}

TEST_F(Queue, JobTextsReachTheirItem)
{
    AddItems({"a"});
    Row(0).Name = GetLangStr("cSUnknown");
    Core->DownloadAll();
    FakeJob* j = Jobs.ForURL("a");
    j->Text(stFieldName, "The title");
    j->Text(stFieldName, "Another title");
    EXPECT_EQ(Row(0).Name, "The title") << "only an unknown name is replaced";
    j->Text(stStatusBar, "Resolving");
    EXPECT_EQ(View.Left, LangFormat("cSStatusPattern", {"Resolving"}));
    j->Text(stOutputFilename, "/out/x.flv");
    EXPECT_EQ(Row(0).Filename, "/out/x.flv");
}

// A job's texts quote addresses (ffmpeg names its input, a server its redirect): the window
// shows them, and a report sends them, without the name and password typed into the address.
TEST_F(Queue, JobTextsShowAddressesWithoutUserInformation)
{
    AddItems({"tcp://eve:secret@127.0.0.1:1/x"});
    Core->DownloadAll();
    FakeJob* j = Jobs.ForURL("tcp://eve:secret@127.0.0.1:1/x");
    ASSERT_NE(j, nullptr);
    j->Text(stStatusBar, "Reading http://eve:secret@host/page");
    EXPECT_EQ(View.Left, LangFormat("cSStatusPattern", {"Reading http://host/page"}));
    j->Fail("tcp://eve:secret@127.0.0.1:1/x: Connection refused\r\n");
    j->End();
    EXPECT_EQ(Row(0).Status, "Error");
    EXPECT_EQ(Row(0).Error, "tcp://127.0.0.1:1/x: Connection refused");
    Core->ShowError(0);
    ASSERT_EQ(Dialogs.ErrorSheets.size(), 1u);
    EXPECT_EQ(Dialogs.ErrorSheets[0].Error, "tcp://127.0.0.1:1/x: Connection refused");
    EXPECT_EQ(Dialogs.ErrorSheets[0].URL, "tcp://eve:secret@127.0.0.1:1/x") << "the item keeps its address whole";
}

TEST_F(Queue, WhatTheFirstAnswerSaidStaysWithTheItemsTemporaryFile)
{
    SetLimits(2, 1);
    AddItems({"partial", "vanished"});
    const TFirstAnswer kept{"\"v1\"", 3'000'000, "video/mp4", "\"v1\"", "Mon, 01 Jan 2024 00:00:00 GMT"};
    Row(0).TempFilename = GetTempFile(".tmp", Options()->TempFolder);
    ASSERT_TRUE(WriteTextFile(Row(0).TempFilename, "first bytes"));
    Row(0).FirstAnswer = kept;
    Row(1).TempFilename = Options()->TempFolder + "/0123456789ABCDEF0123456789ABCDEF.tmp";  // gone
    Row(1).FirstAnswer = kept;
    Core->DownloadAll();
    FakeJob* partial = Jobs.ForURL("partial");
    FakeJob* fresh = Jobs.ForURL("vanished");
    ASSERT_TRUE(partial && fresh);
    EXPECT_EQ(partial->Download.FirstAnswer.Validator, "\"v1\"") << "a resume is checked against it";
    EXPECT_EQ(partial->Download.FirstAnswer.TotalSize, 3'000'000);
    EXPECT_EQ(partial->Download.FirstAnswer.LastModified, "Mon, 01 Jan 2024 00:00:00 GMT");
    EXPECT_EQ(fresh->Download.FirstAnswer.TotalSize, 0) << "a new temporary file starts with nothing known";
    EXPECT_EQ(Row(1).FirstAnswer->Validator, "");

    // The file changed on the server and was fetched again: the new answer is kept.
    partial->FirstAnswer({"", 5'000'000, "video/webm", "W/\"v2\"", ""});
    EXPECT_EQ(Row(0).FirstAnswer->TotalSize, 5'000'000);
    EXPECT_EQ(Row(0).FirstAnswer->ContentType, "video/webm");
    EXPECT_EQ(Row(0).FirstAnswer->ETag, "W/\"v2\"") << "a weak ETag is kept too";
    Finish(partial);
    Finish(fresh);
    Core->ResetNode(Row(0));
    EXPECT_EQ(Row(0).FirstAnswer->TotalSize, 0) << "a reset deletes the file and what was said of it";
}

// What the first answer said is in the kept list as soon as it is known: a kill right after
// it must not let the next run resume without checking the file.
TEST_F(Queue, TheFirstAnswerIsKeptAtOnce)
{
    Core->FormShow();
    AddItems({"http://videos.test/a"});
    Core->DownloadAll();
    FakeJob* job = Jobs.ForURL("http://videos.test/a");
    ASSERT_TRUE(job);
    job->FirstAnswer({"\"v2\"", 4'000'000, "video/mp4", "\"v2\"", ""});
    TTreeViewArray kept;
    ASSERT_TRUE(ReadKeptList(GetDefaultBatchFile(), AllowedTempFolders(), nullptr, kept));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->FirstAnswer->Validator, "\"v2\"");
    EXPECT_EQ(kept[0]->FirstAnswer->TotalSize, 4'000'000);
    Finish(job);
}

TEST_F(Queue, TheLogInQuestion)
{
    AddItems({"a"});
    Core->DownloadAll();
    FakeJob* j = Jobs.ForURL("a");
    std::string user, password;
    Dialogs.Logins.push_back({1000, "me", "secret", ""});
    EXPECT_TRUE(j->LogIn("Site", false, user, password));
    EXPECT_EQ(user + ":" + password, "me:secret");
    Dialogs.Logins.push_back({1001, "me", "secret", ""});
    EXPECT_FALSE(j->LogIn("Site", true, user, password)) << "cancelled";
    EXPECT_EQ(user + password, "");
    EXPECT_EQ(Dialogs.Log.back(), "login Site wrong");
    // No log-in could be asked at all: the item fails, saying why.
    Dialogs.Logins.push_back({0, "", "", "no terminal to ask"});
    EXPECT_FALSE(j->LogIn("Site", false, user, password));
    EXPECT_TRUE(j->Aborted());
    j->End();
    EXPECT_EQ(Row(0).Status, "Error");
    EXPECT_EQ(Row(0).Error, "no terminal to ask");
}

TEST_F(Queue, WithAutoShutdownTheCountdownOpensBeforeTheMessage)
{
    ChangeOptions([](TOptionGlobals& o) { o.AutoShutdown = true; });
    AddItems({"a"});
    Core->DownloadAll();
    Finish(Jobs.ForURL("a"));
    EXPECT_EQ(Dialogs.Log, (std::vector<std::string>{"shutdown sheet", "message cSDownloadSuccess"}));
}

}  // namespace
}  // namespace reelwink::test
