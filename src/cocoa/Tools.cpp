#include "cocoa/Tools.h"

#include "platform/objc/AppKit.h"
#include "platform/threads/MainDispatcher.h"

#include <dlfcn.h>
#include <signal.h>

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

void KeepChildProcessesToTheirStarters()
{
    // Any message initialises the class, which installs its SIGCHLD handler then.
    ns::taskClass();
    ::signal(SIGCHLD, SIG_DFL);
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
