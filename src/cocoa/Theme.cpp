/*
 * Hands GNUstep the program's look through registration-domain defaults: the theme bundle path
 * under "GSTheme", and an ordered list of fallback font faces under "NSPreferredFonts".
 */
#include "cocoa/Theme.h"

#include "platform/objc/AppKit.h"
#include "platform/objc/Runtime.h"

#include <algorithm>
#include <filesystem>

namespace reelwink {

std::string ProgramThemePath(const std::string& ResourcesPath) { return ResourcesPath + "Reelwink.theme"; }

bool UseProgramTheme(const std::string& ResourcesPath)
{
    std::string path = ProgramThemePath(ResourcesPath);
    std::error_code ec;
    // The bundle counts as present only if its Info-gnustep.plist is a regular file; the
    // error_code form keeps a filesystem error from throwing, so that case also answers false.
    if (!std::filesystem::is_regular_file(path + "/Resources/Info-gnustep.plist", ec))
        return false;
    objc::AutoreleasePool pool;
    id defaults = ns::standardUserDefaults();
    ns::registerDefaults(defaults, ns::dictionaryWithObject_forKey(objc::NSSTR(path), objc::NSSTR("GSTheme")));
    return true;
}

std::vector<std::string> FallbackFontFaces(const std::string& LanguageName)
{
    std::vector<std::string> faces{"NotoSansCJKsc-Regular", "NotoSansCJKtc-Regular", "NotoSansCJKjp-Regular",
                                   "NotoSansCJKkr-Regular"};
    const char* first = LanguageName == "Chinese_Traditional" ? "NotoSansCJKtc-Regular"
                        : LanguageName == "Japanese"          ? "NotoSansCJKjp-Regular"
                        : LanguageName == "Korean"            ? "NotoSansCJKkr-Regular"
                                                              : "NotoSansCJKsc-Regular";
    auto own = std::find(faces.begin(), faces.end(), first);
    // Rotating the range [begin, own+1) moves the chosen face to the front and keeps the rest in
    // order: for "Korean" the list becomes kr, sc, tc, jp. The chosen face is always in the list,
    // so own is never end.
    std::rotate(faces.begin(), own, own + 1);
    // Last, a face with the signs the others lack: U+FFFD above all, which stands for the bytes of
    // a text that is not UTF-8 (a list file in Latin-1) and was drawn as a question mark.
    faces.push_back("DejaVuSans");
    return faces;
}

void UseFallbackFonts(const std::string& LanguageName)
{
    objc::AutoreleasePool pool;
    std::vector<id> names;
    for (const std::string& face : FallbackFontFaces(LanguageName))
        names.push_back(objc::NSSTR(face));
    ns::registerDefaults(ns::standardUserDefaults(),
                         ns::dictionaryWithObject_forKey(ns::arrayWithObjects_count(names.data(), names.size()),
                                                         objc::NSSTR("NSPreferredFonts")));
}

}  // namespace reelwink
