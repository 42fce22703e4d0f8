#pragma once
// Alerts, the message box and the folder chooser.
//
// TCocoaAlert is the alert every message box and the log-in, error and update sheets are built
// on. It runs application-modal (ShowModal) or as a sheet on a window (BeginSheetModal, which
// returns at once). A caller that needs the answer before it goes on waits with
// WaitForSheetModal; the others set OnAlertEnd and return to the event loop. Buttons answer 1000,
// 1001, 1002 ... in the order they were added; ReturnCode is -1 until the alert has ended. Code
// may end a sheet itself with EndSheet(code) (the update sheet ends so when its download is
// done); OnAlertEnd then runs once with that code, as for a button.
//
// On GNUstep the alert presents a panel of its own: GNUstep's sheets block the caller in an
// application-modal loop, and its NSAlert cannot carry an accessory view. The panel is shown as a
// sheet through CocoaSheet.h, the mechanism every sheet of the program uses: it opens attached to
// its window without blocking, the window takes no mouse input while it is up, and a second sheet
// on a window that already shows one waits until the first has ended. EndSheet(Window(), code)
// of CocoaSheet.h ends the alert just like its own EndSheet. The Objective-C object stays an
// NSAlert subclass (class CocoaAlert) that holds the texts, the style and the icon, so both
// platforms read and write them the same way.
//
// Texts, buttons, the icon and the accessory view may change while the alert is up: the panel is
// laid out again at once, keeping its top edge, without flicker (a progress line may change many
// times a second). Texts wrap at spaces, and words wider than a line (addresses) are broken
// between characters, so the whole text shows; the panel grows with its text up to the height of
// the screen, beyond which the body scrolls.
//
// While an alert runs or is waited for, the run loop keeps running: timers fire and the calls
// that worker threads queue on the main dispatcher are served, so main-thread code can be
// entered again from inside the wait.
//
// Main thread only.

#include "cocoa/CocoaControls.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace reelwink {

// The kind of a message; it selects the alert's style.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Called when a sheet ends, with the alert as Sender and the code of the button that ended it.
using TOnAlertEnd = std::function<void(TOCLocal* Sender, int ReturnCode)>;

// The registered class of the alert: an NSAlert subclass with the sheet's end selector.
struct CocoaAlert : objc::IObjectiveC {
    static constexpr const char* ClassName = "CocoaAlert";
    static constexpr const char* SuperClassName = "NSAlert";
    virtual void alertDidEnd(id alert, NSInteger returnCode, void* contextInfo) = 0;
    static std::vector<objc::MethodSpec> Methods()
    {
        return {RW_OBJC_EXPORT(CocoaAlert, alertDidEnd, "alert, returnCode, contextInfo")};
    }
    static std::vector<std::string> Protocols() { return {"NSAlertDelegate"}; }
};

// A modal session of the shared application for one window, ended when the object goes.
class TNSModalSession {
public:
    explicit TNSModalSession(id Window);
    ~TNSModalSession();
    TNSModalSession(const TNSModalSession&) = delete;
    TNSModalSession& operator=(const TNSModalSession&) = delete;
    // Handles the events already waiting; NSRunContinuesResponse (-1002) while the session runs.
    NSInteger Run();

private:
    NSModalSession FSession;
};

class TCocoaAlert : public TNSAlert<CocoaAlert> {
public:
    TCocoaAlert();
    ~TCocoaAlert() override;

    // Appends a button; the first one added is the default button (Return), one titled "Cancel"
    // answers Escape. Answers the new NSButton.
    id AddButton(const std::string& Title);
    // Shows View under the texts. The alert keeps its own reference to the view.
    void SetAccessoryView(id View);
    // Escape presses Button (one that AddButton answered), whatever its title: the button that
    // cancels. The first button keeps Return.
    void SetCancelButton(id Button);
    // Makes the image in the file the alert's icon; a missing file changes nothing.
    void SetImage(const std::string& Filename);

    // Runs the alert application-modal; stores and answers the code of the pressed button
    // (-1 when the alert's window was closed without a button).
    virtual int ShowModal();
    // Opens the alert as a sheet on Window and returns at once; ReturnCode is -1 until it ends.
    virtual void BeginSheetModal(id Window);
    // Waits, serving events, timers and the main dispatcher, until the sheet opened by
    // BeginSheetModal has ended; returns at once when it already has. A sheet whose window was
    // closed without a button leaves ReturnCode at -1.
    void WaitForSheetModal();
    // Ends the sheet from code as if a button answering ReturnCode had been pressed: the panel
    // goes, OnAlertEnd runs once with ReturnCode, the next sheet waiting on the window shows.
    // False when the alert is no open sheet.
    bool EndSheet(int ReturnCode);
    // The end of a sheet: stores the code, orders the alert's window out, calls OnAlertEnd.
    void alertDidEnd(id alert, NSInteger returnCode, void* contextInfo) override;

    // The bold heading (NSAlert's message text).
    std::string Title() const;
    void SetTitle(const std::string& Value);
    // The body under the heading (NSAlert's informative text).
    std::string MessageText() const;
    void SetMessageText(const std::string& Value);
    TMsgDlgType AlertType() const;
    // Sets the alert style of the kind and shows the kind's symbol (Img/Msg*.png of the
    // resources); a custom kind keeps the icon the alert has. A later SetImage wins.
    void SetAlertType(TMsgDlgType Value);
    int ReturnCode() const { return FReturnCode; }
    // The alert's own window.
    id Window() const;
    const TOnAlertEnd& OnAlertEnd() const { return FAlertEnd; }
    void SetOnAlertEnd(TOnAlertEnd Value) { FAlertEnd = std::move(Value); }

protected:
    int FReturnCode = -1;
    TOnAlertEnd FAlertEnd;

private:
#if !defined(__APPLE__)
    void ButtonPressed(int Code);
    // The sheet ended (through CocoaSheet.h): what alertDidEnd does.
    void SheetEnded(int ReturnCode, void* contextInfo);
    // Lays the panel out again when it is up (else at the next showing).
    void Changed();
    void LayOut();
    // Sets the panel's content size; a panel on screen keeps its top edge and its centre.
    void Resize(double Width, double Height);

    id FPanel = nullptr;
    std::vector<std::unique_ptr<TCocoaButton>> FButtons;
    std::unique_ptr<TCocoaLabel> FHeading, FBody;
    std::unique_ptr<TCocoaImage> FIcon;
    // The body's place when it is taller than the screen allows: a scroll view whose document
    // view holds the body.
    std::unique_ptr<TCocoaScrollView> FBodyScroll;
    id FBodyDocument = nullptr;  // owned by the scroll view
    id FAccessory = nullptr;
    bool FLaidOut = false;
    bool FLayingOut = false;
    bool FModal = false;
#endif
};

// The style written for a kind, and the kind read back from a style (see the table in
// CocoaAlert.cpp): mtConfirmation and mtCustom write the informational style and read back as
// mtInformation.
NSUInteger AlertStyleOf(TMsgDlgType Kind);
TMsgDlgType MsgDlgTypeOfStyle(NSUInteger Style);

// The button kinds of the message box, one bit each.
enum TDlgButton { dbYes, dbNo, dbOK, dbCancel, dbAbort, dbRetry, dbIgnore, dbAll, dbNoToAll, dbYesToAll, dbHelp };

// A set of button kinds (16 bits; bits 11 to 15 name no kind and show nothing).
class TDlgButtons {
public:
    constexpr TDlgButtons() = default;
    constexpr TDlgButtons(std::initializer_list<TDlgButton> kinds)
    {
        for (TDlgButton k : kinds)
            FBits = static_cast<uint16_t>(FBits | (1u << k));
    }
    static constexpr TDlgButtons FromBits(uint16_t bits)
    {
        TDlgButtons b;
        b.FBits = bits;
        return b;
    }
    constexpr uint16_t Bits() const { return FBits; }
    constexpr bool Contains(TDlgButton kind) const { return (FBits >> kind) & 1u; }
    constexpr bool operator==(const TDlgButtons&) const = default;

private:
    uint16_t FBits = 0;
};

// The fixed English caption of a kind and the result MessageDlgKX answers for it.
const char* DlgButtonCaption(TDlgButton Kind);
int DlgButtonResult(TDlgButton Kind);

// The buttons a set shows, in bit order, and the results of the first three (0 where none).
struct TDlgButtonLayout {
    std::vector<std::string> Captions;
    int Slots[3] = {0, 0, 0};
};
TDlgButtonLayout LayoutDlgButtons(TDlgButtons Buttons);
// The result for the code that ended the alert: slot 1 for 1000, 2 for 1001, 3 for 1002, else 0.
int DlgResultOfCode(const TDlgButtonLayout& Layout, int Code);

// The message box built on a given alert: texts, kind and buttons, then a sheet on Window that is
// waited for, or an application-modal run when Window is nil. Answers the pressed button's
// result, or 0. MessageDlgKX calls it with a fresh alert, released before it returns.
int ShowMessageDlg(TCocoaAlert& Alert, id Window, const std::string& Msg, const std::string& Title,
                   TMsgDlgType DlgType, TDlgButtons Buttons);
int MessageDlgKX(id Window, const std::string& Msg, const std::string& Title, TMsgDlgType DlgType,
                 TDlgButtons Buttons);

// A folder chooser (an open panel for one folder, which may create folders) titled Caption that
// opens at Directory. On confirmation Directory becomes the chosen folder and the result is true;
// otherwise Directory is left as it was.
bool SelectDirectory(const std::string& Caption, std::string& Directory);

}  // namespace reelwink
