#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

// The executable runs from the build's bin/ folder, beside its resources.
TEST(Startup, PrintsNameAndVersionAndExitsCleanly)
{
    std::string cmd = std::string(RW_BINARY_DIR) + "/bin/reelwink";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string out;
    std::array<char, 256> buf{};
    while (fgets(buf.data(), buf.size(), pipe.get()))
        out += buf.data();
    int status = pclose(pipe.release());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.rfind("Reelwink ", 0), 0u) << out;
}
