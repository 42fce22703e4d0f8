#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/Exception.h"
#include "platform/rtl/Streams.h"

namespace reelwink {

// Streams over zlib's deflate and inflate, in the zlib format (header and Adler-32 trailer).

class EZLibError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EZCompressionError : public EZLibError {
public:
    using EZLibError::EZLibError;
};
// Raised with the text "error" when zlib rejects the data.
class EZDecompressionError : public EZLibError {
public:
    using EZLibError::EZLibError;
};

constexpr int kZBufferSize = 128 * 1024;

// Bytes written to it are deflated into dest. Finish (or destruction) completes the stream.
class TCompressionStream : public TStream {
public:
    explicit TCompressionStream(TStream& dest, int level = 9);
    ~TCompressionStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    using TStream::Seek;
    // Only the position (bytes taken so far) can be asked for.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

    // Writes the end of the zlib stream; later writes raise.
    void Finish();

private:
    void Deflate(int flush);
    struct State;
    std::unique_ptr<State> FState;
    TStream& FDest;
    bool FFinished = false;
};

// Reads inflate the zlib stream that starts at source's position. A read returns fewer bytes
// than asked only at the end of the zlib stream or of the source. Seeking is limited to
// asking the position, going back to the start, and skipping forward.
class TDecompressionStream : public TStream {
public:
    explicit TDecompressionStream(TStream& source);
    ~TDecompressionStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    using TStream::Seek;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

    // True once the end of the zlib stream, with a good checksum, was read.
    bool StreamEnd() const { return FStreamEnd; }

private:
    struct State;
    std::unique_ptr<State> FState;
    TStream& FSource;
    std::int64_t FSourceStart;
    bool FStreamEnd = false;
};

}  // namespace reelwink
