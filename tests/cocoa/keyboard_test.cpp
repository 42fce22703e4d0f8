// Menu shortcuts written as Linux programs write them, from a key equivalent and its modifiers.
#include "cocoa/Keyboard.h"
#include "platform/objc/AppKit.h"

#include <gtest/gtest.h>

using namespace reelwink;

namespace {

TEST(KeyboardTest, ShortcutTexts)
{
    // The masks are OR-ed into one value per row, and the expected text always orders names Ctrl,
    // Alt, Shift. For example, cmd | shift | alt gives "Ctrl+Alt+Shift+S".
    const NSUInteger cmd = ns::NSCommandKeyMask, alt = ns::NSAlternateKeyMask, shift = ns::NSShiftKeyMask;
    struct {
        std::string Key;
        NSUInteger Modifiers;
        const char* Text;
        // Why is streamed after a failed check to name the failing row. It is empty where the
        // key's name says enough.
        const char* Why;
    } rows[] = {
        {"n", cmd, "Ctrl+N", "letters in upper case"},
        {"c", cmd | alt, "Ctrl+Alt+C", "command, then alternate"},
        {"N", cmd, "Ctrl+Shift+N", "an upper-case key is typed with Shift"},
        {"s", cmd | shift | alt, "Ctrl+Alt+Shift+S", "shift last"},
        {",", cmd, "Ctrl+,", "punctuation as it is"},
        {kDeleteFunctionKey, 0, "Delete", "the Delete key alone"},
        {kUpArrowKey, cmd, "Ctrl+Up", "arrow keys by name"},
        {kDownArrowKey, cmd, "Ctrl+Down", ""},
        {kReturnKey, cmd, "Ctrl+Return", ""},
        {kEscapeKey, 0, "Escape", ""},
        {"\x7f", cmd, "Ctrl+Backspace", "what X's BackSpace sends"},
        {"\xef\x9c\x88", 0, "F5", "function keys by number"},
        {"", cmd, "", "no key, no text"},
    };
    // EXPECT_EQ lets the loop continue, so one run reports every mismatching row.
    for (const auto& r : rows)
        EXPECT_EQ(ShortcutText(r.Key, r.Modifiers), r.Text) << r.Why;
    // The third argument replaces the name given to the command mask: cmd with "Alt" yields
    // "Alt+Q" rather than "Ctrl+Q".
    EXPECT_EQ(ShortcutText("q", cmd, "Alt"), "Alt+Q") << "the command key by the name the defaults give";
}

TEST(KeyboardTest, ModifierKeyNames)
{
    // Left and right variants map to one name, and unknown names pass through unchanged. The
    // second argument is used only when the first is empty.
    EXPECT_EQ(ModifierKeyName("Control_L", "x"), "Ctrl");
    EXPECT_EQ(ModifierKeyName("Control_R", "x"), "Ctrl");
    EXPECT_EQ(ModifierKeyName("Alt_L", "x"), "Alt");
    EXPECT_EQ(ModifierKeyName("Super_R", "x"), "Super");
    EXPECT_EQ(ModifierKeyName("Mode_switch", "x"), "Mode_switch");
    EXPECT_EQ(ModifierKeyName("", "Alt"), "Alt") << "GNUstep's own default when none is set";
}

}  // namespace
