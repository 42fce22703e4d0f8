/*
 * Declares typed handles for the Objective-C messages the application's windows send. Each handle
 * binds a receiver class and selector to the C signature it is called with. ObjcMessage goes to an
 * instance and ObjcClassMessage to the class itself. Where a selector serves several classes, the
 * handle's name carries the receiver, as with setMenuItemTitle and setMenuTitle. The trailing
 * constants give the numeric AppKit values some of these messages take or return.
 */
#pragma once
// The Cocoa messages that only the application's windows send, declared like those of
// platform/objc/AppKit.h (same naming, exact C types of GNUstep 0.29 on 64-bit Linux). They join
// the same conformance table, which the application's tests check against the installed GNUstep.

#include "platform/objc/AppKit.h"

namespace reelwink::ns {
using objc::ObjcClassMessage;
using objc::ObjcMessage;

// NSApplication and its delegate
inline const ObjcMessage<void(id)> setApplicationDelegate{"NSApplication", "setDelegate:"};
// This returns the object given to setApplicationDelegate, which RunApplication makes the main
// window.
inline const ObjcMessage<id()> applicationDelegate{"NSApplication", "delegate"};
// This is the event loop; it returns only when the application stops running.
inline const ObjcMessage<void()> run{"NSApplication", "run"};
inline const ObjcMessage<void(id)> terminate{"NSApplication", "terminate:"};
inline const ObjcMessage<void(id)> setMainMenu{"NSApplication", "setMainMenu:"};
inline const ObjcMessage<BOOL()> isRunning{"NSApplication", "isRunning"};
// With 1 the application comes forward even while another is active; the already-running box uses
// this.
inline const ObjcMessage<void(BOOL)> activateIgnoringOtherApps{"NSApplication", "activateIgnoringOtherApps:"};
inline const ObjcMessage<BOOL()> isActive{"NSApplication", "isActive"};
inline const ObjcMessage<void(id)> setApplicationIconImage{"NSApplication", "setApplicationIconImage:"};

// NSObject: waking the main thread from a worker
inline const ObjcClassMessage<id()> mainRunLoop{"NSRunLoop", "mainRunLoop"};

// Events
inline const ObjcClassMessage<NSPoint()> mouseLocation{"NSEvent", "mouseLocation"};

// NSScreen
inline const ObjcMessage<NSRect()> screenFrame{"NSScreen", "frame"};

// NSWindow
inline const ObjcClassMessage<NSRect(NSRect, NSUInteger)> contentRectForFrameRect_styleMask{
    "NSWindow", "contentRectForFrameRect:styleMask:"};
// This is the smallest frame the user can resize the window to.
inline const ObjcMessage<void(NSSize)> setMinSize{"NSWindow", "setMinSize:"};
inline const ObjcMessage<NSSize()> minSize{"NSWindow", "minSize"};
// It returns the mask the window was initialised with.
inline const ObjcMessage<NSUInteger()> styleMask{"NSWindow", "styleMask"};
inline const ObjcMessage<void(NSRect, BOOL)> setWindowFrame_display{"NSWindow", "setFrame:display:"};

// NSView: points between views, context menus
inline const ObjcMessage<void(id)> setMenu{"NSResponder", "setMenu:"};
// This is the context menu set on a responder with setMenu, or nil.
inline const ObjcMessage<id()> responderMenu{"NSResponder", "menu"};

// NSMenu, NSMenuItem
inline const ObjcClassMessage<id()> separatorItem{"NSMenuItem", "separatorItem"};
inline const ObjcMessage<void(id)> setSubmenu{"NSMenuItem", "setSubmenu:"};
inline const ObjcMessage<void(id)> setMenuItemTitle{"NSMenuItem", "setTitle:"};
inline const ObjcMessage<id()> menuItemTitle{"NSMenuItem", "title"};
inline const ObjcMessage<void(id)> setMenuItemTarget{"NSMenuItem", "setTarget:"};
inline const ObjcMessage<id()> menuItemTarget{"NSMenuItem", "target"};
// It returns a selector, not an object, so its signature differs from target.
inline const ObjcMessage<SEL()> menuItemAction{"NSMenuItem", "action"};
inline const ObjcMessage<void(id)> setMenuItemToolTip{"NSMenuItem", "setToolTip:"};
inline const ObjcMessage<id()> menuItemToolTip{"NSMenuItem", "toolTip"};
inline const ObjcMessage<BOOL()> isSeparatorItem{"NSMenuItem", "isSeparatorItem"};
inline const ObjcMessage<void(id)> setMenuTitle{"NSMenu", "setTitle:"};
inline const ObjcMessage<id()> menuTitle{"NSMenu", "title"};
inline const ObjcMessage<void(id)> setMenuDelegate{"NSMenu", "setDelegate:"};
inline const ObjcMessage<id()> menuDelegate{"NSMenu", "delegate"};
inline const ObjcMessage<NSInteger()> menuNumberOfItems{"NSMenu", "numberOfItems"};
// Indexes run from 0 to numberOfItems - 1.
inline const ObjcMessage<id(NSInteger)> itemAtIndex{"NSMenu", "itemAtIndex:"};
// This sends the item's action to its target as if the user had chosen it.
inline const ObjcMessage<void(NSInteger)> performActionForItemAtIndex{"NSMenu", "performActionForItemAtIndex:"};

// NSTableView, NSTableColumn, NSIndexSet
inline const ObjcMessage<NSInteger()> clickedColumn{"NSTableView", "clickedColumn"};
// Both this and clickedColumn return -1 when the click was not on a row or column.
inline const ObjcMessage<NSInteger()> clickedRow{"NSTableView", "clickedRow"};
// The returned NSIndexSet is walked with firstIndex and indexGreaterThanIndex until NSNotFound
// comes back.
inline const ObjcMessage<id()> selectedRowIndexes{"NSTableView", "selectedRowIndexes"};
inline const ObjcMessage<void(NSInteger)> deselectRow{"NSTableView", "deselectRow:"};
inline const ObjcMessage<void(id)> selectAll{"NSTableView", "selectAll:"};
inline const ObjcMessage<void(id)> deselectAll{"NSTableView", "deselectAll:"};
inline const ObjcMessage<NSInteger()> numberOfSelectedRows{"NSTableView", "numberOfSelectedRows"};
inline const ObjcMessage<void(id)> setDataCell{"NSTableColumn", "setDataCell:"};
inline const ObjcMessage<double()> columnWidth{"NSTableColumn", "width"};
inline const ObjcMessage<BOOL()> isColumnEditable{"NSTableColumn", "isEditable"};
// Both this and lastIndex return NSNotFound on an empty set.
inline const ObjcMessage<NSUInteger()> firstIndex{"NSIndexSet", "firstIndex"};
inline const ObjcMessage<NSUInteger()> lastIndex{"NSIndexSet", "lastIndex"};
// It returns NSNotFound once no index is greater than the one given.
inline const ObjcMessage<NSUInteger(NSUInteger)> indexGreaterThanIndex{"NSIndexSet", "indexGreaterThanIndex:"};
inline const ObjcMessage<NSUInteger()> indexSetCount{"NSIndexSet", "count"};
inline const ObjcClassMessage<id(NSUInteger)> indexSetWithIndex{"NSIndexSet", "indexSetWithIndex:"};
inline const ObjcMessage<void(BOOL)> setHasHorizontalScroller{"NSScrollView", "setHasHorizontalScroller:"};
inline const ObjcMessage<void(BOOL)> setAutohidesScrollers{"NSScrollView", "setAutohidesScrollers:"};
// This is named apart from the window's contentView; it returns the scroll view's NSClipView.
inline const ObjcMessage<id()> contentClipView{"NSScrollView", "contentView"};
// Moving the clip view does not update the scrollers; reflectScrolledClipView must follow so they
// show the new position.
inline const ObjcMessage<void(NSPoint)> scrollToPoint{"NSClipView", "scrollToPoint:"};
inline const ObjcMessage<void(id)> reflectScrolledClipView{"NSScrollView", "reflectScrolledClipView:"};

// NSCell, NSImage drawing
inline const ObjcMessage<void(NSRect, NSRect, NSUInteger, double)> drawInRect_fromRect_operation_fraction{
    "NSImage", "drawInRect:fromRect:operation:fraction:"};
// The respectFlipped variant draws the image upright inside a flipped view; the plain variant does
// not. The operation takes NSCompositeSourceOver, and fraction is the opacity from 0 to 1.
inline const ObjcMessage<void(NSRect, NSRect, NSUInteger, double, BOOL, id)>
    drawInRect_fromRect_operation_fraction_respectFlipped_hints{
        "NSImage", "drawInRect:fromRect:operation:fraction:respectFlipped:hints:"};
inline const ObjcMessage<double()> rowHeight{"NSTableView", "rowHeight"};
inline const ObjcMessage<void(double)> setRowHeight{"NSTableView", "setRowHeight:"};
// A row's pitch is rowHeight plus this spacing's height.
inline const ObjcMessage<NSSize()> intercellSpacing{"NSTableView", "intercellSpacing"};

// NSWorkspace
inline const ObjcClassMessage<id()> sharedWorkspace{"NSWorkspace", "sharedWorkspace"};

// These are the numeric values of the AppKit constants these messages use.
inline constexpr NSUInteger NSCompositeSourceOver = 2;
inline constexpr NSUInteger NSMiniaturizableWindowMask = 4;
inline constexpr NSUInteger NSUnifiedTitleAndToolbarWindowMask = 0x1000;
// This is the largest NSInteger, the value the index-set messages return for no index.
inline constexpr NSUInteger NSNotFound = 0x7fffffffffffffffUL;
// These are the replies an application delegate gives to applicationShouldTerminate:.
inline constexpr NSInteger NSTerminateCancel = 0;
inline constexpr NSInteger NSTerminateNow = 1;

}  // namespace reelwink::ns

namespace reelwink::ns {
// This returns an empty autoreleased set, filled with addIndex.
inline const ObjcClassMessage<id()> mutableIndexSet{"NSMutableIndexSet", "indexSet"};
inline const ObjcMessage<void(NSUInteger)> addIndex{"NSMutableIndexSet", "addIndex:"};
}  // namespace reelwink::ns

namespace reelwink::ns {
// This asks the menu to validate its items again, refreshing their enabled state.
inline const ObjcMessage<void()> menuUpdate{"NSMenu", "update"};
}  // namespace reelwink::ns
