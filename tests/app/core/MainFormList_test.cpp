// List editing and the list files of the main window's core: remove, move, reset, clear,
// paste and add, the text and XML list files with their bad inputs, and the rule that a list
// from outside can never make the program delete a file outside its temporary folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <set>

#include "app/core/CoreText.h"
#include "foundation/FileUtils.h"
#include "foundation/KXStrings.h"
#include "foundation/ListFile.h"
#include "foundation/Types.h"
#include "app/core/support/CoreFakes.h"
#include "foundation/ListJournal.h"
#include "platform/threads/MainDispatcher.h"
#include "support/FileSizeLimit.h"

namespace reelwink::test {
namespace {

class List : public CoreFixture
{
protected:
    void SetUp() override
    {
        Create();
        Core->cbConvertClick(false);
    }
    // A new run on the same profile, the one before quit or killed (its core gone without a quit).
    void Restart()
    {
        Create();
        Core->cbConvertClick(false);
        Dialogs.Messages.clear();
        Core->FormShow();
        MainDispatcher::instance().pump();  // the messages told from the main loop
    }
    // The messages shown so far, those told from the main loop included.
    std::vector<std::string> Told()
    {
        MainDispatcher::instance().pump();
        return Dialogs.MessageKeys();
    }
    // The default list as the next start would read it.
    std::vector<std::string> KeptURLs() const
    {
        TTreeViewArray kept;
        std::vector<std::string> out;
        if (ReadKeptList(GetDefaultBatchFile(), AllowedTempFolders(), nullptr, kept))
            for (const auto& item : kept) out.push_back(item->URL);
        return out;
    }
    std::vector<std::string> URLs() const
    {
        std::vector<std::string> out;
        for (const auto& item : Core->Records()) out.push_back(item->URL);
        return out;
    }
};

TEST_F(List, RemoveTakesTheSelectedRowsAndSelectsTheNextOne)
{
    AddItems({"1", "2", "3", "4", "5", "6"});
    const std::string temp = GetTempFile(".tmp", Options()->TempFolder);
    Row(3).TempFilename = temp;
    View.Selected = {1, 3};
    Core->btnRemoveClick();
    EXPECT_FALSE(PathExists(temp)) << "an idle item's partial file goes with it";
    EXPECT_EQ(URLs(), (std::vector<std::string>{"1", "3", "5", "6"}));
    EXPECT_EQ(View.Selected, std::vector<int>{1}) << "the row that now holds the old third item";
    EXPECT_EQ(View.Rows, 4);
    View.Selected = {0, 1, 2, 3};
    Core->RemoveSelection();
    EXPECT_TRUE(URLs().empty());
    EXPECT_FALSE(View.Enabled(TMainControl::IdDownload));
}

TEST_F(List, MovedBlocksKeepTheirOrderAndSelection)
{
    AddItems({"1", "2", "3", "4", "5"});
    View.Selected = {2, 3};
    Core->ibtnUpClick();
    EXPECT_EQ(URLs(), (std::vector<std::string>{"1", "3", "4", "2", "5"}));
    EXPECT_EQ(View.Selected, (std::vector<int>{1, 2}));
    EXPECT_EQ(View.ScrolledTo, 1);
    Core->ibtnDownClick();
    Core->ibtnDownClick();
    EXPECT_EQ(URLs(), (std::vector<std::string>{"1", "2", "5", "3", "4"}));
    EXPECT_EQ(View.Selected, (std::vector<int>{3, 4}));
    Core->ibtnDownClick();  // already at the end
    EXPECT_EQ(URLs(), (std::vector<std::string>{"1", "2", "5", "3", "4"}));
}

TEST_F(List, ClearAsksFirstAndDoesNothingWhileJobsRun)
{
    AddItems({"a", "b"});
    const std::string temp = GetTempFile(".tmp", Options()->TempFolder);
    Row(0).TempFilename = "  " + temp + " ";  // trimmed before deleting
    Dialogs.Answers = {TMsgAnswer::No};
    Core->ibtnClearListClick();
    EXPECT_EQ(Core->RowCount(), 2);
    EXPECT_TRUE(PathExists(temp));

    Core->DownloadAll();
    Core->ClearList(true);
    EXPECT_EQ(Core->RowCount(), 2) << "jobs run";
    Core->AbortAllQuiet();
    for (FakeJob* j : Jobs.Running(true)) j->End();
    Row(0).TempFilename = temp;
    Core->ClearList(true);
    EXPECT_EQ(Core->RowCount(), 0);
    EXPECT_FALSE(PathExists(temp));
    EXPECT_EQ(Dialogs.MessageKeys(), (std::vector<std::string>{"cSWarningClearBatch", "cSWarningClearBatch"}));
}

TEST_F(List, AHostileTemporaryPathIsNeverDeleted)
{
    // A list file from elsewhere names a file outside the temporary folder.
    const std::string sentinel = Home.Put("precious.txt", "keep me");
    const std::string fakeTemp = Home.Put("0123456789ABCDEF0123456789ABCDEF.tmp", "keep me too");
    const std::string list = Home.Put("hostile.xml", "<Data><row Link=\"a\" Name=\"a\" TempFilePath=\"" + sentinel +
                                                         "\"/><row Link=\"b\" Name=\"b\" TempFilePath=\"" + fakeTemp +
                                                         "\"/></Data>");
    ASSERT_TRUE(Core->LoadFromBatchXML(list));
    EXPECT_EQ(Row(0).TempFilename, "") << "dropped on load";
    EXPECT_EQ(Row(1).TempFilename, "") << "the right form, but not in a temporary folder";
    // Even set by other means, Reset, Remove and Clear leave such files alone.
    for (int r = 0; r < 2; ++r) Row(r).TempFilename = r == 0 ? sentinel : fakeTemp;
    Core->ResetNode(Row(0));
    Core->ResetNode(Row(1));
    View.Selected = {0};
    Core->RemoveSelection();
    Core->ClearList(false);
    EXPECT_EQ(ReadTextFile(sentinel).value_or(""), "keep me");
    EXPECT_EQ(ReadTextFile(fakeTemp).value_or(""), "keep me too");
}

TEST_F(List, XMLListsAppendAndReadTerminatingAsTerminated)
{
    AddItems({"first"});
    const std::string list = Home.Put("list.xml", R"(<?xml version="1.0"?>
<Data>
  <row Link="a" Name="A" Status="Terminating" Progress="40"/>
  <row Link="b" Name="B" Status="OK" IsDownloaded="true"/>
</Data>)");
    ASSERT_TRUE(Core->LoadFromBatchXML(list));
    EXPECT_EQ(URLs(), (std::vector<std::string>{"first", "a", "b"}));
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"", "Terminated", "OK"}));
    EXPECT_EQ(Row(1).Progress, 40);

    // Saved and read back into an empty list, everything comes back.
    const std::string saved = Home.Path("saved.xml");
    ASSERT_TRUE(Core->SaveBatchToXML(saved));
    EXPECT_EQ(ReadTextFile(saved).value_or("").rfind("\xEF\xBB\xBF", 0), 0u) << "UTF-8 with its mark";
    Core->ClearList(false);
    ASSERT_TRUE(Core->LoadFromBatchXML(saved));
    EXPECT_EQ(URLs(), (std::vector<std::string>{"first", "a", "b"}));
    EXPECT_TRUE(Row(2).IsDownloaded);
}

// A kill saves neither progress nor the end of its run. An item the run left downloading shows
// the share of the file that its temporary file holds, once the first answer's size is known (a
// saved progress, a finished download and an unknown size are left as they are); an item left
// waiting says nothing, since nothing runs.
TEST_F(List, WhatAKilledRunLeftReadsBackAsARunThatEnded)
{
    ASSERT_FALSE(ForceCreateDir(Options()->TempFolder).empty());
    auto temp = [&](char digit, size_t bytes) {
        const std::string path =
            IncludeTrailingBackslashSpecificToPlatform(Options()->TempFolder) + std::string(32, digit) + ".tmp";
        std::ofstream(path) << std::string(bytes, 'x');
        return path;
    };
    const std::string list = Home.Put("killed.xml", R"(<?xml version="1.0"?>
<Data>
  <row Link="a" Status="Downloading" TempFilePath=")" + temp('1', 250) + R"(" TotalSize="1000"/>
  <row Link="b" Status="Terminating" Progress="40" TempFilePath=")" + temp('2', 100) + R"(" TotalSize="1000"/>
  <row Link="c" Status="Downloading" TempFilePath=")" + temp('3', 600) + R"("/>
  <row Link="d" Status="Converting" Progress="10" IsDownloaded="true" TempFilePath=")" + temp('4', 1000) +
                                                     R"(" TotalSize="1000"/>
  <row Link="e" Status="Downloading" TempFilePath=")" + temp('5', 1200) + R"(" TotalSize="1000"/>
  <row Link="f" Status="Queued"/>
</Data>)");
    ASSERT_TRUE(Core->LoadFromBatchXML(list));
    std::vector<int> progress;
    for (int r = 0; r < Core->RowCount(); ++r) progress.push_back(Row(r).Progress);
    EXPECT_EQ(progress, (std::vector<int>{25, 40, 0, 10, 99, 0})) << "a file not yet whole never shows 100%";
    EXPECT_EQ(Row(0).FileSize, 1000) << "the status bar counts it";
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"Terminated", "Terminated", "Terminated", "Terminated",
                                                    "Terminated", ""}));

    // Loaded while a run goes on, a waiting item waits for it.
    Core->ClearList(false);
    AddItems({"running"});
    Core->DownloadAll();
    ASSERT_TRUE(Core->LoadFromBatchXML(list));
    EXPECT_EQ(Row(Core->RowCount() - 1).Status, "Queued");
}

TEST_F(List, NoTwoItemsShareATemporaryFileHoweverListsAreLoaded)
{
    // A partial download that the list names twice, and a list opened twice.
    const std::string partial = GetTempFile(".tmp");
    ASSERT_FALSE(partial.empty());
    ASSERT_TRUE(WriteTextFile(partial, "half a video"));
    const std::string list = Home.Put("twice.xml", "<Data><row Link=\"a\" Name=\"a\" TempFilePath=\"" + partial +
                                                     "\" IsDownloaded=\"True\"/><row Link=\"b\" Name=\"b\" TempFilePath=\"" +
                                                     partial + "\"/></Data>");
    ASSERT_TRUE(Core->LoadFromBatchXML(list));
    ASSERT_TRUE(Core->LoadFromBatchXML(list));
    ASSERT_EQ(URLs(), (std::vector<std::string>{"a", "b", "a", "b"}));
    EXPECT_EQ(Row(0).TempFilename, partial) << "the first item keeps its file";
    EXPECT_TRUE(Row(0).IsDownloaded);
    for (int r = 1; r < 4; ++r) {
        EXPECT_EQ(Row(r).TempFilename, "") << r;
        EXPECT_FALSE(Row(r).IsDownloaded) << r << ": downloads afresh";
    }
    // Each download then writes into a file of its own.
    SetLimits(4, 1);
    Core->DownloadAll();
    std::set<std::string> targets;
    for (const FakeJob* job : Jobs.Running(true)) targets.insert(job->Download.Filename);
    EXPECT_EQ(targets.size(), 3u);
    EXPECT_FALSE(targets.contains(partial));
    EXPECT_EQ(ReadTextFile(partial).value_or(""), "half a video");
}

TEST_F(List, BadListFilesGiveAMessageAndLoseNothing)
{
    AddItems({"kept"});
    const struct {
        std::string file;
        bool xml;
        const char* key;
    } rows[] = {
        {Home.Put("broken.xml", "<Data><row Link="), true, "cSErrorWrongXMLBatch"},
        {Home.Path("missing.xml"), true, "cSErrorWrongXMLBatch"},
        {Home.Path("missing.txt"), false, "cSErrorReadBatch"},
        {Home.Root(), false, "cSErrorReadBatch"},  // a folder
    };
    for (const auto& r : rows) {
        Dialogs.Messages.clear();
        EXPECT_FALSE(r.xml ? Core->LoadFromBatchXML(r.file) : Core->LoadFromBatchTXT(r.file)) << r.file;
        EXPECT_EQ(Dialogs.MessageKeys(), std::vector<std::string>{r.key}) << r.file;
        EXPECT_EQ(URLs(), std::vector<std::string>{"kept"}) << r.file;
    }
}

// The saved list that the start cannot read is the user's whole list: it is renamed at once,
// the message names where it went, and the saves of this run write a new Default.xml beside it.
TEST_F(List, ADamagedDefaultListIsSetAsideAtTheStartAndNeverWrittenOver)
{
    const std::string list = GetDefaultBatchFile();
    const std::string folder = list.substr(0, list.rfind('/') + 1);
    const std::string damaged = "<Data><row Link=\"504 items";
    ASSERT_TRUE(WriteTextFile(list, damaged));
    // Two starts within one second: the second set-aside takes a name of its own.
    std::vector<std::string> kept;
    for (int start = 0; start < 2; ++start) {
        ASSERT_TRUE(WriteTextFile(list, damaged + std::to_string(start)));
        Create();
        Dialogs.Messages.clear();
        Core->FormShow();
        ASSERT_EQ(Dialogs.MessageKeys(), std::vector<std::string>{"cSErrorWrongDefaultList"});
        TTreeViewArray fresh{std::make_shared<TTreeViewRecord>()};
        EXPECT_TRUE(!PathExists(list) || (XMLToArray(list, fresh) && fresh.empty()))
            << "renamed at once; what stands under its name now is a new list";
        std::vector<std::string> names;
        for (const std::string& name : GetFilesListInFolder(folder))
            if (name.starts_with("Default.damaged-") && name.ends_with(".xml")) names.push_back(folder + name);
        ASSERT_EQ(names.size(), static_cast<size_t>(start + 1));
        for (const std::string& name : names)
            if (std::find(kept.begin(), kept.end(), name) == kept.end()) kept.push_back(name);
        EXPECT_NE(Dialogs.Messages[0].Text.find(kept.back()), std::string::npos) << Dialogs.Messages[0].Text;
        EXPECT_EQ(ReadTextFile(kept.back()).value_or(""), damaged + std::to_string(start));
        EXPECT_EQ(Core->RowCount(), 0);
    }

    AddItems({"new"});
    Core->FormClose();
    TTreeViewArray saved;
    ASSERT_TRUE(XMLToArray(list, saved)) << "the quit writes a new list";
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]->URL, "new");
    EXPECT_EQ(ReadTextFile(kept[0]).value_or(""), damaged + "0") << "the damaged list stays as it was";
}

TEST_F(List, AListFolderThatCannotBeWrittenGivesAMessageAndKeepsTheOldFile)
{
    AddItems({"a", "b"});
    // A "folder" that is a file cannot take the new list, whoever runs the test.
    const std::string notAFolder = Home.Put("notafolder", "old");
    EXPECT_FALSE(Core->SaveBatchToTXT(notAFolder + "/list.txt"));
    EXPECT_FALSE(Core->SaveBatchToXML(notAFolder + "/list.xml"));
    EXPECT_EQ(Dialogs.MessageKeys(), (std::vector<std::string>{"cSErrorSaveBatch", "cSErrorSaveBatch"}));
    EXPECT_NE(Dialogs.Messages[0].Text.find(notAFolder + "/list.txt"), std::string::npos) << Dialogs.Messages[0].Text;
    EXPECT_EQ(URLs(), (std::vector<std::string>{"a", "b"}));
    if (geteuid() != 0) {
        // A folder without write permission keeps the list file it has.
        const std::string folder = Home.Path("readonly");
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string old = Home.Put("readonly/list.txt", "old\n");
        chmod(folder.c_str(), 0500);
        EXPECT_FALSE(Core->SaveBatchToTXT(old));
        chmod(folder.c_str(), 0700);
        EXPECT_EQ(ReadTextFile(old).value_or(""), "old\n");
    }
}

TEST_F(List, TextListsRoundTrip)
{
    AddItems({"http://a", "", "http://c"});
    const std::string file = Home.Path("list.txt");
    ASSERT_TRUE(Core->SaveBatchToTXT(file));
    EXPECT_EQ(ReadTextFile(file).value_or(""), "\xEF\xBB\xBFhttp://a\n\nhttp://c\n");
    ASSERT_TRUE(Core->LoadFromBatchTXT(file));
    EXPECT_EQ(URLs(), (std::vector<std::string>{"http://a", "", "http://c", "http://a", "", "http://c"}));
    EXPECT_EQ(Row(4).Name, GetLangStr("cSUnknown"));
    EXPECT_EQ(Row(4).Status, "");
    EXPECT_TRUE(Jobs.Jobs.empty()) << "loading starts nothing";
}

TEST_F(List, TheOpenAndSaveCommandsChooseTheFormatByExtension)
{
    AddItems({"http://a"});
    Dialogs.ListFile = Home.Path("chosen.TXT");
    Dialogs.ListExtension = ".TXT";
    Core->ibtnSaveClick();
    EXPECT_EQ(ReadTextFile(Dialogs.ListFile).value_or(""), "\xEF\xBB\xBFhttp://a\n");
    Core->ibtnOpenClick();
    EXPECT_EQ(URLs(), (std::vector<std::string>{"http://a", "http://a"}));
    Core->ClearList(false);
    Core->ibtnSaveClick();
    EXPECT_EQ(Dialogs.Log.back(), "open list") << "an empty list is not saved";
}

TEST_F(List, PasteAddsAnItemAndStartsItAsTheRunAllows)
{
    View.SetEnabled(TMainControl::IdDownload, false);  // as the window starts
    View.SetEnabled(TMainControl::miDownloadAll, false);
    Clipboard.SetText("www.example.com/v");
    Core->miPasteClick();
    EXPECT_EQ(Row(0).URL, "http://www.example.com/v");
    EXPECT_EQ(Row(0).Name, GetLangStr("cSUnknown"));
    EXPECT_TRUE(Jobs.Jobs.empty()) << "without AutoDownload nothing starts";
    EXPECT_TRUE(View.Enabled(TMainControl::IdDownload)) << "the pasted item can be started";
    EXPECT_TRUE(View.Enabled(TMainControl::miDownloadAll));

    ChangeOptions([](TOptionGlobals& o) { o.AutoDownload = true; });
    Core->miPasteClick();
    EXPECT_EQ(Jobs.Running(true).size(), 2u) << "AutoDownload starts a run at once";

    ChangeOptions([](TOptionGlobals& o) {
        o.AutoDownload = false;
        o.MaxDownloadersThreads = 3;
    });
    Core->miPasteClick();
    EXPECT_EQ(Row(2).Status, "Downloading") << "while a run is under way, a free slot takes it";
}

TEST_F(List, PastedTextAddsOneItemPerLineThatHoldsMoreThanBlanks)
{
    struct Case
    {
        const char* why;
        std::string clipboard;
        std::vector<std::string> added;
    } cases[] = {
        {"three addresses on three lines", "http://a/1\nhttp://a/2\nhttp://a/3",
         {"http://a/1", "http://a/2", "http://a/3"}},
        {"CR LF, blank lines and blanks around", "  http://a/1 \r\n\r\n\t http://a/2\t\r\n \x0B \r\n",
         {"http://a/1", "http://a/2"}},
        {"lines ended by CR alone", "http://a/1\rhttp://a/2\r", {"http://a/1", "http://a/2"}},
        {"each line is corrected as a typed address", "www.example.com/v\nfile:///home/me/a.mp4",
         {"http://www.example.com/v", "file:///home/me/a.mp4"}},
        {"an empty clipboard adds nothing", "", {}},
        {"blanks and line breaks alone add nothing", " \r\n\t\n\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Core->ClearList(false);
        View.SetEnabled(TMainControl::IdDownload, false);
        Clipboard.SetText(c.clipboard);
        Core->miPasteClick();
        EXPECT_EQ(URLs(), c.added);
        for (int r = 0; r < Core->RowCount(); ++r) EXPECT_EQ(Row(r).Name, GetLangStr("cSUnknown"));
        EXPECT_EQ(View.Enabled(TMainControl::IdDownload), !c.added.empty());
    }
}

TEST_F(List, ClearEmptiesTheCommandsAndTheStatusBarToo)
{
    AddItems({"http://a", "http://b"});
    View.Selected = {1};
    Core->TimerTimer();
    Core->SetStatus(GetLangStr("cSStatusDone"));
    Core->UpdateStatusBar(500, 1000);
    View.SetEnabled(TMainControl::IdDownload, true);
    View.SetEnabled(TMainControl::miDownloadAll, true);
    Core->ClearList(false);
    EXPECT_EQ(Core->RowCount(), 0);
    EXPECT_FALSE(View.Enabled(TMainControl::IdDownload)) << "nothing left to download";
    EXPECT_FALSE(View.Enabled(TMainControl::miDownloadAll));
    EXPECT_FALSE(View.Enabled(TMainControl::IdRemove)) << "no selection left";
    EXPECT_FALSE(View.Enabled(TMainControl::miReset));
    EXPECT_EQ(View.Left, "");
    EXPECT_EQ(View.Right, LangFormat("cSInfoStatusPanelPattern", {FileSizeToString(0), FileSizeToString(0),
                                                                   FileSizeToString(Core->BytesDownloaded())}));
}

TEST_F(List, TheAddLinkSheetsFields)
{
    TAddLinkFields f;
    f.URL = "  example.com/watch  ";
    f.SetTitle = true;
    f.Title = " My title ";
    f.SetFormat = true;
    f.Format = " AVI (*.avi) ";
    Core->AddFormOKClicked(f);
    EXPECT_EQ(Row(0).URL, "http://example.com/watch");
    EXPECT_EQ(Row(0).Name, "My title");
    EXPECT_EQ(Row(0).Format, "AVI (*.avi)");
    EXPECT_TRUE(View.Enabled(TMainControl::IdDownload));

    f.SetTitle = false;
    f.SetFormat = false;
    Core->AddFormOKClicked(f);
    EXPECT_EQ(Row(1).Name, GetLangStr("cSUnknown"));
    EXPECT_EQ(Row(1).Format, "");

    // A page of many videos: asked first, then walked.
    f.VirtualSite = true;
    Dialogs.Answers = {TMsgAnswer::No, TMsgAnswer::Yes};
    Core->AddFormOKClicked(f);
    Core->AddFormOKClicked(f);
    EXPECT_EQ(Dialogs.Log.back(), "page walk " + f.URL);
    EXPECT_EQ(Core->RowCount(), 2);
    f.SetTitle = true;
    Core->AddVirtualVideo(f, " http://v/1 ", " First ");
    EXPECT_EQ(Row(2).Name, "My title\\First");
    f.SetTitle = false;
    Core->AddVirtualVideo(f, "http://v/2", "");
    EXPECT_EQ(Row(3).Name, GetLangStr("cSUnknown"));

    // Several lines in the address field: the first that holds more than blanks is the address.
    f.VirtualSite = false;
    f.URL = "\r\n  \n  example.com/first \r\nexample.com/second\n";
    Core->AddFormOKClicked(f);
    ASSERT_EQ(Core->RowCount(), 5);
    EXPECT_EQ(Row(4).URL, "http://example.com/first");
}

TEST_F(List, WithAutoDownloadAPageWalkStartsTheQueueOnceWhenItEnds)
{
    ChangeOptions([](TOptionGlobals& o) {
        o.AutoDownload = true;
        o.MaxDownloadersThreads = 3;
    });
    View.SetEnabled(TMainControl::IdDownload, false);
    TAddLinkFields f;
    f.URL = "http://pages.example/list";
    f.VirtualSite = true;
    Dialogs.Answers = {TMsgAnswer::Yes};
    Core->AddFormOKClicked(f);
    ASSERT_EQ(Dialogs.Log.back(), "page walk " + f.URL);
    const size_t messages = Dialogs.Messages.size();
    Core->AddVirtualVideo(f, "http://v/1", "One");
    Core->AddVirtualVideo(f, "http://v/2", "Two");
    EXPECT_TRUE(Jobs.Jobs.empty()) << "nothing starts while the walk asks about more pages";
    EXPECT_EQ(Dialogs.Messages.size(), messages) << "and nothing opens over its questions";
    EXPECT_TRUE(View.Enabled(TMainControl::IdDownload));
    Core->AddVirtualLinkDone();
    EXPECT_EQ(Jobs.Running(true).size(), 2u) << "the walk has ended: one run over its items";

    for (FakeJob* j : Jobs.Running(true))
        j->End();
    ChangeOptions([](TOptionGlobals& o) { o.AutoDownload = false; });
}

TEST_F(List, WithAutoDownloadNoToAPageWalkStillStartsTheQueue)
{
    AddItems({"http://a"});
    ChangeOptions([](TOptionGlobals& o) { o.AutoDownload = true; });
    TAddLinkFields f;
    f.URL = "http://pages.example/list";
    f.VirtualSite = true;
    Dialogs.Answers = {TMsgAnswer::No};
    Core->AddFormOKClicked(f);
    EXPECT_EQ(Jobs.Running(true).size(), 1u) << "steps after the question run after No too";
    for (FakeJob* j : Jobs.Running(true))
        j->End();
    ChangeOptions([](TOptionGlobals& o) { o.AutoDownload = false; });
}

TEST_F(List, DroppedFilesPlayAndTheErrorSheet)
{
    Core->OnFileDropped("/home/me/clip.final.mp4");
    EXPECT_EQ(Row(0).URL, "file:////home/me/clip.final.mp4");
    EXPECT_EQ(Row(0).Name, "clip.final");
    EXPECT_TRUE(Jobs.Jobs.empty());

    const std::string file = Home.Put("done.mp4", "x");
    Row(0).Status = "OK";
    Row(0).Filename = file;
    View.Selected = {0};
    Core->miPlayVideoClick();
    EXPECT_EQ(Opener.Log.back(), "file " + file);
    Row(0).Filename = Home.Path("gone.mp4");
    Core->miPlayVideoClick();
    EXPECT_EQ(Dialogs.MessageKeys(), std::vector<std::string>{"cSFileNotFound"});
    EXPECT_EQ(Dialogs.Messages[0].Text, LangFormat("cSFileNotFound", {Row(0).Filename}));

    Core->miCopyURLToClipboardClick();
    EXPECT_EQ(Clipboard.GetText(), Row(0).URL);
    Core->miOpenURLinBrowserClick();
    EXPECT_EQ(Opener.Log.back(), "browser " + Row(0).URL);

    Row(0).Status = "Error";
    Row(0).Error = "It failed";
    Core->ShowError(0);
    ASSERT_EQ(Dialogs.ErrorSheets.size(), 1u);
    const TErrorSheetInfo& info = Dialogs.ErrorSheets[0];
    EXPECT_EQ(info.Error, "It failed");
    EXPECT_EQ(info.OutputFormat, "MP4 (*.mp4)");
    EXPECT_EQ(info.OutputSettings.rfind("Status: Error\r\nProgress: 0\r\nWidth\\Height: 320x240\r\n", 0), 0u)
        << info.OutputSettings;
    EXPECT_NE(info.OutputSettings.find("Video encoder: " + GetLangStr("cSNotApplicable") + "\r\n"), std::string::npos);
    EXPECT_NE(info.OutputSettings.find("\r\nChanells: "), std::string::npos);
    size_t lines = 0;
    for (size_t p = 0; (p = info.OutputSettings.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
    EXPECT_EQ(lines, 10u);
}

TEST_F(List, TheGridShowsStatusWordsTranslated)
{
    const struct {
        const char* word;
        std::string shown;
    } rows[] = {
        {"Queued", GetLangStr("cSQueued")}, {"OK", GetLangStr("cSOK")},
        {"Terminating", GetLangStr("cSTerminating")}, {"ok", "ok"},  // exact case only
        {"Something", "Something"},
    };
    for (const auto& r : rows) EXPECT_EQ(TReelwinkMainFormCore::GetStatusColumnDisplayText(r.word), r.shown) << r.word;
    AddItems({"http://a"});
    Row(0).Progress = 42;
    EXPECT_EQ(Core->GridGetValue(0, gcProgress), "42%");
    Core->GridSetValue(0, gcURL, "changed");
    Core->GridSetValue(0, gcName, "renamed");
    EXPECT_EQ(Core->GridGetValue(0, gcURL), "http://a") << "only the name is editable";
    EXPECT_EQ(Core->GridGetValue(0, gcName), "renamed");
}

TEST_F(List, TheGridShowsAnAddressWithoutItsPassword)
{
    AddItems({"http://eve:secret@a.example/x", "http://eve@b.example/y"});
    EXPECT_EQ(Core->GridGetValue(0, gcURL), "http://eve@a.example/x");
    EXPECT_EQ(Core->GridGetValue(1, gcURL), "http://eve@b.example/y");
    EXPECT_EQ(Row(0).URL, "http://eve:secret@a.example/x") << "the download still has it";
}

}  // namespace
}  // namespace reelwink::test

namespace reelwink::test {
namespace {

// The quit's save fails (a full disk): the program stays open as the message says, its list
// kept; once there is room again the quit saves everything.
TEST_F(List, AQuitWhoseListCannotBeSavedKeepsTheProgramOpen)
{
    Restart();
    AddItems({"A1"});
    bool canClose = true;
    {
        FileSizeLimit disk(static_cast<uint64_t>(GetFileSize(ListJournalPath(GetDefaultBatchFile()))));
        AddItems({"H1"});
        Core->FormCloseQuery(canClose);
        EXPECT_FALSE(canClose) << "the program stays open";
        EXPECT_EQ(Told(), (std::vector<std::string>{"cSErrorSaveBatch", "cSErrorListNotKept"}));
        EXPECT_TRUE(Core->KeepingList());
    }
    canClose = true;
    Core->FormCloseQuery(canClose);
    ASSERT_TRUE(canClose) << "room again: the quit goes on";
    Core->FormClose();
    EXPECT_EQ(KeptURLs(), (std::vector<std::string>{"A1", "H1"}));
    EXPECT_FALSE(PathExists(ListJournalPath(GetDefaultBatchFile()))) << "its journal went once the list held it";
}

// With the default list's folder unusable for good, a list the user saved elsewhere after the
// last change lets the quit go on; the journal stays for the next start.
TEST_F(List, AQuitGoesOnOnceTheUserSavedTheListElsewhere)
{
    Restart();
    AddItems({"A1"});
    const std::string list = GetDefaultBatchFile();
    const std::string folder = list.substr(0, list.rfind('/'));
    ASSERT_EQ(::rename(folder.c_str(), (folder + ".moved").c_str()), 0);
    Home.Put(folder.substr(Home.Root().size() + 1), "not a folder");
    AddItems({"H1"});
    bool canClose = true;
    Core->FormCloseQuery(canClose);
    EXPECT_FALSE(canClose);
    ASSERT_TRUE(Core->SaveBatchToXML(Home.Path("mine.xml")));
    canClose = true;
    Core->FormCloseQuery(canClose);
    EXPECT_TRUE(canClose) << "the list is in a file of the user's";
    Core->FormClose();
    TTreeViewArray mine;
    ASSERT_TRUE(XMLToArray(Home.Path("mine.xml"), mine));
    EXPECT_EQ(mine.size(), 2u);
    EXPECT_TRUE(PathExists(folder + ".moved/" + list.substr(list.rfind('/') + 1)));
    EXPECT_TRUE(PathExists(ListJournalPath(folder + ".moved/" + list.substr(list.rfind('/') + 1))))
        << "the journal stays while its list file lacks its changes";
}

// A start that cannot keep the list (no room at all) says so once, and the next change after a
// second tries again; a link in the journal's place is set aside, not followed, and keeping goes on.
TEST_F(List, AStartThatCannotKeepTheListSaysSoOnceAndTriesAgain)
{
    {
        FileSizeLimit disk(0);
        Restart();
        AddItems({"a", "b"});
        EXPECT_EQ(Told(), std::vector<std::string>{"cSErrorListNotKept"}) << "told once";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    AddItems({"c"});
    EXPECT_EQ(KeptURLs(), (std::vector<std::string>{"a", "b", "c"})) << "the next change kept the whole list";
    Core->FormClose();

    const std::string journal = ListJournalPath(GetDefaultBatchFile());
    const std::string target = Home.Put("target", "");
    ASSERT_EQ(::symlink(target.c_str(), journal.c_str()), 0);
    Restart();
    ASSERT_EQ(Dialogs.MessageKeys(), std::vector<std::string>{"cSErrorJournalSetAside"});
    AddItems({"d"});
    struct stat st {};
    ASSERT_EQ(::lstat(journal.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "a journal of its own";
    EXPECT_EQ(ReadTextFile(target).value_or("x"), "") << "the link was not followed";
    EXPECT_EQ(KeptURLs(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// The list file changed outside while the program ran (a row taken out by sed -i, or a copy
// put back): after a kill, the next start applies none of the journal's changes to it, keeps
// the journal aside and says where.
TEST_F(List, AListChangedOutsideGetsNoChangesMeantForAnother)
{
    Restart();
    AddItems({"L0", "L1", "L2", "L3", "L4"});
    Core->FormClose();
    Restart();
    std::string text = ReadTextFile(GetDefaultBatchFile()).value_or("");
    const size_t row = text.find("<row");
    text.erase(row, text.find("<row", row + 1) - row);
    ASSERT_TRUE(WriteTextFile(GetDefaultBatchFile(), text));  // sed -i: a new file in its place
    View.Selected = {2};
    Core->RemoveSelection();  // L2
    Restart();                // after a kill
    EXPECT_EQ(URLs(), (std::vector<std::string>{"L1", "L2", "L3", "L4"})) << "the file as it was edited";
    ASSERT_EQ(Dialogs.MessageKeys(), std::vector<std::string>{"cSErrorJournalSetAside"});
    const std::string folder = GetDefaultBatchFile().substr(0, GetDefaultBatchFile().rfind('/') + 1);
    std::vector<std::string> aside;
    for (const std::string& name : GetFilesListInFolder(folder))
        if (name.starts_with("Default.unapplied-")) aside.push_back(folder + name);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(Dialogs.Messages[0].Text.find(aside[0]), std::string::npos) << Dialogs.Messages[0].Text;
    EXPECT_NE(ReadTextFile(aside[0]).value_or("").find("<del "), std::string::npos) << "kept whole";
}

// A list opened while the disk fills up: the next start has all of its items or none, never a
// part; and a quit with nothing to fold leaves the list file as it is.
TEST_F(List, AnOpenedListIsKeptWholeOrNotAtAllAndAnIdleQuitWritesNothing)
{
    Restart();
    AddItems({"first"});
    Core->FormClose();
    Restart();
    TTreeViewArray many;
    for (int i = 0; i < 2000; ++i) {
        many.push_back(std::make_shared<TTreeViewRecord>());
        many.back()->URL = "http://videos.test/" + std::to_string(i);
    }
    const std::string opened = Home.Path("opened.xml");
    ASSERT_TRUE(SaveListFile(opened, many));
    {
        FileSizeLimit disk(static_cast<uint64_t>(GetFileSize(opened) / 2));
        ASSERT_TRUE(Core->LoadFromBatchXML(opened));
        EXPECT_EQ(Core->RowCount(), 2001);
        EXPECT_EQ(KeptURLs(), std::vector<std::string>{"first"}) << "none of them after a kill now";
    }
    Restart();
    EXPECT_EQ(Core->RowCount(), 1);
    ASSERT_TRUE(Core->LoadFromBatchXML(opened));
    EXPECT_EQ(KeptURLs().size(), 2001u) << "all of them";

    Core->FormClose();
    Restart();
    struct stat before {}, after {};
    ASSERT_EQ(::stat(GetDefaultBatchFile().c_str(), &before), 0);
    Core->FormClose();
    ASSERT_EQ(::stat(GetDefaultBatchFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "nothing to fold: the list file stays";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(Core->KeptListBytesWritten(), 0u);
}

// A list file another program or an older version wrote (without the program's mark) is kept
// as it is: the start writes nothing, a change then a kill loses nothing, and a file changed
// outside gets none of the changes meant for the one that was there.
TEST_F(List, AListWithoutTheMarkIsKeptAsItIsWithoutWritingIt)
{
    const std::string list = GetDefaultBatchFile();
    TTreeViewArray items;
    for (const char* url : {"a", "b", "c"}) {
        items.push_back(std::make_shared<TTreeViewRecord>());
        items.back()->URL = url;
    }
    // Finished, as an older version left it: its progress short, which every reading shows whole.
    items[0]->Status = "OK";
    const std::string foreign = ListFileText(items, "");
    std::filesystem::create_directories(list.substr(0, list.rfind('/')));
    ASSERT_TRUE(WriteTextFile(list, foreign));
    const std::string journal = ListJournalPath(list);
    struct stat before {}, now {};
    ASSERT_EQ(::stat(list.c_str(), &before), 0);
    const auto unchanged = [&] {
        return ::stat(list.c_str(), &now) == 0 && now.st_ino == before.st_ino &&
               now.st_mtim.tv_sec == before.st_mtim.tv_sec && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
               ReadTextFile(list).value_or("") == foreign;
    };

    Restart();
    EXPECT_EQ(URLs(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Row(0).Progress, 100);
    EXPECT_EQ(Core->KeptListBytesWritten(), 0u) << "the start writes nothing";
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(GetFileSize(journal), 0) << "nor a journal line before a change";
    Core->FormClose();
    EXPECT_EQ(Core->KeptListBytesWritten(), 0u) << "nor the quit, with nothing to fold";
    EXPECT_TRUE(unchanged());
    EXPECT_FALSE(PathExists(journal));

    Restart();
    AddItems({"d"});
    View.Selected = {0};
    Core->RemoveSelection();
    Restart();  // after a kill
    EXPECT_EQ(URLs(), (std::vector<std::string>{"b", "c", "d"})) << "the changes kept";
    EXPECT_TRUE(unchanged()) << "the file as it was, the changes in its journal";
    EXPECT_EQ(Core->KeptListBytesWritten(), 0u);
    AddItems({"e"});
    Restart();  // killed again
    EXPECT_EQ(URLs(), (std::vector<std::string>{"b", "c", "d", "e"}));
    EXPECT_TRUE(Dialogs.Messages.empty());

    // Another file put in its place outside the program, then a change and a kill.
    ASSERT_TRUE(WriteTextFile(list, ListFileText({items[2]}, "")));
    AddItems({"f"});
    Restart();
    EXPECT_EQ(URLs(), std::vector<std::string>{"c"}) << "the file as it was put there";
    EXPECT_EQ(Dialogs.MessageKeys(), std::vector<std::string>{"cSErrorJournalSetAside"});

    // A quit with changes folds them into a list file of the program's own.
    AddItems({"g"});
    Core->FormClose();
    EXPECT_NE(ReadTextFile(list).value_or("").find("Kept="), std::string::npos);
    EXPECT_FALSE(PathExists(journal));
    Restart();
    EXPECT_EQ(URLs(), (std::vector<std::string>{"c", "g"}));
}

}  // namespace
}  // namespace reelwink::test
