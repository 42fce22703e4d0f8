#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/Exception.h"
#include "platform/rtl/Streams.h"

namespace reelwink {

// Protection objects: the base of the cipher classes. A protection object codes buffers and
// whole streams; what a pass does is given by its action.

enum class TPAction : std::uint8_t { paEncode, paDecode, paScramble, paCalc, paWipe };

// A set of TPAction values.
class TPActions {
public:
    constexpr TPActions() = default;
    static constexpr TPActions All() { return TPActions(0x1F); }
    constexpr bool Contains(TPAction a) const { return (FBits >> static_cast<int>(a)) & 1u; }
    constexpr void Include(TPAction a) { FBits |= 1u << static_cast<int>(a); }
    constexpr void Exclude(TPAction a) { FBits &= ~(1u << static_cast<int>(a)); }

private:
    constexpr explicit TPActions(unsigned bits) : FBits(bits) {}
    unsigned FBits = 0;
};

class EROProtection : public Exception {
public:
    using Exception::Exception;
};

class EROStringFormat : public Exception {
public:
    using Exception::Exception;
};

class TProtection {
public:
    TProtection() = default;
    TProtection(const TProtection&) = delete;
    TProtection& operator=(const TProtection&) = delete;
    virtual ~TProtection() = default;

    TPActions Actions() const { return FActions; }
    void SetActions(TPActions actions) { FActions = actions; }

    virtual void CodeInit(TPAction action);
    virtual void CodeDone(TPAction action);
    virtual void CodeBuf(void* buffer, std::int64_t bufferSize, TPAction action);

    // Codes dataSize bytes of source from its position into dest at dest's position, in
    // chunks of kStreamChunk bytes (a negative dataSize: the whole source from its start;
    // no dest: in place). Every chunk but the last is filled completely, however short the
    // source's reads are, so a stream is coded exactly as one buffer of its length.
    void CodeStream(TStream* source, TStream* dest, std::int64_t dataSize, TPAction action);

    static constexpr std::int64_t kStreamChunk = 4096;

protected:
    TPActions FActions = TPActions::All();
};

// Registered text formats: only hexadecimal is built.
constexpr int fmtNone = 0;
constexpr int fmtDefault = -1;  // the hexadecimal format in this build
constexpr int fmtHEX = 16;      // TROStringFormat_HEX

// Turns the text value (len characters; a negative len: up to the terminating zero byte) of
// the text format `format` into bytes. Zero length, no text or format 0 give "". Hexadecimal:
// two digits make a byte (high nibble first, a-f as A-F), an odd last digit is dropped, and
// any other character raises EROStringFormat.
std::string FormatToStr(const char* value, std::int64_t len, int format);

// Overwrites memory in a way the compiler does not drop as a dead store.
void SecureFill(void* p, unsigned char value, std::size_t size);

}  // namespace reelwink
