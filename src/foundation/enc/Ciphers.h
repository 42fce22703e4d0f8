#pragma once

#include <memory>
#include <string>

#include "foundation/enc/Cipher.h"
#include "platform/rtl/Streams.h"

namespace reelwink {

class TBaseCipher {
public:
    virtual ~TBaseCipher() = default;
    virtual void EncryptStream(TStream& plaintext, TStream& ciphertext) = 0;
    virtual void DecryptStream(TStream& ciphertext, TStream& plaintext) = 0;
};

// A cipher keyed from a hexadecimal key text, coding streams in cmCTS. The key bytes are
// the decoded text, at most the cipher's maximum key length; a text with a character that
// is not a hexadecimal digit is refused (EROStringFormat).
class TDECCipher : public TBaseCipher {
public:
    TDECCipher(TCipherClass cipherClass, const std::string& key);

    // Codes from the source's position to its end into the destination at its position;
    // the output has the length of the input.
    void EncryptStream(TStream& plaintext, TStream& ciphertext) override;
    void DecryptStream(TStream& ciphertext, TStream& plaintext) override;

    TCipher& Cipher() { return *fCipher; }

private:
    std::unique_ptr<TCipher> fCipher;
};

}  // namespace reelwink
