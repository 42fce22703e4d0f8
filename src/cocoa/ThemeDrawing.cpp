#include "cocoa/ThemeDrawing.h"

#include "cocoa/CocoaSheet.h"
#include "platform/objc/AppKit.h"

#include <objc/runtime.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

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

// A sheet's border: one point along the inside of Frame's edges.
void DrawSheetBorderAlong(NSRect frame)
{
    setColor(sheetBorderColor());
    const double w = frame.size.width, h = frame.size.height, x = frame.origin.x, y = frame.origin.y;
    for (NSRect edge : {NSRect{{x, y}, {w, 1}}, NSRect{{x, y + h - 1}, {w, 1}}, NSRect{{x, y}, {1, h}},
                        NSRect{{x + w - 1, y}, {1, h}}})
        ns::fillRect(edge);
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
    DrawSheetBorderAlong(frame);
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
// that truncates (table cells, labels) ends a text that does not fit with an ellipsis, shortened
// by NSCell's own truncation and drawn where the cell draws a text that fits (NSCell's truncating
// drawing centres the text in its rectangle, a few points lower).
using DrawInterior = void (*)(id, SEL, NSRect, id);
DrawInterior g_drawTextFieldInterior = nullptr;
const ObjcMessage<NSUInteger()> lineBreakMode{"NSCell", "lineBreakMode"};
const ObjcMessage<NSRect(NSRect)> titleRectForBounds{"NSCell", "titleRectForBounds:"};
const ObjcMessage<id()> drawAttributedString{"NSTextFieldCell", "_drawAttributedString"};
const ObjcMessage<id(id, NSRect)> resizeAttributedString_forRect{"NSCell", "_resizeAttributedString:forRect:"};
const ObjcMessage<void(NSRect)> attributedStringDrawInRect{"NSAttributedString", "drawInRect:"};
const ObjcMessage<NSSize()> attributedStringSize{"NSAttributedString", "size"};
const ObjcMessage<id()> currentEditor{"NSControl", "currentEditor"};
const ObjcMessage<NSUInteger()> attributedStringLength{"NSAttributedString", "length"};
const ObjcMessage<id(NSRange)> attributedSubstringFromRange{"NSAttributedString", "attributedSubstringFromRange:"};
const ObjcMessage<id()> mutableCopy{"NSObject", "mutableCopy"};
const ObjcMessage<void(id)> appendAttributedString{"NSMutableAttributedString", "appendAttributedString:"};
constexpr NSUInteger kTruncatingHead = 3, kTruncatingTail = 4, kTruncatingMiddle = 5;  // NSLineBreakByTruncating...

// The part of a text that a truncating cell Width points wide can show: no glyph of a cell's
// font is narrower than a point, so of a longer text only that many characters at the end the
// mode keeps (the start, the end, or both) can be seen, and only they are measured. A name of
// megabytes would otherwise be laid out whole on every draw, holding the window for minutes.
id VisiblePart(id text, NSUInteger mode, double width)
{
    const NSUInteger length = attributedStringLength(text);
    const NSUInteger keep = static_cast<NSUInteger>(std::ceil(std::max(width, 0.0))) + 2;
    if (length <= keep)
        return text;
    if (mode == kTruncatingHead)
        return attributedSubstringFromRange(text, {length - keep, keep});
    if (mode == kTruncatingTail)
        return attributedSubstringFromRange(text, {0, keep});
    const NSUInteger half = keep / 2 + 1;
    id both = ns::autorelease(mutableCopy(attributedSubstringFromRange(text, {0, half})));
    appendAttributedString(both, attributedSubstringFromRange(text, {length - half, half}));
    return both;
}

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
    id whole = drawAttributedString(self);
    id text = whole ? VisiblePart(whole, mode, title.size.width) : nullptr;
    // A text cut to what can show is never handed back whole to GNUstep's drawing.
    if (!text || (text == whole && attributedStringSize(text).width <= title.size.width)) {
        g_drawTextFieldInterior(self, selector, frame, view);
        return;
    }
    attributedStringDrawInRect(resizeAttributedString_forRect(self, text, title), title);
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

// -[GSTheme drawScrollViewRect:inView:]: GNUstep draws no focus ring around a table, whose cells
// show none either. A scroll view whose document (the grid, or a cell being edited in it) has the
// keyboard has the theme's focus ring along its edge, where the other controls have theirs.
using DrawScrollViewRect = void (*)(id, SEL, NSRect, id);
DrawScrollViewRect g_drawScrollViewRect = nullptr;
const ObjcMessage<void(NSRect, id)> drawFocusFrame_view{"GSTheme", "drawFocusFrame:view:"};
const ObjcMessage<unsigned int()> focusRingType{"NSView", "focusRingType"};
const ObjcMessage<void(unsigned int)> setFocusRingType{"NSView", "setFocusRingType:"};
const ObjcMessage<BOOL(id)> isDescendantOf{"NSView", "isDescendantOf:"};
const ObjcMessage<BOOL()> isKeyWindow{"NSWindow", "isKeyWindow"};
constexpr unsigned int kFocusRingTypeNone = 1;  // NSFocusRingTypeNone

bool DocumentHasKeyboard(id scrollView)
{
    id document = ns::documentView(scrollView);
    id window = ns::window(scrollView);
    id responder = window && isKeyWindow(window) ? ns::firstResponder(window) : nullptr;
    return document && responder && focusRingType(document) != kFocusRingTypeNone &&
           ns::isKindOfClass(responder, objc::ClassNamed("NSView")) && isDescendantOf(responder, document);
}

void DrawScrollViewWithFocusRing(id self, SEL selector, NSRect rect, id view)
{
    g_drawScrollViewRect(self, selector, rect, view);
    if (view && DocumentHasKeyboard(view))
        drawFocusFrame_view(self, ns::bounds(view), view);
}

// A text field being edited and a check box or radio button with the keyboard have the theme's
// focus ring around them, kOuterRingOutset points out from their edge, drawn by their superview
// over its subviews. GNUstep rings a control only while the control itself is the first
// responder, inside its own edge: a field being edited is not (the window's field editor has the
// keyboard), and a switch's ring, on its edge, touched its box.
const ObjcMessage<BOOL()> cellIsBordered{"NSCell", "isBordered"};
const ObjcMessage<BOOL()> cellIsBezeled{"NSCell", "isBezeled"};
const ObjcMessage<BOOL()> textFieldIsSelectable{"NSTextField", "isSelectable"};
const ObjcMessage<BOOL()> isHiddenOrHasHiddenAncestor{"NSView", "isHiddenOrHasHiddenAncestor"};
const ObjcMessage<NSRect()> visibleRect{"NSView", "visibleRect"};
const ObjcMessage<BOOL()> canDraw{"NSView", "canDraw"};
const ObjcMessage<void(NSRect)> lockFocusInRect{"NSView", "lockFocusInRect:"};
const ObjcMessage<void(BOOL)> unlockFocusNeedsFlush{"NSView", "unlockFocusNeedsFlush:"};
const ObjcMessage<id()> graphicsContext{"NSWindow", "graphicsContext"};

// A field with a frame (a pick list's too, which is selectable, not editable), not a label; a
// button without one: a check box or a radio button.
bool RingedOutside(id control)
{
    const bool field = ns::isKindOfClass(control, objc::ClassNamed("NSTextField"));
    if (!field && !ns::isKindOfClass(control, objc::ClassNamed("NSButton")))
        return false;
    id cell = ns::cell(control);
    const bool framed = cell && (cellIsBordered(cell) || cellIsBezeled(cell));
    return field ? framed && (ns::isEditable(control) || textFieldIsSelectable(control)) : !framed;
}

// The control that has the keyboard of Window: its first responder, or the control its field
// editor edits; nil when none is ringed from outside.
id ControlRingedOutside(id window)
{
    id responder = window ? ns::firstResponder(window) : nullptr;
    if (!responder || !ns::isKindOfClass(responder, objc::ClassNamed("NSView")))
        return nullptr;
    if (ns::isKindOfClass(responder, objc::ClassNamed("NSTextView"))) {
        id edited = ns::textDelegate(responder);
        responder = edited && ns::isKindOfClass(edited, objc::ClassNamed("NSView")) ? edited : nullptr;
    }
    return responder && RingedOutside(responder) && !isHiddenOrHasHiddenAncestor(responder) ? responder : nullptr;
}

NSRect OuterRingRect(id control)
{
    const NSRect f = ns::frame(control);
    return {{f.origin.x - kOuterRingOutset, f.origin.y - kOuterRingOutset},
            {f.size.width + 2 * kOuterRingOutset, f.size.height + 2 * kOuterRingOutset}};
}

// The superview draws the ring again, or draws where it was.
void RedrawOuterRing(id control)
{
    id superview = control ? ns::superview(control) : nullptr;
    if (superview)
        ns::setNeedsDisplayInRect(superview, OuterRingRect(control));
}

// -[NSView displayRectIgnoringOpacity:inContext:]: after a view and its subviews are drawn, the
// ring of the subview that has the keyboard of the key window is drawn over them.
using DisplayRect = void (*)(id, SEL, NSRect, id);
DisplayRect g_displayRect = nullptr;

void DisplayWithOuterRing(id self, SEL selector, NSRect rect, id context)
{
    g_displayRect(self, selector, rect, context);
    id window = ns::window(self);
    if (!window || !isKeyWindow(window) || (context && context != graphicsContext(window)))
        return;
    id control = ControlRingedOutside(window);
    if (!control || ns::superview(control) != self || !canDraw(self))
        return;
    const NSRect ring = OuterRingRect(control);
    const NSRect clip = NSIntersectionRect(NSIntersectionRect(rect, visibleRect(self)), ring);
    if (clip.size.width <= 0)
        return;
    lockFocusInRect(self, clip);
    drawFocusFrame_view(ns::currentTheme(), ring, self);
    unlockFocusNeedsFlush(self, 1);
    ns::flushWindowIfNeeded(window);
}

// -[NSCell _drawFocusRingWithFrame:inView:] of a button cell: a switch ringed from outside draws
// no ring of its own on its edge.
using DrawCellFocusRing = void (*)(id, SEL, NSRect, id);
DrawCellFocusRing g_drawButtonFocusRing = nullptr;

void DrawButtonFocusRingUnlessOutside(id self, SEL selector, NSRect frame, id view)
{
    if (view && ns::isKindOfClass(view, objc::ClassNamed("NSButton")) && RingedOutside(view))
        return;
    g_drawButtonFocusRing(self, selector, frame, view);
}

// -[NSCell endEditing:]: the field whose edit ends loses its ring, whichever way the keyboard
// goes next (the field editor forgets the field before the next responder is made).
using EndEditing = void (*)(id, SEL, id);
EndEditing g_endEditing = nullptr;

void EndEditingRedrawingRing(id self, SEL selector, id text)
{
    id edited = text ? ns::textDelegate(text) : nullptr;
    if (edited && ns::isKindOfClass(edited, objc::ClassNamed("NSView")))
        RedrawOuterRing(edited);
    g_endEditing(self, selector, text);
}

// -[NSWindow makeFirstResponder:]: the scroll views around the responder that loses the keyboard
// and around the one that gets it are drawn again, with or without their ring.
using MakeFirstResponder = BOOL (*)(id, SEL, id);
MakeFirstResponder g_makeFirstResponder = nullptr;

void RedrawScrollViewsAround(id responder)
{
    if (!responder || !ns::isKindOfClass(responder, objc::ClassNamed("NSView")))
        return;
    Class scrollView = objc::ClassNamed("NSScrollView");
    for (id view = responder; view; view = ns::superview(view))
        if (ns::isKindOfClass(view, scrollView))
            ns::setNeedsDisplay(view, 1);
}

// The rings around what has the keyboard of Window are drawn again.
void RedrawRingsOf(id window)
{
    RedrawScrollViewsAround(ns::firstResponder(window));
    RedrawOuterRing(ControlRingedOutside(window));
}

BOOL MakeFirstResponderRedrawingRings(id self, SEL selector, id responder)
{
    RedrawRingsOf(self);
    const BOOL made = g_makeFirstResponder(self, selector, responder);
    RedrawRingsOf(self);
    return made;
}

// -[NSWindow becomeKeyWindow] and -resignKeyWindow: the ring shows only in the window that has
// the keyboard, so not behind a sheet.
using KeyWindowChange = void (*)(id, SEL);
KeyWindowChange g_becomeKeyWindow = nullptr, g_resignKeyWindow = nullptr;

template <KeyWindowChange* Original>
void ChangeKeyWindowRedrawingRings(id self, SEL selector)
{
    (*Original)(self, selector);
    RedrawRingsOf(self);
}

// -[GSTheme drawWindowBackground:view:], for the top view of a window made for being a sheet.
// With no compositor there is no real shadow: a band darkening towards the sheet's sides and
// bottom sets it apart from the window it lies on, as if it came out from under the window's
// toolbar. Where the window manager frames windows, the sheet asked it for no frame, so the
// sheet draws its own border inside its edge; where GNUstep frames them, the frame is the border.
using DrawWindowBackground = void (*)(id, SEL, NSRect, id);
DrawWindowBackground g_drawWindowBackground = nullptr;
const ObjcMessage<NSUInteger()> styleMask{"NSWindow", "styleMask"};
const ObjcMessage<id()> windowBackground{"NSWindow", "backgroundColor"};
const ObjcMessage<id(double, id)> blendedColorWithFraction_ofColor{"NSColor", "blendedColorWithFraction:ofColor:"};
const ObjcClassMessage<id()> blackColor{"NSColor", "blackColor"};
// How much of black each step of the band takes, from the sheet's edge inwards.
constexpr double kSheetShadow[] = {0.2, 0.13, 0.08, 0.045, 0.02};

void DrawSheetEdge(id self, SEL selector, NSRect frame, id view)
{
    g_drawWindowBackground(self, selector, frame, view);
    id window = view ? ns::window(view) : nullptr;
    if (!window || ns::superview(view) || !(styleMask(window) & kSheetWindowMask))
        return;
    NSRect inner = frame;
    if (!ns::isKindOfClass(view, objc::ClassNamed("GSStandardWindowDecorationView"))) {
        DrawSheetBorderAlong(frame);
        inner = NSRect{{frame.origin.x + 1, frame.origin.y + 1}, {frame.size.width - 2, frame.size.height - 2}};
    }
    id ground = windowBackground(window);
    if (!ground)
        return;
    // Outermost step last, so that in the corners the darker step wins.
    for (int i = static_cast<int>(std::size(kSheetShadow)) - 1; i >= 0; --i) {
        const double x = inner.origin.x + i, y = inner.origin.y + i;
        const double w = inner.size.width - 2.0 * i, h = inner.size.height - i;
        if (w <= 0 || h <= 0)
            continue;
        setColor(blendedColorWithFraction_ofColor(ground, kSheetShadow[i], blackColor()));
        for (NSRect step : {NSRect{{x, y}, {1, h}}, NSRect{{x + w - 1, y}, {1, h}}, NSRect{{x, y}, {w, 1}}})
            ns::fillRect(step);
    }
}

// -[GSComboWindow layoutWithComboBoxCell:]: GNUstep makes a pop-up list as tall as rows spaced
// the way Cocoa spaces them, while its table puts them closer, so a list that fits ended in a
// blank row; and the list always had a scroll bar, an empty gutter when nothing scrolls. The list
// is as tall as its rows, and has a scroll bar only when it holds more items than it shows.
using LayoutComboWindow = void (*)(id, SEL, id);
LayoutComboWindow g_layoutComboWindow = nullptr;
const ObjcMessage<NSInteger()> comboCellNumberOfItems{"NSComboBoxCell", "numberOfItems"};
const ObjcMessage<NSInteger()> comboCellNumberOfVisibleItems{"NSComboBoxCell", "numberOfVisibleItems"};
const ObjcMessage<id()> boxContentView{"NSBox", "contentView"};
const ObjcMessage<double()> rowHeight{"NSTableView", "rowHeight"};
const ObjcMessage<NSSize(NSUInteger)> sizeForBorderType{"GSTheme", "sizeForBorderType:"};
constexpr NSUInteger kLineBorder = 1;  // NSLineBorder, the list's box

void LayoutListToItsRows(id self, SEL selector, id cell)
{
    g_layoutComboWindow(self, selector, cell);
    id box = ns::contentView(self);
    id scroll = box && ns::respondsToSelector(box, boxContentView.Sel()) ? boxContentView(box) : nullptr;
    id table = scroll && ns::isKindOfClass(scroll, objc::ClassNamed("NSScrollView")) ? ns::documentView(scroll) : nullptr;
    const NSInteger items = comboCellNumberOfItems(cell);
    if (!table || items <= 0)
        return;
    setFocusRingType(table, kFocusRingTypeNone);  // the list's rows show the choice
    const NSInteger shown = std::min(items, std::max<NSInteger>(comboCellNumberOfVisibleItems(cell), 1));
    const bool scrolls = items > shown;
    ns::setHasVerticalScroller(scroll, static_cast<BOOL>(scrolls));
    // The table is one point taller than its rows; a list that scrolls shows whole rows only.
    const NSSize border = sizeForBorderType(ns::currentTheme(), kLineBorder);
    NSRect content = ns::contentRectForFrameRect(self, ns::windowFrame(self));
    content.size.height = 2 * border.height + rowHeight(table) * static_cast<double>(shown) + (scrolls ? 0 : 1);
    ns::setFrame_display(self, ns::frameRectForContentRect(self, content), 0);
}

// -[NSComboBoxCell setNumberOfVisibleItems:]: GNUstep takes only counts above ten, so a list told
// to show eight showed ten. Any count from one up is taken.
using SetNumberOfVisibleItems = void (*)(id, SEL, NSInteger);
SetNumberOfVisibleItems g_setNumberOfVisibleItems = nullptr;
ptrdiff_t g_visibleItemsOffset = -1;

void TakeAnyVisibleCount(id self, SEL selector, NSInteger count)
{
    if (count < 1 || g_visibleItemsOffset < 0) {
        g_setNumberOfVisibleItems(self, selector, count);
        return;
    }
    *reinterpret_cast<NSInteger*>(reinterpret_cast<char*>(self) + g_visibleItemsOffset) = count;
}

ptrdiff_t VisibleItemsOffset()
{
    Class cell = objc::ClassNamed("NSComboBoxCell");
    Ivar ivar = cell ? class_getInstanceVariable(cell, "_visibleItems") : nullptr;
    const char* type = ivar ? ivar_getTypeEncoding(ivar) : nullptr;
    return type && std::string(type) == objc::TypeCode<NSInteger>::Get() ? ivar_getOffset(ivar) : -1;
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
    g_drawWindowBackground = objc::detail::FromImp<DrawWindowBackground>(objc::ReplaceMethodImplementation(
        "GSTheme", "drawWindowBackground:view:", objc::detail::ToImp(&DrawSheetEdge)));
    g_layoutComboWindow = objc::detail::FromImp<LayoutComboWindow>(objc::ReplaceMethodImplementation(
        "GSComboWindow", "layoutWithComboBoxCell:", objc::detail::ToImp(&LayoutListToItsRows)));
    g_drawScrollViewRect = objc::detail::FromImp<DrawScrollViewRect>(objc::ReplaceMethodImplementation(
        "GSTheme", "drawScrollViewRect:inView:", objc::detail::ToImp(&DrawScrollViewWithFocusRing)));
    g_makeFirstResponder = objc::detail::FromImp<MakeFirstResponder>(objc::ReplaceMethodImplementation(
        "NSWindow", "makeFirstResponder:", objc::detail::ToImp(&MakeFirstResponderRedrawingRings)));
    g_becomeKeyWindow = objc::detail::FromImp<KeyWindowChange>(objc::ReplaceMethodImplementation(
        "NSWindow", "becomeKeyWindow", objc::detail::ToImp(&ChangeKeyWindowRedrawingRings<&g_becomeKeyWindow>)));
    g_resignKeyWindow = objc::detail::FromImp<KeyWindowChange>(objc::ReplaceMethodImplementation(
        "NSWindow", "resignKeyWindow", objc::detail::ToImp(&ChangeKeyWindowRedrawingRings<&g_resignKeyWindow>)));
    g_displayRect = objc::detail::FromImp<DisplayRect>(objc::ReplaceMethodImplementation(
        "NSView", "displayRectIgnoringOpacity:inContext:", objc::detail::ToImp(&DisplayWithOuterRing)));
    g_drawButtonFocusRing = objc::detail::FromImp<DrawCellFocusRing>(objc::ReplaceMethodImplementation(
        "NSButtonCell", "_drawFocusRingWithFrame:inView:", objc::detail::ToImp(&DrawButtonFocusRingUnlessOutside)));
    g_endEditing = objc::detail::FromImp<EndEditing>(
        objc::ReplaceMethodImplementation("NSCell", "endEditing:", objc::detail::ToImp(&EndEditingRedrawingRing)));
    g_visibleItemsOffset = VisibleItemsOffset();
    g_setNumberOfVisibleItems = objc::detail::FromImp<SetNumberOfVisibleItems>(objc::ReplaceMethodImplementation(
        "NSComboBoxCell", "setNumberOfVisibleItems:", objc::detail::ToImp(&TakeAnyVisibleCount)));
    g_rectForPart = objc::detail::FromImp<RectForPart>(
        objc::ReplaceMethodImplementation("NSScroller", "rectForPart:", objc::detail::ToImp(&KnobWithMinimumLength)));
}

}  // namespace reelwink
