#include "foundation/enc/Cipher.h"
#include "foundation/enc/Ciphers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "support/TrickleStream.h"

namespace reelwink {
namespace {

std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

std::string Bytes(const std::string& hex) { return FormatToStr(hex.data(), static_cast<std::int64_t>(hex.size()), fmtHEX); }

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// The published key schedule, reachable only through this subclass.
class PublishedTwofish : public TCipher_Twofish {
public:
    PublishedTwofish() { FPublishedSchedule = true; }
};

template <class C>
std::string EncodeBlock(const std::string& keyHex, const std::string& block, bool decode = false) {
    C cipher;
    const std::string key = Bytes(keyHex);
    cipher.Init(key.data(), static_cast<int>(key.size()), nullptr);
    std::string b = block;
    if (decode)
        cipher.Decode(b.data());
    else
        cipher.Encode(b.data());
    return b;
}

const std::string kZeroBlock(16, '\0');
const std::string kKey256 = "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF";

TEST(Twofish, PublishedVectorsWithThePublishedSchedule) {
    struct Case {
        std::string key, cipher;
    } cases[] = {
        {"00000000000000000000000000000000", "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
        {"0123456789ABCDEFFEDCBA98765432100011223344556677", "CFD1D2E5A9BE9CDF501F13B892BD2248"},
        {kKey256, "37527BE0052334B89F0CFCCAE87CFA20"},
        {std::string(64, '0'), "57FF739D4DC92C1BD7FC01700CC8216F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Hex(EncodeBlock<PublishedTwofish>(c.key, kZeroBlock)), c.cipher);
        EXPECT_EQ(EncodeBlock<PublishedTwofish>(c.key, Bytes(c.cipher), true), kZeroBlock);
    }
}

TEST(Twofish, SystemScheduleKnownAnswerAndInverse) {
    const std::string zeroKey(64, '0');
    EXPECT_EQ(Hex(EncodeBlock<TCipher_Twofish>(zeroKey, kZeroBlock)), "80B70A7BC36430FF520DEF79BC67F700");
    // Decoding inverts encoding for every key length.
    const std::string block = RandomBytes(16, 1);
    for (const std::string& key : {std::string("00112233445566778899AABBCCDDEEFF"), kKey256.substr(0, 48), kKey256}) {
        const std::string c = EncodeBlock<TCipher_Twofish>(key, block);
        EXPECT_NE(c, EncodeBlock<PublishedTwofish>(key, block));
        EXPECT_EQ(EncodeBlock<TCipher_Twofish>(key, c, true), block);
    }
}

TEST(Twofish, CodingWithoutKeyRaises) {
    TCipher_Twofish cipher;
    char buf[16] = {};
    try {
        cipher.EncodeBuffer(buf, buf, 16);
        FAIL() << "no exception";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.Errorcode, 3);
        EXPECT_EQ(e.Message(), "TCipher_Twofish is not initialized call Init() or InitKey() before.");
    }
}

// ---- TDECCipher: key text, cmCTS and stream coding

std::string Encrypt(TDECCipher& c, TStream& in) {
    TMemoryStream out;
    c.EncryptStream(in, out);
    return out.DataString();
}
std::string Encrypt(const std::string& key, const std::string& data) {
    TDECCipher c(&CipherClass<TCipher_Twofish>, key);
    TMemoryStream in;
    in.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    in.SetPosition(0);
    return Encrypt(c, in);
}
std::string Decrypt(const std::string& key, const std::string& data) {
    TDECCipher c(&CipherClass<TCipher_Twofish>, key);
    TMemoryStream in, out;
    in.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    in.SetPosition(0);
    c.DecryptStream(in, out);
    return out.DataString();
}

const std::string kKeyText = "4B812658784F0D0F7583C1CA8B496A1765944103A26CE63FDEC3E128A431760";

// cmCTS written out from its definition over the bare block cipher.
std::string ModelCTS(const std::string& keyHex, const std::string& data, bool decode) {
    TCipher_Twofish c;
    std::string key = Bytes(keyHex);
    c.Init(key.data(), static_cast<int>(std::min<std::size_t>(key.size(), 32)), nullptr);
    std::string f(reinterpret_cast<const char*>(c.Vector()), 16), out;
    std::size_t i = 0;
    for (; i + 16 <= data.size(); i += 16) {
        std::string in = data.substr(i, 16), o = in;
        if (decode) {
            c.Decode(o.data());
            for (int j = 0; j < 16; ++j) o[j] ^= f[j];
            for (int j = 0; j < 16; ++j) f[j] ^= in[j];
        } else {
            for (int j = 0; j < 16; ++j) o[j] ^= f[j];
            c.Encode(o.data());
            for (int j = 0; j < 16; ++j) f[j] ^= o[j];
        }
        out += o;
    }
    if (i < data.size()) {
        std::string t = f;
        c.Encode(t.data());
        for (std::size_t j = i; j < data.size(); ++j) out.push_back(static_cast<char>(data[j] ^ t[j - i]));
    }
    return out;
}

TEST(DECCipher, InitialVectorIsTheEncryptedFFBlock) {
    TDECCipher c(&CipherClass<TCipher_Twofish>, std::string(64, '0'));
    EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(c.Cipher().Vector()), 16)),
              Hex(EncodeBlock<TCipher_Twofish>(std::string(64, '0'), std::string(16, '\xFF'))));
    // Regression values for the zero key from an independent implementation of the same rules.
    EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(c.Cipher().Vector()), 16)),
              "CBE3DC675CF8A5A9F65D4AA0D82580DA");
    EXPECT_EQ(Hex(Encrypt(std::string(64, '0'), Bytes("000102"))), "E3472C");
    EXPECT_EQ(Hex(Encrypt(std::string(64, '0'), Bytes("000102030405060708090A0B0C0D0E0F1011121314"))),
              "34C1DD6BDB13E26192BE78F210164DC5CB579160EC");
}

TEST(DECCipher, TailRuleForOneToFifteenBytes) {
    // Short data is coded by the tail rule alone: input xor E[IV], the same both ways.
    TCipher_Twofish ref;
    const std::string key = Bytes(kKeyText);
    ref.Init(key.data(), 31, nullptr);
    std::string keyStream(reinterpret_cast<const char*>(ref.Vector()), 16);
    ref.Encode(keyStream.data());
    for (std::size_t r = 1; r <= 15; ++r) {
        SCOPED_TRACE(r);
        const std::string data = RandomBytes(r, static_cast<unsigned>(r));
        std::string expected = data;
        for (std::size_t j = 0; j < r; ++j) expected[j] ^= keyStream[j];
        EXPECT_EQ(Encrypt(kKeyText, data), expected);
        EXPECT_EQ(Decrypt(kKeyText, data), expected);
    }
    EXPECT_EQ(Encrypt(kKeyText, ""), "");
}

TEST(DECCipher, BlocksAndTailsFollowTheModeAtEveryLength) {
    for (std::size_t n : {16u, 17u, 32u, 87u, 300u, 4096u, 4096u + 5u, 3 * 4096u + 15u}) {
        SCOPED_TRACE(n);
        const std::string data = RandomBytes(n, static_cast<unsigned>(n));
        const std::string enc = Encrypt(kKeyText, data);
        EXPECT_EQ(enc, ModelCTS(kKeyText, data, false));
        EXPECT_EQ(Decrypt(kKeyText, enc), data);
        EXPECT_EQ(Decrypt(kKeyText, data), ModelCTS(kKeyText, data, true));
    }
    // 4096 + 5 bytes: the first 4096 are coded as whole blocks, the tail is the last 5 only.
    const std::string data = RandomBytes(4101, 9);
    EXPECT_EQ(Encrypt(kKeyText, data).substr(0, 4096), Encrypt(kKeyText, data.substr(0, 4096)));
}

// The portable block loops, which vector instructions replace where the processor has them.
class PortableTwofish : public TCipher_Twofish {
public:
    PortableTwofish() { FScalarOnly = true; }
};

TEST(DECCipher, PortableAndVectorDecodingAgree) {
    const std::string key = Bytes(kKeyText);
    PortableTwofish portable;
    TCipher_Twofish fast;
    portable.Init(key.data(), 31, nullptr);
    fast.Init(key.data(), 31, nullptr);
    for (std::size_t n : {16u * 3 + 1, 16u * 21 + 9, 4096u + 5}) {
        SCOPED_TRACE(n);
        const std::string data = RandomBytes(n, static_cast<unsigned>(n) + 100);
        std::string a = data, b = data;
        portable.DecodeBuffer(a.data(), a.data(), static_cast<std::int64_t>(n));
        fast.DecodeBuffer(b.data(), b.data(), static_cast<std::int64_t>(n));
        portable.Done();
        fast.Done();
        EXPECT_EQ(a, ModelCTS(kKeyText, data, true));
        EXPECT_EQ(b, a);
    }
}

TEST(DECCipher, ShortReadsAndRepeatedUseCodeTheSameAsOneBuffer) {
    const std::string data = RandomBytes(2 * 4096 + 21, 5);
    const std::string expected = Encrypt(kKeyText, data);

    TDECCipher c(&CipherClass<TCipher_Twofish>, kKeyText);
    test::TrickleStream oneByte(data, 1), sevenBytes(data, 7);
    EXPECT_EQ(Encrypt(c, oneByte), expected);
    EXPECT_EQ(Encrypt(c, sevenBytes), expected);  // same object again: starts from the vector

    test::TrickleStream cipherText(expected, 3);
    TMemoryStream plain;
    c.DecryptStream(cipherText, plain);
    EXPECT_EQ(plain.DataString(), data);
}

TEST(DECCipher, CodesFromThePositionsAndInPlace) {
    const std::string data = RandomBytes(100, 11);
    TDECCipher c(&CipherClass<TCipher_Twofish>, kKeyText);
    TMemoryStream in, out;
    in.WriteBuffer("skip", 4);
    in.WriteBuffer(data.data(), 100);
    in.SetPosition(4);
    out.WriteBuffer(">", 1);
    c.EncryptStream(in, out);
    EXPECT_EQ(out.DataString(), ">" + Encrypt(kKeyText, data));
    EXPECT_EQ(out.Position(), 101);

    // Without a destination the source is coded in place.
    TMemoryStream same;
    same.WriteBuffer(data.data(), 100);
    c.Cipher().CodeStream(&same, nullptr, -1, TPAction::paEncode);
    EXPECT_EQ(same.DataString(), Encrypt(kKeyText, data));
}

TEST(DECCipher, KeyText) {
    const std::string data = RandomBytes(40, 3);
    std::string lower = kKeyText;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(Encrypt(lower, data), Encrypt(kKeyText, data));
    // 63 digits give 31 bytes (the odd digit is dropped), padded with a zero byte.
    EXPECT_EQ(Encrypt(kKeyText, data), Encrypt(kKeyText.substr(0, 62) + "00", data));
    // Keys longer than 32 bytes are cut.
    EXPECT_EQ(Encrypt(kKey256 + "ABCD", data), Encrypt(kKey256, data));
    EXPECT_NE(Encrypt(kKey256, data), Encrypt(kKeyText, data));
    // Anything but hexadecimal digits is refused, without showing the key.
    for (const std::string& bad : {std::string("0x") + kKeyText, kKeyText.substr(0, 10) + " " + kKeyText.substr(10),
                                   std::string("$4B81"), std::string("4B8G")}) {
        SCOPED_TRACE(bad);
        try {
            TDECCipher c(&CipherClass<TCipher_Twofish>, bad);
            ADD_FAILURE() << "accepted";
        } catch (const EROStringFormat& e) {
            EXPECT_EQ(e.Message().find("4B81"), std::string::npos);
        }
    }
}

TEST(FormatToStr, LengthsAndFormats) {
    EXPECT_EQ(FormatToStr("4142", -1, fmtHEX), "AB");
    EXPECT_EQ(FormatToStr("414243", 4, fmtHEX), "AB");
    EXPECT_EQ(FormatToStr("414", -1, fmtHEX), "A");
    EXPECT_EQ(FormatToStr("4142", 0, fmtHEX), "");
    EXPECT_EQ(FormatToStr(nullptr, 4, fmtHEX), "");
    EXPECT_EQ(FormatToStr("4142", 4, fmtNone), "");
    EXPECT_THROW(FormatToStr("4142", 4, 4196), EROStringFormat);
}

}  // namespace
}  // namespace reelwink
