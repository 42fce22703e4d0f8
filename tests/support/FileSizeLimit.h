// A full disk, as far as this process can tell: while a FileSizeLimit lives, no file of the
// process can grow beyond the given size, and a write past it fails (EFBIG) as a write to a
// full disk fails (ENOSPC), instead of raising SIGXFSZ. Any thread of the test process.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace reelwink::test {

class FileSizeLimit
{
public:
    explicit FileSizeLimit(std::uint64_t Bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = Bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

}  // namespace reelwink::test
