#include "app/dialogs/AddLinkDlg.h"

#include "app/dialogs/DialogKit.h"
#include "cocoa/CocoaMends.h"
#include "cocoa/CocoaSheet.h"
#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"

namespace reelwink {

namespace {
constexpr float kEditHeight = 22, kLabelHeight = 17, kButtonHeight = 32;
// The bottom-row buttons: the left edges of "More", OK and Cancel; narrow enough not to overlap.
constexpr float kButtonWidth = 93;
constexpr float kMoreLeft = 362, kOKLeft = 455, kCancelLeft = 548;
constexpr float kRowWidth = 200;

}  // namespace

TAddLinkDlg::TAddLinkDlg(const std::string& ClipboardText, const std::vector<std::string>& Formats)
{
    objc::AutoreleasePool pool;
    InstallCocoaMends();  // before the panel: its frame is a sheet's
    objc::TOCGenericImport panelClass("NSPanel");
    FWindow = ns::initWithContentRect_styleMask_backing_defer(panelClass.Alloc(), NSMakeRect(0, 0, kWidth, kHeight),
                                                              ns::NSTitledWindowMask | kSheetWindowMask, ns::NSBackingStoreBuffered, 1);
    dlg::InitDialogWindow(FWindow, RemoveAmpersand(GetLangStr("cSactAdd")));
    id content = ns::contentView(FWindow);
    FModel = std::make_unique<TAddLinkModel>();

    lPaste = std::make_unique<TCocoaLabel>();
    stStatus = std::make_unique<TCocoaLabel>();
    edtLink = std::make_unique<TCocoaEdit>();
    edtTitle = std::make_unique<TCocoaEdit>();
    cbServices = std::make_unique<TCocoaComboBox>();
    edtFormat = std::make_unique<TCocoaComboBox>();
    btnMore = std::make_unique<TCocoaButton>();
    btnOK = std::make_unique<TCocoaButton>();
    btnCancel = std::make_unique<TCocoaButton>();
    cbSetTitle = std::make_unique<TCocoaCheckBox>();
    cbSetFormat = std::make_unique<TCocoaCheckBox>();

    // Top to bottom: the example line, the address with the site list beside it, the status line;
    // the buttons at the bottom. Everything but the buttons keeps its distance to the top.
    lPaste->SetAutoSize(false);
    lPaste->SetBounds(5, kHeight - 8 - kLabelHeight, kWidth - 10, kLabelHeight);
    edtLink->SetBounds(44, lPaste->Top() - 6 - kEditHeight, 465, kEditHeight);
    cbServices->SetBounds(516, edtLink->Top() - 2, 136, 26);
    cbServices->SetDropDownCount(12);
    stStatus->SetAutoSize(false);
    stStatus->SetBounds(5, edtLink->Top() - 6 - kLabelHeight, 465, kLabelHeight);
    for (auto* v : std::initializer_list<TNSView<CocoaLabel>*>{lPaste.get(), stStatus.get()})
        v->SetParent(content);
    edtLink->SetParent(content);
    cbServices->SetParent(content);
    const std::pair<TCocoaButton*, float> buttons[] = {
        {btnMore.get(), kMoreLeft}, {btnOK.get(), kOKLeft}, {btnCancel.get(), kCancelLeft}};
    for (auto [button, left] : buttons) {
        button->SetBounds(left, 5, kButtonWidth, kButtonHeight);
        button->SetAnchors({akLeft, akBottom});
        button->SetParent(content);
    }
    btnOK->SetEnabled(false);
    dlg::SetDefaultButton(FWindow, btnOK->GetObjectID());
    MakeEscapeButton(btnCancel->GetObjectID());

    // The title and format rows, added to the window only while expanded.
    cbSetTitle->SetAutoSize(false);
    cbSetFormat->SetAutoSize(false);
    edtTitle->SetEnabled(false);
    edtFormat->SetEnabled(false);
    // Nothing chosen at first: an item without a chosen format follows the main window's.
    for (const std::string& format : Formats)
        edtFormat->Add(format);

    InitLanguage();
    edtLink->SetOnChange([this](TOCLocal* s) { edtLinkChange(s); });
    if (const std::string link = TAddLinkModel::ClipboardLink(ClipboardText); !link.empty())
        edtLink->SetText(link);  // raises edtLinkChange
    for (const std::string& item : FModel->SiteItems())
        cbServices->Add(item);
    cbServices->SetItemIndex(0);
    cbServices->SetOnChange([this](TOCLocal* s) { cbServicesChange(s); });

    btnMore->SetOnAction([this](TOCLocal* s) { btnMoreClick(s); });
    btnOK->SetOnAction([this](TOCLocal* s) { btnOKClick(s); });
    btnCancel->SetOnAction([this](TOCLocal* s) { btnCancelClick(s); });
    cbSetTitle->SetOnAction([this](TOCLocal* s) { cbSetTitleChange(s); });
    cbSetFormat->SetOnAction([this](TOCLocal* s) { cbSetFormatChange(s); });
    ns::recalculateKeyViewLoop(FWindow);
    ns::makeFirstResponder(FWindow, edtLink->GetObjectID());
}

TAddLinkDlg::~TAddLinkDlg()
{
    NoThrowInDestructor([&] {
        objc::AutoreleasePool pool;
        RemoveSheet(FWindow);
        ns::orderOut(FWindow, nullptr);
        // Rows that are not in the window now are released by their own objects.
        lPaste.reset();
        stStatus.reset();
        edtLink.reset();
        edtTitle.reset();
        cbServices.reset();
        edtFormat.reset();
        cbSetTitle.reset();
        cbSetFormat.reset();
        // A click may still be on its way out of a button: the buttons and the window go with
        // the current pool.
        for (auto* b : {&btnMore, &btnOK, &btnCancel}) {
            if (id instance = (*b)->GetObjectID())
                ns::autorelease(ns::retain(instance));
            b->reset();
        }
        ns::autorelease(FWindow);
        FWindow = nullptr;
    });
}

void TAddLinkDlg::InitLanguage()
{
    btnOK->SetCaption(RemoveAmpersand(GetLangStr("cSbtnOK")));
    btnCancel->SetCaption(RemoveAmpersand(GetLangStr("cSbtnCancel")));
    btnMore->SetCaption(RemoveAmpersand(GetLangStr(FExpanded ? "cSbtnLess" : "cSbtnMore")));
    lPaste->SetText(GetLangStr("cSPasteURLLabel"));
    cbSetTitle->SetCaption(RemoveAmpersand(GetLangStr("cScbSetTitle")));
    cbSetFormat->SetCaption(RemoveAmpersand(GetLangStr("cScbSetFormat")));
    ShowStatus();
}

void TAddLinkDlg::ShowStatus()
{
    stStatus->SetText(FModel->StatusText());
    btnOK->SetEnabled(FModel->OKEnabled());
}

void TAddLinkDlg::BeginSheetOn(id Window)
{
    BeginSheet(FWindow, Window, [this](id, int) {
        if (OnClosed)
            OnClosed();
    });
}

void TAddLinkDlg::edtLinkChange(TOCLocal*)
{
    FModel->SetLink(edtLink->Text());
    ShowStatus();
}

void TAddLinkDlg::cbServicesChange(TOCLocal*)
{
    const int index = FModel->SelectSite(cbServices->ItemIndex());
    if (index != cbServices->ItemIndex())
        cbServices->SetItemIndex(index);  // the separator jumps back to the first row
    lPaste->SetText(FModel->PasteLabel());
}

void TAddLinkDlg::PlaceExpandedRows()
{
    // In the space gained between the status line (which kept its distance to the top edge) and
    // the buttons.
    const NSRect status = ns::frame(stStatus->Super());
    const float left = static_cast<float>(status.origin.x);
    const float titleTop = static_cast<float>(status.origin.y) - 8 - kEditHeight;
    cbSetTitle->SetBounds(left, titleTop + 2, kRowWidth, 18);
    edtTitle->SetBounds(left + kRowWidth + 20, titleTop, kRowWidth, kEditHeight);
    const float formatTop = titleTop - 6 - 26;
    cbSetFormat->SetBounds(left, formatTop + 4, kRowWidth, 18);
    edtFormat->SetBounds(left + kRowWidth + 20, formatTop, kRowWidth, 26);
}

void TAddLinkDlg::btnMoreClick(TOCLocal*)
{
    objc::AutoreleasePool pool;
    id content = ns::contentView(FWindow);
    if (FExpanded) {
        cbSetTitle->SetParent(nullptr);
        cbSetFormat->SetParent(nullptr);
        edtTitle->SetParent(nullptr);
        edtFormat->SetParent(nullptr);
    }
    const float delta = FExpanded ? -kExpand : kExpand;
    btnMore->SetCaption(RemoveAmpersand(GetLangStr(FExpanded ? "cSbtnMore" : "cSbtnLess")));
    NSRect frame = ns::windowFrame(FWindow);
    frame.size.height += delta;
    frame.origin.y -= delta;  // the top edge stays where it is
    ns::setFrame_display(FWindow, frame, 1);
    if (!FExpanded) {
        PlaceExpandedRows();
        cbSetTitle->SetParent(content);
        edtTitle->SetParent(content);
        cbSetFormat->SetParent(content);
        edtFormat->SetParent(content);
    }
    FExpanded = !FExpanded;
    ns::recalculateKeyViewLoop(FWindow);
}

void TAddLinkDlg::cbSetTitleChange(TOCLocal*) { edtTitle->SetEnabled(cbSetTitle->Checked()); }

void TAddLinkDlg::cbSetFormatChange(TOCLocal*) { edtFormat->SetEnabled(cbSetFormat->Checked()); }

TAddLinkFields TAddLinkDlg::Fields() const
{
    return FModel->Fields(cbSetTitle->Checked(), edtTitle->Text(), cbSetFormat->Checked(), edtFormat->Text());
}

void TAddLinkDlg::btnOKClick(TOCLocal*)
{
    if (!FModel->OKEnabled())
        return;
    const TAddLinkFields fields = Fields();
    auto onOK = OnOKClick;  // the end handler may let the owner release this sheet
    EndSheet(FWindow, 1);
    ns::orderOut(FWindow, nullptr);
    if (onOK)
        onOK(fields);
}

void TAddLinkDlg::btnCancelClick(TOCLocal*)
{
    EndSheet(FWindow, 0);
    ns::orderOut(FWindow, nullptr);
}

}  // namespace reelwink
