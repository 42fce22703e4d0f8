#include "app/core/ProfileLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "foundation/Debug.h"
#include "foundation/FileUtils.h"

namespace reelwink {

TProfileLock LockFolder(const std::string& Folder, const std::string& Name)
{
    const std::string path = IncludeTrailingBackslashSpecificToPlatform(Folder) + Name;
    // Never through a link someone placed there; the descriptor stays open for the whole run.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        DebugStr("Lock %s not available: %s", {path, std::string(std::strerror(errno))});
        return TProfileLock::Unavailable;
    }
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) return TProfileLock::Held;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return TProfileLock::AlreadyRunning;
    DebugStr("Lock %s not available: %s", {path, std::string(std::strerror(error))});
    return TProfileLock::Unavailable;
}

}  // namespace reelwink
