#include "app/gui/Application.h"

#include "app/core/RealJobFactory.h"
#include "app/core/RealServices.h"
#include "app/gui/AppKitApp.h"
#include "app/gui/MainForm.h"
#include "app/gui/Pasteboard.h"
#include "cocoa/Keyboard.h"
#include "cocoa/Theme.h"
#include "cocoa/Tools.h"
#include "foundation/Debug.h"
#include "foundation/FileUtils.h"
#include "foundation/KXStrings.h"
#include "foundation/Settings.h"
#include "foundation/Tools.h"
#include "foundation/Types.h"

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

std::string NoDisplayMessage()
{
    InitializeLanguage(StartLanguage());
    std::string text = GetLangStr("cSNeedsDisplay");
    // Only when no language file could be read at all.
    return text.empty() || text == "cSNeedsDisplay"
               ? "Reelwink needs a graphical session: no X display could be opened (is DISPLAY set?)."
               : text;
}

void RegisterGnustepDefaults()
{
    objc::AutoreleasePool pool;
    const char* pairs[][2] = {
        {"GSSuppressAppIcon", "YES"},
        {"NSInterfaceStyleDefault", "NSWindows95InterfaceStyle"},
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
    DebugStr("begin ReelwinkOSX");
    objc::AutoreleasePool pool;
    RegisterGnustepDefaults();
    UseProgramTheme(GetResourcesPath());
    UseFallbackFonts(StartLanguage());
    UseLinuxKeyboard(GetResourcesPath());
    UseBuiltInImageReaders();
    id application = NSApp();
    KeepChildProcessesToTheirStarters();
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
    ns::setApplicationDelegate(application, form->GetObjectID());
    ns::run(application);
    DebugStr("end ReelwinkOSX");
    return 0;
}

}  // namespace reelwink
