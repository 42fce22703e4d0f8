// The main window's logic without a window: the download list, the job queue, list editing
// and list files, the converter choices, the preferences, the language choice, and the start
// and quit order.
//
// TReelwinkMainFormCore is what the GNUstep main window (and the console tool fetch) is built
// on: every menu, toolbar and control action of the window forwards to the core method of the
// same name, and the core answers through the view and dialog interfaces of CoreInterfaces.h.
// The core starts jobs through the job factory and receives their reports as IJobEvents.
//
// The download list FRecords is the queue: it is walked in list order whenever a slot may have
// come free (DownloadAll, the end of every job, items added while a run is under way), and at
// most MaxDownloadersThreads downloads and MaxConvertersThreads conversions run at once.
//
// Threads: main thread only. Nothing here waits for a job; job reports arrive through the main
// dispatcher.
//
// Ownership: the core owns the list, its items and the presets; items are shared with the jobs
// that work on them, so an item removed while its job runs stays valid until the job's end has
// been handled (its temporary file is deleted only then). The services belong to the caller.
//
//   TReelwinkMainFormCore core(services);
//   core.FormCreate();
//   core.FormShow();
//   core.btnDownloadClick();             // a run over the whole list
//   ...
//   bool canClose = true;
//   core.FormCloseQuery(canClose);       // asks when jobs run
//   if (canClose) core.FormClose();      // saves Save/Default.xml and the preferences
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/CoreInterfaces.h"
#include "app/core/EnablingRule.h"
#include "app/core/ListKeeper.h"
#include "app/core/RecordsCollection.h"
#include "engine/ConverterOptions.h"

namespace reelwink {

class TReelwinkMainFormCore : public IJobEvents
{
public:
    explicit TReelwinkMainFormCore(const TCoreServices& Services);
    ~TReelwinkMainFormCore() override;
    TReelwinkMainFormCore(const TReelwinkMainFormCore&) = delete;
    TReelwinkMainFormCore& operator=(const TReelwinkMainFormCore&) = delete;

    // -- Start and quit -------------------------------------------------------------------

    // Language, presets, converter boxes and preferences, in this order, after BuildControls
    // (the window's controls, made between the start's first debug line and the rest).
    void FormCreate(const std::function<void()>& BuildControls = {});
    // Appends Save/Default.xml when it exists (LoadDefaultList), removes what a run cut short left in the
    // temporary folders (RemoveStartDebris), starts the catalogue update, loads the catalogue
    // file when it exists.
    void FormShow();
    // The update menu item: a catalogue download without a version check.
    void miUpdateClick();
    void OnServiceUpdaterDone(TServiceUpdaterResult ReturnResult);
    // Loads the catalogue file again when it exists: the first load, or a new catalogue that
    // replaces the old one (which stays alive for running jobs). The end of an update whose
    // failure was told already (by the preferences window, or by the sheet itself).
    void ReloadCatalogue();
    // The quit question: with jobs running asks "cSQuestionTerminateAll"; No leaves CanClose
    // false; Yes aborts every job quietly. A request while the question is open leaves
    // CanClose false: only the answer to the open question decides. Then the list is saved:
    // when it cannot be (the user is told), CanClose is false and the program stays open,
    // unless the user saved the whole list to a file of theirs since its last change.
    void FormCloseQuery(bool& CanClose);
    // Saves the list to Save/Default.xml (its journal goes; unless FormCloseQuery saved it) and
    // the preferences. The
    // application then ends the process with EndProcessNow (QuitSignals.h), so no static
    // destructor runs under the job threads that may still be alive.
    void FormClose();
    // The one quit routine of the window's quit and of the quit signals: aborts every job
    // without asking or waiting, then FormClose. Safe to call more than once.
    void QuitQuietly();

    // -- Job queue ------------------------------------------------------------------------

    void btnDownloadClick();  // DownloadAll, then TimerTimer
    void btnAbortClick();     // AbortAllQuiet
    void DownloadAll();
    void CheckDownloaders();
    void CheckConverters();
    void AbortAllQuiet();
    void AbortNode(TQueueRecord& Item);
    void ResetNode(TQueueRecord& Item);
    bool AnyRunningThread(bool IncludeDownloaders, bool IncludeConverters) const;
    static bool GetIsNodeBusy(const TQueueRecord* Item);
    bool IsAnyVideoToDownloadOrConvert() const;
    bool WasAnyError() const;
    void ClearQueueStatuses();
    void FinishedEverything();
    void DisableControls();
    void EnableControls();
    void SetStatus(const std::string& Text);
    void UpdateStatusBar();
    void UpdateStatusBar(int64_t Downloaded, int64_t Total);

    // Job reports (IJobEvents).
    void OnDownloaderThreadTextSync(IJob* Sender, TSyncType SyncType, const std::string& Text) override;
    void OnProgress(IJob* Sender, const TProgressData& Progress) override;
    void OnDownloaderThreadDone(IJob* Sender, const std::string& ContentType, int64_t FileSize) override;
    void OnDownloaderFirstAnswer(IJob* Sender, const TFirstAnswer& Answer) override;
    void OnDownloaderAutorize(IJob* Sender, const std::string& ServiceName, bool WrongPassword,
                              std::string& Username, std::string& Password, bool& Continue) override;
    void OnDownloaderThreadTerminate(IJob* Sender) override;
    void OnConverterThreadDone(IJob* Sender) override;
    void OnConverterThreadTerminate(IJob* Sender) override;

    // The conversion input of an item by its address's protocol: the local path of a file
    // address, "mmsh://" for "mms://" and "mmsu://", the stream address itself, else the
    // downloaded temporary file.
    static std::string ConversionInput(const std::string& URL, const std::string& TempFilename);

    // -- The grid and list editing --------------------------------------------------------

    int RowCount() const { return FRecords.Count(); }
    const TQueueRecord& Item(int Row) const { return *FRecords[Row]; }
    TTreeViewRecordsCollection& Records() { return FRecords; }
    // The text of a cell ("URL", "Name", "Progress" as "N%", "Status" translated).
    std::string GridGetValue(int Row, TGridColumn Column) const;
    // Only the name column is editable.
    void GridSetValue(int Row, TGridColumn Column, const std::string& Text);
    // The translated text of a status word; unknown words are shown as they are.
    static std::string GetStatusColumnDisplayText(const std::string& Status);

    // Appends an item (its status as given) and shows its row. Returns the list's item.
    std::shared_ptr<TQueueRecord> AddItemToTreeList(const TTreeViewRecord& Item);
    // A new item from the add-link sheet's fields (for a multi-video site, the page walk after
    // the user agreed).
    void AddFormOKClicked(const TAddLinkFields& Fields);
    // The item maker of the page walk: one item per video found, named from the sheet's title
    // and the video's title. Nothing starts while the walk goes on.
    void AddVirtualVideo(const TAddLinkFields& Fields, const std::string& VideoURL, const std::string& VideoTitle);
    // The page walk has ended (finished, answered No or cancelled): as after any addition
    // (AfterItemsAdded), once.
    void AddVirtualLinkDone();
    // After items were added by the user: the download command's enabling, AutoDownload, and
    // starting the new items when a run is under way.
    void AfterItemsAdded();
    // A file dropped on the grid: a new item for it; no download starts.
    void OnFileDropped(const std::string& Path);
    void btnAddClick();
    void miPasteClick();
    void miCutClick();
    void miCopyClick();
    void btnRemoveClick() { RemoveSelection(); }
    void RemoveSelection();
    void ibtnUpClick();
    void ibtnDownClick();
    void miResetClick();
    void ibtnClearListClick() { ClearList(true); }
    void ClearList(bool Confirm);
    void miSelectAllClick();
    void miDeselectAllClick();
    void miOpenDestFolderClick();
    void miCopyURLToClipboardClick();
    void miOpenURLinBrowserClick();
    void miPlayVideoClick();
    void miAboutClick();
    void btnOptionsClick();
    // The error sheet of the item in Row (from a click on its error icon).
    void ShowError(int Row);
    // The ten CR LF lines of the current converter choices the error sheet reports.
    std::string ErrorSheetSettingsText(const TTreeViewRecord& Item) const;

    // -- List files -----------------------------------------------------------------------

    void ibtnOpenClick();
    void ibtnSaveClick();
    // Appends the items of a list file; an unreadable file shows a message and changes
    // nothing. True when the file was read.
    bool LoadFromBatchXML(const std::string& FileName);
    bool LoadFromBatchTXT(const std::string& FileName);
    // Writes the whole list; the old file is replaced only by a complete new one. A failure
    // shows a message (unless Quiet) and returns false.
    bool SaveBatchToXML(const std::string& FileName, bool Quiet = false);
    bool SaveBatchToTXT(const std::string& FileName);

    // -- The kept list ----------------------------------------------------------------------
    //
    // While a list is kept, it survives a kill at any moment: each change goes to its journal
    // (ListKeeper.h). A new temporary file is recorded before its job starts, so that the next
    // run resumes from the bytes on disk; other changes are recorded together at most once a
    // second by KeepList. The window keeps Save/Default.xml from FormShow to its quit; fetch
    // keeps its own list.

    // Writes the whole list to FileName (the core's items, then Extras, which the core does not
    // show or change) and keeps it from now on. False when the file cannot be written: the
    // user is told ("cSErrorListNotKept"), and the next change tries again. A journal that was
    // not applied is set aside and the user told where ("cSErrorJournalSetAside"). The
    // default list read at the start, unchanged since but for what the reading itself changed,
    // is not written again: its keeping goes on from its file and journal.
    bool StartKeepingList(const std::string& FileName, TTreeViewArray Extras = {});
    // Now and then from the main loop (the window's timer, fetch's loop): records the changed
    // items, at most once a second unless Now, and has the list written whole when its journal
    // has grown.
    void KeepList(bool Now = false);
    // When KeepList has work waiting, in seconds from now (0: at once), or -1 when it has none:
    // the window's timer runs only while this says so. OnKeepListWork is called when work comes
    // while none was waiting (an item changed), so that whoever calls KeepList wakes for it.
    double KeepListDueIn() const;
    std::function<void()> OnKeepListWork;
    // Every change so far recorded and on the disk now (one sync of the journal, not the whole
    // list): for a caller about to remove a file that the list on disk still names.
    bool SyncKeptList();
    // The whole kept list now, waiting for the disk; Final ends the keeping (its journal goes).
    // A list that cannot be written stays kept, its journal whole.
    bool SaveKeptList(bool Final, std::string* Error = nullptr);
    bool KeepingList() const { return FKeeper != nullptr; }
    // Bytes of list data written while keeping (benchmarks).
    uint64_t KeptListBytesWritten() const;

    // -- Enabling -------------------------------------------------------------------------

    // Sets the selection-dependent menu and toolbar items (EnablingRule.h).
    void TimerTimer();
    void menuWillOpen() { TimerTimer(); }

    // -- Converter choices, preferences, language -----------------------------------------

    void UpdateVideoSettings(bool KeepSelection);
    // The user chose the format at Index of the output-format box.
    void cbOutputFormatChange(int Index);
    // The user chose the choice at Index in a converter row.
    void cbWidthHeightChange(TConvRow Row, int Index);
    void cbConvertClick(bool Checked);
    void btnOutputFolderClick();
    void edtOutputFolderChange(const std::string& Text);
    void LoadSettings();
    // Damaged preferences that LoadSettings found are told once the window shows, where the
    // message has a window to stand on and a quit signal can end it.
    void TellDamagedSettings();
    void SaveSettings();
    void InitLanguage();
    // The language of a first start: the first of the user's preferred languages that has a
    // file <Folder>/<name>.xml, else "English".
    static std::string ChooseLanguage(const std::vector<std::string>& Preferred, const std::string& Folder);
    void OnLanguageChanged() { InitLanguage(); }
    void UpdateApplicationTitle();

    // The state the window shows.
    bool ConvertChecked() const { return FConvert; }
    int OutputFormatIndex() const { return FOutputFormatIndex; }
    TVideoSettings* VideoSettings() const { return FVideoSettings.get(); }
    int64_t BytesDownloaded() const { return FBytesDownloaded; }
    bool Aborted() const { return FAborted; }
    bool FinishedEverythingExecuted() const { return FFinishedEverythingExecuted; }

private:
    struct TJobEntry;
    void StartDownload(const std::shared_ptr<TQueueRecord>& Item);
    void StartConversion(const std::shared_ptr<TQueueRecord>& Item);
    TQueueRecord* ItemOf(IJob* Sender) const;
    std::shared_ptr<TQueueRecord> TakeJob(IJob* Sender, std::string* LoginRefusal = nullptr);
    void UpdateItem(const TQueueRecord& Item, TGridColumn Column);
    void SetDownloadCommands(bool Enabled);
    // The run's end message (and the countdown where the shutdown is set).
    void TellEndOfRun();
    // Appends Save/Default.xml when it exists. A file that cannot be read is renamed at once to
    // "Default.damaged-<date>-<time>.xml" beside it and the message names that file; the
    // list starts empty and its saves write a new Default.xml.
    void LoadDefaultList();
    // Renames the damaged default list out of the way; its new path, or "" when it stays.
    std::string SetAsideDamagedDefaultList();
    // Saves the list to Save/Default.xml unless a damaged file there could not be set aside.
    bool SaveDefaultList(bool Quiet);
    // Appends the items of a list file (statuses of jobs of an earlier run become stopped) and
    // shows them; false, with nothing added, when the file cannot be read.
    // Kept: the list file with the changes its journal recorded (the default list).
    bool ReadIntoList(const std::string& FileName, std::string* Error, bool Kept = false);
    // An item's saved fields changed: KeepList records it.
    void Changed(TQueueRecord& Item);
    // Records Item in the kept list's journal at once, for what a resume after a kill needs
    // before it trusts a byte: the temporary file, and what the first answer said of the file.
    void KeepNow(TQueueRecord& Item);
    // Records items added at the end of the list since Count.
    void KeepAdded(int Count);
    TTreeViewArray KeptItems() const;
    // The keeper to record a change in, or nullptr when the change needs no line: no list is
    // kept, or its keeping could not start and the whole list, this change in it, is written
    // instead (at most once a second; KeepList tries again).
    TListKeeper* KeeperForChange();
    void RetryKeeping(bool Now);
    // Tells the user, once until keeping works again, that changes cannot be kept and why.
    void ListNotKept(const std::string& Why);
    // Tells the user where the keeper set a journal it found aside, once.
    void TellJournalSetAside();
    // The user saved the whole list to a file of theirs since its last change.
    bool ListSavedElsewhere() const;
    TMsgAnswer Message(const std::string& Key, const std::string& Text, const std::string& TitleKey, TMsgKind Kind,
                       TMsgButtons Buttons = TMsgButtons::OK);
    // Half-saved copies of the default list and half-downloaded catalogues in the data folder
    // (which the profile lock keeps to this process); in the temporary folders, when no other
    // process of the program uses them, names reserved that hold no byte and that no item
    // refers to, and scratch folders of script calls.
    void RemoveStartDebris();
    void DeleteOwnTempFile(const std::string& Path) const;
    void DeleteOwnTempFile(const std::string& Path, const std::vector<std::string>& Folders) const;
    const TVideoFormat* SelectedFormat() const;
    const TVideoFormat* FormatForItem(const TTreeViewRecord& Item) const;
    void UpdateConvOptionComboBox(const TVideoFormat* Format, TConvRow Row);
    void LoadCurrentConvOptionsValues();
    void SelectOutputFormat(int Index);

    TCoreServices S;
    TTreeViewRecordsCollection FRecords;
    std::unique_ptr<TVideoSettings> FVideoSettings;
    // The setting each converter row shows (nullptr: not applicable for the chosen format).
    TVideoSettingsParam* FRowParams[crCount] = {};
    std::string FRowSelected[crCount];  // the text each row shows selected

    bool FAborted = false;
    bool FPaused = false;
    bool FFinishedEverythingExecuted = true;
    bool FFormCloseQuery = false;
    bool FEndOfRunHeld = false;  // a run ended while the quit question was open
    bool FClosed = false;
    std::string FDamagedDefaultList;  // a default list that could not be read and is still in place
    TDamagedSettings FDamagedSettings;  // preferences found damaged, not told yet
    int64_t FBytesDownloaded = 0;
    // The figures the right status text shows, to say them again in another language.
    int64_t FShownDownloaded = 0;
    int64_t FShownTotal = 0;
    bool FConvert = true;
    int FOutputFormatIndex = -1;

    // Running jobs, counted from creation to the end of their terminate handler.
    int FRunningDownloads = 0;
    int FRunningConversions = 0;
    std::vector<std::unique_ptr<TJobEntry>> FJobs;

    std::unique_ptr<TListKeeper> FKeeper;
    TTreeViewArray FKeptExtras;
    // Where the default list stood when the start read it into the empty list (ReadIntoList).
    std::string FReadListFile;
    TKeptListState FReadListState;
    int FReadListCount = 0;
    bool FAnyUnsaved = false;
    uint64_t FKeptBytes = 0;  // written by a keeping that has ended
    std::chrono::steady_clock::time_point FLastKept{};
    std::chrono::steady_clock::time_point FLastKeepTry{};
    bool FListNotKeptTold = false;
    std::string FToldJournalSetAside;
    bool FQuitSaved = false;      // FormCloseQuery saved the list
    uint64_t FChanges = 0;        // changes of the list so far
    bool FSavedElsewhere = false;
    uint64_t FSavedElsewhereAt = 0;
};

}  // namespace reelwink
