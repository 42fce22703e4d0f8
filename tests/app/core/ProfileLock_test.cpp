// The one-instance lock of a profile: held by one process at a time, gone with the process that
// held it (even a killed one, even while a program it started runs on), and no obstacle where
// no lock can be had.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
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
    } rows[] = {
        {home.Path("missing/profile"), "a folder that cannot hold the file"},
        {home.Path("linked"), "a link planted under the lock's name is never followed"},
    };
    std::filesystem::create_directories(home.Path("linked"));
    std::filesystem::create_symlink(home.Path("elsewhere"), home.Path("linked") + "/" + kProfileLockName);
    for (const Case& r : rows) EXPECT_EQ(LockProfile(r.folder), TProfileLock::Unavailable) << r.why;
    EXPECT_FALSE(std::filesystem::exists(home.Path("elsewhere"))) << "nothing created through the link";
}

}  // namespace
}  // namespace reelwink::test
