// Moving across file systems: the copy is complete before anything is replaced or removed.

#include <signal.h>
#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/FileUtils.h"
#include "support/ScratchHome.h"

namespace reelwink {
namespace {

using test::ReadTextFile;
using test::ScratchHome;
using test::WriteTextFile;

// A RAM-backed folder and one in the build tree, when they lie on different devices.
class CrossDeviceMove : public ::testing::Test {
protected:
    // Each folder's st_dev is compared; when they are equal, a move between them would not cross
    // file systems and the cross-device path would not be tested, so the whole fixture is skipped.
    void SetUp() override {
        struct stat a {}, b {};
        if (stat("/dev/shm", &a) != 0 || stat(RW_BINARY_DIR, &b) != 0 || a.st_dev == b.st_dev)
            GTEST_SKIP() << "/dev/shm and the build folder share one file system here";
        ram = std::make_unique<ScratchHome>("/dev/shm");
        disk = std::make_unique<ScratchHome>(RW_BINARY_DIR);
        // The length, 5 MiB plus 3 bytes, is not a multiple of 1024, so a copy done in
        // power-of-two pieces ends on a short one. It is also well above the 1 MiB size limit used
        // below.
        data.resize(5 * 1024 * 1024 + 3);
        // Byte i is the low byte of i*7 plus i/4096, so equal offsets in different 4 KiB blocks
        // differ. For example, offset 0 holds 0 and offset 4096 holds 1, since 4096*7 = 0x7000 has
        // a zero low byte.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 12));
        source = ram->Path("source.part");
        ASSERT_TRUE(WriteTextFile(source, data));
    }

    // No hidden partial copy left in the target folder.
    void ExpectNoLeftovers() {
        // Any name in the target folder starting with ".reelwink-" counts as a leftover partial
        // copy.
        for (const auto& name : GetFilesListInFolder(disk->Root()))
            EXPECT_NE(name.rfind(".reelwink-", 0), 0u) << "left behind: " << name;
    }

    std::unique_ptr<ScratchHome> ram, disk;
    std::string data, source;
};

TEST_F(CrossDeviceMove, CopiesSyncsAndReplacesThenRemovesTheSource) {
    // This is an unusual mode, checked at the end to show that the copy keeps the source's
    // permission bits.
    chmod(source.c_str(), 0604);
    const std::string dest = disk->Path("video.mp4");
    // An existing destination shows that the move replaces it whole.
    ASSERT_TRUE(WriteTextFile(dest, "previous output"));
    ASSERT_TRUE(MoveFile(source, dest));
    EXPECT_EQ(ReadTextFile(dest), data);
    struct stat st {};
    EXPECT_NE(stat(source.c_str(), &st), 0) << "the source goes once the copy is in place";
    ASSERT_EQ(stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    ExpectNoLeftovers();
}

TEST_F(CrossDeviceMove, AFinalNameIsCopiedWhereNoLinkCanBeMade) {
    ASSERT_TRUE(WriteTextFile(disk->Path("video.mp4"), "taken"));
    // errno is cleared first so the EXDEV checked next can only come from LinkToFreeName.
    errno = 0;
    EXPECT_EQ(LinkToFreeName(source, disk->Path("video"), ".mp4"), "");
    EXPECT_EQ(errno, EXDEV);
    const std::string part = disk->Path(".source.part");
    // "video.mp4" is taken, so the first free name is "video - 1.mp4". The part path stages the
    // copy and must be gone afterwards.
    EXPECT_EQ(CopyToFreeName(source, disk->Path("video"), ".mp4", part), disk->Path("video - 1.mp4"));
    EXPECT_EQ(ReadTextFile(disk->Path("video - 1.mp4")), data);
    EXPECT_EQ(ReadTextFile(disk->Path("video.mp4")), "taken");
    EXPECT_EQ(ReadTextFile(source), data) << "the source stays";
    struct stat st {};
    EXPECT_NE(lstat(part.c_str(), &st), 0);
}

TEST_F(CrossDeviceMove, UnwritableTargetFailsAndKeepsTheSource) {
    ASSERT_TRUE(WriteTextFile(disk->Path("plain-file"), "x"));
    // The two targets are a folder that does not exist and a path that runs through a regular
    // file.
    for (const std::string& dest : {disk->Path("missing/video.mp4"), disk->Path("plain-file/video.mp4")}) {
        EXPECT_FALSE(MoveFile(source, dest)) << dest;
        EXPECT_EQ(ReadTextFile(source), data) << dest;
    }
    // Root is not stopped by permission bits, so the read-only folder case runs only for other
    // users.
    if (geteuid() != 0) {
        chmod(disk->Root().c_str(), 0500);
        EXPECT_FALSE(MoveFile(source, disk->Path("video.mp4")));
        // Write permission comes back before any expectation, so the scratch folder can still be
        // emptied.
        chmod(disk->Root().c_str(), 0700);
        EXPECT_EQ(ReadTextFile(source), data);
    }
    ExpectNoLeftovers();
}

TEST_F(CrossDeviceMove, TargetRunningOutOfSpaceKeepsSourceAndDestination) {
    // A file-size limit below the source makes the copy fail half-way, like a full disk.
    const std::string dest = disk->Path("video.mp4");
    ASSERT_TRUE(WriteTextFile(dest, "previous output"));
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
    // process.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // The 1 MiB limit stops the 5 MiB copy part-way.
    small.rlim_cur = 1024 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool moved = MoveFile(source, dest);
    bool copied = CopyFile(source, disk->Path("copy.mp4"));
    // The limit and handler are restored before checking, so the reads below are not limited.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(moved);
    EXPECT_FALSE(copied) << "a partial copy is never reported as done";
    EXPECT_EQ(ReadTextFile(source), data);
    EXPECT_EQ(ReadTextFile(dest), "previous output");
    struct stat st {};
    // No file may exist under the final name after a copy that failed part-way.
    EXPECT_NE(stat(disk->Path("copy.mp4").c_str(), &st), 0);
    ExpectNoLeftovers();
}

}  // namespace
}  // namespace reelwink
