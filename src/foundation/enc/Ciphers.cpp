/*
 * Adapts a TCipher to TBaseCipher: the constructor decodes the hexadecimal key text, keys the
 * cipher in cmCTS and wipes the decoded copy, and the stream methods hand their work to
 * CodeStream.
 */
#include "foundation/enc/Ciphers.h"

#include <algorithm>

namespace reelwink {

TDECCipher::TDECCipher(TCipherClass cipherClass, const std::string& key) : fCipher(cipherClass()) {
    fCipher->SetMode(TCipherMode::cmCTS);
    std::string bytes = FormatToStr(key.data(), static_cast<std::int64_t>(key.size()), fmtHEX);
    // Two hex digits make one byte, capped at the cipher's key size: 64 digits give 32 bytes.
    const auto size = std::min<std::size_t>(key.size() / 2, static_cast<std::size_t>(fCipher->KeySize()));
    fCipher->Init(bytes.data(), static_cast<int>(size), nullptr);
    SecureFill(bytes.data(), 0, bytes.size());
}

void TDECCipher::EncryptStream(TStream& plaintext, TStream& ciphertext) {
    fCipher->CodeStream(&plaintext, &ciphertext, plaintext.Size(), TPAction::paEncode);
}

void TDECCipher::DecryptStream(TStream& ciphertext, TStream& plaintext) {
    fCipher->CodeStream(&ciphertext, &plaintext, ciphertext.Size() - ciphertext.Position(),
                        TPAction::paDecode);
}

}  // namespace reelwink
