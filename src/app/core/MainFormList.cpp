// TReelwinkMainFormCore: the grid's texts, list editing, the list files and the enabling rule.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/core/CoreText.h"
#include "app/core/MainFormCore.h"
#include "app/core/ServerAddress.h"
#include "app/core/TextList.h"
#include "foundation/Debug.h"
#include "foundation/FileUtils.h"
#include "foundation/KXHTTPHelper.h"
#include "foundation/KXStrings.h"
#include "foundation/ListFile.h"
#include "foundation/ListJournal.h"
#include "foundation/Types.h"

namespace reelwink {

namespace {

// A kill keeps no progress: the share of the file that a download's temporary file holds shows
// how far it came, once the first answer's size is known. Never 100% before the file is whole.
void ShowBytesOnDisk(TTreeViewRecord& Item)
{
    // Nothing is shown for an item already downloaded, one whose first answer gave no size (zero
    // or less), or one with no temporary file yet.
    if (Item.IsDownloaded || Item.FirstAnswer->TotalSize <= 0 || Item.TempFilename.empty()) return;
    const int64_t onDisk = GetFileSize(Item.TempFilename);
    // An empty or missing temporary file leaves the stored progress and size as they were.
    if (onDisk <= 0) return;
    const double total = static_cast<double>(Item.FirstAnswer->TotalSize);
    // The share is capped at 99. Example: total 1,000,000 bytes with 250,000 on disk gives 25.0;
    // 1,000,000 or more on disk gives 99, not 100.
    const double share = std::min(99.0, 100.0 * static_cast<double>(onDisk) / total);
    // Taking the larger value means a stored progress above what the disk shows is never lowered.
    // The double is truncated, so 25.9 becomes 25.
    Item.Progress = std::max(Item.Progress, static_cast<int32_t>(share));
    // The file size is filled from the first answer only when the item holds none.
    if (Item.FileSize <= 0) Item.FileSize = Item.FirstAnswer->TotalSize;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The grid

std::string TReelwinkMainFormCore::GetStatusColumnDisplayText(const std::string& Status)
{
    // Statuses are stored as the English words on the left. Only the display text is translated,
    // through the language keys on the right.
    static const std::pair<const char*, const char*> kWords[] = {
        {"Terminated", "cSTerminated"}, {"Terminating", "cSTerminating"}, {"OK", "cSOK"},
        {"Downloading", "cSDownloading"}, {"Converting", "cSConverting"}, {"Error", "cSError"},
        {"Paused", "cSPaused"}, {"Queued", "cSQueued"}};
    for (const auto& [word, key] : kWords)
        if (Status == word) return GetLangStr(key);
    // An empty status or any word not in the table is shown as stored.
    return Status;
}

std::string TReelwinkMainFormCore::GridGetValue(int Row, TGridColumn Column) const
{
    // A row outside the list, for example one the grid asks for just after a removal, gets an
    // empty cell.
    if (Row < 0 || Row >= FRecords.Count()) return {};
    const TQueueRecord& item = *FRecords[Row];
    switch (Column) {
    case gcURL:
        // The cell shows the address as RemovePassword returns it. The item's stored URL is left
        // unchanged.
        return RemovePassword(item.URL);
    case gcName:
        return item.Name;
    case gcProgress:
        // A progress of 42 is shown as "42%".
        return std::to_string(item.Progress) + "%";
    case gcStatus:
        return GetStatusColumnDisplayText(item.Status);
    default:
        return {};
    }
}

void TReelwinkMainFormCore::GridSetValue(int Row, TGridColumn Column, const std::string& Text)
{
    // Out-of-range rows and every column but the name are ignored without a message.
    if (Row < 0 || Row >= FRecords.Count() || Column != gcName) return;
    FRecords[Row]->Name = Text;
    // The rename is passed to Changed so that KeepList records it in the kept list's journal.
    Changed(*FRecords[Row]);
}

// ---------------------------------------------------------------------------------------------
// Adding items

std::shared_ptr<TQueueRecord> TReelwinkMainFormCore::AddItemToTreeList(const TTreeViewRecord& Item)
{
    // The list gets its own TQueueRecord built from Item, not the caller's record. Later changes
    // are made through the returned pointer.
    auto item = std::make_shared<TQueueRecord>(Item);
    FRecords.Add(item);
    // The addition is journalled at its index, which is the new last row. KeeperForChange returns
    // nullptr when no line is needed.
    if (TListKeeper* keeper = KeeperForChange()) keeper->Add(FRecords.Count() - 1, *item);
    // The row count is raised before UpdateGrid so that the new row exists when it is redrawn.
    S.View->SetRowCount(FRecords.Count());
    S.View->UpdateGrid(FRecords.Count() - 1, gcAll);
    return item;
}

void TReelwinkMainFormCore::SetDownloadCommands(bool Enabled)
{
    // The toolbar button and the menu item for downloading are always switched together.
    S.View->SetEnabled(TMainControl::IdDownload, Enabled);
    S.View->SetEnabled(TMainControl::miDownloadAll, Enabled);
}

void TReelwinkMainFormCore::AfterItemsAdded()
{
    // An empty list, for example after a No to the page walk, leaves the download commands
    // disabled.
    SetDownloadCommands(!FRecords.Empty());
    // With AutoDownload, adding starts a run over the whole list.
    if (Options()->AutoDownload) DownloadAll();
    // When a run is under way, with or without AutoDownload, free slots are filled at once. This
    // lets the new items start without waiting for a job to end.
    if (AnyRunningThread(true, true)) {
        CheckDownloaders();
        CheckConverters();
    }
}

void TReelwinkMainFormCore::AddFormOKClicked(const TAddLinkFields& Fields)
{
    // On Yes the walk adds the items and AddVirtualLinkDone calls AfterItemsAdded. On No nothing
    // is added, but AfterItemsAdded still runs once.
    if (Fields.VirtualSite) {
        // The queue starts once, after the walk: started per video, its completion message and
        // shutdown countdown would open over the walk's questions and hold the walk up.
        if (Message("cSAutomatedAdd_permission", GetLangStr("cSAutomatedAdd_permission"), "cSDlgTypeConfirmation",
                    TMsgKind::Confirmation, TMsgButtons::YesNo) == TMsgAnswer::Yes)
            S.Dialogs->AddVirtualLinkGUI(Fields);  // AddVirtualLinkDone follows when it ends
        else
            AfterItemsAdded();
        return;
    }
    TTreeViewRecord item;
    // Only the first line of the pasted field becomes the address.
    item.URL = CorrectURL(FirstPastedLine(Fields.URL));
    const std::string title = TrimText(Fields.Title);
    // When the title is not set, or is blank after trimming, the item is named with the translated
    // "cSUnknown".
    item.Name = Fields.SetTitle && !title.empty() ? title : GetLangStr("cSUnknown");
    if (const std::string format = TrimText(Fields.Format); Fields.SetFormat && !format.empty()) item.Format = format;
    // During a run a new item shows "Queued" until a slot takes it. With no job running its status
    // stays empty until a run starts.
    item.Status = AnyRunningThread(true, true) ? "Queued" : "";
    AddItemToTreeList(item);
    AfterItemsAdded();
}

void TReelwinkMainFormCore::AddVirtualVideo(const TAddLinkFields& Fields, const std::string& VideoURL,
                                            const std::string& VideoTitle)
{
    TTreeViewRecord item;
    item.URL = CorrectURL(TrimText(VideoURL));
    const std::string title = TrimText(Fields.Title);
    const std::string videoTitle = TrimText(VideoTitle);
    // With a sheet title, each video is named title, backslash, video title. Example: "Trip" and
    // "Day 1" give "Trip\Day 1".
    if (Fields.SetTitle && !title.empty())
        item.Name = title + "\\" + videoTitle;
    else
        item.Name = videoTitle.empty() ? GetLangStr("cSUnknown") : videoTitle;
    if (const std::string format = TrimText(Fields.Format); Fields.SetFormat && !format.empty()) item.Format = format;
    item.Status = AnyRunningThread(true, true) ? "Queued" : "";
    AddItemToTreeList(item);
    // Only the commands are enabled here. AfterItemsAdded, and with it any start, waits for
    // AddVirtualLinkDone.
    SetDownloadCommands(true);
}

void TReelwinkMainFormCore::AddVirtualLinkDone() { AfterItemsAdded(); }

void TReelwinkMainFormCore::OnFileDropped(const std::string& Path)
{
    TTreeViewRecord item;
    item.URL = CorrectURL("file:///" + Path);
    item.Name = GetFileWithoutExtension(Path);
    item.Status = AnyRunningThread(true, true) ? "Queued" : "";
    AddItemToTreeList(item);
    // Unlike the other ways of adding, no AfterItemsAdded runs here, so neither AutoDownload nor a
    // run under way starts this item.
    SetDownloadCommands(true);
}

void TReelwinkMainFormCore::btnAddClick()
{
    std::vector<std::string> formats;
    // The sheet lists the formats in FVideoSettings order. The list is empty when no video
    // settings are loaded.
    if (FVideoSettings)
        for (int i = 0; i < FVideoSettings->GetCount(); ++i) formats.push_back(FVideoSettings->GetFormat(i)->GetDisplayName());
    S.Dialogs->ShowAddLinkSheet(formats);
}

void TReelwinkMainFormCore::miPasteClick()
{
    // One item per address: a list of addresses copied from a text comes one to a line, and
    // line breaks inside an address would only make a download that cannot work.
    const std::vector<std::string> lines = PastedLines(S.Clipboard->GetText());
    // An empty clipboard, or one that yields no lines, adds nothing and starts nothing.
    if (lines.empty()) return;
    // The status is decided once, so every pasted item gets the same one.
    const std::string status = AnyRunningThread(true, true) ? "Queued" : "";
    for (const std::string& line : lines) {
        TTreeViewRecord item;
        item.URL = CorrectURL(line);
        item.Name = GetLangStr("cSUnknown");
        item.Status = status;
        AddItemToTreeList(item);
    }
    // Like every other way of adding, so a pasted item can be started with "Download all".
    AfterItemsAdded();
}

// Cut and copy go to whichever control has the keyboard focus, not to the list items.
void TReelwinkMainFormCore::miCutClick() { S.View->SendToFirstResponder("cut:"); }
void TReelwinkMainFormCore::miCopyClick() { S.View->SendToFirstResponder("copy:"); }

// ---------------------------------------------------------------------------------------------
// Editing

void TReelwinkMainFormCore::RemoveSelection()
{
    // Rows outside the list are skipped. An empty selection or an empty list does nothing.
    const std::vector<int> rows = S.View->Selection();
    if (rows.empty() || FRecords.Empty()) return;
    // Rows are walked from the last one, so each deletion leaves the indices of the rows still to
    // come in place.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (*row < 0 || *row >= FRecords.Count()) continue;
        std::shared_ptr<TQueueRecord> item = FRecords.Delete(*row);
        // The journal gets the deletion at the same index and in the same order as FRecords, so
        // replaying it yields the same list.
        if (TListKeeper* keeper = KeeperForChange()) keeper->Delete(*row);
        // A busy item leaves the list but is only aborted. The job's shared pointer keeps it alive
        // until its end is handled.
        if (GetIsNodeBusy(item.get())) {
            // Its job still reports to it; the job's end deletes the temporary file.
            AbortNode(*item);
        } else {
            DeleteOwnTempFile(item->TempFilename);
        }
    }
    S.View->SetRowCount(FRecords.Count());
    // The selection goes to the row where the first removed row stood, clamped to the new end.
    // Example: 5 items, rows 3 and 4 removed, selection min(3, 2) = 2.
    if (!FRecords.Empty()) S.View->SetSelection({std::min(rows.front(), FRecords.Count() - 1)});
    else S.View->SetSelection({});
    SetDownloadCommands(!FRecords.Empty());
}

void TReelwinkMainFormCore::ibtnUpClick()
{
    std::vector<int> rows = S.View->Selection();
    // When the first selected row is already at the top, nothing moves, so the selection keeps its
    // shape.
    if (rows.empty() || rows.front() <= 0) return;
    for (int& row : rows) {
        // Each row is swapped with the one above it, front first. Example: rows 2 and 3 become 1
        // and 2, and the selection follows.
        FRecords.Move(row, row - 1);
        if (TListKeeper* keeper = KeeperForChange()) keeper->Move(row, row - 1);
        S.View->UpdateGrid(row - 1, gcAll);
        S.View->UpdateGrid(row, gcAll);
        --row;
    }
    S.View->SetSelection(rows);
    S.View->ScrollRowToVisible(rows.front());
}

void TReelwinkMainFormCore::ibtnDownClick()
{
    std::vector<int> rows = S.View->Selection();
    // The block moves only if its last row is not at the bottom. Example: with 5 items, rows 2 and
    // 3 move 3 to 4 first, then 2 to 3.
    if (rows.empty() || rows.back() >= FRecords.Count() - 1) return;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        FRecords.Move(*row, *row + 1);
        if (TListKeeper* keeper = KeeperForChange()) keeper->Move(*row, *row + 1);
        S.View->UpdateGrid(*row, gcAll);
        S.View->UpdateGrid(*row + 1, gcAll);
        ++*row;
    }
    S.View->SetSelection(rows);
    S.View->ScrollRowToVisible(rows.back());
}

void TReelwinkMainFormCore::miResetClick()
{
    const std::vector<int> rows = S.View->Selection();
    if (rows.empty() || FRecords.Empty()) return;
    // Each selected row inside the list is reset.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        if (*row >= 0 && *row < FRecords.Count()) ResetNode(*FRecords[*row]);
    // The redraw covers every row from the first to the last selected one, unselected rows between
    // them included.
    for (int row = rows.front(); row <= rows.back() && row < FRecords.Count(); ++row) S.View->UpdateGrid(row, gcAll);
}

void TReelwinkMainFormCore::ClearList(bool Confirm)
{
    // The list is never cleared while any download or conversion runs. Confirm false skips the
    // question, and anything but Yes keeps the list.
    if (FRecords.Empty() || AnyRunningThread(true, true)) return;
    if (Confirm && Message("cSWarningClearBatch", GetLangStr("cSWarningClearBatch"), "cSDlgTypeWarning",
                           TMsgKind::Warning, TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    // The allowed temporary folders are looked up once, for all the items' files.
    const std::vector<std::string> folders = AllowedTempFolders();
    for (const auto& item : FRecords) DeleteOwnTempFile(item->TempFilename, folders);
    FRecords.Clear();
    if (TListKeeper* keeper = KeeperForChange()) {
        // The clear is journalled, then Compact is given KeptItems(), the kept list as it now
        // stands.
        keeper->Clear();
        keeper->Compact(KeptItems());
    }
    S.View->SetRowCount(0);
    S.View->SetSelection({});
    S.View->UpdateGrid(-1, gcAll);
    // The commands and the status bar speak of the emptied list, not of the last run.
    SetDownloadCommands(false);
    // TimerTimer recomputes the selection-dependent items for the now empty selection.
    TimerTimer();
    S.View->SetLeftStatus("");
    // Resetting the figures to zero means a later language change repeats zeros, not the last
    // run's figures.
    UpdateStatusBar(0, 0);
}

void TReelwinkMainFormCore::miSelectAllClick()
{
    // Rows 0 to Count-1 are selected. An empty list yields an empty selection.
    std::vector<int> rows(static_cast<size_t>(FRecords.Count()));
    for (int i = 0; i < FRecords.Count(); ++i) rows[static_cast<size_t>(i)] = i;
    S.View->SetSelection(rows);
}

void TReelwinkMainFormCore::miDeselectAllClick() { S.View->SetSelection({}); }

// The folder opened is the output folder from the options, whatever is selected.
void TReelwinkMainFormCore::miOpenDestFolderClick() { S.Opener->OpenFolder(Options()->OutputDir); }

void TReelwinkMainFormCore::miCopyURLToClipboardClick()
{
    // Only the single selected row counts. A negative or out-of-range row does nothing.
    const int row = S.View->SelectedRow();
    if (row >= 0 && row < FRecords.Count()) S.Clipboard->SetText(FRecords[row]->URL);
}

void TReelwinkMainFormCore::miOpenURLinBrowserClick()
{
    const int row = S.View->SelectedRow();
    if (row >= 0 && row < FRecords.Count()) S.Opener->OpenInBrowser(FRecords[row]->URL);
}

void TReelwinkMainFormCore::miPlayVideoClick()
{
    const int row = S.View->SelectedRow();
    // Playing is offered only for an item whose status is "OK".
    if (row < 0 || row >= FRecords.Count() || FRecords[row]->Status != "OK") return;
    const std::string& file = FRecords[row]->Filename;
    // A missing or empty file name gives the "cSFileNotFound" warning, naming the path as stored.
    if (!file.empty() && PathExists(file))
        S.Opener->OpenFile(file);
    else
        Message("cSFileNotFound", LangFormat("cSFileNotFound", {file}), "cSDlgTypeWarning", TMsgKind::Warning);
}

void TReelwinkMainFormCore::miAboutClick() { S.Dialogs->ShowAbout(); }
void TReelwinkMainFormCore::btnOptionsClick() { S.Dialogs->ShowPreferences(); }

std::string TReelwinkMainFormCore::ErrorSheetSettingsText(const TTreeViewRecord& Item) const
{
    // The converter lines report what each converter row shows now, not the settings the item's
    // job ran with. Only status and progress come from the item.
    auto choice = [this](TConvRow row) { return FRowSelected[row]; };
    std::string text;
    // Each line ends in CR LF, as the error sheet's report expects.
    text += FormatDebugText("Status: %s", {Item.Status}) + "\r\n";
    text += FormatDebugText("Progress: %d", {Item.Progress}) + "\r\n";
    text += FormatDebugText("Width\\Height: %s", {choice(crWidthHeight)}) + "\r\n";
    text += FormatDebugText("FrameRate: %s", {choice(crFrameRate)}) + "\r\n";
    text += FormatDebugText("Audio Bitrate: %s", {choice(crAudioQuality)}) + "\r\n";
    text += FormatDebugText("Video Bitrate: %s", {choice(crVideoQuality)}) + "\r\n";
    text += FormatDebugText("Video encoder: %s", {choice(crVideoEncoder)}) + "\r\n";
    text += FormatDebugText("Audio encoder: %s", {choice(crAudioEncoder)}) + "\r\n";
    text += FormatDebugText("Sampling rate: %s", {choice(crAudioSamplingRate)}) + "\r\n";
    text += FormatDebugText("Chanells: %s", {choice(crChanels)}) + "\r\n";
    return text;
}

void TReelwinkMainFormCore::ShowError(int Row)
{
    // A row outside the list opens no sheet.
    if (Row < 0 || Row >= FRecords.Count()) return;
    const TQueueRecord& item = *FRecords[Row];
    TErrorSheetInfo info;
    info.URL = item.URL;
    info.Error = item.Error;
    info.OutputFolder = Options()->OutputDir;
    // The output format is the one selected now, or empty text when none is.
    const TVideoFormat* format = SelectedFormat();
    info.OutputFormat = format != nullptr ? format->GetDisplayName() : std::string();
    info.OutputSettings = ErrorSheetSettingsText(item);
    S.Dialogs->ShowErrorSheet(info);
}

// ---------------------------------------------------------------------------------------------
// List files

void TReelwinkMainFormCore::ibtnOpenClick()
{
    std::string file, extension;
    // A cancelled dialog changes nothing. The dialog also returns the extension it chose.
    if (!S.Dialogs->OpenBatchDlg(GetBatchFilesDir(), file, extension)) return;
    // The extension is compared in lower case, so ".XML" reads as XML. Any other extension is
    // silently ignored.
    const std::string ext = LowerText(extension);
    if (ext == ".xml")
        LoadFromBatchXML(file);
    else if (ext == ".txt")
        LoadFromBatchTXT(file);
}

void TReelwinkMainFormCore::ibtnSaveClick()
{
    // An empty list is never saved, and no dialog opens for it.
    if (FRecords.Empty()) return;
    std::string file, extension;
    if (!S.Dialogs->SaveBatchDlg(GetBatchFilesDir(), file, extension)) return;
    const std::string ext = LowerText(extension);
    if (ext == ".xml")
        SaveBatchToXML(file);
    else if (ext == ".txt")
        SaveBatchToTXT(file);
}

bool TReelwinkMainFormCore::LoadFromBatchXML(const std::string& FileName)
{
    std::string error;
    // On failure ReadIntoList adds nothing. The cause goes only to the debug log, and the user
    // sees one general message.
    if (!ReadIntoList(FileName, &error)) {
        DebugStr("List not read: %s", {error});
        Message("cSErrorWrongXMLBatch", GetLangStr("cSErrorWrongXMLBatch"), "cSDlgTypeError", TMsgKind::Error);
        return false;
    }
    return true;
}

bool TReelwinkMainFormCore::ReadIntoList(const std::string& FileName, std::string* Error, bool Kept)
{
    // The count before reading marks where the new items begin, for KeepAdded.
    const int before = FRecords.Count();
    const auto newRecord = [] { return std::make_shared<TQueueRecord>(); };
    // A list opened twice, or one that names a temporary file twice: the later item starts afresh.
    TTempPathClaims claims;
    // Every temporary file the list already names is claimed first. A read item naming one that is
    // taken loses it (DropIfClaimed) and counts as changed.
    for (const auto& item : FRecords) claims.Claim(item->TempFilename);
    const auto take = [this, &claims, Kept](std::shared_ptr<TTreeViewRecord> record) {
        // What the reading changes is recorded as a change of a list kept on as it was read.
        bool changed = claims.DropIfClaimed(*record);
        // The statuses of an earlier run's jobs, which a quit or a kill ended: none runs now.
        if (record->Status == "Terminating" || record->Status == "Downloading" || record->Status == "Converting") {
            record->Status = "Terminated";
            // An item stopped this way shows, as its progress, the share of its file that is on
            // disk.
            ShowBytesOnDisk(*record);
            changed = true;
        }
        // A finished item whose last progress report a kill (or an older version) left short:
        // every reading shows it whole again, so a kept list is not written anew for it.
        bool recast = false;
        // The progress of a finished item is made whole. For a kept list this is not recorded,
        // since every reading of its file repeats it.
        if (record->Status == "OK" && record->Progress != 100) {
            record->Progress = 100;
            recast = true;
        }
        // A run that a kill ended left its waiting items "Queued"; they wait only for a run.
        if (record->Status == "Queued" && !AnyRunningThread(true, true)) {
            record->Status.clear();
            changed = true;
        }
        // newRecord made a TQueueRecord, so the static cast returns the object to its real type.
        auto item = std::static_pointer_cast<TQueueRecord>(std::move(record));
        if (changed || (recast && !Kept)) Changed(*item);
        FRecords.Add(std::move(item));
    };
    // A kept list comes back whole, with its state, from ReadKeptList. Other files hand each item
    // to take as it is read.
    if (Kept) {
        TTreeViewArray items;
        TKeptListState state;
        if (!ReadKeptList(FileName, AllowedTempFolders(), newRecord, items, Error, &state)) return false;
        // The state is remembered only when the list was empty and nothing is kept yet: the
        // start's default list. StartKeepingList uses it to skip a rewrite.
        if (before == 0 && !FKeeper) {
            FReadListFile = FileName;
            FReadListState = std::move(state);
            FReadListCount = static_cast<int>(items.size());
        }
        for (auto& item : items) take(std::move(item));
    } else if (!ReadListFile(FileName, AllowedTempFolders(), newRecord, take, Error)) {
        return false;
    }
    // Every item from index before on is recorded as added, whichever reader brought it.
    KeepAdded(before);
    S.View->SetRowCount(FRecords.Count());
    S.View->UpdateGrid(-1, gcAll);
    SetDownloadCommands(!FRecords.Empty());
    return true;
}

void TReelwinkMainFormCore::LoadDefaultList()
{
    const std::string list = GetDefaultBatchFile();
    // With no default list file, the start begins with an empty list and no message.
    if (!PathExists(list)) return;
    std::string error;
    if (ReadIntoList(list, &error, true)) return;
    DebugStr("List not read: %s", {error});
    // Kept at once under a name of its own, so that no save of this run writes over it.
    FDamagedDefaultList = list;
    const std::string kept = SetAsideDamagedDefaultList();
    // When the rename failed, the general message is shown and the damaged file stays where it is.
    if (kept.empty())
        Message("cSErrorWrongXMLBatch", GetLangStr("cSErrorWrongXMLBatch"), "cSDlgTypeError", TMsgKind::Error);
    else
        Message("cSErrorWrongDefaultList", LangFormat("cSErrorWrongDefaultList", {kept}), "cSDlgTypeError",
                TMsgKind::Error);
}

std::string TReelwinkMainFormCore::SetAsideDamagedDefaultList()
{
    // With nothing damaged in place, empty text is returned.
    if (FDamagedDefaultList.empty()) return {};
    const std::string kept = SetAsideDamagedFile(FDamagedDefaultList);
    if (kept.empty()) {
        // errno here is the one the failed rename left.
        DebugStr("Damaged list not set aside: %s", {std::string(std::strerror(errno))});
        return {};
    }
    // The path is forgotten only once the file has really moved.
    FDamagedDefaultList.clear();
    return kept;
}

bool TReelwinkMainFormCore::SaveDefaultList(bool Quiet)
{
    // A damaged list that could not be set aside at the start is never written over.
    if (!FDamagedDefaultList.empty() && SetAsideDamagedDefaultList().empty()) {
        if (!Quiet)
            Message("cSErrorSaveBatch",
                    LangFormat("cSErrorSaveBatch", {GetDefaultBatchFile(), std::string(std::strerror(errno))}),
                    "cSDlgTypeError", TMsgKind::Error);
        return false;
    }
    // When the default list is the one kept, it is written whole through its keeper and the
    // keeping ends (Final).
    if (FKeeper && FKeeper->FileName() == GetDefaultBatchFile()) {
        // The whole list, and its journal goes: the quit's save.
        std::string error;
        if (SaveKeptList(true, &error)) return true;
        DebugStr("List not saved: %s", {error});
        if (!Quiet)
            Message("cSErrorSaveBatch", LangFormat("cSErrorSaveBatch", {GetDefaultBatchFile(), error}),
                    "cSDlgTypeError", TMsgKind::Error);
        return false;
    }
    // Otherwise Default.xml is written as a plain list file.
    return SaveBatchToXML(GetDefaultBatchFile(), Quiet);
}

bool TReelwinkMainFormCore::SaveBatchToXML(const std::string& FileName, bool Quiet)
{
    std::string error;
    // The kept list itself: written whole through its keeper, which goes on keeping it.
    const bool kept = FKeeper && FKeeper->FileName() == FileName;
    if (kept ? SaveKeptList(false, &error) : SaveListFile(FileName, FRecords.ToArray(), &error)) {
        // A list of the user's own holds every item, should the default list be one that cannot be saved.
        if (!kept && FileName != GetDefaultBatchFile()) {
            FSavedElsewhere = true;
            FSavedElsewhereAt = FChanges;
        }
        return true;
    }
    DebugStr("List not saved: %s", {error});
    if (!Quiet)
        Message("cSErrorSaveBatch", LangFormat("cSErrorSaveBatch", {FileName, error}), "cSDlgTypeError", TMsgKind::Error);
    return false;
}

bool TReelwinkMainFormCore::LoadFromBatchTXT(const std::string& FileName)
{
    std::vector<std::string> lines;
    std::string error;
    // An unreadable text file shows its name and the error, and adds nothing.
    if (!ReadTextList(FileName, lines, error)) {
        Message("cSErrorReadBatch", LangFormat("cSErrorReadBatch", {FileName, error}), "cSDlgTypeError",
                TMsgKind::Error);
        return false;
    }
    const std::string unknown = GetLangStr("cSUnknown");
    const int before = FRecords.Count();
    // Each line becomes an address as it stands, named "cSUnknown" and with an empty status.
    for (std::string& line : lines) {
        auto item = std::make_shared<TQueueRecord>();
        item->URL = std::move(line);
        item->Name = unknown;
        FRecords.Add(std::move(item));
    }
    // The new items are journalled, as after an XML list.
    KeepAdded(before);
    S.View->SetRowCount(FRecords.Count());
    S.View->UpdateGrid(-1, gcAll);
    SetDownloadCommands(!FRecords.Empty());
    return true;
}

bool TReelwinkMainFormCore::SaveBatchToTXT(const std::string& FileName)
{
    // A text list keeps only the addresses; names, statuses and progress are not written. Unlike
    // the XML save, its failure is always shown.
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(FRecords.Count()));
    for (const auto& item : FRecords) lines.push_back(item->URL);
    std::string error;
    if (WriteTextList(FileName, lines, error)) return true;
    Message("cSErrorSaveBatch", LangFormat("cSErrorSaveBatch", {FileName, error}), "cSDlgTypeError", TMsgKind::Error);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Enabling

void TReelwinkMainFormCore::TimerTimer()
{
    // The rule is computed from the selection, the selected row, the list and whether any job runs
    // (EnablingRule.h).
    const TEditEnabling e =
        ComputeEditEnabling(S.View->Selection(), S.View->SelectedRow(), FRecords, AnyRunningThread(true, true));
    // Each command has a main menu, context menu or toolbar twin, and the twins are always set
    // together.
    for (TMainControl c : {TMainControl::miDelete, TMainControl::miRemove2, TMainControl::IdRemove})
        S.View->SetEnabled(c, e.Remove);
    for (TMainControl c : {TMainControl::miReset, TMainControl::miReset2, TMainControl::miCopyURLToClipboard,
                           TMainControl::miOpenURLinBrowser})
        S.View->SetEnabled(c, e.Selected);
    S.View->SetEnabled(TMainControl::miPlayVideo, e.Play);
    S.View->SetEnabled(TMainControl::miPlayVideo2, e.Play);
    S.View->SetEnabled(TMainControl::miMoveUp, e.MoveUp);
    S.View->SetEnabled(TMainControl::miMoveUp2, e.MoveUp);
    S.View->SetEnabled(TMainControl::miMoveDown, e.MoveDown);
    S.View->SetEnabled(TMainControl::miMoveDown2, e.MoveDown);
}

}  // namespace reelwink
