/*
 * Writes and reads the envelope of the data files. Enclose writes the magic, a flags word, a
 * method word when encrypted, then the payload: raw cipher output, or a length word and a zlib
 * stream, encrypted as a whole when both flags are set. Extract undoes this and passes data
 * without the magic through unchanged. TEncryption's Encrypt and Decrypt wrap the two with the
 * user events, and the free routines run a temporary TEncryption whose empty keys select the
 * built-in key.
 */
#include "foundation/enc/Encryption.h"

#include <algorithm>
#include <cstring>

#include "foundation/enc/Ciphers.h"
#include "foundation/enc/ZLibStreams.h"

#ifndef RW_DATA_FILE_KEY
#error "RW_DATA_FILE_KEY must be defined by the build"
#endif

namespace reelwink {

namespace {

constexpr char kMagic[] = "BINARYSTREAM";
constexpr std::int64_t kMagicSize = 12;
constexpr std::uint32_t kFlagCompressed = 1;
constexpr std::uint32_t kFlagEncrypted = 2;

const char* const kBuiltInKey = RW_DATA_FILE_KEY;

// Every method selects the same cipher; the table is indexed by method - 1.
const TCipherClass kCipherClasses[4] = {&CipherClass<TCipher_Twofish>, &CipherClass<TCipher_Twofish>,
                                        &CipherClass<TCipher_Twofish>, &CipherClass<TCipher_Twofish>};

// Methods 1 to 4 index the table at method - 1, so tetTwoFish (3) takes entry 2. An empty key
// selects the built-in key text.
std::unique_ptr<TDECCipher> CreateCipher(unsigned method, const TCryptoKey& key) {
    if (method < 1 || method > 4) throw Exception("OK, who forgot to create the cipher?");
    return std::make_unique<TDECCipher>(kCipherClasses[method - 1], key.empty() ? TCryptoKey(kBuiltInKey) : key);
}

// Read may return fewer bytes than asked, so this loops until it has count bytes or reaches the
// end; callers compare the result to detect a cut-off stream.
std::int64_t ReadUpTo(TStream& s, void* buffer, std::int64_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::int64_t got = 0;
    while (got < count) {
        const std::int64_t n = s.Read(p + got, count - got);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

std::uint32_t ReadHeaderWord(TStream& s) {
    std::uint8_t b[4];
    if (ReadUpTo(s, b, 4) != 4) throw Exception("Invalid envelope: the header is cut off");
    // Little-endian: the bytes 03 00 00 00 give 3, and WriteWord writes the same order.
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

void WriteWord(TStream& s, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    s.WriteBuffer(b, 4);
}

// Copies source from its position to its end.
void CopyRest(TStream& source, TStream& dest) {
    const std::int64_t rest = source.Size() - source.Position();
    if (rest > 0) dest.CopyFrom(source, rest);
}

}  // namespace

// ---------------------------------------------------------------- TEncryption

void TEncryption::AssignTo(TEncryption& dest) const {
    dest.SetEncryptionSendMethod(GetEncryptionSendMethod());
    dest.SetEncryptionSendKey(GetEncryptionSendKey());
    dest.SetEncryptionRecvKey(GetEncryptionRecvKey());
    dest.SetUseCompression(GetUseCompression());
    dest.OnBeforeEncryption = OnBeforeEncryption;
    dest.OnAfterDecryption = OnAfterDecryption;
}

// A stream the handler puts in processed is owned by the caller's unique_ptr and freed when that
// goes out of scope.
void TEncryption::TriggerBeforeEncryptionEvent(TStream& original, std::unique_ptr<TStream>& processed) {
    if (OnBeforeEncryption) OnBeforeEncryption(*this, original, processed);
}

void TEncryption::TriggerAfterDecryptionEvent(TStream& original, std::unique_ptr<TStream>& processed) {
    if (OnAfterDecryption) OnAfterDecryption(*this, original, processed);
}

void TEncryption::Encrypt(TStream& iPlaintext, TStream& iCiphertext) {
    std::unique_ptr<TStream> processed;
    TriggerBeforeEncryptionEvent(iPlaintext, processed);
    TStream& source = processed ? *processed : iPlaintext;
    // Rewound, so the whole stream is enclosed whatever its position.
    source.SetPosition(0);
    Enclose(source, iCiphertext, GetEncryptionSendMethod(), GetUseCompression(), GetEncryptionSendKey());
}

void TEncryption::Decrypt(TStream& iCiphertext, TStream& iPlaintext) {
    // Extracting into memory first lets the handler see all the plain data, and leaves iPlaintext
    // untouched when Extract raises.
    TMemoryStream buffer;
    Extract(iCiphertext, buffer, GetEncryptionRecvKey());
    std::unique_ptr<TStream> processed;
    TriggerAfterDecryptionEvent(buffer, processed);
    if (processed) {
        iPlaintext.CopyFrom(*processed, 0);
    } else {
        buffer.SaveToStream(iPlaintext);
    }
}

void TEncryption::Enclose(TStream& source, TStream& dest, TEncryptionMethod method, bool compress,
                          const TCryptoKey& key) {
    const std::int64_t size = source.Size() - source.Position();
    // An empty source writes no header, so this writer does not produce a length word of 0.
    if (size <= 0) return;
    const bool encrypt = method != TEncryptionMethod::tetNone;
    if (!compress && !encrypt) {
        dest.CopyFrom(source, size);
        return;
    }
    // The reader refuses what it could not hold, so the writer does not produce it.
    if (compress && size > kMaxEnvelopeDataSize)
        throw Exception("Invalid envelope: data of " + std::to_string(size) + " bytes is too large to compress");
    // Created first, so a bad key fails before anything is written.
    std::unique_ptr<TDECCipher> cipher;
    if (encrypt) cipher = CreateCipher(static_cast<unsigned>(method), key);

    dest.WriteBuffer(kMagic, kMagicSize);
    WriteWord(dest, (compress ? kFlagCompressed : 0) | (encrypt ? kFlagEncrypted : 0));
    if (encrypt) WriteWord(dest, static_cast<std::uint32_t>(method));

    if (!compress) {
        cipher->EncryptStream(source, dest);
        return;
    }
    // Encrypted, the compressed data is padded with zero bytes to the data's length.
    TMemoryStream buffer;
    TStream& target = encrypt ? static_cast<TStream&>(buffer) : dest;
    if (encrypt) buffer.SetSize(size);
    // The length word is part of the payload, so with encryption it is encrypted together with the
    // zlib data.
    WriteWord(target, static_cast<std::uint32_t>(size));
    {
        // The scope destroys z right after Finish has written the zlib trailer, before buffer is
        // encrypted.
        TCompressionStream z(target, 9);
        z.CopyFrom(source, size);
        z.Finish();
    }
    if (encrypt) {
        // The writes left the position at the end, and the cipher codes from the position.
        buffer.SetPosition(0);
        cipher->EncryptStream(buffer, dest);
    }
}

void TEncryption::Extract(TStream& source, TStream& dest, const TCryptoKey& key) {
    const std::int64_t start = source.Position();
    char magic[kMagicSize];
    if (ReadUpTo(source, magic, kMagicSize) != kMagicSize || std::memcmp(magic, kMagic, kMagicSize) != 0) {
        // Bytes read while probing for the magic are restored and passed through too.
        source.SetPosition(start);
        CopyRest(source, dest);
        return;
    }
    const std::uint32_t flags = ReadHeaderWord(source);
    if (flags & ~(kFlagCompressed | kFlagEncrypted))
        throw Exception("Invalid response type: Newer Brazil DataSnap Server?");
    // Only the low byte of the method word selects the cipher.
    const unsigned method = (flags & kFlagEncrypted) ? (ReadHeaderWord(source) & 0xFF) : 0;
    // A header without a payload yields no bytes.
    if (source.Position() >= source.Size()) return;
    const bool compressed = (flags & kFlagCompressed) != 0;

    TMemoryStream decrypted;
    TStream* compressedPart = &source;
    if (method != 0) {
        // Encrypted but not compressed, the cipher writes straight to dest. Compressed, the plain
        // payload goes to memory to be inflated.
        TStream& target = compressed ? static_cast<TStream&>(decrypted) : dest;
        CreateCipher(method, key)->DecryptStream(source, target);
        target.SetPosition(0);
        compressedPart = &decrypted;
    } else if (!compressed) {
        CopyRest(source, dest);
    }
    if (!compressed) return;

    std::uint8_t b[4];
    compressedPart->ReadBuffer(b, 4);
    const std::uint32_t word = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                               std::uint32_t{b[3]} << 24;
    // Zero, which Enclose does not write, is refused before any size check.
    if (word == 0) throw EStreamError(SInvalidStreamOp);
    if (word > kMaxEnvelopeDataSize)
        throw Exception("Invalid envelope: length word " + std::to_string(word) + " is out of range");
    if (word > FMaxDataSize)
        throw Exception("The data of " + std::to_string(word) + " bytes is larger than " +
                        std::to_string(FMaxDataSize) + " bytes");
    TDecompressionStream z(*compressedPart);
    // The output ends at the announced count, and the zero padding after the zlib stream does not
    // enter it.
    dest.CopyFrom(z, word);
    dest.SetPosition(0);
}

// ---------------------------------------------------------------- plain routines

namespace {

// The receive key stays empty, so the built-in key is used; the method comes from the envelope's
// header.
void DecryptUpTo(TStream& source, TStream& dest, std::int64_t maxSize) {
    TEncryption e;
    e.SetEncryptionSendMethod(TEncryptionMethod::tetTwoFish);
    e.SetMaxDataSize(maxSize);
    e.Decrypt(source, dest);
}

}  // namespace

void Decrypt(TStream& source, TStream& dest) { DecryptUpTo(source, dest, kMaxEnvelopeDataSize); }

void Encrypt(TStream& source, TStream& dest) {
    TEncryption e;
    e.SetEncryptionSendMethod(TEncryptionMethod::tetTwoFish);
    e.SetUseCompression(true);
    e.Encrypt(source, dest);
}

namespace {

enum class TUnzipResult { Done, NotZlib, TooLarge };

TUnzipResult UnZip(TStream& source, TStream& dest, std::int64_t maxSize) {
    try {
        source.SetPosition(0);
        TDecompressionStream z(source);
        std::vector<std::uint8_t> buffer(4096);
        std::int64_t total = 0;
        for (;;) {
            const std::int64_t n = z.Read(buffer.data(), 4096);
            if (n <= 0) break;
            total += n;
            // Checked before each write. With maxSize 5000, the first 4096 bytes are written, and
            // the second read, reaching 8192, returns TooLarge.
            if (total > maxSize) return TUnzipResult::TooLarge;
            dest.WriteBuffer(buffer.data(), n);
        }
        // Bytes after the end of the zlib stream are ignored; a stream cut short is no success.
        return z.StreamEnd() ? TUnzipResult::Done : TUnzipResult::NotZlib;
    } catch (const std::exception&) {
        return TUnzipResult::NotZlib;
    }
}

std::string TooLarge(std::int64_t maxSize) {
    return "The data is larger than " + std::to_string(maxSize) + " bytes";
}

}  // namespace

bool TryToUnZip(TStream& source, TStream& dest, std::int64_t maxSize) {
    return UnZip(source, dest, std::min(maxSize, kMaxEnvelopeDataSize)) == TUnzipResult::Done;
}

void DecryptEx(TStream& source, TStream& dest, bool unzip, std::int64_t maxSize) {
    // Clamped so DecryptUpTo's limit on announced sizes matches the limit on the result.
    maxSize = std::min(maxSize, kMaxEnvelopeDataSize);
    TMemoryStream extracted;
    DecryptUpTo(source, extracted, maxSize);
    if (unzip) {
        TMemoryStream inflated;
        // Inflating into memory keeps dest empty when the limit is passed. Data that is not a
        // complete zlib stream falls back to the extracted bytes.
        const TUnzipResult r = UnZip(extracted, inflated, maxSize);
        if (r == TUnzipResult::TooLarge) throw Exception(TooLarge(maxSize));
        if (r == TUnzipResult::Done) {
            inflated.SaveToStream(dest);
            return;
        }
    }
    // Uncompressed envelopes and passed-through data announce no size, so their length is checked
    // here.
    if (extracted.Size() > maxSize) throw Exception(TooLarge(maxSize));
    extracted.SaveToStream(dest);
}

}  // namespace reelwink
