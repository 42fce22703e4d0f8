// TReelwinkMainFormCore: start and quit, and the job queue. List editing and list files are in
// MainFormList.cpp, converter choices, preferences and language in MainFormSettings.cpp.
#include "app/core/MainFormCore.h"

#include <algorithm>
#include <utility>
#include <cmath>
#include <filesystem>

#include "app/core/CoreText.h"
#include "app/core/ServiceUpdater.h"
#include "foundation/Debug.h"
#include "foundation/FileUtils.h"
#include "foundation/KXHTTPHelper.h"
#include "foundation/KXStrings.h"
#include "foundation/ListFile.h"
#include "foundation/ListJournal.h"
#include "foundation/Types.h"
#include "platform/threads/MainDispatcher.h"
#include "scripting/ScriptCallContext.h"

namespace reelwink {

// A running job and the item it works on. The entry keeps the item alive while the job runs.
struct TReelwinkMainFormCore::TJobEntry {
    IJob* Job = nullptr;
    std::shared_ptr<TQueueRecord> Item;
    bool Download = false;
    std::string LoginRefusal;  // why the log-in the job asked for could not be asked
};

namespace {

// The ranges of the preferences window's spin edits; a stored 0 (or 256, kept in 8 bits)
// would otherwise stop every run before it starts.
int MaxDownloads() { return std::clamp<int>(Options()->MaxDownloadersThreads, 1, 20); }
int MaxConversions() { return std::clamp<int>(Options()->MaxConvertersThreads, 1, 10); }

// Changed items are recorded together at most this often.
constexpr std::chrono::seconds kKeepListInterval{1};

}  // namespace

TReelwinkMainFormCore::TReelwinkMainFormCore(const TCoreServices& Services) : S(Services) {}

TReelwinkMainFormCore::~TReelwinkMainFormCore() { MainDispatcher::instance().forget(this); }

// ---------------------------------------------------------------------------------------------
// Start and quit

void TReelwinkMainFormCore::FormCreate(const std::function<void()>& BuildControls)
{
    DebugStr("begin TMainForm.FormCreate");
    if (BuildControls) BuildControls();
    FFormCloseQuery = false;
    FRecords.Clear();
    InitLanguage();
    try {
        FVideoSettings = S.LoadPresets ? S.LoadPresets() : GetVideoSettings();
    } catch (const std::exception& e) {
        DebugStr("Converter presets not loaded: %s", {e.what()});
    }
    if (!FVideoSettings) FVideoSettings = std::make_unique<TVideoSettings>();
    UpdateVideoSettings(false);
    LoadSettings();
    DebugStr("end TMainForm.LoadCocoaControls");
}

void TReelwinkMainFormCore::FormShow()
{
    DebugStr("begin TMainForm.FormShow");
    TellDamagedSettings();
    LoadDefaultList();
    RemoveStartDebris();
    // From here on a kill loses nothing: the list is kept as it changes.
    if (FDamagedDefaultList.empty()) StartKeepingList(GetDefaultBatchFile());
    const std::string catalogue = S.Catalogue->CatalogueFile();
    if (DoWeNeedToGetUpdate() || !PathExists(catalogue)) {
        DebugStr("inside TMainForm.FormShow: 1");
        S.Dialogs->StartCatalogueUpdate(PathExists(catalogue));
    }
    DebugStr("inside TMainForm.FormShow: 2");
    if (PathExists(catalogue)) S.Catalogue->Initialize(catalogue, false);
    DebugStr("end TMainForm.FormShow");
}

void TReelwinkMainFormCore::RemoveStartDebris()
{
    // A run cut short, even by a kill, leaves these. An empty name an item refers to stays: it
    // is also how a stream item, which has nothing to download, records that it is done, and
    // the key under which its conversion resumes.
    RemoveListSaveTemporaries(GetDefaultBatchFile());
    RemoveListSaveTemporaries(ListJournalPath(GetDefaultBatchFile()));
    std::vector<std::string> referenced;
    for (const auto& item : FRecords) referenced.push_back(TrimText(item->TempFilename));
    std::vector<std::string> folders;
    for (const std::string& folder : AllowedTempFolders()) {
        const std::string f = IncludeTrailingBackslashSpecificToPlatform(folder);
        if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
    }
    const std::string own = IncludeTrailingBackslashSpecificToPlatform(GetDefaultTempFolder());
    for (const std::string& folder : folders) {
        if (!ClaimTempFolder(folder)) continue;
        RemoveEmptyTempFiles(folder, referenced);
        if (folder == own) ScriptCallContext::StartRemovingLeftoverScratchFolders(folder);
    }
    // The profile lock keeps a second program out of the data folder, so an update found
    // there half downloaded is one a kill cut short.
    if (const std::string catalogue = S.Catalogue->CatalogueFile(); !catalogue.empty())
        TServiceUpdater::RemoveLeftoverDownloads(catalogue.substr(0, catalogue.rfind('/') + 1));
}

void TReelwinkMainFormCore::miUpdateClick() { S.Dialogs->StartCatalogueUpdate(false); }

void TReelwinkMainFormCore::OnServiceUpdaterDone(TServiceUpdaterResult ReturnResult)
{
    DebugStr("begin TMainForm.OnServiceUpdaterDone");
    if (ReturnResult == surFailed)
        Message("cSErrorFailedToUpdate", GetLangStr("cSErrorFailedToUpdate"), "cSDlgTypeError", TMsgKind::Error);
    ReloadCatalogue();
    DebugStr("end TMainForm.OnServiceUpdaterDone");
}

void TReelwinkMainFormCore::ReloadCatalogue()
{
    const std::string catalogue = S.Catalogue->CatalogueFile();
    if (PathExists(catalogue)) {
        if (!S.Catalogue->IsLoaded()) {
            DebugStr("inside TMainForm.OnServiceUpdaterDone: 1");
            S.Catalogue->Initialize(catalogue, false);
        } else if (AnyRunningThread(true, true)) {
            // The running jobs keep the catalogue they resolve with.
            DebugStr("inside TMainForm.OnServiceUpdaterDone: 2");
            S.Catalogue->Initialize(catalogue, true);
        } else {
            DebugStr("inside TMainForm.OnServiceUpdaterDone: 3");
            S.Catalogue->Finalize();
            S.Catalogue->Initialize(catalogue, false);
        }
    }
}

void TReelwinkMainFormCore::FormCloseQuery(bool& CanClose)
{
    // A second close while the question is open waits for the user's answer to the first.
    if (FFormCloseQuery) {
        CanClose = false;
        return;
    }
    FFormCloseQuery = true;
    if (AnyRunningThread(true, true)) {
        const TMsgAnswer answer = Message("cSQuestionTerminateAll", GetLangStr("cSQuestionTerminateAll"),
                                          "cSDlgTypeConfirmation", TMsgKind::Confirmation, TMsgButtons::YesNo);
        if (answer != TMsgAnswer::Yes) {
            FFormCloseQuery = false;
            CanClose = false;
            // The run ended while the user thought it over: its end is told now.
            if (std::exchange(FEndOfRunHeld, false)) TellEndOfRun();
            return;
        }
    }
    // A Yes quits: a run that ended meanwhile is not told.
    FEndOfRunHeld = false;
    AbortAllQuiet();
    // Saved before the quit is agreed: a list that cannot be saved keeps the program open, as
    // its message says, so that the user can save it elsewhere or make room and quit again.
    if (!SaveDefaultList(false) && !ListSavedElsewhere()) {
        FFormCloseQuery = false;
        CanClose = false;
        return;
    }
    FQuitSaved = true;
    CanClose = true;
}

void TReelwinkMainFormCore::FormClose()
{
    if (FClosed) return;
    FClosed = true;
    if (!FQuitSaved) SaveDefaultList(false);
    SaveSettings();
}

void TReelwinkMainFormCore::QuitQuietly()
{
    if (FClosed) return;
    AbortAllQuiet();
    FClosed = true;
    SaveDefaultList(true);
    SaveSettings();
}

// ---------------------------------------------------------------------------------------------
// Job queue

void TReelwinkMainFormCore::btnDownloadClick()
{
    DownloadAll();
    TimerTimer();
}

void TReelwinkMainFormCore::btnAbortClick() { AbortAllQuiet(); }

void TReelwinkMainFormCore::DownloadAll()
{
    FAborted = false;
    if (!IsAnyVideoToDownloadOrConvert()) {
        Message("cSNothingToDownload", GetLangStr("cSNothingToDownload"), "cSDlgTypeInformation",
                TMsgKind::Information);
        return;
    }
    DisableControls();
    FFinishedEverythingExecuted = false;
    for (const auto& item : FRecords) {
        // An item whose job runs keeps its status: the job goes on reporting to it.
        if (item->Status == "OK" || GetIsNodeBusy(item.get())) continue;
        item->Status = "Queued";
        item->Error.clear();
        item->Aborted = false;
        item->Paused = false;
        Changed(*item);
    }
    S.View->UpdateGrid(-1, gcStatus);
    CheckDownloaders();
    CheckConverters();
    // A run that could start nothing has ended already.
    if (!AnyRunningThread(true, true)) FinishedEverything();
}

bool TReelwinkMainFormCore::IsAnyVideoToDownloadOrConvert() const
{
    return std::any_of(FRecords.begin(), FRecords.end(), [this](const auto& item) {
        return !item->IsDownloaded || (FConvert && !item->IsConverted);
    });
}

void TReelwinkMainFormCore::CheckDownloaders()
{
    if (FAborted) return;
    DebugStr("CheckDownloaders()");
    const int limit = MaxDownloads();
    for (int i = 0; i < FRecords.Count(); ++i) {
        if (FRunningDownloads >= limit) break;
        const auto& item = FRecords[i];
        if (item->Status == "Error" || item->Aborted || item->DownloadJob != nullptr || item->IsDownloaded) continue;
        StartDownload(item);
    }
}

void TReelwinkMainFormCore::StartDownload(const std::shared_ptr<TQueueRecord>& Item)
{
    // An earlier partial download is continued.
    if (!PathExists(Item->TempFilename)) {
        Item->TempFilename = GetTempFile(".tmp", Options()->TempFolder);
        Item->FirstAnswer = TFirstAnswer{};
        // Recorded before a byte goes into it: a kill from here on leaves a file the next run
        // resumes, never one nobody knows.
        if (!Item->TempFilename.empty()) KeepNow(*Item);
    }
    if (Item->TempFilename.empty()) {
        Item->Status = "Error";
        Item->Error = LangFormat("cSErrorNoTempFile", {Options()->TempFolder});
        Changed(*Item);
        UpdateItem(*Item, gcStatus);
        return;
    }
    TDownloadJobSettings settings;
    settings.URL = Item->URL;
    settings.Filename = Item->TempFilename;
    settings.CopyFile = !FConvert;
    settings.FirstAnswer = Item->FirstAnswer;
    IJob* job = S.Jobs->CreateDownloader(settings, *this);
    ++FRunningDownloads;
    FJobs.push_back(std::make_unique<TJobEntry>(TJobEntry{job, Item, true, {}}));
    Item->DownloadJob = job;
    job->Start();
}

std::string TReelwinkMainFormCore::ConversionInput(const std::string& URL, const std::string& TempFilename)
{
    switch (GetURLProtocol(URL)) {
    case upFILE:
        // The program's own file addresses are "file:///" + an absolute path (four slashes);
        // a typed "file:///a" keeps the slash of its absolute path.
        if (LowerText(URL.substr(0, 8)) == "file:///") return URL.substr(URL.size() > 8 && URL[8] == '/' ? 8 : 7);
        return URL.substr(std::min<size_t>(7, URL.size()));
    case upMMS: {
        const std::string lower = LowerText(URL.substr(0, 7));
        if (lower.starts_with("mms://")) return "mmsh://" + URL.substr(6);
        if (lower == "mmsu://") return "mmsh://" + URL.substr(7);
        return URL;
    }
    case upRTSP:
    case upRTMP:
    case upTCP:
    case upUDP:
        return URL;
    default:
        return TempFilename;
    }
}

void TReelwinkMainFormCore::CheckConverters()
{
    if (FAborted) return;
    DebugStr("CheckConverters()");
    if (!FConvert) return;
    const int limit = MaxConversions();
    for (int i = 0; i < FRecords.Count(); ++i) {
        if (FRunningConversions >= limit) break;
        const auto& item = FRecords[i];
        if (item->Status == "Error" || item->Aborted || item->ConvertJob != nullptr || item->IsConverted ||
            !item->IsDownloaded)
            continue;
        if (!PathExists(item->TempFilename)) {
            // Downloaded, but the file to convert is gone: say so rather than wait forever.
            item->Status = "Error";
            item->Error = LangFormat("cSErrorTempFileVanished", {item->TempFilename});
            Changed(*item);
            UpdateItem(*item, gcStatus);
            continue;
        }
        StartConversion(item);
    }
}

const TVideoFormat* TReelwinkMainFormCore::FormatForItem(const TTreeViewRecord& Item) const
{
    if (!Item.Format.empty() && FVideoSettings) {
        for (int i = 0; i < FVideoSettings->GetCount(); ++i) {
            const TVideoFormat* format = FVideoSettings->GetFormat(i);
            if (format->GetDisplayName() == Item.Format) return format;
        }
    }
    return SelectedFormat();
}

void TReelwinkMainFormCore::StartConversion(const std::shared_ptr<TQueueRecord>& Item)
{
    const TVideoFormat* format = FormatForItem(*Item);
    if (format == nullptr) {
        Item->Status = "Error";
        Item->Error = GetLangStr("cSErrorNoOutputFormat");
        Changed(*Item);
        UpdateItem(*Item, gcStatus);
        return;
    }
    TConvertJobSettings settings;
    settings.InputFilename = ConversionInput(Item->URL, Item->TempFilename);
    settings.ResumeKey = Item->TempFilename;
    settings.OutputTitle = Item->Name;
    settings.OutputFolder = Options()->OutputDir;
    for (int i = 0; i < format->Count(); ++i) {
        if (const TStringWithValue* value = format->GetValue(i)->GetEffectiveValue()) settings.Params.push_back(*value);
    }
    settings.OutputExtension = format->Extension();
    IJob* job = S.Jobs->CreateConverter(settings, *this);
    ++FRunningConversions;
    FJobs.push_back(std::make_unique<TJobEntry>(TJobEntry{job, Item, false, {}}));
    Item->ConvertJob = job;
    job->Start();
}

TQueueRecord* TReelwinkMainFormCore::ItemOf(IJob* Sender) const
{
    for (const auto& entry : FJobs)
        if (entry->Job == Sender) return entry->Item.get();
    return nullptr;
}

std::shared_ptr<TQueueRecord> TReelwinkMainFormCore::TakeJob(IJob* Sender, std::string* LoginRefusal)
{
    for (auto it = FJobs.begin(); it != FJobs.end(); ++it) {
        if ((*it)->Job != Sender) continue;
        if (LoginRefusal != nullptr) *LoginRefusal = (*it)->LoginRefusal;
        std::shared_ptr<TQueueRecord> item = std::move((*it)->Item);
        if ((*it)->Download)
            --FRunningDownloads;
        else
            --FRunningConversions;
        FJobs.erase(it);
        return item;
    }
    return nullptr;
}

void TReelwinkMainFormCore::UpdateItem(const TQueueRecord& Item, TGridColumn Column)
{
    const int row = FRecords.IndexOf(&Item);
    if (row >= 0) S.View->UpdateGrid(row, Column);
}

void TReelwinkMainFormCore::OnDownloaderThreadTextSync(IJob* Sender, TSyncType SyncType, const std::string& Text)
{
    TQueueRecord* item = ItemOf(Sender);
    if (item == nullptr) return;
    if (SyncType != stStatusBar && SyncType != stFieldTestingVideoURL) Changed(*item);
    switch (SyncType) {
    case stStatusBar:
        SetStatus(TextWithoutUserInformation(Text));
        break;
    case stFieldStatus:
        item->Status = TextWithoutUserInformation(Text);
        // Progress reports are dropped once their job has gone: the last may have said 99%.
        if (Text == "OK" && item->Progress != 100) {
            item->Progress = 100;
            UpdateItem(*item, gcProgress);
        }
        UpdateItem(*item, gcStatus);
        break;
    case stFieldError:
        // Shown, printed and sent with a report: the addresses it quotes (ffmpeg's, a server's,
        // a refusal's) lose the name and password typed into them.
        item->Error = TrimText(TextWithoutUserInformation(Text));
        break;
    case stFieldName:
        if (item->Name == GetLangStr("cSUnknown")) item->Name = Text;
        UpdateItem(*item, gcName);
        break;
    case stFieldTestingVideoURL:
        break;
    case stOutputFilename:
        item->Filename = Text;
        break;
    }
}

void TReelwinkMainFormCore::OnProgress(IJob* Sender, const TProgressData& Progress)
{
    TQueueRecord* item = ItemOf(Sender);
    if (item == nullptr) return;
    item->Progress = Progress.PercentsDone;
    item->FileSize = Progress.DataSize;
    UpdateItem(*item, gcProgress);
    UpdateStatusBar();
}

void TReelwinkMainFormCore::UpdateStatusBar()
{
    int64_t total = 0;
    int64_t downloaded = 0;
    for (const auto& entry : FJobs) {
        const TQueueRecord& item = *entry->Item;
        if (!entry->Download || !item.InList || item.FileSize <= 0) continue;
        total += item.FileSize;
        downloaded += std::llround(static_cast<double>(item.FileSize) / 100.0 * item.Progress);
    }
    if (downloaded != 0) UpdateStatusBar(downloaded, total);
}

void TReelwinkMainFormCore::UpdateStatusBar(int64_t Downloaded, int64_t Total)
{
    FShownDownloaded = Downloaded;
    FShownTotal = Total;
    S.View->SetRightStatus(LangFormat("cSInfoStatusPanelPattern", {FileSizeToString(Downloaded),
                                                                    FileSizeToString(Total),
                                                                    FileSizeToString(FBytesDownloaded + Downloaded)}));
}

void TReelwinkMainFormCore::SetStatus(const std::string& Text)
{
    S.View->SetLeftStatus(LangFormat("cSStatusPattern", {Text}));
}

void TReelwinkMainFormCore::OnDownloaderThreadDone(IJob* Sender, const std::string&, int64_t)
{
    TQueueRecord* item = ItemOf(Sender);
    if (item == nullptr) return;
    item->IsDownloaded = true;
    item->Progress = 100;
    item->Status = "Queued";
    Changed(*item);
    UpdateApplicationTitle();
    UpdateItem(*item, gcProgress);
    UpdateItem(*item, gcStatus);
}

void TReelwinkMainFormCore::OnDownloaderFirstAnswer(IJob* Sender, const TFirstAnswer& Answer)
{
    TQueueRecord* item = ItemOf(Sender);
    if (item == nullptr) return;
    item->FirstAnswer = Answer;
    // A resume after a kill is checked against this answer, so it is recorded at once.
    KeepNow(*item);
    UpdateItem(*item, gcProgress);
}

void TReelwinkMainFormCore::OnDownloaderAutorize(IJob* Sender, const std::string& ServiceName, bool WrongPassword,
                                                 std::string& Username, std::string& Password, bool& Continue)
{
    Username.clear();
    Password.clear();
    Continue = false;
    TLoginAnswer answer = S.Dialogs->AskLogin(ServiceName, WrongPassword);
    if (answer.ReturnCode == 1000) {
        Username = std::move(answer.Username);
        Password = std::move(answer.Password);
        Continue = true;
    } else if (!answer.Refusal.empty()) {
        // No one could be asked: the item fails with that reason rather than going on
        // without the log-in the site wants.
        for (const auto& entry : FJobs)
            if (entry->Job == Sender) entry->LoginRefusal = answer.Refusal;
        Sender->Abort();
    }
}

void TReelwinkMainFormCore::OnDownloaderThreadTerminate(IJob* Sender)
{
    const bool aborted = Sender->Aborted();
    std::string refusal;
    std::shared_ptr<TQueueRecord> item = TakeJob(Sender, &refusal);
    DebugStr("OnDownloaderThreadTerminate()  LEFT = %d", {FRunningDownloads});
    if (!item) return;
    item->DownloadJob = nullptr;
    Changed(*item);
    if (!refusal.empty()) {
        item->Status = "Error";
        item->Error = refusal;
    } else if (aborted) {
        item->Status = "Terminated";
    } else {
        if (item->FileSize > 0) FBytesDownloaded += item->FileSize;
        // An error after the bytes arrived is the copy into the output folder failing: the item
        // is not done, and the next run does its job again, which finds the whole file on disk
        // and only copies it.
        if (item->Status == "Error") item->IsDownloaded = false;
        UpdateStatusBar(0, 0);
    }
    // A removed item's temporary file goes once nothing works on it any more.
    if (!item->InList && item->ConvertJob == nullptr) DeleteOwnTempFile(item->TempFilename);
    UpdateItem(*item, gcStatus);
    TimerTimer();
    CheckDownloaders();
    CheckConverters();
    if (!AnyRunningThread(true, true)) FinishedEverything();
}

void TReelwinkMainFormCore::OnConverterThreadDone(IJob* Sender)
{
    TQueueRecord* item = ItemOf(Sender);
    if (item == nullptr) return;
    item->Progress = 100;
    item->IsConverted = true;
    item->Status = "OK";
    Changed(*item);
    UpdateItem(*item, gcStatus);
}

void TReelwinkMainFormCore::OnConverterThreadTerminate(IJob* Sender)
{
    const bool aborted = Sender->Aborted();
    const std::string output = aborted ? std::string() : Sender->OutputFilePath();
    std::shared_ptr<TQueueRecord> item = TakeJob(Sender);
    DebugStr("OnConverterThreadTerminate()  LEFT = %d", {FRunningConversions});
    if (!item) return;
    item->ConvertJob = nullptr;
    Changed(*item);
    if (!aborted)
        item->Filename = output;
    else
        item->Status = "Terminated";
    if (!item->InList && item->DownloadJob == nullptr) DeleteOwnTempFile(item->TempFilename);
    UpdateItem(*item, gcStatus);
    CheckDownloaders();
    CheckConverters();
    if (!AnyRunningThread(true, true)) FinishedEverything();
}

bool TReelwinkMainFormCore::AnyRunningThread(bool IncludeDownloaders, bool IncludeConverters) const
{
    return (IncludeDownloaders && FRunningDownloads > 0) || (IncludeConverters && FRunningConversions > 0);
}

bool TReelwinkMainFormCore::GetIsNodeBusy(const TQueueRecord* Item)
{
    return Item == nullptr || Item->DownloadJob != nullptr || Item->ConvertJob != nullptr;
}

bool TReelwinkMainFormCore::WasAnyError() const
{
    return std::any_of(FRecords.begin(), FRecords.end(), [](const auto& item) { return item->Status == "Error"; });
}

void TReelwinkMainFormCore::ClearQueueStatuses()
{
    for (const auto& item : FRecords)
        if (item->Status == "Queued") {
            item->Status.clear();
            Changed(*item);
        }
    S.View->UpdateGrid(-1, gcStatus);
}

void TReelwinkMainFormCore::FinishedEverything()
{
    if (FFinishedEverythingExecuted) return;
    FFinishedEverythingExecuted = true;
    // Stored once a run, when it ends, not at each download's end (each store syncs the disk):
    // a kill later in the session keeps the count.
    S.Settings->SetString("BytesDownloaded", std::to_string(FBytesDownloaded));
    // What still waits, the run could not take up (downloaded, with conversion turned off):
    // nothing would start it, so it no longer says it waits.
    ClearQueueStatuses();
    EnableControls();
    if (FAborted) {
        SetStatus(GetLangStr("cSTerminated"));
        return;
    }
    SetStatus(GetLangStr("cSStatusDone"));
    // With the quit question open, the answer decides: a Yes quits without a word about the run,
    // a No hears of it then.
    if (FFormCloseQuery) {
        FEndOfRunHeld = true;
        return;
    }
    TellEndOfRun();
}

void TReelwinkMainFormCore::TellEndOfRun()
{
    // The countdown opens first, so that it runs while the message waits for the user.
    if (Options()->AutoShutdown) S.Dialogs->ShowShutdownSheet();
    if (WasAnyError())
        Message("cSDownloadErrors", GetLangStr("cSDownloadErrors"), "cSDlgTypeWarning", TMsgKind::Warning);
    else
        Message("cSDownloadSuccess", GetLangStr("cSDownloadSuccess"), "cSDlgTypeInformation", TMsgKind::Information);
}

void TReelwinkMainFormCore::AbortAllQuiet()
{
    if (!AnyRunningThread(true, true)) return;
    FAborted = true;
    FPaused = false;
    for (const auto& item : FRecords) AbortNode(*item);
    ClearQueueStatuses();
    UpdateApplicationTitle();
}

void TReelwinkMainFormCore::AbortNode(TQueueRecord& Item)
{
    if (!GetIsNodeBusy(&Item)) return;
    DebugStr("AbortNode($%d)", {reinterpret_cast<uintptr_t>(&Item)});
    IJob* job = Item.DownloadJob != nullptr ? Item.DownloadJob : Item.ConvertJob;
    Item.Aborted = true;
    job->Abort();
}

void TReelwinkMainFormCore::ResetNode(TQueueRecord& Item)
{
    if (GetIsNodeBusy(&Item)) return;
    DebugStr("ResetNode($%d)", {reinterpret_cast<uintptr_t>(&Item)});
    Item.Status = AnyRunningThread(true, true) ? "Queued" : "";
    Item.Error.clear();
    Item.Aborted = false;
    Item.Paused = false;
    Item.IsDownloaded = false;
    Item.IsConverted = false;
    Item.Progress = 0;
    Changed(Item);
    DeleteOwnTempFile(Item.TempFilename);
    Item.FirstAnswer = TFirstAnswer{};
}

// ---------------------------------------------------------------------------------------------
// The kept list

bool TReelwinkMainFormCore::StartKeepingList(const std::string& FileName, TTreeViewArray Extras)
{
    FKeptExtras = std::move(Extras);
    auto keeper = std::make_unique<TListKeeper>(FileName);
    keeper->OnFailure = [this](const std::string& Why) { ListNotKept(Why); };
    // The journal found beside the list decides what becomes of it, but the list is kept on
    // from its file only as the start read it, with nothing added or taken since.
    const bool read = FileName == FReadListFile;
    TKeptListState state = FReadListState;
    if (!read) {
        // A journal left beside a list this core did not read (or beside no list at all) is
        // looked at before anything replaces it: one that does not apply is set aside.
        std::error_code ec;
        if (std::filesystem::file_size(ListJournalPath(FileName), ec) > 0 && !ec) {
            TTreeViewArray items;
            if (!ReadKeptList(FileName, AllowedTempFolders(), nullptr, items, nullptr, &state))
                state.Journal = TJournalOutcome::NotApplied;
        }
    }
    if (!read || !FKeptExtras.empty() || FRecords.Count() != FReadListCount) state.Token.clear();
    std::string error;
    const bool started = keeper->Start(KeptItems(), &error, &state);
    FReadListFile.clear();
    FReadListState = {};
    FKeeper = std::move(keeper);
    TellJournalSetAside();
    FLastKeepTry = std::chrono::steady_clock::now();
    if (!started) {
        // Tried again at the next change.
        ListNotKept(error);
        return false;
    }
    if (FKeeper->KeptOn()) {
        KeepList(true);  // what the reading changed
    } else {
        for (const auto& item : FRecords) item->Unsaved = false;
        FAnyUnsaved = false;
    }
    return true;
}

void TReelwinkMainFormCore::ListNotKept(const std::string& Why)
{
    DebugStr("List not kept: %s", {Why});
    if (FListNotKeptTold) return;
    FListNotKeptTold = true;
    const std::string folder = FKeeper ? FKeeper->FileName().substr(0, FKeeper->FileName().rfind('/') + 1) : "";
    // Told from the main loop: a change may be recorded in the middle of a walk over the list.
    MainDispatcher::instance().post(this, [this, folder, Why] {
        Message("cSErrorListNotKept", LangFormat("cSErrorListNotKept", {folder, Why}), "cSDlgTypeError",
                TMsgKind::Error);
    });
}

void TReelwinkMainFormCore::TellJournalSetAside()
{
    const std::string aside = FKeeper->JournalSetAside();
    if (aside.empty() || aside == FToldJournalSetAside) return;
    FToldJournalSetAside = aside;
    // From the main loop, as a change may have set it aside in the middle of a walk over the list.
    MainDispatcher::instance().post(this, [this, aside] {
        Message("cSErrorJournalSetAside", LangFormat("cSErrorJournalSetAside", {aside}), "cSDlgTypeError",
                TMsgKind::Error);
    });
}

TListKeeper* TReelwinkMainFormCore::KeeperForChange()
{
    ++FChanges;
    if (!FKeeper) return nullptr;
    if (FKeeper->Started()) {
        // Told again should writing stop once more.
        FListNotKeptTold = false;
        return FKeeper.get();
    }
    // The keeping could not start: the whole list, this change in it, is written instead.
    FAnyUnsaved = true;
    RetryKeeping(false);
    return nullptr;
}

void TReelwinkMainFormCore::RetryKeeping(bool Now)
{
    const auto now = std::chrono::steady_clock::now();
    // A list that cannot be written is not serialised again for every change of a burst.
    if (!Now && now - FLastKeepTry < std::chrono::seconds(1)) return;
    FLastKeepTry = now;
    std::string error;
    const bool started = FKeeper->Start(KeptItems(), &error);
    TellJournalSetAside();
    if (!started) {
        DebugStr("List not kept: %s", {error});
        return;
    }
    for (const auto& item : FRecords) item->Unsaved = false;
    FAnyUnsaved = false;
    FListNotKeptTold = false;
}

bool TReelwinkMainFormCore::ListSavedElsewhere() const
{
    return FSavedElsewhereAt == FChanges && FSavedElsewhere;
}

void TReelwinkMainFormCore::KeepNow(TQueueRecord& Item)
{
    const int row = FRecords.IndexOf(&Item);
    if (row < 0) return;
    if (TListKeeper* keeper = KeeperForChange()) {
        keeper->Set(row, Item);
        Item.Unsaved = false;
    }
}

void TReelwinkMainFormCore::Changed(TQueueRecord& Item)
{
    ++FChanges;
    Item.Unsaved = true;
    const bool waiting = FAnyUnsaved;
    FAnyUnsaved = true;
    if (!waiting && FKeeper && OnKeepListWork) OnKeepListWork();
}

void TReelwinkMainFormCore::KeepAdded(int Count)
{
    if (Count >= FRecords.Count()) return;
    TListKeeper* keeper = KeeperForChange();
    if (!keeper) return;
    // One change: a kill while a list is being opened keeps all of its items or none.
    TTreeViewArray added;
    for (int row = Count; row < FRecords.Count(); ++row) {
        added.push_back(FRecords[row]);
        FRecords[row]->Unsaved = false;
    }
    keeper->AddAll(Count, added);
}

TTreeViewArray TReelwinkMainFormCore::KeptItems() const
{
    TTreeViewArray items = FRecords.ToArray();
    items.insert(items.end(), FKeptExtras.begin(), FKeptExtras.end());
    return items;
}

void TReelwinkMainFormCore::KeepList(bool Now)
{
    if (!FKeeper) return;
    if (!FKeeper->Started()) {
        if (FAnyUnsaved || Now) RetryKeeping(Now);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (FAnyUnsaved && (Now || now - FLastKept >= kKeepListInterval)) {
        for (int row = 0; row < FRecords.Count(); ++row) {
            TQueueRecord& item = *FRecords[row];
            if (!item.Unsaved) continue;
            FKeeper->Set(row, item);
            item.Unsaved = false;
        }
        FAnyUnsaved = false;
        FLastKept = now;
    }
    if (FKeeper->CompactionDue()) FKeeper->Compact(KeptItems());
}

double TReelwinkMainFormCore::KeepListDueIn() const
{
    if (!FKeeper) return -1;
    if (FKeeper->CompactionDue()) return 0;
    if (!FAnyUnsaved) return -1;
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - FLastKept;
    return std::max(0.0, std::chrono::duration<double>(kKeepListInterval).count() - since.count());
}

bool TReelwinkMainFormCore::SyncKeptList()
{
    if (!FKeeper) return false;
    KeepList(true);
    return FKeeper->Sync();
}

bool TReelwinkMainFormCore::SaveKeptList(bool Final, std::string* Error)
{
    if (!FKeeper) return false;
    // Every change in the journal first: the list is written only when one is not in its file.
    if (FKeeper->Started()) KeepList(true);
    for (const auto& item : FRecords) item->Unsaved = false;
    FAnyUnsaved = false;
    const bool saved = Final ? FKeeper->Finish(KeptItems(), Error) : FKeeper->SaveNow(KeptItems(), Error);
    // A list that could not be written stays kept: its journal holds what its file lacks.
    if (Final && saved) {
        FKeptBytes = FKeeper->BytesWritten();
        FKeeper.reset();
    }
    return saved;
}

uint64_t TReelwinkMainFormCore::KeptListBytesWritten() const { return FKeeper ? FKeeper->BytesWritten() : FKeptBytes; }

void TReelwinkMainFormCore::DeleteOwnTempFile(const std::string& Path) const
{
    if (!TrimText(Path).empty()) DeleteOwnTempFile(Path, AllowedTempFolders());
}

void TReelwinkMainFormCore::DeleteOwnTempFile(const std::string& Path, const std::vector<std::string>& Folders) const
{
    // Only files of the program's own temporary form inside its temporary folders: a list
    // file from elsewhere may name any path.
    const std::string path = TrimText(Path);
    if (!path.empty() && IsOwnTempFilePath(path, Folders)) DeleteFile(path);
}

void TReelwinkMainFormCore::DisableControls()
{
    cbOutputFormatChange(FOutputFormatIndex);
    for (TMainControl c : {TMainControl::edtOutputFolder, TMainControl::btnOutputFolder, TMainControl::cbOutputFormat,
                           TMainControl::cbWidthHeight, TMainControl::cbFrameRate, TMainControl::cbAudioQuality,
                           TMainControl::cbVideoQuality, TMainControl::cbAudioEncoder, TMainControl::cbVideoEncoder,
                           TMainControl::cbAudioSamplingRate, TMainControl::cbChanels, TMainControl::cbConvert,
                           TMainControl::miClear, TMainControl::miLoadBatch, TMainControl::miSaveBatch,
                           TMainControl::IdDownload, TMainControl::miDownloadAll})
        S.View->SetEnabled(c, false);
    S.View->SetEnabled(TMainControl::IdAbort, true);
    S.View->SetEnabled(TMainControl::miStopDownloading, true);
}

void TReelwinkMainFormCore::EnableControls()
{
    for (TMainControl c : {TMainControl::cbConvert, TMainControl::edtOutputFolder, TMainControl::btnOutputFolder})
        S.View->SetEnabled(c, true);
    for (TMainControl c : {TMainControl::cbOutputFormat, TMainControl::cbWidthHeight, TMainControl::cbFrameRate,
                           TMainControl::cbAudioQuality, TMainControl::cbVideoQuality, TMainControl::cbAudioEncoder,
                           TMainControl::cbVideoEncoder, TMainControl::cbAudioSamplingRate, TMainControl::cbChanels})
        S.View->SetEnabled(c, FConvert);
    cbOutputFormatChange(FOutputFormatIndex);
    for (TMainControl c : {TMainControl::miClear, TMainControl::miLoadBatch, TMainControl::miSaveBatch,
                           TMainControl::IdDownload, TMainControl::miDownloadAll})
        S.View->SetEnabled(c, true);
    S.View->SetEnabled(TMainControl::IdAbort, false);
    S.View->SetEnabled(TMainControl::miStopDownloading, false);
}

TMsgAnswer TReelwinkMainFormCore::Message(const std::string& Key, const std::string& Text, const std::string& TitleKey,
                                          TMsgKind Kind, TMsgButtons Buttons)
{
    TMessage m;
    m.Key = Key;
    m.Text = Text;
    m.Title = GetLangStr(TitleKey);
    m.Kind = Kind;
    m.Buttons = Buttons;
    return S.Dialogs->MessageDlg(m);
}

}  // namespace reelwink
