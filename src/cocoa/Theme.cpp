#include "cocoa/Theme.h"

#include "platform/objc/AppKit.h"
#include "platform/objc/Runtime.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace reelwink {

std::string ProgramThemePath(const std::string& ResourcesPath) { return ResourcesPath + "Reelwink.theme"; }

namespace {

using objc::ObjcMessage;

const ObjcMessage<id()> representations{"NSImage", "representations"};
const ObjcMessage<NSUInteger()> arrayCount{"NSArray", "count"};
const ObjcMessage<id(NSUInteger)> objectAtIndex{"NSArray", "objectAtIndex:"};
const ObjcMessage<NSInteger()> pixelsWide{"NSImageRep", "pixelsWide"};
const ObjcMessage<NSInteger()> pixelsHigh{"NSImageRep", "pixelsHigh"};
const ObjcMessage<NSInteger()> bitsPerSample{"NSImageRep", "bitsPerSample"};
const ObjcMessage<BOOL()> hasAlpha{"NSImageRep", "hasAlpha"};
const ObjcMessage<id()> colorSpaceName{"NSImageRep", "colorSpaceName"};
const ObjcMessage<NSInteger()> samplesPerPixel{"NSBitmapImageRep", "samplesPerPixel"};
const ObjcMessage<NSInteger()> bitsPerPixel{"NSBitmapImageRep", "bitsPerPixel"};
const ObjcMessage<NSInteger()> bytesPerRow{"NSBitmapImageRep", "bytesPerRow"};
const ObjcMessage<BOOL()> isPlanar{"NSBitmapImageRep", "isPlanar"};
const ObjcMessage<unsigned int()> bitmapFormat{"NSBitmapImageRep", "bitmapFormat"};  // a 32-bit enumeration here
const ObjcMessage<const char*()> bitmapData{"NSBitmapImageRep", "bitmapData"};
const ObjcMessage<id(void*, NSInteger, NSInteger, NSInteger, NSInteger, BOOL, BOOL, id, unsigned int, NSInteger,
                     NSInteger)>
    initWithBitmapDataPlanes{"NSBitmapImageRep",
                             "initWithBitmapDataPlanes:pixelsWide:pixelsHigh:bitsPerSample:samplesPerPixel:hasAlpha:"
                             "isPlanar:colorSpaceName:bitmapFormat:bytesPerRow:bitsPerPixel:"};
const ObjcMessage<id(NSSize)> initImageWithSize{"NSImage", "initWithSize:"};
const ObjcMessage<void(id)> addRepresentation{"NSImage", "addRepresentation:"};
const ObjcMessage<void(unsigned int)> setCacheMode{"NSImage", "setCacheMode:"};  // a 32-bit enumeration here
constexpr unsigned int kImageCacheNever = 3;  // NSImageCacheNever

// The one bitmap of an image whose pixels are its points, or nullptr.
id PlainBitmapOf(id Image)
{
    id reps = Image ? representations(Image) : nullptr;
    if (!reps || arrayCount(reps) != 1)
        return nullptr;
    id rep = objectAtIndex(reps, 0);
    const NSSize size = ns::imageSize(Image);
    if (!ns::isKindOfClass(rep, objc::ClassNamed("NSBitmapImageRep")) || isPlanar(rep) || bitsPerSample(rep) != 8 ||
        bitsPerPixel(rep) != 8 * samplesPerPixel(rep) || pixelsWide(rep) != static_cast<NSInteger>(size.width) ||
        pixelsHigh(rep) != static_cast<NSInteger>(size.height))
        return nullptr;
    return rep;
}

// -[GSDrawTiles extractImageFrom:withRect:]: GNUstep cuts each of a tile's nine parts out by
// drawing it into a new image, and an image drawn into, or cached for drawing, is an off-screen
// window of the display server: some 170 X windows at every start for the theme's tiles, a
// sixth of the start's time. The part's pixels are copied out of the tile's bitmap instead and
// drawn from there; a tile that is not a plain bitmap is cut as before.
using ExtractTilePart = id (*)(id, SEL, id, NSRect);
ExtractTilePart g_extractTilePart = nullptr;

id CopyTilePart(id self, SEL selector, id image, NSRect rect)
{
    id rep = PlainBitmapOf(image);
    const auto x = static_cast<NSInteger>(rect.origin.x), y = static_cast<NSInteger>(rect.origin.y);
    const auto w = static_cast<NSInteger>(rect.size.width), h = static_cast<NSInteger>(rect.size.height);
    if (!rep || x != rect.origin.x || y != rect.origin.y || w != rect.size.width || h != rect.size.height || x < 0 ||
        y < 0 || w <= 0 || h <= 0 || x + w > pixelsWide(rep) || y + h > pixelsHigh(rep))
        return g_extractTilePart(self, selector, image, rect);
    const NSInteger bytesPerPixel = bitsPerPixel(rep) / 8;
    id part = initWithBitmapDataPlanes(ns::alloc.To(objc::ClassNamed("NSBitmapImageRep")), nullptr, w, h, 8,
                                       samplesPerPixel(rep), hasAlpha(rep), 0, colorSpaceName(rep), bitmapFormat(rep),
                                       0, bitsPerPixel(rep));
    const char* from = part ? bitmapData(rep) : nullptr;
    char* to = part ? const_cast<char*>(bitmapData(part)) : nullptr;  // the new bitmap's own buffer
    if (!from || !to) {
        if (part)
            ns::release(part);
        return g_extractTilePart(self, selector, image, rect);
    }
    // Rows run from the top in the bitmap, the rectangle's y from the bottom.
    const NSInteger top = pixelsHigh(rep) - (y + h);
    for (NSInteger row = 0; row < h; ++row)
        std::memcpy(to + row * bytesPerRow(part), from + (top + row) * bytesPerRow(rep) + x * bytesPerPixel,
                    static_cast<size_t>(w * bytesPerPixel));
    id result = initImageWithSize(ns::alloc.To(objc::ClassNamed("NSImage")), rect.size);
    addRepresentation(result, part);
    ns::release(part);
    // Drawn from its bitmap: a cache of its own would be an off-screen window again.
    setCacheMode(result, kImageCacheNever);
    return ns::autorelease(result);
}

}  // namespace

bool UseProgramTheme(const std::string& ResourcesPath)
{
    std::string path = ProgramThemePath(ResourcesPath);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path + "/Resources/Info-gnustep.plist", ec))
        return false;
    objc::AutoreleasePool pool;
    id defaults = ns::standardUserDefaults();
    ns::registerDefaults(defaults, ns::dictionaryWithObject_forKey(objc::NSSTR(path), objc::NSSTR("GSTheme")));
    if (!g_extractTilePart)
        g_extractTilePart = objc::detail::FromImp<ExtractTilePart>(objc::ReplaceMethodImplementation(
            "GSDrawTiles", "extractImageFrom:withRect:", objc::detail::ToImp(&CopyTilePart)));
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
    std::rotate(faces.begin(), own, own + 1);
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
