#include "app/gui/Application.h"

#include "app/core/ProfileLock.h"
#include "app/core/RealJobFactory.h"
#include "app/core/RealServices.h"
#include "app/gui/AppKitApp.h"
#include "app/gui/MainForm.h"
#include "app/gui/Pasteboard.h"
#include "cocoa/CocoaAlert.h"
#include "cocoa/Keyboard.h"
#include "cocoa/Theme.h"
#include "cocoa/Tools.h"
#include "cocoa/X11Windows.h"
#include "foundation/Debug.h"
#include "foundation/FileUtils.h"
#include "foundation/KXStrings.h"
#include "foundation/Settings.h"
#include "foundation/Tools.h"
#include "foundation/Types.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace reelwink {

bool CanOpenDisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (!xlib)
        return false;
    using OpenFn = void* (*)(const char*);
    using CloseFn = int (*)(void*);
    auto open = reinterpret_cast<OpenFn>(dlsym(xlib, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseFn>(dlsym(xlib, "XCloseDisplay"));
    bool ok = false;
    if (open && close)
        if (void* connection = open(nullptr)) {
            ok = true;
            close(connection);
        }
    // Xlib stays loaded: GNUstep's back end uses it next.
    return ok;
}

// The language the main window will load: the stored one, else the first start's choice.
static std::string StartLanguage()
{
    std::string language = TSettings::GetStringValue("Language", "");
    return language.empty() ? TReelwinkMainFormCore::ChooseLanguage(GetPreferedLanguageList(), GetLanguageFolder())
                            : language;
}

namespace {

// A text of the start's language before the main window has loaded one; Fallback only when no
// language file could be read at all.
std::string StartUpText(const char* Key, const char* Fallback)
{
    InitializeLanguage(StartLanguage());
    std::string text = GetLangStr(Key);
    return text.empty() || text == Key ? Fallback : text;
}

// What GNUstep must know before the shared application exists: the program's defaults, theme,
// fonts, keys and image readers.
void PrepareGnustep()
{
    // Before any worker (the start's catalogue update, a job) sends its first message.
    objc::EnterMultiThreadedMode();
    RegisterGnustepDefaults();
    UseProgramTheme(GetResourcesPath());
    UseFallbackFonts(StartLanguage());
    UseLinuxKeyboard(GetResourcesPath());
    UseBuiltInImageReaders();
}

using HideApplication = void (*)(id, SEL, id);
HideApplication g_hideApplication = nullptr;

// -[NSApplication hide:] where something can minimise: a window manager. Without one nothing
// would take the windows, and GNUstep would leave them drawn but deaf to the mouse and the keys.
// Asked at each Hide: a window manager may start or end while the program runs.
void HideWhereAWindowManagerRuns(id self, SEL selector, id sender)
{
    if (WindowManagerRuns())
        g_hideApplication(self, selector, sender);
}

// A second start on a profile whose program runs: a desktop start has no terminal, so the
// user is told in a message box, and a terminal start reads the same line.
int TellAlreadyRunning()
{
    const std::string text = StartUpText("cSAlreadyRunning", "Reelwink is already running.");
    std::fprintf(stderr, "%s\n", text.c_str());
    objc::AutoreleasePool pool;
    PrepareGnustep();
    // Launched, so that the box receives the user's clicks.
    ns::finishLaunching(NSApp());
    // Nothing to save here: SIGTERM and SIGINT end the waiting box at once. GNUstep's own
    // handlers would ask the application to terminate, which a modal box never lets happen.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    UseProgramIcon();
    // The box comes up over the running program's windows, with the keyboard.
    ns::activateIgnoringOtherApps(NSApp(), 1);
    MessageDlgKX(nullptr, text, GetLangStr("cSDlgTypeInformation"), mtInformation, TDlgButtons{dbOK});
    return 1;
}

}  // namespace

std::string NoDisplayMessage()
{
    return StartUpText("cSNeedsDisplay",
                       "Reelwink needs a graphical session: no X display could be opened (is DISPLAY set?).");
}

void RegisterGnustepDefaults()
{
    objc::AutoreleasePool pool;
    const char* pairs[][2] = {
        {"GSSuppressAppIcon", "YES"},
        {"NSInterfaceStyleDefault", "NSWindows95InterfaceStyle"},
        // Without an application icon, Hide minimises the windows. The window manager does it, so
        // they wait in the task bar; GNUstep's own would withdraw them and leave an icon tile of
        // its own on the screen as the only way back.
        {"GSAppOwnsMiniwindow", "NO"},
    };
    id keys[std::size(pairs)], values[std::size(pairs)];
    for (size_t i = 0; i < std::size(pairs); ++i) {
        keys[i] = objc::NSSTR(pairs[i][0]);
        values[i] = objc::NSSTR(pairs[i][1]);
    }
    ns::registerDefaults(ns::standardUserDefaults(),
                         ns::dictionaryWithObjects_forKeys_count(values, keys, std::size(pairs)));
}

void UseProgramIcon()
{
    // Message boxes and the about window show the application's icon.
    if (id icon = LoadImage("Img/Reelwink.png")) {
        ns::setApplicationIconImage(NSApp(), icon);
        ns::release(icon);
    }
}

int RunApplication(int argc, char** argv, IShutdownRequester& Shutdown)
{
    try {
        InitializeTypes();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reelwink: %s\n", e.what());
        return 1;
    }
    ApplyDebugSwitch(argc, argv);
    if (!CanOpenDisplay()) {
        std::fprintf(stderr, "%s\n", NoDisplayMessage().c_str());
        return 2;
    }
    // Before the list is read or anything left over is removed: both belong to one instance.
    if (LockProfile(GetProductAppSupportDir()) == TProfileLock::AlreadyRunning)
        return TellAlreadyRunning();
    DebugStr("begin ReelwinkOSX");
    objc::AutoreleasePool pool;
    PrepareGnustep();
    id application = NSApp();
    KeepChildProcessesToTheirStarters();
    g_hideApplication = objc::detail::FromImp<HideApplication>(objc::ReplaceMethodImplementation(
        "NSApplication", "hide:", objc::detail::ToImp(&HideWhereAWindowManagerRuns)));
    UseProgramIcon();

    // The services live as long as the process.
    static TRealSettingsStore settings(DefaultSettingsFile());
    static TRealCatalogueLoader catalogue;
    static TRealFileOpener opener;
    static TPasteboardClipboard clipboard;
    static TRealJobFactory jobs;
    TCoreServices services;
    services.Jobs = &jobs;
    services.Catalogue = &catalogue;
    services.Settings = &settings;
    services.Opener = &opener;
    services.Clipboard = &clipboard;

    TReelwinkMainForm* form = TReelwinkMainForm::Create(application, services, Shutdown);
    form->SetEndsProcessAtQuit(true);
    ns::setApplicationDelegate(application, form->GetObjectID());
    ns::run(application);
    DebugStr("end ReelwinkOSX");
    return 0;
}

}  // namespace reelwink
