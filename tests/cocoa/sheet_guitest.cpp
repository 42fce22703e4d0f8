// Windows of one's own as sheets on a window, in real GNUstep windows on a private X server:
// begun and ended from code while the window keeps serving timers and worker calls, queued per
// window, mixed with alerts, answered by a click.
#include "cocoa/CocoaAlert.h"
#include "cocoa/CocoaSheet.h"
#include "cocoa/Tools.h"
#include "platform/threads/MainDispatcher.h"
#include "support/GuiApp.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

// A titled panel of the given content size with one push button, as the add-link and shutdown
// sheets are; released with the object.
class SheetWindow {
public:
    SheetWindow(double width, double height, const std::string& caption)
    {
        objc::AutoreleasePool pool;
        FWindow = ns::initWithContentRect_styleMask_backing_defer(ns::alloc.To(objc::ClassNamed("NSPanel")),
                                                                  NSMakeRect(0, 0, width, height),
                                                                  ns::NSTitledWindowMask, ns::NSBackingStoreBuffered, 1);
        ns::setReleasedWhenClosed(FWindow, 0);
        Button.SetCaption(caption);
        Button.SetBounds(static_cast<float>(width - 110), 12, 96, 32);
        Button.SetParent(ns::contentView(FWindow));
    }
    ~SheetWindow()
    {
        RemoveSheet(FWindow);  // a test that failed half-way leaves no sheet behind
        ns::orderOut(FWindow, nullptr);
        ns::release(FWindow);
    }
    id Window() const { return FWindow; }
    TCocoaButton Button;

private:
    id FWindow;
};

class SheetGuiTest : public ::testing::Test {
protected:
    objc::AutoreleasePool pool;
    TestWindow window{520, 340, 80, 160};
    // A sheet waited for whose end never comes is closed, failing the test instead of hanging it.
    TTimer watchdog{20, false, TTimer::All, [] {
                        ADD_FAILURE() << "the sheet was not ended";
                        if (id key = ns::keyWindow(NSApp()))
                            ns::orderOut(key, nullptr);
                    }};
};

TEST_F(SheetGuiTest, AWindowBegunAndEndedFromCodeWhileTheWindowKeepsServing)
{
    SheetWindow sheet(360, 120, "Cancel");
    ScreenImage before = CaptureWindow(window.Window(), "sheet_before");

    std::vector<int> ends;
    auto started = std::chrono::steady_clock::now();
    BeginSheet(sheet.Window(), window.Window(), [&](id s, int code) {
        EXPECT_EQ(s, sheet.Window());
        ends.push_back(code);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));  // returned at once
    EXPECT_TRUE(IsSheetShown(sheet.Window()));
    EXPECT_EQ(ShownSheetOf(window.Window()), sheet.Window());
    EXPECT_EQ(SheetParent(sheet.Window()), window.Window());
    EXPECT_TRUE(ns::isVisible(sheet.Window()));
    EXPECT_TRUE(ns::ignoresMouseEvents(window.Window()));

    // Centred on the window, its content's top edge at the top of the window's content (under the
    // title bar).
    NSRect s = ns::contentRectForFrameRect(sheet.Window(), ns::windowFrame(sheet.Window()));
    NSRect w = ns::windowFrame(window.Window());
    NSRect content = ns::convertRect_toView(window.Content(), ns::bounds(window.Content()), nullptr);
    NSPoint contentTop = ns::convertBaseToScreen(window.Window(), {0, content.origin.y + content.size.height});
    EXPECT_NEAR(s.origin.x + s.size.width / 2, w.origin.x + w.size.width / 2, 1);
    EXPECT_NEAR(s.origin.y + s.size.height, contentTop.y, 1);
    EXPECT_LE(contentTop.y, w.origin.y + w.size.height);  // below the title bar, where the window has one

    // The window's run loop goes on: timers tick and a worker's queued and blocking calls run.
    int ticks = 0;
    TTimer ticker(0.1, true, TTimer::Default, [&] { ++ticks; });
    std::atomic<int> queuedRan{0};
    std::atomic<bool> blockingDone{false};
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            MainDispatcher::instance().post(&queuedRan, [&] { ++queuedRan; });
        }
        MainDispatcher::instance().invoke([] {});
        blockingDone = true;
    });
    ASSERT_TRUE(PumpUntil(
        [&] {
            MainDispatcher::instance().pump();
            return ticks >= 5 && queuedRan == 5 && blockingDone;
        },
        10));
    worker.join();
    MainDispatcher::instance().forget(&queuedRan);

    // What the picture shows: the sheet covers the top middle of the window.
    ScreenImage shown = CaptureWindow(window.Window(), "sheet_shown");
    int sheetLeft = static_cast<int>(s.origin.x - w.origin.x), sheetTop = static_cast<int>(w.origin.y + w.size.height - (s.origin.y + s.size.height));
    auto sheetArea = [&](const ScreenImage& image) {
        return image.Crop(sheetLeft + 10, sheetTop + 10, static_cast<int>(s.size.width) - 20, static_cast<int>(s.size.height) - 20);
    };
    // A light theme draws the sheet in the window's own colour: its title, frame and button tell
    // it apart, so small differences count.
    EXPECT_GT(sheetArea(shown).DifferenceFrom(sheetArea(before), 8), 0.05);

    // Ended from a timer with a code: the handler runs once, the window is itself again.
    TTimer end(0.1, false, TTimer::Default, [&] { EXPECT_TRUE(EndSheet(sheet.Window(), 42)); });
    ASSERT_TRUE(PumpUntil([&] { return !ends.empty(); }, 5));
    EXPECT_EQ(ends, (std::vector<int>{42}));
    EXPECT_FALSE(IsSheetOpen(sheet.Window()));
    EXPECT_FALSE(ns::isVisible(sheet.Window()));
    EXPECT_FALSE(ns::ignoresMouseEvents(window.Window()));
    EXPECT_EQ(ShownSheetOf(window.Window()), nullptr);
    EXPECT_FALSE(EndSheet(sheet.Window(), 7));  // ended once only
    EXPECT_EQ(ends.size(), 1u);
    PumpFor(0.3);
    ScreenImage after = CaptureWindow(window.Window(), "sheet_after");
    EXPECT_LT(sheetArea(after).DifferenceFrom(sheetArea(before), 8), 0.02);
}

TEST_F(SheetGuiTest, TwoQueuedSheetsShowOneAfterTheOtherAndEndByCodeOrClick)
{
    SheetWindow first(360, 120, "Close"), second(300, 100, "Done"), third(300, 100, "Skip");
    std::vector<std::string> ends;
    second.Button.SetOnAction([&](TOCLocal*) { EndSheet(second.Window(), 5); });
    BeginSheet(first.Window(), window.Window(), [&](id, int code) { ends.push_back("first " + std::to_string(code)); });
    BeginSheet(second.Window(), window.Window(), [&](id, int code) { ends.push_back("second " + std::to_string(code)); });
    BeginSheet(third.Window(), window.Window(), [&](id, int code) { ends.push_back("third " + std::to_string(code)); });
    BeginSheet(first.Window(), window.Window(), [&](id, int) { ends.push_back("again"); });  // not begun twice
    EXPECT_TRUE(IsSheetShown(first.Window()));
    EXPECT_TRUE(IsSheetOpen(second.Window()));
    EXPECT_FALSE(IsSheetShown(second.Window()));
    EXPECT_FALSE(ns::isVisible(second.Window()));

    // A waiting sheet ended from code goes without ever showing.
    EXPECT_TRUE(EndSheet(third.Window(), 3));
    EXPECT_FALSE(ns::isVisible(third.Window()));
    EXPECT_TRUE(IsSheetShown(first.Window()));

    // The first ended from code: the second shows, placed on the window, and has the keyboard.
    EXPECT_TRUE(EndSheet(first.Window(), 0));
    EXPECT_TRUE(IsSheetShown(second.Window()));
    EXPECT_TRUE(PumpUntil([&] { return ns::keyWindow(NSApp()) == second.Window(); }, 3));
    EXPECT_TRUE(ns::ignoresMouseEvents(window.Window()));
    NSRect s = ns::windowFrame(second.Window()), w = ns::windowFrame(window.Window());
    EXPECT_NEAR(s.origin.x + s.size.width / 2, w.origin.x + w.size.width / 2, 1);

    // The second ends by a click on its own button, which ends it through EndSheet.
    EXPECT_TRUE(ClickView(second.Button.GetObjectID(), [&] { return ends.size() == 3; }));
    EXPECT_EQ(ends, (std::vector<std::string>{"third 3", "first 0", "second 5"}));
    EXPECT_FALSE(ns::ignoresMouseEvents(window.Window()));
    EXPECT_EQ(ShownSheetOf(window.Window()), nullptr);
}

TEST_F(SheetGuiTest, AlertsQueueWithWindowSheetsAndEndFromCodeOnce)
{
    SheetWindow sheet(360, 120, "Close");
    TCocoaAlert update, message;
    update.SetTitle("Getting updates");
    update.AddButton("Cancel");
    message.SetTitle("Downloads finished");
    message.AddButton("OK");
    std::vector<std::string> ends;
    update.SetOnAlertEnd([&](TOCLocal* sender, int code) {
        EXPECT_EQ(sender, &update);
        ends.push_back("update " + std::to_string(code));
    });
    message.SetOnAlertEnd([&](TOCLocal*, int code) { ends.push_back("message " + std::to_string(code)); });

    BeginSheet(sheet.Window(), window.Window(), [&](id, int code) { ends.push_back("sheet " + std::to_string(code)); });
    update.BeginSheetModal(window.Window());
    message.BeginSheetModal(window.Window());
    EXPECT_FALSE(ns::isVisible(update.Window()));

    // Ended from code through the sheet mechanism, the alert shown after the sheet reports -1 once
    // (the update sheet ends so when its download is done) and the message shows next.
    TTimer endSheet(0.2, false, TTimer::Default, [&] { EndSheet(sheet.Window(), 1); });
    TTimer endUpdate(0.4, false, TTimer::Default, [&] {
        EXPECT_TRUE(ns::isVisible(update.Window()));
        EXPECT_TRUE(EndSheet(update.Window(), -1));
        EXPECT_FALSE(update.EndSheet(-1));
    });
    TTimer endMessage(0.6, false, TTimer::Default, [&] {
        EXPECT_TRUE(ns::isVisible(message.Window()));
        EXPECT_TRUE(message.EndSheet(1000));
    });
    message.WaitForSheetModal();  // waits through the two before it
    EXPECT_EQ(ends, (std::vector<std::string>{"sheet 1", "update -1", "message 1000"}));
    EXPECT_EQ(update.ReturnCode(), -1);
    EXPECT_EQ(message.ReturnCode(), 1000);
    EXPECT_FALSE(ns::isVisible(message.Window()));
    EXPECT_FALSE(ns::ignoresMouseEvents(window.Window()));

    // A wait on an alert that was ended from code with -1 does not wait.
    update.WaitForSheetModal();
    PumpFor(0.2);
    EXPECT_EQ(ends.size(), 3u);
}

TEST_F(SheetGuiTest, ASheetWaitedForEndsWithItsCodeOrMinusOneWhenClosed)
{
    SheetWindow sheet(300, 100, "OK");
    sheet.Button.SetOnAction([&](TOCLocal*) { EndSheet(sheet.Window(), 9); });
    BeginSheet(sheet.Window(), window.Window());
    {
        // Clicked again until the click takes: a loaded machine may drop one, or drop only its
        // release, which leaves the button's tracking loop waiting; so this also runs there.
        InputLater input;
        TTimer click(0.3, false, TTimer::Default, [&] { input.Click(sheet.Button.GetObjectID()); });
        TTimer again(2.0, true, TTimer::All, [&] {
            if (IsSheetShown(sheet.Window()))
                input.Click(sheet.Button.GetObjectID());
        });
        EXPECT_EQ(WaitForSheet(sheet.Window()), 9);
    }

    int ended = 0;
    BeginSheet(sheet.Window(), window.Window(), [&](id, int) { ++ended; });
    TTimer close(0.2, false, TTimer::Default, [&] { ns::orderOut(sheet.Window(), nullptr); });
    EXPECT_EQ(WaitForSheet(sheet.Window()), -1);
    EXPECT_EQ(ended, 0);  // closed without an end: no handler
    EXPECT_FALSE(IsSheetOpen(sheet.Window()));
    EXPECT_FALSE(ns::ignoresMouseEvents(window.Window()));
    EXPECT_EQ(WaitForSheet(sheet.Window()), -1);  // no open sheet: at once
}

// A box waited for in a sheet's end handler while another sheet waits its turn on the window: the
// waiting sheet shows first, the box after it, and the user answers both; the wait never stands
// behind a sheet that is not on the screen.
TEST_F(SheetGuiTest, ABoxAwaitedInAnEndHandlerWaitsBehindTheNextSheetOnScreen)
{
    SheetWindow first(360, 120, "Close"), queued(300, 100, "Done");
    std::vector<std::string> answered;
    TCocoaAlert* box = nullptr;
    BeginSheet(first.Window(), window.Window(), [&](id, int) {
        TCocoaAlert saved;
        saved.SetTitle("Saved");
        saved.AddButton("OK");
        saved.BeginSheetModal(window.Window());
        box = &saved;
        // A box that never shows is taken off, failing the test instead of hanging it.
        TTimer giveUp(10, false, TTimer::All, [&] {
            ADD_FAILURE() << "the box never showed";
            RemoveSheet(saved.Window());
        });
        saved.WaitForSheetModal();
        box = nullptr;
        answered.push_back("box " + std::to_string(saved.ReturnCode()));
    });
    BeginSheet(queued.Window(), window.Window(), [&](id, int code) { answered.push_back("queued " + std::to_string(code)); });

    // The user answers whatever shows on the window.
    TTimer user(0.2, true, TTimer::All, [&] {
        if (IsSheetShown(queued.Window()))
            EndSheet(queued.Window(), 5);
        else if (box && IsSheetShown(box->Window()))
            box->EndSheet(1000);
    });
    EXPECT_TRUE(EndSheet(first.Window(), 1));
    EXPECT_EQ(answered, (std::vector<std::string>{"queued 5", "box 1000"}));
    EXPECT_EQ(ShownSheetOf(window.Window()), nullptr);
    EXPECT_FALSE(ns::ignoresMouseEvents(window.Window()));
}

}  // namespace
