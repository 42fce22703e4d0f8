/*
 * Copies a local file, named by the downloader's address, into the target file, or reads it whole
 * as lines. Each copy keeps the downloader busy for its span through a scope guard, and each
 * failure goes through Fail, which raises the HTTP error event with an errno-style code and
 * returns false. The binary copy reads 64 KiB blocks, reports progress after each, and checks the
 * abort flag before each block and after the last.
 */
#include "app/core/LocalFileDownloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/FileUtils.h"

namespace reelwink {

namespace {

// Closes its descriptor on leaving scope, so every early return closes both files.
struct Fd
{
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Loops over short writes and retries on EINTR; a failed or zero-byte write returns false.
bool WriteAll(int Fd, const char* Data, size_t Size)
{
    while (Size > 0) {
        ssize_t n = ::write(Fd, Data, Size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        Data += n;
        Size -= static_cast<size_t>(n);
    }
    return true;
}

// GetIsBusy reads true from a copy's start until any return, a failure included.
struct Busy
{
    std::atomic<bool>& flag;
    explicit Busy(std::atomic<bool>& f) : flag(f) { flag = true; }
    ~Busy() { flag = false; }
};

}  // namespace

bool TLocalFileDownloader::Download()
{
    throw EDownloaderError("Assertion failure");
}

void TLocalFileDownloader::AbortDownload()
{
    RaiseError(detAbort, 0, "");
    FAborted = true;
}

std::string TLocalFileDownloader::SourcePath() const
{
    std::string path = FURL;
    if (path.rfind("file://", 0) == 0)
        path.erase(0, 7);
    else if (path.rfind("file:", 0) == 0)
        path.erase(0, 5);
    return path;
}

bool TLocalFileDownloader::Fail(int Code, const std::string& Text)
{
    RaiseError(detHTTPError, Code, Text);
    return false;
}

bool TLocalFileDownloader::DownloadBinary(bool)
{
    Busy busy(FBusy);
    const std::string source = SourcePath();
    Fd in;
    in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // A source that opens but is not a regular file, such as a folder, fails with EISDIR as its
    // code.
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(in.fd < 0 ? errno : EISDIR, "Cannot read \"" + source + "\": " +
                                                    std::strerror(in.fd < 0 ? errno : EISDIR));
    Fd out;
    // The temporary file: never through a symbolic link, only a regular file of this user.
    out.fd = OpenOwnFile(FFilename, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out.fd < 0)
        return Fail(errno, "Cannot write \"" + FFilename + "\": " + std::strerror(errno));

    const int64_t total = st.st_size;
    int64_t done = 0;
    std::vector<char> block(64 * 1024);
    for (;;) {
        if (FAborted)
            return Fail(0, "The download was aborted");
        ssize_t n = ::read(in.fd, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(errno, "Cannot read \"" + source + "\": " + std::strerror(errno));
        if (n == 0)
            break;
        if (!WriteAll(out.fd, block.data(), static_cast<size_t>(n)))
            return Fail(errno, "Cannot write \"" + FFilename + "\": " + std::strerror(errno));
        done += n;
        if (FOnProgress) {
            // With total 200000 and done 65536 the report says 32; an empty source says 100, and a
            // source that grew while read is held at 100.
            const int64_t percent = total > 0 ? done * 100 / total : 100;
            FOnProgress(this, "application/octet-stream", total, done, 0, 0,
                        static_cast<uint8_t>(percent > 100 ? 100 : percent), 0, nullptr);
        }
    }
    if (FAborted)
        return Fail(0, "The download was aborted");
    // A write error may surface only at close; the descriptor is set to -1 so the guard does not
    // close it again.
    if (::close(out.fd) != 0) {
        out.fd = -1;
        return Fail(errno, "Cannot write \"" + FFilename + "\": " + std::strerror(errno));
    }
    out.fd = -1;
    if (FOnDone)
        FOnDone(this, "application/octet-stream", done, nullptr);
    return true;
}

bool TLocalFileDownloader::DownloadAsTStrings(TDownloadedLines& aStrings, int)
{
    Busy busy(FBusy);
    aStrings.clear();
    const std::string source = SourcePath();
    Fd in;
    in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(in.fd < 0 ? errno : EISDIR, "Cannot read \"" + source + "\"");
    // Checked before the buffer is sized from st_size.
    if (st.st_size > kMaxTextSize)
        return Fail(EFBIG, "\"" + source + "\" is too large");
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // A read error or end of file stops early and the text is cut to what arrived, so a file that
    // shrank while read gives its shorter text without an error.
    while (got < text.size()) {
        ssize_t n = ::read(in.fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    if (FAborted)
        return Fail(0, "The download was aborted");
    aStrings = SplitLines(text);
    return true;
}

}  // namespace reelwink
