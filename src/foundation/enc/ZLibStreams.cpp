/*
 * Wraps zlib as a write-only and a read-only TStream. TCompressionStream feeds written bytes to
 * deflate and empties its 128 KiB output buffer into FDest whenever it fills, plus once more at
 * Finish; the destination data is complete only after Finish. TDecompressionStream pulls the
 * source in 128 KiB reads into its input buffer as inflate needs them. It counts the bytes it
 * produces as its position, so Seek can rewind or skip forward by reading.
 */
#include "foundation/enc/ZLibStreams.h"

#include <algorithm>
#include <climits>
#include <zlib.h>

namespace reelwink {

namespace {
const char* const kZError = "error";

// zlib's avail fields are uInt, so a larger count is fed in several passes of at most UINT_MAX
// bytes.
uInt Chunk(std::int64_t count) { return static_cast<uInt>(std::min<std::int64_t>(count, UINT_MAX)); }
}  // namespace

// ---------------------------------------------------------------- compression

struct TCompressionStream::State {
    z_stream z{};
    std::vector<Bytef> out = std::vector<Bytef>(kZBufferSize);
};

TCompressionStream::TCompressionStream(TStream& dest, int level) : FState(new State), FDest(dest) {
    if (deflateInit(&FState->z, level) != Z_OK) throw EZCompressionError(kZError);
    FState->z.next_out = FState->out.data();
    FState->z.avail_out = kZBufferSize;
}

// deflateEnd comes after Finish, which still needs the deflate state.
TCompressionStream::~TCompressionStream() {
    try {
        Finish();
    } catch (...) {
        // Destruction cannot report; callers that care call Finish themselves.
    }
    deflateEnd(&FState->z);
}

void TCompressionStream::Deflate(int flush) {
    z_stream& z = FState->z;
    for (;;) {
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR) throw EZCompressionError(kZError);
        // Output is written only when the buffer is full or at the stream end, so a Z_NO_FLUSH
        // pass can leave bytes in the buffer for a later call.
        if (z.avail_out == 0 || (flush == Z_FINISH && rc == Z_STREAM_END)) {
            FDest.WriteBuffer(FState->out.data(), kZBufferSize - z.avail_out);
            z.next_out = FState->out.data();
            z.avail_out = kZBufferSize;
        }
        // Without Finish the loop ends once all input is taken; with Finish it ends once deflate
        // reports the end.
        if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0) return;
    }
}

std::int64_t TCompressionStream::Write(const void* buffer, std::int64_t count) {
    if (FFinished) throw EZCompressionError(SInvalidStreamOp);
    const auto* p = static_cast<const Bytef*>(buffer);
    std::int64_t left = count;
    while (left > 0) {
        FState->z.next_in = const_cast<Bytef*>(p);
        FState->z.avail_in = Chunk(left);
        const std::int64_t taken = FState->z.avail_in;
        Deflate(Z_NO_FLUSH);
        p += taken;
        left -= taken;
    }
    return count;
}

void TCompressionStream::Finish() {
    if (FFinished) return;
    // Set before deflating, so a Finish that raises is not retried by the destructor.
    FFinished = true;
    FState->z.next_in = nullptr;
    FState->z.avail_in = 0;
    Deflate(Z_FINISH);
}

std::int64_t TCompressionStream::Read(void*, std::int64_t) { throw EZCompressionError(SInvalidStreamOp); }

std::int64_t TCompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    // The position is the count of uncompressed bytes taken, total_in.
    if (offset == 0 && origin == TSeekOrigin::soCurrent) return static_cast<std::int64_t>(FState->z.total_in);
    throw EZCompressionError(SInvalidStreamOp);
}

// ---------------------------------------------------------------- decompression

struct TDecompressionStream::State {
    z_stream z{};
    // Left unfilled: only what the source reads into it is used, and a small file then costs
    // no pages beyond its own size.
    std::unique_ptr<Bytef[]> in{new Bytef[kZBufferSize]};
    std::int64_t position = 0;
};

TDecompressionStream::TDecompressionStream(TStream& source)
    : FState(new State), FSource(source), FSourceStart(source.Position()) {
    if (inflateInit(&FState->z) != Z_OK) throw EZDecompressionError(kZError);
}

TDecompressionStream::~TDecompressionStream() { inflateEnd(&FState->z); }

std::int64_t TDecompressionStream::Read(void* buffer, std::int64_t count) {
    z_stream& z = FState->z;
    auto* out = static_cast<Bytef*>(buffer);
    std::int64_t done = 0;
    while (done < count && !FStreamEnd) {
        z.next_out = out + done;
        z.avail_out = Chunk(count - done);
        const uInt before = z.avail_out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        done += before - z.avail_out;
        if (rc == Z_STREAM_END) {
            FStreamEnd = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            throw EZDecompressionError(kZError);
        } else if (z.avail_out > 0 && z.avail_in == 0) {
            // inflate has used up its input and holds nothing back: feed it more
            const std::int64_t n = FSource.Read(FState->in.get(), kZBufferSize);
            if (n <= 0) break;  // the source ended inside the zlib stream
            z.next_in = FState->in.get();
            z.avail_in = static_cast<uInt>(n);
        }
    }
    FState->position += done;
    return done;
}

std::int64_t TDecompressionStream::Write(const void*, std::int64_t) {
    throw EZDecompressionError(SInvalidStreamOp);
}

std::int64_t TDecompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    if (origin == TSeekOrigin::soBeginning && offset == 0) {
        // Nothing is reset when no input has been consumed and nothing produced yet.
        if (FState->position != 0 || FState->z.total_in != 0) {
            FSource.SetPosition(FSourceStart);
            inflateReset(&FState->z);
            FState->z.avail_in = 0;
            FState->position = 0;
            FStreamEnd = false;
        }
        return 0;
    }
    // A forward absolute seek becomes a skip: at position 100, a seek to 250 reads and drops 150
    // bytes.
    if (origin == TSeekOrigin::soBeginning && offset >= FState->position) {
        offset -= FState->position;
        origin = TSeekOrigin::soCurrent;
    }
    if (origin == TSeekOrigin::soCurrent && offset >= 0) {
        std::vector<Bytef> skip(static_cast<std::size_t>(std::min<std::int64_t>(offset, 4096)));
        while (offset > 0) {
            const std::int64_t n = Read(skip.data(), std::min<std::int64_t>(offset, 4096));
            if (n <= 0) break;
            offset -= n;
        }
        // The result falls short when the zlib stream or the source ends first. Backward and
        // end-relative seeks fall through to the error.
        return FState->position;
    }
    throw EZDecompressionError(SInvalidStreamOp);
}

}  // namespace reelwink
