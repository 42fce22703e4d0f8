#include "foundation/enc/Encryption.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "foundation/enc/Ciphers.h"
#include "support/TrickleStream.h"

namespace reelwink {
namespace {

const std::string kMagic = "BINARYSTREAM";
const std::string kKeyA = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEF";
const std::string kKeyB = "FFEEDDCCBBAA99887766554433221100FFEEDDCCBBAA9988776655443322110";

std::string Word(std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

std::string Zlib(const std::string& data, int level = 9) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uLong>(data.size()), level),
              Z_OK);
    out.resize(size);
    return out;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

std::string Compressible(std::size_t n) {
    std::string s;
    while (s.size() < n) s += "<webservice name=\"site" + std::to_string(s.size() % 977) + "\" enabled=\"true\"/>\n";
    s.resize(n);
    return s;
}

// A memory stream holding data, positioned at its start.
struct Mem : TMemoryStream {
    explicit Mem(const std::string& data = "") {
        WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
        SetPosition(0);
    }
};

// Writes with Enclose; an empty key is the built-in one.
std::string Enclose(const std::string& data, TEncryptionMethod method, bool compress, const std::string& key = "") {
    TEncryption e;
    Mem in(data), out;
    e.Enclose(in, out, method, compress, key);
    return out.DataString();
}

// The plain bytes DecryptEx appends, or "!" + the error text.
std::string ReadEnvelope(const std::string& file, bool unzip = true) {
    Mem in(file), out;
    try {
        DecryptEx(in, out, unzip);
    } catch (const Exception& e) {
        return "!" + e.Message();
    }
    return out.DataString();
}

std::string Cipher(const std::string& data, const std::string& key) {
    TDECCipher c(&CipherClass<TCipher_Twofish>, key);
    Mem in(data), out;
    c.EncryptStream(in, out);
    return out.DataString();
}

TEST(EnvelopeReader, Cases) {
    const std::string text = "plain text, no envelope";
    const std::string enc2 = Enclose(text, TEncryptionMethod::tetTwoFish, false);  // flags 2, method 3
    ASSERT_EQ(enc2.substr(12, 8), Word(2) + Word(3));
    const std::string enc3 = Enclose(text, TEncryptionMethod::tetTwoFish, true);
    ASSERT_EQ(enc3.substr(12, 8), Word(3) + Word(3));
    const std::string head1 = kMagic + Word(1);

    struct Case {
        const char* name;
        std::string file, expected;
    } cases[] = {
        {"no magic passes through", text, text},
        {"fewer than 12 bytes pass through", "BINARYSTREA", "BINARYSTREA"},
        {"empty file", "", ""},
        {"bare zlib stream comes out inflated", Zlib(text), text},
        {"header only, flags 0", kMagic + Word(0), ""},
        {"header only, flags 2 with method", kMagic + Word(2) + Word(3), ""},
        {"header only, flags 1", head1, ""},
        {"flags 0 with data", kMagic + Word(0) + text, text},
        {"flags 1", head1 + Word(static_cast<std::uint32_t>(text.size())) + Zlib(text), text},
        {"flags 2", enc2, text},
        {"flags 3", enc3, text},
        {"flags 4", kMagic + Word(4) + text, "!Invalid response type: Newer Brazil DataSnap Server?"},
        {"flags with the top bit", kMagic + Word(0x80000003u) + Word(3) + text,
         "!Invalid response type: Newer Brazil DataSnap Server?"},
        {"method 0 is not decrypted", kMagic + Word(2) + Word(0) + text, text},
        {"method 0x100 counts as 0", kMagic + Word(2) + Word(0x100) + text, text},
        {"method 5", kMagic + Word(2) + Word(5) + text, "!OK, who forgot to create the cipher?"},
        {"method 0x103 is Twofish", kMagic + Word(2) + Word(0x103) + enc2.substr(20), text},
        {"method 1 is Twofish too", kMagic + Word(2) + Word(1) + enc2.substr(20), text},
        {"flags word cut off", kMagic + "\x01\x00", "!Invalid envelope: the header is cut off"},
        {"method word cut off", kMagic + Word(2) + "\x03", "!Invalid envelope: the header is cut off"},
        {"length word cut off", head1 + "\x05\x00", "!Stream read error"},
        {"length word 0", head1 + Word(0) + Zlib(text), "!Invalid stream operation"},
        {"length word shorter than the data", head1 + Word(5) + Zlib(text), text.substr(0, 5)},
        {"length word longer than the data", head1 + Word(100) + Zlib(text), "!Stream read error"},
        {"length word of 2^31", head1 + Word(0x80000000u) + Zlib(text),
         "!Invalid envelope: length word 2147483648 is out of range"},
        {"length word above 256 MiB", head1 + Word(256u * 1024 * 1024 + 1) + Zlib(text),
         "!Invalid envelope: length word 268435457 is out of range"},
        {"length word of 256 MiB is accepted", head1 + Word(256u * 1024 * 1024) + Zlib(text), "!Stream read error"},
        {"bad zlib data", head1 + Word(5) + "this is not zlib", "!error"},
        {"zlib data cut short", head1 + Word(static_cast<std::uint32_t>(text.size())) + Zlib(text).substr(0, 8),
         "!Stream read error"},
        {"encrypted payload of 1 to 15 bytes", Enclose("short", TEncryptionMethod::tetTwoFish, false), "short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadEnvelope(c.file), c.expected);
    }
}

TEST(EnvelopeReader, WrongKeyFailsLaterAndFillerIsNeverRead) {
    TEncryption writer;
    writer.SetEncryptionSendMethod(TEncryptionMethod::tetTwoFish);
    writer.SetUseCompression(true);
    writer.SetEncryptionSendKey(kKeyA);
    const std::string data = Compressible(5000);
    Mem in(data), file;
    writer.Encrypt(in, file);

    TEncryption reader;
    reader.SetEncryptionRecvKey(kKeyA);
    TMemoryStream good;
    file.SetPosition(0);
    reader.Decrypt(file, good);
    EXPECT_EQ(good.DataString(), data);

    reader.SetEncryptionRecvKey(kKeyB);  // wrong key: garbage that fails as length or zlib data
    TMemoryStream bad;
    file.SetPosition(0);
    EXPECT_THROW(reader.Decrypt(file, bad), Exception);
    EXPECT_EQ(bad.Size(), 0);

    // The envelope is as long as the data; behind the zlib stream are zero bytes.
    const std::string z = Zlib(data);
    ASSERT_LT(z.size() + 4, data.size());
    ASSERT_EQ(file.Size(), static_cast<std::int64_t>(20 + data.size()));
    TDECCipher cipher(&CipherClass<TCipher_Twofish>, kKeyA);
    Mem payload(file.DataString().substr(20)), plain;
    cipher.DecryptStream(payload, plain);
    const std::string p = plain.DataString();
    EXPECT_EQ(p.substr(0, 4), Word(5000));
    EXPECT_EQ(p.substr(4, z.size()), z);
    EXPECT_EQ(p.substr(4 + z.size()), std::string(data.size() - 4 - z.size(), '\0'));

    // Flipping a byte of the filler changes nothing.
    std::string tampered = file.DataString();
    tampered.back() ^= 0x01;  // the tail rule: only this plain byte changes
    Mem t(tampered), out;
    reader.SetEncryptionRecvKey(kKeyA);
    reader.Decrypt(t, out);
    EXPECT_EQ(out.DataString(), data);
}

TEST(EnvelopeReader, StartsAtTheSourcePositionAndAppendsAtTheDestination) {
    const std::string env = Enclose("payload", TEncryptionMethod::tetTwoFish, true);
    for (const std::string& file : {env, std::string("no envelope here")}) {
        Mem in("junk" + file);
        in.SetPosition(4);
        Mem out("prefix:");
        out.Seek(0, TSeekOrigin::soEnd);
        DecryptEx(in, out, true);
        EXPECT_EQ(out.DataString(), "prefix:" + (file == env ? std::string("payload") : file));
        EXPECT_EQ(out.Position(), out.Size());
    }
    // On failure the destination keeps what it had.
    Mem in(kMagic + Word(8)), out("kept");
    EXPECT_THROW(DecryptEx(in, out, true), Exception);
    EXPECT_EQ(out.DataString(), "kept");
}

TEST(EnvelopeReader, ReadsFromSourcesWithShortReads) {
    const std::string data = Compressible(20000) + RandomBytes(9000, 4);
    Mem in(data), file;
    Encrypt(in, file);
    test::TrickleStream slow(file.DataString(), 3);
    TMemoryStream out;
    DecryptEx(slow, out, true);
    EXPECT_EQ(out.DataString(), data);
}

TEST(Envelope, RoundTrips) {
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 4101u, 1024u * 1024u}) {
        for (bool random : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (random ? " random" : " text"));
            const std::string data = random ? RandomBytes(n, static_cast<unsigned>(n)) : Compressible(n);
            Mem in(data), file;
            in.SetPosition(static_cast<std::int64_t>(n / 2));  // Encrypt writes from the start
            Encrypt(in, file);
            if (n == 0) {
                EXPECT_EQ(file.Size(), 0);  // nothing at all, not even a header
            } else {
                EXPECT_EQ(file.DataString().substr(0, 20), kMagic + Word(3) + Word(3));
                EXPECT_GE(file.Size(), static_cast<std::int64_t>(20 + n));
            }
            file.SetPosition(0);
            TMemoryStream out;
            DecryptEx(file, out, true);
            EXPECT_TRUE(out.DataString() == data);
        }
    }
    // Data that is itself a zlib stream comes back inflated, unless inflation is off.
    const std::string inner = Compressible(3000);
    const std::string z = Zlib(inner);
    Mem in(z), file;
    Encrypt(in, file);
    EXPECT_EQ(ReadEnvelope(file.DataString(), true), inner);
    EXPECT_EQ(ReadEnvelope(file.DataString(), false), z);
}

TEST(EnvelopeWriter, HeaderFormsAndEvents) {
    const std::string data = Compressible(1000);
    // No compression, no method: the bytes without a header.
    EXPECT_EQ(Enclose(data, TEncryptionMethod::tetNone, false), data);
    // Compression only: flags 1, the length word and the zlib stream at level 9.
    EXPECT_EQ(Enclose(data, TEncryptionMethod::tetNone, true), kMagic + Word(1) + Word(1000) + Zlib(data, 9));
    // Encryption only: flags 2, the method, ciphertext as long as the data.
    EXPECT_EQ(Enclose(data, TEncryptionMethod::tetRijndael, false, kKeyA),
              kMagic + Word(2) + Word(4) + Cipher(data, kKeyA));
    EXPECT_EQ(Enclose("", TEncryptionMethod::tetTwoFish, true), "");
    // A bad key is refused before anything is written.
    EXPECT_THROW(Enclose(data, TEncryptionMethod::tetTwoFish, true, "not hex"), Exception);

    TEncryption e;
    e.SetEncryptionSendMethod(TEncryptionMethod::tetTwoFish);
    e.SetUseCompression(true);
    e.OnBeforeEncryption = [](TEncryption&, TStream&, std::unique_ptr<TStream>& processed) {
        auto s = std::make_unique<TMemoryStream>();
        s->WriteBuffer("replaced", 8);
        processed = std::move(s);  // written from its start
    };
    e.OnAfterDecryption = [](TEncryption&, TStream& original, std::unique_ptr<TStream>& processed) {
        auto s = std::make_unique<TMemoryStream>();
        s->CopyFrom(original, 0);
        s->WriteBuffer("!", 1);
        processed = std::move(s);
    };
    TEncryption copy;
    copy.Assign(e);
    EXPECT_EQ(copy.GetEncryptionSendMethod(), TEncryptionMethod::tetTwoFish);
    EXPECT_TRUE(copy.GetUseCompression());
    Mem in(data), file, out;
    copy.Encrypt(in, file);
    file.SetPosition(0);
    copy.Decrypt(file, out);
    EXPECT_EQ(out.DataString(), "replaced!");
}

TEST(TryToUnZip, CompleteStreamsOnly) {
    const std::string text = Compressible(10000);
    struct Case {
        const char* name;
        std::string input;
        bool ok;
        std::string output;
    } cases[] = {
        {"a zlib stream", Zlib(text), true, text},
        {"trailing bytes are ignored", Zlib(text) + "filler", true, text},
        {"not zlib", "hello", false, ""},
        {"empty", "", false, ""},
        {"cut short", Zlib(text).substr(0, Zlib(text).size() - 3), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mem in(c.input), out;
        in.Seek(0, TSeekOrigin::soEnd);  // inflation starts from the beginning anyway
        EXPECT_EQ(TryToUnZip(in, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out.DataString(), c.output);
        }
    }
}

}  // namespace
}  // namespace reelwink
