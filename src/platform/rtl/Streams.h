#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Exception.h"

namespace reelwink {

// Byte streams with 64-bit sizes and positions. Read may return fewer bytes than asked
// (none at the end); ReadBuffer and WriteBuffer insist on the whole count.

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// The numeric origins scripts pass to Seek.
constexpr std::uint16_t soFromBeginning = 0;
constexpr std::uint16_t soFromCurrent = 1;
constexpr std::uint16_t soFromEnd = 2;

extern const char* const SReadError;        // "Stream read error"
extern const char* const SWriteError;       // "Stream write error"
extern const char* const SInvalidStreamOp;  // "Invalid stream operation"

class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError(SReadError) {}
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError(SWriteError) {}
    using EStreamError::EStreamError;
};
class EFileStreamError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EFileStreamError {
public:
    using EFileStreamError::EFileStreamError;
};
class EFOpenError : public EFileStreamError {
public:
    using EFileStreamError::EFileStreamError;
};

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Reads up to count bytes; returns how many arrived (0 at the end).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Writes up to count bytes; returns how many were taken.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Returns the new position. Streams that cannot move raise EStreamError.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    std::int64_t Seek(std::int64_t offset, std::uint16_t origin);

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    virtual std::int64_t Size();
    // Streams without a settable size raise "Invalid stream operation".
    virtual void SetSize(std::int64_t newSize);

    // Exactly count bytes or EReadError / EWriteError.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    // Copies count bytes from source's position; count <= 0 copies the whole source from its
    // start. Raises EReadError when the source runs out first. Returns the bytes copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// A stream over a file descriptor it does not own.
class THandleStream : public TStream {
public:
    explicit THandleStream(int handle) : FHandle(handle) {}

    int Handle() const { return FHandle; }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    using TStream::Seek;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t newSize) override;

protected:
    int FHandle;
};

// File open modes: an access mode or fmCreate, combined with a share mode. Linux has no
// mandatory sharing, so the share bits are accepted and ignored.
constexpr std::uint16_t fmCreate = 0xFFFF;
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareCompat = 0x0000;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;

class TFileStream : public THandleStream {
public:
    // With all bits of 0xFF00 set in mode the file is created or emptied (with the given
    // permission bits, before the umask); otherwise the file must exist. Failures raise
    // EFCreateError / EFOpenError naming the file.
    TFileStream(const std::string& fileName, std::uint16_t mode, unsigned rights = 0666);
    ~TFileStream() override;

    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
};

// A stream over a buffer in memory: reading, seeking and saving. Writing comes with
// TMemoryStream.
class TCustomMemoryStream : public TStream {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;  // raises
    using TStream::Seek;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }

    std::uint8_t* Memory() { return FData.data(); }
    const std::uint8_t* Memory() const { return FData.data(); }
    // The content as a byte string.
    std::string DataString() const { return std::string(FData.begin(), FData.end()); }

    // Write the whole content, whatever the position.
    void SaveToStream(TStream& stream);
    void SaveToFile(const std::string& fileName);

protected:
    std::vector<std::uint8_t> FData;
    std::int64_t FPosition = 0;
};

// A growable memory stream. Growing it (by SetSize or by writing past the end) fills the new
// room with zero bytes.
class TMemoryStream : public TCustomMemoryStream {
public:
    TMemoryStream() = default;

    std::int64_t Write(const void* buffer, std::int64_t count) override;
    void SetSize(std::int64_t newSize) override;

    void Clear();
    // Replace the content with the whole of stream (from its start) or of a file; the
    // position ends at 0.
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
};

// A memory stream made from a byte string, read and written as strings.
class TStringStream : public TMemoryStream {
public:
    explicit TStringStream(const std::string& data = "");

    // Up to count bytes from the position.
    std::string ReadString(std::int64_t count);
    void WriteString(const std::string& data);
};

}  // namespace reelwink
