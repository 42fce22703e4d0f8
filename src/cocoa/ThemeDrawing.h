#pragma once
// What the program's theme draws in code, where a theme made of resources cannot say it. It
// changes how things look, never what they do:
//  - A window made for being shown as a sheet (its style mask holds kSheetWindowMask, CocoaSheet.h) has a frame
//    of a thin border and no title bar where GNUstep draws window frames itself (no window
//    manager); under a window manager the sheet asks for no decorations (X11Windows.h) and draws
//    the same border inside its edge. Either way a shadow, a band darkening towards its sides and
//    bottom, sets it apart from the window it lies on (there is no compositor to cast one).
//  - A disabled text field's ground is the window's colour, as a disabled button's is, where
//    GNUstep gives it the white of an enabled field.
//  - A text that does not fit a truncating cell (table cells, labels) ends with an ellipsis,
//    where GNUstep cuts it off mid-letter.
//  - A scroller's knob is never shorter than kMinimumKnobLength points while the slot has room,
//    so a long list still has a knob one can see and grab.
//  - A scroll view whose document has the keyboard in the key window (the grid, or a cell edited
//    in it) has the theme's focus ring along its edge, as the other controls have theirs.
//  - A text field being edited (its text, a combo box's or a number's) and a check box or radio
//    button with the keyboard in the key window have the theme's focus ring around them,
//    kOuterRingOutset points out from their edge, drawn by their superview: a field being edited
//    had none (the window's field editor has the keyboard, not the field), and a switch's ring lay
//    on its edge, touching its box. Controls leave that much room around them for it.
//  - A pop-up list (a combo box's) is as tall as the rows it shows, no blank row below the last,
//    shows as many rows as it is told (GNUstep took no count under eleven), and has a scroll bar
//    only when it holds more items than it shows.
//
// InstallThemeDrawing runs once, on the main thread, from InstallCocoaMends (CocoaMends.h).

#include "platform/objc/Runtime.h"

namespace reelwink {

inline constexpr double kMinimumKnobLength = 24;
inline constexpr double kOuterRingOutset = 3;

void InstallThemeDrawing();

}  // namespace reelwink
