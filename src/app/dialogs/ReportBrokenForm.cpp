#include "app/dialogs/ReportBrokenForm.h"

#include "app/dialogs/DialogKit.h"
#include "cocoa/CocoaAlert.h"
#include "cocoa/Tools.h"
#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"

namespace reelwink {

TReportBrokenForm::TReportBrokenForm(const TErrorSheetInfo& Info, ISettingsStore& Settings)
    : TNSWindow<IReportBrokenForm>(TCreateMode::AllocOnly), FInfo(Info), FReport(*this, Settings)
{
    objc::AutoreleasePool pool;
    const NSUInteger style = ns::NSTitledWindowMask | ns::NSClosableWindowMask | dlg::NSMiniaturizableWindowMask |
                             dlg::NSTexturedBackgroundWindowMask | dlg::NSUnifiedTitleAndToolbarWindowMask;
    UpdateObjectID(ns::initWithContentRect_styleMask_backing_defer(Super(), NSMakeRect(0, 0, kWidth, kHeight), style,
                                                                   ns::NSBackingStoreBuffered, 0));
    id w = Window();
    dlg::InitDialogWindow(w, GetLangStr("cSReportBrokenWebsite"));
    ns::setWindowDelegate(w, w);
    id content = ns::contentView(w);

    lEmail = std::make_unique<TCocoaLabel>();
    lURL = std::make_unique<TCocoaLabel>();
    lError = std::make_unique<TCocoaLabel>();
    lInfo = std::make_unique<TCocoaLabel>();
    lStatus = std::make_unique<TCocoaLabel>();
    edtEmail = std::make_unique<TCocoaEdit>();
    edtURL = std::make_unique<TCocoaEdit>();
    memError = std::make_unique<TCocoaEdit>();
    memInfo = std::make_unique<TCocoaEdit>();
    btnSend = std::make_unique<TCocoaButton>();
    btnCancel = std::make_unique<TCocoaButton>();

    // Labels 110 wide, level with the top of their field; a longer text wraps onto a second line.
    auto label = [&](TCocoaLabel& l, const char* key, float y) {
        l.SetAutoSize(false);
        ns::setWraps(ns::cell(l.Super()), 1);
        l.SetText(RemoveAmpersand(GetLangStr(key)));
        const float h = 17, twoLines = 34;
        l.SetBounds(10, y - twoLines, 110, twoLines);
        l.SetParent(content);
        return l.Top() + twoLines - h;
    };
    const float editHeight = 22;
    float y = label(*lEmail, "cSYourEmail", kHeight - 35);
    edtEmail->SetBounds(130, y - (editHeight - 17), 250, editHeight);
    edtEmail->SetParent(content);
    y = label(*lURL, "cSBrokenURL", edtEmail->Top() - 10);
    edtURL->SetBounds(130, y - (editHeight - 17), 250, editHeight);
    edtURL->SetParent(content);
    y = label(*lError, "cSErrorText", edtURL->Top() - 10);
    memError->SetBounds(130, y + 17 - 3 * editHeight, 250, 3 * editHeight);
    memError->SetParent(content);
    y = label(*lInfo, "cSAdditionalInfo", memError->Top() - 10);
    memInfo->SetBounds(130, y + 17 - 7 * editHeight, 250, 7 * editHeight);
    memInfo->SetParent(content);
    for (TCocoaEdit* memo : {memError.get(), memInfo.get()})
        ns::setWraps(ns::cell(memo->Super()), 1);

    btnCancel->SetCaption(RemoveAmpersand(GetLangStr("cSbtnCancel")));
    btnCancel->SetBounds(kWidth - 96 - 10, 5, 96, btnCancel->Height());
    btnSend->SetCaption(RemoveAmpersand(GetLangStr("cSSend")));
    btnSend->SetBounds(btnCancel->Left() - 96 - 5, 5, 96, btnSend->Height());
    for (TCocoaButton* b : {btnSend.get(), btnCancel.get()}) {
        b->SetAnchors({akRight, akBottom});
        b->SetParent(content);
    }
    btnSend->SetOnAction([this](TOCLocal* s) { btnSendClick(s); });
    btnCancel->SetOnAction([this](TOCLocal* s) { btnCancelClick(s); });
    // Left of the buttons, on up to two lines.
    lStatus->SetAutoSize(false);
    ns::setWraps(ns::cell(lStatus->Super()), 1);
    lStatus->SetBounds(5, 5, btnSend->Left() - 10, 32);
    lStatus->SetParent(content);

    edtURL->SetText(Info.URL);
    memError->SetText(Info.Error);
    edtURL->SetEnabled(false);
    memError->SetEnabled(false);
    dlg::SetDefaultButton(w, btnCancel->GetObjectID());
    MakeEscapeButton(btnCancel->GetObjectID());
    ns::recalculateKeyViewLoop(w);
    FReport.Open();
}

TReportBrokenForm::~TReportBrokenForm()
{
    NoThrowInDestructor([&] {
        objc::AutoreleasePool pool;
        ns::setWindowDelegate(Window(), nullptr);
        FClosed = true;
        ns::orderOut(Window(), nullptr);
        for (auto* p : {&lEmail, &lURL, &lError, &lInfo, &lStatus})
            p->reset();
        for (auto* p : {&edtEmail, &edtURL, &memError, &memInfo})
            p->reset();
        btnSend.reset();
        btnCancel.reset();
        ns::autorelease(DetachForRelease());
    });
}

void TReportBrokenForm::Show(double X, double Y, double Width, double Height)
{
    ns::setFrameOrigin(Window(), NSPoint{X + Width / 2 - 225, Y + Height / 2 - 110});
    ns::makeKeyAndOrderFront(Window(), nullptr);
}

TBrokenSiteReportFields TReportBrokenForm::Fields() const
{
    TBrokenSiteReportFields f;
    f.URL = edtURL->Text();
    f.Info = memInfo->Text();
    f.Email = edtEmail->Text();
    f.Error = memError->Text();
    f.Format = FInfo.OutputFormat;
    f.Settings = FInfo.OutputSettings;
    f.Folder = FInfo.OutputFolder;
    f.Version = dlg::BundleVersion();
    return f;
}

void TReportBrokenForm::btnSendClick(TOCLocal*) { FReport.Send(Fields()); }

void TReportBrokenForm::btnCancelClick(TOCLocal*) { Close(); }

void TReportBrokenForm::windowWillClose(id)
{
    if (FClosed)
        return;
    FClosed = true;
    if (OnClosed)
        OnClosed();
}

void TReportBrokenForm::SetSendEnabled(bool Enabled) { btnSend->SetEnabled(Enabled); }

void TReportBrokenForm::SetCancelEnabled(bool Enabled) { btnCancel->SetEnabled(Enabled); }

void TReportBrokenForm::SetStatus(const std::string& Text)
{
    lStatus->SetText(Text);
    // The whole text is shown: a longer one makes the window taller at the bottom; the fields
    // keep their place under the title, the buttons theirs at the bottom.
    const double grow = dlg::TextHeight(lStatus->GetObjectID()) - lStatus->Height();
    if (grow <= 0)
        return;
    id w = Window();
    NSRect frame = ns::windowFrame(w);
    frame.size.height += grow;
    frame.origin.y -= grow;
    ns::setFrame_display(w, frame, 1);
    lStatus->SetBounds(5, 5, lStatus->Width(), static_cast<float>(ns::frame(lStatus->GetObjectID()).size.height + grow));
}

void TReportBrokenForm::ShowNow() { RedrawWindows(); }

void TReportBrokenForm::ShowMessage(const TMessage& Message)
{
    MessageDlgKX(Window(), Message.Text, Message.Title, dlg::DlgTypeOf(Message.Kind), {dbOK});
}

void TReportBrokenForm::Close()
{
    if (FClosed)
        return;
    ns::orderOut(Window(), nullptr);
    windowWillClose(nullptr);
}

}  // namespace reelwink
