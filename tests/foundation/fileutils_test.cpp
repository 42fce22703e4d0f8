// Files, folders, unique and temporary names.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/FileUtils.h"
#include "foundation/Tools.h"
#include "support/ScratchHome.h"

namespace reelwink {
namespace {

using test::ReadTextFile;
using test::ScratchHome;
using test::WriteTextFile;

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(FileUtils, FileSizeToStringTable) {
    struct Case {
        int64_t size;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {-5, "-5 bytes"},
        {1024, "1.0 Kb"},
        {1280, "1.3 Kb"},  // 1.25: half rounds away from zero
        {1536, "1.5 Kb"},
        {1048575, "1024.0 Kb"},
        {1048576, "1.0 Mb"},
        {int64_t{5} << 30, "5.0 Gb"},
        {(int64_t{1} << 40) - 1, "1024.0 Gb"},
        {int64_t{3} << 40, "3.0 Tb"},
        {INT64_MAX, "8388608.0 Tb"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileSizeToString(c.size, '.'), c.text) << c.size;
    EXPECT_EQ(FileSizeToString(1536, ','), "1,5 Kb");
}

TEST(FileUtils, NameHelpers) {
    EXPECT_EQ(IncludeTrailingBackslashSpecificToPlatform(""), "/");
    EXPECT_EQ(IncludeTrailingBackslashSpecificToPlatform("/a"), "/a/");
    EXPECT_EQ(IncludeTrailingBackslashSpecificToPlatform("/a/"), "/a/");

    EXPECT_EQ(StrToFileName("a/b:c?", '_'), "a_b_c_");
    EXPECT_EQ(StrToFileName("\"%*/:<>?\\|", '-'), "----------");
    EXPECT_EQ(StrToFileName("keep ;$'`.mp4 \xC3\xA9", '_'), "keep ;$'`.mp4 \xC3\xA9");

    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"English.xml", "English"},   {"/x/y/English.xml", "English"}, {"a.xml.xml", "a"},
        {"x.XML.xml", "x.XML"},       {"noext", "noext"},             {"/dir.d/noext", "noext"},
        {"a.tar.gz", "a.tar"},        {".hidden", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(GetFileWithoutExtension(c.in), c.out) << c.in;
}

TEST(FileUtils, GenerateFileNamePicksTheFirstFreeNameAndReservesIt) {
    ScratchHome home;
    const std::string base = home.Path("a");
    ASSERT_TRUE(WriteTextFile(base + " - 1.mp4", "x"));
    EXPECT_EQ(GenerateFileName(base, ".mp4"), base + ".mp4") << "only 'a - 1.mp4' exists";
    EXPECT_TRUE(Exists(base + ".mp4")) << "the name is reserved by creating the file";
    EXPECT_EQ(GenerateFileName(base, ".mp4"), base + " - 2.mp4");
    EXPECT_EQ(GenerateFileName(base, ".mp4"), base + " - 3.mp4");
    EXPECT_EQ(ReadTextFile(base + " - 1.mp4"), "x") << "existing files are untouched";

    // A folder that takes no file: the name comes back unreserved, nothing is created.
    EXPECT_EQ(GenerateFileName(home.Path("missing/a"), ".mp4"), home.Path("missing/a.mp4"));
    EXPECT_FALSE(Exists(home.Path("missing")));

    EXPECT_EQ(GenerateFLVFilepath(home.Root(), "t/i:t?le"), home.Path("t_i_t_le.flv"));
    EXPECT_EQ(GenerateFLVFilepath(home.Root() + "/", "t/i:t?le"), home.Path("t_i_t_le - 1.flv"));
}

std::vector<std::string> FinalStepPoints;
void RecordPoint(const char* Point) { FinalStepPoints.emplace_back(Point); }

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(FileUtils, FinalNamesAreTakenWholeAndNeverReplaceAnything) {
    ScratchHome home;
    SetFinalStepHook(&RecordPoint);
    FinalStepPoints.clear();
    const std::string source = home.Path("DOWNLOAD.tmp");
    ASSERT_TRUE(WriteTextFile(source, "video bytes"));
    ASSERT_TRUE(WriteTextFile(home.Path("a.mp4"), "someone else's"));

    // A link: the first free name, the very same file, the taken name untouched.
    EXPECT_EQ(LinkToFreeName(source, home.Path("a"), ".mp4"), home.Path("a - 1.mp4"));
    EXPECT_EQ(InodeOf(home.Path("a - 1.mp4")), InodeOf(source));
    EXPECT_EQ(ReadTextFile(home.Path("a.mp4")), "someone else's");
    // Placed again (a run cut short after the link): the earlier name, no new one.
    EXPECT_EQ(LinkToFreeName(source, home.Path("a"), ".mp4"), home.Path("a - 1.mp4"));
    EXPECT_FALSE(Exists(home.Path("a - 2.mp4")));

    // A rename: the source itself takes the first free name.
    const std::string part = home.Path(".X.part.mp4");
    ASSERT_TRUE(WriteTextFile(part, "converted"));
    EXPECT_EQ(RenameToFreeName(part, home.Path("a"), ".mp4"), home.Path("a - 2.mp4"));
    EXPECT_FALSE(Exists(part));
    EXPECT_EQ(ReadTextFile(home.Path("a - 2.mp4")), "converted");

    // A copy through a part name of the caller's; a stale part file is replaced.
    chmod(source.c_str(), 0640);
    const std::string copyPart = home.Path(".DOWNLOAD.tmp.part");
    ASSERT_TRUE(WriteTextFile(copyPart, "stale, longer than the real thing"));
    EXPECT_EQ(CopyToFreeName(source, home.Path("a"), ".mp4", copyPart), home.Path("a - 3.mp4"));
    EXPECT_EQ(ReadTextFile(home.Path("a - 3.mp4")), "video bytes");
    EXPECT_NE(InodeOf(home.Path("a - 3.mp4")), InodeOf(source));
    EXPECT_EQ(ModeOf(home.Path("a - 3.mp4")), 0640u);
    EXPECT_FALSE(Exists(copyPart));
    EXPECT_EQ(FinalStepPoints, (std::vector<std::string>{"linked", "linked", "linked", "copied", "linked"}));
    // A kill after the copy took its name leaves the part with a second link: that copy is
    // the result of the next run, and only a part with no other link is stale.
    ASSERT_EQ(link(home.Path("a - 3.mp4").c_str(), copyPart.c_str()), 0);
    EXPECT_FALSE(RemoveStalePart(copyPart));
    EXPECT_EQ(CopyToFreeName(source, home.Path("a"), ".mp4", copyPart), home.Path("a - 3.mp4"));
    EXPECT_FALSE(Exists(copyPart));
    EXPECT_FALSE(Exists(home.Path("a - 4.mp4")));
    ASSERT_TRUE(WriteTextFile(copyPart, "half a copy"));
    EXPECT_TRUE(RemoveStalePart(copyPart));

    // Failures take no name and leave nothing.
    for (const std::string& missing : {home.Path("missing"), home.Path("no/such/source")}) {
        EXPECT_EQ(LinkToFreeName(missing, home.Path("b"), ".mp4"), "");
        EXPECT_EQ(RenameToFreeName(missing, home.Path("b"), ".mp4"), "");
        EXPECT_EQ(CopyToFreeName(missing, home.Path("b"), ".mp4", home.Path(".b.part")), "");
    }
    EXPECT_EQ(LinkToFreeName(source, home.Path("no/such/folder/b"), ".mp4"), "");
    EXPECT_EQ(CopyToFreeName(source, home.Path("no/such/folder/b"), ".mp4", home.Path("no/such/folder/.b.part")), "");
    EXPECT_FALSE(Exists(home.Path("b.mp4")));
    EXPECT_FALSE(Exists(home.Path(".b.part")));
    SetFinalStepHook(nullptr);
}

TEST(FileUtils, SixteenThreadsReservingOneNameGetSixteenFiles) {
    ScratchHome home;
    const std::string base = home.Path("same title");
    std::vector<std::string> names(16);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&, i] { names[i] = GenerateFileName(base, ".mkv"); });
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), 16u);
    for (const auto& name : names) EXPECT_TRUE(Exists(name)) << name;
    EXPECT_TRUE(distinct.count(base + ".mkv"));
    EXPECT_TRUE(distinct.count(base + " - 15.mkv"));
}

TEST(FileUtils, TemporaryFolderIsPrivateAndTemporaryNamesAreReserved) {
    ScratchHome home;
    const std::string folder = GetDefaultTempFolder();
    EXPECT_EQ(folder, home.Path(".cache/reelwink/tmp/"));
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(home.Path(".cache/reelwink")), 0700u);

    const std::string name = GetTempFile(".tmp");
    ASSERT_EQ(name.size(), folder.size() + 32 + 4) << name;
    EXPECT_EQ(name.substr(0, folder.size()), folder);
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", folder.size()), folder.size() + 32) << name;
    EXPECT_EQ(name.substr(folder.size() + 32), ".tmp");
    EXPECT_TRUE(Exists(name));
    const mode_t mask = umask(022);
    umask(mask);
    EXPECT_EQ(ModeOf(name), 0666u & ~mask);
    EXPECT_NE(GetTempFile(".tmp"), name);

    const std::string beside = GetTempFile(".mp4", home.Root());
    EXPECT_EQ(beside.rfind(home.Root() + "/", 0), 0u);
    EXPECT_TRUE(Exists(beside));

    // A folder opened to others is closed again; a symbolic link in its place is refused.
    chmod(folder.c_str(), 0777);
    EXPECT_EQ(GetDefaultTempFolder(), folder);
    EXPECT_EQ(ModeOf(folder), 0700u);
    ScratchHome other;
    mkdir(other.Path(".cache").c_str(), 0700);
    ASSERT_EQ(symlink(home.Root().c_str(), other.Path(".cache/reelwink").c_str()), 0);
    EXPECT_EQ(GetDefaultTempFolder(), "");
    EXPECT_EQ(GetTempFile(".tmp"), "");
}

TEST(FileUtils, ProgramTempFileFormTable) {
    ScratchHome home;
    const std::string folder = GetDefaultTempFolder();
    const std::string hex = "0123456789ABCDEF0123456789ABCDEF";
    struct Case {
        std::string path;
        bool accepted;
    };
    const Case cases[] = {
        {folder + hex + ".tmp", true},
        {folder + hex, true},
        {folder + hex + ".mp4", true},
        {folder + "0123456789abcdef0123456789abcdef.tmp", false},  // lower case is not our form
        {folder + hex.substr(1) + ".tmp", false},
        {folder + hex + "0.tmp", false},
        {folder + hex + ".t/x", false},
        {folder + "../" + hex + ".tmp", false},
        {folder + "sub/" + hex + ".tmp", false},
        {home.Path(hex + ".tmp"), false},
        {"/etc/passwd", false},
        {folder + hex + ".", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsProgramTempFile(c.path), c.accepted) << c.path;
    EXPECT_TRUE(IsProgramTempFile(GetTempFile(".tmp")));
    EXPECT_TRUE(IsProgramTempFile(home.Path(hex + ".tmp"), home.Root()));
}

TEST(FileUtils, CopyNeverOverwritesAndKeepsContentAndMode) {
    ScratchHome home;
    const std::string a = home.Path("a.bin"), b = home.Path("b.bin");
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
    ASSERT_TRUE(WriteTextFile(a, data));
    ASSERT_TRUE(WriteTextFile(b, "old"));
    EXPECT_FALSE(CopyFile(a, b)) << "an existing destination is an error";
    EXPECT_EQ(ReadTextFile(a), data);
    EXPECT_EQ(ReadTextFile(b), "old");

    chmod(a.c_str(), 0640);
    const std::string c = home.Path("c.bin");
    ASSERT_TRUE(CopyFile(a, c));
    EXPECT_EQ(ReadTextFile(c), data);
    EXPECT_EQ(ModeOf(c), 0640u);

    EXPECT_FALSE(CopyFile(home.Path("missing"), home.Path("d.bin")));
    EXPECT_FALSE(CopyFile(home.Root(), home.Path("e.bin"))) << "a folder is no file to copy";
    EXPECT_FALSE(CopyFile(a, home.Path("no/such/folder/f.bin")));
    EXPECT_FALSE(Exists(home.Path("d.bin")));
    // No hidden partial copies stay behind.
    for (const auto& name : GetFilesListInFolder(home.Root())) EXPECT_NE(name.rfind(".reelwink-", 0), 0u) << name;
}

TEST(FileUtils, MoveReplacesTheDestinationWhole) {
    ScratchHome home;
    const std::string a = home.Path("a"), b = home.Path("b");
    ASSERT_TRUE(WriteTextFile(a, "new"));
    ASSERT_TRUE(WriteTextFile(b, "old"));
    EXPECT_TRUE(MoveFile(a, b));
    EXPECT_EQ(ReadTextFile(b), "new");
    EXPECT_FALSE(Exists(a));
    EXPECT_FALSE(MoveFile(a, b)) << "a missing source";
    EXPECT_EQ(ReadTextFile(b), "new");
    EXPECT_FALSE(MoveFile(b, home.Path("no/such/folder/b")));
    EXPECT_EQ(ReadTextFile(b), "new");
}

TEST(FileUtils, DeleteSizeListAndFolders) {
    ScratchHome home;
    EXPECT_FALSE(DeleteFile(home.Path("missing")));
    ASSERT_TRUE(WriteTextFile(home.Path("x.txt"), "12345"));
    EXPECT_EQ(GetFileSize(home.Path("x.txt")), 5);
    EXPECT_EQ(GetFileSize(home.Path("missing")), 0);
    EXPECT_EQ(GetFileSize(home.Root()), 0);
    EXPECT_TRUE(DeleteFile(home.Path("x.txt")));
    EXPECT_FALSE(Exists(home.Path("x.txt")));
    EXPECT_FALSE(DeleteFile(home.Root())) << "folders are not deleted";

    const std::string dir = home.Path("list");
    EXPECT_EQ(CreateDir(dir), dir + "/");
    EXPECT_EQ(CreateDir(home.Path("deep/er")), home.Path("deep/er/")) << "one level only";
    EXPECT_FALSE(Exists(home.Path("deep")));
    EXPECT_EQ(ForceCreateDir(home.Path("deep/er/est")), home.Path("deep/er/est/"));
    EXPECT_TRUE(Exists(home.Path("deep/er/est")));

    for (const char* name : {"b.xml", "a.xml", "noext", ".hidden.xml", "C.txt"})
        ASSERT_TRUE(WriteTextFile(dir + "/" + name, ""));
    mkdir((dir + "/folder.xml").c_str(), 0700);
    const std::vector<std::string> expected = {".hidden.xml", "C.txt", "a.xml", "b.xml"};
    EXPECT_EQ(GetFilesListInFolder(dir + "/"), expected);
    EXPECT_EQ(GetFilesListInFolder(dir), expected);
    EXPECT_TRUE(GetFilesListInFolder(home.Path("missing/")).empty());
}

// Temporary and output files are opened only as regular files of this user, never through a
// link; anything else fails without touching what the name points to.
TEST(FileUtils, OwnFilesOpenNeverThroughALink) {
    ScratchHome home;
    const std::string outside = home.Put("outside.txt", "elsewhere");
    int reader = -1;
    struct Case {
        const char* why;
        std::function<void(const std::string&)> make;
        int error;  // 0: opens
    } cases[] = {
        {"a regular file", [&](const std::string& p) { WriteTextFile(p, "part"); }, 0},
        {"a new file", [](const std::string&) {}, 0},
        {"a second hard link", [&](const std::string& p) { ASSERT_EQ(::link(outside.c_str(), p.c_str()), 0); }, 0},
        {"a link to a file", [&](const std::string& p) { ASSERT_EQ(::symlink(outside.c_str(), p.c_str()), 0); }, ELOOP},
        {"a link to nothing", [&](const std::string& p) { ASSERT_EQ(::symlink(home.Path("gone").c_str(), p.c_str()), 0); }, ELOOP},
        {"a pipe nobody reads", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ENXIO},
        {"a pipe with a reader", [&](const std::string& p) {
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
             reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         }, EPERM},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = home.Path("name" + std::to_string(n++));
        c.make(path);
        errno = 0;
        const int fd = OpenOwnFile(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (c.error == 0) {
            ASSERT_GE(fd, 0) << std::strerror(errno);
            EXPECT_EQ(::write(fd, "+", 1), 1);
            ::close(fd);
            EXPECT_TRUE(IsOwnRegularFile(path));
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
            EXPECT_FALSE(IsOwnRegularFile(path));
        }
    }
    EXPECT_EQ(ReadTextFile(outside).value_or(""), "elsewhere+") << "only the hard link wrote to it";
    EXPECT_FALSE(IsOwnRegularFile(home.Path("gone")));
    EXPECT_EQ(OpenOwnFile(home.Root(), O_RDONLY), -1) << "a folder";
    ::close(reader);
}

TEST(FileUtils, WriteTestOfAFolder) {
    ScratchHome home;
    EXPECT_TRUE(IsFolderWritable(home.Root()));
    EXPECT_TRUE(GetFilesListInFolder(home.Root()).empty()) << "the test file is removed";
    EXPECT_FALSE(IsFolderWritable(home.Path("missing")));
    ASSERT_TRUE(WriteTextFile(home.Path("file"), ""));
    EXPECT_FALSE(IsFolderWritable(home.Path("file")));
    if (geteuid() != 0) {
        chmod(home.Root().c_str(), 0500);
        EXPECT_FALSE(IsFolderWritable(home.Root()));
        chmod(home.Root().c_str(), 0700);
    }
}

TEST(FileUtils, ProgramAndUserFolders) {
    ScratchHome home;
    char real[4096];
    ASSERT_NE(realpath(RW_BINARY_DIR "/bin", real), nullptr);
    const std::string bin = std::string(real) + "/";
    EXPECT_EQ(GetBINPath(), bin);
    EXPECT_EQ(GetResourcesPath(), bin + "Resources/");
    EXPECT_EQ(GetConfPath(), bin + "Resources/Conf/");
    EXPECT_EQ(GetLanguageFolder(), bin + "Resources/Lang/");

    EXPECT_EQ(GetUserAppDataDir(), home.Path(".local/share"));
    EXPECT_EQ(ModeOf(home.Path(".local/share")), 0700u) << "created private";
    EXPECT_EQ(GetDownloadsDir(), home.Path("Downloads"));
    EXPECT_TRUE(Exists(home.Path("Downloads")));
    EXPECT_EQ(SearchPathForDirectoriesInDomains(99, NSUserDomainMask, true), "");
    EXPECT_EQ(SearchPathForDirectoriesInDomains(NSApplicationSupportDirectory, 8, true), "");
}

}  // namespace
}  // namespace reelwink
