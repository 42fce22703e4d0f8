// The seams between the main window's core (TReelwinkMainFormCore) and everything around it:
// the window, the dialogs, the jobs, the catalogue, the preferences store, the desktop.
//
// The core holds the logic of the main window and never touches a window itself. The GNUstep
// application implements IMainView and IDialogs on its main window; the console tool fetch
// implements them on the terminal; tests implement them with recording fakes. The real job
// factory, catalogue loader, settings store, file opener and clipboard live beside the core
// (RealServices.h, RealJobFactory.h); the application may replace the clipboard with the
// pasteboard's.
//
// Threads: every method of every interface here is called on the main thread, and every
// implementation calls back into the core on the main thread only. A blocking question
// (MessageDlg, AskLogin, the choosers) keeps serving the main dispatcher's calls while it waits,
// so the core may be entered again from inside it.
//
// Ownership: the core does not own the services it is given (TCoreServices); they must outlive
// it. A job (IJob) belongs to its factory; the core may use it from creation until the core's
// terminate handler for that job has returned, never later.
//
//   TCoreServices s;
//   s.View = &window; s.Dialogs = &window; s.Jobs = &jobFactory; s.Catalogue = &catalogue;
//   s.Settings = &settings; s.Opener = &opener; s.Clipboard = &pasteboard;
//   TReelwinkMainFormCore core(s);
//   core.FormCreate();                 // language, presets, preferences
//   core.FormShow();                   // default list, catalogue update
//   ...                                // window actions forward to the core's methods
//   core.QuitQuietly();                // abort quietly, save list and preferences
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ConverterOptions.h"
#include "engine/Objs.h"  // TSyncType, TProgressData
#include "foundation/Settings.h"  // TDamagedSettings

namespace reelwink {

// ---------------------------------------------------------------------------------------------
// The window

// The controls whose enabled state the core sets, named as in the window. ControlName gives
// the name ("miDelete", "IdRemove", "cbWidthHeight", ...).
enum class TMainControl {
    // The output folder row and the converter choices.
    edtOutputFolder,
    btnOutputFolder,
    cbConvert,
    lOutputFormat,
    cbOutputFormat,
    lWidthHeight,
    cbWidthHeight,
    lVideoFrameRate,
    cbFrameRate,
    lAudioQuality,
    cbAudioQuality,
    lVideoQuality,
    cbVideoQuality,
    lAudioEncoder,
    cbAudioEncoder,
    lVideoEncoder,
    cbVideoEncoder,
    lAudioSamplingRate,
    cbAudioSamplingRate,
    lChanels,
    cbChanels,
    // Menu items.
    miClear,
    miLoadBatch,
    miSaveBatch,
    miDelete,
    miRemove2,
    miMoveUp,
    miMoveUp2,
    miMoveDown,
    miMoveDown2,
    miReset,
    miReset2,
    miDownloadAll,
    miStopDownloading,
    miPlayVideo,
    miPlayVideo2,
    miCopyURLToClipboard,
    miOpenURLinBrowser,
    // Toolbar buttons.
    IdRemove,
    IdDownload,
    IdAbort,
    Count_  // not a control
};
const char* ControlName(TMainControl Control);

// The grid's columns; gcAll stands for the whole row.
enum TGridColumn { gcAll = -1, gcURL = 0, gcName = 1, gcProgress = 2, gcStatus = 3 };

// The eight converter option rows, in the window's order. Each row is a label and a box.
enum TConvRow {
    crWidthHeight,
    crFrameRate,
    crAudioQuality,
    crVideoQuality,
    crAudioEncoder,
    crVideoEncoder,
    crAudioSamplingRate,
    crChanels,
    crCount
};

// The main window as the core sees it. The grid reads its rows from the core
// (TReelwinkMainFormCore::RowCount, GridGetValue); the view only redraws what it is told.
class IMainView
{
public:
    virtual ~IMainView() = default;

    // The grid has Count rows now; redraw all of them.
    virtual void SetRowCount(int Count) = 0;
    // Redraw one cell, one row (Column gcAll) or every row (Row < 0) from the core's data.
    virtual void UpdateGrid(int Row, TGridColumn Column) = 0;
    // The selected rows, ascending.
    virtual std::vector<int> Selection() const = 0;
    // The grid's current row (the row selected last), or -1 when none is selected.
    virtual int SelectedRow() const = 0;
    // Replaces the selection (rows ascending, each below the row count).
    virtual void SetSelection(const std::vector<int>& Rows) = 0;
    virtual void ScrollRowToVisible(int Row) = 0;

    // The two status bar texts and the window title, already translated.
    virtual void SetLeftStatus(const std::string& Text) = 0;
    virtual void SetRightStatus(const std::string& Text) = 0;
    virtual void SetTitle(const std::string& Text) = 0;
    virtual void SetEnabled(TMainControl Control, bool Enabled) = 0;

    // The converter boxes. Selected is an index into Items, or -1 for no selection.
    virtual void SetConvertChecked(bool Checked) = 0;
    virtual void SetOutputFormats(const std::vector<std::string>& Items, int Selected) = 0;
    virtual void SetConverterRow(TConvRow Row, const std::vector<std::string>& Items, int Selected) = 0;
    virtual void SetOutputFolderText(const std::string& Text) = 0;

    // A new language is loaded: set every text of the window again (headers, labels, menus,
    // toolbar), from the language keys.
    virtual void LanguageChanged() = 0;
    // Sends an edit action ("cut:", "copy:") to the window's first responder, if any.
    virtual void SendToFirstResponder(const std::string& Action) = 0;
};

// ---------------------------------------------------------------------------------------------
// Dialogs

enum class TMsgKind { Warning, Error, Information, Confirmation };
enum class TMsgButtons { OK, YesNo };
enum class TMsgAnswer { None, OK, Yes, No };

// One message box. Key is the language key of Text (for tests and debug lines), or empty for
// a text that names no key.
struct TMessage {
    std::string Key;
    std::string Text;
    std::string Title;
    TMsgKind Kind = TMsgKind::Information;
    TMsgButtons Buttons = TMsgButtons::OK;
};

// What the log-in sheet answered. ReturnCode 1000 is its OK button; anything else cancels.
// Refusal, when set, says why no log-in could be asked at all (the console tool without a
// terminal): the job is stopped and its item fails with that text.
struct TLoginAnswer {
    int ReturnCode = 0;
    std::string Username;
    std::string Password;
    std::string Refusal;
};

// What the error sheet shows for an item, and what its broken-site report sends.
struct TErrorSheetInfo {
    std::string URL;
    std::string Error;
    std::string OutputFolder;
    std::string OutputFormat;
    std::string OutputSettings;  // ten lines ended by CR LF
};

// The fields of the add-link sheet when its OK button was pressed.
struct TAddLinkFields {
    std::string URL;          // as typed
    bool SetTitle = false;    // the title box was checked
    std::string Title;
    bool SetFormat = false;   // the format box was checked
    std::string Format;       // a preset display name, or whatever was typed
    bool VirtualSite = false; // the recognised site lists many videos on a page
};

// How a catalogue update ended.
enum TServiceUpdaterResult { surOK = 0, surTerminated = 1, surFailed = 2, surNoUpdates = 3 };

class IDialogs
{
public:
    virtual ~IDialogs() = default;

    // A window-modal message box; waits for the answer.
    virtual TMsgAnswer MessageDlg(const TMessage& Message) = 0;
    // The log-in sheet for a site; waits for it to end.
    virtual TLoginAnswer AskLogin(const std::string& ServiceName, bool WrongPassword) = 0;
    // The folder chooser: true with Directory the chosen folder; false (Directory unchanged)
    // when cancelled.
    virtual bool SelectDirectory(const std::string& Caption, std::string& Directory) = 0;
    // The list-file choosers in Directory: true with the file and the chosen type's
    // extension (".xml" or ".txt"; open: the file's own extension with its dot).
    virtual bool OpenBatchDlg(const std::string& Directory, std::string& FileName, std::string& Extension) = 0;
    virtual bool SaveBatchDlg(const std::string& Directory, std::string& FileName, std::string& Extension) = 0;

    // Sheets and windows that run on their own; these return at once.
    virtual void ShowErrorSheet(const TErrorSheetInfo& Info) = 0;
    virtual void ShowShutdownSheet() = 0;
    virtual void ShowAbout() = 0;
    virtual void ShowPreferences() = 0;
    // The add-link sheet, its format list filled with Formats; OK reaches the core's
    // AddFormOKClicked.
    virtual void ShowAddLinkSheet(const std::vector<std::string>& Formats) = 0;
    // A catalogue update as a sheet; its end reaches the core's OnServiceUpdaterDone.
    virtual void StartCatalogueUpdate(bool NeedToCheckVersions) = 0;
    // The walk over a page that lists many videos (add-link with a multi-video site, after the
    // user agreed). Each video it finds reaches the core's AddVirtualVideo with these Fields;
    // when the walk has ended, however it ended, the core's AddVirtualLinkDone.
    virtual void AddVirtualLinkGUI(const TAddLinkFields& Fields) = 0;
};

// ---------------------------------------------------------------------------------------------
// Jobs

// A download or conversion job. Start, Abort and Aborted come from the main thread.
class IJob
{
public:
    virtual ~IJob() = default;
    virtual void Start() = 0;
    // Asks the job to stop; it then reports "Terminating", later its end. Never waits.
    virtual void Abort() = 0;
    virtual bool Aborted() const = 0;
    // A conversion's final file, valid once it has ended; empty for downloads.
    virtual std::string OutputFilePath() const = 0;
};

struct TDownloadJobSettings {
    std::string URL;
    std::string Filename;   // the temporary file, resumed when it holds data
    bool CopyFile = false;  // copy into the output folder when done (no conversion follows)
    TFirstAnswer FirstAnswer;  // kept from the first answer for Filename, so a resume is checked
};

struct TConvertJobSettings {
    std::string InputFilename;  // the downloaded file, or the stream or local-file address
    std::string OutputFolder;
    std::string OutputTitle;
    std::string OutputExtension;             // with its "."
    std::vector<TStringWithValue> Params;    // the format's choices, in the format's order
    std::string ResumeKey;  // the item's temporary file: names the conversion across runs
};

// The core's handlers of a job's reports, all on the main thread. Text, done, log-in and
// terminate reports are blocking calls of the job; progress is queued.
class IJobEvents
{
public:
    virtual ~IJobEvents() = default;
    virtual void OnDownloaderThreadTextSync(IJob* Sender, TSyncType SyncType, const std::string& Text) = 0;
    virtual void OnProgress(IJob* Sender, const TProgressData& Progress) = 0;
    virtual void OnDownloaderThreadDone(IJob* Sender, const std::string& ContentType, int64_t FileSize) = 0;
    // A download began from byte 0: what its first answer said, kept with the item.
    virtual void OnDownloaderFirstAnswer(IJob* Sender, const TFirstAnswer& Answer) = 0;
    virtual void OnDownloaderAutorize(IJob* Sender, const std::string& ServiceName, bool WrongPassword,
                                      std::string& Username, std::string& Password, bool& Continue) = 0;
    virtual void OnDownloaderThreadTerminate(IJob* Sender) = 0;
    virtual void OnConverterThreadDone(IJob* Sender) = 0;
    virtual void OnConverterThreadTerminate(IJob* Sender) = 0;
};

// Makes jobs, not started. The job reports to Events until its terminate report has returned;
// the factory releases it after that.
class IJobFactory
{
public:
    virtual ~IJobFactory() = default;
    virtual IJob* CreateDownloader(const TDownloadJobSettings& Settings, IJobEvents& Events) = 0;
    virtual IJob* CreateConverter(const TConvertJobSettings& Settings, IJobEvents& Events) = 0;
};

// ---------------------------------------------------------------------------------------------
// Outside services

// The site catalogue the jobs resolve with. A catalogue replaced while jobs run stays alive
// for those jobs.
class ICatalogueLoader
{
public:
    virtual ~ICatalogueLoader() = default;
    virtual std::string CatalogueFile() const = 0;  // ServicesFilePath
    virtual bool IsLoaded() const = 0;
    virtual void Initialize(const std::string& FileName, bool Force) = 0;
    virtual void Finalize() = 0;
};

// The preferences store. Reads give Default for a missing key; writes return false when the
// value could not be stored.
class ISettingsStore
{
public:
    virtual ~ISettingsStore() = default;
    virtual std::string GetString(const std::string& Key, const std::string& Default) = 0;
    virtual int64_t GetInt(const std::string& Key, int64_t Default) = 0;
    virtual bool GetBool(const std::string& Key, bool Default) = 0;
    virtual bool SetString(const std::string& Key, const std::string& Value) = 0;
    virtual bool SetInt(const std::string& Key, int64_t Value) = 0;
    virtual bool SetBool(const std::string& Key, bool Value) = 0;
    // The store file, when it was damaged, and the name it was kept under (defaults are
    // used); empty otherwise. Told once.
    virtual TDamagedSettings TakeDamagedFile() = 0;
};

// The desktop's openers (xdg-open; no shell).
class IFileOpener
{
public:
    virtual ~IFileOpener() = default;
    virtual bool OpenFile(const std::string& Path) = 0;        // default application
    virtual bool OpenFolder(const std::string& Folder) = 0;    // file manager
    virtual bool OpenInBrowser(const std::string& URL) = 0;    // http and https only
};

class IClipboard
{
public:
    virtual ~IClipboard() = default;
    virtual std::string GetText() = 0;
    virtual void SetText(const std::string& Text) = 0;
};

// Everything the core talks to. All must be set (the console tool and tests give fakes for
// what they do not use) and outlive the core.
struct TCoreServices {
    IMainView* View = nullptr;
    IDialogs* Dialogs = nullptr;
    IJobFactory* Jobs = nullptr;
    ICatalogueLoader* Catalogue = nullptr;
    ISettingsStore* Settings = nullptr;
    IFileOpener* Opener = nullptr;
    IClipboard* Clipboard = nullptr;
    // The converter presets; empty means the shipped ones (GetVideoSettings).
    std::function<std::unique_ptr<TVideoSettings>()> LoadPresets;
};

}  // namespace reelwink
