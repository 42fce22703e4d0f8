// What the windows tell the X server, read back with xprop as a window manager or task bar would
// read it, and how a sheet is drawn.
#include "cocoa/CocoaMends.h"
#include "cocoa/CocoaSheet.h"
#include "cocoa/ThemeDrawing.h"
#include "cocoa/Tools.h"
#include "cocoa/X11Windows.h"
#include "foundation/Tools.h"
#include "platform/objc/AppKit.h"
#include "support/GuiApp.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

extern "C" id GSCurrentServer(void);

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

const objc::ObjcMessage<void(id)> setApplicationIconImage{"NSApplication", "setApplicationIconImage:"};
const objc::ObjcMessage<BOOL()> handlesWindowDecorations{"GSDisplayServer", "handlesWindowDecorations"};

// xprop's report of the window's properties.
std::string Xprop(id window, const std::string& properties)
{
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", X11WindowOf(window));
    std::string out = XvfbSandbox() + "/xprop.txt";
    EXPECT_EQ(RunProgram({"sh", "-c", "xprop -id " + std::string(id) + " " + properties + " > " + out}), 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A window made to be shown as a sheet, with a button at its bottom right.
struct SheetPanel {
    SheetPanel()
    {
        objc::AutoreleasePool pool;
        InstallCocoaMends();
        Window = ns::initWithContentRect_styleMask_backing_defer(ns::alloc.To(objc::ClassNamed("NSPanel")),
                                                                 NSMakeRect(0, 0, 300, 120),
                                                                 ns::NSTitledWindowMask | kSheetWindowMask,
                                                                 ns::NSBackingStoreBuffered, 1);
        ns::setReleasedWhenClosed(Window, 0);
        ns::setWindowTitle(Window, objc::NSSTR("Sheet title"));
        Button.SetCaption("OK");
        Button.SetBounds(190, 12, 96, 32);
        Button.SetParent(ns::contentView(Window));
    }
    ~SheetPanel()
    {
        RemoveSheet(Window);
        ns::orderOut(Window, nullptr);
        ns::release(Window);
    }
    id Window;
    TCocoaButton Button;
};

// The sheet's X window as the X server shows it, with a margin of 4 pixels around it, once its
// border is drawn (the top row of its window in the border colour); empty after 5 s without.
constexpr ScreenImage::Pixel kSheetBorder{0xA9, 0xB1, 0xBC};
constexpr ScreenImage::Pixel kWindowColour{0xF5, 0xF6, 0xF8};

ScreenImage PictureOfSheet(id sheet, const std::string& name)
{
    ScreenImage picture;
    const std::string info = XvfbSandbox() + "/xwininfo.txt";
    char window[32];
    std::snprintf(window, sizeof window, "0x%lx", X11WindowOf(sheet));
    PumpUntil(
        [&] {
            if (RunProgram({"sh", "-c", std::string("xwininfo -id ") + window + " > " + info}) != 0)
                return false;
            std::ifstream in(info);
            int x = 0, y = 0, w = 0, h = 0;
            for (std::string line; std::getline(in, line);) {
                std::sscanf(line.c_str(), "  Absolute upper-left X: %d", &x);
                std::sscanf(line.c_str(), "  Absolute upper-left Y: %d", &y);
                std::sscanf(line.c_str(), "  Width: %d", &w);
                std::sscanf(line.c_str(), "  Height: %d", &h);
            }
            if (w <= 0 || h <= 0)
                return false;
            std::string png = std::string(RW_BINARY_DIR) + "/screenshots/" + name + ".png";
            picture = CaptureScreen(x - 4, y - 4, w + 8, h + 8, png);
            return !picture.Empty() && picture.Crop(10, 4, picture.Width - 20, 1).ShareOf(kSheetBorder, 8) > 0.9;
        },
        5);
    return picture;
}

// A sheet's picture (from PictureOfSheet) shows a border all round and a shadow: a band that
// darkens towards the sides and the bottom, none along the top, where a title bar would be.
void ExpectBorderAndShadow(const ScreenImage& picture)
{
    ASSERT_GT(picture.Width, 40);
    ASSERT_GT(picture.Height, 40);
    const int right = picture.Width - 5, bottom = picture.Height - 5;
    struct Edge {
        const char* Name;
        int X, Y, Dx, Dy;
    };
    for (Edge edge : {Edge{"left", 4, picture.Height / 2, 1, 0}, Edge{"right", right, picture.Height / 2, -1, 0},
                      Edge{"bottom", picture.Width / 4, bottom, 0, -1}}) {
        SCOPED_TRACE(edge.Name);
        auto at = [&](int step) { return picture.At(edge.X + step * edge.Dx, edge.Y + step * edge.Dy); };
        EXPECT_NEAR(at(0).G, kSheetBorder.G, 8) << "the border";
        EXPECT_LT(at(1).G, kWindowColour.G - 30) << "a shadow inside the border";
        for (int step = 1; step < 4; ++step)
            EXPECT_LT(at(step).G, at(step + 1).G) << "fading inwards at " << step;
        EXPECT_NEAR(at(9).G, kWindowColour.G, 2) << "the sheet's own colour past the shadow";
    }
    ScreenImage top = picture.Crop(10, 4, picture.Width - 20, 1);
    EXPECT_GT(top.ShareOf(kSheetBorder, 8), 0.9) << "a border along the top";
    ScreenImage strip = picture.Crop(10, 4 + 1, picture.Width - 20, 20);
    EXPECT_GT(strip.ShareOf(kWindowColour, 2), 0.98) << "no title strip, no title, no shadow along the top";
}

TEST(X11WindowsGuiTest, EveryWindowCarriesTheProgramsClassAndIcon)
{
    objc::AutoreleasePool pool;
    GuiApplication();
    InstallCocoaMends();
    id icon = ns::initWithContentsOfFile(ns::alloc.To(objc::ClassNamed("NSImage")),
                                         objc::NSSTR(GetResourcesPath() + "Img/Reelwink.png"));
    ASSERT_NE(icon, nullptr);
    setApplicationIconImage(NSApp(), icon);
    ns::release(icon);

    TestWindow window(200, 100);
    ASSERT_NE(X11WindowOf(window.Window()), 0u);
    std::string props = Xprop(window.Window(), "WM_CLASS _NET_WM_ICON");
    EXPECT_NE(props.find("WM_CLASS(STRING) = \"reelwink\", \"Reelwink\""), std::string::npos) << props.substr(0, 200);
    EXPECT_NE(props.find("Icon (64 x 64)"), std::string::npos) << "the program's 64-pixel icon: " << props.substr(0, 200);
}

// A sheet is its window's child without a title bar: the window manager is asked for no
// decorations, and where GNUstep draws frames itself the sheet has a thin border, a shadow and no
// title strip; its content starts at the window's content top.
TEST(X11WindowsGuiTest, ASheetHasNoTitleBarButABorderAndShadow)
{
    objc::AutoreleasePool pool;
    TestWindow window(420, 260);
    SheetPanel sheet;
    BeginSheet(sheet.Window, window.Window());
    ASSERT_TRUE(PumpUntil([&] { return ns::isVisible(sheet.Window) != 0; }));
    PumpFor(0.3);

    NSRect frame = ns::windowFrame(sheet.Window);
    NSRect content = ns::contentRectForFrameRect(sheet.Window, frame);
    EXPECT_LE(frame.size.height - content.size.height, 2) << "no title bar above the content";
    NSRect parentContent = ns::convertRect_toView(ns::contentView(window.Window()), ns::bounds(ns::contentView(window.Window())), nullptr);
    NSPoint parentTop = ns::convertBaseToScreen(window.Window(), {0, parentContent.origin.y + parentContent.size.height});
    EXPECT_NEAR(content.origin.y + content.size.height, parentTop.y, 1);

    ExpectBorderAndShadow(PictureOfSheet(sheet.Window, "sheet_frame"));

    std::string props = Xprop(sheet.Window, "_MOTIF_WM_HINTS _NET_WM_WINDOW_TYPE WM_TRANSIENT_FOR");
    EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << props;
    char parent[32];
    std::snprintf(parent, sizeof parent, "0x%lx", X11WindowOf(window.Window()));
    EXPECT_NE(props.find(std::string("WM_TRANSIENT_FOR(WINDOW): window id # ") + parent), std::string::npos) << props;
    EXPECT_TRUE(EndSheet(sheet.Window, 1));
}

// Under a window manager the sheet asked for no decorations, so no frame is drawn around it: it
// draws its own border inside its edge, and its shadow.
TEST(X11WindowsGuiTest, ASheetUnderAWindowManagerDrawsItsOwnBorderAndShadow)
{
    WindowManager openbox;  // before GNUstep starts, so that it leaves window frames to openbox
    ASSERT_TRUE(openbox.Running());
    objc::AutoreleasePool pool;
    GuiApplication();
    if (!handlesWindowDecorations(GSCurrentServer()))
        GTEST_SKIP() << "GNUstep started before this test, drawing window frames itself: run the test alone";

    TestWindow window(420, 260);
    SheetPanel sheet;
    BeginSheet(sheet.Window, window.Window());
    ASSERT_TRUE(PumpUntil([&] { return ns::isVisible(sheet.Window) != 0; }));
    ExpectBorderAndShadow(PictureOfSheet(sheet.Window, "sheet_under_openbox"));
    EXPECT_TRUE(EndSheet(sheet.Window, 1));
}

// The knob of a scroller over a long list keeps a length one can see and grab.
TEST(X11WindowsGuiTest, AScrollerKnobIsNeverShorterThanItsMinimum)
{
    objc::AutoreleasePool pool;
    TestWindow window(100, 320);
    InstallCocoaMends();
    const objc::ObjcMessage<void(double, double)> setFloatValue_knobProportion{"NSScroller",
                                                                              "setFloatValue:knobProportion:"};
    const objc::ObjcMessage<NSRect(NSUInteger)> rectForPart{"NSScroller", "rectForPart:"};
    id scroller = ns::initWithFrame(ns::alloc.To(objc::ClassNamed("NSScroller")), NSMakeRect(40, 10, 14, 300));
    ns::addSubview(window.Content(), scroller);
    ns::setEnabled(scroller, 1);
    setFloatValue_knobProportion(scroller, 0.5, 1.0 / 500);  // one row of 500 in view
    ns::displayWindow(window.Window());
    PumpFor(0.3);
    NSRect knob = rectForPart(scroller, 2);
    EXPECT_GE(knob.size.height, kMinimumKnobLength);
    // On the screen: the rows of the scroller's middle column in the knob's colour.
    ScreenImage column = CaptureView(scroller).Crop(7, 0, 1, 300);
    int knobRows = 0;
    for (int y = 0; y < column.Height; ++y)
        if (column.Crop(0, y, 1, 1).ShareOf({0xBA, 0xC1, 0xCB}, 6) > 0)
            ++knobRows;
    EXPECT_GE(knobRows, static_cast<int>(kMinimumKnobLength) - 6) << "the knob drawn at its minimum length";
    ns::removeFromSuperview(scroller);
    ns::release(scroller);
}

}  // namespace
