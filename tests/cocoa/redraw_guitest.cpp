// Every loop that waits on the main thread keeps drawing the other windows, on a private X server:
// the toolkit's own waits (a sheet's, an application-modal box's) and GNUstep's modal panels (the
// folder chooser), each started as a click's action starts it (from an event or a timer) and as
// a worker's call starts it (a performer that the main thread runs, where GNUstep's own drawing
// pass is out of reach until the performer returns). Pictures are read from the screen.
#include "cocoa/CocoaAlert.h"
#include "cocoa/CocoaControls.h"
#include "cocoa/CocoaMends.h"
#include "cocoa/CocoaSheet.h"
#include "cocoa/Tools.h"
#include "support/GuiApp.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

// The target of a call handed to the main thread by another thread, as the main dispatcher's
// wake-up hands over the calls of worker threads.
struct TestPerformer : objc::IObjectiveC {
    static constexpr const char* ClassName = "RWTestPerformer";
    static constexpr const char* SuperClassName = "NSObject";
    virtual void run(id sender) = 0;
    static std::vector<objc::MethodSpec> Methods() { return {RW_OBJC_EXPORT(TestPerformer, run, "sender")}; }
    static std::vector<std::string> Protocols() { return {}; }
};

class TPerformer : public TNSObject<TestPerformer> {
public:
    explicit TPerformer(std::function<void()> action) : FAction(std::move(action)) {}
    void run(id) override { FAction(); }
    // Hands run: to the main thread from another thread, in the default and modal-panel modes.
    void PerformFromAnotherThread()
    {
        id target = GetObjectID();
        std::thread([target] {
            objc::AutoreleasePool pool;
            id modes = ns::arrayWithCapacity(2);
            ns::addObject(modes, ns::NSDefaultRunLoopModeValue());
            ns::addObject(modes, ns::NSModalPanelRunLoopModeValue());
            ns::performSelectorOnMainThread_withObject_waitUntilDone_modes(target, objc::Selector("run:"), nullptr,
                                                                           0, modes);
        }).join();
    }

private:
    std::function<void()> FAction;
};

struct WaitCase {
    const char* what;
    std::function<void()> wait;  // waits on the main thread until stop() ends it
    std::function<void()> stop;  // sent by a timer while it waits
};

TEST(RedrawGuiTest, EveryWaitKeepsDrawingTheOtherWindows)
{
    objc::AutoreleasePool pool;
    GuiApplication();
    InstallCocoaMends();
    TestWindow watched(320, 80, 40, 500);
    TCocoaLabel label;
    label.SetBounds(20, 20, 200, 40);
    label.SetParent(watched.Content());
    ns::setFont(label.Super(), ns::systemFontOfSize(28));
    label.SetText("0");
    TestWindow parent(420, 300, 420, 300);
    PumpFor(0.3);
    int x, y, width, height;
    ScreenRectOf(watched.Window(), &x, &y, &width, &height);

    id sheet = ns::initWithContentRect_styleMask_backing_defer(ns::alloc.To(objc::ClassNamed("NSPanel")),
                                                               NSMakeRect(0, 0, 240, 100), ns::NSTitledWindowMask,
                                                               ns::NSBackingStoreBuffered, 0);
    ns::setReleasedWhenClosed(sheet, 0);
    TCocoaAlert alert;
    alert.SetTitle("Waiting");
    alert.AddButton("OK");
    std::string directory = XvfbSandbox();
    const WaitCase cases[] = {
        {"a sheet's wait",
         [&] {
             BeginSheet(sheet, parent.Window());
             WaitForSheet(sheet);
         },
         [&] { EndSheet(sheet, 1); }},
        {"an application-modal box", [&] { alert.ShowModal(); }, [] { ns::stopModalWithCode(NSApp(), 1000); }},
        {"the folder chooser", [&] { SelectDirectory("Choose", directory); },
         [] { ns::cancel(ns::modalWindow(NSApp()), nullptr); }},
    };
    for (const WaitCase& c : cases) {
        for (bool fromAnotherThread : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (fromAnotherThread ? ", begun by a worker's call" : ", begun by a timer"));
            std::atomic<bool> waiting{false}, captured{false};
            bool ended = false, stopped = false;
            int changes = 0;
            // The watched window's label changes four times a second, in every mode.
            TTimer change(0.25, true, TTimer::All, [&] { label.SetText(std::to_string(++changes)); });
            TTimer stop(0.1, true, TTimer::All, [&] {
                if (waiting && captured && !stopped) {
                    stopped = true;
                    c.stop();
                }
            });
            ScreenImage before, after;
            std::thread camera([&] {
                for (int i = 0; i < 200 && !waiting; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                before = CaptureScreen(x, y, width, height);
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                after = CaptureScreen(x, y, width, height);
                captured = true;
            });
            TPerformer performer([&] {
                waiting = true;
                c.wait();
                waiting = false;
                ended = true;
            });
            std::optional<TTimer> start;
            if (fromAnotherThread)
                performer.PerformFromAnotherThread();
            else
                start.emplace(0.05, false, TTimer::Default, [&] { performer.run(nullptr); });
            EXPECT_TRUE(PumpUntil([&] { return ended; }, 20));
            camera.join();
            ASSERT_FALSE(before.Empty());
            EXPECT_GT(after.DifferenceFrom(before), 0.0) << "the label was drawn while the loop waited";
        }
    }
    ns::release(sheet);
}

}  // namespace
