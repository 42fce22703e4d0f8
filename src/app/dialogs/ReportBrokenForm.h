#pragma once
// The broken-site report window (TReportBrokenForm): the user's e-mail address, the item's address
// and error (not editable), more information, Send and Cancel. Cancel is the default button, so
// Return never sends by accident; in the box for more information, which is seven lines tall and
// whose line breaks the report carries, Return starts a new line instead. The e-mail check, the request and the messages are the model's
// (TBrokenSiteReport); with no report server configured the status line says so and Send stays
// disabled.
//
// The object is the window itself (registered class IReportBrokenForm, an NSWindow). Who calls
// it: the error sheet, on its report button; it lives in the main window's TDialogKeeper until
// OnClosed (Cancel, a successful send, or the close box). Main thread only; the settings store is
// not owned.

#include "app/core/BrokenSiteReport.h"
#include "app/dialogs/DialogKit.h"
#include "cocoa/CocoaControls.h"

#include <functional>
#include <memory>

namespace reelwink {

struct IReportBrokenForm : dlg::IDialogWindow {
    static constexpr const char* ClassName = "IReportBrokenForm";
    static constexpr const char* SuperClassName = "NSWindow";
    // The close box: the window tells its end like Cancel does.
    virtual void windowWillClose(id notification) = 0;
    // Return in the box for more information starts a new line there.
    virtual BOOL performKeyEquivalent(id Event) = 0;
    static std::vector<objc::MethodSpec> Methods()
    {
        return {RW_OBJC_EXPORT(IReportBrokenForm, windowWillClose, "notification"),
                RW_OBJC_EXPORT(IReportBrokenForm, performKeyEquivalent, "Event"), NeverMainWindow()};
    }
    static std::vector<std::string> Protocols() { return {}; }
};

class TReportBrokenForm : public TNSWindow<IReportBrokenForm>, public IBrokenSiteReportView {
public:
    // The content's size; it is wider where a language's captions need it.
    static constexpr float kWidth = 400, kHeight = 400;

    TReportBrokenForm(const TErrorSheetInfo& Info, ISettingsStore& Settings);
    ~TReportBrokenForm() override;

    // Places the window over the given frame (origin X + Width / 2 - 225, Y + Height / 2 - 110)
    // and brings it to the front as the key window.
    void Show(double X, double Y, double Width, double Height);

    void btnSendClick(TOCLocal* Sender);
    void btnCancelClick(TOCLocal* Sender);
    void windowWillClose(id notification) override;
    BOOL performKeyEquivalent(id Event) override;

    id Window() const { return GetObjectID(); }
    TBrokenSiteReport& Report() { return FReport; }
    // The fields as Send would post them.
    TBrokenSiteReportFields Fields() const;
    std::function<void()> OnClosed;

    std::unique_ptr<TCocoaLabel> lEmail, lURL, lError, lInfo, lStatus;
    std::unique_ptr<TCocoaEdit> edtEmail, edtURL, memError, memInfo;
    std::unique_ptr<TCocoaButton> btnSend, btnCancel;

    // IBrokenSiteReportView
    void SetSendEnabled(bool Enabled) override;
    void SetCancelEnabled(bool Enabled) override;
    void SetStatus(const std::string& Text) override;
    void ShowNow() override;
    void ShowMessage(const TMessage& Message) override;
    void Close() override;

private:
    TErrorSheetInfo FInfo;
    TBrokenSiteReport FReport;
    bool FClosed = false;
};

}  // namespace reelwink
