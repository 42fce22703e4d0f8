#pragma once
// What the dialogs' windows share: the few Cocoa messages only they send, and small helpers for
// windows built in code (a window of a registered class, labels centred on a width, the default
// button, a run-loop timer on a C++ function).
//
// The messages are declared like those of platform/objc/AppKit.h, which holds those the main
// window sends too; these are in a namespace of their own.
//
// Main thread only.

#include "app/core/CoreInterfaces.h"
#include "cocoa/CocoaAlert.h"
#include "cocoa/CocoaControls.h"
#include "cocoa/Keyboard.h"
#include "platform/objc/AppKit.h"

#include <functional>
#include <string>

namespace reelwink::dlg {
using objc::ObjcClassMessage;
using objc::ObjcMessage;

inline const ObjcClassMessage<id(id, double)> fontWithName_size{"NSFont", "fontWithName:size:"};
inline const ObjcMessage<void(BOOL)> setAcceptsMouseMovedEvents{"NSWindow", "setAcceptsMouseMovedEvents:"};
inline const ObjcMessage<void(BOOL)> setHasShadow{"NSWindow", "setHasShadow:"};
inline const ObjcMessage<id()> font{"NSControl", "font"};
inline const ObjcMessage<id()> fontName{"NSFont", "fontName"};
inline const ObjcMessage<double()> pointSize{"NSFont", "pointSize"};
inline const ObjcClassMessage<id()> savePanel{"NSSavePanel", "savePanel"};
inline const ObjcMessage<void(BOOL)> setExtensionHidden{"NSSavePanel", "setExtensionHidden:"};
inline const ObjcMessage<void(BOOL)> setAllowsOtherFileTypes{"NSSavePanel", "setAllowsOtherFileTypes:"};
inline const ObjcMessage<void(id)> setAllowedFileTypes{"NSSavePanel", "setAllowedFileTypes:"};
inline const ObjcMessage<void(id)> setPanelAccessoryView{"NSSavePanel", "setAccessoryView:"};
inline const ObjcMessage<id()> attributedStringValue{"NSControl", "attributedStringValue"};
inline const ObjcMessage<NSRect(NSSize, NSInteger)> boundingRectWithSize_options{"NSAttributedString",
                                                                                  "boundingRectWithSize:options:"};

inline constexpr NSUInteger NSMiniaturizableWindowMask = 4;
inline constexpr NSUInteger NSTexturedBackgroundWindowMask = 0x100;
inline constexpr NSUInteger NSUnifiedTitleAndToolbarWindowMask = 0x1000;

// The settings every window of the dialogs built in code shares: mouse-moved events, a shadow,
// optimised drawing, a key-view loop it recalculates itself, kept when closed; and its title.
void InitDialogWindow(id Window, const std::string& Title);

// The alert kind of a message of the core.
TMsgDlgType DlgTypeOf(TMsgKind Kind);

// Makes Button the window's default button: Return presses it.
void SetDefaultButton(id Window, id Button);

// Sizes each label to its text and centres it on a width: x = (Width - label width) / 2, its
// top and height kept.
void CentreLabel(TNSTextField<CocoaLabel>& Label, float Width);

// The height a wrapping label needs to show all of its text at its present width.
double TextHeight(id Label);

// The title of a window, as UTF-8.
std::string WindowTitle(id Window);

// The program's version as the main bundle's property list names it ("" when it names none).
std::string BundleVersion();

// The base of the interfaces of the dialogs' own windows (about, preferences, report, shutdown):
// such a window never becomes the main window. With the menu inside the windows, GNUstep gives the
// application's menu to every window that can, and a dialog carries none. Each interface lists
// NeverMainWindow() among its methods.
struct IDialogWindow : objc::IObjectiveC {
    virtual BOOL canBecomeMainWindow() { return 0; }
    static objc::MethodSpec NeverMainWindow() { return RW_OBJC_EXPORT(IDialogWindow, canBecomeMainWindow, ""); }
};

// A repeating run-loop timer that calls a C++ function, in the default and modal-panel modes
// (so it keeps firing while a message box waits); stopped when the object goes or by Stop.
struct IDialogTimer : objc::IObjectiveC {
    static constexpr const char* ClassName = "RWDialogTimer";
    static constexpr const char* SuperClassName = "NSObject";
    virtual void timerFire(id timer) = 0;
    static std::vector<objc::MethodSpec> Methods() { return {RW_OBJC_EXPORT(IDialogTimer, timerFire, "timer")}; }
    static std::vector<std::string> Protocols() { return {}; }
};

class TDialogTimer : public TNSObject<IDialogTimer> {
public:
    TDialogTimer(double Interval, std::function<void()> OnTimer);
    ~TDialogTimer() override;
    void Stop();
    bool Running() const { return FTimer != nullptr; }
    void timerFire(id timer) override;

private:
    std::function<void()> FOnTimer;
    id FTimer = nullptr;
};

}  // namespace reelwink::dlg


