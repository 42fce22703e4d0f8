/*
 * Computes MD5 digests. MD5Init sets the four chaining words, MD5Update buffers input and runs
 * Transform on each full 64-byte block, and MD5Final appends padding and the little-endian bit
 * count, writes the state out as 16 bytes and wipes the context. The context carries the partial
 * block and the count between calls, so the order is Init, any number of Updates, then one Final.
 * GetMD5 runs that sequence over one buffer and renders the digest as hexadecimal text.
 */
#include "foundation/MD5.h"

#include <algorithm>
#include <cstring>

namespace reelwink {

namespace {

// floor(abs(sin(i + 1)) * 2^32)
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts, four per round.
constexpr unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Shift counts come only from kShift, all between 4 and 23, so neither shift reaches 32.
constexpr std::uint32_t Rotl(std::uint32_t x, unsigned n)
{
    return (x << n) | (x >> (32 - n));
}

// Reads four bytes as a little-endian word whatever the host's byte order: bytes 01 02 03 04 give
// 0x04030201.
std::uint32_t LoadLE(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void StoreLE(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// Runs 64 steps over one block in four rounds of 16, each with its own mixing function and order
// of message words: step 16 reads word (5*16+1)%16 = 1, and step 32 reads (3*32+5)%16 = 5.
void Transform(std::uint32_t state[4], const std::uint8_t block[64])
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLE(block + 4 * i);

    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; ++i)
    {
        const unsigned round = i / 16;
        std::uint32_t f;
        unsigned k;
        switch (round)
        {
        case 0:
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            k = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * i) % 16;
            break;
        }
        const std::uint32_t rotated = Rotl(a + f + kSine[i] + x[k], kShift[round][i % 4]);
        // The four words shift one place each step, so after 64 steps each has taken every role 16
        // times.
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    // Adding the block's result to the incoming state, rather than replacing it, chains each block
    // to all the blocks before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// explicit_bzero is not dropped as a dead store, so buffered input and state are cleared even just
// before the context goes out of scope.
void Wipe(TMD5Context& Context)
{
    explicit_bzero(&Context, sizeof Context);
}

}  // namespace

void MD5Init(TMD5Context& Context)
{
    Wipe(Context);
    Context.State[0] = 0x67452301;
    Context.State[1] = 0xefcdab89;
    Context.State[2] = 0x98badcfe;
    Context.State[3] = 0x10325476;
}

void MD5Update(TMD5Context& Context, const void* Input, std::size_t Length)
{
    if (Length == 0)
        return;
    const auto* in = static_cast<const std::uint8_t*>(Input);
    // Bytes already buffered are the bit count over 8, modulo 64, taken before the count grows:
    // after 70 bytes Count[0] is 560 and used is 6.
    std::size_t used = (Context.Count[0] >> 3) & 0x3f;

    // 64-bit bit count in two words; the count wraps modulo 2^64 as the digest defines.
    const std::uint64_t bits = (std::uint64_t(Context.Count[1]) << 32 | Context.Count[0]) +
                               (std::uint64_t(Length) << 3);
    Context.Count[0] = std::uint32_t(bits);
    Context.Count[1] = std::uint32_t(bits >> 32);

    // A partial block is filled first; if the input cannot complete it, the bytes stay buffered
    // and nothing is transformed.
    if (used != 0)
    {
        const std::size_t take = std::min<std::size_t>(64 - used, Length);
        std::memcpy(Context.Buffer + used, in, take);
        used += take;
        in += take;
        Length -= take;
        if (used < 64)
            return;
        Transform(Context.State, Context.Buffer);
    }
    // Whole blocks are hashed straight from the input; the tail of under 64 bytes goes to the
    // buffer start, which is empty at this point.
    for (; Length >= 64; in += 64, Length -= 64)
        Transform(Context.State, in);
    if (Length != 0)
        std::memcpy(Context.Buffer, in, Length);
}

void MD5Final(TMD5Digest& Digest, TMD5Context& Context)
{
    // The length is captured before padding because the padding's own MD5Update calls raise Count.
    std::uint8_t length[8];
    StoreLE(length, Context.Count[0]);
    StoreLE(length + 4, Context.Count[1]);

    const std::size_t used = (Context.Count[0] >> 3) & 0x3f;
    // Pads to 56 modulo 64 so the 8 length bytes close a block: used 60 gives 60 bytes (120 in
    // all), used 55 gives 1; the count is always 1 to 64, within kPadding.
    const std::size_t padding = used < 56 ? 56 - used : 120 - used;
    // A 0x80 byte followed by zeros.
    static constexpr std::uint8_t kPadding[64] = {0x80};
    MD5Update(Context, kPadding, padding);
    MD5Update(Context, length, sizeof length);

    for (int i = 0; i < 4; ++i)
        StoreLE(Digest.data() + 4 * i, Context.State[i]);
    // The context must go through MD5Init again before any reuse.
    Wipe(Context);
}

void MD5UpdateBuffer(TMD5Context& Context, const void* Buffer, std::size_t Length)
{
    const auto* in = static_cast<const std::uint8_t*>(Buffer);
    std::uint8_t staging[MD5StagingSize];
    while (Length != 0)
    {
        // Input is copied through a 16384-byte stack buffer: 40000 bytes are fed as 16384, 16384
        // and 7232.
        const std::size_t piece = std::min(Length, MD5StagingSize);
        std::memcpy(staging, in, piece);
        MD5Update(Context, staging, piece);
        in += piece;
        Length -= piece;
    }
}

std::string GetMD5(const void* Buffer, std::size_t Length)
{
    TMD5Context context;
    MD5Init(context);
    MD5UpdateBuffer(context, Buffer, Length);
    TMD5Digest digest;
    MD5Final(digest, context);

    // Each byte gives two upper-case digits, high nibble first, so the text is always 32
    // characters.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(32);
    for (std::uint8_t byte : digest)
    {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0f];
    }
    return text;
}

std::string StrMD5(std::string_view Str)
{
    return GetMD5(Str.data(), Str.size());
}

}  // namespace reelwink
