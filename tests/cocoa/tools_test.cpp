// The Cocoa helpers that need no display.
#include "cocoa/Tools.h"

#include "platform/objc/AppKit.h"

#include <gtest/gtest.h>

using namespace reelwink;

namespace {

TEST(ToolsTest, CocoaStringsRoundTripThroughUtf8)
{
    objc::AutoreleasePool pool;
    for (const std::string text : {"", "plain", "Grüße – ✓ 𝄞", "line\nbreak\ttab"})
        EXPECT_EQ(NSToString(NSSTRp(text)), text);
    EXPECT_EQ(NSToString(nullptr), "");
}

TEST(ToolsTest, FrameworkConstantIsReadFromTheLibrary)
{
    objc::AutoreleasePool pool;
    // An exported NSString constant of AppKit that the program itself does not reference.
    void* value = GetCTAttributeObject("libgnustep-gui.so.0.29", "NSColorPboardType");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(NSToString(static_cast<id>(value)), "NSColorPboardType");
    EXPECT_EQ(GetCTAttributeObject("libgnustep-gui.so.0.29", "noSuchConstantAnywhere"), nullptr);
    EXPECT_EQ(GetCTAttributeObject("/nonexistent/Framework", "NSColorPboardType"), nullptr);
    // The file-drop type of the original platform has no library here.
    EXPECT_EQ(GetCTAttributeObject("/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices",
                                   "kUTTypeFileURL"),
              nullptr);
}

}  // namespace
