// Alerts, message boxes and the folder chooser in real GNUstep windows on a private X server:
// answered by timers and by synthetic input, as sheets and application-modal.
#include "cocoa/CocoaAlert.h"
#include "cocoa/Tools.h"
#include "cocoa/X11Windows.h"
#include "foundation/Types.h"
#include "platform/threads/MainDispatcher.h"
#include "support/GuiApp.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

class AlertGuiTest : public ::testing::Test {
protected:
    objc::AutoreleasePool pool;
    TestWindow window{480, 320, 60, 200};
    // A test whose answer never comes fails in seconds instead of hanging in its modal loop.
    TTimer watchdog{20, false, TTimer::All, [] {
                        ADD_FAILURE() << "the alert was not answered";
                        ns::stopModalWithCode(NSApp(), ns::NSRunStoppedResponse);
                        ns::orderOut(ns::keyWindow(NSApp()), nullptr);
                    }};
};

TEST_F(AlertGuiTest, ModalMessageBoxAnsweredByATimerWhileMainThreadCallsRun)
{
    // A worker's blocking call arrives while the box is up: it must run, not wait for the answer.
    std::atomic<bool> callRan{false};
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        MainDispatcher::instance().invoke([&] { callRan = true; });
    });
    std::vector<std::string> titles;
    bool wasModal = false, ranBeforeAnswer = false;
    TTimer answer(0.6, false, TTimer::Modal, [&] {
        id panel = ns::modalWindow(NSApp());
        wasModal = panel != nullptr && ns::isVisible(panel);
        titles = ButtonTitles(panel);
        ranBeforeAnswer = callRan;
        ns::performClick(ButtonTitled(panel, "No"), nullptr);
    });
    int result = MessageDlgKX(nullptr, "Remove the selected items?", "Confirmation", mtConfirmation, {dbYes, dbNo});
    worker.join();
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(wasModal);
    EXPECT_TRUE(ranBeforeAnswer);
    EXPECT_EQ(titles, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(ns::modalWindow(NSApp()), nullptr);
}

TEST_F(AlertGuiTest, ModalMessageBoxAnsweredByTheKeyboard)
{
    InputLater input;
    TTimer pressReturn(0.4, false, TTimer::Modal, [&] { input.Key("Return"); });
    EXPECT_EQ(MessageDlgKX(nullptr, "Saved.", "Information", mtInformation, {dbOK, dbCancel}), 1);

    TTimer pressEscape(0.4, false, TTimer::Modal, [&] { input.Key("Escape"); });
    EXPECT_EQ(MessageDlgKX(nullptr, "Stop the download?", "Warning", mtWarning, {dbOK, dbCancel}), 2);

    // Without buttons the alert gets one default button, whose result slot is empty.
    TTimer pressDefault(0.4, false, TTimer::Modal, [&] { input.Key("Return"); });
    EXPECT_EQ(MessageDlgKX(nullptr, "Nothing to choose.", "Information", mtInformation, {}), 0);
}

// A box of its own is a window the desktop frames: its title bar shows the title it was given,
// else the program's name (an empty title made the desktop call it an unnamed window).
TEST_F(AlertGuiTest, AModalMessageBoxNamesItsWindow)
{
    ChangeOptions([](TOptionGlobals& o) { o.ProductName = "Reelwink"; });
    for (const auto& [given, shown] : {std::pair{"Information", "Information"}, std::pair{"", "Reelwink"}}) {
        SCOPED_TRACE(given);
        std::string names;
        InputLater input;
        TTimer look(0.4, false, TTimer::Modal, [&] {
            const unsigned long x = X11WindowOf(ns::modalWindow(NSApp()));
            names = ProgramOutput({"xprop", "-id", std::to_string(x), "_NET_WM_NAME", "WM_NAME"});
            input.Key("Return");
        });
        EXPECT_EQ(MessageDlgKX(nullptr, "Saved.", given, mtInformation, {dbOK}), 1);
        EXPECT_NE(names.find("_NET_WM_NAME(UTF8_STRING) = \"" + std::string(shown) + "\""), std::string::npos) << names;
        EXPECT_NE(names.find("WM_NAME(UTF8_STRING) = \"" + std::string(shown) + "\""), std::string::npos) << names;
    }
}

TEST_F(AlertGuiTest, SheetMessageBoxAnsweredByAClick)
{
    InputLater input;
    bool attached = false, parentBlocked = false;
    std::vector<std::string> titles;
    id sheet = nullptr;
    TTimer answer(0.4, false, TTimer::Default, [&] {
        sheet = ns::keyWindow(NSApp());
        ASSERT_NE(sheet, nullptr);
        ASSERT_NE(sheet, window.Window());
        titles = ButtonTitles(sheet);
        NSRect s = ns::windowFrame(sheet), w = ns::windowFrame(window.Window());
        // Centred on the window, its top at the top of the window's content.
        attached = std::abs((s.origin.x + s.size.width / 2) - (w.origin.x + w.size.width / 2)) < 1 &&
                   s.origin.y + s.size.height <= w.origin.y + w.size.height &&
                   s.origin.y + s.size.height > w.origin.y + w.size.height - 40;
        parentBlocked = ns::ignoresMouseEvents(window.Window());
        input.Click(ButtonTitled(sheet, "No"));
    });
    EXPECT_EQ(MessageDlgKX(window.Window(), "Replace the file?", "Confirmation", mtConfirmation, {dbYes, dbNo}), 7);
    EXPECT_EQ(titles, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_TRUE(attached);
    EXPECT_TRUE(parentBlocked);
    EXPECT_FALSE(ns::ignoresMouseEvents(window.Window()));
    EXPECT_EQ(ns::modalWindow(NSApp()), nullptr);  // a sheet is no application-modal session
}

// Each kind of message shows its own symbol beside the text; a custom message keeps the
// program's icon.
TEST_F(AlertGuiTest, EachKindOfMessageShowsItsOwnSymbol)
{
    InputLater input;
    auto iconOf = [&](TMsgDlgType kind) {
        ScreenImage icon;
        TTimer answer(0.4, false, TTimer::Default, [&] {
            id sheet = ns::keyWindow(NSApp());
            ASSERT_NE(sheet, nullptr);
            std::vector<id> images;
            FindViews(ns::contentView(sheet), "NSImageView", images);
            ASSERT_FALSE(images.empty());
            icon = CaptureView(images[0]);
            input.Click(ButtonTitled(sheet, "OK"));
        });
        EXPECT_EQ(MessageDlgKX(window.Window(), "Text", "Heading", kind, {dbOK}), 1);
        return icon;
    };
    ScreenImage information = iconOf(mtInformation), warning = iconOf(mtWarning), error = iconOf(mtError);
    ScreenImage question = iconOf(mtConfirmation), custom = iconOf(mtCustom);
    for (const ScreenImage* icon : {&information, &warning, &error, &question, &custom})
        ASSERT_FALSE(icon->Empty());
    constexpr ScreenImage::Pixel kBlue{0x2F, 0x6F, 0xD0}, kAmber{0xE8, 0xA3, 0x17}, kRed{0xD3, 0x3A, 0x2C};
    EXPECT_GT(information.ShareOf(kBlue, 12), 0.3);
    EXPECT_GT(question.ShareOf(kBlue, 12), 0.3);
    EXPECT_GT(warning.ShareOf(kAmber, 12), 0.2);
    EXPECT_GT(error.ShareOf(kRed, 12), 0.3);
    EXPECT_GT(information.DifferenceFrom(question), 0.03) << "an i and a question mark";
    for (const ScreenImage* icon : {&information, &warning, &error, &question})
        EXPECT_GT(custom.DifferenceFrom(*icon), 0.05) << "a custom message keeps the program's icon";
}

TEST_F(AlertGuiTest, WaitForSheetModalKeepsTimersAndMainThreadCallsRunning)
{
    TCocoaAlert alert;
    alert.SetTitle("Downloading");
    alert.SetMessageText("The list is being fetched.");
    alert.AddButton("Stop");
    id later = alert.AddButton("Later");
    int ended = 0, endCode = 0;
    alert.SetOnAlertEnd([&](TOCLocal* sender, int code) {
        EXPECT_EQ(sender, &alert);
        ++ended;
        endCode = code;
    });

    auto started = std::chrono::steady_clock::now();
    alert.BeginSheetModal(window.Window());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));  // returned at once
    EXPECT_EQ(alert.ReturnCode(), -1);
    EXPECT_TRUE(ns::isVisible(alert.Window()));

    int ticks = 0;
    TTimer ticker(0.1, true, TTimer::Default, [&] { ++ticks; });
    std::atomic<int> queuedRan{0};
    std::atomic<bool> blockingDone{false};
    bool blockingRanWhileOpen = false;
    std::thread worker([&] {
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            MainDispatcher::instance().post(&queuedRan, [&] { ++queuedRan; });
        }
        MainDispatcher::instance().invoke([&] { blockingRanWhileOpen = alert.ReturnCode() == -1; });
        blockingDone = true;
    });
    // Answered once the worker is through and a second of ticks has passed.
    bool clicked = false;
    TTimer answer(0.05, true, TTimer::Default, [&] {
        if (!clicked && blockingDone && queuedRan == 8 && ticks >= 10) {
            clicked = true;
            ns::performClick(later, nullptr);
        }
    });
    alert.WaitForSheetModal();
    worker.join();

    EXPECT_EQ(alert.ReturnCode(), 1001);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(endCode, 1001);
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(queuedRan.load(), 8);
    EXPECT_TRUE(blockingDone);
    EXPECT_TRUE(blockingRanWhileOpen);
    EXPECT_FALSE(ns::isVisible(alert.Window()));
    MainDispatcher::instance().forget(&queuedRan);
}

TEST_F(AlertGuiTest, TwoSheetsOnOneWindowAreShownOneAfterTheOther)
{
    TCocoaAlert first, second;
    first.SetTitle("First");
    second.SetTitle("Second");
    id firstOK = first.AddButton("OK");
    id secondOK = second.AddButton("OK");
    second.SetCancelButton(second.AddButton("Cancel"));
    std::vector<std::string> ends;
    first.SetOnAlertEnd([&](TOCLocal*, int code) { ends.push_back("first " + std::to_string(code)); });
    second.SetOnAlertEnd([&](TOCLocal*, int code) { ends.push_back("second " + std::to_string(code)); });

    first.BeginSheetModal(window.Window());
    second.BeginSheetModal(window.Window());
    EXPECT_TRUE(ns::isVisible(first.Window()));
    EXPECT_FALSE(ns::isVisible(second.Window()));

    bool secondShownAfterFirst = false;
    InputLater input;
    TTimer answerFirst(0.3, false, TTimer::Default, [&] { ns::performClick(firstOK, nullptr); });
    int turnsAfterFirst = 0;
    TTimer check(0.1, true, TTimer::Default, [&] {
        if (ends.empty() || ++turnsAfterFirst != 3)
            return;  // a few turns after the first sheet ended, the second has the keyboard
        secondShownAfterFirst = !ns::isVisible(first.Window()) && ns::isVisible(second.Window()) &&
                                ns::keyWindow(NSApp()) == second.Window();
        input.Key("Escape");
    });
    second.WaitForSheetModal();  // waits through the first sheet too
    EXPECT_TRUE(secondShownAfterFirst);
    EXPECT_EQ(ends, (std::vector<std::string>{"first 1000", "second 1001"}));
    EXPECT_EQ(first.ReturnCode(), 1000);
    EXPECT_EQ(second.ReturnCode(), 1001);
    EXPECT_FALSE(ns::isVisible(second.Window()));
    EXPECT_FALSE(ns::ignoresMouseEvents(window.Window()));
    (void)secondOK;
}

TEST_F(AlertGuiTest, TheWindowTakesNoClicksWhileItsSheetIsUp)
{
    TCocoaButton button;
    button.SetCaption("Download");
    button.SetBounds(20, 20, 120, 32);
    int clicks = 0;
    button.SetOnAction([&](TOCLocal*) { ++clicks; });
    button.SetParent(window.Content());

    {
        TCocoaAlert alert;
        alert.SetTitle("Busy");
        id ok = alert.AddButton("OK");
        alert.BeginSheetModal(window.Window());
        EXPECT_TRUE(ClickView(button.GetObjectID(), [] { return true; }));
        PumpFor(0.3);
        EXPECT_EQ(clicks, 0);
        ns::performClick(ok, nullptr);
        EXPECT_EQ(alert.ReturnCode(), 1000);
    }
    EXPECT_TRUE(ClickView(button.GetObjectID(), [&] { return clicks == 1; }));
}

TEST_F(AlertGuiTest, ASheetClosedWithoutAButtonEndsTheWaitWithMinusOne)
{
    TCocoaAlert alert;
    alert.AddButton("OK");
    int ended = 0;
    alert.SetOnAlertEnd([&](TOCLocal*, int) { ++ended; });
    alert.BeginSheetModal(window.Window());
    TTimer close(0.3, false, TTimer::Default, [&] { ns::orderOut(alert.Window(), nullptr); });
    alert.WaitForSheetModal();
    EXPECT_EQ(alert.ReturnCode(), -1);
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(ns::ignoresMouseEvents(window.Window()));

    // A sheet freed while it is up leaves its window usable.
    auto freed = std::make_unique<TCocoaAlert>();
    freed->BeginSheetModal(window.Window());
    EXPECT_TRUE(ns::ignoresMouseEvents(window.Window()));
    freed.reset();
    EXPECT_FALSE(ns::ignoresMouseEvents(window.Window()));
}

TEST_F(AlertGuiTest, FolderChooserReturnsTheChosenFolderOrLeavesItOnCancel)
{
    std::filesystem::path base = std::filesystem::path(XvfbSandbox()) / "choose";
    std::filesystem::create_directories(base / "Videos");
    std::string start = base.string();

    std::string title;
    TTimer cancel(0.5, false, TTimer::Modal, [&] {
        id panel = ns::modalWindow(NSApp());
        title = NSToString(ns::title(panel));
        ns::cancel(panel, nullptr);
    });
    std::string directory = start;
    EXPECT_FALSE(SelectDirectory("Choose the output folder", directory));
    EXPECT_EQ(directory, start);
    EXPECT_EQ(title, "Choose the output folder");

    // A click on the subfolder in the panel's browser, then Return once it is selected.
    InputLater input;
    auto browserOf = [](id panel) {
        std::vector<id> browsers;
        FindViews(ns::contentView(panel), "NSBrowser", browsers);
        return browsers.size() == 1 ? browsers[0] : nullptr;
    };
    // The click is repeated until it takes: on a busy machine the browser may still be filling.
    bool confirmed = false;
    TTimer pickFolder(1.0, true, TTimer::Modal, [&] {
        if (confirmed) return;
        id browser = browserOf(ns::modalWindow(NSApp()));
        ASSERT_NE(browser, nullptr);
        id matrix = ns::matrixInColumn(browser, ns::lastColumn(browser));
        input.ClickAt(matrix, ns::cellFrameAtRow_column(matrix, 0, 0));
    });
    // Never hang the run: a panel still open after a minute is cancelled, failing the test.
    TTimer watchdog(60, false, TTimer::Modal, [&] {
        if (id panel = ns::modalWindow(NSApp()); panel && !confirmed) ns::cancel(panel, nullptr);
    });
    TTimer confirm(0.1, true, TTimer::Modal, [&] {
        id panel = ns::modalWindow(NSApp());
        id browser = panel ? browserOf(panel) : nullptr;
        if (!confirmed && browser && NSToString(ns::stringValue(ns::selectedCell(browser))) == "Videos") {
            confirmed = true;
            input.Key("Return");
        }
    });
    EXPECT_TRUE(SelectDirectory("Choose the output folder", directory));
    EXPECT_EQ(directory, (base / "Videos").string());
}

// A sheet with a body of controls (as the log-in and update sheets have), written to the build
// folder for a person to look at.
TEST_F(AlertGuiTest, ScreenshotOfASheetWithAnAccessoryView)
{
    id body = ns::initWithFrame(ns::alloc.To(objc::ClassNamed("NSView")), NSMakeRect(0, 0, 340, 96));
    TCocoaLabel user, server;
    user.SetBounds(0, 72, 38, 17);
    user.SetText("User name: viewer@example.org");
    server.SetBounds(0, 50, 38, 17);
    server.SetText("Server: video.example.org");
    TCocoaCheckBox remember;
    remember.SetBounds(0, 24, 63, 18);
    remember.SetCaption("Remember the password");
    remember.SetChecked(true);
    TCocoaProgressBar progress;
    progress.SetBounds(0, 0, 340, 20);
    progress.SetPosition(40);
    user.SetParent(body);
    server.SetParent(body);
    remember.SetParent(body);
    progress.SetParent(body);

    TCocoaAlert alert;
    alert.SetTitle("Log in to video.example.org");
    alert.SetMessageText("The page asks for an account. Enter it to go on with the download.");
    alert.SetAlertType(mtInformation);
    alert.SetAccessoryView(body);
    ns::release(body);  // the alert keeps the body
    id login = alert.AddButton("Log in");
    alert.AddButton("Cancel");
    alert.BeginSheetModal(window.Window());
    ns::displayWindow(alert.Window());
    PumpFor(0.5);

    EXPECT_EQ(ns::window(body), alert.Window());
    std::vector<id> labels;
    FindViews(ns::contentView(alert.Window()), "CocoaLabel", labels);
    NSRect accessory = ns::frame(body);
    for (id label : labels) {
        if (ns::superview(label) == ns::contentView(alert.Window()) && !ns::isHidden(label)) {
            EXPECT_GE(ns::frame(label).origin.y, accessory.origin.y + accessory.size.height);  // texts above the body
        }
    }
    std::vector<id> buttons;
    FindViews(ns::contentView(alert.Window()), "NSButton", buttons);
    for (id b : buttons) {
        if (ns::superview(b) == ns::contentView(alert.Window())) {
            EXPECT_LT(ns::frame(b).origin.y + ns::frame(b).size.height, accessory.origin.y);  // buttons below it
        }
    }

    int x, y, w, h;
    ScreenRectOf(window.Window(), &x, &y, &w, &h);
    std::filesystem::path dir = std::filesystem::path(RW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    std::string file = (dir / "alert_sheet.png").string();
    std::string geometry = std::to_string(w + 80) + "x" + std::to_string(h + 80) + "+" + std::to_string(std::max(0, x - 40)) +
                           "+" + std::to_string(std::max(0, y - 40));
    ASSERT_EQ(RunProgram({"import", "-display", XvfbDisplay(), "-window", "root", "-crop", geometry, "+repage", file}), 0);
    EXPECT_GT(std::filesystem::file_size(file), 1000u);

    ns::performClick(login, nullptr);
    EXPECT_EQ(alert.ReturnCode(), 1000);
}

}  // namespace

namespace {

// The visible text labels of an alert's panel (heading and body), wherever they sit.
std::vector<id> ShownLabels(id panel)
{
    std::vector<id> labels, shown;
    FindViews(ns::contentView(panel), "CocoaLabel", labels);
    for (id label : labels)
        if (!ns::isHidden(label))
            shown.push_back(label);
    return shown;
}

id LabelShowing(id panel, const std::string& part)
{
    for (id label : ShownLabels(panel))
        if (NSToString(ns::stringValue(label)).find(part) != std::string::npos)
            return label;
    return nullptr;
}

TEST_F(AlertGuiTest, TextsChangedWhileASheetIsUpShowAtOnceInPlace)
{
    TCocoaAlert alert;
    TCocoaProgressBar progress;
    progress.SetBounds(0, 0, 300, 20);
    alert.SetTitle("Getting updates");
    alert.SetMessageText("Connecting");
    alert.SetAccessoryView(progress.GetObjectID());
    alert.AddButton("Cancel");
    alert.BeginSheetModal(window.Window());
    PumpFor(0.3);
    const NSRect frame = ns::windowFrame(alert.Window());

    // The update sheet's progress line, many times a second: each text is in the panel at once,
    // and the panel neither moves nor changes size.
    int percent = 0;
    bool allShown = true, stayed = true;
    TTimer tick(0.02, true, TTimer::Default, [&] {
        if (percent > 60)
            return;
        std::string text = std::to_string(percent) + "% done of 1.0 Mb";
        alert.SetMessageText(text);
        progress.SetPosition(percent);
        id body = LabelShowing(alert.Window(), "% done of");
        allShown = allShown && body && NSToString(ns::stringValue(body)) == text;
        stayed = stayed && ns::windowFrame(alert.Window()) == frame;
        ++percent;
    });
    ASSERT_TRUE(PumpUntil([&] { return percent > 60; }, 10));
    EXPECT_TRUE(allShown);
    EXPECT_TRUE(stayed);

    // What the picture shows: the line drawn, and drawn again when it changes.
    id body = LabelShowing(alert.Window(), "60% done of 1.0 Mb");
    ASSERT_NE(body, nullptr);
    PumpFor(0.2);
    ScreenImage sixty = CaptureView(body);
    EXPECT_GT(sixty.ShareDarkerThan(110), 0.02);  // text is there
    alert.SetMessageText("100% done of 1.0 Mb");
    PumpFor(0.2);
    ScreenImage hundred = CaptureView(body);
    EXPECT_GT(hundred.DifferenceFrom(sixty), 0.01);
    CaptureWindow(alert.Window(), "alert_progress", 10);

    // A button added and the heading changed while up: laid out again, the top edge kept.
    alert.SetTitle("Getting updates from the server of the program");
    alert.AddButton("Hide");
    NSRect after = ns::windowFrame(alert.Window());
    EXPECT_NEAR(after.origin.y + after.size.height, frame.origin.y + frame.size.height, 1);
    EXPECT_EQ(ButtonTitles(alert.Window()), (std::vector<std::string>{"Cancel", "Hide"}));
    EXPECT_NE(LabelShowing(alert.Window(), "from the server"), nullptr);
    EXPECT_TRUE(alert.EndSheet(-1));
}

TEST_F(AlertGuiTest, ALongAddressWrapsInFullAndATallTextScrolls)
{
    std::string address = "http://video.example.org/watch/";
    while (address.size() < 300)
        address += "channel" + std::to_string(address.size()) + "-episode_" + std::to_string(address.size() % 7) + "/";
    address.resize(300);
    const std::string message = "The address " + address + " could not be read.";

    TCocoaAlert alert;
    alert.SetTitle("Download failed");
    alert.SetMessageText(message);
    alert.AddButton("OK");
    alert.BeginSheetModal(window.Window());
    PumpFor(0.3);

    id body = LabelShowing(alert.Window(), "The address");
    ASSERT_NE(body, nullptr);
    const std::string shown = NSToString(ns::stringValue(body));
    // Nothing lost: the lines hold the whole text, broken at spaces or inside the address only.
    std::string joined, original;
    for (char c : shown)
        if (c != '\n' && c != ' ')
            joined += c;
    for (char c : message)
        if (c != ' ')
            original += c;
    EXPECT_EQ(joined, original);
    EXPECT_GE(std::count(shown.begin(), shown.end(), '\n'), 3);
    // Each line fits the label, and the label is tall enough for all of them, inside the panel.
    const NSRect label = ns::frame(body);
    id cell = ns::cell(body);
    size_t start = 0;
    while (start < shown.size()) {
        size_t end = std::min(shown.find('\n', start), shown.size());
        ns::setCellStringValue(cell, NSSTRp(shown.substr(start, end - start)));
        EXPECT_LE(ns::cellSize(cell).width, label.size.width) << shown.substr(start, end - start);
        start = end + 1;
    }
    ns::setCellStringValue(cell, NSSTRp(shown));
    EXPECT_GE(label.size.height + 0.5, ns::cellSize(cell).height);
    EXPECT_GE(label.origin.y, 0);
    EXPECT_LE(label.origin.y + label.size.height, ns::bounds(ns::contentView(alert.Window())).size.height);
    // What the picture shows: text down to the label's last line.
    ScreenImage picture = CaptureView(body);
    ScreenImage lastLine = picture.Crop(0, picture.Height - 14, picture.Width, 14);
    EXPECT_GT(lastLine.ShareDarkerThan(110), 0.01);
    CaptureWindow(alert.Window(), "alert_long_address", 10);
    EXPECT_TRUE(alert.EndSheet(1000));

    // A text taller than the screen: the panel stops at the screen's height and the body scrolls
    // with all its lines inside.
    std::string tall;
    for (int i = 1; i <= 200; ++i)
        tall += "Line " + std::to_string(i) + " of the list\n";
    TCocoaAlert big;
    big.SetMessageText(tall + "The end.");
    big.AddButton("OK");
    big.BeginSheetModal(window.Window());
    PumpFor(0.3);
    const NSRect screen = ns::visibleFrame(ns::mainScreen());
    EXPECT_LE(ns::windowFrame(big.Window()).size.height, screen.size.height);
    std::vector<id> scrolls;
    FindViews(ns::contentView(big.Window()), "NSScrollView", scrolls);
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_FALSE(ns::isHidden(scrolls[0]));
    id tallBody = LabelShowing(big.Window(), "The end.");
    ASSERT_NE(tallBody, nullptr);
    EXPECT_EQ(ns::superview(tallBody), ns::documentView(scrolls[0]));
    ns::setCellStringValue(ns::cell(tallBody), NSSTRp(NSToString(ns::stringValue(tallBody))));
    EXPECT_GE(ns::frame(tallBody).size.height + 0.5, ns::cellSize(ns::cell(tallBody)).height);
    EXPECT_GE(ns::frame(ns::documentView(scrolls[0])).size.height, ns::frame(tallBody).size.height);
    EXPECT_LT(ns::frame(scrolls[0]).size.height, ns::frame(tallBody).size.height);
    // The start of the text is what shows first.
    EXPECT_NE(LabelShowing(big.Window(), "Line 1 of the list"), nullptr);
    CaptureWindow(big.Window(), "alert_tall_text", 10);
    EXPECT_TRUE(big.EndSheet(1000));
}

}  // namespace
