// The log-in sheet on a real window: texts, the site's name not editable, the red failure line
// only after a wrong password, a secure password field, typing and Tab through the fields, the
// answers of OK (1000) and Cancel (1001), and two questions at once shown one after the other.
#include "app/dialogs/AuthorizeDlg.h"
#include "app/dialogs/DialogKit.h"

#include "cocoa/X11Windows.h"
#include "foundation/StringUtils.h"
#include "support/DialogFixture.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

class AuthorizeDlgTest : public DialogGuiTest {
protected:
    // Where the panel's window lies on the screen, as the X server has it: under a window
    // manager GNUstep counts a title bar into a sheet's frame that the sheet does not have.
    static bool PanelOnScreen(id Panel, int* X, int* Y, int* Width, int* Height)
    {
        const std::string text = ProgramOutput({"xwininfo", "-id", std::to_string(X11WindowOf(Panel))});
        auto value = [&](const std::string& label, int* to) {
            const size_t at = text.find(label);
            *to = at == std::string::npos ? 0 : std::atoi(text.c_str() + at + label.size());
            return at != std::string::npos;
        };
        return value("Absolute upper-left X:", X) && value("Absolute upper-left Y:", Y) && value("Width:", Width) &&
               value("Height:", Height);
    }
    // Opens the sheet for the test site on the main window; its panel, once shown (nil if it
    // did not show).
    id Open(TAuthorizeDlg& Dlg, bool WrongPassword)
    {
        Dlg.SetService("example-video.test");
        Dlg.SetIsPasswordWrong(WrongPassword);
        Dlg.BeginSheetModal(mainWindow.Window());
        id panel = Dlg.Alert().Window();
        return Until([&] { return ns::isVisible(panel) != 0; }) ? panel : nullptr;
    }
    // The view that has the keyboard in the sheet: the field being edited, not its field editor.
    static id KeyControl(TAuthorizeDlg& Dlg)
    {
        id responder = ns::firstResponder(Dlg.Alert().Window());
        for (id v : {Dlg.edtLogin->SelfAsView(), Dlg.edtPassword->SelfAsView()})
            if (responder == v || (responder && ns::isKindOfClass(responder, objc::ClassNamed("NSTextView")) &&
                                   ns::textDelegate(responder) == v))
                return v;
        return responder;
    }
};

TEST_F(AuthorizeDlgTest, TypedNameAndPasswordReachTheJobOnOK)
{
    TAuthorizeDlg dlg;
    id panel = Open(dlg, false);
    ASSERT_NE(panel, nullptr);

    EXPECT_EQ(dlg.Alert().Title(), GetLangStr("cSAutorizeCaption"));
    EXPECT_EQ(dlg.Alert().MessageText(), GetLangStr("cSAutorizeLabel"));
    EXPECT_EQ(objc::FromNSSTR(ns::title(dlg.btnOK)), "OK");
    EXPECT_EQ(objc::FromNSSTR(ns::title(dlg.btnCancel)), "Cancel");
    EXPECT_EQ(dlg.lWebsite->Text(), RemoveAmpersand(GetLangStr("cSAutorizeWebsite")));
    EXPECT_EQ(dlg.lLogin->Text(), RemoveAmpersand(GetLangStr("cSAutorizeUsername")));
    EXPECT_EQ(dlg.lPassword->Text(), RemoveAmpersand(GetLangStr("cSAutorizePassword")));
    EXPECT_EQ(dlg.cbRemeber->Caption(), RemoveAmpersand(GetLangStr("cSAutorizeRemember")));
    EXPECT_TRUE(dlg.cbRemeber->Checked());
    EXPECT_EQ(dlg.edtWebsite->Text(), "example-video.test");
    EXPECT_FALSE(dlg.edtWebsite->Enabled()) << "the site's name is shown, not edited";
    EXPECT_FALSE(dlg.lInvalid->Visible()) << "no failure line on a first request";
    EXPECT_TRUE(ns::isKindOfClass(dlg.edtPassword->GetObjectID(), objc::ClassNamed("NSSecureTextField")));
    // Tab order: user name, password, remember, OK, Cancel.
    EXPECT_EQ(dlg.edtLogin->NextKeyView(), dlg.edtPassword->SelfAsView());
    EXPECT_EQ(dlg.edtPassword->NextKeyView(), dlg.cbRemeber->SelfAsView());
    EXPECT_EQ(dlg.cbRemeber->NextKeyView(), dlg.btnOK);
    EXPECT_EQ(ns::nextKeyView(dlg.btnOK), dlg.btnCancel);
    // Every row stands inside the body, the labels left of their fields.
    for (TCocoaLabel* l : {dlg.lWebsite.get(), dlg.lLogin.get(), dlg.lPassword.get()}) {
        EXPECT_GE(l->Top(), 0);
        EXPECT_LT(ns::frame(l->Super()).origin.x + ns::frame(l->Super()).size.width, 130) << l->Text();
    }
    EXPECT_GT(dlg.cbRemeber->Top(), dlg.lInvalid->Top() + dlg.lInvalid->Height() - 1);

    ASSERT_TRUE(Until([&] { return KeyControl(dlg) == dlg.edtLogin->SelfAsView(); }, 5)) << "typing starts in the name";
    ASSERT_TRUE(TypeText("alice", [&] { return dlg.Username() == "alice"; }));
    ASSERT_TRUE(PressKey("Tab", [&] { return KeyControl(dlg) == dlg.edtPassword->SelfAsView(); }));
    ASSERT_TRUE(TypeText("s3cret", [&] { return dlg.Password() == "s3cret"; }));
    ASSERT_TRUE(Until([&] { return ShowsText(dlg.edtPassword->SelfAsView()); }, 5));
    CaptureWindow(panel, "dialog_login");

    ASSERT_TRUE(ClickView(dlg.btnOK, [&] { return !IsSheetOpen(panel); }));
    dlg.WaitForSheetModal();  // already ended: returns at once
    TLoginAnswer answer = dlg.Answer();
    EXPECT_EQ(answer.ReturnCode, 1000);
    EXPECT_EQ(answer.Username, "alice");
    EXPECT_EQ(answer.Password, "s3cret");
}

// The form lines up with the alert's heading, and the sheet ends with the form's last line shown:
// the space between the texts and the form and the space between the form and the buttons are
// alike, with and without the failure line, as the screen shows them.
TEST_F(AuthorizeDlgTest, TheFormLinesUpWithTheHeadingAndTheSheetEndsWithItsLastLine)
{
    for (bool wrong : {false, true}) {
        SCOPED_TRACE(wrong ? "after a wrong password" : "first request");
        TAuthorizeDlg dlg;
        id panel = Open(dlg, wrong);
        ASSERT_NE(panel, nullptr);
        std::vector<id> texts;
        FindViews(ns::contentView(panel), "NSTextField", texts);
        const auto heading = std::find_if(texts.begin(), texts.end(), [&](id t) {
            return objc::FromNSSTR(ns::stringValue(t)) == dlg.Alert().Title();
        });
        ASSERT_NE(heading, texts.end());
        int hx, hy, hw, hh, px, py, pw, ph;
        ScreenRectOfView(*heading, &hx, &hy, &hw, &hh);
        ASSERT_TRUE(PanelOnScreen(panel, &px, &py, &pw, &ph));
        // From a little left of the heading (right of the icon) to near the panel's edges: the
        // heading, the message, the form's rows and the buttons.
        const int left = hx - 12, top = py + 4;
        const size_t expected = wrong ? 8 : 7;
        // The focus ring around the field being edited fills the narrow gaps between the rows;
        // the rows are measured without it.
        ns::makeFirstResponder(panel, nullptr);
        ScreenImage picture;
        std::vector<InkRun> rows;
        ASSERT_TRUE(Until([&] {
            picture = CaptureScreen(left, top, px + pw - 8 - left, py + ph - 8 - top);
            rows = InkRuns(picture);
            return rows.size() == expected;
        }, 10)) << "lines: " << Describe(rows);
        CaptureWindow(panel, wrong ? "dialog_login_wrong_lines" : "dialog_login_lines");
        auto leftmost = [&](const InkRun& from, const InkRun& to) {
            const auto columns = InkRuns(picture.Crop(0, from.First, picture.Width, to.Last - from.First + 1), true);
            return columns.empty() ? -1 : columns.front().First;
        };
        const InkRun &body = rows[1], &firstRow = rows[2], &lastRow = rows[rows.size() - 2], &buttons = rows.back();
        EXPECT_NEAR(leftmost(firstRow, lastRow), leftmost(rows[0], rows[0]), 2)
            << "the form's left edge against the heading's";
        const int above = firstRow.First - body.Last - 1, below = buttons.First - lastRow.Last - 1;
        EXPECT_NEAR(below, above, 4) << "space above the form " << above << ", above the buttons " << below;
        const double red = picture.Crop(0, lastRow.First, picture.Width, lastRow.Last - lastRow.First + 1)
                               .ShareOf({220, 30, 30}, 90);
        EXPECT_EQ(red > 0.01, wrong) << "the form's last line is the failure line exactly after a wrong password";

        ASSERT_TRUE(PressKey("Escape", [&] { return !IsSheetOpen(panel); }));
    }
}

// In languages whose captions are longer than the layout's column, each caption's text ends
// clear of its field on the screen, farther than the field's focus ring reaches.
TEST_F(AuthorizeDlgTest, EachCaptionEndsClearOfItsFieldInEveryLanguage)
{
    for (const char* language : {"English", "Polish", "Greek"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(InitializeLanguage(language));
        TAuthorizeDlg dlg;
        id panel = Open(dlg, false);
        ASSERT_NE(panel, nullptr);
        ns::makeFirstResponder(panel, nullptr);  // no focus ring over the gap
        const std::pair<TCocoaLabel*, id> rows[] = {{dlg.lWebsite.get(), dlg.edtWebsite->SelfAsView()},
                                                    {dlg.lLogin.get(), dlg.edtLogin->SelfAsView()},
                                                    {dlg.lPassword.get(), dlg.edtPassword->SelfAsView()}};
        for (auto [caption, field] : rows) {
            SCOPED_TRACE(caption->Text());
            int lx, ly, lw, lh, fx, fy, fw, fh;
            ScreenRectOfView(caption->SelfAsView(), &lx, &ly, &lw, &lh);
            ScreenRectOfView(field, &fx, &fy, &fw, &fh);
            TextInk ink;
            ASSERT_TRUE(Until([&] {
                ink = InkOf(CaptureScreen(lx, ly, std::max(lw, fx - lx), lh));
                return ink.Found();
            }, 5)) << "the caption is drawn";
            EXPECT_GE(fx - (lx + ink.Right), 8) << "the caption's text comes within a focus ring of its field";
        }
        CaptureWindow(panel, std::string("dialog_login_") + language);
        ASSERT_TRUE(PressKey("Escape", [&] { return !IsSheetOpen(panel); }));
    }
    ASSERT_TRUE(InitializeLanguage("English"));
}

TEST_F(AuthorizeDlgTest, AfterAWrongPasswordTheRedLineShowsAndCancelHandsBackNothing)
{
    TAuthorizeDlg dlg;
    id panel = Open(dlg, true);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(dlg.lInvalid->Visible());
    EXPECT_EQ(dlg.lInvalid->Text(), "Invalid username or password");
    ASSERT_TRUE(Until([&] { return CaptureView(dlg.lInvalid->SelfAsView()).ShareOf({220, 30, 30}, 90) > 0.01; }, 5))
        << "the failure line is red";
    CaptureWindow(panel, "dialog_login_wrong");

    ASSERT_TRUE(TypeText("bob", [&] { return dlg.Username() == "bob"; }));
    ASSERT_TRUE(ClickView(dlg.btnCancel, [&] { return !IsSheetOpen(panel); }));
    TLoginAnswer answer = dlg.Answer();
    EXPECT_EQ(answer.ReturnCode, 1001);
    EXPECT_EQ(answer.Username, "") << "a cancelled log-in hands nothing back";
    EXPECT_EQ(answer.Password, "");
}

// Escape cancels from inside the name field, where GNUstep would take it for completion, and
// whatever the Cancel button's title is in the language shown.
TEST_F(AuthorizeDlgTest, EscapeInTheNameFieldCancels)
{
    ASSERT_TRUE(InitializeLanguage("German"));
    TAuthorizeDlg dlg;
    ASSERT_EQ(objc::FromNSSTR(ns::title(dlg.btnCancel)), "Abbrechen");
    dlg.SetService("example-video.test");
    dlg.SetIsPasswordWrong(false);
    dlg.BeginSheetModal(mainWindow.Window());
    id panel = dlg.Alert().Window();
    ASSERT_TRUE(Until([&] { return KeyControl(dlg) == dlg.edtLogin->SelfAsView(); }, 5));
    ASSERT_TRUE(TypeText("bob", [&] { return dlg.Username() == "bob"; }));
    ASSERT_TRUE(PressKey("Escape", [&] { return !IsSheetOpen(panel); }));
    TLoginAnswer answer = dlg.Answer();
    EXPECT_EQ(answer.ReturnCode, 1001) << "Cancel ended the sheet";
    EXPECT_EQ(answer.Username, "");
}

TEST_F(AuthorizeDlgTest, TwoQuestionsAtOnceAreShownOneAfterTheOther)
{
    TAuthorizeDlg first, second;
    first.SetService("first.test");
    second.SetService("second.test");
    first.BeginSheetModal(mainWindow.Window());
    second.BeginSheetModal(mainWindow.Window());
    ASSERT_TRUE(Until([&] { return ns::isVisible(first.Alert().Window()) != 0; }));
    EXPECT_EQ(ShownSheetOf(mainWindow.Window()), first.Alert().Window());
    EXPECT_FALSE(ns::isVisible(second.Alert().Window())) << "never two sheets on one window";

    ASSERT_TRUE(ClickView(first.btnOK, [&] { return ns::isVisible(second.Alert().Window()) != 0; }));
    EXPECT_EQ(first.ReturnCode(), 1000);
    EXPECT_EQ(ShownSheetOf(mainWindow.Window()), second.Alert().Window());
    EXPECT_FALSE(ns::isVisible(first.Alert().Window()));
    ASSERT_TRUE(ClickView(second.btnCancel, [&] { return !IsSheetOpen(second.Alert().Window()); }));
    EXPECT_EQ(second.ReturnCode(), 1001);
}

}  // namespace
