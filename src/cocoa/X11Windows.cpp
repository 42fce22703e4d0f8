#include "cocoa/X11Windows.h"

#include "cocoa/Tools.h"
#include "platform/objc/AppKit.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <set>
#include <vector>

extern "C" id GSCurrentServer(void);

namespace reelwink {

namespace {
using objc::ObjcClassMessage;
using objc::ObjcMessage;

// The back end's display connection and the X window behind a window number.
const ObjcMessage<void*()> serverDevice{"GSDisplayServer", "serverDevice"};
const ObjcMessage<void*(int)> windowDevice{"GSDisplayServer", "windowDevice:"};
const ObjcMessage<void()> initBackendWindow{"NSWindow", "_initBackendWindow"};
// The pixels of an image.
const ObjcMessage<id()> TIFFRepresentation{"NSImage", "TIFFRepresentation"};
const ObjcClassMessage<id(id)> imageRepWithData{"NSBitmapImageRep", "imageRepWithData:"};
const ObjcMessage<NSInteger()> pixelsWide{"NSImageRep", "pixelsWide"};
const ObjcMessage<NSInteger()> pixelsHigh{"NSImageRep", "pixelsHigh"};
const ObjcMessage<NSInteger()> bitsPerSample{"NSImageRep", "bitsPerSample"};
const ObjcMessage<NSInteger()> samplesPerPixel{"NSBitmapImageRep", "samplesPerPixel"};
const ObjcMessage<NSInteger()> bytesPerRow{"NSBitmapImageRep", "bytesPerRow"};
const ObjcMessage<BOOL()> isPlanar{"NSBitmapImageRep", "isPlanar"};
const ObjcMessage<unsigned int()> bitmapFormat{"NSBitmapImageRep", "bitmapFormat"};  // a 32-bit enumeration here
const ObjcMessage<const char*()> bitmapData{"NSBitmapImageRep", "bitmapData"};

constexpr unsigned int kAlphaFirst = 1;           // NSAlphaFirstBitmapFormat
constexpr unsigned int kAlphaNonpremultiplied = 2;  // NSAlphaNonpremultipliedBitmapFormat

using InitBackendWindow = void (*)(id, SEL);
InitBackendWindow g_initBackendWindow = nullptr;

std::set<id>& SheetWindows()
{
    static std::set<id> windows;
    return windows;
}

Display* XDisplay()
{
    id server = GSCurrentServer();
    return server ? static_cast<Display*>(serverDevice(server)) : nullptr;
}

// _NET_WM_ICON's data: width, height, then one ARGB value per pixel (in longs, as Xlib wants
// 32-bit properties). Empty when the image has no bitmap of 8-bit samples.
std::vector<unsigned long> IconData(id image)
{
    std::vector<unsigned long> data;
    id rep = image ? imageRepWithData(TIFFRepresentation(image)) : nullptr;
    if (!rep || isPlanar(rep) || bitsPerSample(rep) != 8)
        return data;
    const NSInteger width = pixelsWide(rep), height = pixelsHigh(rep), samples = samplesPerPixel(rep);
    const NSInteger rowBytes = bytesPerRow(rep);
    const auto* pixels = reinterpret_cast<const unsigned char*>(bitmapData(rep));
    if (!pixels || width <= 0 || height <= 0 || width > 1024 || height > 1024 || samples < 3 || samples > 4)
        return data;
    const unsigned int format = bitmapFormat(rep);
    const bool alpha = samples == 4, alphaFirst = alpha && (format & kAlphaFirst);
    const bool premultiplied = alpha && !(format & kAlphaNonpremultiplied);
    data.reserve(2 + static_cast<size_t>(width * height));
    data.push_back(static_cast<unsigned long>(width));
    data.push_back(static_cast<unsigned long>(height));
    for (NSInteger y = 0; y < height; ++y)
        for (NSInteger x = 0; x < width; ++x) {
            const unsigned char* p = pixels + y * rowBytes + x * samples;
            unsigned a = alpha ? p[alphaFirst ? 0 : 3] : 255;
            const unsigned char* rgb = alphaFirst ? p + 1 : p;
            unsigned channel[3];
            for (int i = 0; i < 3; ++i) {
                unsigned c = rgb[i];
                if (premultiplied && a > 0 && a < 255)
                    c = std::min(255u, (c * 255 + a / 2) / a);
                channel[i] = c;
            }
            data.push_back((static_cast<unsigned long>(a) << 24) | (channel[0] << 16) | (channel[1] << 8) |
                           channel[2]);
        }
    return data;
}

// The icon's data, made again only when the application's icon changed.
const std::vector<unsigned long>& ApplicationIconData()
{
    static id made = nullptr;
    static std::vector<unsigned long> data;
    id icon = ns::applicationIconImage(NSApp());
    if (icon != made) {
        if (made)
            ns::release(made);
        made = icon ? ns::retain(icon) : nullptr;
        objc::AutoreleasePool pool;
        data = IconData(icon);
    }
    return data;
}

Atom AtomNamed(Display* display, const char* name) { return XInternAtom(display, name, False); }

void ApplyIdentity(Display* display, Window window)
{
    XClassHint hint;
    hint.res_name = const_cast<char*>(kWindowInstanceName);
    hint.res_class = const_cast<char*>(kWindowClassName);
    XSetClassHint(display, window, &hint);
    const std::vector<unsigned long>& icon = ApplicationIconData();
    if (!icon.empty())
        XChangeProperty(display, window, AtomNamed(display, "_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
}

// The Motif hints: flags, functions, decorations, input mode, status.
constexpr unsigned long kMotifHintsDecorations = 1UL << 1;

void ApplySheetHints(Display* display, Window window, bool sheet)
{
    Atom motif = AtomNamed(display, "_MOTIF_WM_HINTS");
    Atom type = AtomNamed(display, "_NET_WM_WINDOW_TYPE");
    if (sheet) {
        unsigned long hints[5] = {kMotifHintsDecorations, 0, 0, 0, 0};
        XChangeProperty(display, window, motif, motif, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(hints), 5);
        unsigned long dialog = AtomNamed(display, "_NET_WM_WINDOW_TYPE_DIALOG");
        XChangeProperty(display, window, type, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&dialog), 1);
    } else {
        XDeleteProperty(display, window, motif);
        unsigned long normal = AtomNamed(display, "_NET_WM_WINDOW_TYPE_NORMAL");
        XChangeProperty(display, window, type, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&normal), 1);
    }
}

void InitBackendWindowWithIdentity(id self, SEL selector)
{
    g_initBackendWindow(self, selector);
    Display* display = XDisplay();
    Window window = X11WindowOf(self);
    if (!display || !window)
        return;
    ApplyIdentity(display, window);
    if (SheetWindows().count(self))
        ApplySheetHints(display, window, true);
}

}  // namespace

void InstallX11WindowIdentity()
{
    g_initBackendWindow = objc::detail::FromImp<InitBackendWindow>(objc::ReplaceMethodImplementation(
        "NSWindow", "_initBackendWindow", objc::detail::ToImp(&InitBackendWindowWithIdentity)));
}

unsigned long X11WindowOf(id Target)
{
    id server = GSCurrentServer();
    const NSInteger number = Target ? ns::windowNumber(Target) : 0;
    if (!server || number <= 0)
        return 0;
    return reinterpret_cast<unsigned long>(windowDevice(server, static_cast<int>(number)));
}

void SetSheetWindowHints(id Target, bool Sheet)
{
    if (!Target)
        return;
    if (Sheet)
        SheetWindows().insert(Target);
    else
        SheetWindows().erase(Target);
    Display* display = XDisplay();
    if (Window window = X11WindowOf(Target); display && window)
        ApplySheetHints(display, window, Sheet);
}

}  // namespace reelwink
