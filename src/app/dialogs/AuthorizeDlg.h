#pragma once
// The log-in sheet (TAuthorizeDlg): an alert on the main window whose body holds the site's name
// (not editable), the user name, the password (a secure field), a "remember" box and the red line
// "Invalid username or password", shown only after a rejected password. OK answers 1000, Cancel
// 1001.
//
// Who calls it: the main window's AskLogin, inside a download job's blocking call. It creates one,
// sets the site and the flag, begins the sheet and waits (WaitForSheetModal), reads the answer and
// frees it. Several jobs asking at once each wait in turn: the sheets queue on the window, one
// shown at a time. Main thread only.
//
//   TAuthorizeDlg dlg;
//   dlg.SetService(site); dlg.SetIsPasswordWrong(wrong);
//   dlg.BeginSheetModal(window); dlg.WaitForSheetModal();
//   TLoginAnswer a = dlg.Answer();

#include "app/core/CoreInterfaces.h"
#include "cocoa/CocoaAlert.h"

#include <memory>

namespace reelwink {

class TAuthorizeDlg {
public:
    // The body's width, and the height the rows are first laid out in.
    static constexpr float kBoxWidth = 300, kBoxHeight = 160;
    // The labels' and the fields' left edges (the fields stand at least kCaptionGap right of the
    // longest caption), and the space above the failure line.
    static constexpr float kLabelLeft = 0, kFieldLeft = 125, kInvalidGap = 6, kCaptionGap = 8;

    TAuthorizeDlg();
    ~TAuthorizeDlg();

    void SetService(const std::string& Value);
    void SetIsPasswordWrong(bool Value);
    // Opens the sheet on Window and puts the cursor in the user-name field; returns at once.
    void BeginSheetModal(id Window);
    void WaitForSheetModal();

    int ReturnCode() const { return FAlert->ReturnCode(); }
    std::string Username() const;
    std::string Password() const;
    // What the job gets: user name and password only when OK ended the sheet.
    TLoginAnswer Answer() const;

    TCocoaAlert& Alert() { return *FAlert; }
    std::unique_ptr<TCocoaLabel> lWebsite, lLogin, lPassword, lInvalid;
    std::unique_ptr<TCocoaEdit> edtWebsite, edtLogin;
    std::unique_ptr<TCocoaSecureEdit> edtPassword;
    std::unique_ptr<TCocoaCheckBox> cbRemeber;
    std::unique_ptr<TCocoaBox> box;
    id btnOK = nullptr, btnCancel = nullptr;

private:
    void SetKeyViewLoop();
    // Sizes the body to the controls shown and moves them to its edges.
    void FitBody();

    std::unique_ptr<TCocoaAlert> FAlert;
    float FBoxWidth = kBoxWidth;  // wider for long captions
};

// The main window's log-in question (its AskLogin): one sheet on Window, waited for, read and
// freed. ReturnCode 1000 (OK) carries the user name and password; anything else cancels.
TLoginAnswer AskLoginSheet(id Window, const std::string& ServiceName, bool WrongPassword);

// The fixed failure line of the log-in sheet.
inline constexpr const char* kInvalidLogin = "Invalid username or password";

}  // namespace reelwink
