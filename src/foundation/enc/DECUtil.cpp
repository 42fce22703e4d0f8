/*
 * Supplies the TProtection base, whose CodeStream drives the CodeInit, CodeBuf and CodeDone hooks
 * over a stream chunk by chunk. It also holds the hexadecimal text decoder used for keys and a
 * memory wipe the optimizer keeps.
 */
#include "foundation/enc/DECUtil.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace reelwink {

namespace {
// Called through a volatile pointer, so the stores cannot be proven dead and removed.
void* (*volatile gMemset)(void*, int, std::size_t) = std::memset;

// Gives the value of one hexadecimal digit in either case, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

void SecureFill(void* p, unsigned char value, std::size_t size) { gMemset(p, value, size); }

// The base hooks do nothing, so a plain TProtection copies streams unchanged.
void TProtection::CodeInit(TPAction) {}
void TProtection::CodeDone(TPAction) {}
void TProtection::CodeBuf(void*, std::int64_t, TPAction) {}

void TProtection::CodeStream(TStream* source, TStream* dest, std::int64_t dataSize,
                             TPAction action) {
    if (!source) return;
    // In place, reads and writes share one position, so both positions are tracked separately and
    // restored before each Read and WriteBuffer.
    const bool inPlace = !dest || dest == source;
    if (!dest) dest = source;
    if (dataSize < 0) {
        source->SetPosition(0);
        dataSize = source->Size();
    }
    CodeInit(action);
    struct Done {
        TProtection* self;
        TPAction action;
        std::vector<std::uint8_t>& buffer;
        ~Done() {
            SecureFill(buffer.data(), 0, buffer.size());
            self->CodeDone(action);
        }
    };
    // Declared before done, so done is destroyed first: the buffer is wiped and CodeDone runs even
    // when a read, CodeBuf or a write raises.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kStreamChunk));
    Done done{this, action, buffer};

    std::int64_t readPos = source->Position();
    std::int64_t writePos = dest->Position();
    while (dataSize > 0) {
        // 10000 bytes go as chunks of 4096, 4096 and 1808.
        const std::int64_t want = std::min(dataSize, kStreamChunk);
        if (inPlace) source->SetPosition(readPos);
        std::int64_t got = 0;
        while (got < want) {
            const std::int64_t n = source->Read(buffer.data() + got, want - got);
            if (n <= 0) break;
            got += n;
        }
        if (got == 0) break;
        readPos += got;
        CodeBuf(buffer.data(), got, action);
        if (inPlace) dest->SetPosition(writePos);
        dest->WriteBuffer(buffer.data(), got);
        writePos += got;
        dataSize -= got;
        if (got < want) break;  // the source ended early
    }
}

std::string FormatToStr(const char* value, std::int64_t len, int format) {
    if (!value || len == 0 || format == fmtNone) return {};
    if (format != fmtHEX && format != fmtDefault)
        throw EROStringFormat("String format " + std::to_string(format) + " is not registered");
    if (len < 0) len = static_cast<std::int64_t>(std::strlen(value));
    std::string out;
    out.reserve(static_cast<std::size_t>(len / 2));
    // Every character is checked before any byte is decoded, so an odd last digit must still be
    // valid.
    for (std::int64_t i = 0; i < len; ++i) {
        // The text may be a key: the error names the position, never the text.
        if (HexDigit(value[i]) < 0)
            throw EROStringFormat("Invalid character at position " + std::to_string(i + 1) +
                                  " of a hexadecimal text");
    }
    // "1aF" has length 3: '1' and 'a' give 0x1A, and 'F' is dropped.
    for (std::int64_t i = 0; i + 1 < len; i += 2)
        out.push_back(static_cast<char>(HexDigit(value[i]) << 4 | HexDigit(value[i + 1])));
    return out;
}

}  // namespace reelwink
