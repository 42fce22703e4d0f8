/*
 * Declares the Objective-C messages and AppKit constants that the C++ side of the program sends to
 * GNUstep. Each entry names a class, a selector and the exact C function type it is sent with.
 * ObjcMessage entries serve instance methods and ObjcClassMessage entries serve class methods such
 * as alloc or sharedApplication; both come from platform/objc/Message.h. Every entry is an inline
 * variable, so all translation units that include this header share one object per entry. The
 * numeric constants live in the RW_APPKIT_CONSTANTS X-macro list and become constexpr values at
 * the end, so a check can expand the same list with its own X. A TypeCode specialization supplies
 * the type text of the modal session handle that several NSApplication messages pass.
 */
#pragma once
// The Cocoa messages and constants the program uses, with the exact C types of GNUstep 0.29 on
// 64-bit Linux. GNUstep's headers are Objective-C and cannot be included from C++, so they are
// transcribed here; a test checks every entry against the installed GNUstep (selector present,
// same type encoding, same constant value). Add a message here before sending it.
//
// Naming: ns::<selector with ':' between parts replaced by '_'>, without the final ':'. A selector
// that two classes declare with the same signature is declared once on the class that defines it.

#include "platform/objc/Message.h"

namespace reelwink::ns {

using objc::ObjcClassMessage;
using objc::ObjcMessage;

// NSObject
inline const ObjcClassMessage<id()> alloc{"NSObject", "alloc"};
// init may return an object other than the one alloc produced, or nil, so keep init's result and
// drop the alloc result. alloc is a class message, while init and its variants such as
// initWithFrame go to the new instance.
inline const ObjcMessage<id()> init{"NSObject", "init"};
// retain and release each move the reference count by one and must balance.
inline const ObjcMessage<id()> retain{"NSObject", "retain"};
inline const ObjcMessage<void()> release{"NSObject", "release"};
// The release is deferred to the innermost autorelease pool, so the sending thread must have a
// pool in place.
inline const ObjcMessage<id()> autorelease{"NSObject", "autorelease"};
inline const ObjcMessage<NSUInteger()> retainCount{"NSObject", "retainCount"};
// Takes the selector value itself rather than its name, so an optional method has to be probed
// with a registered SEL.
inline const ObjcMessage<BOOL(SEL)> respondsToSelector{"NSObject", "respondsToSelector:"};
// YES for the given class and for any of its subclasses.
inline const ObjcMessage<BOOL(Class)> isKindOfClass{"NSObject", "isKindOfClass:"};
// Returns an NSString object; read it through UTF8String.
inline const ObjcMessage<id()> description{"NSObject", "description"};
// The template argument lists only the arguments after the receiver, one per colon of the
// selector. performSelector:withObject:afterDelay: has three colons, so its type is void(SEL, id,
// double), with the delay given in seconds.
inline const ObjcMessage<void(SEL, id, double)> performSelector_withObject_afterDelay{
    "NSObject", "performSelector:withObject:afterDelay:"};

// NSString, NSArray, NSDate, NSRunLoop
inline const ObjcClassMessage<id(const char*)> stringWithUTF8String{"NSString", "stringWithUTF8String:"};
// The returned bytes belong to the string. Copy them before the string or its autorelease pool
// goes away.
inline const ObjcMessage<const char*()> UTF8String{"NSString", "UTF8String"};
inline const ObjcMessage<NSUInteger()> count{"NSArray", "count"};
// Valid indexes run from 0 to count minus one.
inline const ObjcMessage<id(NSUInteger)> objectAtIndex{"NSArray", "objectAtIndex:"};
// Reads count ids from the C array. For two objects, pass an id[2] and 2; a nil element in that
// range is refused by Foundation.
inline const ObjcClassMessage<id(id*, NSUInteger)> arrayWithObjects_count{"NSArray", "arrayWithObjects:count:"};
inline const ObjcClassMessage<id()> mainBundle{"NSBundle", "mainBundle"};
// Returns nil when the bundle's info dictionary has no such key.
inline const ObjcMessage<id(id)> objectForInfoDictionaryKey{"NSBundle", "objectForInfoDictionaryKey:"};
inline const ObjcMessage<id()> localizedInfoDictionary{"NSBundle", "localizedInfoDictionary"};
inline const ObjcClassMessage<id()> processInfo{"NSProcessInfo", "processInfo"};
inline const ObjcMessage<id()> processName{"NSProcessInfo", "processName"};
inline const ObjcClassMessage<id(id)> arrayWithObject{"NSArray", "arrayWithObject:"};
// The interval is in seconds, so 0.25 makes a date a quarter of a second ahead.
// runMode:beforeDate: uses such a date to bound one pass of the run loop.
inline const ObjcClassMessage<id(double)> dateWithTimeIntervalSinceNow{"NSDate", "dateWithTimeIntervalSinceNow:"};
inline const ObjcClassMessage<id()> currentRunLoop{"NSRunLoop", "currentRunLoop"};
// Runs the current run loop once in the given mode (an object such as NSDefaultRunLoopModeValue())
// until input arrives or the date passes. It answers NO when that mode has no input source.
inline const ObjcMessage<BOOL(id, id)> runMode_beforeDate{"NSRunLoop", "runMode:beforeDate:"};

// NSNotification: the argument of the notification methods a registered class adds
inline const ObjcMessage<id()> notificationName{"NSNotification", "name"};
// The selector "name" is also GSTheme's, so these NSNotification entries carry a prefix that keeps
// the C++ names apart.
inline const ObjcMessage<id()> notificationObject{"NSNotification", "object"};
inline const ObjcMessage<id()> userInfo{"NSNotification", "userInfo"};

// NSApplication
inline const ObjcClassMessage<id()> sharedApplication{"NSApplication", "sharedApplication"};
// A hand-driven event loop calls this once before the first event. It then takes each event with
// nextEventMatchingMask..., passes it to sendEvent: and calls updateWindows.
inline const ObjcMessage<void()> finishLaunching{"NSApplication", "finishLaunching"};
// Sent with NSAnyEventMask, this accepts every event type. It returns nil when nothing arrives
// before the date. dequeue YES removes the returned event from the queue.
inline const ObjcMessage<id(NSUInteger, id, id, BOOL)> nextEventMatchingMask_untilDate_inMode_dequeue{
    "NSApplication", "nextEventMatchingMask:untilDate:inMode:dequeue:"};
inline const ObjcMessage<void(id)> sendEvent{"NSApplication", "sendEvent:"};
inline const ObjcMessage<void()> updateWindows{"NSApplication", "updateWindows"};
inline const ObjcMessage<id()> windows{"NSApplication", "windows"};
// A nil target walks the responder chain. NO means no object handled the action.
inline const ObjcMessage<BOOL(SEL, id, id)> sendAction_to_from{"NSApplication", "sendAction:to:from:"};

// NSResponder, NSView
inline const ObjcMessage<void(NSUInteger)> setAutoresizingMask{"NSView", "setAutoresizingMask:"};
// The mask is a sum of the NSView... constants. A view that grows in both directions with its
// superview uses NSViewWidthSizable | NSViewHeightSizable, which is 2 | 16 = 18.
inline const ObjcMessage<NSUInteger()> autoresizingMask{"NSView", "autoresizingMask"};
inline const ObjcMessage<void(NSRect)> setFrame{"NSView", "setFrame:"};
// frame is given in the superview's coordinates, while bounds below is given in the view's own.
inline const ObjcMessage<NSRect()> frame{"NSView", "frame"};
inline const ObjcMessage<NSRect()> bounds{"NSView", "bounds"};
inline const ObjcMessage<BOOL()> isHidden{"NSView", "isHidden"};
inline const ObjcMessage<void(BOOL)> setHidden{"NSView", "setHidden:"};
inline const ObjcMessage<id()> nextKeyView{"NSView", "nextKeyView"};
inline const ObjcMessage<void(id)> setNextKeyView{"NSView", "setNextKeyView:"};
// The superview retains the subview; removeFromSuperview releases it, so a view meant to be put
// back elsewhere needs its own retain first.
inline const ObjcMessage<void(id)> addSubview{"NSView", "addSubview:"};
inline const ObjcMessage<void()> removeFromSuperview{"NSView", "removeFromSuperview"};
inline const ObjcMessage<id()> superview{"NSView", "superview"};
inline const ObjcMessage<id()> subviews{"NSView", "subviews"};
inline const ObjcMessage<id()> window{"NSView", "window"};
// A nil view converts to the window's base coordinates.
inline const ObjcMessage<NSRect(NSRect, id)> convertRect_toView{"NSView", "convertRect:toView:"};
inline const ObjcMessage<void()> display{"NSView", "display"};
inline const ObjcMessage<void(BOOL)> setNeedsDisplay{"NSView", "setNeedsDisplay:"};
// Marks only this rectangle, unlike setNeedsDisplay:, which covers the whole view.
inline const ObjcMessage<void(NSRect)> setNeedsDisplayInRect{"NSView", "setNeedsDisplayInRect:"};

// NSControl
inline const ObjcMessage<id(NSRect)> initWithFrame{"NSView", "initWithFrame:"};
// A control does not retain its target, so the target must outlive the control or be cleared.
inline const ObjcMessage<void(id)> setTarget{"NSControl", "setTarget:"};
inline const ObjcMessage<id()> target{"NSControl", "target"};
inline const ObjcMessage<void(SEL)> setAction{"NSControl", "setAction:"};
inline const ObjcMessage<SEL()> action{"NSControl", "action"};
inline const ObjcMessage<BOOL()> isEnabled{"NSControl", "isEnabled"};
inline const ObjcMessage<void(BOOL)> setEnabled{"NSControl", "setEnabled:"};
// Uses the NSInteger alignment constants of the list below; centred text, for example, is
// NSCenterTextAlignment, 2.
inline const ObjcMessage<NSInteger()> alignment{"NSControl", "alignment"};
inline const ObjcMessage<void(NSInteger)> setAlignment{"NSControl", "setAlignment:"};
inline const ObjcMessage<void()> sizeToFit{"NSControl", "sizeToFit"};
// NSTextField and NSButton inherit this from NSControl, so they use this single entry, following
// the rule of declaring a selector once on its defining class.
inline const ObjcMessage<id()> stringValue{"NSControl", "stringValue"};
inline const ObjcMessage<void(id)> setStringValue{"NSControl", "setStringValue:"};
inline const ObjcMessage<double()> doubleValue{"NSControl", "doubleValue"};

// NSButton
inline const ObjcMessage<id()> title{"NSButton", "title"};
// Declared for NSButton. The same selector on NSWindow and NSBox needs the entries windowTitle,
// setWindowTitle and setBoxTitle, because two C++ variables cannot share a name.
inline const ObjcMessage<void(id)> setTitle{"NSButton", "setTitle:"};
inline const ObjcMessage<void(id)> setImage{"NSButton", "setImage:"};
inline const ObjcMessage<id()> image{"NSButton", "image"};
inline const ObjcMessage<BOOL()> isTransparent{"NSButton", "isTransparent"};
inline const ObjcMessage<void(BOOL)> setTransparent{"NSButton", "setTransparent:"};
// The argument is unsigned int to match GNUstep's declaration. The bezel constants below carry the
// same type, for example NSRoundedBezelStyle 1.
inline const ObjcMessage<void(unsigned int)> setBezelStyle{"NSButton", "setBezelStyle:"};
inline const ObjcMessage<unsigned int()> bezelStyle{"NSButton", "bezelStyle"};
// NSSwitchButton (3) gives a check box and NSRadioButton (4) a radio button.
// NSMomentaryLightButton (0) is the plain push type.
inline const ObjcMessage<void(unsigned int)> setButtonType{"NSButton", "setButtonType:"};
// NSOffState is 0 and NSOnState is 1. NSMixedState (-1) appears only after setAllowsMixedState:
// YES.
inline const ObjcMessage<NSInteger()> state{"NSButton", "state"};
inline const ObjcMessage<void(NSInteger)> setState{"NSButton", "setState:"};
inline const ObjcMessage<void(BOOL)> setAllowsMixedState{"NSButton", "setAllowsMixedState:"};
// Behaves like a user click: it highlights the button and sends its action to its target.
inline const ObjcMessage<void(id)> performClick{"NSButton", "performClick:"};

// NSTextField
inline const ObjcMessage<void(BOOL)> setDrawsBackground{"NSTextField", "setDrawsBackground:"};
inline const ObjcMessage<BOOL()> drawsBackground{"NSTextField", "drawsBackground"};
inline const ObjcMessage<void(BOOL)> setBordered{"NSTextField", "setBordered:"};
// Bezeled and bordered are separate looks; a label that shows plain text usually turns off both,
// along with setDrawsBackground:.
inline const ObjcMessage<void(BOOL)> setBezeled{"NSTextField", "setBezeled:"};
inline const ObjcMessage<void(BOOL)> setEditable{"NSTextField", "setEditable:"};
inline const ObjcMessage<BOOL()> isEditable{"NSTextField", "isEditable"};
inline const ObjcMessage<void(BOOL)> setSelectable{"NSTextField", "setSelectable:"};
inline const ObjcMessage<void(id)> setTextColor{"NSTextField", "setTextColor:"};
// These NSCell selectors are sent to the object that the cell entry returns, not to the control.
inline const ObjcMessage<void(BOOL)> setScrollable{"NSCell", "setScrollable:"};
inline const ObjcMessage<void(NSUInteger)> setLineBreakMode{"NSCell", "setLineBreakMode:"};
// A class message that returns the theme's colour for window backgrounds.
inline const ObjcClassMessage<id()> windowBackgroundColor{"NSColor", "windowBackgroundColor"};
inline const ObjcMessage<id()> textColor{"NSTextField", "textColor"};

// NSProgressIndicator
inline const ObjcMessage<double()> minValue{"NSProgressIndicator", "minValue"};
// NSProgressIndicator is an NSView but not an NSControl, so these value selectors need their own
// entries. The value shown lies between minValue and maxValue.
inline const ObjcMessage<void(double)> setMinValue{"NSProgressIndicator", "setMinValue:"};
inline const ObjcMessage<double()> maxValue{"NSProgressIndicator", "maxValue"};
inline const ObjcMessage<void(double)> setMaxValue{"NSProgressIndicator", "setMaxValue:"};
// The prefix is needed because NSControl's doubleValue entry already holds the plain C++ name.
inline const ObjcMessage<double()> progressDoubleValue{"NSProgressIndicator", "doubleValue"};
inline const ObjcMessage<void(double)> setDoubleValue{"NSProgressIndicator", "setDoubleValue:"};
inline const ObjcMessage<BOOL()> isIndeterminate{"NSProgressIndicator", "isIndeterminate"};
// An indeterminate bar ignores the value and moves only between startAnimation: and
// stopAnimation:.
inline const ObjcMessage<void(BOOL)> setIndeterminate{"NSProgressIndicator", "setIndeterminate:"};
inline const ObjcMessage<void(id)> startAnimation{"NSProgressIndicator", "startAnimation:"};
inline const ObjcMessage<void(id)> stopAnimation{"NSProgressIndicator", "stopAnimation:"};
// Takes an unsigned int style such as NSProgressIndicatorBarStyle (0).
inline const ObjcMessage<void(unsigned int)> setStyle{"NSProgressIndicator", "setStyle:"};

// NSBox
inline const ObjcMessage<void(unsigned int)> setBoxType{"NSBox", "setBoxType:"};
inline const ObjcMessage<void(id)> setBoxTitle{"NSBox", "setTitle:"};
inline const ObjcMessage<NSUInteger()> borderType{"NSBox", "borderType"};
// Takes the NSUInteger border constants from NSNoBorder (0) to NSGrooveBorder (3). NSScrollView's
// selector of the same name has its own entry, setScrollBorderType.
inline const ObjcMessage<void(NSUInteger)> setBorderType{"NSBox", "setBorderType:"};
inline const ObjcMessage<void(unsigned int)> setTitlePosition{"NSBox", "setTitlePosition:"};
// The margins are an NSSize in points between the box's border and its content view.
inline const ObjcMessage<void(NSSize)> setContentViewMargins{"NSBox", "setContentViewMargins:"};

// NSImage, NSImageView, NSColor
inline const ObjcMessage<id(id)> initWithContentsOfFile{"NSImage", "initWithContentsOfFile:"};
// Both NSImage and NSAttributedString answer "size", so each gets a prefixed C++ name.
inline const ObjcMessage<NSSize()> imageSize{"NSImage", "size"};
// Returns nil when no image is registered or found under that name.
inline const ObjcClassMessage<id(id)> imageNamed{"NSImage", "imageNamed:"};
inline const ObjcClassMessage<void(Class)> unregisterImageRepClass{"NSImageRep", "unregisterImageRepClass:"};
// Sends +class to NSTask and yields the Class value that messages with a Class parameter, such as
// isKindOfClass:, expect.
inline const ObjcClassMessage<Class()> taskClass{"NSTask", "class"};
inline const ObjcMessage<void(id)> setImageViewImage{"NSImageView", "setImage:"};
inline const ObjcMessage<id()> imageViewImage{"NSImageView", "image"};
// Components are doubles, normally from 0 to 1; for example, 1, 0, 0, 1 is opaque red.
inline const ObjcClassMessage<id(double, double, double, double)> colorWithCalibratedRed_green_blue_alpha{
    "NSColor", "colorWithCalibratedRed:green:blue:alpha:"};

// NSColorList, NSUserDefaults, NSDictionary: the program's theme (built and selected at start)
inline const ObjcMessage<id(id)> initColorListWithName{"NSColorList", "initWithName:"};
// Adding a colour under a key that is already present replaces it.
inline const ObjcMessage<void(id, id)> setColor_forKey{"NSColorList", "setColor:forKey:"};
// Returns NO when the file cannot be written.
inline const ObjcMessage<BOOL(id)> writeColorListToFile{"NSColorList", "writeToFile:"};
inline const ObjcClassMessage<id()> standardUserDefaults{"NSUserDefaults", "standardUserDefaults"};
// Registered values go to the registration domain and are used only while no other domain holds
// the key.
inline const ObjcMessage<void(id)> registerDefaults{"NSUserDefaults", "registerDefaults:"};
// Returns nil when no persistent domain exists under that name.
inline const ObjcMessage<id(id)> persistentDomainForName{"NSUserDefaults", "persistentDomainForName:"};
inline const ObjcClassMessage<id(id, id)> dictionaryWithObject_forKey{"NSDictionary", "dictionaryWithObject:forKey:"};
inline const ObjcMessage<id(id)> dictionaryObjectForKey{"NSDictionary", "objectForKey:"};
inline const ObjcClassMessage<id()> currentTheme{"GSTheme", "theme"};
// setTheme: replaces the active GNUstep theme, and theme reads it back.
inline const ObjcClassMessage<void(id)> setCurrentTheme{"GSTheme", "setTheme:"};
inline const ObjcMessage<id()> themeName{"GSTheme", "name"};

// NSScrollView
inline const ObjcMessage<void(NSUInteger)> setScrollBorderType{"NSScrollView", "setBorderType:"};
// The scroll view retains the document view and scrolls its frame.
inline const ObjcMessage<void(id)> setDocumentView{"NSScrollView", "setDocumentView:"};
inline const ObjcMessage<void(BOOL)> setHasVerticalScroller{"NSScrollView", "setHasVerticalScroller:"};

// Text fields being edited, formatters, numbers
inline const ObjcMessage<id()> currentEditor{"NSControl", "currentEditor"};
// currentEditor is nil unless the control is being edited. validateEditing moves the editor's text
// into the control's value.
inline const ObjcMessage<void()> validateEditing{"NSControl", "validateEditing"};
// These read and replace the whole text of an NSText, for example the field editor that
// currentEditor returns.
inline const ObjcMessage<id()> textString{"NSText", "string"};
inline const ObjcMessage<void(id)> setTextString{"NSText", "setString:"};
// NSTextField's setDelegate: has its own entry, like those of NSTableView, NSToolbar and NSWindow,
// because each class declares it separately.
inline const ObjcMessage<void(id)> setTextFieldDelegate{"NSTextField", "setDelegate:"};
inline const ObjcMessage<id()> formatter{"NSControl", "formatter"};
inline const ObjcMessage<void(id)> setFormatter{"NSControl", "setFormatter:"};
// The int is 32 bits. NSNumber's selector of the same name is numberIntValue.
inline const ObjcMessage<int()> intValue{"NSControl", "intValue"};
inline const ObjcMessage<void(int)> setIntValue{"NSControl", "setIntValue:"};
// Passing an NSNumber, for example from numberWithInt, lets an attached formatter render the
// value.
inline const ObjcMessage<void(id)> setObjectValue{"NSControl", "setObjectValue:"};
inline const ObjcMessage<void(NSUInteger)> setNumberStyle{"NSNumberFormatter", "setNumberStyle:"};
// Takes NSNumberFormatterBehavior10_4 (1040) from the constants below; NSNumberFormatterNoStyle
// (0) goes to setNumberStyle:.
inline const ObjcMessage<void(NSUInteger)> setFormatterBehavior{"NSNumberFormatter", "setFormatterBehavior:"};
inline const ObjcMessage<void(BOOL)> setGeneratesDecimalNumbers{"NSNumberFormatter", "setGeneratesDecimalNumbers:"};
inline const ObjcMessage<void(BOOL)> setAllowsFloats{"NSNumberFormatter", "setAllowsFloats:"};
inline const ObjcMessage<void(BOOL)> setAlwaysShowsDecimalSeparator{"NSNumberFormatter",
                                                                     "setAlwaysShowsDecimalSeparator:"};
inline const ObjcMessage<void(BOOL)> setHasThousandSeparators{"NSNumberFormatter", "setHasThousandSeparators:"};
// The limits are NSNumber objects; for example, a minimum of one is numberWithInt(1).
inline const ObjcMessage<void(id)> setMinimum{"NSNumberFormatter", "setMinimum:"};
inline const ObjcMessage<id()> minimum{"NSNumberFormatter", "minimum"};
inline const ObjcMessage<void(id)> setMaximum{"NSNumberFormatter", "setMaximum:"};
inline const ObjcMessage<id()> maximum{"NSNumberFormatter", "maximum"};
inline const ObjcClassMessage<id(int)> numberWithInt{"NSNumber", "numberWithInt:"};
inline const ObjcMessage<int()> numberIntValue{"NSNumber", "intValue"};

// NSComboBox
inline const ObjcMessage<void(BOOL)> setUsesDataSource{"NSComboBox", "setUsesDataSource:"};
// This is how many rows the pop-up list shows before it scrolls.
inline const ObjcMessage<void(NSInteger)> setNumberOfVisibleItems{"NSComboBox", "setNumberOfVisibleItems:"};
inline const ObjcMessage<NSInteger()> numberOfVisibleItems{"NSComboBox", "numberOfVisibleItems"};
inline const ObjcMessage<void(BOOL)> setButtonBordered{"NSComboBox", "setButtonBordered:"};
inline const ObjcMessage<void(BOOL)> setCompletes{"NSComboBox", "setCompletes:"};
// Returns -1 while no item is selected.
inline const ObjcMessage<NSInteger()> indexOfSelectedItem{"NSComboBox", "indexOfSelectedItem"};
inline const ObjcMessage<void(NSInteger)> selectItemAtIndex{"NSComboBox", "selectItemAtIndex:"};
inline const ObjcMessage<void(NSInteger)> deselectItemAtIndex{"NSComboBox", "deselectItemAtIndex:"};
// These item-list messages apply while the combo box does not use a data source, that is, after
// setUsesDataSource: NO.
inline const ObjcMessage<void(id)> addItemWithObjectValue{"NSComboBox", "addItemWithObjectValue:"};
inline const ObjcMessage<void()> removeAllItems{"NSComboBox", "removeAllItems"};
inline const ObjcMessage<id(NSInteger)> itemObjectValueAtIndex{"NSComboBox", "itemObjectValueAtIndex:"};
inline const ObjcMessage<NSInteger()> numberOfItems{"NSComboBox", "numberOfItems"};
inline const ObjcMessage<id()> objectValueOfSelectedItem{"NSComboBox", "objectValueOfSelectedItem"};
// The height of one row in the pop-up list, in points.
inline const ObjcMessage<double()> itemHeight{"NSComboBox", "itemHeight"};

// NSStepper
inline const ObjcMessage<double()> stepperMinValue{"NSStepper", "minValue"};
// NSStepper declares its own minValue and maxValue. The plain C++ names already belong to
// NSProgressIndicator's entries, hence the stepper prefix.
inline const ObjcMessage<void(double)> setStepperMinValue{"NSStepper", "setMinValue:"};
inline const ObjcMessage<double()> stepperMaxValue{"NSStepper", "maxValue"};
// With YES, stepping past the maximum continues at the minimum, and past the minimum at the
// maximum.
inline const ObjcMessage<void(BOOL)> setValueWraps{"NSStepper", "setValueWraps:"};
inline const ObjcMessage<void(double)> setStepperMaxValue{"NSStepper", "setMaxValue:"};

// NSTableView, NSTableColumn, NSIndexSet
inline const ObjcMessage<void(id)> setTableDataSource{"NSTableView", "setDataSource:"};
// The table does not retain its data source or delegate, so both must outlive the table.
inline const ObjcMessage<void(id)> setTableDelegate{"NSTableView", "setDelegate:"};
inline const ObjcMessage<void(BOOL)> setTableAllowsMultipleSelection{"NSTableView", "setAllowsMultipleSelection:"};
inline const ObjcMessage<void(BOOL)> setAutoresizesAllColumnsToFit{"NSTableView", "setAutoresizesAllColumnsToFit:"};
inline const ObjcMessage<void(BOOL)> setUsesAlternatingRowBackgroundColors{
    "NSTableView", "setUsesAlternatingRowBackgroundColors:"};
// noteNumberOfRowsChanged is for a changed row count. reloadData re-reads every visible cell.
inline const ObjcMessage<void()> noteNumberOfRowsChanged{"NSTableView", "noteNumberOfRowsChanged"};
inline const ObjcMessage<void()> reloadData{"NSTableView", "reloadData"};
// Both arguments are NSIndexSet objects; indexSetWithIndexesInRange builds one from an NSRange.
inline const ObjcMessage<void(id, id)> reloadDataForRowIndexes_columnIndexes{"NSTableView",
                                                                            "reloadDataForRowIndexes:columnIndexes:"};
// Returns -1 when no row is selected.
inline const ObjcMessage<NSInteger()> selectedRow{"NSTableView", "selectedRow"};
inline const ObjcMessage<void(id)> addTableColumn{"NSTableView", "addTableColumn:"};
inline const ObjcMessage<NSInteger()> numberOfColumns{"NSTableView", "numberOfColumns"};
inline const ObjcMessage<NSInteger()> numberOfRows{"NSTableView", "numberOfRows"};
inline const ObjcMessage<id()> tableColumns{"NSTableView", "tableColumns"};
inline const ObjcMessage<void(NSInteger)> scrollRowToVisible{"NSTableView", "scrollRowToVisible:"};
// Takes a row number. With NO, the row replaces the current selection; with YES, it is added to
// it.
inline const ObjcMessage<void(NSInteger, BOOL)> selectRow_byExtendingSelection{"NSTableView",
                                                                               "selectRow:byExtendingSelection:"};
// The column comes before the row here, while NSMatrix's cellFrameAtRow:column: takes the row
// first.
inline const ObjcMessage<void(NSInteger, NSInteger, id, BOOL)> editColumn_row_withEvent_select{
    "NSTableView", "editColumn:row:withEvent:select:"};
inline const ObjcMessage<NSRect(NSInteger)> rectOfRow{"NSTableView", "rectOfRow:"};
inline const ObjcMessage<NSRect(NSInteger, NSInteger)> frameOfCellAtColumn_row{"NSTableView",
                                                                              "frameOfCellAtColumn:row:"};
// These are the drop-target methods as NSTableView implements them. The NSUInteger result is a
// drag operation such as NSDragOperationCopy (1).
inline const ObjcMessage<NSUInteger(id)> draggingEntered{"NSTableView", "draggingEntered:"};
inline const ObjcMessage<NSUInteger(id)> draggingUpdated{"NSTableView", "draggingUpdated:"};
inline const ObjcMessage<BOOL(id)> prepareForDragOperation{"NSTableView", "prepareForDragOperation:"};
inline const ObjcMessage<BOOL(id)> performDragOperation{"NSTableView", "performDragOperation:"};
// NSToolbar's initWithIdentifier: is a separate entry, toolbarInitWithIdentifier, under its own
// class.
inline const ObjcMessage<id(id)> columnInitWithIdentifier{"NSTableColumn", "initWithIdentifier:"};
inline const ObjcMessage<id()> columnIdentifier{"NSTableColumn", "identifier"};
inline const ObjcMessage<id()> dataCell{"NSTableColumn", "dataCell"};
inline const ObjcMessage<void(BOOL)> setColumnEditable{"NSTableColumn", "setEditable:"};
// The width is a double in points.
inline const ObjcMessage<void(double)> setColumnWidth{"NSTableColumn", "setWidth:"};
inline const ObjcMessage<id()> headerCell{"NSTableColumn", "headerCell"};
// NSCell is not an NSControl, so its setStringValue: needs an entry apart from NSControl's, for
// example to set a header cell's text.
inline const ObjcMessage<void(id)> setCellStringValue{"NSCell", "setStringValue:"};
inline const ObjcMessage<BOOL()> usesAlternatingRowBackgroundColors{"NSTableView",
                                                                   "usesAlternatingRowBackgroundColors"};
inline const ObjcMessage<void(NSRect)> drawBackgroundInClipRect{"NSTableView", "drawBackgroundInClipRect:"};
// The result is an NSRange; for example, location 3 and length 4 covers rows 3 to 6.
inline const ObjcMessage<NSRange(NSRect)> rowsInRect{"NSTableView", "rowsInRect:"};
inline const ObjcMessage<id()> tableBackgroundColor{"NSTableView", "backgroundColor"};
// Returns a new colour blended toward black by the level, from 0 (unchanged) to 1 (black).
inline const ObjcMessage<id(double)> shadowWithLevel{"NSColor", "shadowWithLevel:"};
// setFill sets the fill colour of the current drawing context, which fillRect: then uses. Both
// need a view with locked focus or drawing in progress.
inline const ObjcMessage<void()> setFill{"NSColor", "setFill"};
inline const ObjcClassMessage<void(NSRect)> fillRect{"NSBezierPath", "fillRect:"};
// NSTextFieldCell's drawsBackground selectors are separate entries from NSTextField's, because the
// cell and the control are distinct classes.
inline const ObjcMessage<void(BOOL)> setCellDrawsBackground{"NSTextFieldCell", "setDrawsBackground:"};
inline const ObjcMessage<BOOL()> cellDrawsBackground{"NSTextFieldCell", "drawsBackground"};
// A range with location 2 and length 3 gives the indexes 2, 3 and 4.
inline const ObjcClassMessage<id(NSRange)> indexSetWithIndexesInRange{"NSIndexSet", "indexSetWithIndexesInRange:"};
inline const ObjcMessage<void(id, BOOL)> selectRowIndexes_byExtendingSelection{"NSTableView",
                                                                             "selectRowIndexes:byExtendingSelection:"};
// Returns -1 when no row lies under the point. The point is in the table's own coordinates, so an
// event location needs convertPoint_fromView with nil first.
inline const ObjcMessage<NSInteger(NSPoint)> rowAtPoint{"NSTableView", "rowAtPoint:"};
inline const ObjcMessage<BOOL(NSInteger)> isRowSelected{"NSTableView", "isRowSelected:"};
inline const ObjcMessage<id(id)> menuForEvent{"NSView", "menuForEvent:"};
// A nil view means the window's base coordinates, where event locations are given.
inline const ObjcMessage<NSPoint(NSPoint, id)> convertPoint_fromView{"NSView", "convertPoint:fromView:"};

// Dragging
inline const ObjcMessage<void(id)> registerForDraggedTypes{"NSView", "registerForDraggedTypes:"};
inline const ObjcMessage<id()> registeredDraggedTypes{"NSView", "registeredDraggedTypes"};
// Declared on GSDragView, the GNUstep class that serves as dragging information during a drop.
inline const ObjcMessage<id()> draggingPasteboard{"GSDragView", "draggingPasteboard"};
// Returns nil when the pasteboard holds nothing of that type.
inline const ObjcMessage<id(id)> dataForType{"NSPasteboard", "dataForType:"};
inline const ObjcMessage<BOOL(id, id)> setPropertyList_forType{"NSPasteboard", "setPropertyList:forType:"};
inline const ObjcClassMessage<id(id)> pasteboardWithName{"NSPasteboard", "pasteboardWithName:"};
inline const ObjcClassMessage<id(id, NSUInteger, NSUInteger*, id*)>
    propertyListFromData_mutabilityOption_format_errorDescription{
        "NSPropertyListSerialization", "propertyListFromData:mutabilityOption:format:errorDescription:"};
// Creates an empty mutable array; the capacity only reserves room.
inline const ObjcClassMessage<id(NSUInteger)> arrayWithCapacity{"NSMutableArray", "arrayWithCapacity:"};
// Appending nil is refused by Foundation.
inline const ObjcMessage<void(id)> addObject{"NSMutableArray", "addObject:"};

// NSToolbar, NSToolbarItem
inline const ObjcMessage<id(id)> toolbarInitWithIdentifier{"NSToolbar", "initWithIdentifier:"};
inline const ObjcMessage<id()> toolbarIdentifier{"NSToolbar", "identifier"};
inline const ObjcMessage<void(id)> setToolbarDelegate{"NSToolbar", "setDelegate:"};
// These toolbar setters take unsigned int modes, matching NSToolbarDisplayModeIconAndLabel (1) and
// NSToolbarSizeModeRegular (1) below.
inline const ObjcMessage<void(BOOL)> setAllowsUserCustomization{"NSToolbar", "setAllowsUserCustomization:"};
inline const ObjcMessage<BOOL()> allowsUserCustomization{"NSToolbar", "allowsUserCustomization"};
inline const ObjcMessage<void(unsigned int)> setDisplayMode{"NSToolbar", "setDisplayMode:"};
inline const ObjcMessage<void(unsigned int)> setSizeMode{"NSToolbar", "setSizeMode:"};
inline const ObjcMessage<void(BOOL)> setToolbarVisible{"NSToolbar", "setVisible:"};
inline const ObjcMessage<BOOL()> toolbarIsVisible{"NSToolbar", "isVisible"};
// Takes the identifier string of the item to mark as selected.
inline const ObjcMessage<void(id)> setSelectedItemIdentifier{"NSToolbar", "setSelectedItemIdentifier:"};
inline const ObjcMessage<id()> selectedItemIdentifier{"NSToolbar", "selectedItemIdentifier"};
inline const ObjcMessage<void()> validateVisibleItems{"NSToolbar", "validateVisibleItems"};
inline const ObjcMessage<id()> toolbarItems{"NSToolbar", "items"};
inline const ObjcMessage<id()> toolbarDelegate{"NSToolbar", "delegate"};
// Selectors that begin with an underscore are internal GNUstep methods. The header's check that
// each selector exists is what guards these entries across GNUstep builds.
inline const ObjcMessage<id()> toolbarView{"NSToolbar", "_toolbarView"};  // GNUstep's view of the toolbar
inline const ObjcMessage<id()> toolbarOfView{"GSToolbarView", "toolbar"};
inline const ObjcMessage<void()> reloadToolbarView{"GSToolbarView", "_reload"};  // lays the items out
// The identifier is the string by which the toolbar and its delegate refer to the item.
inline const ObjcMessage<id(id)> initWithItemIdentifier{"NSToolbarItem", "initWithItemIdentifier:"};
inline const ObjcMessage<id()> itemIdentifier{"NSToolbarItem", "itemIdentifier"};
// NSToolbarItem is not an NSControl, so its target and action selectors have entries apart from
// NSControl's.
inline const ObjcMessage<void(SEL)> setToolbarItemAction{"NSToolbarItem", "setAction:"};
inline const ObjcMessage<void(id)> setToolbarItemTarget{"NSToolbarItem", "setTarget:"};
inline const ObjcMessage<void(id)> setLabel{"NSToolbarItem", "setLabel:"};
inline const ObjcMessage<id()> label{"NSToolbarItem", "label"};
inline const ObjcMessage<void(id)> setPaletteLabel{"NSToolbarItem", "setPaletteLabel:"};
inline const ObjcMessage<id()> paletteLabel{"NSToolbarItem", "paletteLabel"};
inline const ObjcMessage<void(id)> setToolTip{"NSToolbarItem", "setToolTip:"};
inline const ObjcMessage<id()> toolTip{"NSToolbarItem", "toolTip"};
inline const ObjcMessage<void(BOOL)> setToolbarItemEnabled{"NSToolbarItem", "setEnabled:"};
inline const ObjcMessage<BOOL()> toolbarItemIsEnabled{"NSToolbarItem", "isEnabled"};
inline const ObjcMessage<void(id)> setToolbarItemImage{"NSToolbarItem", "setImage:"};
inline const ObjcMessage<id()> toolbarItemImage{"NSToolbarItem", "image"};
// Gives the item a custom view in place of its image and label.
inline const ObjcMessage<void(id)> setView{"NSToolbarItem", "setView:"};
inline const ObjcMessage<id()> toolbarItemView{"NSToolbarItem", "view"};
inline const ObjcMessage<id()> toolbar{"NSToolbarItem", "toolbar"};
inline const ObjcMessage<id()> toolbarItemBackView{"NSToolbarItem", "_backView"};  // GNUstep's button of the item
// NSButton's setBordered:, sent to the button that toolbarItemBackView returns.
inline const ObjcMessage<void(BOOL)> setBackViewBordered{"NSButton", "setBordered:"};
// The attributed title, measured with attributedStringSize, gives the width the title needs.
inline const ObjcMessage<id()> attributedTitle{"NSButton", "attributedTitle"};
inline const ObjcMessage<NSSize()> attributedStringSize{"NSAttributedString", "size"};

// NSWindow
inline const ObjcMessage<id(NSRect, NSUInteger, NSUInteger, BOOL)> initWithContentRect_styleMask_backing_defer{
    "NSWindow", "initWithContentRect:styleMask:backing:defer:"};
// The window frame is given in screen coordinates and includes the title bar, unlike the content
// rect.
inline const ObjcMessage<NSRect()> windowFrame{"NSWindow", "frame"};
inline const ObjcMessage<void(NSPoint)> setFrameOrigin{"NSWindow", "setFrameOrigin:"};
inline const ObjcMessage<id()> contentView{"NSWindow", "contentView"};
// Shows the window in front and makes it key. orderOut: hides it without closing it.
inline const ObjcMessage<void(id)> makeKeyAndOrderFront{"NSWindow", "makeKeyAndOrderFront:"};
inline const ObjcMessage<BOOL(id)> makeFirstResponder{"NSWindow", "makeFirstResponder:"};
inline const ObjcMessage<void(id)> orderOut{"NSWindow", "orderOut:"};
inline const ObjcMessage<void(BOOL)> useOptimizedDrawing{"NSWindow", "useOptimizedDrawing:"};
inline const ObjcMessage<void(id)> setContentView{"NSWindow", "setContentView:"};
inline const ObjcMessage<id()> windowTitle{"NSWindow", "title"};
// Acts like the close button, so the window delegate can still refuse the close.
inline const ObjcMessage<void(id)> performClose{"NSWindow", "performClose:"};
inline const ObjcMessage<void(id)> setWindowDelegate{"NSWindow", "setDelegate:"};
inline const ObjcMessage<void(id)> setWindowTitle{"NSWindow", "setTitle:"};
// Converts from window base coordinates to screen coordinates.
inline const ObjcMessage<NSPoint(NSPoint)> convertBaseToScreen{"NSWindow", "convertBaseToScreen:"};
inline const ObjcMessage<void(NSSize)> setContentSize{"NSWindow", "setContentSize:"};
// With YES, closing the window also releases it. NO keeps the window for later reuse.
inline const ObjcMessage<void(BOOL)> setReleasedWhenClosed{"NSWindow", "setReleasedWhenClosed:"};
inline const ObjcMessage<void()> displayWindow{"NSWindow", "display"};
// Events carry the same number, read through eventWindowNumber, which ties an event to its window.
inline const ObjcMessage<NSInteger()> windowNumber{"NSWindow", "windowNumber"};
inline const ObjcMessage<void(id)> setToolbar{"NSWindow", "setToolbar:"};
inline const ObjcMessage<id()> windowToolbar{"NSWindow", "toolbar"};

// NSMenu, NSMenuItem
inline const ObjcMessage<void(id)> setKeyEquivalent{"NSMenuItem", "setKeyEquivalent:"};
inline const ObjcMessage<id()> keyEquivalent{"NSMenuItem", "keyEquivalent"};
// The mask is a sum of the modifier constants below. Command and Shift, for example, give 1 << 20
// | 1 << 17 = 0x120000.
inline const ObjcMessage<void(NSUInteger)> setKeyEquivalentModifierMask{"NSMenuItem",
                                                                         "setKeyEquivalentModifierMask:"};
inline const ObjcMessage<NSUInteger()> keyEquivalentModifierMask{"NSMenuItem", "keyEquivalentModifierMask"};
inline const ObjcMessage<id()> menu{"NSMenuItem", "menu"};
inline const ObjcMessage<void(BOOL)> setMenuItemEnabled{"NSMenuItem", "setEnabled:"};
inline const ObjcMessage<BOOL()> menuItemIsEnabled{"NSMenuItem", "isEnabled"};
// An empty key equivalent string means the item has no shortcut.
inline const ObjcMessage<id(id, SEL, id)> initWithTitle_action_keyEquivalent{"NSMenuItem",
                                                                             "initWithTitle:action:keyEquivalent:"};
// While autoenablesItems is YES, the menu enables items itself, and setMenuItemEnabled: has no
// lasting effect.
inline const ObjcMessage<BOOL()> autoenablesItems{"NSMenu", "autoenablesItems"};
inline const ObjcMessage<void(BOOL)> setAutoenablesItems{"NSMenu", "setAutoenablesItems:"};
inline const ObjcMessage<void(id)> addItem{"NSMenu", "addItem:"};
inline const ObjcMessage<id(id)> initWithTitle{"NSMenu", "initWithTitle:"};

// NSPasteboard
inline const ObjcClassMessage<id()> generalPasteboard{"NSPasteboard", "generalPasteboard"};
// stringForType: returns nil when nothing of that type is present.
inline const ObjcMessage<id(id)> stringForType{"NSPasteboard", "stringForType:"};
// declareTypes:owner: must come before setString:forType:, which writes only a declared type.
// GNUstep 0.29 returns the change count as an int.
inline const ObjcMessage<int(id, id)> declareTypes_owner{"NSPasteboard", "declareTypes:owner:"};
inline const ObjcMessage<BOOL(id, id)> setString_forType{"NSPasteboard", "setString:forType:"};

}  // namespace reelwink::ns

namespace reelwink {
// The modal session handle of NSApplication (a pointer to GNUstep's session record).
struct NSModalSessionRecord;
using NSModalSession = NSModalSessionRecord*;
}  // namespace reelwink
namespace reelwink::objc {
// NSModalSession is only an incomplete struct here, so the objc TypeCode template has no way of
// deriving its type text; this specialization supplies it for the modal session messages.
template <>
struct TypeCode<NSModalSession> {
    // An Objective-C type encoding: a pointer to a struct named _NSModalSession with two 64-bit
    // integers, an object and a pointer to the same struct. It must match GNUstep's declaration
    // for the encoding check.
    static std::string Get() { return "^{_NSModalSession=qq@^{_NSModalSession}}"; }
};
}  // namespace reelwink::objc

namespace reelwink::ns {

// NSAlert: texts, style and icon (GNUstep's alert holds them; our own panel presents them)
inline const ObjcMessage<id()> alertMessageText{"NSAlert", "messageText"};
// These read and write the texts an NSAlert holds; setAlertStyle: takes the NSUInteger alert
// styles from 0 to 2 below.
inline const ObjcMessage<void(id)> setMessageText{"NSAlert", "setMessageText:"};
inline const ObjcMessage<id()> informativeText{"NSAlert", "informativeText"};
inline const ObjcMessage<void(id)> setInformativeText{"NSAlert", "setInformativeText:"};
inline const ObjcMessage<NSUInteger()> alertStyle{"NSAlert", "alertStyle"};
inline const ObjcMessage<void(NSUInteger)> setAlertStyle{"NSAlert", "setAlertStyle:"};
inline const ObjcMessage<id()> icon{"NSAlert", "icon"};
inline const ObjcMessage<void(id)> setIcon{"NSAlert", "setIcon:"};

// Modal sessions, key window and icon of the application
inline const ObjcMessage<NSModalSession(id)> beginModalSessionForWindow{"NSApplication",
                                                                        "beginModalSessionForWindow:"};
// Begin a session once, call runModalSession: repeatedly while it answers NSRunContinuesResponse
// (-1002), then pass the same session to endModalSession:.
inline const ObjcMessage<NSInteger(NSModalSession)> runModalSession{"NSApplication", "runModalSession:"};
inline const ObjcMessage<void(NSModalSession)> endModalSession{"NSApplication", "endModalSession:"};
// The code ends the current modal loop. runModalForWindow returns this code, and a running session
// stops on its next pass.
inline const ObjcMessage<void(NSInteger)> stopModalWithCode{"NSApplication", "stopModalWithCode:"};
inline const ObjcMessage<id()> modalWindow{"NSApplication", "modalWindow"};
// Returns nil when no window of the application is key.
inline const ObjcMessage<id()> keyWindow{"NSApplication", "keyWindow"};
inline const ObjcMessage<id()> applicationIconImage{"NSApplication", "applicationIconImage"};

// Windows as alert panels and sheets
inline const ObjcMessage<BOOL()> isVisible{"NSWindow", "isVisible"};
inline const ObjcMessage<void()> makeKeyWindow{"NSWindow", "makeKeyWindow"};
inline const ObjcMessage<void()> center{"NSWindow", "center"};
// The child window moves with its parent. The order argument is an unsigned int such as
// NSWindowAbove (0).
inline const ObjcMessage<void(id, unsigned int)> addChildWindow_ordered{"NSWindow", "addChildWindow:ordered:"};
inline const ObjcMessage<void(id)> removeChildWindow{"NSWindow", "removeChildWindow:"};
// With YES, mouse events pass through the window to whatever lies beneath it.
inline const ObjcMessage<void(BOOL)> setIgnoresMouseEvents{"NSWindow", "setIgnoresMouseEvents:"};
inline const ObjcMessage<BOOL()> ignoresMouseEvents{"NSWindow", "ignoresMouseEvents"};

// Fonts and wrapping text cells
inline const ObjcMessage<void(id)> setFont{"NSControl", "setFont:"};
// Returns the control's cell, which the NSCell entries address.
inline const ObjcMessage<id()> cell{"NSControl", "cell"};
inline const ObjcMessage<void(BOOL)> setWraps{"NSCell", "setWraps:"};
// With wrapping on, cellSize reports the size the cell's text needs.
inline const ObjcMessage<NSSize()> cellSize{"NSCell", "cellSize"};
// The size is given in points.
inline const ObjcClassMessage<id(double)> systemFontOfSize{"NSFont", "systemFontOfSize:"};
inline const ObjcClassMessage<id(double)> boldSystemFontOfSize{"NSFont", "boldSystemFontOfSize:"};

// Timers and dates
inline const ObjcClassMessage<id()> distantFuture{"NSDate", "distantFuture"};
// A timer made this way is not yet scheduled. It fires only after addTimer_forMode, and invalidate
// removes it from the run loop.
inline const ObjcClassMessage<id(double, id, SEL, id, BOOL)> timerWithTimeInterval_target_selector_userInfo_repeats{
    "NSTimer", "timerWithTimeInterval:target:selector:userInfo:repeats:"};
inline const ObjcMessage<void()> invalidate{"NSTimer", "invalidate"};
// The mode is a run-loop mode string, for example NSModalPanelRunLoopModeValue(), so the timer
// also fires while a modal panel runs.
inline const ObjcMessage<void(id, id)> addTimer_forMode{"NSRunLoop", "addTimer:forMode:"};

// NSOpenPanel and NSSavePanel
inline const ObjcClassMessage<id()> openPanel{"NSOpenPanel", "openPanel"};
inline const ObjcMessage<void(BOOL)> setCanChooseDirectories{"NSOpenPanel", "setCanChooseDirectories:"};
inline const ObjcMessage<void(BOOL)> setCanChooseFiles{"NSOpenPanel", "setCanChooseFiles:"};
inline const ObjcMessage<void(BOOL)> setAllowsMultipleSelection{"NSOpenPanel", "setAllowsMultipleSelection:"};
inline const ObjcMessage<void(BOOL)> setCanCreateDirectories{"NSSavePanel", "setCanCreateDirectories:"};
inline const ObjcMessage<void(id)> setDirectory{"NSSavePanel", "setDirectory:"};
// Returns NSOKButton (1) when the user confirms; filename then gives the chosen path.
inline const ObjcMessage<NSInteger()> runModal{"NSSavePanel", "runModal"};
inline const ObjcMessage<id()> filename{"NSSavePanel", "filename"};
// These act like the panel's OK and Cancel buttons, and both end runModal.
inline const ObjcMessage<void(id)> ok{"NSSavePanel", "ok:"};
inline const ObjcMessage<void(id)> cancel{"NSSavePanel", "cancel:"};
// Browser columns count from 0 at the left.
inline const ObjcMessage<NSInteger()> lastColumn{"NSBrowser", "lastColumn"};
inline const ObjcMessage<id()> selectedCell{"NSBrowser", "selectedCell"};
inline const ObjcMessage<id(NSInteger)> matrixInColumn{"NSBrowser", "matrixInColumn:"};
// The row comes before the column here, the reverse of NSTableView's editColumn:row:....
inline const ObjcMessage<NSRect(NSInteger, NSInteger)> cellFrameAtRow_column{"NSMatrix", "cellFrameAtRow:column:"};

// Screens, window frames and flushing: panels that grow with their text, relaid out in place
inline const ObjcClassMessage<id()> mainScreen{"NSScreen", "mainScreen"};
inline const ObjcMessage<NSRect()> visibleFrame{"NSScreen", "visibleFrame"};
// These two conversions are inverse: one adds the title bar and border to a content rect, and the
// other removes them.
inline const ObjcMessage<NSRect(NSRect)> frameRectForContentRect{"NSWindow", "frameRectForContentRect:"};
inline const ObjcMessage<NSRect(NSRect)> contentRectForFrameRect{"NSWindow", "contentRectForFrameRect:"};
// With YES, the window also redraws at its new frame.
inline const ObjcMessage<void(NSRect, BOOL)> setFrame_display{"NSWindow", "setFrame:display:"};
// Calls must pair, so that drawing made in between reaches the screen in one flush.
inline const ObjcMessage<void()> disableFlushWindow{"NSWindow", "disableFlushWindow"};
inline const ObjcMessage<void()> enableFlushWindow{"NSWindow", "enableFlushWindow"};
inline const ObjcMessage<void()> flushWindowIfNeeded{"NSWindow", "flushWindowIfNeeded"};
inline const ObjcMessage<void()> windowDisplayIfNeeded{"NSWindow", "displayIfNeeded"};
// YES while some view in the window is marked for display; windowDisplayIfNeeded draws those
// views.
inline const ObjcMessage<BOOL()> viewsNeedDisplay{"NSWindow", "viewsNeedDisplay"};
inline const ObjcMessage<void(NSPoint)> scrollPoint{"NSView", "scrollPoint:"};
inline const ObjcMessage<id()> documentView{"NSScrollView", "documentView"};
// A class message that gives the scroller width in points.
inline const ObjcClassMessage<double()> scrollerWidth{"NSScroller", "scrollerWidth"};

// Key-view loop and first responder
inline const ObjcMessage<void(BOOL)> setAutorecalculatesKeyViewLoop{"NSWindow", "setAutorecalculatesKeyViewLoop:"};
// With autorecalculation on, the window rebuilds the key-view loop itself; otherwise nextKeyView
// links or recalculateKeyViewLoop set it.
inline const ObjcMessage<BOOL()> autorecalculatesKeyViewLoop{"NSWindow", "autorecalculatesKeyViewLoop"};
inline const ObjcMessage<void()> recalculateKeyViewLoop{"NSWindow", "recalculateKeyViewLoop"};
inline const ObjcMessage<void(id)> setInitialFirstResponder{"NSWindow", "setInitialFirstResponder:"};
inline const ObjcMessage<id()> initialFirstResponder{"NSWindow", "initialFirstResponder"};
inline const ObjcMessage<id()> firstResponder{"NSWindow", "firstResponder"};
// With YES, the editor is created when the window has none yet.
inline const ObjcMessage<id(BOOL, id)> fieldEditor_forObject{"NSWindow", "fieldEditor:forObject:"};
inline const ObjcMessage<id()> textDelegate{"NSText", "delegate"};

// Copies and drawing cells into a view
inline const ObjcMessage<id()> copy{"NSObject", "copy"};
// Drawing into a view must happen between lockFocus and unlockFocus, and the calls must balance.
inline const ObjcMessage<void()> lockFocus{"NSView", "lockFocus"};
inline const ObjcMessage<void()> unlockFocus{"NSView", "unlockFocus"};
inline const ObjcMessage<void(NSRect, id)> drawWithFrame_inView{"NSCell", "drawWithFrame:inView:"};
// The interior form draws the contents without the cell's border or bezel.
inline const ObjcMessage<void(NSRect, id)> drawInteriorWithFrame_inView{"NSCell", "drawInteriorWithFrame:inView:"};
// Pushes the window's buffered drawing to the screen.
inline const ObjcMessage<void()> flushWindow{"NSWindow", "flushWindow"};
inline const ObjcClassMessage<id()> redColor{"NSColor", "redColor"};
inline const ObjcMessage<id()> cellStringValue{"NSCell", "stringValue"};

// Key events and menu key equivalents
inline const ObjcMessage<NSUInteger()> eventType{"NSEvent", "type"};
// Compare the result with the key masks below; for example, modifierFlags & NSCommandKeyMask is
// non-zero while Command is held.
inline const ObjcMessage<NSUInteger()> modifierFlags{"NSEvent", "modifierFlags"};
inline const ObjcMessage<id()> characters{"NSEvent", "characters"};
// This gives the characters without the effect of modifiers, which key equivalents are compared
// against.
inline const ObjcMessage<id()> charactersIgnoringModifiers{"NSEvent", "charactersIgnoringModifiers"};
inline const ObjcMessage<NSPoint()> locationInWindow{"NSEvent", "locationInWindow"};
// The timestamp is in seconds.
inline const ObjcMessage<double()> timestamp{"NSEvent", "timestamp"};
inline const ObjcMessage<NSInteger()> eventWindowNumber{"NSEvent", "windowNumber"};
inline const ObjcMessage<id()> eventContext{"NSEvent", "context"};
inline const ObjcMessage<BOOL()> isARepeat{"NSEvent", "isARepeat"};
inline const ObjcMessage<unsigned short()> keyCode{"NSEvent", "keyCode"};
// The arguments follow the selector's order: NSKeyDown (10), location, modifier mask, timestamp,
// window number, context, the two character strings, the repeat flag and the key code.
inline const ObjcClassMessage<id(NSUInteger, NSPoint, NSUInteger, double, NSInteger, id, id, id, BOOL, unsigned short)>
    keyEventWithType_location_modifierFlags_timestamp_windowNumber_context_characters_charactersIgnoringModifiers_isARepeat_keyCode{
        "NSEvent",
        "keyEventWithType:location:modifierFlags:timestamp:windowNumber:context:characters:"
        "charactersIgnoringModifiers:isARepeat:keyCode:"};
inline const ObjcMessage<id()> itemArray{"NSMenu", "itemArray"};
// Returns YES when the window or one of its views handled the key as an equivalent.
inline const ObjcMessage<BOOL(id)> windowPerformKeyEquivalent{"NSWindow", "performKeyEquivalent:"};
inline const ObjcMessage<void(id)> setDefaultButtonCell{"NSWindow", "setDefaultButtonCell:"};
inline const ObjcMessage<id()> defaultButtonCell{"NSWindow", "defaultButtonCell"};
// Sent to a cell such as the one defaultButtonCell returns; the argument is the sender.
inline const ObjcMessage<void(id)> cellPerformClick{"NSCell", "performClick:"};
inline const ObjcMessage<BOOL()> cellIsEnabled{"NSCell", "isEnabled"};
inline const ObjcMessage<id()> mainMenu{"NSApplication", "mainMenu"};
// submenu returns nil when the item has no submenu.
inline const ObjcMessage<BOOL()> hasSubmenu{"NSMenuItem", "hasSubmenu"};
inline const ObjcMessage<id()> submenu{"NSMenuItem", "submenu"};
inline const ObjcMessage<id()> menuItemOfCell{"NSMenuItemCell", "menuItem"};
// Takes two parallel C arrays of count elements each, where the object at each index belongs to
// the key at the same index.
inline const ObjcClassMessage<id(id*, id*, NSUInteger)> dictionaryWithObjects_forKeys_count{
    "NSDictionary", "dictionaryWithObjects:forKeys:count:"};
// Returns nil when the file is missing or not a property-list dictionary.
inline const ObjcClassMessage<id(id)> dictionaryWithContentsOfFile{"NSDictionary", "dictionaryWithContentsOfFile:"};
inline const ObjcMessage<id(id)> stringForKey{"NSUserDefaults", "stringForKey:"};

// Waking a modal loop that waits for input
inline const ObjcClassMessage<id(NSUInteger, NSPoint, NSUInteger, double, NSInteger, id, short, NSInteger, NSInteger)>
    otherEventWithType_location_modifierFlags_timestamp_windowNumber_context_subtype_data1_data2{
        "NSEvent", "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:"};
// With atStart YES, the event goes to the head of the queue. An NSApplicationDefined (15) event
// made with otherEventWithType... then ends the wait in nextEventMatchingMask....
inline const ObjcMessage<void(id, BOOL)> postEvent_atStart{"NSApplication", "postEvent:atStart:"};
// The modes argument is an NSArray of run-loop mode strings. With waitUntilDone NO, the call
// returns before the selector runs.
inline const ObjcMessage<void(SEL, id, BOOL, id)> performSelectorOnMainThread_withObject_waitUntilDone_modes{
    "NSObject", "performSelectorOnMainThread:withObject:waitUntilDone:modes:"};
// Runs a modal loop for the window and returns the code passed to stopModalWithCode.
inline const ObjcMessage<NSInteger(id)> runModalForWindow{"NSApplication", "runModalForWindow:"};

#if defined(__APPLE__)
// Cocoa's own sheets and accessory views, used on an Apple run time only (GNUstep 0.29 blocks in
// its sheets and lacks setAccessoryView:).
inline const ObjcMessage<id(id)> addButtonWithTitle{"NSAlert", "addButtonWithTitle:"};
// These names exist only on Apple builds, so any code that uses them must sit under the same
// __APPLE__ condition.
inline const ObjcMessage<void(id)> setAccessoryView{"NSAlert", "setAccessoryView:"};
inline const ObjcMessage<NSInteger()> alertRunModal{"NSAlert", "runModal"};
inline const ObjcMessage<void(id, id, SEL, void*)> beginSheetModalForWindow_modalDelegate_didEndSelector_contextInfo{
    "NSAlert", "beginSheetModalForWindow:modalDelegate:didEndSelector:contextInfo:"};
inline const ObjcMessage<id()> alertWindow{"NSAlert", "window"};
inline const ObjcMessage<void(id)> endSheet{"NSApplication", "endSheet:"};
inline const ObjcMessage<void(id, NSInteger)> endSheet_returnCode{"NSApplication", "endSheet:returnCode:"};
#endif

}  // namespace reelwink::ns

// Constant values of the 0.29 headers: X(type, name, value). The enumerations keep GNUstep's
// names so that a test can compare each one with the installed headers.
#define RW_APPKIT_CONSTANTS(X)                        \
    X(NSUInteger, NSViewNotSizable, 0)                \
    X(NSUInteger, NSViewMinXMargin, 1)                \
    X(NSUInteger, NSViewWidthSizable, 2)              \
    X(NSUInteger, NSViewMaxXMargin, 4)                \
    X(NSUInteger, NSViewMinYMargin, 8)                \
    X(NSUInteger, NSViewHeightSizable, 16)            \
    X(NSUInteger, NSViewMaxYMargin, 32)               \
    X(NSInteger, NSLeftTextAlignment, 0)             \
    X(NSInteger, NSRightTextAlignment, 1)            \
    X(NSInteger, NSCenterTextAlignment, 2)           \
    X(NSInteger, NSJustifiedTextAlignment, 3)        \
    X(NSInteger, NSNaturalTextAlignment, 4)          \
    X(NSUInteger, NSLineBreakByTruncatingTail, 4)     \
    X(NSInteger, NSOffState, 0)                       \
    X(NSInteger, NSOnState, 1)                        \
    X(NSInteger, NSMixedState, -1)                    \
    X(unsigned int, NSMomentaryLightButton, 0)        \
    X(unsigned int, NSSwitchButton, 3)                \
    X(unsigned int, NSRadioButton, 4)                 \
    X(unsigned int, NSRoundedBezelStyle, 1)           \
    X(unsigned int, NSTexturedSquareBezelStyle, 8)    \
    X(unsigned int, NSBoxPrimary, 0)                  \
    X(unsigned int, NSNoTitle, 0)                     \
    X(NSUInteger, NSNoBorder, 0)                      \
    X(NSUInteger, NSLineBorder, 1)                    \
    X(NSUInteger, NSBezelBorder, 2)                   \
    X(NSUInteger, NSGrooveBorder, 3)                  \
    X(unsigned int, NSProgressIndicatorBarStyle, 0)   \
    X(NSUInteger, NSTitledWindowMask, 1)              \
    X(NSUInteger, NSClosableWindowMask, 2)            \
    X(NSUInteger, NSResizableWindowMask, 8)           \
    X(NSUInteger, NSBackingStoreBuffered, 2)          \
    X(NSUInteger, NSShiftKeyMask, 1 << 17)            \
    X(NSUInteger, NSControlKeyMask, 1 << 18)          \
    X(NSUInteger, NSAlternateKeyMask, 1 << 19)        \
    X(NSUInteger, NSCommandKeyMask, 1 << 20)          \
    X(NSUInteger, NSFunctionKeyMask, 1 << 23)         \
    X(NSUInteger, NSKeyDown, 10)                      \
    X(NSUInteger, NSAnyEventMask, 0xffffffffU)        \
    X(NSUInteger, NSApplicationDefined, 15)           \
    X(NSUInteger, NSApplicationSupportDirectory, 14)  \
    X(NSUInteger, NSDownloadsDirectory, 15)           \
    X(NSUInteger, NSUserDomainMask, 1)                \
    X(NSUInteger, NSWarningAlertStyle, 0)             \
    X(NSUInteger, NSInformationalAlertStyle, 1)       \
    X(NSUInteger, NSCriticalAlertStyle, 2)            \
    X(NSInteger, NSAlertFirstButtonReturn, 1000)      \
    X(NSInteger, NSAlertSecondButtonReturn, 1001)     \
    X(NSInteger, NSAlertThirdButtonReturn, 1002)      \
    X(NSInteger, NSRunStoppedResponse, -1000)         \
    X(NSInteger, NSRunContinuesResponse, -1002)       \
    X(NSInteger, NSOKButton, 1)                       \
    X(unsigned int, NSWindowAbove, 0)                 \
    X(NSUInteger, NSNumberFormatterNoStyle, 0)        \
    X(NSUInteger, NSNumberFormatterBehavior10_4, 1040) \
    X(NSUInteger, NSDragOperationCopy, 1)             \
    X(NSUInteger, NSPropertyListImmutable, 0)         \
    X(unsigned int, NSToolbarDisplayModeIconAndLabel, 1) \
    X(unsigned int, NSToolbarSizeModeRegular, 1)

// Exported NSString constants of Foundation and AppKit: X(name).
#define RW_APPKIT_STRING_CONSTANTS(X) \
    X(NSDefaultRunLoopMode)           \
    X(NSModalPanelRunLoopMode)        \
    X(NSEventTrackingRunLoopMode)     \
    X(NSStringPboardType)             \
    X(NSFilenamesPboardType)          \
    X(NSDragPboard)

namespace reelwink::ns {
// Each X(type, name, value) becomes an inline constexpr in reelwink::ns. For example,
// X(NSUInteger, NSShiftKeyMask, 1 << 17) yields NSShiftKeyMask = 131072.
#define RW_APPKIT_CONSTANT(type, name, value) inline constexpr type name = value;
// The #undef after this expansion leaves RW_APPKIT_CONSTANTS itself defined, so a test can expand
// the list again with its own X. The string constants that follow are declared as functions named
// after each constant with Value appended, for example NSDragPboardValue().
RW_APPKIT_CONSTANTS(RW_APPKIT_CONSTANT)
#undef RW_APPKIT_CONSTANT

// The exported string constants, read from the libraries at run time.
#define RW_APPKIT_STRING_CONSTANT(name) id name##Value();
RW_APPKIT_STRING_CONSTANTS(RW_APPKIT_STRING_CONSTANT)
#undef RW_APPKIT_STRING_CONSTANT
}  // namespace reelwink::ns
