#pragma once
// The keyboard as a Linux desktop user knows it, on GNUstep's AppKit.
//
// UseLinuxKeyboard() runs on the main thread before the shared application is created (GNUstep's
// X11 back end reads its modifier keys once, with the first key event). It registers, in the
// registration domain (the weakest: a user's own defaults and -arguments still win):
//  - Ctrl as the command key (GSFirstCommandKey Control_L, GSSecondCommandKey Control_R), Alt as
//    the alternate key (GSFirstAlternateKey Alt_L), and GNUstep's own Control moved off the Ctrl
//    keys (GSFirstControlKey Hyper_L, GSSecondControlKey Hyper_R): one key raising both flags
//    would match no shortcut;
//  - the shipped key bindings (KeyBindings/Reelwink.dict of the resources) as GSKeyBindings, which
//    GNUstep loads over its default bindings: Ctrl with the arrows moves by word, Ctrl+A selects
//    all, Ctrl+Z undoes, Ctrl+Backspace deletes the previous word, Home and End, Ctrl+X, C and V.
// and installs four mends of GNUstep's classes, for the whole program:
//  - a key with the command key reaches a text view's key bindings as a Control key (GNUstep's key
//    bindings cannot name the command key), so the bindings above answer to Ctrl;
//  - menus show their shortcuts as Linux programs do ("Ctrl+N", "Ctrl+Alt+C", "Delete",
//    "Ctrl+Up", "Ctrl+Return"), naming the modifier keys the user's defaults give;
//  - Return presses a window's default button before a text field takes the key, also when the
//    button's own key equivalent is Escape (a Cancel that is the default, see MakeEscapeButton);
//  - the main menu acts on a key equivalent only when the gate (SetMainMenuKeyGate) lets the item
//    have it; otherwise the key goes on to the key window as an ordinary key.
//
// Main thread only.

#include "platform/objc/Runtime.h"

#include <functional>
#include <string>

namespace reelwink {

// Key equivalents that are no printable characters: OpenStep's function keys and controls.
inline const std::string kDeleteFunctionKey = "\xef\x9c\xa8";  // U+F728, the Delete key
inline const std::string kUpArrowKey = "\xef\x9c\x80";         // U+F700
inline const std::string kDownArrowKey = "\xef\x9c\x81";       // U+F701
inline const std::string kReturnKey = "\r";
inline const std::string kEscapeKey = "\x1b";

// Registers the defaults and installs the mends above; later calls do nothing. Answers whether
// the key-bindings file was found (the rest is done either way).
bool UseLinuxKeyboard(const std::string& ResourcesPath);

// The path of the shipped key-bindings file inside ResourcesPath (a folder path ending in "/").
std::string KeyBindingsPath(const std::string& ResourcesPath);

// A menu shortcut as Linux programs write it: the modifiers (command, alternate, shift, in that
// order, by the names given) and the key, joined by "+"; letters in upper case, function keys by
// name ("Delete", "Up", "Return", "F5"). "" for an empty key.
std::string ShortcutText(const std::string& Key, NSUInteger Modifiers, const std::string& CommandName = "Ctrl",
                         const std::string& AlternateName = "Alt", const std::string& ControlName = "Ctrl");

// The name a modifier key default gives ("Control_L" -> "Ctrl", "Alt_R" -> "Alt",
// "Super_L" -> "Super"); Fallback when the default is empty.
std::string ModifierKeyName(const std::string& KeySym, const std::string& Fallback);

// Makes Escape press Button (an NSButton), whatever its title: the button that cancels (Cancel,
// No). It takes the key before a text field does (GNUstep binds Escape to completion there). A
// default button keeps Return through its window's default button cell.
void MakeEscapeButton(id Button);
// Whether the key event is Escape without the command, alternate or control key.
bool IsEscapeKey(id Event);

// Decides whether the main menu may act on a key equivalent that matches Item (an NSMenuItem);
// Event is the key event. Without a gate every match acts, as in GNUstep.
using TMenuKeyGate = std::function<bool(id Item, id Event)>;
void SetMainMenuKeyGate(TMenuKeyGate Gate);

// The item of Menu or its submenus whose key equivalent the key event matches, by GNUstep's rule
// (the unmodified characters; command, alternate and control exactly; shift too for function and
// control keys); nil when none.
id MenuItemForKeyEvent(id Menu, id Event);

}  // namespace reelwink
