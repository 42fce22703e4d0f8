#include "app/dialogs/ListFileDialogs.h"

#include "app/dialogs/DialogKit.h"
#include "app/dialogs/ListFileRules.h"
#include "cocoa/CocoaMends.h"

namespace reelwink {

namespace {
TOnBatchPanel& OnBatchPanel()
{
    static TOnBatchPanel handler;
    return handler;
}

// The panel settings both share: extension shown, starting folder, new folders allowed, only
// the two list types.
void PreparePanel(id Panel, const std::string& Directory)
{
    dlg::setExtensionHidden(Panel, 0);
    ns::setDirectory(Panel, objc::NSSTR(Directory));
    ns::setCanCreateDirectories(Panel, 1);
    dlg::setAllowsOtherFileTypes(Panel, 0);
    id types[] = {objc::NSSTR("xml"), objc::NSSTR("txt")};
    dlg::setAllowedFileTypes(Panel, ns::arrayWithObjects_count(types, 2));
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
    pickList.Add(kSaveAsXml);
    pickList.Add(kSaveAsText);
    pickList.SetItemIndex(0);
    id panel = dlg::savePanel();
    PreparePanel(panel, Directory);
    dlg::setPanelAccessoryView(panel, pickList.SelfAsView());
    if (OnBatchPanel())
        OnBatchPanel()(panel, &pickList);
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
