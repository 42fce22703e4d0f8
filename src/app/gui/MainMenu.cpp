// The main window's menus, the grid's context menu and the toolbar, and the language texts of
// everything in the window.
#include "app/gui/AppKitApp.h"
#include "app/gui/MainForm.h"
#include "cocoa/Keyboard.h"
#include "cocoa/Tools.h"
#include "foundation/Debug.h"
#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"
#include "foundation/Tools.h"

namespace reelwink {

namespace {
constexpr NSUInteger kCmd = ns::NSCommandKeyMask;
constexpr NSUInteger kCmdOpt = ns::NSCommandKeyMask | ns::NSAlternateKeyMask;
}  // namespace

// Appends without checking for an existing name, so a name tracked twice keeps both entries and
// MenuNamed returns the earlier one.
void TReelwinkMainForm::TrackMenu(const std::string& Name, id Menu) { FMenuFields.emplace_back(Name, Menu); }

// A linear search in the order of tracking. An unknown name gives nullptr, which SetMenuTitle
// takes as a reason to do nothing.
id TReelwinkMainForm::MenuNamed(const std::string& Name) const
{
    for (const auto& [name, menu] : FMenuFields)
        if (name == Name)
            return menu;
    return nullptr;
}

// The item starts with an empty title and key equivalent; its text comes later from
// InitLanguageTexts under the same Name. A null Selector gives an item with no action, as the menu
// bar's own items have. Without a Target the item keeps AppKit's nil target, so its action goes up
// the responder chain.
id TReelwinkMainForm::CreateMenuItem(id Menu, const std::string& Name, const char* Selector, id Target)
{
    objc::AutoreleasePool pool;
    id item = ns::initWithTitle_action_keyEquivalent(ns::alloc.To(objc::ClassNamed("NSMenuItem")), objc::NSSTR(""),
                                                     Selector ? objc::Selector(Selector) : nullptr, objc::NSSTR(""));
    if (Target)
        ns::setMenuItemTarget(item, Target);
    ns::addItem(Menu, item);
    ns::release(item);  // the menu keeps it
    TrackMenu(Name, item);
    return item;
}

// Separators are not tracked, so no text lookup ever reaches them.
void TReelwinkMainForm::CreateSeparatorItem(id Menu) { ns::addItem(Menu, ns::separatorItem()); }

// Builds a submenu for Item and records it under Name. After the release the item holds the only
// reference, so the returned id lives only as long as the item keeps it.
id TReelwinkMainForm::CreateMenu(id Item, const std::string& Name)
{
    objc::AutoreleasePool pool;
    id menu = ns::initWithTitle(ns::alloc.To(objc::ClassNamed("NSMenu")), objc::NSSTR(""));
    ns::setSubmenu(Item, menu);
    ns::release(menu);
    TrackMenu(Name, menu);
    return menu;
}

void TReelwinkMainForm::CreateMainMenu()
{
    DebugStr("begin TMainForm.CreateMainMenu");
    objc::AutoreleasePool pool;
    // The form's Objective-C object is the delegate of the Edit, Action and grid menus below.
    id self = GetObjectID();
    // The menu bar becomes the application's main menu once it is complete: GNUstep lays out
    // its in-window menu again for every item added to an installed one.
    id menuBar = ns::initWithTitle(ns::alloc.To(objc::ClassNamed("NSMenu")), objc::NSSTR(""));
    // The bar is tracked here but still unattached; it is released only after setMainMenu has
    // taken its own reference.
    TrackMenu("mainMenu", menuBar);

    // Application menu. GNUstep finds it by the title of its item, the application's name; an
    // item of any other title would get an empty application menu of GNUstep's own beside it.
    id appleItem = CreateMenuItem(menuBar, "appleItem");
    // This title is set here once; the text table in InitLanguageTexts has no entry for
    // "appleItem".
    ns::setMenuItemTitle(appleItem, objc::NSSTR(ApplicationName()));
    // Unlike the menus from CreateMenu, this one gets a fixed title. The text table has no
    // "appleMenu" entry, so the title is never replaced.
    id appleMenu = ns::initWithTitle(ns::alloc.To(objc::ClassNamed("NSMenu")), objc::NSSTR("NSAppleMenu"));
    ns::setSubmenu(appleItem, appleMenu);
    ns::release(appleMenu);
    TrackMenu("appleMenu", appleMenu);
    CreateMenuItem(appleMenu, "miUpdate", "miUpdateClick:");
    CreateSeparatorItem(appleMenu);
    SetMenuItemShortCut(CreateMenuItem(appleMenu, "miPreferences", "btnOptionsClick:"), ",", kCmd);
    CreateMenuItem(appleMenu, "miAbout", "miAboutClick:");
    CreateSeparatorItem(appleMenu);
    // Hide, hide-others, show-all and quit go straight to the application object, not through the
    // form.
    SetMenuItemShortCut(CreateMenuItem(appleMenu, "miHide", "hide:", application), "h", kCmd);
    SetMenuItemShortCut(CreateMenuItem(appleMenu, "miHideOthers", "hideOtherApplications:", application), "h",
                        kCmdOpt);
    CreateMenuItem(appleMenu, "miShowAll", "unhideAllApplications:", application);
    CreateSeparatorItem(appleMenu);
    SetMenuItemShortCut(CreateMenuItem(appleMenu, "miQuit", "terminate:", application), "q", kCmd);

    // File
    id fileMenu = CreateMenu(CreateMenuItem(menuBar, "miFile"), "fileMenu");
    SetMenuItemShortCut(CreateMenuItem(fileMenu, "miAddLink", "btnAddClick:"), "n", kCmd);
    CreateSeparatorItem(fileMenu);
    SetMenuItemShortCut(CreateMenuItem(fileMenu, "miClear", "ibtnClearListClick:"), "c", kCmdOpt);
    CreateSeparatorItem(fileMenu);
    SetMenuItemShortCut(CreateMenuItem(fileMenu, "miLoadBatch", "ibtnOpenClick:"), "o", kCmd);
    SetMenuItemShortCut(CreateMenuItem(fileMenu, "miSaveBatch", "ibtnSaveClick:"), "s", kCmd);

    // Edit
    id editMenu = CreateMenu(CreateMenuItem(menuBar, "miEdit"), "editMenu");
    ns::setMenuDelegate(editMenu, self);
    // With automatic enabling off, an item's enabled state changes only where code sets it, as the
    // loop after the Action menu does.
    ns::setAutoenablesItems(editMenu, 0);
    SetMenuItemShortCut(CreateMenuItem(editMenu, "miCut", "miCutClick:"), "x", kCmd);
    SetMenuItemShortCut(CreateMenuItem(editMenu, "miCopy", "miCopyClick:"), "c", kCmd);
    SetMenuItemShortCut(CreateMenuItem(editMenu, "miPaste", "paste:"), "v", kCmd);
    // Remove is on the Delete key, and only while the grid has the focus (MenuKeyAllowed).
    SetMenuItemShortCut(CreateMenuItem(editMenu, "miDelete", "btnRemoveClick:"), kDeleteFunctionKey, 0);
    CreateSeparatorItem(editMenu);
    SetMenuItemShortCut(CreateMenuItem(editMenu, "miMoveUp", "ibtnUpClick:"), kUpArrowKey, kCmd);
    SetMenuItemShortCut(CreateMenuItem(editMenu, "miMoveDown", "ibtnDownClick:"), kDownArrowKey, kCmd);
    CreateSeparatorItem(editMenu);
    CreateMenuItem(editMenu, "miReset", "miResetClick:");

    // Action
    id actionMenu = CreateMenu(CreateMenuItem(menuBar, "miAction"), "actionMenu");
    ns::setMenuDelegate(actionMenu, self);
    ns::setAutoenablesItems(actionMenu, 0);
    SetMenuItemShortCut(CreateMenuItem(actionMenu, "miDownloadAll", "btnDownloadClick:"), "d", kCmd);
    SetMenuItemShortCut(CreateMenuItem(actionMenu, "miStopDownloading", "btnAbortClick:"), "b", kCmd);
    SetMenuItemShortCut(CreateMenuItem(actionMenu, "miPlayVideo", "miPlayVideoClick:"), kReturnKey, kCmd);
    // The three action items exist and are tracked by now, so MenuNamed finds each of them; they
    // start disabled.
    for (const char* name : {"miDownloadAll", "miStopDownloading", "miPlayVideo"})
        SetMenuItemEnabled(MenuNamed(name), false);

    // The grid's context menu
    gridMenu = ns::initWithTitle(ns::alloc.To(objc::ClassNamed("NSMenu")), objc::NSSTR(""));
    TrackMenu("gridMenu", gridMenu);
    ns::setMenuDelegate(gridMenu, self);
    ns::setAutoenablesItems(gridMenu, 0);
    // The menu is attached as the grid's context menu before its items exist; the items added next
    // appear in it all the same.
    ns::setMenu(FGrid->GetObjectID(), gridMenu);
    CreateMenuItem(gridMenu, "miAddLink2", "btnAddClick:");
    CreateMenuItem(gridMenu, "miRemove2", "btnRemoveClick:");
    CreateSeparatorItem(gridMenu);
    CreateMenuItem(gridMenu, "miSelectAll2", "miSelectAllClick:");
    CreateMenuItem(gridMenu, "miDeselectAll2", "miDeselectAllClick:");
    CreateSeparatorItem(gridMenu);
    CreateMenuItem(gridMenu, "miMoveUp2", "ibtnUpClick:");
    CreateMenuItem(gridMenu, "miMoveDown2", "ibtnDownClick:");
    CreateSeparatorItem(gridMenu);
    CreateMenuItem(gridMenu, "miReset2", "miResetClick:");
    CreateSeparatorItem(gridMenu);
    CreateMenuItem(gridMenu, "miOpenDestFolder", "miOpenDestFolderClick:");
    CreateMenuItem(gridMenu, "miCopyURLToClipboard", "miCopyURLToClipboardClick:");
    CreateMenuItem(gridMenu, "miOpenURLinBrowser", "miOpenURLinBrowserClick:");
    CreateMenuItem(gridMenu, "miPlayVideo2", "miPlayVideoClick:");

    // Installed only now, after every item has been added, as the comment at the top of the method
    // requires.
    ns::setMainMenu(application, menuBar);
    ns::release(menuBar);

    // GNUstep attaches the in-window menu only to windows that exist when the menu is first
    // updated: attach it to the main window explicitly.
    if (Class themeClass = objc::ClassNamed("GSTheme")) {
        id theme = objc::Send<id>(reinterpret_cast<id>(themeClass), objc::Selector("theme"));
        if (theme && ns::respondsToSelector(theme, objc::Selector("setMenu:forWindow:")))
            objc::Send<void, id, id>(theme, objc::Selector("setMenu:forWindow:"), menuBar, window);
    }
    DebugStr("end TMainForm.CreateMainMenu");
}

void TReelwinkMainForm::PrepareToolbar()
{
    DebugStr("begin TMainForm.PrepareToolbar");
    // The toolbar is built on the main window: identifiers are added first, then CreateToolbar,
    // and only after that are buttons looked up by identifier. NSToolbarFlexibleSpaceItem pushes
    // IdOptions to the far edge and has no entry in kButtons below.
    FCocoaToolbar = std::make_unique<TCocoaToolbar>(window);
    FCocoaToolbar->SetItemsSelectable(false);
    for (const char* identifier :
         {"IdAdd", "IdRemove", "IdDownload", "IdAbort", "NSToolbarFlexibleSpaceItem", "IdOptions"})
        FCocoaToolbar->AddButton(identifier);
    FCocoaToolbar->CreateToolbar();
    struct TButtonSetup {
        const char* Identifier;
        bool Enabled;
        // A pointer to a core member that takes no arguments; the click's sender is never passed
        // on.
        void (TReelwinkMainFormCore::*Handler)();
        const char* Image;
    };
    // The toolbar's ...Click2 handlers: the core method of the same name without a sender.
    static constexpr TButtonSetup kButtons[] = {
        {"IdAdd", true, &TReelwinkMainFormCore::btnAddClick, "Img/PlusToolbar.png"},
        {"IdRemove", false, &TReelwinkMainFormCore::btnRemoveClick, "Img/MinusToolbar.png"},
        {"IdDownload", false, &TReelwinkMainFormCore::btnDownloadClick, "Img/DownloadToolbar.png"},
        {"IdAbort", false, &TReelwinkMainFormCore::btnAbortClick, "Img/StopToolbar.png"},
        {"IdOptions", true, &TReelwinkMainFormCore::btnOptionsClick, "Img/OptionsToolbar.png"},
    };
    for (const TButtonSetup& setup : kButtons) {
        TCocoaToolbarButton* button = FCocoaToolbar->GetButtonByIdentifier(setup.Identifier);
        // An identifier with no button is skipped rather than failing the whole toolbar.
        if (!button)
            continue;
        button->SetEnabled(setup.Enabled);
        // FCore is dereferenced at click time, not at setup, so it must still exist whenever a
        // button can be clicked.
        button->SetOnClick([this, handler = setup.Handler](TOCLocal*) { ((*FCore).*handler)(); });
        button->SetImage(GetResourcesPath() + setup.Image);
    }
    DebugStr("end TMainForm.PrepareToolbar");
}

// An entry that responds to setSubmenu: is taken as a menu item; anything else is taken as a menu.
// Only items get tooltips. For example, "miFile" sets the bar item's title and "fileMenu" sets the
// submenu's title, both from "cSmenuFile".
void TReelwinkMainForm::SetMenuTitle(const std::string& Name, const std::string& Key, const std::string& HintKey)
{
    id entry = MenuNamed(Name);
    if (!entry)
        return;
    objc::AutoreleasePool pool;
    // The title passes through RemoveAmpersand; the tooltip text is used as looked up.
    id title = objc::NSSTR(RemoveAmpersand(GetLangStr(Key)));
    if (ns::respondsToSelector(entry, objc::Selector("setSubmenu:"))) {
        ns::setMenuItemTitle(entry, title);
        // An empty hint key leaves the current tooltip as it is.
        if (!HintKey.empty())
            ns::setMenuItemToolTip(entry, objc::NSSTR(GetLangStr(HintKey)));
    } else {
        ns::setMenuTitle(entry, title);
    }
}

void TReelwinkMainForm::InitLanguageTexts()
{
    objc::AutoreleasePool pool;
    // Column headers are set through their header cells; the grid is redrawn at the end so they
    // show.
    for (auto [column, key] : {std::pair{colURL, "cSDSURL"}, {colName, "cSDSName"}, {colProgress, "cSDSProgress"},
                               {colStatus, "cSDSStatus"}})
        ns::setCellStringValue(ns::headerCell(column), objc::NSSTR(GetLangStr(key)));
    lOutputFolder->SetText(GetLangStr("cSOutputFolder"));
    cbConvert->SetCaption(GetLangStr("cSConvertCheckBox"));
    lOutputFormat->SetText(GetLangStr("cSConvertFormat"));
    static constexpr std::pair<TConvRow, const char*> kRowTexts[] = {
        {crWidthHeight, "cSConvertWidthHeight"}, {crFrameRate, "cSVideoFrameRate"},
        {crAudioQuality, "cSAudioQuality:"},     {crVideoQuality, "cSVideoQuality:"},
        {crAudioEncoder, "cSAudioEncoder:"},     {crVideoEncoder, "cSVideoEncoder:"},
        {crAudioSamplingRate, "cSAudioSamplingRate"}, {crChanels, "cSAudioChanells:"}};
    // A trailing colon on a key is a marker, not part of the key. "cSAudioQuality:" looks up
    // "cSAudioQuality" and shows its text followed by ":". Keys without a colon, such as
    // "cSVideoFrameRate", are used as they are.
    for (auto [row, key] : kRowTexts) {
        std::string k = key;
        bool colon = k.back() == ':';
        if (colon)
            k.pop_back();
        FRowLabels[row]->SetText(GetLangStr(k) + (colon ? ":" : ""));
    }
    // This runs only after every label holds its new text.
    FitTextsOfTheLanguage();

    // The application menu's title is GNUstep's (the program's name) and stays.
    static constexpr const char* kMenuTexts[][3] = {
        {"miUpdate", "cSactUpdate", ""},
        {"miPreferences", "cSactPreferences", ""},
        {"miAbout", "cSactAbout", "cSAboutHint"},
        {"miHide", "cSactHide", ""},
        {"miHideOthers", "cSactHideOthers", ""},
        {"miShowAll", "cSactShowAll", ""},
        {"miQuit", "cSactQuit", ""},
        {"miFile", "cSmenuFile", ""},
        {"fileMenu", "cSmenuFile", ""},
        {"miAddLink", "cSactAdd", "cSAddLinkHint"},
        {"miClear", "cSactClear", "cSClearListHint"},
        {"miLoadBatch", "cSactLoadBatch", "cSLoadBatchHint"},
        {"miSaveBatch", "cSactSaveBatch", "cSSaveBatchHint"},
        {"miEdit", "cSmenuEdit", ""},
        {"editMenu", "cSmenuEdit", ""},
        {"miCut", "cSactCut", ""},
        {"miCopy", "cSactCopy", ""},
        {"miPaste", "cSactPaste", ""},
        {"miDelete", "cSactRemove", "cSRemoveHint"},
        {"miMoveUp", "cSactMoveUp", "cSMoveUpHint"},
        {"miMoveDown", "cSactMoveDown", "cSMoveDownHint"},
        {"miReset", "cSReset", ""},
        {"miAction", "cSmenuAction", ""},
        {"actionMenu", "cSmenuAction", ""},
        {"miDownloadAll", "cSactDownloadAll", "cSDownloadHint"},
        {"miStopDownloading", "cSactAbort", "cSAbortHint"},
        {"miPlayVideo", "cSactPlayVideo", ""},
        {"miAddLink2", "cSactAdd", "cSAddLinkHint"},
        {"miRemove2", "cSactRemove", "cSRemoveHint"},
        {"miSelectAll2", "cSactSelectAll", ""},
        {"miDeselectAll2", "cSactUnselectAll", ""},
        {"miMoveUp2", "cSactMoveUp", "cSMoveUpHint"},
        {"miMoveDown2", "cSactMoveDown", "cSMoveDownHint"},
        {"miReset2", "cSReset", ""},
        {"miOpenDestFolder", "cSactOpenDestFolder", ""},
        {"miCopyURLToClipboard", "cSactCopyURLToClipboard", ""},
        {"miOpenURLinBrowser", "cSactOpenURLinBrowser", ""},
        {"miPlayVideo2", "cSactPlayVideo", ""},
    };
    for (const auto& entry : kMenuTexts)
        SetMenuTitle(entry[0], entry[1], entry[2]);
    InitLanguage_Toolbar();
    // The grid is marked for display so the new header titles are drawn.
    ns::setNeedsDisplay(FGrid->GetObjectID(), 1);
}

// FCocoaToolbar is dereferenced, so PrepareToolbar must have run before this. Buttons missing from
// the toolbar are skipped.
void TReelwinkMainForm::InitLanguage_Toolbar()
{
    static constexpr const char* kToolbarTexts[][3] = {
        {"IdAdd", "cSactAdd", "cSAddLinkHint"},
        {"IdRemove", "cSactRemove", "cSRemoveHint"},
        {"IdDownload", "cSactDownloadAll", "cSDownloadHint"},
        {"IdAbort", "cSactAbort", "cSAbortHint"},
        {"IdOptions", "cSOptionsCaption", "cSOptionsHint"},
    };
    for (const auto& entry : kToolbarTexts)
        if (TCocoaToolbarButton* button = FCocoaToolbar->GetButtonByIdentifier(entry[0])) {
            // Names pass through RemoveAmpersand as menu titles do. Every entry has a hint key, so
            // each button present gets a tooltip.
            button->SetName(RemoveAmpersand(GetLangStr(entry[1])));
            button->SetToolTip(GetLangStr(entry[2]));
        }
}

}  // namespace reelwink
