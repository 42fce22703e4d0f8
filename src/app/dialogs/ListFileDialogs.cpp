#include "app/dialogs/ListFileDialogs.h"

#include "app/dialogs/DialogKit.h"
#include "app/dialogs/ListFileRules.h"
#include "cocoa/CocoaMends.h"
#include "foundation/KXStrings.h"

namespace reelwink {

namespace {
TOnBatchPanel& OnBatchPanel()
{
    static TOnBatchPanel handler;
    return handler;
}

// The two list types, the pick list's choice first.
void SetListFileTypes(id Panel, int PickIndex)
{
    objc::AutoreleasePool pool;
    std::vector<id> types;
    for (const std::string& type : ListFileTypes(PickIndex))
        types.push_back(objc::NSSTR(type));
    dlg::setAllowedFileTypes(Panel, ns::arrayWithObjects_count(types.data(), types.size()));
}

// The panel settings both share: extension shown, starting folder, new folders allowed, only
// the two list types.
void PreparePanel(id Panel, const std::string& Directory)
{
    dlg::setExtensionHidden(Panel, 0);
    ns::setDirectory(Panel, objc::NSSTR(Directory));
    ns::setCanCreateDirectories(Panel, 1);
    dlg::setAllowsOtherFileTypes(Panel, 0);
    SetListFileTypes(Panel, 0);
}
}  // namespace

void SetOnBatchPanel(TOnBatchPanel Handler) { OnBatchPanel() = std::move(Handler); }

bool SaveBatchDlg(const std::string& Directory, std::string& FileName, std::string& Extension)
{
    InstallCocoaMends();  // a panel cancelled from code ends at once
    objc::AutoreleasePool pool;
    FileName.clear();
    Extension.clear();
    TCocoaComboBox pickList;
    pickList.SetBounds(0, 0, 196, 26);
    pickList.Add(GetLangStr(kSaveAsXml));
    pickList.Add(GetLangStr(kSaveAsText));
    pickList.SetItemIndex(0);
    id panel = dlg::savePanel();
    PreparePanel(panel, Directory);
    dlg::setPanelAccessoryView(panel, pickList.SelfAsView());
    // A name typed without an extension gets the chosen type's.
    pickList.SetOnChange([&](TOCLocal*) { SetListFileTypes(panel, pickList.ItemIndex() == 0 ? 0 : 1); });
    if (OnBatchPanel())
        OnBatchPanel()(panel, &pickList);
    SetListFileTypes(panel, pickList.ItemIndex() == 0 ? 0 : 1);
    const bool confirmed = ns::runModal(panel) == 1;
    FileName = objc::FromNSSTR(ns::filename(panel));
    Extension = SaveBatchExtension(pickList.ItemIndex());
    dlg::setPanelAccessoryView(panel, nullptr);
    return confirmed;
}

bool OpenBatchDlg(const std::string& Directory, std::string& FileName, std::string& Extension)
{
    InstallCocoaMends();
    objc::AutoreleasePool pool;
    FileName.clear();
    Extension.clear();
    id panel = ns::openPanel();
    PreparePanel(panel, Directory);
    ns::setCanChooseFiles(panel, 1);
    ns::setCanChooseDirectories(panel, 0);
    ns::setAllowsMultipleSelection(panel, 0);
    if (OnBatchPanel())
        OnBatchPanel()(panel, nullptr);
    const bool confirmed = ns::runModal(panel) == 1;
    FileName = objc::FromNSSTR(ns::filename(panel));
    Extension = OpenBatchExtension(FileName);
    return confirmed;
}

}  // namespace reelwink
