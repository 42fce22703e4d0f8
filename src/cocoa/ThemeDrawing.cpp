#include "cocoa/ThemeDrawing.h"

#include "cocoa/CocoaSheet.h"
#include "platform/objc/AppKit.h"

#include <algorithm>
#include <cmath>

namespace reelwink {

namespace {
using objc::ObjcClassMessage;
using objc::ObjcMessage;

const ObjcClassMessage<id()> sheetBorderColor{"NSColor", "controlDarkShadowColor"};
const ObjcMessage<void()> setColor{"NSColor", "set"};
const ObjcMessage<NSRect(NSUInteger)> rectForPart{"NSScroller", "rectForPart:"};
const ObjcMessage<double()> knobProportion{"NSScroller", "knobProportion"};

constexpr NSUInteger kScrollerKnob = 2;      // NSScrollerKnob
constexpr NSUInteger kScrollerKnobSlot = 6;  // NSScrollerKnobSlot

// +[GSStandardWindowDecorationView offsets::::forStyleMask:]: the frame's widths on each side.
using Offsets = void (*)(id, SEL, float*, float*, float*, float*, NSUInteger);
Offsets g_offsets = nullptr;

void SheetOffsets(id self, SEL selector, float* l, float* r, float* t, float* b, NSUInteger style)
{
    if (style & kSheetWindowMask) {
        *l = *r = *t = *b = 1;
        return;
    }
    g_offsets(self, selector, l, r, t, b, style);
}

// -[GSTheme drawWindowBorder:withFrame:forStyleMask:state:andTitle:]
using DrawWindowBorder = void (*)(id, SEL, NSRect, NSRect, unsigned int, int, id);
DrawWindowBorder g_drawWindowBorder = nullptr;

void DrawSheetBorder(id self, SEL selector, NSRect rect, NSRect frame, unsigned int style, int state, id title)
{
    if (!(style & kSheetWindowMask)) {
        g_drawWindowBorder(self, selector, rect, frame, style, state, title);
        return;
    }
    setColor(sheetBorderColor());
    const double w = frame.size.width, h = frame.size.height, x = frame.origin.x, y = frame.origin.y;
    for (NSRect edge : {NSRect{{x, y}, {w, 1}}, NSRect{{x, y + h - 1}, {w, 1}}, NSRect{{x, y}, {1, h}},
                        NSRect{{x + w - 1, y}, {1, h}}})
        ns::fillRect(edge);
}

// -[NSTextFieldCell _drawBackgroundWithFrame:inView:]: GNUstep fills a disabled field with the
// control background colour, the white of an enabled one; it takes the window's colour instead.
using DrawBackground = void (*)(id, SEL, NSRect, id);
DrawBackground g_drawTextFieldBackground = nullptr;
const ObjcMessage<BOOL()> cellIsEnabled{"NSCell", "isEnabled"};
const ObjcMessage<BOOL()> cellDrawsBackground{"NSTextFieldCell", "drawsBackground"};
const ObjcMessage<NSRect(NSRect)> drawingRectForBounds{"NSCell", "drawingRectForBounds:"};

void DrawDisabledFieldGreyed(id self, SEL selector, NSRect frame, id view)
{
    if (cellIsEnabled(self) || !cellDrawsBackground(self)) {
        g_drawTextFieldBackground(self, selector, frame, view);
        return;
    }
    setColor(ns::windowBackgroundColor());
    ns::fillRect(drawingRectForBounds(self, frame));
}

// -[NSTextFieldCell drawInteriorWithFrame:inView:]: GNUstep draws a text field cell's text as it
// is, cut off mid-letter where it does not fit, whatever the cell's line-break mode says. A cell
// that truncates (table cells, labels) ends a text that does not fit with an ellipsis, through
// NSCell's own truncating drawing.
using DrawInterior = void (*)(id, SEL, NSRect, id);
DrawInterior g_drawTextFieldInterior = nullptr;
const ObjcMessage<NSUInteger()> lineBreakMode{"NSCell", "lineBreakMode"};
const ObjcMessage<NSRect(NSRect)> titleRectForBounds{"NSCell", "titleRectForBounds:"};
const ObjcMessage<id()> drawAttributedString{"NSTextFieldCell", "_drawAttributedString"};
const ObjcMessage<void(id, NSRect)> drawAttributedText_inFrame{"NSCell", "_drawAttributedText:inFrame:"};
const ObjcMessage<NSSize()> attributedStringSize{"NSAttributedString", "size"};
const ObjcMessage<id()> currentEditor{"NSControl", "currentEditor"};
constexpr NSUInteger kTruncatingHead = 3, kTruncatingMiddle = 5;  // NSLineBreakByTruncating...

void DrawTruncatedText(id self, SEL selector, NSRect frame, id view)
{
    const NSUInteger mode = lineBreakMode(self);
    const bool editing =
        view && ns::respondsToSelector(view, objc::Selector("currentEditor")) && currentEditor(view) != nullptr;
    if (mode < kTruncatingHead || mode > kTruncatingMiddle || editing) {
        g_drawTextFieldInterior(self, selector, frame, view);
        return;
    }
    NSRect title = titleRectForBounds(self, frame);
    id text = drawAttributedString(self);
    if (!text || attributedStringSize(text).width <= title.size.width) {
        g_drawTextFieldInterior(self, selector, frame, view);
        return;
    }
    drawAttributedText_inFrame(self, text, title);
}

// -[NSScroller rectForPart:]
using RectForPart = NSRect (*)(id, SEL, NSUInteger);
RectForPart g_rectForPart = nullptr;

NSRect KnobWithMinimumLength(id self, SEL selector, NSUInteger part)
{
    NSRect knob = g_rectForPart(self, selector, part);
    if (part != kScrollerKnob || knob.size.width <= 0 || knob.size.height <= 0)
        return knob;
    NSRect slot = g_rectForPart(self, selector, kScrollerKnobSlot);
    const bool horizontal = slot.size.width > slot.size.height;
    const double slotStart = horizontal ? slot.origin.x : slot.origin.y;
    const double slotLength = horizontal ? slot.size.width : slot.size.height;
    const double length = horizontal ? knob.size.width : knob.size.height;
    if (length >= kMinimumKnobLength || slotLength <= kMinimumKnobLength || knobProportion(self) >= 1)
        return knob;
    // The knob keeps its place along the slot, by the scroller's value, with the longer length.
    const double value = std::clamp(ns::doubleValue(self), 0.0, 1.0);
    const double start = std::floor(slotStart + value * (slotLength - kMinimumKnobLength));
    if (horizontal) {
        knob.origin.x = start;
        knob.size.width = kMinimumKnobLength;
    } else {
        knob.origin.y = start;
        knob.size.height = kMinimumKnobLength;
    }
    return knob;
}

}  // namespace

void InstallThemeDrawing()
{
    g_offsets = objc::detail::FromImp<Offsets>(objc::ReplaceClassMethodImplementation(
        "GSStandardWindowDecorationView", "offsets::::forStyleMask:", objc::detail::ToImp(&SheetOffsets)));
    g_drawWindowBorder = objc::detail::FromImp<DrawWindowBorder>(
        objc::ReplaceMethodImplementation("GSTheme", "drawWindowBorder:withFrame:forStyleMask:state:andTitle:",
                                          objc::detail::ToImp(&DrawSheetBorder)));
    g_drawTextFieldBackground = objc::detail::FromImp<DrawBackground>(
        objc::ReplaceMethodImplementation("NSTextFieldCell", "_drawBackgroundWithFrame:inView:",
                                          objc::detail::ToImp(&DrawDisabledFieldGreyed)));
    g_drawTextFieldInterior = objc::detail::FromImp<DrawInterior>(objc::ReplaceMethodImplementation(
        "NSTextFieldCell", "drawInteriorWithFrame:inView:", objc::detail::ToImp(&DrawTruncatedText)));
    g_rectForPart = objc::detail::FromImp<RectForPart>(
        objc::ReplaceMethodImplementation("NSScroller", "rectForPart:", objc::detail::ToImp(&KnobWithMinimumLength)));
}

}  // namespace reelwink
