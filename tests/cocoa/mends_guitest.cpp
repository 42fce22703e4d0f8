// The mends to GNUstep in real windows on a private X server: modal runs stopped from code end
// without any input, and Tab follows the key-view loop of a window that recalculates it.
#include "cocoa/CocoaAlert.h"
#include "cocoa/CocoaMends.h"
#include "cocoa/Tools.h"
#include "platform/objc/Bridge.h"
#include "support/GuiApp.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

using Clock = std::chrono::steady_clock;

// Ends a modal run that waits for input by making some after `seconds` (a press of Shift, which
// goes to the focused window, the modal one), so a run that does not end by itself fails its test
// instead of hanging it.
class InputWatchdog {
public:
    explicit InputWatchdog(double seconds)
        : FThread([this, seconds] {
              auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
              while (!FDone && Clock::now() < deadline)
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              if (!FDone) {
                  FFired = true;
                  RunProgram({"xdotool", "key", "shift"});
              }
          })
    {
    }
    ~InputWatchdog()
    {
        FDone = true;
        FThread.join();
    }
    bool Fired() const { return FFired; }

private:
    std::atomic<bool> FDone{false}, FFired{false};
    std::thread FThread;
};

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Where GNUstep switches to its multi-threaded mode: counted, and whether on the main thread.
pthread_t g_mainThread;
std::atomic<int> g_switches{0};
std::atomic<bool> g_switchedOnMain{false};

void NoteSwitch(id, SEL, id)
{
    ++g_switches;
    g_switchedOnMain = pthread_equal(pthread_self(), g_mainThread) != 0;
}

// The switch happens on the main thread while the application is made, so the first message of
// a worker (the start's catalogue update waking the main thread while the window is first drawn)
// finds GNUstep's shared locks made already.
TEST(MendsGuiTest, GnustepTurnsMultiThreadedOnTheMainThreadBeforeAnyWorkerMessagesIt)
{
    g_mainThread = pthread_self();
    {
        objc::AutoreleasePool pool;
        Class watcher = objc::RegisterClass(
            {"RWTestMultiThreadWatcher", "NSObject",
             {{"noted:", objc::MethodEncoding<void, id>(), objc::detail::ToImp(&NoteSwitch)}}, {}});
        id observer = ns::init(ns::alloc.To(watcher));
        id center = objc::Send<id>(reinterpret_cast<id>(objc::ClassNamed("NSNotificationCenter")),
                                   objc::Selector("defaultCenter"));
        objc::Send<void>(center, objc::Selector("addObserver:selector:name:object:"), observer,
                         objc::Selector("noted:"), objc::NSSTR("NSWillBecomeMultiThreadedNotification"),
                         static_cast<id>(nullptr));
    }
    ASSERT_FALSE(objc::IsMultiThreaded()) << "nothing started a thread before the test";
    GuiApplication();
    EXPECT_TRUE(objc::IsMultiThreaded()) << "multi-threaded once the application exists";
    EXPECT_EQ(g_switches.load(), 1);
    EXPECT_TRUE(g_switchedOnMain.load()) << "switched on the main thread";

    // A worker that messages GNUstep, as the dispatcher's wake-up does.
    std::thread([] {
        using Register = BOOL (*)();
        if (auto announce = reinterpret_cast<Register>(dlsym(RTLD_DEFAULT, "GSRegisterCurrentThread")))
            announce();
        objc::AutoreleasePool pool;
        objc::NSSTR("from a worker");
    }).join();
    EXPECT_EQ(g_switches.load(), 1) << "no second switch on the worker";
    EXPECT_TRUE(g_switchedOnMain.load());
}

TEST(MendsGuiTest, ModalRunsStoppedFromATimerEndWithoutInput)
{
    objc::AutoreleasePool pool;
    GuiApplication();
    InstallCocoaMends();
    std::filesystem::path base = std::filesystem::path(XvfbSandbox()) / "modal";
    std::filesystem::create_directories(base);

    struct Case {
        const char* what;
        std::function<void()> run;      // runs the modal loop
        std::function<void()> stop;     // sent by the timer while it runs
    };
    std::string directory = base.string();
    NSInteger code = 0;
    id panel = ns::initWithContentRect_styleMask_backing_defer(ns::alloc.To(objc::ClassNamed("NSPanel")),
                                                               NSMakeRect(100, 100, 300, 120), ns::NSTitledWindowMask,
                                                               ns::NSBackingStoreBuffered, 0);
    ns::setReleasedWhenClosed(panel, 0);
    const Case cases[] = {
        // the folder chooser of the preferences and the output-folder button, cancelled by code
        {"folder chooser", [&] { EXPECT_FALSE(SelectDirectory("Choose", directory)); },
         [] { ns::cancel(ns::modalWindow(NSApp()), nullptr); }},
        // the open panel of the list files
        {"open panel", [&] { code = ns::runModal(ns::openPanel()); }, [] { ns::cancel(ns::modalWindow(NSApp()), nullptr); }},
        // the folder chooser stopped by code as a quit does, with no input and no closing
        {"folder chooser stopped", [&] { EXPECT_FALSE(SelectDirectory("Choose", directory)); },
         [] { ns::stopModalWithCode(NSApp(), 0); }},
        // any window run modal, stopped with a code
        {"modal window", [&] { code = ns::runModalForWindow(NSApp(), panel); },
         [] { ns::stopModalWithCode(NSApp(), 7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clock::time_point stopped{};
        TTimer stop(0.5, false, TTimer::Modal, [&] {
            stopped = Clock::now();
            c.stop();
        });
        InputWatchdog watchdog(8);
        c.run();
        ASSERT_NE(stopped, Clock::time_point{}) << "the timer never ran";
        EXPECT_LT(SecondsSince(stopped), 1.0);  // ended at once, not at the next input
        EXPECT_FALSE(watchdog.Fired());
        EXPECT_EQ(ns::modalWindow(NSApp()), nullptr);
    }
    EXPECT_EQ(code, 7);
    EXPECT_EQ(directory, base.string());
    ns::orderOut(panel, nullptr);
    ns::release(panel);
}

// Which of the fields is being edited (its field editor is up); -1 for none.
int EditedField(const std::vector<TCocoaEdit*>& fields)
{
    for (size_t i = 0; i < fields.size(); ++i)
        if (ns::currentEditor(fields[i]->Super()))
            return static_cast<int>(i);
    return -1;
}

TEST(MendsGuiTest, TabFollowsTheKeyViewLoopOfAWindowThatRecalculatesIt)
{
    objc::AutoreleasePool pool;
    TestWindow window(360, 220, 100, 200);
    ns::setAutorecalculatesKeyViewLoop(window.Window(), 1);  // as the main window asks
    PumpFor(0.2);

    // The window shows with a field and a button, and the user edits the field; then the button
    // has the focus when another field appears between them (as rows appear when a sheet grows).
    TCocoaEdit top, middle, bottom;
    const std::vector<TCocoaEdit*> fields{&top, &middle, &bottom};
    TCocoaButton more;
    more.SetCaption("More");
    top.SetBounds(20, 170, 200, 22);
    top.SetParent(window.Content());
    more.SetBounds(240, 20, 96, 32);
    more.SetParent(window.Content());
    ASSERT_TRUE(ClickView(top.GetObjectID(), [&] { return EditedField(fields) == 0; }));
    ASSERT_TRUE(ns::makeFirstResponder(window.Window(), more.GetObjectID()));
    bottom.SetBounds(20, 70, 200, 22);
    bottom.SetParent(window.Content());
    middle.SetBounds(20, 120, 200, 22);
    middle.SetParent(window.Content());

    // Back from the button to the field just above it, then through the fields in the order they
    // stand, top to bottom, whatever the order they came in.
    struct Step {
        const char* key;
        int edited;  // the field edited afterwards
    };
    for (Step step : {Step{"shift+Tab", 2}, Step{"shift+Tab", 1}, Step{"shift+Tab", 0}, Step{"Tab", 1},
                      Step{"Tab", 2}}) {
        SCOPED_TRACE(std::string(step.key) + " to field " + std::to_string(step.edited));
        EXPECT_TRUE(PressKey(step.key, [&] { return EditedField(fields) == step.edited; }));
    }
    // Typing lands in the field Tab reached.
    EXPECT_TRUE(TypeText("ok", [&] { return bottom.Text() == "ok"; }));
    EXPECT_EQ(top.Text(), "");
    EXPECT_EQ(middle.Text(), "");
}

}  // namespace
