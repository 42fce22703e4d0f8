// The questions and sheets the core asks the main window for.
//
// The message box and the folder chooser are the toolkit's. The windows of their own (update,
// add-link, preferences, log-in, error and report, about, list files, shutdown) come with the
// dialogs of the program; until a window exists, its call shows a plain sheet in its place, and
// the catalogue update reports "no updates" so the catalogue on disk is loaded.
#include "app/gui/AppKitApp.h"
#include "app/gui/MainForm.h"
#include "cocoa/Tools.h"
#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"
#include "app/dialogs/DialogKit.h"
#include "foundation/Types.h"
#include "platform/threads/MainDispatcher.h"

namespace reelwink {

namespace {
// The program's version, as the main bundle's property list names it.
std::string BundleVersion()
{
    objc::AutoreleasePool pool;
    return objc::FromNSSTR(ns::objectForInfoDictionaryKey(ns::mainBundle(), objc::NSSTR("CFBundleVersion")));
}

std::string ProductName() { return Options()->ProductName; }
}  // namespace

TMsgAnswer TReelwinkMainForm::MessageDlg(const TMessage& Message)
{
    TDlgButtons buttons = Message.Buttons == TMsgButtons::YesNo ? TDlgButtons{dbYes, dbNo} : TDlgButtons{dbOK};
    bool visible = ns::isVisible(window);
    int result = MessageDlgKX(visible ? window : nullptr, Message.Text, Message.Title, dlg::DlgTypeOf(Message.Kind), buttons);
    if (result == DlgButtonResult(dbYes))
        return TMsgAnswer::Yes;
    if (result == DlgButtonResult(dbNo))
        return TMsgAnswer::No;
    if (result == DlgButtonResult(dbOK))
        return TMsgAnswer::OK;
    return TMsgAnswer::None;
}

void TReelwinkMainForm::ShowStandInSheet(const std::string& Title, const std::string& Text)
{
    auto alert = std::make_unique<TCocoaAlert>();
    alert->AddButton("OK");
    alert->SetTitle(Title);
    alert->SetMessageText(Text);
    alert->SetAlertType(mtInformation);
    TCocoaAlert* raw = alert.get();
    raw->SetOnAlertEnd([this, raw](TOCLocal*, int) {
        // Freed at the next turn of the loop, not inside its own end handler.
        MainDispatcher::instance().post(this, [this, raw] {
            std::erase_if(FStandInSheets, [raw](const auto& a) { return a.get() == raw; });
        });
    });
    FStandInSheets.push_back(std::move(alert));
    raw->BeginSheetModal(window);
}

TLoginAnswer TReelwinkMainForm::AskLogin(const std::string& ServiceName, bool)
{
    MessageDlg({"", GetLangStr("cSAutorizeLabel") + "\n" + GetLangStr("cSAutorizeWebsite") + " " + ServiceName,
                GetLangStr("cSAutorizeCaption"), TMsgKind::Information, TMsgButtons::OK});
    return {};  // cancelled
}

bool TReelwinkMainForm::SelectDirectory(const std::string& Caption, std::string& Directory)
{
    return reelwink::SelectDirectory(Caption, Directory);
}

bool TReelwinkMainForm::OpenBatchDlg(const std::string&, std::string&, std::string&)
{
    ShowStandInSheet(RemoveAmpersand(GetLangStr("cSactLoadBatch")), GetLangStr("cSLoadBatchHint"));
    return false;
}

bool TReelwinkMainForm::SaveBatchDlg(const std::string&, std::string&, std::string&)
{
    ShowStandInSheet(RemoveAmpersand(GetLangStr("cSactSaveBatch")), GetLangStr("cSSaveBatchHint"));
    return false;
}

void TReelwinkMainForm::ShowErrorSheet(const TErrorSheetInfo& Info)
{
    ShowStandInSheet(GetLangStr("cSDlgTypeError"), Info.URL + "\n\n" + Info.Error);
}

void TReelwinkMainForm::ShowShutdownSheet() {}

void TReelwinkMainForm::ShowAbout()
{
    ShowStandInSheet(ProductName(), ProductName() + " " + BundleVersion());
}

void TReelwinkMainForm::ShowPreferences()
{
    ShowStandInSheet(RemoveAmpersand(GetLangStr("cSOptionsCaption")), GetLangStr("cSOptionsHint"));
}

void TReelwinkMainForm::ShowAddLinkSheet(const std::vector<std::string>&)
{
    ShowStandInSheet(RemoveAmpersand(GetLangStr("cSactAdd")), GetLangStr("cSAddLinkHint"));
}

void TReelwinkMainForm::StartCatalogueUpdate(bool)
{
    // No update sheet yet: end as "no updates" after the caller has returned, which loads the
    // catalogue file on disk.
    MainDispatcher::instance().post(this, [this] { FCore->OnServiceUpdaterDone(surNoUpdates); });
}

void TReelwinkMainForm::AddVirtualLinkGUI(const TAddLinkFields&) {}

}  // namespace reelwink
