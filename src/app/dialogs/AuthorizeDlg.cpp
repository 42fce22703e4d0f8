#include "app/dialogs/AuthorizeDlg.h"

#include "app/dialogs/DialogKit.h"
#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"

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

    PlaceLabel(*lWebsite, RemoveAmpersand(GetLangStr("cSAutorizeWebsite")), 5, 0, body);
    lWebsite->SetTop(kBoxHeight - 30 - lWebsite->Height() - 1);
    PlaceEdit(*edtWebsite, 130, lWebsite->Top() - 4, body);
    edtWebsite->SetEnabled(false);
    PlaceLabel(*lLogin, RemoveAmpersand(GetLangStr("cSAutorizeUsername")), 5,
               lWebsite->Top() - lWebsite->Height() - 10, body);
    PlaceEdit(*edtLogin, 130, lLogin->Top() - 4, body);
    PlaceLabel(*lPassword, RemoveAmpersand(GetLangStr("cSAutorizePassword")), 5,
               lLogin->Top() - lLogin->Height() - 10, body);
    PlaceEdit(*edtPassword, 130, lPassword->Top() - 4, body);
    cbRemeber->SetCaption(RemoveAmpersand(GetLangStr("cSAutorizeRemember")));
    NSRect check = ns::frame(cbRemeber->Super());  // sized to its caption
    cbRemeber->SetBounds(5, lPassword->Top() - lPassword->Height() - 20, static_cast<float>(check.size.width),
                         static_cast<float>(check.size.height));
    cbRemeber->SetChecked(true);
    cbRemeber->SetParent(body);
    PlaceLabel(*lInvalid, kInvalidLogin, 5, 5, body);
    ns::setTextColor(lInvalid->Super(), ns::redColor());
    lInvalid->SetVisible(false);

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

void TAuthorizeDlg::SetIsPasswordWrong(bool Value) { lInvalid->SetVisible(Value); }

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
