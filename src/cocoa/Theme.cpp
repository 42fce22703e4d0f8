#include "cocoa/Theme.h"

#include "platform/objc/AppKit.h"
#include "platform/objc/Runtime.h"

#include <filesystem>

namespace reelwink {

std::string ProgramThemePath(const std::string& ResourcesPath) { return ResourcesPath + "Reelwink.theme"; }

bool UseProgramTheme(const std::string& ResourcesPath)
{
    std::string path = ProgramThemePath(ResourcesPath);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path + "/Resources/Info-gnustep.plist", ec))
        return false;
    objc::AutoreleasePool pool;
    id defaults = ns::standardUserDefaults();
    ns::registerDefaults(defaults, ns::dictionaryWithObject_forKey(objc::NSSTR(path), objc::NSSTR("GSTheme")));
    return true;
}

}  // namespace reelwink
