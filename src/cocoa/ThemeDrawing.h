#pragma once
// What the program's theme draws in code, where a theme made of resources cannot say it. It
// changes how things look, never what they do:
//  - A window made for being shown as a sheet (its style mask holds kSheetWindowMask, CocoaSheet.h) has a frame
//    of a thin border and no title bar where GNUstep draws window frames itself (no window
//    manager); under a window manager the sheet asks for no decorations (X11Windows.h).
//  - A disabled text field's ground is the window's colour, as a disabled button's is, where
//    GNUstep gives it the white of an enabled field.
//  - A text that does not fit a truncating cell (table cells, labels) ends with an ellipsis,
//    where GNUstep cuts it off mid-letter.
//  - A scroller's knob is never shorter than kMinimumKnobLength points while the slot has room,
//    so a long list still has a knob one can see and grab.
//
// InstallThemeDrawing runs once, on the main thread, from InstallCocoaMends (CocoaMends.h).

#include "platform/objc/Runtime.h"

namespace reelwink {

inline constexpr double kMinimumKnobLength = 24;

void InstallThemeDrawing();

}  // namespace reelwink
