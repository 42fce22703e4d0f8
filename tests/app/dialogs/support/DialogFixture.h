// What the dialogs' GUI tests share: the English texts, a main window to put sheets on, an
// in-memory preferences store, a recording shutdown requester, and checks on pictures.
#pragma once

#include "cocoa/CocoaSheet.h"
#include "foundation/KXStrings.h"
#include "platform/threads/MainDispatcher.h"
#include "support/GuiApp.h"
#include "support/RecordingShutdownRequester.h"
#include "support/UpdaterFakes.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>

namespace reelwink::testing {

using test::RecordingShutdownRequester;

class DialogGuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitializeLanguage("English"));
        GuiApplication();
    }
    // Pumps the main dispatcher too, where the models' worker threads report.
    static bool Until(const std::function<bool()>& Pred, double Seconds = 10)
    {
        return PumpUntil(
            [&] {
                MainDispatcher::instance().pump();
                return Pred();
            },
            Seconds);
    }

    objc::AutoreleasePool pool;
    TestWindow mainWindow{711, 524, 60, 120};
    test::MapSettings settings;
};

// openbox on the display before GNUstep starts (a base class ahead of DialogGuiTest, whose members
// start it), so that the window manager frames the windows as on a desktop.
struct OpenboxFirst {
    WindowManager openbox;
};

// The picture of a view's rectangle has text or lines in it (dark pixels).
inline bool ShowsText(id View) { return CaptureView(View).ShareDarkerThan(110) > 0.002; }

// What a picture shows of a text: the rows its strokes take (grey pixels well darker than the
// picture's lightest, where the ground is; coloured ones, such as a focus ring, are no text) and
// the colour of its darkest pixel, the core of a stroke, which is the text's colour.
struct TextInk {
    int Top = -1, Bottom = -1;  // rows from the picture's top; -1 when the picture holds no text
    int Left = -1, Right = -1;
    ScreenImage::Pixel Darkest{255, 255, 255};
    bool Found() const { return Top >= 0; }
    int Height() const { return Found() ? Bottom - Top + 1 : 0; }
    double Middle() const { return (Top + Bottom) / 2.0; }
};
inline TextInk InkOf(const ScreenImage& Picture)
{
    TextInk ink;
    auto sum = [](const ScreenImage::Pixel& p) { return p.R + p.G + p.B; };
    int lightest = 0;
    for (int y = 0; y < Picture.Height; ++y)
        for (int x = 0; x < Picture.Width; ++x)
            lightest = std::max(lightest, sum(Picture.At(x, y)));
    for (int y = 0; y < Picture.Height; ++y)
        for (int x = 0; x < Picture.Width; ++x) {
            const ScreenImage::Pixel p = Picture.At(x, y);
            if (sum(p) > lightest - 150 || std::max({p.R, p.G, p.B}) - std::min({p.R, p.G, p.B}) > 40)
                continue;
            ink.Top = ink.Top < 0 ? y : ink.Top;
            ink.Bottom = y;
            ink.Left = ink.Left < 0 ? x : std::min(ink.Left, x);
            ink.Right = std::max(ink.Right, x);
            if (sum(p) < sum(ink.Darkest))
                ink.Darkest = p;
        }
    return ink;
}

// Two colours within Tolerance in every channel.
inline bool SameColour(const ScreenImage::Pixel& A, const ScreenImage::Pixel& B, int Tolerance = 16)
{
    return std::abs(A.R - B.R) <= Tolerance && std::abs(A.G - B.G) <= Tolerance && std::abs(A.B - B.B) <= Tolerance;
}

inline std::ostream& operator<<(std::ostream& Out, const ScreenImage::Pixel& P)
{
    return Out << "(" << P.R << ", " << P.G << ", " << P.B << ")";
}

// A caption beside its field as the user sees it: its text on one line, level with the text of
// the field's first line (where the field shows none, centred on that line: a one-line field's
// whole height, a box of several lines its top line of LineHeight points), and in the colour of a
// disabled button's text when the field is disabled. Label and Field are views; DisabledText is
// the colour a disabled button's text has on the screen.
inline void ExpectCaptionBesideField(id Label, id Field, double LineHeight, const ScreenImage::Pixel* DisabledText,
                                     const std::string& What)
{
    SCOPED_TRACE(What);
    int lx, ly, lw, lh, fx, fy, fw, fh;
    ScreenRectOfView(Label, &lx, &ly, &lw, &lh);
    ScreenRectOfView(Field, &fx, &fy, &fw, &fh);
    // The caption's column, from above the field to below it, so a caption that runs onto a
    // second line or sits off the field's row shows as such.
    const int top = std::min(ly, fy) - 6, bottom = std::max(ly + lh, fy + fh) + 6;
    const TextInk ink = InkOf(CaptureScreen(lx, top, lw, bottom - top));
    ASSERT_TRUE(ink.Found()) << "the caption shows no text";
    EXPECT_LE(ink.Height(), 18) << "the caption takes more than one line";
    // The field's first line, inside its border, left of a pop-up arrow.
    const TextInk line = InkOf(CaptureScreen(fx + 3, fy + 2, fw * 3 / 5, static_cast<int>(LineHeight) - 4));
    if (line.Found())
        EXPECT_NEAR(top + ink.Top, fy + 2 + line.Top, 1) << "the caption's text is not level with its field's";
    else
        EXPECT_NEAR(top + ink.Middle(), fy + LineHeight / 2, 2) << "the caption is not level with its field's line";
    EXPECT_LT(lx + ink.Right, fx) << "the caption runs under its field";
    const ScreenImage::Pixel enabledInk{0x1D, 0x20, 0x25};
    if (DisabledText)
        EXPECT_TRUE(SameColour(ink.Darkest, *DisabledText))
            << "the caption of a disabled field is " << ink.Darkest << ", a disabled button's text " << *DisabledText;
    else
        EXPECT_TRUE(SameColour(ink.Darkest, enabledInk, 40)) << "the caption of an enabled field is " << ink.Darkest;
}

// The content height of a window.
inline double ContentHeight(id Window) { return ns::frame(ns::contentView(Window)).size.height; }

}  // namespace reelwink::testing
