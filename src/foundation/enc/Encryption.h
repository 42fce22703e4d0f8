#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/Exception.h"
#include "platform/rtl/Streams.h"

namespace reelwink {

// The envelope of the data files: "BINARYSTREAM", a flags word (bit 0 compressed, bit 1
// encrypted), a method word when encrypted, then the payload. Compressed payloads are a
// length word and a zlib stream; encryption is Twofish in cmCTS over the whole payload.

enum class TEncryptionMethod : std::uint8_t { tetNone, tetDES, tetBlowfish, tetTwoFish, tetRijndael };

// A key text of hexadecimal digits; empty means the built-in data-file key.
using TCryptoKey = std::string;

class TEncryption;
// May hand back a stream in processed, which then replaces the original and is freed.
using TEncryptionEvent =
    std::function<void(TEncryption& sender, TStream& originalStream, std::unique_ptr<TStream>& processedStream)>;

// Largest data size a compressed envelope may announce.
constexpr std::int64_t kMaxEnvelopeDataSize = 256 * 1024 * 1024;

class TEncryption {
public:
    TEncryption() = default;
    TEncryption(const TEncryption&) = delete;
    TEncryption& operator=(const TEncryption&) = delete;
    virtual ~TEncryption() = default;

    // Copies method, keys, compression and events into dest.
    virtual void AssignTo(TEncryption& dest) const;
    void Assign(const TEncryption& source) { source.AssignTo(*this); }

    virtual TEncryptionMethod GetEncryptionSendMethod() const { return FEncryptionSendMethod; }
    virtual void SetEncryptionSendMethod(TEncryptionMethod value) { FEncryptionSendMethod = value; }
    virtual TCryptoKey GetEncryptionSendKey() const { return FEncryptionSendKey; }
    virtual void SetEncryptionSendKey(const TCryptoKey& value) { FEncryptionSendKey = value; }
    virtual TCryptoKey GetEncryptionRecvKey() const { return FEncryptionRecvKey; }
    virtual void SetEncryptionRecvKey(const TCryptoKey& value) { FEncryptionRecvKey = value; }
    virtual bool GetUseCompression() const { return FUseCompression; }
    virtual void SetUseCompression(bool value) { FUseCompression = value; }
    // The largest data size a compressed envelope may announce to the reader (at most, and by
    // default, kMaxEnvelopeDataSize); a larger one is refused before anything is inflated.
    std::int64_t GetMaxDataSize() const { return FMaxDataSize; }
    void SetMaxDataSize(std::int64_t value) { FMaxDataSize = value; }

    TEncryptionEvent OnBeforeEncryption;
    TEncryptionEvent OnAfterDecryption;

    // Writes the whole of plaintext (from its start) as an envelope at ciphertext's position,
    // with this object's method, compression and send key.
    virtual void Encrypt(TStream& iPlaintext, TStream& iCiphertext);
    // Reads an envelope from ciphertext's position with the receive key and appends the
    // plain bytes to plaintext.
    virtual void Decrypt(TStream& iCiphertext, TStream& iPlaintext);

    // The writer: source from its position to its end. An empty source writes nothing; no
    // compression and no method copy the bytes without a header.
    void Enclose(TStream& source, TStream& dest, TEncryptionMethod method, bool compress, const TCryptoKey& key);
    // The reader: from source's position to its end. Data without the magic passes through.
    void Extract(TStream& source, TStream& dest, const TCryptoKey& key);

protected:
    virtual void TriggerBeforeEncryptionEvent(TStream& original, std::unique_ptr<TStream>& processed);
    virtual void TriggerAfterDecryptionEvent(TStream& original, std::unique_ptr<TStream>& processed);

private:
    TEncryptionMethod FEncryptionSendMethod = TEncryptionMethod::tetNone;
    TCryptoKey FEncryptionSendKey;
    TCryptoKey FEncryptionRecvKey;
    bool FUseCompression = false;
    std::int64_t FMaxDataSize = kMaxEnvelopeDataSize;
};

// Reads one envelope from source (position to end) and appends its plain bytes at dest's
// position. With unzip, bytes that form a zlib stream are appended inflated instead. Errors
// raise, and dest then receives nothing; so does plain data that would exceed maxSize bytes.
void DecryptEx(TStream& source, TStream& dest, bool unzip, std::int64_t maxSize = kMaxEnvelopeDataSize);
// Reads an envelope with the built-in key and appends the plain bytes to dest.
void Decrypt(TStream& source, TStream& dest);
// Writes source compressed and encrypted with the built-in key (flags 3, method 3).
void Encrypt(TStream& source, TStream& dest);
// Inflates the whole of source (from its start) as one zlib stream into dest; false when the
// data is no complete zlib stream or would inflate beyond maxSize bytes.
bool TryToUnZip(TStream& source, TStream& dest, std::int64_t maxSize = kMaxEnvelopeDataSize);

}  // namespace reelwink
