// A view and dialogs that show nothing and answer every question with its default (OK, No,
// cancel). Front ends without a window derive from them and override what they show: the
// console tool prints the grid's changes; benchmarks use them as they are. Main thread only.
#pragma once

#include "app/core/CoreInterfaces.h"

namespace reelwink {

class TNullMainView : public IMainView
{
public:
    void SetRowCount(int) override {}
    void UpdateGrid(int, TGridColumn) override {}
    std::vector<int> Selection() const override { return {}; }
    int SelectedRow() const override { return -1; }
    void SetSelection(const std::vector<int>&) override {}
    void ScrollRowToVisible(int) override {}
    void SetLeftStatus(const std::string&) override {}
    void SetRightStatus(const std::string&) override {}
    void SetTitle(const std::string&) override {}
    void SetEnabled(TMainControl, bool) override {}
    void SetConvertChecked(bool) override {}
    void SetOutputFormats(const std::vector<std::string>&, int) override {}
    void SetConverterRow(TConvRow, const std::vector<std::string>&, int) override {}
    void SetOutputFolderText(const std::string&) override {}
    void LanguageChanged() override {}
    void SendToFirstResponder(const std::string&) override {}
};

class TNullDialogs : public IDialogs
{
public:
    TMsgAnswer MessageDlg(const TMessage& Message) override
    {
        return Message.Buttons == TMsgButtons::YesNo ? TMsgAnswer::No : TMsgAnswer::OK;
    }
    TLoginAnswer AskLogin(const std::string&, bool) override { return {}; }
    bool SelectDirectory(const std::string&, std::string&) override { return false; }
    bool OpenBatchDlg(const std::string&, std::string&, std::string&) override { return false; }
    bool SaveBatchDlg(const std::string&, std::string&, std::string&) override { return false; }
    void ShowErrorSheet(const TErrorSheetInfo&) override {}
    void ShowShutdownSheet() override {}
    void ShowAbout() override {}
    void ShowPreferences() override {}
    void ShowAddLinkSheet(const std::vector<std::string>&) override {}
    void StartCatalogueUpdate(bool) override {}
    void AddVirtualLinkGUI(const TAddLinkFields&) override {}
};

}  // namespace reelwink
