// The one-instance lock of a profile: held by one process at a time, gone with the process that
// held it (even a killed one, even while a program it started runs on), and no obstacle where
// no lock can be had.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/core/ProfileLock.h"
#include "support/ScratchHome.h"

namespace reelwink::test {
namespace {

TEST(ProfileLock, OneHolderAtATimeAndGoneWithAKilledHolder)
{
    ScratchHome home;
    const std::string profile = home.Path("profile");
    std::filesystem::create_directories(profile);

    // Another process takes the lock, starts a program of its own (as the window starts
    // ffmpeg) and is killed: the program it started must not keep the profile locked.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const bool held = LockProfile(profile) == TProfileLock::Held;
        // Until its exec the new process shares every descriptor; the pipe's end closes at the
        // exec, which is when the started program stands on its own.
        int execed[2];
        if (pipe2(execed, O_CLOEXEC) != 0) _exit(1);
        const pid_t child = fork();
        if (child == 0) {
            execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(execed[1]);
        char c;
        while (read(execed[0], &c, 1) > 0) {
        }
        const pid_t answer = held ? child : -1;
        (void)!write(ready[1], &answer, sizeof answer);
        pause();
        _exit(0);
    }
    pid_t started = 0;
    ASSERT_EQ(read(ready[0], &started, sizeof started), static_cast<ssize_t>(sizeof started));
    ASSERT_GT(started, 0) << "the first process holds the lock";
    EXPECT_EQ(LockProfile(profile), TProfileLock::AlreadyRunning) << "a second start while it runs";

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(kill(started, 0), 0) << "the program it started still runs";
    EXPECT_EQ(LockProfile(profile), TProfileLock::Held) << "the kernel released the killed holder's lock";
    EXPECT_EQ(LockProfile(profile), TProfileLock::AlreadyRunning)
        << "held for the whole run: another start, even from this process's own descriptor, is refused";
    kill(started, SIGKILL);
    waitpid(started, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST(ProfileLock, NoLockToBeHadLetsTheProgramStart)
{
    ScratchHome home;
    struct Case {
        std::string folder;
        const char* why;
        const char* says;  // the end of the reason given
    } rows[] = {
        {home.Path("missing/profile"), "a folder that cannot hold the file", "No such file or directory"},
        {home.Path("linked"), "a link planted under the lock's name is never followed", " is a symbolic link"},
        {home.Path("folder"), "a folder planted under the lock's name", " is a folder"},
        {home.Path("pipe"), "a pipe planted under the lock's name is neither waited on nor locked",
         " is not a regular file"},
    };
    for (const char* d : {"linked", "folder", "pipe"}) std::filesystem::create_directories(home.Path(d));
    std::filesystem::create_symlink(home.Path("elsewhere"), home.Path("linked") + "/" + kProfileLockName);
    std::filesystem::create_directories(home.Path("folder") + "/" + kProfileLockName);
    ASSERT_EQ(mkfifo((home.Path("pipe") + "/" + kProfileLockName).c_str(), 0600), 0);
    for (const Case& r : rows) {
        SCOPED_TRACE(r.why);
        std::string why;
        EXPECT_EQ(LockFolder(r.folder, kProfileLockName, &why), TProfileLock::Unavailable);
        EXPECT_TRUE(why.starts_with(r.folder + "/" + kProfileLockName)) << why;
        EXPECT_TRUE(why.ends_with(r.says)) << why;
    }
    EXPECT_FALSE(std::filesystem::exists(home.Path("elsewhere"))) << "nothing created through the link";
}

}  // namespace
}  // namespace reelwink::test
