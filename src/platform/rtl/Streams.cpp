/*
 * Implements the byte streams declared in Streams.h. The base class builds whole-count reads,
 * writes and copies on the subclasses' partial Read, Write and Seek. A descriptor-backed stream
 * and a file stream open, size and close files, and the memory streams keep a byte vector with
 * their own position. ReadBuffer and WriteBuffer split long transfers into pieces of kPiece bytes
 * and call CheckStop before each piece, so a stopped script call throws its own reason between
 * pieces. Failures surface as EStreamError subclasses carrying the message texts defined here.
 */
#include "platform/rtl/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/StopSignal.h"

namespace reelwink {

const char* const SReadError = "Stream read error";
const char* const SWriteError = "Stream write error";
const char* const SInvalidStreamOp = "Invalid stream operation";

// ---- TStream ----

std::int64_t TStream::Seek(std::int64_t offset, std::uint16_t origin) {
    // Maps the numeric origins 0, 1 and 2 to TSeekOrigin. Any other value, for example 3, raises
    // the invalid-operation error instead of seeking.
    switch (origin) {
        case soFromBeginning: return Seek(offset, TSeekOrigin::soBeginning);
        case soFromCurrent: return Seek(offset, TSeekOrigin::soCurrent);
        case soFromEnd: return Seek(offset, TSeekOrigin::soEnd);
        default: throw EStreamError(SInvalidStreamOp);
    }
}

// Measures by seeking to the end and back, so the position ends where it was. A stream whose Seek
// raises makes Size raise as well.
std::int64_t TStream::Size() {
    const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(std::int64_t) { throw EStreamError(SInvalidStreamOp); }

// Long transfers go in pieces of this size, between which a script call that must stop does.
constexpr std::int64_t kPiece = std::int64_t{1} << 20;

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        // The check runs before the first piece too, so even a count below kPiece is checked once.
        CheckStop();
        const std::int64_t n = Read(p, std::min(count, kPiece));
        if (n <= 0) throw EReadError();
        p += n;
        count -= n;
    }
}

// Same piecewise loop as ReadBuffer. A Write that takes nothing raises EWriteError, which is how a
// failed descriptor write reaches the caller.
void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        CheckStop();
        const std::int64_t n = Write(p, std::min(count, kPiece));
        if (n <= 0) throw EWriteError();
        p += n;
        count -= n;
    }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    // A count of zero or less means the whole source: it is rewound and its Size taken, so the
    // copy starts at offset 0 whatever its position was.
    if (count <= 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr std::int64_t kChunk = 64 * 1024;
    // The buffer is only as large as needed: a 100-byte copy allocates 100 bytes, and anything
    // from 64 KiB up allocates 64 KiB. An empty source gives an empty buffer, no loop passes and a
    // result of 0.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(count, kChunk)));
    const std::int64_t total = count;
    while (count > 0) {
        const std::int64_t n = std::min(count, kChunk);
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        count -= n;
    }
    return total;
}

// ---- THandleStream ----

namespace {
std::string ErrnoText(int err) { return std::strerror(err); }
}  // namespace

// Retries only when read was interrupted by a signal (EINTR); any other failure raises EReadError
// directly. A return of 0 is the end of the data.
std::int64_t THandleStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    for (;;) {
        const ssize_t n = ::read(FHandle, buffer, static_cast<std::size_t>(count));
        if (n >= 0) return n;
        if (errno != EINTR) throw EReadError();
    }
}

// Retries on EINTR like Read, but reports other failures as 0 bytes taken instead of raising.
std::int64_t THandleStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    for (;;) {
        const ssize_t n = ::write(FHandle, buffer, static_cast<std::size_t>(count));
        if (n >= 0) return n;
        if (errno != EINTR) return 0;  // WriteBuffer turns this into "Stream write error"
    }
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    // lseek fails on a negative resulting position, so seeking before the start raises here.
    const off_t result = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    if (result < 0) throw EStreamError(SInvalidStreamOp);
    return result;
}

std::int64_t THandleStream::Size() {
    struct stat st {};
    // Regular files report their size through fstat without moving the position. Pipes, terminals
    // and the like fall back to the seek-based base Size, which raises when they cannot seek.
    if (::fstat(FHandle, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
    return TStream::Size();
}

void THandleStream::SetSize(std::int64_t newSize) {
    if (newSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
        throw EStreamError(SInvalidStreamOp);
    // Truncating below the current position moves it to the new end; growing the file leaves it
    // where it was.
    if (Position() > newSize) SetPosition(newSize);
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode, unsigned rights)
    : THandleStream(-1), FFileName(fileName) {
    // fmCreate, or any mode with all of 0xFF00 set, ignores the access bits and opens the file
    // read-write, creating or truncating it.
    if ((mode & 0xFF00) == 0xFF00) {
        FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                         static_cast<mode_t>(rights));
        if (FHandle < 0)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + ErrnoText(errno));
        return;
    }
    int flags = O_CLOEXEC;
    // Only the low two bits choose the access, so the share bits are ignored. The remaining value
    // 3 falls to read-only.
    switch (mode & 0x0003) {
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
    }
    FHandle = ::open(fileName.c_str(), flags);
    if (FHandle < 0)
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + ErrnoText(errno));
    // A folder opens read-only on Linux but is no file to stream.
    struct stat st {};
    // The descriptor is closed and reset before throwing, because a constructor that throws never
    // reaches its own destructor.
    if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + ErrnoText(EISDIR));
    }
}

// Unlike THandleStream, this class owns the descriptor it opened; -1 means there is none.
TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

// ---- TCustomMemoryStream ----

std::int64_t TCustomMemoryStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t size = Size();
    // A Seek may leave the position past the end, so reading there returns 0 instead of copying
    // anything.
    if (count <= 0 || FPosition >= size) return 0;
    const std::int64_t n = std::min(count, size - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

// The stream is read-only at this level; TMemoryStream overrides this method.
std::int64_t TCustomMemoryStream::Write(const void*, std::int64_t) { throw EStreamError(SInvalidStreamOp); }

std::int64_t TCustomMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                              : origin == TSeekOrigin::soCurrent ? FPosition
                                                                 : Size();
    // Rejects results below zero and sums that would overflow int64, but allows positions past the
    // end. Example: with Size 10, Seek(5, soEnd) gives 15, and a later Write there grows the
    // stream with zeros in between.
    if ((offset < 0 && base + offset < 0) ||
        (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset))
        throw EStreamError(SInvalidStreamOp);
    FPosition = base + offset;
    return FPosition;
}

// Writes from offset 0 whatever FPosition is, and leaves FPosition unchanged.
void TCustomMemoryStream::SaveToStream(TStream& stream) { stream.WriteBuffer(FData.data(), Size()); }

void TCustomMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

// ---- TMemoryStream ----

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    // Guards the end position against int64 overflow before anything is resized.
    if (count > std::numeric_limits<std::int64_t>::max() - FPosition) throw EWriteError();
    const std::int64_t end = FPosition + count;
    // Growing through SetSize zero-fills any gap between the old end and FPosition before the copy
    // lands.
    if (end > Size()) SetSize(end);
    std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(count));
    FPosition = end;
    return count;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
    // vector::resize value-initializes new bytes to zero. Sizes beyond max_size raise the stream
    // error here, not the vector's own length error.
    if (newSize < 0 || static_cast<std::uint64_t>(newSize) > FData.max_size())
        throw EStreamError(SInvalidStreamOp);
    FData.resize(static_cast<std::size_t>(newSize));
    if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
    FData.clear();
    // shrink_to_fit asks the vector to release its capacity too, which clear alone keeps.
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
    // Reads into a separate vector and swaps only after ReadBuffer has succeeded, so a source that
    // runs short leaves the current content and position untouched.
    stream.SetPosition(0);
    const std::int64_t count = stream.Size();
    std::vector<std::uint8_t> data(static_cast<std::size_t>(count));
    stream.ReadBuffer(data.data(), count);
    FData.swap(data);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

// ---- TStringStream ----

TStringStream::TStringStream(const std::string& data) {
    FData.assign(data.begin(), data.end());
}

std::string TStringStream::ReadString(std::int64_t count) {
    // Clamps the count to the bytes between the position and the end, and to zero when the
    // position is past the end. Example: Size 10, position 7 and count 5 give 3 bytes.
    const std::int64_t n = std::max<std::int64_t>(0, std::min(count, Size() - FPosition));
    std::string out(static_cast<std::size_t>(n), '\0');
    Read(out.data(), n);
    return out;
}

void TStringStream::WriteString(const std::string& data) {
    // Writes at the current position, overwriting or growing from there; it appends only when the
    // position is at the end.
    WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
}

}  // namespace reelwink
