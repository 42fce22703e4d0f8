// Every message the toolkit declares for Cocoa, the private ones of its mends included, exists in
// the installed GNUstep with the declared C types: a 32-bit enumeration read as 64 bits, or a
// method GNUstep renamed, shows here rather than as a wrong colour or a crash on the screen.
#include "cocoa/CocoaMends.h"
#include "platform/objc/AppKit.h"
#include "support/MessageConformance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace reelwink;

namespace {

TEST(ToolkitMessagesTest, EveryDeclaredMessageExistsWithItsEncoding)
{
    objc::AutoreleasePool pool;
    // Referenced so that the mends, and the messages they declare, are linked in.
    [[maybe_unused]] void (*install)() = &InstallCocoaMends;
    std::vector<std::string> problems = reelwink::testing::NonConformingMessages();
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

}  // namespace
