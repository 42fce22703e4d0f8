// Every message and constant the program declares for Cocoa exists in the installed GNUstep with
// the declared C types and values.
#include "platform/objc/AppKit.h"
#include "support/MessageConformance.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace reelwink;

namespace {

std::string RunCommand(const std::string& command, int& status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    status = pclose(pipe);
    return out;
}

TEST(ConformanceTest, EveryDeclaredMessageExistsWithItsEncoding)
{
    objc::AutoreleasePool pool;
    ASSERT_GT(objc::MessageInfo::All().size(), 100u);
    std::vector<std::string> problems = reelwink::testing::NonConformingMessages();
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

TEST(ConformanceTest, ExportedStringConstantsExist)
{
    objc::AutoreleasePool pool;
    std::vector<std::string> problems;
#define RW_CHECK_STRING(name)                                   \
    if (objc::FromNSSTR(ns::name##Value()).empty())             \
        problems.push_back(#name);
    RW_APPKIT_STRING_CONSTANTS(RW_CHECK_STRING)
#undef RW_CHECK_STRING
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    EXPECT_EQ(objc::FromNSSTR(ns::NSDefaultRunLoopModeValue()), "NSDefaultRunLoopMode");
}

// The constant values are compared with GNUstep's own headers by compiling static assertions
// with the Objective-C compiler.
TEST(ConformanceTest, ConstantsHaveTheValuesOfTheInstalledHeaders)
{
    int status = 0;
    std::string flags = RunCommand("gnustep-config --objc-flags 2>/dev/null", status);
    if (status != 0 || flags.empty())
        GTEST_SKIP() << "gnustep-config is not available";
    for (const char* dropped : {"-MMD", "-MP"})
        for (size_t at; (at = flags.find(dropped)) != std::string::npos;)
            flags.erase(at, std::string(dropped).size());
    for (char& c : flags)
        if (c == '\n')
            c = ' ';

    char tmpl[] = "/tmp/rw-conformance-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::filesystem::path dir(tmpl);
    {
        std::ofstream src(dir / "constants.m");
        src << "#import <AppKit/AppKit.h>\n";
#define RW_ASSERT_CONSTANT(type, name, value)                                                       \
    src << "_Static_assert((long long)(" #name ") == (long long)(" << static_cast<long long>(ns::name) \
        << "LL), \"" #name " differs\");\n";
        RW_APPKIT_CONSTANTS(RW_ASSERT_CONSTANT)
#undef RW_ASSERT_CONSTANT
    }
    std::string out = RunCommand("cd " + dir.string() + " && gcc -x objective-c -fsyntax-only " + flags +
                              " constants.m 2>&1",
                          status);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(status, 0) << out;
}

}  // namespace
