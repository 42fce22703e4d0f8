#include "cocoa/Tools.h"

#include "cocoa/ThemeDrawing.h"
#include "platform/objc/AppKit.h"
#include "platform/threads/MainDispatcher.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace reelwink {

std::string NSToString(id S) { return objc::FromNSSTR(S); }

id NSSTRp(const std::string& S) { return objc::NSSTR(S); }

id NSApp() { return ns::sharedApplication(); }

std::string ApplicationName()
{
    objc::AutoreleasePool pool;
    if (id bundle = ns::mainBundle())
        if (id info = ns::localizedInfoDictionary(bundle))
            if (id name = ns::dictionaryObjectForKey(info, objc::NSSTR("ApplicationName")))
                return objc::FromNSSTR(name);
    return objc::FromNSSTR(ns::processName(ns::processInfo()));
}

void UseBuiltInImageReaders()
{
    if (Class reader = objc::ClassNamed("GSImageMagickImageRep"))
        ns::unregisterImageRepClass(reader);
}

namespace {

using LaunchTask = void (*)(id, SEL);
LaunchTask g_launchTask = nullptr;

// -[NSTask launch]: GNUstep's task as ever, and a watcher for its process that, once it has
// ended, has the task collect it on the main thread as GNUstep's own reaping would (isRunning
// collects an ended process): the helper daemons GNUstep starts (the pasteboard server, the
// notification centre), whose first process ends at once, leave no zombie, and a task GNUstep
// waits for itself (waitUntilExit) still finds its process to collect. The watcher only looks
// (WNOWAIT): the process stays for the task to take.
void LaunchTaskAndCollectIt(id self, SEL selector)
{
    g_launchTask(self, selector);
    const int pid = objc::Send<int>(self, objc::Selector("processIdentifier"));
    if (pid <= 0)
        return;
    id task = ns::retain(self);
    std::thread([pid, task] {
        siginfo_t ended{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        using ThreadCall = BOOL (*)();
        static auto announce = reinterpret_cast<ThreadCall>(dlsym(RTLD_DEFAULT, "GSRegisterCurrentThread"));
        static auto leave = reinterpret_cast<ThreadCall>(dlsym(RTLD_DEFAULT, "GSUnregisterCurrentThread"));
        if (announce)
            announce();
        {
            objc::AutoreleasePool pool;
            id modes = ns::arrayWithCapacity(3);
            for (id mode : {ns::NSDefaultRunLoopModeValue(), ns::NSModalPanelRunLoopModeValue(),
                            ns::NSEventTrackingRunLoopModeValue()})
                ns::addObject(modes, mode);
            ns::performSelectorOnMainThread_withObject_waitUntilDone_modes(task, objc::Selector("isRunning"),
                                                                           nullptr, 0, modes);
            ns::release(task);
        }
        if (leave)
            leave();
    }).detach();
}

}  // namespace

void KeepChildProcessesToTheirStarters()
{
    // Any message initialises the class, which installs its SIGCHLD handler then.
    ns::taskClass();
    ::signal(SIGCHLD, SIG_DFL);
    if (g_launchTask)
        return;
    const char* concrete = objc::ClassNamed("NSConcreteUnixTask") ? "NSConcreteUnixTask" : "NSTask";
    g_launchTask = objc::detail::FromImp<LaunchTask>(
        objc::ReplaceMethodImplementation(concrete, "launch", objc::detail::ToImp(&LaunchTaskAndCollectIt)));
}

void SetMenuItemShortCut(id Item, const std::string& Key, NSUInteger Modifiers)
{
    objc::AutoreleasePool pool;
    ns::setKeyEquivalent(Item, objc::NSSTR(Key));
    ns::setKeyEquivalentModifierMask(Item, Modifiers);
}

void SetMenuItemEnabled(id Item, bool Enabled)
{
    id menu = ns::menu(Item);
    if (ns::autoenablesItems(menu))
        ns::setAutoenablesItems(menu, 0);
    ns::setMenuItemEnabled(Item, static_cast<BOOL>(Enabled));
}

float TextWidth(id Control) { return static_cast<float>(ns::cellSize(ns::cell(Control)).width); }

void PlaceAcross(id View, float X, float Width)
{
    NSRect r = ns::frame(View);
    if (r.origin.x == X && r.size.width == Width)
        return;
    // GNUstep draws the view at its new place but leaves its old one, border and focus ring
    // included, as it was: the view it sits in draws that part again.
    if (id parent = ns::superview(View)) {
        const double ring = kOuterRingOutset + 1;
        ns::setNeedsDisplayInRect(parent, NSMakeRect(r.origin.x - ring, r.origin.y - ring, r.size.width + 2 * ring,
                                                     r.size.height + 2 * ring));
    }
    ns::setFrame(View, NSMakeRect(X, r.origin.y, Width, r.size.height));
}

double GetFormTop(id Window) { return ns::windowFrame(Window).origin.y; }

void* GetCTAttributeObject(const std::string& FrameworkPath, const std::string& Name)
{
    void* library = dlopen(FrameworkPath.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!library)
        return nullptr;
    void* value = nullptr;
    if (void* symbol = dlsym(library, Name.c_str()))
        value = *static_cast<void**>(symbol);
    dlclose(library);
    return value;
}

void ServeEventsOnce(double MaxWait)
{
    objc::AutoreleasePool turn;
    // What changed before the wait began (or since the last turn) is drawn before it waits.
    RedrawWindows();
    id app = NSApp();
    id event = ns::nextEventMatchingMask_untilDate_inMode_dequeue(
        app, ns::NSAnyEventMask, ns::dateWithTimeIntervalSinceNow(MaxWait), ns::NSDefaultRunLoopModeValue(), 1);
    if (event)
        ns::sendEvent(app, event);
    MainDispatcher::instance().pump();
    RedrawWindows();
}

void RedrawWindows()
{
    objc::AutoreleasePool pool;
    id windows = ns::windows(NSApp());
    for (NSUInteger i = 0, n = ns::count(windows); i < n; ++i) {
        id window = ns::objectAtIndex(windows, i);
        if (!ns::isVisible(window) || !ns::viewsNeedDisplay(window))
            continue;
        // One flush for the whole window, after all its views are drawn.
        ns::disableFlushWindow(window);
        ns::windowDisplayIfNeeded(window);
        ns::enableFlushWindow(window);
        ns::flushWindowIfNeeded(window);
    }
}

}  // namespace reelwink
