/*
 * Builds the broken-site report window and serves as the view of its TBrokenSiteReport model. The
 * constructor creates the window and its controls. It lays them out around a caption column sized
 * to the widest translated caption, fills the address and error from TErrorSheetInfo, and opens
 * the model last. The model then drives the window through SetSendEnabled, SetStatus, ShowMessage
 * and Close, and Send hands it Fields(). FClosed is shared by Close, windowWillClose and the
 * destructor, so OnClosed fires at most once.
 */
#include "app/dialogs/ReportBrokenForm.h"

#include "app/dialogs/DialogKit.h"
#include "cocoa/CocoaAlert.h"
#include "cocoa/Keyboard.h"
#include "cocoa/Tools.h"
#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace reelwink {

// The window is only allocated here; the body initialises it and adopts the id that init returns.
// FReport gets this object as its view, so FReport.Open() comes last, once every control the view
// methods touch exists.
TReportBrokenForm::TReportBrokenForm(const TErrorSheetInfo& Info, ISettingsStore& Settings)
    : TNSWindow<IReportBrokenForm>(TCreateMode::AllocOnly), FInfo(Info), FReport(*this, Settings)
{
    objc::AutoreleasePool pool;
    // This style mask is what styleMask later reports for this window.
    const NSUInteger style = ns::NSTitledWindowMask | ns::NSClosableWindowMask | dlg::NSMiniaturizableWindowMask |
                             dlg::NSTexturedBackgroundWindowMask | dlg::NSUnifiedTitleAndToolbarWindowMask;
    UpdateObjectID(ns::initWithContentRect_styleMask_backing_defer(Super(), NSMakeRect(0, 0, kWidth, kHeight), style,
                                                                   ns::NSBackingStoreBuffered, 0));
    id w = Window();
    dlg::InitDialogWindow(w, GetLangStr("cSReportBrokenWebsite"));
    // Being its own delegate routes the close box to windowWillClose; the destructor clears this
    // before the window goes.
    ns::setWindowDelegate(w, w);
    id content = ns::contentView(w);

    lEmail = std::make_unique<TCocoaLabel>();
    lURL = std::make_unique<TCocoaLabel>();
    lError = std::make_unique<TCocoaLabel>();
    lInfo = std::make_unique<TCocoaLabel>();
    lStatus = std::make_unique<TCocoaLabel>();
    edtEmail = std::make_unique<TCocoaEdit>();
    edtURL = std::make_unique<TCocoaEdit>();
    memError = std::make_unique<TCocoaEdit>();
    memInfo = std::make_unique<TCocoaEdit>();
    btnSend = std::make_unique<TCocoaButton>();
    btnCancel = std::make_unique<TCocoaButton>();

    // Captions on one line in a column as wide as the longest of the language (at least 110),
    // each level with its field's first line; the window grows by what the column needs.
    const float editHeight = 22, labelHeight = 17;
    // The order here must match fields below, since the layout loop pairs caption i with field i.
    const std::pair<TCocoaLabel*, const char*> captions[] = {{lEmail.get(), "cSYourEmail"},
                                                             {lURL.get(), "cSBrokenURL"},
                                                             {lError.get(), "cSErrorText"},
                                                             {lInfo.get(), "cSAdditionalInfo"}};
    // With short captions the column stays 110, giving fieldLeft 130 and width 400, equal to
    // kWidth. If the widest caption measures 130, the column becomes 134, fieldLeft 154 and width
    // 424.
    float column = 110;
    for (auto [caption, key] : captions) {
        caption->SetAutoSize(false);
        caption->SetText(RemoveAmpersand(GetLangStr(key)));
        column = std::max(column, TextWidth(caption->GetObjectID()) + 4);
    }
    const float fieldLeft = 10 + column + 10, width = fieldLeft + 250 + 20;
    ns::setContentSize(w, NSSize{width, kHeight});
    // Coordinates grow upward from the bottom, so each field is placed at top minus its height.
    float top = kHeight - 30;
    const std::pair<TCocoaEdit*, float> fields[] = {{edtEmail.get(), editHeight},
                                                     {edtURL.get(), editHeight},
                                                     {memError.get(), 3 * editHeight},
                                                     {memInfo.get(), 7 * editHeight}};
    for (size_t i = 0; i < std::size(fields); ++i) {
        auto [field, height] = fields[i];
        field->SetBounds(fieldLeft, top - height, 250, height);
        field->SetParent(content);
        // This centres a caption on its field's first line: floor((22 - 17) / 2) = 2, so it sits
        // at top - 20 even beside the 66- and 154-tall memos.
        const float captionY = top - editHeight + std::floor((editHeight - labelHeight) / 2);
        captions[i].first->SetBounds(10, captionY, column, labelHeight);
        captions[i].first->SetParent(content);
        top = field->Top() - 10;
    }
    for (TCocoaEdit* memo : {memError.get(), memInfo.get()})
        ns::setWraps(ns::cell(memo->Super()), 1);

    btnCancel->SetCaption(RemoveAmpersand(GetLangStr("cSbtnCancel")));
    // Cancel sits 10 from the right edge and Send 5 to its left, both 96 wide at y 5. The
    // right/bottom anchors keep them in the corner when SetStatus makes the window taller.
    btnCancel->SetBounds(width - 96 - 10, 5, 96, btnCancel->Height());
    btnSend->SetCaption(RemoveAmpersand(GetLangStr("cSSend")));
    btnSend->SetBounds(btnCancel->Left() - 96 - 5, 5, 96, btnSend->Height());
    for (TCocoaButton* b : {btnSend.get(), btnCancel.get()}) {
        b->SetAnchors({akRight, akBottom});
        b->SetParent(content);
    }
    btnSend->SetOnAction([this](TOCLocal* s) { btnSendClick(s); });
    btnCancel->SetOnAction([this](TOCLocal* s) { btnCancelClick(s); });
    // Left of the buttons, on up to two lines.
    lStatus->SetAutoSize(false);
    ns::setWraps(ns::cell(lStatus->Super()), 1);
    // The status label ends 5 left of Send and is 32 tall, room for two wrapped lines.
    lStatus->SetBounds(5, 5, btnSend->Left() - 10, 32);
    lStatus->SetParent(content);

    edtURL->SetText(ReportedAddress(Info.URL));
    memError->SetText(Info.Error);
    // The address and the error are shown, not edited: greyed with their captions.
    for (TCocoaEdit* locked : {edtURL.get(), memError.get()})
        locked->SetEnabled(false);
    for (TCocoaLabel* caption : {lURL.get(), lError.get()})
        caption->SetEnabled(false);
    // Cancel takes both Return and Escape; only performKeyEquivalent diverts Return while the
    // information box is being edited.
    dlg::SetDefaultButton(w, btnCancel->GetObjectID());
    MakeEscapeButton(btnCancel->GetObjectID());
    // This runs after every control is added, so Tab order follows the final layout.
    ns::recalculateKeyViewLoop(w);
    FReport.Open();
}

// The delegate is cleared and FClosed is set before orderOut, so hiding here never calls OnClosed.
// Controls are freed before the window itself is detached and autoreleased.
TReportBrokenForm::~TReportBrokenForm()
{
    NoThrowInDestructor([&] {
        objc::AutoreleasePool pool;
        ns::setWindowDelegate(Window(), nullptr);
        FClosed = true;
        ns::orderOut(Window(), nullptr);
        for (auto* p : {&lEmail, &lURL, &lError, &lInfo, &lStatus})
            p->reset();
        for (auto* p : {&edtEmail, &edtURL, &memError, &memInfo})
            p->reset();
        btnSend.reset();
        btnCancel.reset();
        ns::autorelease(DetachForRelease());
    });
}

// Only plain Return counts; Shift is not in the mask, so Shift-Return also inserts a line break.
// When memInfo's field editor has focus, the newline goes into the text and 1 stops the default
// button. Any other key goes to NSWindow's own handling.
BOOL TReportBrokenForm::performKeyEquivalent(id Event)
{
    // The window's default button would take Return before the box's editor sees it.
    const NSUInteger modifiers = ns::NSCommandKeyMask | ns::NSAlternateKeyMask | ns::NSControlKeyMask;
    if (ns::eventType(Event) == ns::NSKeyDown && !(ns::modifierFlags(Event) & modifiers) &&
        objc::FromNSSTR(ns::charactersIgnoringModifiers(Event)) == kReturnKey) {
        id editor = ns::currentEditor(memInfo->GetObjectID());
        if (editor && editor == ns::firstResponder(Window())) {
            objc::Send<void>(editor, objc::Selector("insertNewlineIgnoringFieldEditor:"), static_cast<id>(nullptr));
            return 1;
        }
    }
    return ns::windowPerformKeyEquivalent(Super(), Event);
}

void TReportBrokenForm::Show(double X, double Y, double Width, double Height)
{
    // For a frame at (100, 100) sized 800 x 600, the origin becomes (475, 290).
    ns::setFrameOrigin(Window(), NSPoint{X + Width / 2 - 225, Y + Height / 2 - 110});
    ns::makeKeyAndOrderFront(Window(), nullptr);
}

// The address and error come from the disabled fields, so they carry what the constructor set.
// Format, settings and folder come from the error sheet's info.
TBrokenSiteReportFields TReportBrokenForm::Fields() const
{
    TBrokenSiteReportFields f;
    f.URL = edtURL->Text();
    f.Info = memInfo->Text();
    f.Email = edtEmail->Text();
    f.Error = memError->Text();
    f.Format = FInfo.OutputFormat;
    f.Settings = FInfo.OutputSettings;
    f.Folder = FInfo.OutputFolder;
    f.Version = dlg::BundleVersion();
    return f;
}

// Send neither closes nor checks anything here; the model receives the fields and answers through
// the view methods.
void TReportBrokenForm::btnSendClick(TOCLocal*) { FReport.Send(Fields()); }

// This goes through Close so that OnClosed runs just as for the close box.
void TReportBrokenForm::btnCancelClick(TOCLocal*) { Close(); }

// Reached from the close box or from Close. The FClosed guard keeps OnClosed to one call.
void TReportBrokenForm::windowWillClose(id)
{
    if (FClosed)
        return;
    FClosed = true;
    if (OnClosed)
        OnClosed();
}

void TReportBrokenForm::SetSendEnabled(bool Enabled) { btnSend->SetEnabled(Enabled); }

void TReportBrokenForm::SetCancelEnabled(bool Enabled) { btnCancel->SetEnabled(Enabled); }

void TReportBrokenForm::SetStatus(const std::string& Text)
{
    lStatus->SetText(Text);
    // The whole text is shown: a longer one makes the window taller at the bottom; the fields
    // keep their place under the title, the buttons theirs at the bottom.
    const double grow = dlg::TextHeight(lStatus->GetObjectID()) - lStatus->Height();
    if (grow <= 0)
        return;
    id w = Window();
    NSRect frame = ns::windowFrame(w);
    frame.size.height += grow;
    frame.origin.y -= grow;
    ns::setFrame_display(w, frame, 1);
    lStatus->SetBounds(5, 5, lStatus->Width(), static_cast<float>(ns::frame(lStatus->GetObjectID()).size.height + grow));
}

void TReportBrokenForm::ShowNow() { RedrawWindows(); }

void TReportBrokenForm::ShowMessage(const TMessage& Message)
{
    // This is a modal box with one OK button; its kind comes from Message.Kind.
    MessageDlgKX(Window(), Message.Text, Message.Title, dlg::DlgTypeOf(Message.Kind), {dbOK});
}

void TReportBrokenForm::Close()
{
    if (FClosed)
        return;
    // orderOut does not post the will-close notification, so windowWillClose is called directly to
    // run the same end as the close box.
    ns::orderOut(Window(), nullptr);
    windowWillClose(nullptr);
}

}  // namespace reelwink
