#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/MD5.h"

using namespace reelwink;

namespace {

// A byte pattern that is not periodic within a 64-byte block.
std::string Pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = char((i * 31 + 7) & 0xff);
    return s;
}

struct TDigestCase
{
    std::string input;
    const char* digest;
};

}  // namespace

TEST(MD5, RFC1321TestSuite)
{
    const TDigestCase cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrMD5(c.input), c.digest) << '"' << c.input << '"';
}

// Padding takes one or two blocks depending on where the message ends in its block.
TEST(MD5, LengthsAroundThePaddingBoundary)
{
    const std::pair<std::size_t, const char*> cases[] = {
        {55, "EF1772B6DFF9A122358552954AD0DF65"},  {56, "3B0C8AC703F828B04C6C197006D17218"},
        {57, "652B906D60AF96844EBD21B674F35E93"},  {63, "B06521F39153D618550606BE297466D5"},
        {64, "014842D480B571495A4A0363793F7367"},  {65, "C743A45E0D2E6A95CB859ADAE0248435"},
        {119, "8A7BD0732ED6A28CE75F6DABC90E1613"}, {120, "5F61C0CCAD4CAC44C75FF505E1F1E537"},
    };
    for (const auto& [length, digest] : cases)
        EXPECT_EQ(StrMD5(std::string(length, 'a')), digest) << length;
}

// MD5UpdateBuffer feeds pieces of at most 16,384 bytes: one piece, one plus one byte, more.
TEST(MD5, StagingPieceBoundaries)
{
    const std::pair<std::size_t, const char*> cases[] = {
        {16383, "A26FE576F34BDA9C35F35B344EF1765F"},
        {16384, "403EE5C6A11B3D1368172327CB627A97"},
        {16385, "6BCEEB7F9BED214AB49B8845EF9CD6AE"},
        {32768, "EFA5C4925983337503EE71CAC8B86EDC"},
        {32769, "053C7BCB6C97A2E52FCB587AF5BBDFCD"},
    };
    for (const auto& [length, digest] : cases)
    {
        const std::string data = Pattern(length);
        EXPECT_EQ(GetMD5(data.data(), data.size()), digest) << length;
    }
}

TEST(MD5, BinaryBytesAreHashedAsStored)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    EXPECT_EQ(StrMD5(all), "E2C865DB4162BED963BFAA9EF6AC18F0");
    // An embedded zero byte is part of the input, not its end.
    EXPECT_NE(StrMD5(std::string("a\0b", 3)), StrMD5("a"));
}

// Feeding the same bytes in uneven pieces gives the digest of the whole.
TEST(MD5, PiecewiseUpdatesMatchOneShot)
{
    const std::string data = Pattern(1000);
    const std::string whole = GetMD5(data.data(), data.size());
    for (std::size_t step : {1u, 3u, 63u, 64u, 65u, 999u})
    {
        TMD5Context context;
        MD5Init(context);
        for (std::size_t pos = 0; pos < data.size(); pos += step)
            MD5Update(context, data.data() + pos, std::min(step, data.size() - pos));
        MD5Update(context, nullptr, 0);
        TMD5Digest digest;
        MD5Final(digest, context);
        static constexpr char hex[] = "0123456789ABCDEF";
        std::string text;
        for (auto b : digest)
            text += {hex[b >> 4], hex[b & 15]};
        EXPECT_EQ(text, whole) << "step " << step;

        // The context holds nothing of the message once the digest is taken.
        TMD5Context zero;
        std::memset(&zero, 0, sizeof zero);
        EXPECT_EQ(std::memcmp(&context, &zero, sizeof zero), 0);
    }
}

TEST(MD5, TextFormIsThirtyTwoUpperCaseHexDigits)
{
    for (std::size_t n : {0u, 1u, 17u, 300u})
    {
        const std::string digest = StrMD5(Pattern(n));
        ASSERT_EQ(digest.size(), 32u);
        EXPECT_TRUE(std::all_of(digest.begin(), digest.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        })) << digest;
    }
}
