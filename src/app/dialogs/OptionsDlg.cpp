/*
 * Builds the preferences window in code: four borderless pages (general, updater, connection,
 * advanced) that the toolbar swaps in as the window's content, each laid out from the top down by
 * TRows. Most controls write a change at once to the shared options (ChangeOptions) and to the
 * settings store. The proxy password is stored only on editing end, on window close or on
 * destruction. FLoading keeps handlers still while LoadSettings and InitLanguage fill the
 * controls. InitLanguage sets every text, then FitTextsOfTheLanguage widens the caption column and
 * the pages to fit. ResizeToPage keeps the window's top edge in place whenever the shown page
 * changes size.
 */
#include "app/dialogs/OptionsDlg.h"

#include "app/core/ServerAddress.h"
#include "app/dialogs/DialogKit.h"
#include "app/dialogs/ServiceUpdaterDlg.h"
#include "cocoa/CocoaAlert.h"
#include "cocoa/CocoaToolbar.h"
#include "cocoa/Tools.h"
#include "foundation/Debug.h"
#include "foundation/KXStrings.h"
#include "foundation/Settings.h"
#include "foundation/StringUtils.h"
#include "foundation/Tools.h"
#include "foundation/Types.h"

#include <algorithm>
#include <cmath>

namespace reelwink {

namespace {
// The gap between the caption column and the controls is kControlLeft - kLeft - kLabelWidth = 10;
// FitTextsOfTheLanguage keeps it when the column widens.
constexpr float kLeft = 10, kLabelWidth = 100, kControlLeft = 120, kGap = 10, kTopMargin = 20;
constexpr float kLabelHeight = 17, kEditHeight = 22, kComboHeight = 26, kCheckHeight = 18;

// Each key's place in this array is the converter-priority index that is stored and selected (0 to
// 5).
const char* const kPriorityKeys[] = {"cSLow", "cSBelowNormal", "cSNormal", "cSAboveNormal", "cSHigh", "cSRealTime"};

// Rows placed from the top of a page down, kGap apart.
class TRows {
public:
    // The first row starts kTopMargin (20) below the page's top; the page is kWidth wide and
    // Height tall.
    TRows(TCocoaBox& Page, float Height, std::vector<TOptionsDlg::TLabelledRow>& Labelled)
        : FParent(Page.SelfAsView()), FTop(Height - kTopMargin), FLabelled(Labelled)
    {
        Page.SetHasBorders(false);
        Page.SetBounds(0, 0, TOptionsDlg::kWidth, Height);
    }
    // A caption at the left, on one line, and a control of the given height and width beside
    // it.
    template <class C>
    void Labelled(TCocoaLabel& Label, C& Control, float ControlHeight, float ControlWidth)
    {
        Label.SetAutoSize(false);
        // The row is as tall as its taller part. Example: a combo box of 26 against a caption of
        // 17 gives a row of 26.
        const float rowHeight = std::max(kLabelHeight, ControlHeight);
        const float y = FTop - rowHeight;
        // The caption's text level with the control's: GNUstep draws a combo box's text lower in
        // its frame than a field's.
        const float top = y + (rowHeight - ControlHeight) / 2;
        // The caption's offset above the control's top: 1 for a combo box, floor((22 - 17) / 2) =
        // 2 for an edit.
        const float textLine = ControlHeight == kComboHeight ? 1 : std::floor((ControlHeight - kLabelHeight) / 2);
        Label.SetBounds(kLeft, top + textLine, kLabelWidth, kLabelHeight);
        Label.SetParent(FParent);
        // The mover is kept in FLabelled, so FitTextsOfTheLanguage can move the control later. It
        // holds Control by reference, so the control must live as long as the dialog.
        auto place = [&Control, top, ControlWidth, ControlHeight](float Left) {
            Control.SetTop(top);  // top and left before width (spin edits)
            Control.SetLeft(Left);
            Control.SetBounds(Left, top, ControlWidth, ControlHeight);
        };
        place(kControlLeft);
        Control.SetParent(FParent);
        FLabelled.push_back({Label.GetObjectID(), place, ControlWidth});
        // The next row starts kGap (10) below this one.
        FTop = y - kGap;
    }
    // A control alone on its row, at the left.
    template <class C>
    void Alone(C& Control, float Width, float Height)
    {
        const float y = FTop - Height;
        Control.SetBounds(kLeft, y, Width, Height);
        Control.SetParent(FParent);
        FTop = y - kGap;
    }
    float Top() const { return FTop; }

private:
    id FParent;
    float FTop;
    std::vector<TOptionsDlg::TLabelledRow>& FLabelled;
};

// A check box or radio button on a row of its own, at the left; FitTextsOfTheLanguage makes it as
// wide as its text, so its focus ring surrounds the box and the text only.
template <class B>
void Switch(TRows& Rows, B& Button, std::vector<id>& Switches)
{
    Button.SetAutoSize(false);
    // The full page width is a start; FitTextsOfTheLanguage narrows each switch to its text.
    Rows.Alone(Button, TOptionsDlg::kWidth - 2 * kLeft, kCheckHeight);
    Switches.push_back(Button.GetObjectID());
}

// The formatter comes from alloc/init, so the caller owns it; the destructor releases it. It
// accepts whole numbers only, without thousands separators.
id NewWholeNumberFormatter()
{
    id f = ns::init(ns::alloc.To(objc::ClassNamed("NSNumberFormatter")));
    ns::setNumberStyle(f, ns::NSNumberFormatterNoStyle);
    ns::setFormatterBehavior(f, ns::NSNumberFormatterBehavior10_4);
    ns::setGeneratesDecimalNumbers(f, 0);
    ns::setAllowsFloats(f, 0);
    ns::setHasThousandSeparators(f, 0);
    return f;
}

// Whole-number text within 0..65535.
bool ReadPort(const std::string& Text, int& Port)
{
    // Example: "65535" is accepted; "65536" and "-1" are refused.
    return TryStrToInt(Text, Port) && Port >= 0 && Port <= 65535;
}
}  // namespace

// The order of steps matters. The formatter exists before BuildConnection gives it to edtPort. The
// pages exist before the toolbar's handlers name them. cbLang is filled before InitLanguage and
// LoadSettings, and its handler comes last.
TOptionsDlg::TOptionsDlg(ISettingsStore& Settings, TServiceUpdater::TPlaces UpdaterPlaces)
    : TNSWindow<IOptionsDlg>(TCreateMode::AllocOnly), FSettings(Settings), FUpdaterPlaces(std::move(UpdaterPlaces))
{
    DebugStr("begin TOptionsDlg.Create");
    objc::AutoreleasePool pool;
    const NSUInteger style = ns::NSTitledWindowMask | ns::NSClosableWindowMask | dlg::NSMiniaturizableWindowMask |
                             dlg::NSTexturedBackgroundWindowMask | dlg::NSUnifiedTitleAndToolbarWindowMask;
    UpdateObjectID(ns::initWithContentRect_styleMask_backing_defer(Super(), NSMakeRect(0, 0, kWidth, kGeneralHeight),
                                                                   style, ns::NSBackingStoreBuffered, 1));
    dlg::InitDialogWindow(Window(), GetLangStr("cSOptionsCaption"));
    // The window is its own delegate, so windowWillClose reaches StorePassword.
    ns::setWindowDelegate(Window(), Window());
    FNumberFormatter = NewWholeNumberFormatter();

    FToolbar = std::make_unique<TCocoaToolbar>(Window());
    for (const char* identifier : {"IdGeneral", "IdAutoUpdater", "IdConnectionSettings", "IdAdvanced"})
        FToolbar->AddButton(identifier);
    FToolbar->SetItemsSelectable(true);
    FToolbar->CreateToolbar();
    FToolbar->SetCustomizable(false);

    BuildGeneral();
    BuildUpdater();
    BuildConnection();
    BuildAdvanced();
    const std::pair<const char*, TCocoaBox*> pages[] = {{"IdGeneral", FTabGeneral.get()},
                                                        {"IdAutoUpdater", FTabAutoUpdater.get()},
                                                        {"IdConnectionSettings", FTabConnectionSettings.get()},
                                                        {"IdAdvanced", FTabAdvanced.get()}};
    const char* const images[] = {"Img/General.png", "Img/Updater.png", "Img/ConnectionSettings.png",
                                  "Img/Advanced.png"};
    // Four pages, four images, in the same order.
    for (size_t i = 0; i < 4; ++i) {
        TCocoaToolbarButton* item = FToolbar->GetButtonByIdentifier(pages[i].first);
        if (!item)
            continue;
        item->SetImage(GetResourcesPath() + images[i]);
        TCocoaBox* page = pages[i].second;
        item->SetOnClick([this, page](TOCLocal*) { SetNewContentView(*page); });
    }
    if (TCocoaToolbarButton* general = FToolbar->GetButtonByIdentifier("IdGeneral"))
        general->SetAsSelected();
    // The general page shows first; ResizeToPage sizes the window from its initial content to that
    // page.
    SetNewContentView(*FTabGeneral);

    const std::string folder = XMLLanguage().CustomLangFolder();
    FLangList = GetLanguagesListEx(folder);
    // cbLang lists the languages in FLangList's order, so a cbLang index is an FLangList index in
    // OnLangChange.
    for (const TStringWithValue& language : FLangList)
        cbLang->Add(language.Value());
    InitLanguage();
    LoadSettings();

    // The handler is attached only after LoadSettings has selected the current language, so that
    // selection does not set the language again.
    cbLang->SetOnChange([this](TOCLocal* s) { OnLangChange(s); });
    DebugStr("end TOptionsDlg.Create");
}

TOptionsDlg::~TOptionsDlg()
{
    NoThrowInDestructor([&] {
        objc::AutoreleasePool pool;
        // A typed password is stored before anything goes, and the delegate is cleared, so a late
        // windowWillClose does not reach a half-destroyed dialog.
        StorePassword();
        ns::setWindowDelegate(Window(), nullptr);
        FSheets.Clear();
        ns::orderOut(Window(), nullptr);
        FToolbar.reset();  // takes itself off the window first
        // A new empty view becomes the content, so no page is still the window's content when the
        // page boxes are freed below.
        ns::setContentView(Window(), ns::init(ns::alloc.To(objc::ClassNamed("NSView"))));
        for (auto* p : {&lLang, &lProxy, &lPort, &lUsername, &lPassword, &lConvPri, &lDownThreads, &lConvThreads,
                        &lTempFolder, &lUpdateServer, &lReportServer, &lServerNote})
            p->reset();
        cbLang.reset();
        cbConverterPriority.reset();
        for (auto* p : {&cbYouTubeHQ, &cbRemoveDownloadedWhenDone, &cbAutoStartDownload, &cbAutoShutdown, &cbAuth})
            p->reset();
        btnUpdateNow.reset();
        btnTempFolder.reset();
        rbDirect.reset();
        rbProxy.reset();
        for (auto* p : {&edtProxy, &edtPort, &edtUsername, &edtTempFolder, &edtUpdateServer, &edtReportServer})
            p->reset();
        edtPassword.reset();
        seDownThreads.reset();
        seConvThreads.reset();
        for (auto* p : {&FTabGeneral, &FTabAutoUpdater, &FTabConnectionSettings, &FTabAdvanced})
            p->reset();
        // Balances NewWholeNumberFormatter's ownership.
        ns::release(FNumberFormatter);
        ns::autorelease(DetachForRelease());
    });
}

void TOptionsDlg::BuildGeneral()
{
    FTabGeneral = std::make_unique<TCocoaBox>();
    TRows rows(*FTabGeneral, kGeneralHeight, FLabelled);
    lLang = std::make_unique<TCocoaLabel>();
    cbLang = std::make_unique<TCocoaComboBox>();
    rows.Labelled(*lLang, *cbLang, kComboHeight, 200);
    cbYouTubeHQ = std::make_unique<TCocoaCheckBox>();
    cbRemoveDownloadedWhenDone = std::make_unique<TCocoaCheckBox>();
    cbAutoStartDownload = std::make_unique<TCocoaCheckBox>();
    cbAutoShutdown = std::make_unique<TCocoaCheckBox>();
    struct Flag {
        TCocoaCheckBox* box;
        const char* key;
        bool TOptionGlobals::*value;
    };
    // Each row: the check box, its settings key, and the options member it sets.
    const Flag flags[] = {{cbYouTubeHQ.get(), "YouTubeHQ", &TOptionGlobals::YouTubeHQ},
                          {cbRemoveDownloadedWhenDone.get(), "AutoRemoveDownloaded", &TOptionGlobals::AutoRemoveDownloaded},
                          {cbAutoStartDownload.get(), "AutoDownload", &TOptionGlobals::AutoDownload},
                          {cbAutoShutdown.get(), "AutoShutdown", &TOptionGlobals::AutoShutdown}};
    for (const Flag& f : flags) {
        Switch(rows, *f.box, FSwitches);
        // f is captured by value, so the handler outlives the flags table on the stack.
        f.box->SetOnAction([this, f](TOCLocal*) {
            const bool on = f.box->Checked();
            ChangeOptions([&](TOptionGlobals& o) { o.*f.value = on; });
            FSettings.SetBool(f.key, on);
        });
    }
}

void TOptionsDlg::BuildUpdater()
{
    FTabAutoUpdater = std::make_unique<TCocoaBox>();
    TRows rows(*FTabAutoUpdater, kUpdaterHeight, FLabelled);
    btnUpdateNow = std::make_unique<TCocoaButton>();
    // 260 is the button's smallest width; FitTextsOfTheLanguage may widen it for a longer caption.
    rows.Alone(*btnUpdateNow, 260, 32);
    btnUpdateNow->SetOnAction([this](TOCLocal* s) { btnUpdateNowClick(s); });
    lUpdateServer = std::make_unique<TCocoaLabel>();
    edtUpdateServer = std::make_unique<TCocoaEdit>();
    rows.Labelled(*lUpdateServer, *edtUpdateServer, kEditHeight, 310);
    lReportServer = std::make_unique<TCocoaLabel>();
    edtReportServer = std::make_unique<TCocoaEdit>();
    rows.Labelled(*lReportServer, *edtReportServer, kEditHeight, 310);
    // Why an address is not used, in red under the two fields.
    lServerNote = std::make_unique<TCocoaLabel>();
    lServerNote->SetAutoSize(false);
    ns::setWraps(ns::cell(lServerNote->Super()), 1);
    lServerNote->SetTextColor(ns::redColor());
    // The note fills the page from 4 points above its bottom up to where the rows ended.
    lServerNote->SetBounds(kLeft, 4, kWidth - 2 * kLeft, rows.Top() - 4);
    lServerNote->SetAnchors({akLeft, akTop, akBottom});  // grows with the page
    lServerNote->SetParent(FTabAutoUpdater->SelfAsView());
    // The note's first height is the least ShowServerNote lets it have.
    FNoteHeight = lServerNote->Height();
    for (TCocoaEdit* e : {edtUpdateServer.get(), edtReportServer.get()})
        e->SetOnChange([this](TOCLocal* s) { OnServerChange(s); });
}

void TOptionsDlg::BuildConnection()
{
    FTabConnectionSettings = std::make_unique<TCocoaBox>();
    TRows rows(*FTabConnectionSettings, kConnectionHeight, FLabelled);
    rbDirect = std::make_unique<TCocoaRadioButton>();
    rbProxy = std::make_unique<TCocoaRadioButton>();
    Switch(rows, *rbDirect, FSwitches);
    Switch(rows, *rbProxy, FSwitches);
    lProxy = std::make_unique<TCocoaLabel>();
    edtProxy = std::make_unique<TCocoaEdit>();
    rows.Labelled(*lProxy, *edtProxy, kEditHeight, 300);
    lPort = std::make_unique<TCocoaLabel>();
    edtPort = std::make_unique<TCocoaEdit>();
    rows.Labelled(*lPort, *edtPort, kEditHeight, 80);
    // With the formatter, the field takes whole numbers only.
    edtPort->SetFormatter(FNumberFormatter);
    cbAuth = std::make_unique<TCocoaCheckBox>();
    Switch(rows, *cbAuth, FSwitches);
    lUsername = std::make_unique<TCocoaLabel>();
    edtUsername = std::make_unique<TCocoaEdit>();
    rows.Labelled(*lUsername, *edtUsername, kEditHeight, 200);
    lPassword = std::make_unique<TCocoaLabel>();
    edtPassword = std::make_unique<TCocoaSecureEdit>();
    rows.Labelled(*lPassword, *edtPassword, kEditHeight, 200);

    for (TNSButton<CocoaRadioButton>* rb : {static_cast<TNSButton<CocoaRadioButton>*>(rbDirect.get()),
                                            static_cast<TNSButton<CocoaRadioButton>*>(rbProxy.get())})
        rb->SetOnAction([this](TOCLocal* s) { OnRBProxyClick(s); });
    // The auth box shares the radio buttons' handler, which also enables the user-name and
    // password fields.
    cbAuth->SetOnAction([this](TOCLocal* s) { OnRBProxyClick(s); });
    edtProxy->SetOnChange([this](TOCLocal*) {
        const std::string host = edtProxy->Text();
        ChangeOptions([&](TOptionGlobals& o) { o.ProxyHost = host; });
        FSettings.SetString("ProxyHost", host);
    });
    edtPort->SetOnChange([this](TOCLocal* s) { OnProxyPortChange(s); });
    edtPort->SetOnEditingEnd([this](TOCLocal*) { ShowProxyPort(); });
    edtUsername->SetOnChange([this](TOCLocal*) {
        const std::string user = edtUsername->Text();
        ChangeOptions([&](TOptionGlobals& o) { o.ProxyUsername = user; });
        FSettings.SetString("ProxyUsername", user);
    });
    edtPassword->SetOnChange([this](TOCLocal*) {
        // Text that LoadSettings sets does not count as typed, so the stored password is not
        // written back.
        if (FLoading)
            return;
        const std::string password = edtPassword->Text();
        ChangeOptions([&](TOptionGlobals& o) {
            o.ProxyPassword = password;
            o.ProxyPasswordRead = true;
        });
        // The options hold the new password at once; the settings store gets it only from
        // StorePassword.
        FPasswordTyped = true;
    });
    edtPassword->SetOnEditingEnd([this](TOCLocal*) { StorePassword(); });
}

void TOptionsDlg::BuildAdvanced()
{
    FTabAdvanced = std::make_unique<TCocoaBox>();
    TRows rows(*FTabAdvanced, kAdvancedHeight, FLabelled);
    lConvPri = std::make_unique<TCocoaLabel>();
    cbConverterPriority = std::make_unique<TCocoaComboBox>();
    rows.Labelled(*lConvPri, *cbConverterPriority, kComboHeight, 200);
    lDownThreads = std::make_unique<TCocoaLabel>();
    seDownThreads = std::make_unique<TCocoaSpinEdit>();
    rows.Labelled(*lDownThreads, *seDownThreads, kEditHeight, 80);
    // With at most 20 download threads and 10 converter threads, the cast to uint8_t below keeps
    // the value.
    seDownThreads->SetMin(1);
    seDownThreads->SetMax(20);
    lConvThreads = std::make_unique<TCocoaLabel>();
    seConvThreads = std::make_unique<TCocoaSpinEdit>();
    rows.Labelled(*lConvThreads, *seConvThreads, kEditHeight, 80);
    seConvThreads->SetMin(1);
    seConvThreads->SetMax(10);
    lTempFolder = std::make_unique<TCocoaLabel>();
    edtTempFolder = std::make_unique<TCocoaEdit>();
    rows.Labelled(*lTempFolder, *edtTempFolder, kEditHeight, 270);
    btnTempFolder = std::make_unique<TCocoaButton>();
    btnTempFolder->SetCaption("...");
    btnTempFolder->SetBezelStyle(ns::NSTexturedSquareBezelStyle);
    // The "..." button sits 5 points right of the 270-wide field, level with its top.
    btnTempFolder->SetBounds(kControlLeft + 270 + 5, edtTempFolder->Top(), 35, kEditHeight);
    btnTempFolder->SetParent(FTabAdvanced->SelfAsView());

    cbConverterPriority->SetOnChange([this](TOCLocal*) {
        const int index = cbConverterPriority->ItemIndex();
        // The refill in InitLanguage clears the list and sets FLoading, so an index of -1 and the
        // refill's own changes write nothing.
        if (FLoading || index < 0)
            return;
        ChangeOptions([&](TOptionGlobals& o) { o.ConverterPriority = index; });
        FSettings.SetInt("ConverterPriority", index);
    });
    seDownThreads->SetOnChange([this](TOCLocal*) {
        const int n = seDownThreads->Position();
        ChangeOptions([&](TOptionGlobals& o) { o.MaxDownloadersThreads = static_cast<uint8_t>(n); });
        FSettings.SetInt("MaxDownloadersThreads", n);
    });
    seConvThreads->SetOnChange([this](TOCLocal*) {
        const int n = seConvThreads->Position();
        ChangeOptions([&](TOptionGlobals& o) { o.MaxConvertersThreads = static_cast<uint8_t>(n); });
        FSettings.SetInt("MaxConvertersThreads", n);
    });
    edtTempFolder->SetOnChange([this](TOCLocal*) {
        const std::string folder = edtTempFolder->Text();
        // Text equal to the folder in force, as after LoadSettings or OnTempFolderClick set it,
        // writes nothing.
        if (folder == Options()->TempFolder)
            return;
        ChangeOptions([&](TOptionGlobals& o) { o.TempFolder = folder; });
        FSettings.SetString("TempFolder", folder);
    });
    btnTempFolder->SetOnAction([this](TOCLocal* s) { OnTempFolderClick(s); });
}

void TOptionsDlg::InitLanguage()
{
    objc::AutoreleasePool pool;
    ns::setWindowTitle(Window(), objc::NSSTR(GetLangStr("cSOptionsCaption")));
    const std::pair<const char*, const char*> items[] = {{"IdGeneral", "cStsGeneral"},
                                                         {"IdAutoUpdater", "cStsAutoUpdater"},
                                                         {"IdConnectionSettings", "cSConnectionSettings"},
                                                         {"IdAdvanced", "cStsAdvanced"}};
    // A toolbar item that is not found keeps its name.
    for (auto [identifier, key] : items)
        if (TCocoaToolbarButton* item = FToolbar->GetButtonByIdentifier(identifier))
            item->SetName(RemoveAmpersand(GetLangStr(key)));
    auto text = [](auto& control, const char* key) { control->SetText(RemoveAmpersand(GetLangStr(key))); };
    auto caption = [](auto& control, const char* key) { control->SetCaption(RemoveAmpersand(GetLangStr(key))); };
    text(lLang, "cSLabelLanguage");
    caption(cbYouTubeHQ, "cScbYouTubeHQ");
    caption(cbRemoveDownloadedWhenDone, "cScbRemoveDownloaded");
    caption(cbAutoStartDownload, "cScbAutoDownload");
    caption(cbAutoShutdown, "cScbAutoShutdown");
    caption(btnUpdateNow, "cSUpdateApplicationScriptNow");
    text(lUpdateServer, "cSUpdateServer");
    text(lReportServer, "cSReportServer");
    caption(rbDirect, "cSProxyDirect");
    caption(rbProxy, "cSProxyHTTPProxy");
    text(lProxy, "cSProxyLabelProxy");
    text(lPort, "cSProxyLabelPort");
    caption(cbAuth, "cSProxyAuth");
    text(lUsername, "cSProxyUsername");
    text(lPassword, "cSProxyPassword");
    text(lConvPri, "cSConverterPriority");
    text(lDownThreads, "cSseDownloadThreads");
    text(lConvThreads, "cSseConverterThreads");
    text(lTempFolder, "cSTempFolder");
    // Refilled keeping the selected index.
    const bool loading = FLoading;
    FLoading = true;
    // The selected index survives the refill because the keys' order is the stored index.
    const int priority = cbConverterPriority->ItemIndex();
    cbConverterPriority->Clear();
    for (const char* key : kPriorityKeys)
        cbConverterPriority->Add(RemoveAmpersand(GetLangStr(key)));
    if (priority >= 0)
        cbConverterPriority->SetItemIndex(priority);
    FLoading = loading;
    ShowServerNote();
    // The note first, in the new language, then the layout for the new texts.
    FitTextsOfTheLanguage();
}

void TOptionsDlg::FitTextsOfTheLanguage()
{
    objc::AutoreleasePool pool;
    // The content's frame is read before the pages change width, so ResizeToPage gets the window's
    // change from the old size.
    const NSRect oldContent = ns::frame(ns::contentView(Window()));
    // One column of captions for every page, as wide as the longest caption of the language.
    float labels = kLabelWidth;
    for (const TLabelledRow& row : FLabelled)
        labels = std::max(labels, TextWidth(row.Label) + 4);
    // Example: a longest caption of 130 gives labels = 134 and controlLeft = 10 + 134 + 10 = 154;
    // a 310-wide field then needs a width of 154 + 310 + 10 = 474.
    const float controlLeft = kLeft + labels + (kControlLeft - kLeft - kLabelWidth);
    float width = kWidth;
    for (const TLabelledRow& row : FLabelled) {
        PlaceAcross(row.Label, kLeft, labels);
        row.MoveControl(controlLeft);
        width = std::max(width, controlLeft + row.ControlWidth + kLeft);
    }
    // The folder button follows the field 5 points to its right wherever the field now starts.
    const float folderButton = controlLeft + edtTempFolder->Width() + 5;
    PlaceAcross(btnTempFolder->GetObjectID(), folderButton, 35);
    width = std::max(width, folderButton + 35 + kLeft);
    for (id button : FSwitches)
        width = std::max(width, TextWidth(button) + 2 * kLeft + 4);
    // At least 260, or the caption's width plus 16.
    const float updateWidth = std::max(260.f, TextWidth(btnUpdateNow->GetObjectID()) + 16);
    PlaceAcross(btnUpdateNow->GetObjectID(), kLeft, updateWidth);
    width = std::max(width, updateWidth + 2 * kLeft);

    for (id button : FSwitches)
        PlaceAcross(button, kLeft, TextWidth(button) + 6);  // the ring clear of the text's end
    PlaceAcross(lServerNote->GetObjectID(), kLeft, width - 2 * kLeft);
    // Every page gets the same width, so switching pages changes only the window's height.
    for (TCocoaBox* page : {FTabGeneral.get(), FTabAutoUpdater.get(), FTabConnectionSettings.get(), FTabAdvanced.get()})
        PlaceAcross(page->SelfAsView(), 0, width);
    // The window is resized only when a page is shown.
    if (FCurrent)
        ResizeToPage(*FCurrent, oldContent);
}

void TOptionsDlg::LoadSettings()
{
    // FLoading keeps the handlers from writing back what is only being shown.
    FLoading = true;
    auto o = Options();
    edtProxy->SetText(o->ProxyHost);
    edtPort->SetText(std::to_string(o->ProxyPort));
    edtUsername->SetText(o->ProxyUsername);
    edtPassword->SetText(ProxyPasswordInForce());
    edtUpdateServer->SetText(FSettings.GetString("UpdateServer", ""));
    edtReportServer->SetText(FSettings.GetString("ReportServer", ""));
    // An InetAccess other than 0 or 2 checks neither button; OnRBProxyClick below then writes 0.
    rbDirect->SetChecked(o->InetAccess == 0);
    rbProxy->SetChecked(o->InetAccess == 2);
    // Auth is checked only with the proxy chosen and a user name set.
    cbAuth->SetChecked(rbProxy->Checked() && !o->ProxyUsername.empty());
    const int priority = o->ConverterPriority;
    // A priority outside 0 to 5 leaves the combo box's selection as it is.
    if (priority >= 0 && priority < static_cast<int>(std::size(kPriorityKeys)))
        cbConverterPriority->SetItemIndex(priority);
    seDownThreads->SetPosition(o->MaxDownloadersThreads);
    seConvThreads->SetPosition(o->MaxConvertersThreads);
    edtTempFolder->SetText(o->TempFolder);
    cbYouTubeHQ->SetChecked(o->YouTubeHQ);
    cbRemoveDownloadedWhenDone->SetChecked(o->AutoRemoveDownloaded);
    cbAutoStartDownload->SetChecked(o->AutoDownload);
    cbAutoShutdown->SetChecked(o->AutoShutdown);
    const int language = cbLang->IndexOf(GetCurrentLanguageInThatLanguage());
    // A language not found in the list leaves the selection as it is.
    if (language >= 0)
        cbLang->SetItemIndex(language);
    FLoading = false;
    // Sets the enabled states for what was loaded; it also writes InetAccess back.
    OnRBProxyClick(nullptr);
    ShowServerNote();
}

void TOptionsDlg::Show(double X, double Y, double Width, double Height)
{
    ns::setFrameOrigin(Window(), NSPoint{X + Width / 2 - 225, Y + Height / 2 - 110});
    ns::makeKeyAndOrderFront(Window(), nullptr);
}

BOOL TOptionsDlg::performKeyEquivalent(id Event)
{
    // Escape closes through performClose, so windowWillClose, and with it StorePassword, still
    // runs.
    if (IsEscapeKey(Event)) {
        ns::performClose(Window(), nullptr);
        return 1;
    }
    return ns::windowPerformKeyEquivalent(Super(), Event);
}

void TOptionsDlg::SetNewContentView(TCocoaBox& NewView)
{
    objc::AutoreleasePool pool;
    // Choosing the page already shown changes nothing.
    if (FCurrent == &NewView)
        return;
    ResizeToPage(NewView, ns::frame(ns::contentView(Window())));
    FCurrent = &NewView;
    // The new page's controls make up a new key-view loop.
    ns::recalculateKeyViewLoop(Window());
}

// Gives the window the page's size with its top edge in place, the page as its content.
void TOptionsDlg::ResizeToPage(TCocoaBox& Page, NSRect OldContent)
{
    id window = Window();
    const NSRect oldContent = OldContent;
    const NSRect newContent = ns::frame(Page.SelfAsView());
    // Example: old content 300 high, page 400 high: dH = 100, the frame grows by 100 and its
    // origin drops by 100, so the top stays.
    const double dH = newContent.size.height - oldContent.size.height;
    const double dW = newContent.size.width - oldContent.size.width;
    NSRect frame = ns::windowFrame(window);
    frame.size.height += dH;
    frame.size.width += dW;
    frame.origin.y -= dH;  // the top edge stays in place
    if (ns::contentView(window) == Page.SelfAsView()) {
        // The page shown has its new size already; taken off the window, it would end the edit
        // of the field the user types in.
        ns::setFrame_display(window, frame, 1);
        ns::setNeedsDisplay(Page.SelfAsView(), 1);  // its controls may have moved within it
        return;
    }
    // A blank view while the frame changes, so the old page does not stretch.
    id blank = ns::init(ns::alloc.To(objc::ClassNamed("NSView")));
    ns::setContentView(window, blank);
    // The window holds the blank view, so this object's reference goes at once.
    ns::release(blank);
    ns::setFrame_display(window, frame, 1);
    ns::setContentView(window, Page.SelfAsView());
}

void TOptionsDlg::OnLangChange(TOCLocal*)
{
    if (FLoading)
        return;
    const int index = cbLang->ItemIndex();
    // Any index outside FLangList, such as -1, does nothing.
    if (index < 0 || index >= static_cast<int>(FLangList.size()))
        return;
    InitializeLanguage(FLangList[static_cast<size_t>(index)].DisplayName());
    InitLanguage();
    // The language actually in force after InitializeLanguage is stored, not the entry picked.
    FSettings.SetString("Language", GetCurrentLanguage());
    if (OnLanguageChanged)
        OnLanguageChanged();
}

void TOptionsDlg::OnRBProxyClick(TOCLocal*)
{
    const bool proxy = rbProxy->Checked();
    for (TCocoaLabel* l : {lProxy.get(), lPort.get()})
        l->SetEnabled(proxy);
    edtProxy->SetEnabled(proxy);
    edtPort->SetEnabled(proxy);
    cbAuth->SetEnabled(proxy);
    // User name and password are enabled only with the proxy chosen and auth checked.
    const bool credentials = proxy && cbAuth->Checked();
    lUsername->SetEnabled(credentials);
    lPassword->SetEnabled(credentials);
    edtUsername->SetEnabled(credentials);
    edtPassword->SetEnabled(credentials);
    const uint8_t access = proxy ? 2 : 0;
    ChangeOptions([&](TOptionGlobals& o) { o.InetAccess = access; });
    // 2 is stored for the proxy and 0 for direct access, under the key "Inet Access".
    FSettings.SetInt("Inet Access", access);
}

void TOptionsDlg::OnProxyPortChange(TOCLocal*)
{
    // Examples: "080" is stored as 80 and the field is rewritten as "80"; "70000" shows the port
    // in force again; an empty field is left alone.
    const std::string text = edtPort->Text();
    if (text.empty())
        return;  // being retyped; the port in force comes back if the field is left empty
    int port = 0;
    if (!ReadPort(text, port)) {
        // What cannot be a port is refused where it is typed: the field shows the port in force.
        ShowProxyPort();
        return;
    }
    if (text != std::to_string(port))
        edtPort->SetText(std::to_string(port));  // "080", "+80": the port as it is stored
    // An unchanged port writes nothing.
    if (port == Options()->ProxyPort)
        return;
    ChangeOptions([&](TOptionGlobals& o) { o.ProxyPort = port; });
    FSettings.SetInt("ProxyPort", port);
}

void TOptionsDlg::ShowProxyPort()
{
    const std::string port = std::to_string(Options()->ProxyPort);
    // The field is rewritten only when it differs from the port in force.
    if (edtPort->Text() != port)
        edtPort->SetText(port);
}

void TOptionsDlg::OnServerChange(TOCLocal* Sender)
{
    if (FLoading)
        return;
    // Any sender other than the update field is taken as the report field.
    const bool update = Sender == edtUpdateServer.get();
    const std::string value = update ? edtUpdateServer->Text() : edtReportServer->Text();
    // A refused address is still stored; only the note tells why it goes unused.
    FSettings.SetString(update ? "UpdateServer" : "ReportServer", value);
    ShowServerNote();
}

void TOptionsDlg::ShowServerNote()
{
    // The updater and the report refuse these values themselves; the note tells why at once.
    std::string note;
    const std::pair<const char*, TCocoaEdit*> servers[] = {{"UpdateServer", edtUpdateServer.get()},
                                                           {"ReportServer", edtReportServer.get()}};
    for (auto [name, edit] : servers) {
        const std::string value = edit->Text();
        TServerBase base = CheckServerBase(value);
        if (base.Kind == TServerBase::Refused)
            note += (note.empty() ? "" : "\n") + ServerRefusedText(name, value, base);
    }
    lServerNote->SetText(note);
    // The whole note is shown: a longer one makes the page taller, its top edge in place.
    id page = FTabAutoUpdater->SelfAsView();
    // Example: FNoteHeight 60 and a note 60 high that needs 80 give grow = 20; if it later needs
    // 30, grow = 60 - 80 = -20, back to the first height.
    const double grow = std::max(FNoteHeight, dlg::TextHeight(lServerNote->GetObjectID())) -
                        ns::frame(lServerNote->GetObjectID()).size.height;
    if (grow == 0)
        return;
    const NSRect oldContent = ns::frame(ns::contentView(Window()));
    NSRect frame = ns::frame(page);
    frame.size.height += grow;
    ns::setFrame(page, frame);
    // A page that is not shown keeps its new size until SetNewContentView shows it.
    if (FCurrent == FTabAutoUpdater.get())
        ResizeToPage(*FTabAutoUpdater, oldContent);
}

void TOptionsDlg::OnTempFolderClick(TOCLocal*)
{
    std::string folder = Options()->TempFolder;
    // Cancelling the folder panel leaves the folder as it was.
    if (!SelectDirectory(GetLangStr("cSSelectOutputFolder"), folder))
        return;
    ChangeOptions([&](TOptionGlobals& o) { o.TempFolder = folder; });
    edtTempFolder->SetText(folder);
    FSettings.SetString("TempFolder", folder);
}

void TOptionsDlg::StorePassword()
{
    if (!FPasswordTyped)
        return;
    // The flag is cleared before storing, so a failed store is not tried again until the password
    // is typed again; the failure is only logged.
    FPasswordTyped = false;
    if (!FSettings.SetString("ProxyPassword", Options()->ProxyPassword))
        DebugStr("TOptionsDlg.StorePassword: the password could not be stored");
}

void TOptionsDlg::windowWillClose(id) { StorePassword(); }

void TOptionsDlg::btnUpdateNowClick(TOCLocal*)
{
    // FSheets keeps the sheet; OnDone hands it back, and the keeper frees it on a later turn of
    // the main loop.
    auto* sheet = FSheets.Keep(std::make_unique<TServiceUpdaterDlg>(FSettings, FUpdaterPlaces));
    sheet->NeedToCheckVersions = false;  // downloads the catalogue whatever the versions
    sheet->OnDone = [this](TServiceUpdaterDlg* Sender, TServiceUpdaterResult Result) {
        // ToldFailure is read before the sheet is handed back for freeing.
        const bool told = Sender->ToldFailure();
        FSheets.Release(Sender);
        UpdateDone(Result, told);
    };
    sheet->BeginSheetModal(Window());
}

void TOptionsDlg::UpdateDone(TServiceUpdaterResult Result, bool ToldFailure)
{
    // The error box appears only when the sheet failed without telling of it, so the user sees one
    // failure message, not two.
    if (Result == surFailed && !ToldFailure)
        MessageDlgKX(Window(), GetLangStr("cSErrorFailedToUpdate"), GetLangStr("cSDlgTypeError"), mtError, {dbOK});
    if (OnServiceUpdaterDone)
        OnServiceUpdaterDone(Result);
}

}  // namespace reelwink
