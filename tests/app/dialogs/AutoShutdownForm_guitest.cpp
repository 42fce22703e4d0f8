// The automatic-shutdown sheet on a real window: its texts and countdown, Cancel through the
// button and through Return, and the one power-off request at zero (to a recording stand-in).
#include "app/dialogs/AutoShutdownForm.h"
#include "app/dialogs/DialogKit.h"
#include "foundation/StringUtils.h"
#include "support/DialogFixture.h"

#include <sstream>
#include <string>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

// "MM:SS" as seconds; -1 for any other text.
int SecondsShown(const std::string& Text)
{
    int minutes = 0, seconds = 0;
    char colon = 0;
    std::istringstream in(Text);
    if (Text.size() != 5 || !(in >> minutes >> colon >> seconds) || colon != ':')
        return -1;
    return minutes * 60 + seconds;
}

class AutoShutdownFormTest : public DialogGuiTest {
protected:
    RecordingShutdownRequester requester;
};

TEST_F(AutoShutdownFormTest, OpensWithFiveMinutesAndCancelEndsItWithoutARequest)
{
    TAutoShutdownForm form(requester);
    int closed = 0;
    form.OnClosed = [&] { ++closed; };
    form.BeginSheetOn(mainWindow.Window());
    ASSERT_TRUE(Until([&] { return ns::isVisible(form.Window()) != 0; }));

    EXPECT_EQ(dlg::WindowTitle(form.Window()), RemoveAmpersand(GetLangStr("cSAutoShutdownForm")));
    EXPECT_EQ(form.lCountdown->Text(), "05:00");
    EXPECT_EQ(form.lAutoShutdownMessage1->Text(), RemoveAmpersand(GetLangStr("cSAutoShutdownMessage1")));
    EXPECT_EQ(form.lAutoShutdownMessage2->Text(), GetLangStr("cSAutoShutdownMessage2"));
    EXPECT_EQ(form.btnCancel->Caption(), "Cancel");
    EXPECT_DOUBLE_EQ(dlg::pointSize(dlg::font(form.lCountdown->Super())), 16);
    EXPECT_EQ(ContentHeight(form.Window()), TAutoShutdownForm::kHeight);
    // The labels stand centred, one under the other, all inside the window.
    for (TCocoaLabel* l : {form.lAutoShutdownMessage1.get(), form.lCountdown.get(), form.lAutoShutdownMessage2.get()}) {
        NSRect f = ns::frame(l->Super());
        EXPECT_NEAR(f.origin.x + f.size.width / 2, TAutoShutdownForm::kWidth / 2, 1) << l->Text();
        EXPECT_GE(f.origin.x, 0);
        EXPECT_LE(f.origin.x + f.size.width, TAutoShutdownForm::kWidth);
    }
    EXPECT_GT(form.lCountdown->Top(), form.lAutoShutdownMessage2->Top());
    EXPECT_GT(form.lAutoShutdownMessage2->Top(), form.btnCancel->Top() + form.btnCancel->Height() - 1);
    EXPECT_EQ(ns::defaultButtonCell(form.Window()), ns::cell(form.btnCancel->Super()));

    // The picture shows the texts and the button.
    ASSERT_TRUE(Until([&] { return ShowsText(form.lCountdown->SelfAsView()); }, 5));
    CaptureWindow(form.Window(), "dialog_autoshutdown");
    EXPECT_TRUE(ShowsText(form.lAutoShutdownMessage1->SelfAsView()));
    EXPECT_TRUE(ShowsText(form.btnCancel->SelfAsView()));

    // The real timer may have ticked while the picture was awaited: a tick takes one second
    // off whatever the label shows.
    const int shown = SecondsShown(form.lCountdown->Text());
    ASSERT_GT(shown, 240);
    form.performCountdown(nullptr);
    EXPECT_EQ(SecondsShown(form.lCountdown->Text()), shown - 1);

    ASSERT_TRUE(ClickView(form.btnCancel->SelfAsView(), [&] { return closed == 1; }));
    EXPECT_FALSE(IsSheetOpen(form.Window()));
    EXPECT_FALSE(ns::isVisible(form.Window()));
    EXPECT_FALSE(form.TimerRunning());
    const std::string cancelledAt = form.lCountdown->Text();
    form.performCountdown(nullptr);  // a late tick changes nothing
    EXPECT_EQ(form.lCountdown->Text(), cancelledAt);
    EXPECT_EQ(requester.Requests, 0);
    EXPECT_EQ(closed, 1);
}

// Cancel is both the default and the cancelling button: Return and Escape press it.
TEST_F(AutoShutdownFormTest, ReturnAndEscapePressCancel)
{
    for (const char* key : {"Return", "Escape"}) {
        TAutoShutdownForm form(requester);
        bool closed = false;
        form.OnClosed = [&] { closed = true; };
        form.BeginSheetOn(mainWindow.Window());
        ASSERT_TRUE(Until([&] { return ns::isVisible(form.Window()) != 0; })) << key;
        ASSERT_TRUE(PressKey(key, [&] { return closed; })) << key;
        EXPECT_FALSE(form.Countdown().Running()) << key;
        EXPECT_EQ(requester.Requests, 0) << key;
    }
}

TEST_F(AutoShutdownFormTest, ZeroAsksOnceAndTheSheetStays)
{
    TAutoShutdownForm form(requester);
    form.BeginSheetOn(mainWindow.Window());
    for (int i = 0; i < 240; ++i)
        form.performCountdown(nullptr);
    EXPECT_EQ(form.lCountdown->Text(), "01:00");
    for (int i = 0; i < 100; ++i)  // past zero: the extra ticks do nothing
        form.performCountdown(nullptr);
    EXPECT_EQ(form.lCountdown->Text(), "00:00");
    EXPECT_EQ(requester.Requests, 1);
    EXPECT_FALSE(form.TimerRunning());
    EXPECT_TRUE(IsSheetOpen(form.Window()));
}

TEST_F(AutoShutdownFormTest, TheTimerCountsWhileTheLoopRuns)
{
    TAutoShutdownForm form(requester);
    form.BeginSheetOn(mainWindow.Window());
    ASSERT_TRUE(Until([&] { return form.lCountdown->Text() == "04:59"; }, 5));
    EXPECT_EQ(requester.Requests, 0);
}

}  // namespace
