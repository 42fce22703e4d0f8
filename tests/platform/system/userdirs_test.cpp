// The XDG base folders and the download folder, from the environment and user-dirs.dirs.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/system/ExePath.h"
#include "platform/system/UserDirs.h"
#include "support/ScratchHome.h"

namespace reelwink {
namespace {

using test::ScratchHome;
using test::WriteTextFile;

TEST(UserDirs, XdgVariablesWhenAbsoluteElseUnderHome) {
    ScratchHome home;
    const std::string h = home.Root();
    // With no XDG variable set, each base folder is expected to be a fixed subfolder of the
    // scratch root.
    EXPECT_EQ(GetXdgDataHome(), h + "/.local/share");
    EXPECT_EQ(GetXdgConfigHome(), h + "/.config");
    EXPECT_EQ(GetXdgCacheHome(), h + "/.cache");

    home.SetEnv("XDG_DATA_HOME", "/somewhere/data/");
    // A trailing slash is dropped: "/somewhere/data/" gives "/somewhere/data".
    EXPECT_EQ(GetXdgDataHome(), "/somewhere/data");
    // A relative value is not a base folder and is ignored, as is an empty one.
    home.SetEnv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(GetXdgConfigHome(), h + "/.config");
    home.SetEnv("XDG_CACHE_HOME", "");
    EXPECT_EQ(GetXdgCacheHome(), h + "/.cache");
    // Without an absolute HOME, the account database gives the home folder.
    home.SetEnv("HOME", "not/absolute");
    // Only the shape is checked, not empty and absolute, because the home folder in the account
    // database differs from machine to machine.
    EXPECT_FALSE(GetHomeDir().empty());
    EXPECT_EQ(GetHomeDir()[0], '/');
}

TEST(UserDirs, DownloadFolderFromUserDirsFile) {
    ScratchHome home;
    const std::string h = home.Root();
    mkdir(home.Path(".config").c_str(), 0700);
    const std::string file = home.Path(".config/user-dirs.dirs");
    struct Case {
        const char* content;
        std::string expected;
    };
    // Rows overwrite the same file in order. An empty file falls back to $HOME/Downloads. Escaped
    // quotes and dollars are unescaped. A relative or unquoted value is rejected and also falls
    // back. A bare "$HOME" gives the home folder itself.
    const Case cases[] = {
        {"", h + "/Downloads"},
        {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", h + "/Fetched"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n  XDG_DOWNLOAD_DIR=\"/srv/dl/\"  \n", "/srv/dl"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/With \\\"quote\\\" and \\$dollar\"\n", h + "/With \"quote\" and $dollar"},
        {"XDG_DOWNLOAD_DIR=\"relative/path\"\n", h + "/Downloads"},
        {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", h + "/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", h},
    };
    // This runs before the loop writes the file, so it covers a missing file rather than an empty
    // one.
    EXPECT_EQ(GetXdgDownloadDir(), h + "/Downloads") << "no user-dirs file at all";
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteTextFile(file, c.content));
        EXPECT_EQ(GetXdgDownloadDir(), c.expected) << c.content;
    }
}

TEST(UserDirs, CreateDirectoriesMakesEveryLevelWithTheMode) {
    ScratchHome home;
    const std::string deep = home.Path("a/b/c");
    ASSERT_TRUE(CreateDirectories(deep, 0700));
    struct stat st {};
    ASSERT_EQ(stat(home.Path("a/b").c_str(), &st), 0);
    // The intermediate level a/b is checked, not only the leaf, so the mode must apply to every
    // level made. Masking with 0777 keeps only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(CreateDirectories(deep, 0700)) << "an existing folder is fine";
    ASSERT_TRUE(WriteTextFile(home.Path("file"), "x"));
    // A regular file at the path, or as a parent further up, makes the call fail rather than count
    // as an existing folder.
    EXPECT_FALSE(CreateDirectories(home.Path("file"), 0700));
    EXPECT_FALSE(CreateDirectories(home.Path("file/below"), 0700));
}

TEST(ExePath, IsTheTestProgramsOwnFolder) {
    char real[4096];
    ASSERT_NE(realpath(RW_BINARY_DIR "/bin", real), nullptr);
    // realpath resolves links, so the expected folder is in canonical form, followed by the
    // trailing slash GetExecutableDir includes.
    EXPECT_EQ(GetExecutableDir(), std::string(real) + "/");
    // rfind with a start position of 0 returns 0 only when the path begins with the folder, which
    // makes it a prefix test.
    EXPECT_EQ(GetExecutablePath().rfind(GetExecutableDir(), 0), 0u);
}

}  // namespace
}  // namespace reelwink
