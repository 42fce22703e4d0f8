#pragma once
// The status column's cell: a text cell that draws a play icon after the current language's
// "done" word and an error icon after its "error" word, at the right edge of the cell. A click on
// that icon is recognised by GridMouseUp of the main window with the same rectangle arithmetic,
// which is kept here as pure functions (tested without a display).
//
// The cell class adds no state of its own: Cocoa copies cells for drawing and editing, and every
// copy draws alike because the icons and words are looked up when drawing, from the images the
// main window registered with SetStatusCellImages. Main thread only.

#include "platform/objc/Message.h"

#include <string>

namespace reelwink {

// The icon's rectangle in a cell: right-aligned 2 points from the cell's right edge, centred
// vertically, of the icon's size.
NSRect StatusIconRect(NSRect Cell, NSSize Icon);
// Whether the point lies in the rectangle, edges included.
bool PointInRectInclusive(NSPoint Point, NSRect Rect);

// Which icon a status text shows: the text of "cSOK" the play icon, the text of "cSError" the
// error icon, anything else none. OkText and ErrorText are the current language's words.
enum class TStatusIcon { None, Play, Error };
TStatusIcon StatusIconForText(const std::string& Text, const std::string& OkText, const std::string& ErrorText);

// The NSImages the cells draw (not owned; nil draws nothing). Both icons are drawn at the play
// image's size, so a missing play image leaves the error icon undrawn too.
void SetStatusCellImages(id Play, id Error);

// A new status cell (an NSTextFieldCell subclass, retained: the caller releases it after handing
// it to a column).
id CreateStatusCell();

}  // namespace reelwink
