#pragma once
// The model of the broken-site report window (TReportBrokenForm): the e-mail check, the
// request body and the POST to the report endpoint.
//
// The endpoint is the "ReportServer" setting, a base address (see ServerAddress.h) to which
// "/reelwink/report_broken_website.php" is appended. With the setting empty the window opens
// with Send disabled and its status line saying that reports are not configured; a refused
// setting likewise, with the reason. The body has the nine fields of the report, each value
// percent-encoded, "Windows" being "Linux". The request goes through the HTTP downloader, on
// the main thread, and gives up after 30 s; the answer's text is not looked at.
//
// Who calls it: the report window (TReportBrokenForm) creates one model per window, calls
// Open once its controls exist, Send from its Send button. Everything on the main thread.
// The view is not owned and must outlive the model.
//
//   TBrokenSiteReport report(window, settings);
//   report.Open();                                  // Send enabled or the status line set
//   Send button: report.Send(fieldsFromTheWindow);  // messages, buttons and close via the view

#include "app/core/CoreInterfaces.h"

#include <string>

namespace reelwink {

inline constexpr const char* kReportPath = "/reelwink/report_broken_website.php";

// What the report window shows and does. Message boxes are sheets on the report window.
class IBrokenSiteReportView
{
public:
    virtual ~IBrokenSiteReportView() = default;
    // Send and Cancel enabled or disabled (Send stays disabled while reports cannot be sent).
    virtual void SetSendEnabled(bool Enabled) = 0;
    virtual void SetCancelEnabled(bool Enabled) = 0;
    // The status line at the bottom left (empty: nothing).
    virtual void SetStatus(const std::string& Text) = 0;
    // Draws what was set so far at once: the request that follows holds the main thread, and
    // nothing is drawn until it has ended.
    virtual void ShowNow() = 0;
    // A message box on the report window; waits for OK.
    virtual void ShowMessage(const TMessage& Message) = 0;
    // Close the report window (after a successful send).
    virtual void Close() = 0;
};

// The fields of one report, in the order they are sent.
struct TBrokenSiteReportFields
{
    std::string URL;       // the item's address
    std::string Info;      // the user's additional information
    std::string Email;     // the user's e-mail address
    std::string Error;     // the item's error text
    std::string Format;    // the output format when the error sheet opened
    std::string Settings;  // the ten CR LF lines of the main window's settings
    std::string Folder;    // the output folder
    std::string Version;   // the program's version
};

// "URL=..&INFO=..&EMAIL=..&ERROR=..&Format=..&Settings=..&Folder=..&VER=..&Windows=Linux",
// every value percent-encoded as a form field (application/x-www-form-urlencoded). The
// address goes as ReportedAddress gives it.
std::string BuildReportBody(const TBrokenSiteReportFields& Fields);

// The item's address as the report window shows it and the report sends it: without the user
// name and password of its authority ("http://eve:secret@host/page" -> "http://host/page").
std::string ReportedAddress(const std::string& URL);

// Form encoding of one value: letters, digits and "-._~" stay, every other byte becomes %HH.
std::string FormEncode(const std::string& Value);

// True when the first "@" stands at the second character or later.
bool ValidateEmail(const std::string& Email);

class TBrokenSiteReport
{
public:
    TBrokenSiteReport(IBrokenSiteReportView& View, ISettingsStore& Settings);

    // Reads the "ReportServer" setting and sets the window's start state: Send enabled, or
    // disabled with the status line telling why reports cannot be sent.
    void Open();
    // True when Open found a usable endpoint.
    bool CanSend() const { return !FEndpoint.empty(); }
    // The report's address ("" when reports cannot be sent).
    const std::string& Endpoint() const { return FEndpoint; }
    // The request's time limit (tests shorten it).
    long TimeoutMs = 30000;

    // The Send button. A bad e-mail address: "cSInvalidEmail" and nothing sent. Otherwise the
    // buttons are disabled, the status line says "cSSendingFeedback" and the report is posted;
    // success: "cSFeedbackSendOK", then the window closes; failure: "cSFeedbackSendFailed",
    // then the buttons come back and the status line empties. Returns whether it was sent.
    bool Send(const TBrokenSiteReportFields& Fields);

private:
    IBrokenSiteReportView& FView;
    ISettingsStore& FSettings;
    std::string FEndpoint;
};

}  // namespace reelwink
