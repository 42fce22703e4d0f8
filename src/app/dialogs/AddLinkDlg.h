#pragma once
// The add-link sheet (TAddLinkDlg): a field for the page address, recognised against the catalogue
// on every edit (OK is enabled only for a known site), the list of supported sites with the example
// address it shows, and, behind "More", the title and format rows; "Less" hides them again. The
// sheet grows and shrinks by 75 points keeping its top edge.
//
// Recognition, the site list, the clipboard rule and the fields handed on are the model's
// (TAddLinkModel); this class only shows them.
//
// Who calls it: the main window's ShowAddLinkSheet creates one per use with the clipboard's text
// and the preset formats, sets OnOKClick (to the core's AddFormOKClicked), begins it as a sheet on
// itself and keeps it in its TDialogKeeper until OnClosed. Main thread only.

#include "app/core/AddLinkModel.h"
#include "cocoa/CocoaControls.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace reelwink {

class TAddLinkDlg {
public:
    static constexpr float kWidth = 655, kHeight = 111, kExpand = 75;

    TAddLinkDlg(const std::string& ClipboardText, const std::vector<std::string>& Formats);
    ~TAddLinkDlg();

    // Shows the sheet on Window; returns at once.
    void BeginSheetOn(id Window);

    void edtLinkChange(TOCLocal* Sender);
    void cbServicesChange(TOCLocal* Sender);
    void btnMoreClick(TOCLocal* Sender);
    void cbSetTitleChange(TOCLocal* Sender);
    void cbSetFormatChange(TOCLocal* Sender);
    void btnOKClick(TOCLocal* Sender);
    void btnCancelClick(TOCLocal* Sender);

    id Window() const { return FWindow; }
    bool Expanded() const { return FExpanded; }
    TAddLinkModel& Model() { return *FModel; }
    // The fields as OK hands them on.
    TAddLinkFields Fields() const;

    // Raised by OK, after the sheet has ended, with the sheet's fields.
    std::function<void(const TAddLinkFields& Fields)> OnOKClick;
    // Raised once the sheet has ended (OK or Cancel); the owner may release the sheet afterwards.
    std::function<void()> OnClosed;

    std::unique_ptr<TCocoaLabel> lPaste, stStatus;
    std::unique_ptr<TCocoaEdit> edtLink, edtTitle;
    std::unique_ptr<TCocoaComboBox> cbServices, edtFormat;
    std::unique_ptr<TCocoaButton> btnMore, btnOK, btnCancel;
    std::unique_ptr<TCocoaCheckBox> cbSetTitle, cbSetFormat;

private:
    void InitLanguage();
    void ShowStatus();
    void PlaceExpandedRows();

    id FWindow = nullptr;
    std::unique_ptr<TAddLinkModel> FModel;
    bool FExpanded = false;
};

}  // namespace reelwink
