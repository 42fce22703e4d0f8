// MD5 message digest (RFC 1321) and its text form of 32 upper-case hexadecimal digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace reelwink {

struct TMD5Context
{
    std::uint32_t State[4];
    std::uint32_t Count[2];  // bits hashed so far, low word first
    std::uint8_t Buffer[64];
};

using TMD5Digest = std::array<std::uint8_t, 16>;

// Size of the staging pieces that MD5UpdateBuffer feeds to MD5Update.
inline constexpr std::size_t MD5StagingSize = 16384;

void MD5Init(TMD5Context& Context);
void MD5Update(TMD5Context& Context, const void* Input, std::size_t Length);
// Takes the digest and wipes the context.
void MD5Final(TMD5Digest& Digest, TMD5Context& Context);

void MD5UpdateBuffer(TMD5Context& Context, const void* Buffer, std::size_t Length);

// Digest of Length bytes as 32 upper-case hexadecimal digits.
std::string GetMD5(const void* Buffer, std::size_t Length);
// Digest of the bytes of Str exactly as stored.
std::string StrMD5(std::string_view Str);

}  // namespace reelwink
