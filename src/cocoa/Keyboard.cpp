/*
 * Adapts GNUstep's keyboard handling to Linux conventions by registering modifier and key-binding
 * defaults and replacing four Objective-C method implementations with wrappers that forward to the
 * saved originals. UseLinuxKeyboard does this once per process, registering the defaults first and
 * then installing the wrappers, so each saved pointer is set before its wrapper can run. The menu
 * cell wrapper formats shortcuts through ShortcutText and ModifierKeyName, reading back the
 * modifier defaults. The main menu wrapper asks a process-wide gate, set by SetMainMenuKeyGate,
 * about the item MenuItemForKeyEvent finds, and the window wrapper lets Return press the default
 * button.
 */
#include "cocoa/Keyboard.h"

#include "cocoa/Tools.h"
#include "platform/objc/AppKit.h"

#include <cctype>
#include <filesystem>
#include <vector>

namespace reelwink {

namespace {

using KeyDown = void (*)(id, SEL, id);
using KeyEquivalentString = id (*)(id, SEL);
using PerformKeyEquivalent = BOOL (*)(id, SEL, id);

// Each holds the implementation that InstallKeyboardMends replaced; the matching wrapper forwards
// to it, so it must be set before that wrapper is first called.
KeyDown g_textViewKeyDown = nullptr;
KeyEquivalentString g_keyEquivalentString = nullptr;
PerformKeyEquivalent g_menuPerformKeyEquivalent = nullptr;
PerformKeyEquivalent g_windowPerformKeyEquivalent = nullptr;

// A function-local static, so the gate exists on first use whatever the order of static
// initialisation; it stays empty until SetMainMenuKeyGate.
TMenuKeyGate& Gate()
{
    static TMenuKeyGate gate;
    return gate;
}

// The first character of a UTF-8 text (one to three bytes, all a key equivalent needs); 0 when
// empty.
char32_t FirstCharacter(const std::string& Text)
{
    if (Text.empty())
        return 0;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(Text[i]); };
    unsigned char b0 = byte(0);
    // ASCII, and a lone byte with nothing after it, come back as the byte itself: "A" gives 0x41.
    if (b0 < 0x80 || Text.size() < 2)
        return b0;
    // Two-byte form: "é" is C3 A9, giving (0x03 << 6) | 0x29 = 0xE9.
    if ((b0 & 0xE0) == 0xC0)
        return (char32_t(b0 & 0x1F) << 6) | (byte(1) & 0x3F);
    if ((b0 & 0xF0) == 0xE0 && Text.size() >= 3)
        return (char32_t(b0 & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    // Four-byte lead bytes and truncated three-byte sequences fall back to the lead byte.
    return b0;
}

// The key's name in a shortcut text; Shifted is set for an upper-case letter.
std::string KeyName(const std::string& Key, bool& Shifted)
{
    const char32_t c = FirstCharacter(Key);
    // Cocoa's function-key characters and the control characters get readable names.
    switch (c) {
    case 0xF700: return "Up";
    case 0xF701: return "Down";
    case 0xF702: return "Left";
    case 0xF703: return "Right";
    case 0xF727: return "Insert";
    case 0xF728: return "Delete";
    case 0xF729: return "Home";
    case 0xF72B: return "End";
    case 0xF72C: return "Page Up";
    case 0xF72D: return "Page Down";
    case '\r':
    case 0x03: return "Return";
    case 0x1b: return "Escape";
    case '\t': return "Tab";
    case ' ': return "Space";
    case 0x08:
    case 0x7f: return "Backspace";
    default: break;
    }
    // The F-key range maps by offset: 0xF704 gives F1, 0xF726 gives F35.
    if (c >= 0xF704 && c <= 0xF726)
        return "F" + std::to_string(c - 0xF703);
    // Only a one-byte letter is changed: "a" becomes "A" with no Shift, while "A" keeps its text
    // but sets Shifted, so ShortcutText shows "Shift+A". Longer keys come back unchanged.
    if (c >= 'a' && c <= 'z' && Key.size() == 1)
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (c >= 'A' && c <= 'Z' && Key.size() == 1)
        Shifted = true;
    return Key;
}

// The named user default as a std::string, including the defaults UseLinuxKeyboard registered.
std::string DefaultString(const char* Name)
{
    return objc::FromNSSTR(ns::stringForKey(ns::standardUserDefaults(), objc::NSSTR(Name)));
}

// A key with the command key reaches the text view as one with Control: GNUstep's key bindings
// know Control, Alternate and Shift only, and drop the command key before they look a key up.
void CommandKeyAsControl(id self, SEL selector, id event)
{
    const NSUInteger flags = ns::modifierFlags(event);
    // Only key-down events carrying Command are rebuilt. The copy keeps every other field and
    // swaps Command for Control, so Command+Shift arrives as Control+Shift.
    if ((flags & ns::NSCommandKeyMask) && ns::eventType(event) == ns::NSKeyDown) {
        objc::AutoreleasePool pool;
        id translated =
            ns::keyEventWithType_location_modifierFlags_timestamp_windowNumber_context_characters_charactersIgnoringModifiers_isARepeat_keyCode(
                ns::NSKeyDown, ns::locationInWindow(event), (flags & ~ns::NSCommandKeyMask) | ns::NSControlKeyMask,
                ns::timestamp(event), ns::eventWindowNumber(event), ns::eventContext(event), ns::characters(event),
                ns::charactersIgnoringModifiers(event), ns::isARepeat(event), ns::keyCode(event));
        // If the event cannot be built, the original goes through unchanged.
        if (translated) {
            g_textViewKeyDown(self, selector, translated);
            return;
        }
    }
    g_textViewKeyDown(self, selector, event);
}

// The shortcut text a menu item cell sizes and draws.
id LinuxKeyEquivalentString(id self, SEL selector)
{
    id item = ns::menuItemOfCell(self);
    std::string key = item ? objc::FromNSSTR(ns::keyEquivalent(item)) : std::string();
    // A cell without a menu item or a key equivalent keeps GNUstep's own text.
    if (key.empty())
        return g_keyEquivalentString(self, selector);
    // GNUstep's defaults when none is set: Alt_L commands, Alt_R alternates, Control_L controls.
    std::string text = ShortcutText(key, ns::keyEquivalentModifierMask(item),
                                    ModifierKeyName(DefaultString("GSFirstCommandKey"), "Alt"),
                                    ModifierKeyName(DefaultString("GSFirstAlternateKey"), "Alt"),
                                    ModifierKeyName(DefaultString("GSFirstControlKey"), "Ctrl"));
    return objc::NSSTR(text);
}

BOOL GatedPerformKeyEquivalent(id self, SEL selector, id event)
{
    // Only the application's main menu is gated, and only while a gate is set. If the gate rejects
    // the matching item, the menu reports the key as unhandled and does not perform it.
    if (Gate() && self == ns::mainMenu(NSApp()))
        if (id item = MenuItemForKeyEvent(self, event); item && !Gate()(item, event))
            return 0;
    return g_menuPerformKeyEquivalent(self, selector, event);
}

// Return presses the window's default button as a key equivalent too, so a default button whose
// own key is Escape (a Cancel that is also the default) keeps Return.
BOOL DefaultButtonKeyEquivalent(id self, SEL selector, id event)
{
    // The window's own handling goes first; Return reaches the default button only when nothing
    // else took the key.
    if (g_windowPerformKeyEquivalent(self, selector, event))
        return 1;
    // Keys held with Command, Alternate or Control are left alone, while Shift is allowed.
    if (ns::eventType(event) != ns::NSKeyDown ||
        (ns::modifierFlags(event) & (ns::NSCommandKeyMask | ns::NSAlternateKeyMask | ns::NSControlKeyMask)))
        return 0;
    const std::string key = objc::FromNSSTR(ns::charactersIgnoringModifiers(event));
    // Both the Return key text and the "\x03" character, which KeyName also names Return, are
    // accepted.
    if (key != kReturnKey && key != "\x03")
        return 0;
    id cell = ns::defaultButtonCell(self);
    // A window without a default button, or with a disabled one, leaves the key unhandled.
    if (!cell || !ns::cellIsEnabled(cell))
        return 0;
    ns::cellPerformClick(cell, self);
    return 1;
}

// Swaps one method's implementation for Implementation and returns the previous one, cast to the
// same function type.
template <class F>
F Replace(const char* ClassName, const char* Selector, F Implementation)
{
    return objc::detail::FromImp<F>(
        objc::ReplaceMethodImplementation(ClassName, Selector, objc::detail::ToImp(Implementation)));
}

void InstallKeyboardMends()
{
    g_textViewKeyDown = Replace("NSTextView", "keyDown:", &CommandKeyAsControl);
    // A private method of GNUstep's cell, which both sizes and draws the text; without it the
    // menus keep GNUstep's notation.
    g_keyEquivalentString = Replace("NSMenuItemCell", "_keyEquivalentString", &LinuxKeyEquivalentString);
    g_menuPerformKeyEquivalent = Replace("NSMenu", "performKeyEquivalent:", &GatedPerformKeyEquivalent);
    g_windowPerformKeyEquivalent = Replace("NSWindow", "performKeyEquivalent:", &DefaultButtonKeyEquivalent);
}

}  // namespace

// The relative path is appended directly, so "/res/" gives "/res/KeyBindings/Reelwink.dict".
std::string KeyBindingsPath(const std::string& ResourcesPath) { return ResourcesPath + "KeyBindings/Reelwink.dict"; }

bool UseLinuxKeyboard(const std::string& ResourcesPath)
{
    // Only the first call does any work; later calls return its result, whatever ResourcesPath
    // they pass.
    static bool done = false, found = false;
    if (done)
        return found;
    done = true;
    objc::AutoreleasePool pool;
    // Command modifiers go to the Control keys, alternates to the Alt keys and controls to the
    // Hyper keys.
    static constexpr const char* kKeys[][2] = {
        {"GSFirstCommandKey", "Control_L"}, {"GSSecondCommandKey", "Control_R"},
        {"GSFirstAlternateKey", "Alt_L"},   {"GSSecondAlternateKey", "Alt_R"},
        {"GSFirstControlKey", "Hyper_L"},   {"GSSecondControlKey", "Hyper_R"},
    };
    std::vector<id> keys, values;
    for (const auto& [key, value] : kKeys) {
        keys.push_back(objc::NSSTR(key));
        values.push_back(objc::NSSTR(value));
    }
    // The error_code overload makes a missing or unreadable path yield false instead of throwing.
    std::error_code ec;
    const std::string bindingsFile = KeyBindingsPath(ResourcesPath);
    // found is true only when the file exists and loads as a dictionary; otherwise no key bindings
    // are registered.
    if (std::filesystem::is_regular_file(bindingsFile, ec))
        if (id bindings = ns::dictionaryWithContentsOfFile(objc::NSSTR(bindingsFile))) {
            keys.push_back(objc::NSSTR("GSKeyBindings"));
            values.push_back(bindings);
            found = true;
        }
    // Registered defaults take effect only where the user has set no value of their own.
    ns::registerDefaults(ns::standardUserDefaults(),
                         ns::dictionaryWithObjects_forKeys_count(values.data(), keys.data(), keys.size()));
    // The wrappers are installed whether or not the bindings were found.
    InstallKeyboardMends();
    return found;
}

std::string ModifierKeyName(const std::string& KeySym, const std::string& Fallback)
{
    if (KeySym.empty())
        return Fallback;
    std::string name = KeySym;
    // Drops a "_L" or "_R" side suffix, then renames Control: "Control_L" gives "Ctrl", "Alt_R"
    // gives "Alt" and "Hyper_L" gives "Hyper".
    if (name.size() > 2 && name[name.size() - 2] == '_' && (name.back() == 'L' || name.back() == 'R'))
        name.resize(name.size() - 2);
    return name == "Control" ? "Ctrl" : name;
}

std::string ShortcutText(const std::string& Key, NSUInteger Modifiers, const std::string& CommandName,
                         const std::string& AlternateName, const std::string& ControlName)
{
    if (Key.empty())
        return {};
    bool shifted = false;
    const std::string key = KeyName(Key, shifted);
    // Parts keep a fixed order (command, control, alternate, Shift), and add skips a name already
    // present, so two modifiers with the same name print once. For example, "q" with Command and
    // Shift, Command named "Ctrl", gives "Ctrl+Shift+Q".
    std::vector<std::string> parts;
    auto add = [&](const std::string& name) {
        for (const std::string& part : parts)
            if (part == name)
                return;
        parts.push_back(name);
    };
    if (Modifiers & ns::NSCommandKeyMask)
        add(CommandName);
    if (Modifiers & ns::NSControlKeyMask)
        add(ControlName);
    if (Modifiers & ns::NSAlternateKeyMask)
        add(AlternateName);
    if ((Modifiers & ns::NSShiftKeyMask) || shifted)
        add("Shift");
    std::string text;
    for (const std::string& part : parts)
        text += part + "+";
    return text + key;
}

void MakeEscapeButton(id Button)
{
    objc::AutoreleasePool pool;
    // With no modifiers set, a bare Escape press clicks the button.
    ns::setKeyEquivalent(Button, objc::NSSTR(kEscapeKey));
    ns::setKeyEquivalentModifierMask(Button, 0);
}

bool IsEscapeKey(id Event)
{
    // Shift does not disqualify the key, just as in DefaultButtonKeyEquivalent's check.
    return Event && ns::eventType(Event) == ns::NSKeyDown &&
           objc::FromNSSTR(ns::charactersIgnoringModifiers(Event)) == kEscapeKey &&
           !(ns::modifierFlags(Event) & (ns::NSCommandKeyMask | ns::NSAlternateKeyMask | ns::NSControlKeyMask));
}

// Replaces the gate wholesale; an empty function turns gating off, because
// GatedPerformKeyEquivalent tests the gate first.
void SetMainMenuKeyGate(TMenuKeyGate Gate_) { Gate() = std::move(Gate_); }

id MenuItemForKeyEvent(id Menu, id Event)
{
    if (!Menu || !Event || ns::eventType(Event) != ns::NSKeyDown)
        return nullptr;
    const std::string key = objc::FromNSSTR(ns::charactersIgnoringModifiers(Event));
    if (key.empty())
        return nullptr;
    const NSUInteger modifiers = ns::modifierFlags(Event);
    // Shift is compared only for function keys and control characters. For printable keys it is
    // already part of the character, so "A" matches an item whose equivalent is "A" whether or not
    // Shift is in its mask.
    NSUInteger relevant = ns::NSCommandKeyMask | ns::NSAlternateKeyMask | ns::NSControlKeyMask;
    const char32_t c = FirstCharacter(key);
    if ((modifiers & ns::NSFunctionKeyMask) || c < 0x20 || c == 0x7f)
        relevant |= ns::NSShiftKeyMask;
    // Searches depth-first through submenus, and the first item in menu order whose equivalent and
    // relevant modifiers both match wins. An item that has a submenu is never matched itself.
    std::function<id(id)> search = [&](id menu) -> id {
        id items = ns::itemArray(menu);
        for (NSUInteger i = 0, n = ns::count(items); i < n; ++i) {
            id item = ns::objectAtIndex(items, i);
            if (ns::hasSubmenu(item)) {
                if (id found = search(ns::submenu(item)))
                    return found;
            } else if (objc::FromNSSTR(ns::keyEquivalent(item)) == key &&
                       (modifiers & relevant) == (ns::keyEquivalentModifierMask(item) & relevant)) {
                return item;
            }
        }
        return nullptr;
    };
    return search(Menu);
}

}  // namespace reelwink
