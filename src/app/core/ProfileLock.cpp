#include "app/core/ProfileLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Debug.h"
#include "foundation/FileUtils.h"

namespace reelwink {

namespace {

// Why the lock file at Path cannot serve, from what stands there or from the error.
std::string Refusal(const std::string& Path, int Error)
{
    struct stat st {};
    if (::lstat(Path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return Path + (S_ISLNK(st.st_mode)   ? " is a symbolic link"
                       : S_ISDIR(st.st_mode) ? " is a folder"
                                             : " is not a regular file");
    return Path + ": " + std::strerror(Error);
}

TProfileLock Unavailable(const std::string& Path, int Error, std::string* Why)
{
    const std::string why = Refusal(Path, Error);
    DebugStr("Lock not available: %s", {why});
    if (Why != nullptr) *Why = why;
    return TProfileLock::Unavailable;
}

}  // namespace

TProfileLock LockFolder(const std::string& Folder, const std::string& Name, std::string* Why)
{
    const std::string path = IncludeTrailingBackslashSpecificToPlatform(Folder) + Name;
    // Never through a link someone placed there, and never blocking on a pipe; the descriptor
    // stays open for the whole run.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return Unavailable(path, errno, Why);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        return Unavailable(path, error, Why);
    }
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) return TProfileLock::Held;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return TProfileLock::AlreadyRunning;
    return Unavailable(path, error, Why);
}

}  // namespace reelwink
