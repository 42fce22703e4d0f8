// The error sheet and the broken-site report window on real windows: the sheet's texts and
// buttons, OK opening nothing, the report button opening the report window with the item's
// address and error locked, Cancel as the default button (Return presses it), the window without
// a report server, and a send to the loopback server that closes the window.
#include "app/dialogs/DialogKeeper.h"
#include "app/dialogs/DialogKit.h"
#include "app/dialogs/ErrorDlg.h"
#include "app/dialogs/ReportBrokenForm.h"

#include "foundation/StringUtils.h"
#include "support/DialogFixture.h"
#include "support/TestHttpServer.h"

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

class ErrorDlgTest : public DialogGuiTest {
protected:
    ErrorDlgTest()
    {
        info.URL = "http://video.example.test/watch?v=42";
        info.Error = "The site answered 404 Not Found";
        info.OutputFolder = "/home/someone/Videos";
        info.OutputFormat = "MP4 (*.mp4)";
        info.OutputSettings = "Status: Error\r\nProgress: 0\r\n";
    }
    // Opens the error sheet kept by the keeper, as the main window does.
    TErrorDlg* OpenSheet()
    {
        auto* dlg = keeper.Keep(std::make_unique<TErrorDlg>(info, settings, keeper));
        dlg->OnClosed = [this, dlg] {
            ++closed;
            opened = dlg->Report();
            keeper.Release(dlg);
        };
        dlg->BeginSheetModal(mainWindow.Window());
        return dlg;
    }
    std::vector<id> SheetButtons(id Panel)
    {
        std::vector<id> buttons;
        FindViews(ns::contentView(Panel), "CocoaButton", buttons);
        return buttons;
    }

    TDialogKeeper keeper;
    TErrorSheetInfo info;
    int closed = 0;
    TReportBrokenForm* opened = nullptr;  // the report window the sheet opened when it ended
};

TEST_F(ErrorDlgTest, OKClosesTheSheetAndOpensNothing)
{
    TErrorDlg* dlg = OpenSheet();
    id panel = dlg->Alert().Window();
    ASSERT_TRUE(Until([&] { return ns::isVisible(panel) != 0; }));
    EXPECT_EQ(dlg->Alert().Title(), GetLangStr("cSError"));
    EXPECT_EQ(dlg->Alert().MessageText(), info.Error);
    EXPECT_EQ(dlg->Alert().AlertType(), mtError);
    EXPECT_EQ(ButtonTitles(panel),
              (std::vector<std::string>{"OK", RemoveAmpersand(GetLangStr("cSReportBrokenWebsite"))}));
    ASSERT_TRUE(Until([&] { return ShowsText(ns::contentView(panel)); }, 5));
    CaptureWindow(mainWindow.Window(), "dialog_error");

    ASSERT_TRUE(ClickView(ButtonTitled(panel, "OK"), [&] { return closed == 1; }));
    EXPECT_EQ(opened, nullptr);
    ASSERT_TRUE(Until([&] { return keeper.Count() == 0; })) << "the sheet is released once it has ended";
}

TEST_F(ErrorDlgTest, TheReportButtonOpensTheReportWindowWhereReturnPressesCancel)
{
    TErrorDlg* dlg = OpenSheet();
    id panel = dlg->Alert().Window();
    ASSERT_TRUE(Until([&] { return ns::isVisible(panel) != 0; }));
    ASSERT_TRUE(ClickView(ButtonTitled(panel, RemoveAmpersand(GetLangStr("cSReportBrokenWebsite"))),
                          [&] { return closed == 1; }));
    TReportBrokenForm* report = opened;
    ASSERT_NE(report, nullptr);
    ASSERT_TRUE(Until([&] { return keeper.Count() == 1 && keeper.Keeps(report); }))
        << "the sheet goes, the report window stays";
    id w = report->Window();
    ASSERT_TRUE(Until([&] { return ns::isVisible(w) != 0; }));

    EXPECT_EQ(dlg::WindowTitle(w), GetLangStr("cSReportBrokenWebsite"));
    EXPECT_EQ(report->edtURL->Text(), info.URL);
    EXPECT_EQ(report->memError->Text(), info.Error);
    EXPECT_FALSE(report->edtURL->Enabled());
    EXPECT_FALSE(report->memError->Enabled());
    EXPECT_TRUE(report->edtEmail->Enabled());
    EXPECT_EQ(report->lEmail->Text(), RemoveAmpersand(GetLangStr("cSYourEmail")));
    EXPECT_EQ(report->btnSend->Caption(), RemoveAmpersand(GetLangStr("cSSend")));
    EXPECT_EQ(report->btnCancel->Caption(), "Cancel");
    EXPECT_EQ(dlg::defaultButtonCell(w), ns::cell(report->btnCancel->Super()));
    // No report server: Send stays off and the status line says why.
    EXPECT_FALSE(report->btnSend->Enabled());
    EXPECT_EQ(report->lStatus->Text(), GetLangStr("cSReportsNotConfigured"));
    // Placed over the main window as the report window is.
    NSRect m = ns::windowFrame(mainWindow.Window()), r = ns::windowFrame(w);
    EXPECT_NEAR(r.origin.x, m.origin.x + m.size.width / 2 - 225, 1);
    EXPECT_NEAR(r.origin.y, m.origin.y + m.size.height / 2 - 110, 1);
    // Fields one under the other, none overlapping, all inside the window.
    std::vector<TCocoaEdit*> fields{report->edtEmail.get(), report->edtURL.get(), report->memError.get(),
                                   report->memInfo.get()};
    for (size_t i = 1; i < fields.size(); ++i)
        EXPECT_LE(fields[i]->Top() + fields[i]->Height(), fields[i - 1]->Top()) << i;
    EXPECT_GT(report->memInfo->Top(), report->btnSend->Top() + report->btnSend->Height());
    ASSERT_TRUE(Until([&] { return ShowsText(report->lStatus->SelfAsView()); }, 5));
    CaptureWindow(w, "dialog_report");

    ns::makeKeyAndOrderFront(w, nullptr);
    ns::makeFirstResponder(w, report->edtEmail->GetObjectID());
    ASSERT_TRUE(PressKey("Return", [&] { return !keeper.Keeps(report); })) << "Return pressed Cancel";
}

TEST_F(ErrorDlgTest, SendPostsToTheReportServerAndClosesTheWindow)
{
    test::TestHttpServer server;
    server.serve(kReportPath, "thanks", "text/plain");
    settings.Strings["ReportServer"] = server.url("/");
    auto* report = keeper.Keep(std::make_unique<TReportBrokenForm>(info, settings));
    bool reportClosed = false;
    report->OnClosed = [&] { reportClosed = true; };
    report->Show(0, 0, 1000, 700);
    ASSERT_TRUE(Until([&] { return ns::isVisible(report->Window()) != 0; }));
    EXPECT_TRUE(report->btnSend->Enabled());
    EXPECT_EQ(report->lStatus->Text(), "");

    ns::makeFirstResponder(report->Window(), report->edtEmail->GetObjectID());
    ASSERT_TRUE(TypeText("me@example.org", [&] { return report->edtEmail->Text() == "me@example.org"; }));
    // The thank-you box waits on the report window; Return presses its OK.
    InputLater input;
    bool pressed = false;
    TTimer press(0.3, true, TTimer::Default, [&] {
        if (!pressed && ShownSheetOf(report->Window())) {
            pressed = true;
            input.Key("Return");
        }
    });
    ASSERT_TRUE(ClickView(report->btnSend->SelfAsView(), [&] { return reportClosed; }));
    ASSERT_EQ(server.requestsFor(kReportPath).size(), 1u);
    const std::string body = server.requestsFor(kReportPath)[0].body;
    EXPECT_NE(body.find("EMAIL=me%40example.org"), std::string::npos) << body;
    EXPECT_NE(body.find("URL=http%3A%2F%2Fvideo.example.test"), std::string::npos) << body;
    EXPECT_NE(body.find("Windows=Linux"), std::string::npos) << body;
}

}  // namespace
