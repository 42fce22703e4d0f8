// TReelwinkMainFormCore: converter choices, output folder, preferences and language.
#include <algorithm>
#include <charconv>
#include <utility>

#include "app/core/CoreText.h"
#include "app/core/MainFormCore.h"
#include "foundation/FileUtils.h"
#include "foundation/KXStrings.h"
#include "foundation/Types.h"

namespace reelwink {

namespace {

// Binds one converter row to the setting it looks up in a format, by Name and Category, and to the
// label and box the view enables for it.
struct TRowSpec {
    const char* Name;
    const char* Category;
    TMainControl Label;
    TMainControl Box;
};

// The eight converter rows: the setting each shows, and its controls.
const TRowSpec kRows[crCount] = {
    {"Frame size", "Video", TMainControl::lWidthHeight, TMainControl::cbWidthHeight},
    {"Frame rate (FPS)", "Video", TMainControl::lVideoFrameRate, TMainControl::cbFrameRate},
    {"Bitrate (Kbps)", "Audio", TMainControl::lAudioQuality, TMainControl::cbAudioQuality},
    {"Bitrate (Kbps)", "Video", TMainControl::lVideoQuality, TMainControl::cbVideoQuality},
    {"Audio Encoder", "Audio", TMainControl::lAudioEncoder, TMainControl::cbAudioEncoder},
    {"Video Encoder", "Video", TMainControl::lVideoEncoder, TMainControl::cbVideoEncoder},
    {"Sampling rate (Hz)", "Audio", TMainControl::lAudioSamplingRate, TMainControl::cbAudioSamplingRate},
    {"Channels", "Audio", TMainControl::lChanels, TMainControl::cbChanels},
};

// Default for store reads in LoadSettings: getting it back means the key is absent, and the
// setting keeps its own choice.
const char* const kNotFound = "NOT_FOUND";

// Key of one format's setting in the store. A format named X with "Frame rate (FPS)" under "Video"
// gives Formats\X\Video\Frame rate (FPS), the same key read by LoadSettings and written by
// SaveSettings and cbWidthHeightChange.
std::string FormatsKey(const TVideoFormat& Format, const TVideoSettingsParam& Param)
{
    return "Formats\\" + Format.Name() + "\\" + Param.Category() + "\\" + Param.Name();
}

// Position of the first choice with this display name, or -1 when none has it; choices are matched
// by display name because that is what the store keeps.
int IndexOfChoice(const TVideoSettingsParam& Param, const std::string& DisplayName)
{
    for (int i = 0; i < Param.GetCount(); ++i)
        if (Param.GetValue(i)->DisplayName() == DisplayName) return i;
    return -1;
}

// A decimal 64-bit count; anything else is 0.
int64_t ParseByteCount(const std::string& Text)
{
    // The text is trimmed so " 42 " parses. from_chars must consume all the rest, so "42x", "-5",
    // empty text or a value beyond 64 bits all give 0 rather than a partial value.
    const std::string t = TrimText(Text);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size() || value < 0) return 0;
    return value;
}

}  // namespace

// Preferred names are tried in order. Empty ones are skipped, and the first with a <name>.xml file
// in Folder wins. With no match, or an empty list, the result is English whether or not its file
// exists.
std::string TReelwinkMainFormCore::ChooseLanguage(const std::vector<std::string>& Preferred, const std::string& Folder)
{
    const std::string folder = IncludeTrailingBackslashSpecificToPlatform(Folder);
    for (const std::string& name : Preferred)
        if (!name.empty() && PathExists(folder + name + ".xml")) return name;
    return "English";
}

// Null without video settings; otherwise whatever GetFormat returns for the current index, which
// is -1 before any format is chosen.
const TVideoFormat* TReelwinkMainFormCore::SelectedFormat() const
{
    if (!FVideoSettings) return nullptr;
    return FVideoSettings->GetFormat(FOutputFormatIndex);
}

void TReelwinkMainFormCore::UpdateVideoSettings(bool KeepSelection)
{
    std::vector<std::string> names;
    if (FVideoSettings)
        for (int i = 0; i < FVideoSettings->GetCount(); ++i) names.push_back(FVideoSettings->GetFormat(i)->GetDisplayName());
    // The index survives only with KeepSelection and only while it still points into the new list;
    // otherwise the box shows no selection.
    if (!KeepSelection || FOutputFormatIndex >= static_cast<int>(names.size())) FOutputFormatIndex = -1;
    S.View->SetOutputFormats(names, FOutputFormatIndex);
}

// Selection made by code: the box is refilled with Index shown, then the change handler runs as if
// the user had picked it. An out-of-range Index or absent settings leaves everything untouched.
void TReelwinkMainFormCore::SelectOutputFormat(int Index)
{
    if (!FVideoSettings || Index < 0 || Index >= FVideoSettings->GetCount()) return;
    std::vector<std::string> names;
    for (int i = 0; i < FVideoSettings->GetCount(); ++i) names.push_back(FVideoSettings->GetFormat(i)->GetDisplayName());
    S.View->SetOutputFormats(names, Index);
    cbOutputFormatChange(Index);
}

void TReelwinkMainFormCore::cbOutputFormatChange(int Index)
{
    if (!FVideoSettings || Index < 0 || Index >= FVideoSettings->GetCount()) return;
    const TVideoFormat* format = FVideoSettings->GetFormat(Index);
    FOutputFormatIndex = Index;
    S.Settings->SetInt("Output format", Index);
    FVideoSettings->SetCurrentFormat(format->Name());
    // Each row is rebuilt from the new format, which also refills FRowParams.
    // LoadCurrentConvOptionsValues relies on those params, so it must come after.
    for (int row = 0; row < crCount; ++row) UpdateConvOptionComboBox(format, static_cast<TConvRow>(row));
    LoadCurrentConvOptionsValues();
}

void TReelwinkMainFormCore::UpdateConvOptionComboBox(const TVideoFormat* Format, TConvRow Row)
{
    // A row the format lacks gets a null param in FRowParams, so later changes on that row are
    // ignored.
    if (Format == nullptr) return;
    const TRowSpec& rowSpec = kRows[Row];
    TVideoSettingsParam* p = Format->GetVideoSettingsParam(rowSpec.Name, rowSpec.Category);
    // A row is usable only when the format has that setting and conversion is on.
    const bool enabled = p != nullptr && FConvert;
    S.View->SetEnabled(rowSpec.Label, enabled);
    S.View->SetEnabled(rowSpec.Box, enabled);
    FRowParams[Row] = p;
    std::vector<std::string> items;
    int selected = -1;
    if (p != nullptr) {
        for (int i = 0; i < p->GetCount(); ++i) items.push_back(p->GetValue(i)->DisplayName());
        // With a current choice its position is shown, -1 when the list lacks it (left for
        // LoadCurrentConvOptionsValues). Without one, the default ID serves as the position.
        selected = p->CurrentValue() != nullptr ? IndexOfChoice(*p, p->CurrentValue()->DisplayName()) : p->DefaultID();
    } else {
        items.push_back(GetLangStr("cSNotApplicable"));
        selected = 0;
    }
    // FRowSelected keeps the shown text, or empty text when the selection falls outside the items.
    FRowSelected[Row] = selected >= 0 && selected < static_cast<int>(items.size()) ? items[static_cast<size_t>(selected)]
                                                                                  : std::string();
    S.View->SetConverterRow(Row, items, selected);
}

// Second pass after all rows are built. Only rows whose current choice is set but missing from the
// list are redone, showing the default choice when DefaultID is below the count, or nothing
// otherwise.
void TReelwinkMainFormCore::LoadCurrentConvOptionsValues()
{
    DebugStr("LoadConvOptionsValues() format = " + (FVideoSettings ? FVideoSettings->CurrentFormat() : std::string()));
    for (int row = 0; row < crCount; ++row) {
        const TVideoSettingsParam* p = FRowParams[row];
        if (p == nullptr || p->CurrentValue() == nullptr) continue;
        const int index = IndexOfChoice(*p, p->CurrentValue()->DisplayName());
        if (index >= 0) continue;  // already shown by UpdateConvOptionComboBox
        // A current choice the box does not offer: the setting's default choice.
        std::vector<std::string> items;
        for (int i = 0; i < p->GetCount(); ++i) items.push_back(p->GetValue(i)->DisplayName());
        const int selected = p->DefaultID() < p->GetCount() ? p->DefaultID() : -1;
        FRowSelected[row] = selected >= 0 ? items[static_cast<size_t>(selected)] : std::string();
        S.View->SetConverterRow(static_cast<TConvRow>(row), items, selected);
    }
}

// Handler for every converter row's box, not only frame size. The choice is set on the row's param
// by display name and stored under the format's key. Rows without a param, the not-applicable
// ones, are ignored.
void TReelwinkMainFormCore::cbWidthHeightChange(TConvRow Row, int Index)
{
    if (Row < 0 || Row >= crCount) return;
    TVideoSettingsParam* p = FRowParams[Row];
    if (p == nullptr || Index < 0 || Index >= p->GetCount()) return;
    const std::string name = p->GetValue(Index)->DisplayName();
    p->SetValue(name);
    FRowSelected[Row] = name;
    // Stored now, like the other choices of the window: a kill before the quit keeps it.
    if (const TVideoFormat* format = SelectedFormat()) S.Settings->SetString(FormatsKey(*format, *p), name);
}

void TReelwinkMainFormCore::cbConvertClick(bool Checked)
{
    FConvert = Checked;
    S.Settings->SetBool("Convert", Checked);
    S.View->SetEnabled(TMainControl::cbOutputFormat, Checked);
    S.View->SetEnabled(TMainControl::lOutputFormat, Checked);
    for (const TRowSpec& rowSpec : kRows) {
        S.View->SetEnabled(rowSpec.Box, Checked);
        S.View->SetEnabled(rowSpec.Label, Checked);
    }
    // Turning conversion on reruns the format change, so rows the format lacks are disabled again.
    // With no format chosen (-1), that rerun does nothing.
    if (Checked) cbOutputFormatChange(FOutputFormatIndex);
}

void TReelwinkMainFormCore::btnOutputFolderClick()
{
    std::string folder = Options()->OutputDir;
    // The dialog opens at the current folder and opens again after each read-only pick. Cancelling
    // at any point leaves the folder as it was; only a writable pick reaches the options, view and
    // store.
    for (;;) {
        if (!S.Dialogs->SelectDirectory(GetLangStr("cSSelectOutputFolder"), folder)) return;
        if (IsFolderWritable(folder)) break;
        Message("cSReadonlyDir", GetLangStr("cSReadonlyDir"), "cSDlgTypeError", TMsgKind::Error);
    }
    ChangeOptions([&](TOptionGlobals& o) { o.OutputDir = folder; });
    S.View->SetOutputFolderText(folder);
    S.Settings->SetString("Output dir", folder);
}

void TReelwinkMainFormCore::edtOutputFolderChange(const std::string& Text)
{
    // Typed text is taken as it stands, with no writability check; an equal value returns early so
    // nothing is stored twice.
    if (Text == Options()->OutputDir) return;
    ChangeOptions([&](TOptionGlobals& o) { o.OutputDir = Text; });
    S.Settings->SetString("Output dir", Text);
}

void TReelwinkMainFormCore::LoadSettings()
{
    DebugStr("begin TMainForm.LoadSettings");
    ISettingsStore& store = *S.Settings;
    // The damaged-file report is only kept here; TellDamagedSettings shows it later.
    FDamagedSettings = store.TakeDamagedFile();

    FConvert = store.GetBool("Convert", true);
    S.View->SetConvertChecked(FConvert);
    // The format box follows the check box from the start, as after a click on it.
    S.View->SetEnabled(TMainControl::cbOutputFormat, FConvert);
    S.View->SetEnabled(TMainControl::lOutputFormat, FConvert);
    // The default folder is made only when it is needed.
    std::string outputDir = store.GetString("Output dir", "");
    if (outputDir.empty()) outputDir = GetDefaultOutputFolder();
    ChangeOptions([&](TOptionGlobals& o) { o.OutputDir = outputDir; });
    S.View->SetOutputFolderText(outputDir);

    // Stored choices go into the params before a format is selected, so the rows that the
    // selection builds already show them.
    if (FVideoSettings) {
        for (int f = 0; f < FVideoSettings->GetCount(); ++f) {
            const TVideoFormat& format = *FVideoSettings->GetFormat(f);
            for (int i = 0; i < format.GetCount(); ++i) {
                TVideoSettingsParam& param = *format.GetValue(i);
                const std::string value = store.GetString(FormatsKey(format, param), kNotFound);
                if (value != kNotFound) param.SetValue(value);
            }
        }
        const int64_t stored = store.GetInt("Output format", -1);
        const int count = FVideoSettings->GetCount();
        // A stored index outside the list is ignored. Then the first format marked default is
        // chosen, or format 0 when none is; e.g. 5 stored with 3 formats selects the default one.
        if (stored >= 0 && stored < count) SelectOutputFormat(static_cast<int>(stored));
        if (FOutputFormatIndex < 0 && count > 0) {
            int index = 0;
            for (int i = 0; i < count; ++i) {
                if (FVideoSettings->GetFormat(i)->IsDefault()) {
                    index = i;
                    break;
                }
            }
            SelectOutputFormat(index);
        }
    }

    // A damaged or negative count reads as 0.
    FBytesDownloaded = ParseByteCount(store.GetString("BytesDownloaded", "0"));
    UpdateStatusBar(0, 0);

    // The options are edited on a copy and put back in one ChangeOptions call at the end.
    TOptionGlobals o = *Options();
    o.InetAccess = static_cast<uint8_t>(store.GetInt("Inet Access", 0));
    o.ProxyHost = store.GetString("ProxyHost", "");
    o.ProxyPort = static_cast<int32_t>(store.GetInt("ProxyPort", 0));
    o.ProxyUsername = store.GetString("ProxyUsername", "");
    // The password is read from the Secret Service when a download first needs it: asking at
    // every start kept the window waiting for the service.
    o.ProxyPassword.clear();
    o.ProxyPasswordRead = false;
    o.TempFolder = store.GetString("TempFolder", GetDefaultTempFolder());
    o.ConverterPriority = static_cast<int32_t>(store.GetInt("ConverterPriority", 0));
    // The preferences window offers 1 to 20 and 1 to 10; anything else stored is brought back
    // into range, so a run can always start something.
    o.MaxDownloadersThreads = static_cast<uint8_t>(std::clamp<int64_t>(store.GetInt("MaxDownloadersThreads", 3), 1, 20));
    o.MaxConvertersThreads = static_cast<uint8_t>(std::clamp<int64_t>(store.GetInt("MaxConvertersThreads", 1), 1, 10));
    o.YouTubeHQ = store.GetBool("YouTubeHQ", true);
    o.AutoRemoveDownloaded = store.GetBool("AutoRemoveDownloaded", false);
    o.AutoDownload = store.GetBool("AutoDownload", false);
    o.AutoShutdown = store.GetBool("AutoShutdown", false);
    ChangeOptions([&o](TOptionGlobals& current) { current = o; });
    DebugStr("end TMainForm.LoadSettings");
}

void TReelwinkMainFormCore::TellDamagedSettings()
{
    // The report is taken and cleared in one step, so it is shown at most once.
    const TDamagedSettings damaged = std::exchange(FDamagedSettings, TDamagedSettings());
    if (damaged.File.empty()) return;
    // A file that could not be moved stays where it was, and nothing is stored over it.
    Message("cSErrorSettingsDamaged",
            LangFormat("cSErrorSettingsDamaged", {damaged.File, damaged.KeptAs.empty() ? damaged.File : damaged.KeptAs}),
            "cSDlgTypeError", TMsgKind::Error);
}

// Writes the byte count and each setting's current choice under its format key; settings without a
// current choice keep whatever the store had. Without video settings, only the count is written.
void TReelwinkMainFormCore::SaveSettings()
{
    ISettingsStore& store = *S.Settings;
    store.SetString("BytesDownloaded", std::to_string(FBytesDownloaded));
    if (!FVideoSettings) return;
    for (int f = 0; f < FVideoSettings->GetCount(); ++f) {
        const TVideoFormat& format = *FVideoSettings->GetFormat(f);
        for (int i = 0; i < format.GetCount(); ++i) {
            const TVideoSettingsParam& param = *format.GetValue(i);
            if (param.CurrentValue() != nullptr)
                store.SetString(FormatsKey(format, param), param.CurrentValue()->DisplayName());
        }
    }
}

void TReelwinkMainFormCore::InitLanguage()
{
    const std::string stored = S.Settings->GetString("Language", "");
    bool loaded = false;
    // With no stored language, one is picked from the preferred list and stored at once, even if
    // loading it then fails.
    if (stored.empty()) {
        const std::string chosen = ChooseLanguage(GetPreferedLanguageList(), GetLanguageFolder());
        loaded = InitializeLanguage(chosen);
        S.Settings->SetString("Language", chosen);
    } else {
        loaded = InitializeLanguage(stored);
    }
    // A language file that cannot be read (perhaps only for a moment, during an upgrade) would
    // leave every caption and menu empty: English stands in for this run, and the stored choice
    // stays for the next.
    if (!loaded) {
        // stored is empty here when the first-run pick was the one that failed.
        DebugStr("Language not loaded, English used for this run: %s", {stored});
        InitializeLanguage("English");
    }
    UpdateApplicationTitle();
    S.View->LanguageChanged();
    // The right text says what it showed before, in the new language: the plain refresh leaves
    // it as it stands while nothing downloads.
    UpdateStatusBar(FShownDownloaded, FShownTotal);
    UpdateStatusBar();
}

// The title is the options' product name, set again on each language initialisation.
void TReelwinkMainFormCore::UpdateApplicationTitle() { S.View->SetTitle(Options()->ProductName); }

}  // namespace reelwink
