#include "app/dialogs/AuthorizeDlg.h"

#include "app/dialogs/DialogKit.h"
#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"

#include <algorithm>

namespace reelwink {

namespace {
// A label sized to its text with its origin at (x, y).
void PlaceLabel(TCocoaLabel& Label, const std::string& Text, float X, float Y, id Parent)
{
    Label.SetText(Text);
    ns::sizeToFit(Label.Super());
    NSRect f = ns::frame(Label.Super());
    Label.SetBounds(X, Y, static_cast<float>(f.size.width), static_cast<float>(f.size.height));
    Label.SetParent(Parent);
}

template <class E>
void PlaceEdit(E& Edit, float X, float Y, id Parent)
{
    Edit.SetBounds(X, Y, 150, Edit.Height() > 0 ? Edit.Height() : 22);
    Edit.SetParent(Parent);
}
}  // namespace

TAuthorizeDlg::TAuthorizeDlg()
{
    objc::AutoreleasePool pool;
    FAlert = std::make_unique<TCocoaAlert>();
    FAlert->SetAlertType(mtCustom);
    FAlert->SetTitle(GetLangStr("cSAutorizeCaption"));
    FAlert->SetMessageText(GetLangStr("cSAutorizeLabel"));
    btnOK = FAlert->AddButton(RemoveAmpersand(GetLangStr("cSbtnOK")));
    btnCancel = FAlert->AddButton(RemoveAmpersand(GetLangStr("cSbtnCancel")));
    FAlert->SetCancelButton(btnCancel);

    box = std::make_unique<TCocoaBox>();
    box->SetHasBorders(false);
    // The controls start at the box's edges, so the form lines up with the alert's heading.
    ns::setContentViewMargins(box->Super(), NSSize{0, 0});
    box->SetBounds(0, 0, kBoxWidth, kBoxHeight);
    id body = box->SelfAsView();

    lWebsite = std::make_unique<TCocoaLabel>();
    lLogin = std::make_unique<TCocoaLabel>();
    lPassword = std::make_unique<TCocoaLabel>();
    lInvalid = std::make_unique<TCocoaLabel>();
    edtWebsite = std::make_unique<TCocoaEdit>();
    edtLogin = std::make_unique<TCocoaEdit>();
    edtPassword = std::make_unique<TCocoaSecureEdit>();
    cbRemeber = std::make_unique<TCocoaCheckBox>();

    // The rows keep the layout's distances from each other; FitBody then moves them to the
    // box's top, which the layout left 30 points above them.
    PlaceLabel(*lWebsite, RemoveAmpersand(GetLangStr("cSAutorizeWebsite")), kLabelLeft, 0, body);
    lWebsite->SetTop(kBoxHeight - 30 - lWebsite->Height() - 1);
    PlaceEdit(*edtWebsite, kFieldLeft, lWebsite->Top() - 4, body);
    edtWebsite->SetEnabled(false);
    PlaceLabel(*lLogin, RemoveAmpersand(GetLangStr("cSAutorizeUsername")), kLabelLeft,
               lWebsite->Top() - lWebsite->Height() - 10, body);
    PlaceEdit(*edtLogin, kFieldLeft, lLogin->Top() - 4, body);
    PlaceLabel(*lPassword, RemoveAmpersand(GetLangStr("cSAutorizePassword")), kLabelLeft,
               lLogin->Top() - lLogin->Height() - 10, body);
    PlaceEdit(*edtPassword, kFieldLeft, lPassword->Top() - 4, body);
    // Captions longer than the layout's column (Polish, Greek) push the fields right, clear of
    // them, and the box grows with them.
    float fieldLeft = kFieldLeft;
    for (TCocoaLabel* label : {lWebsite.get(), lLogin.get(), lPassword.get()})
        fieldLeft = std::max(fieldLeft, label->Left() + label->Width() + kCaptionGap);
    for (TCocoaEdit* edit : {edtWebsite.get(), edtLogin.get()})
        edit->SetLeft(fieldLeft);
    edtPassword->SetLeft(fieldLeft);
    FBoxWidth = std::max(kBoxWidth, fieldLeft + edtLogin->Width());
    cbRemeber->SetCaption(RemoveAmpersand(GetLangStr("cSAutorizeRemember")));
    NSRect check = ns::frame(cbRemeber->Super());  // sized to its caption
    cbRemeber->SetBounds(kLabelLeft, lPassword->Top() - lPassword->Height() - 20, static_cast<float>(check.size.width),
                         static_cast<float>(check.size.height));
    cbRemeber->SetChecked(true);
    cbRemeber->SetParent(body);
    // The failure line comes right under the check box rather than at the box's bottom: the
    // box ends with the last line shown.
    PlaceLabel(*lInvalid, kInvalidLogin, kLabelLeft, 0, body);
    lInvalid->SetTop(cbRemeber->Top() - kInvalidGap - lInvalid->Height());
    ns::setTextColor(lInvalid->Super(), ns::redColor());
    lInvalid->SetVisible(false);
    FitBody();

    // The order of the fields is ours, not the panel's geometric one.
    ns::setAutorecalculatesKeyViewLoop(FAlert->Window(), 0);
    SetKeyViewLoop();
    FAlert->SetAccessoryView(body);
}

TAuthorizeDlg::~TAuthorizeDlg()
{
    NoThrowInDestructor([&] {
        FAlert->SetAccessoryView(nullptr);
        lWebsite.reset();
        edtWebsite.reset();
        lLogin.reset();
        edtLogin.reset();
        lPassword.reset();
        edtPassword.reset();
        cbRemeber.reset();
        lInvalid.reset();
        box.reset();
        FAlert.reset();
    });
}

void TAuthorizeDlg::SetKeyViewLoop()
{
    // Tab goes user name, password, remember, OK, Cancel.
    edtLogin->SetNextKeyView(edtPassword->SelfAsView());
    edtPassword->SetNextKeyView(cbRemeber->SelfAsView());
    cbRemeber->SetNextKeyView(btnOK);
    ns::setNextKeyView(btnOK, btnCancel);
    ns::setNextKeyView(btnCancel, edtLogin->SelfAsView());
}

void TAuthorizeDlg::SetService(const std::string& Value) { edtWebsite->SetText(Value); }

void TAuthorizeDlg::SetIsPasswordWrong(bool Value)
{
    if (Value == lInvalid->Visible())
        return;
    lInvalid->SetVisible(Value);
    FitBody();
    // The alert takes the body's new height at its next layout.
    FAlert->SetAccessoryView(nullptr);
    FAlert->SetAccessoryView(box->SelfAsView());
}

void TAuthorizeDlg::FitBody()
{
    // The box spans the controls shown, the failure line only while it shows.
    double low = 0, high = 0;
    bool first = true;
    for (id control : {lWebsite->GetObjectID(), edtWebsite->GetObjectID(), lLogin->GetObjectID(),
                       edtLogin->GetObjectID(), lPassword->GetObjectID(), edtPassword->GetObjectID(),
                       cbRemeber->GetObjectID(), lInvalid->Visible() ? lInvalid->GetObjectID() : nullptr}) {
        if (!control)
            continue;
        const NSRect f = ns::frame(control);
        low = first ? f.origin.y : std::min(low, f.origin.y);
        high = first ? f.origin.y + f.size.height : std::max(high, f.origin.y + f.size.height);
        first = false;
    }
    box->SetBounds(0, 0, FBoxWidth, static_cast<float>(high - low));
    const auto down = [low](auto& control) { control.SetTop(static_cast<float>(control.Top() - low)); };
    down(*lWebsite), down(*edtWebsite), down(*lLogin), down(*edtLogin), down(*lPassword), down(*edtPassword),
        down(*cbRemeber), down(*lInvalid);
}

void TAuthorizeDlg::BeginSheetModal(id Window)
{
    FAlert->BeginSheetModal(Window);
    SetKeyViewLoop();
    ns::makeFirstResponder(FAlert->Window(), edtLogin->GetObjectID());
}

void TAuthorizeDlg::WaitForSheetModal() { FAlert->WaitForSheetModal(); }

std::string TAuthorizeDlg::Username() const { return edtLogin->Text(); }

std::string TAuthorizeDlg::Password() const { return edtPassword->Text(); }

TLoginAnswer TAuthorizeDlg::Answer() const
{
    TLoginAnswer answer;
    answer.ReturnCode = ReturnCode();
    if (answer.ReturnCode == 1000) {
        answer.Username = Username();
        answer.Password = Password();
    }
    return answer;
}

TLoginAnswer AskLoginSheet(id Window, const std::string& ServiceName, bool WrongPassword)
{
    TAuthorizeDlg dlg;
    dlg.SetService(ServiceName);
    dlg.SetIsPasswordWrong(WrongPassword);
    dlg.BeginSheetModal(Window);
    dlg.WaitForSheetModal();
    return dlg.Answer();
}

}  // namespace reelwink
