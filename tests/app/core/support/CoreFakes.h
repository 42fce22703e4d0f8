// Stand-ins for everything the main window's core talks to, for tests without a display.
//
// FakeJobFactory makes FakeJobs that record their configuration and let the test fire their
// reports in any order, on the test thread (which plays the main thread). FakeView and
// FakeDialogs record what the core showed and asked; FakeDialogs answers from a script.
// CoreFixture builds a core on all of them inside a scratch home, with small presets.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/core/MainFormCore.h"
#include "app/core/RealServices.h"
#include "support/ScratchHome.h"

namespace reelwink::test {

class FakeJob : public IJob
{
public:
    FakeJob(bool Download, IJobEvents& Events) : IsDownload(Download), FEvents(Events) {}

    // Like the engine's jobs: starting reports "Downloading" (a conversion then "Converting"),
    // aborting reports "Terminating".
    void Start() override;
    void Abort() override;
    bool Aborted() const override { return FAborted; }
    std::string OutputFilePath() const override { return Output; }

    // The job's reports, fired by the test.
    void Text(TSyncType Type, const std::string& Text);
    void Status(const std::string& Word) { Text(stFieldStatus, Word); }
    void Progress(int Percent, int64_t Size);
    void Done(int64_t Size = 0);  // download done / conversion done
    void FirstAnswer(const TFirstAnswer& Answer) { FEvents.OnDownloaderFirstAnswer(this, Answer); }
    void Fail(const std::string& Error);
    void End();                   // the thread has ended
    bool LogIn(const std::string& Service, bool Wrong, std::string& User, std::string& Password);

    const bool IsDownload;
    TDownloadJobSettings Download;
    TConvertJobSettings Convert;
    std::string Output;
    bool Started = false;
    bool Ended = false;

private:
    IJobEvents& FEvents;
    bool FAborted = false;
};

class FakeJobFactory : public IJobFactory
{
public:
    IJob* CreateDownloader(const TDownloadJobSettings& Settings, IJobEvents& Events) override;
    IJob* CreateConverter(const TConvertJobSettings& Settings, IJobEvents& Events) override;

    // The jobs made so far that have not ended, in creation order.
    std::vector<FakeJob*> Running(bool Downloads) const;
    // The running job whose item has this address.
    FakeJob* ForURL(const std::string& URL) const;
    std::vector<std::unique_ptr<FakeJob>> Jobs;
};

class FakeView : public IMainView
{
public:
    void SetRowCount(int Count) override { Rows = Count; }
    void UpdateGrid(int Row, TGridColumn) override { ++Updates; LastUpdatedRow = Row; }
    std::vector<int> Selection() const override { return Selected; }
    int SelectedRow() const override { return Selected.empty() ? -1 : Selected.back(); }
    void SetSelection(const std::vector<int>& Rows_) override { Selected = Rows_; }
    void ScrollRowToVisible(int Row) override { ScrolledTo = Row; }
    void SetLeftStatus(const std::string& Text) override { Left = Text; }
    void SetRightStatus(const std::string& Text) override { Right = Text; }
    void SetTitle(const std::string& Text) override { Title = Text; }
    void SetEnabled(TMainControl Control, bool Enabled) override { EnabledState[Control] = Enabled; }
    void SetConvertChecked(bool Checked) override { ConvertChecked = Checked; }
    void SetOutputFormats(const std::vector<std::string>& Items, int Selected_) override
    {
        Formats = Items;
        FormatSelected = Selected_;
    }
    void SetConverterRow(TConvRow Row, const std::vector<std::string>& Items, int Selected_) override
    {
        RowItems[Row] = Items;
        RowSelected[Row] = Selected_;
    }
    void SetOutputFolderText(const std::string& Text) override { OutputFolder = Text; }
    void LanguageChanged() override { ++LanguageChanges; }
    void SendToFirstResponder(const std::string& Action) override { FirstResponder.push_back(Action); }

    // Enabled state last set; true when never set (controls start as built).
    bool Enabled(TMainControl Control) const
    {
        auto it = EnabledState.find(Control);
        return it == EnabledState.end() || it->second;
    }

    int Rows = 0;
    int Updates = 0;
    int LastUpdatedRow = -2;
    std::vector<int> Selected;
    int ScrolledTo = -1;
    std::string Left, Right, Title, OutputFolder;
    std::map<TMainControl, bool> EnabledState;
    bool ConvertChecked = false;
    std::vector<std::string> Formats;
    int FormatSelected = -2;
    std::vector<std::string> RowItems[crCount];
    int RowSelected[crCount] = {};
    int LanguageChanges = 0;
    std::vector<std::string> FirstResponder;
};

class FakeDialogs : public IDialogs
{
public:
    TMsgAnswer MessageDlg(const TMessage& Message) override;
    TLoginAnswer AskLogin(const std::string& ServiceName, bool WrongPassword) override;
    bool SelectDirectory(const std::string& Caption, std::string& Directory) override;
    bool OpenBatchDlg(const std::string& Directory, std::string& FileName, std::string& Extension) override;
    bool SaveBatchDlg(const std::string& Directory, std::string& FileName, std::string& Extension) override;
    void ShowErrorSheet(const TErrorSheetInfo& Info) override;
    void ShowShutdownSheet() override { Log.push_back("shutdown sheet"); }
    void ShowAbout() override { Log.push_back("about"); }
    void ShowPreferences() override { Log.push_back("preferences"); }
    void ShowAddLinkSheet(const std::vector<std::string>& Formats) override;
    void StartCatalogueUpdate(bool NeedToCheckVersions) override;
    void AddVirtualLinkGUI(const TAddLinkFields& Fields) override { Log.push_back("page walk " + Fields.URL); }

    // The keys of the messages shown, in order.
    std::vector<std::string> MessageKeys() const;

    std::vector<TMessage> Messages;
    std::deque<TMsgAnswer> Answers;  // answers to messages in turn; OK/Yes when empty
    std::function<void()> DuringMessage;  // runs while a message waits, as a nested event loop would
    std::deque<TLoginAnswer> Logins;
    std::deque<std::string> Folders;  // folders the chooser picks in turn; cancel when empty
    std::string ListFile, ListExtension;  // what the list choosers answer; cancel when empty
    std::vector<TErrorSheetInfo> ErrorSheets;
    std::vector<std::string> Log;  // every call, in order ("message cSKey", "shutdown sheet", ...)
};

using MemorySettings = TMemorySettingsStore;

class FakeCatalogue : public ICatalogueLoader
{
public:
    std::string CatalogueFile() const override { return File; }
    bool IsLoaded() const override { return Loaded; }
    void Initialize(const std::string& FileName, bool Force) override;
    void Finalize() override;

    std::string File;
    bool Loaded = false;
    std::vector<std::string> Log;
};

class FakeOpener : public IFileOpener
{
public:
    bool OpenFile(const std::string& Path) override { Log.push_back("file " + Path); return true; }
    bool OpenFolder(const std::string& Folder) override { Log.push_back("folder " + Folder); return true; }
    bool OpenInBrowser(const std::string& URL) override { Log.push_back("browser " + URL); return true; }
    std::vector<std::string> Log;
};

// Presets with two formats: "MP4" (default; "Frame size"/"Video" with 320x240 default and
// 640x480, "Bitrate (Kbps)"/"Audio" with 128 default and 192) and "AVI" (only "Video
// Encoder"/"Video" with xvid default and mpeg4).
std::unique_ptr<TVideoSettings> SmallPresets();

// A core on fakes in a scratch home, English loaded. Create() runs FormCreate.
class CoreFixture : public testing::Test
{
protected:
    CoreFixture();
    ~CoreFixture() override;
    void Create();
    // Appends items with these addresses (status empty, name "Unknown").
    void AddItems(const std::vector<std::string>& URLs);
    // The item in Row.
    TQueueRecord& Row(int R) { return *Core->Records()[R]; }
    std::vector<std::string> Statuses() const;
    void SetLimits(int Downloads, int Conversions);

    ScratchHome Home;
    FakeView View;
    FakeDialogs Dialogs;
    FakeJobFactory Jobs;
    FakeCatalogue Catalogue;
    MemorySettings Settings;
    FakeOpener Opener;
    IFileOpener* OpenerInUse = nullptr;  // another opener for Create, when set
    TMemoryClipboard Clipboard;
    std::unique_ptr<TReelwinkMainFormCore> Core;
};

}  // namespace reelwink::test
