// The error sheet and the broken-site report window on real windows: the sheet's texts and
// buttons, OK opening nothing, the report button opening the report window with the item's
// address and error locked, Cancel as the default button (Return presses it), the window without
// a report server, and a send to the loopback server that closes the window.
#include "app/dialogs/DialogKeeper.h"
#include "app/dialogs/DialogKit.h"
#include "app/dialogs/ErrorDlg.h"
#include "app/dialogs/ReportBrokenForm.h"

#include "cocoa/Tools.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "support/DialogFixture.h"
#include "support/TestHttpServer.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

class ErrorDlgTest : public DialogGuiTest {
protected:
    ErrorDlgTest()
    {
        // With a user name and password in it, which the report neither shows nor sends.
        info.URL = "http://eve:secret@video.example.test/watch?v=42";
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

    // A report window on the server, shown, with an e-mail address typed; Closed turns true when
    // it closes.
    TReportBrokenForm* OpenReportWithEmail(const test::TestHttpServer& Server, bool& Closed)
    {
        settings.Strings["ReportServer"] = Server.url("/");
        auto* report = keeper.Keep(std::make_unique<TReportBrokenForm>(info, settings));
        report->OnClosed = [&Closed] { Closed = true; };
        report->Show(0, 0, 1000, 700);
        if (!Until([&] { return ns::isVisible(report->Window()) != 0; }))
            return nullptr;
        ns::makeFirstResponder(report->Window(), report->edtEmail->GetObjectID());
        if (!TypeText("me@example.org", [&] { return report->edtEmail->Text() == "me@example.org"; }))
            return nullptr;
        return report;
    }
    // Clicks Send; the thank-you box then waits on the report window, and Return presses its OK.
    // Answers whether the window closed.
    bool SendAndAnswer(TReportBrokenForm* Report, const bool& Closed)
    {
        InputLater input;
        bool pressed = false;
        TTimer press(0.3, true, TTimer::Default, [&] {
            if (!pressed && ShownSheetOf(Report->Window())) {
                pressed = true;
                input.Key("Return");
            }
        });
        return ClickView(Report->btnSend->SelfAsView(), [&] { return Closed; });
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
    EXPECT_EQ(report->edtURL->Text(), "http://video.example.test/watch?v=42");
    EXPECT_EQ(report->memError->Text(), info.Error);
    EXPECT_FALSE(report->edtURL->Enabled());
    EXPECT_FALSE(report->memError->Enabled());
    EXPECT_TRUE(report->edtEmail->Enabled());
    EXPECT_EQ(report->lEmail->Text(), RemoveAmpersand(GetLangStr("cSYourEmail")));
    EXPECT_EQ(report->btnSend->Caption(), RemoveAmpersand(GetLangStr("cSSend")));
    EXPECT_EQ(report->btnCancel->Caption(), "Cancel");
    EXPECT_EQ(ns::defaultButtonCell(w), ns::cell(report->btnCancel->Super()));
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

// The captions as the user sees them: each on one line, level with its field's first line, and
// those of the two locked fields (address and error) greyed like the disabled Send button's text.
TEST_F(ErrorDlgTest, EachCaptionStandsOnOneLineBesideItsFieldGreyedWhenTheFieldIsLocked)
{
    auto* report = keeper.Keep(std::make_unique<TReportBrokenForm>(info, settings));
    report->Show(0, 0, 1000, 700);
    ASSERT_TRUE(Until([&] { return ns::isVisible(report->Window()) != 0; }));
    ASSERT_FALSE(report->btnSend->Enabled()) << "no report server: Send is disabled";
    // Every field shows text, to line the captions' text up with; no caret.
    report->edtEmail->SetText("me@example.org");
    report->memInfo->SetText("Played until last week.");
    ns::makeFirstResponder(report->Window(), nullptr);
    ASSERT_TRUE(Until([&] { return ShowsText(report->lStatus->SelfAsView()) && ShowsText(report->memInfo->SelfAsView()); }, 5));
    CaptureWindow(report->Window(), "dialog_report_captions");
    const TextInk send = InkOf(CaptureView(report->btnSend->SelfAsView()));
    ASSERT_TRUE(send.Found());
    const double line = report->edtURL->Height();
    struct Row {
        TCocoaLabel* caption;
        TCocoaEdit* field;
        bool locked;
        const char* what;
    } rows[] = {{report->lEmail.get(), report->edtEmail.get(), false, "e-mail"},
                {report->lURL.get(), report->edtURL.get(), true, "address"},
                {report->lError.get(), report->memError.get(), true, "error"},
                {report->lInfo.get(), report->memInfo.get(), false, "more information"}};
    for (const Row& r : rows)
        ExpectCaptionBesideField(r.caption->SelfAsView(), r.field->SelfAsView(), line, r.locked ? &send.Darkest : nullptr,
                                 r.what);
    ns::performClose(report->Window(), nullptr);
}

// In every shipped language the captions stand whole on one line before their fields, and the
// fields and buttons inside the window: the caption column and the window grow with the text.
TEST_F(ErrorDlgTest, EveryLanguageFitsTheReportWindow)
{
    const auto languages = GetLanguagesListEx(GetLanguageFolder());
    ASSERT_GT(languages.size(), 20u);
    for (const TStringWithValue& language : languages) {
        SCOPED_TRACE(language.DisplayName());
        ASSERT_TRUE(InitializeLanguage(language.DisplayName()));
        TReportBrokenForm report(info, settings);
        const double width = ns::frame(ns::contentView(report.Window())).size.width;
        const std::pair<TCocoaLabel*, TCocoaEdit*> rows[] = {{report.lEmail.get(), report.edtEmail.get()},
                                                             {report.lURL.get(), report.edtURL.get()},
                                                             {report.lError.get(), report.memError.get()},
                                                             {report.lInfo.get(), report.memInfo.get()}};
        for (auto [caption, field] : rows) {
            const std::string what = caption->Text();
            const float text = TextWidth(caption->GetObjectID());
            EXPECT_GE(caption->Width() + 0.5, text) << what << " is cut";
            EXPECT_LE(caption->Left() + text, field->Left()) << what << " runs under its field";
            EXPECT_LE(field->Left() + field->Width(), width) << what << ": its field leaves the window";
        }
        for (TCocoaButton* b : {report.btnSend.get(), report.btnCancel.get()})
            EXPECT_GE(b->Width() + 0.5, TextWidth(b->GetObjectID())) << b->Caption() << " is cut";
        EXPECT_LE(report.btnSend->Left() + report.btnSend->Width(), report.btnCancel->Left());
        EXPECT_LE(report.btnCancel->Left() + report.btnCancel->Width(), width);
    }
}

// A refused report server is named without its password, and the whole message shows.
TEST_F(ErrorDlgTest, ARefusedReportServerIsShownWholeWithoutItsPassword)
{
    settings.Strings["ReportServer"] = "https://bob:Secr3tPass@reports.example.com/a/rather/long/path/to/the/endpoint";
    auto* report = keeper.Keep(std::make_unique<TReportBrokenForm>(info, settings));
    report->Show(0, 0, 1000, 700);
    ASSERT_TRUE(Until([&] { return ns::isVisible(report->Window()) != 0; }));
    EXPECT_FALSE(report->btnSend->Enabled());
    const std::string text = report->lStatus->Text();
    EXPECT_EQ(text.find("Secr3tPass"), std::string::npos) << text;
    EXPECT_NE(text.find("https://\u2026@reports.example.com"), std::string::npos) << text;
    id status = report->lStatus->GetObjectID();
    const NSRect frame = ns::frame(status);
    EXPECT_GE(frame.size.height + 0.5, dlg::TextHeight(status)) << "every line has room";
    EXPECT_GE(frame.origin.y, 0);
    EXPECT_LE(frame.origin.y + frame.size.height, ns::frame(report->memInfo->GetObjectID()).origin.y) << "under the information field";
    // The last line is drawn: text in the label's lowest two lines (GNUstep's measure of wrapped
    // text may give one line more than its drawing takes).
    ASSERT_TRUE(Until([&] { return CaptureView(status).Crop(0, static_cast<int>(frame.size.height) - 34,
                                                             static_cast<int>(frame.size.width), 34)
                                           .ShareDarkerThan(110) > 0.002; },
                      5));
    CaptureWindow(report->Window(), "dialog_report_refused_server");
    ns::performClose(report->Window(), nullptr);
}

TEST_F(ErrorDlgTest, SendPostsToTheReportServerAndClosesTheWindow)
{
    test::TestHttpServer server;
    server.serve(kReportPath, "thanks", "text/plain");
    bool reportClosed = false;
    TReportBrokenForm* report = OpenReportWithEmail(server, reportClosed);
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->btnSend->Enabled());
    EXPECT_EQ(report->lStatus->Text(), "");
    ASSERT_TRUE(SendAndAnswer(report, reportClosed));
    ASSERT_EQ(server.requestsFor(kReportPath).size(), 1u);
    const std::string body = server.requestsFor(kReportPath)[0].body;
    EXPECT_NE(body.find("EMAIL=me%40example.org"), std::string::npos) << body;
    EXPECT_EQ(body.rfind("URL=http%3A%2F%2Fvideo.example.test%2Fwatch%3Fv%3D42&", 0), 0u) << body;
    EXPECT_EQ(body.find("secret"), std::string::npos) << body;
    EXPECT_EQ(body.find("eve"), std::string::npos) << body;
    EXPECT_NE(body.find("Windows=Linux"), std::string::npos) << body;
}

// The request runs on the main thread, so nothing is drawn while it lasts: the sending state
// (both buttons off, the status line) is drawn before it starts. A loopback server holds the
// request while pictures of the window are taken.
TEST_F(ErrorDlgTest, TheSendingStateIsDrawnWhileTheRequestRuns)
{
    test::TestHttpServer server;
    std::atomic<bool> arrived{false}, release{false};
    server.route(kReportPath, [&](const test::TestRequest&, test::TestResponse& response) {
        arrived = true;
        for (int i = 0; i < 400 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        response.body = "thanks";
    });
    bool reportClosed = false;
    TReportBrokenForm* report = OpenReportWithEmail(server, reportClosed);
    ASSERT_NE(report, nullptr);

    // The status line and the buttons, as drawn before Send and while the request waits.
    struct Part {
        explicit Part(id View) : view(View) {}
        id view;
        int x = 0, y = 0, width = 0, height = 0;
        ScreenImage idle, sending;
    };
    std::vector<Part> parts{Part(report->lStatus->SelfAsView()), Part(report->btnSend->SelfAsView()),
                            Part(report->btnCancel->SelfAsView())};
    PumpFor(0.3);
    for (Part& p : parts) {
        ScreenRectOfView(p.view, &p.x, &p.y, &p.width, &p.height);
        p.idle = CaptureScreen(p.x, p.y, p.width, p.height);
    }
    std::thread camera([&] {
        for (int i = 0; i < 400 && !arrived; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (Part& p : parts)
            p.sending = CaptureScreen(p.x, p.y, p.width, p.height);
        release = true;
    });
    EXPECT_TRUE(SendAndAnswer(report, reportClosed));
    camera.join();
    EXPECT_TRUE(arrived);
    EXPECT_GT(parts[0].sending.ShareDarkerThan(110), 0.01) << "the status line says it is sending";
    EXPECT_LT(parts[0].idle.ShareDarkerThan(110), 0.001);
    for (const Part& p : parts)
        EXPECT_GT(p.sending.DifferenceFrom(p.idle), 0.0) << "drawn in its sending state";
}

}  // namespace
