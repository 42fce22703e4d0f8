/*
 * Builds the about window in code and fills it. The constructor creates the window, makes it its
 * own delegate and adds the logo and three labels to the content view. InitLanguage sets the texts
 * and only then places the labels, because their sizes follow the text. Show calls InitLanguage,
 * centres the window over a given frame and makes it key. Escape asks the window to close, and
 * FClosed lets windowWillClose raise OnClosed at most once, with the destructor setting it first.
 */
#include "app/dialogs/AboutDialog.h"

#include "app/core/CoreText.h"
#include "app/dialogs/DialogKit.h"
#include "app/dialogs/ListFileRules.h"
#include "cocoa/Keyboard.h"
#include "foundation/Types.h"

namespace reelwink {

namespace {
constexpr float kLogoSize = 64;

// A label centred on the window's width with its top Top points below the window's top edge.
void PlaceCentred(TCocoaLabel& Label, id Parent, float Top)
{
    // The label takes its text's size, and its width is capped at kWidth - 20 so at least 10
    // points stay free on each side; a 200-point text gets left = (340 - 200) / 2 = 70.
    ns::sizeToFit(Label.Super());
    NSRect f = ns::frame(Label.Super());
    float w = static_cast<float>(f.size.width), h = static_cast<float>(f.size.height);
    if (w > TAboutDialog::kWidth - 20)
        w = TAboutDialog::kWidth - 20;
    // Cocoa's y axis grows upward, so the top offset is turned into a bottom origin.
    Label.SetBounds((TAboutDialog::kWidth - w) / 2, TAboutDialog::kHeight - Top - h, w, h);
    if (Label.Parent() != Parent)
        Label.SetParent(Parent);
}
}  // namespace

TAboutDialog::TAboutDialog() : TNSWindow<IAboutWindow>(TCreateMode::AllocOnly)
{
    objc::AutoreleasePool pool;
    // The initialiser's result becomes the object this wrapper uses as its window.
    UpdateObjectID(ns::initWithContentRect_styleMask_backing_defer(
        Super(), NSMakeRect(0, 0, kWidth, kHeight),
        ns::NSTitledWindowMask | ns::NSClosableWindowMask | dlg::NSMiniaturizableWindowMask,  // Hide takes it along
        ns::NSBackingStoreBuffered, 1));
    id w = Window();
    dlg::InitDialogWindow(w, "");
    // Being its own delegate routes windowWillClose to this class.
    ns::setWindowDelegate(w, w);
    id content = ns::contentView(w);

    imgLogo = std::make_unique<TCocoaImage>();
    lblProduct = std::make_unique<TCocoaLabel>();
    lblVersion = std::make_unique<TCocoaLabel>();
    lblCopyright = std::make_unique<TCocoaLabel>();

    // The logo is centred 20 points below the top: x = (340 - 64) / 2 = 138, y = 230 - 20 - 64 =
    // 146.
    imgLogo->SetBounds((kWidth - kLogoSize) / 2, kHeight - 20 - kLogoSize, kLogoSize, kLogoSize);
    imgLogo->SetParent(content);
    if (id icon = ns::applicationIconImage(ns::sharedApplication()))
        ns::setImageViewImage(imgLogo->Super(), icon);
    id bold = ns::boldSystemFontOfSize(16);
    ns::setFont(lblProduct->Super(), bold);
    for (TCocoaLabel* l : {lblProduct.get(), lblVersion.get(), lblCopyright.get()})
        l->SetParent(content);
}

TAboutDialog::~TAboutDialog()
{
    NoThrowInDestructor([&] {
        objc::AutoreleasePool pool;
        // Set before the delegate is cleared, so no close notification reaches OnClosed during
        // teardown.
        FClosed = true;
        ns::setWindowDelegate(Window(), nullptr);
        ns::orderOut(Window(), nullptr);
        imgLogo.reset();
        lblProduct.reset();
        lblVersion.reset();
        lblCopyright.reset();
        ns::autorelease(DetachForRelease());
    });
}

void TAboutDialog::InitLanguage()
{
    objc::AutoreleasePool pool;
    const std::string product = Options()->ProductName;
    ns::setWindowTitle(Window(), objc::NSSTR(AboutTitle(product)));
    lblProduct->SetText(product);
    lblVersion->SetText(LangFormat("cSVersion", {dlg::BundleVersion()}));
    lblCopyright->SetText(Options()->CompanyName);
    id content = ns::contentView(Window());
    // 20 points of margin, the 64-point logo and a 16-point gap put the product name 100 points
    // below the top.
    PlaceCentred(*lblProduct, content, 20 + kLogoSize + 16);
    // The version sits 10 points under the product name, whose height is known once it has been
    // placed.
    PlaceCentred(*lblVersion, content, lblProduct->Height() + 20 + kLogoSize + 16 + 10);
    PlaceCentred(*lblCopyright, content, kHeight - 20 - lblCopyright->Height());
}

void TAboutDialog::Show(double X, double Y, double Width, double Height)
{
    InitLanguage();
    NSRect f = ns::windowFrame(Window());
    // The window is centred on the given frame: a 340-wide window over X = 0, Width = 1000 gets x
    // = 330.
    ns::setFrameOrigin(Window(), NSPoint{X + (Width - f.size.width) / 2, Y + (Height - f.size.height) / 2});
    ns::makeKeyAndOrderFront(Window(), nullptr);
}

BOOL TAboutDialog::performKeyEquivalent(id Event)
{
    if (IsEscapeKey(Event)) {
        ns::performClose(Window(), nullptr);
        // Returning 1 tells Cocoa the key was handled.
        return 1;
    }
    return ns::windowPerformKeyEquivalent(Super(), Event);
}

void TAboutDialog::windowWillClose(id)
{
    // A second close notification is ignored, so OnClosed fires once.
    if (FClosed)
        return;
    FClosed = true;
    if (OnClosed)
        OnClosed();
}

}  // namespace reelwink
