#include "app/dialogs/ListFileDialogs.h"

#include "app/dialogs/DialogKit.h"
#include "app/dialogs/ListFileRules.h"
#include "cocoa/CocoaMends.h"
#include "foundation/KXStrings.h"

namespace reelwink {

namespace {
const objc::ObjcMessage<void(BOOL)> setShowsHiddenFiles{"NSSavePanel", "setShowsHiddenFiles:"};
const objc::ObjcMessage<void(id)> setPanelDelegate{"NSSavePanel", "setDelegate:"};
const objc::ObjcMessage<id()> panelDirectory{"NSSavePanel", "directory"};

// The list folder lies below a hidden folder, and GNUstep's panel walks to its starting folder
// through the entries it lists: with hidden entries left out it stops in the home folder (and a
// typed name is saved there). The panel lists hidden entries while this filter leaves out all but
// those on the way to its folder.
struct ListPanelFilter : objc::IObjectiveC {
    static constexpr const char* ClassName = "RWListPanelFilter";
    static constexpr const char* SuperClassName = "NSObject";
    virtual BOOL panelShouldShowFilename(id panel, id shouldShowFilename) = 0;
    static std::vector<objc::MethodSpec> Methods()
    {
        return {RW_OBJC_EXPORT_AS(ListPanelFilter, panelShouldShowFilename, "panel", "panel, shouldShowFilename")};
    }
    static std::vector<std::string> Protocols() { return {}; }
};

class TListPanelFilter : public TNSObject<ListPanelFilter> {
public:
    BOOL panelShouldShowFilename(id panel, id shouldShowFilename) override
    {
        const std::string path = objc::FromNSSTR(shouldShowFilename);
        const size_t slash = path.rfind('/');
        if (path.compare(slash == std::string::npos ? 0 : slash + 1, 1, ".") != 0)
            return 1;
        // The panel asks again about what it shows, the folders on its way too.
        const std::string folder = objc::FromNSSTR(panelDirectory(panel));
        return folder == path || folder.starts_with(path + "/");
    }
};

// The panels are shared: what the list panels change for their run is put back afterwards.
struct ListPanelRun {
    id Panel;
    TListPanelFilter Filter;
    explicit ListPanelRun(id P) : Panel(P)
    {
        setPanelDelegate(Panel, Filter.GetObjectID());
        setShowsHiddenFiles(Panel, 1);
    }
    ~ListPanelRun()
    {
        setShowsHiddenFiles(Panel, 0);
        setPanelDelegate(Panel, nullptr);
    }
    ListPanelRun(const ListPanelRun&) = delete;
    ListPanelRun& operator=(const ListPanelRun&) = delete;
};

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
    ListPanelRun run(panel);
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
    ListPanelRun run(panel);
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
