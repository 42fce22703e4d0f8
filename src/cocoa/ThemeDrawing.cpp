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
    g_rectForPart = objc::detail::FromImp<RectForPart>(
        objc::ReplaceMethodImplementation("NSScroller", "rectForPart:", objc::detail::ToImp(&KnobWithMinimumLength)));
}

}  // namespace reelwink
