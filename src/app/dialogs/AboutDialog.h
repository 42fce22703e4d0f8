#pragma once
// The about window (TAboutDialog), built in code: the program's icon as its logo, the product
// name, "Version <bundle version>" and the company of the product information as its copyright
// line; titled "About <product>".
//
// Who calls it: the main window's About menu item creates one per use, keeps it in its
// TDialogKeeper and calls Show with its own frame; the window opens centred over it. OnClosed
// tells the owner the window was closed. Main thread only.

#include "app/dialogs/DialogKit.h"
#include "cocoa/CocoaControls.h"

#include <functional>
#include <memory>

namespace reelwink {

struct IAboutWindow : dlg::IDialogWindow {
    static constexpr const char* ClassName = "AboutWindow";
    static constexpr const char* SuperClassName = "NSWindow";
    virtual void windowWillClose(id notification) = 0;
    // Escape closes the window, as it closes the other dialogs.
    virtual BOOL performKeyEquivalent(id Event) = 0;
    static std::vector<objc::MethodSpec> Methods()
    {
        return {RW_OBJC_EXPORT(IAboutWindow, windowWillClose, "notification"), NeverMainWindow(),
                RW_OBJC_EXPORT(IAboutWindow, performKeyEquivalent, "Event")};
    }
    static std::vector<std::string> Protocols() { return {}; }
};

class TAboutDialog : public TNSWindow<IAboutWindow> {
public:
    static constexpr float kWidth = 340, kHeight = 230;

    TAboutDialog();
    ~TAboutDialog() override;

    // Fills the texts and shows the window centred over the frame (X, Y, Width, Height) as the
    // key window.
    void Show(double X, double Y, double Width, double Height);
    void InitLanguage();
    void windowWillClose(id notification) override;
    BOOL performKeyEquivalent(id Event) override;

    id Window() const { return GetObjectID(); }
    std::function<void()> OnClosed;

    std::unique_ptr<TCocoaImage> imgLogo;
    std::unique_ptr<TCocoaLabel> lblProduct, lblVersion, lblCopyright;

private:
    bool FClosed = false;
};

}  // namespace reelwink
