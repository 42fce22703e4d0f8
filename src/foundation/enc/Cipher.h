#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/enc/DECUtil.h"

namespace reelwink {

class ECipherException : public EROProtection {
public:
    ECipherException(int errorCode, std::string message)
        : EROProtection(std::move(message)), Errorcode(errorCode) {}
    int Errorcode;
};

// Error code of coding with a cipher that has no key yet.
constexpr int errNotInitialized = 3;

// The library's own chaining mode (not the ciphertext stealing of the literature): whole
// blocks are chained through a feedback register, a short tail is coded with the encrypted
// feedback as key stream.
enum class TCipherMode { cmCTS };

// A block cipher with an initial vector, a feedback register and a key schedule. Block size,
// maximum key size and schedule size come from the concrete class.
class TCipher : public TProtection {
public:
    ~TCipher() override;

    virtual const char* ClassName() const = 0;

    TCipherMode Mode() const { return FMode; }
    void SetMode(TCipherMode mode) { FMode = mode; }
    int KeySize() const { return FKeySize; }
    int BufSize() const { return FBufSize; }
    bool Initialized() const { return (FFlags & kFlagInitialized) != 0; }
    const std::uint8_t* Vector() const { return FVector.data(); }
    const std::uint8_t* Feedback() const { return FFeedback.data(); }

    // Keys the cipher with size bytes of key (cut to KeySize). Without an initial vector the
    // vector is a block of 0xFF bytes encrypted once with the new key.
    virtual void Init(const void* key, int size, const void* iVector) = 0;
    // Ends the current coding pass: the feedback register returns to the initial vector.
    virtual void Done();
    // Wipes key schedule, vector, feedback and scratch block; the cipher needs Init again.
    virtual void Protect();

    // One block in place, no chaining.
    virtual void Encode(void* data) = 0;
    virtual void Decode(void* data) = 0;

    // Chained coding of size bytes; source and dest may be the same buffer.
    void EncodeBuffer(const void* source, void* dest, std::int64_t size);
    void DecodeBuffer(const void* source, void* dest, std::int64_t size);

    void CodeInit(TPAction action) override;
    void CodeDone(TPAction action) override;
    void CodeBuf(void* buffer, std::int64_t bufferSize, TPAction action) override;

protected:
    TCipher(int bufSize, int keySize, int userSize);

    // Clears the initialised flag, wipes the state and returns size clamped to 0..KeySize.
    int InitBegin(int size);
    void InitEnd(const void* iVector);
    void CheckInitialized() const;

    // Whole blocks of cmCTS, one loop per cipher so the block coding inlines:
    //   encoding C = E[P xor F], then F = C xor F;
    //   decoding P = D[C] xor F, then F = C xor F.
    virtual void EncodeBlocksCTS(const std::uint8_t* source, std::uint8_t* dest, std::int64_t blocks) = 0;
    virtual void DecodeBlocksCTS(const std::uint8_t* source, std::uint8_t* dest, std::int64_t blocks) = 0;
    void CodeTailCTS(const std::uint8_t* source, std::uint8_t* dest, int size);

    static constexpr int kFlagHashKey = 1;
    static constexpr int kFlagInitialized = 2;

    TCipherMode FMode = TCipherMode::cmCTS;
    int FKeySize;
    int FBufSize;
    int FUserSize;
    std::vector<std::uint8_t> FBuffer;    // scratch block
    std::vector<std::uint8_t> FVector;    // initial vector
    std::vector<std::uint8_t> FFeedback;  // feedback register
    std::vector<std::uint32_t> FUser;     // key schedule
    int FFlags = 0;
};

// Twofish with this program's key schedule: the odd round subkeys are A + (B >> 1) where the
// published cipher has A + 2B. Everything else is the published cipher.
class TCipher_Twofish : public TCipher {
public:
    TCipher_Twofish();

    const char* ClassName() const override { return "TCipher_Twofish"; }

    void Init(const void* key, int size, const void* iVector) override;
    void Encode(void* data) override;
    void Decode(void* data) override;

protected:
    void EncodeBlocksCTS(const std::uint8_t* source, std::uint8_t* dest, std::int64_t blocks) override;
    void DecodeBlocksCTS(const std::uint8_t* source, std::uint8_t* dest, std::int64_t blocks) override;

    // Set by a subclass before Init to use the published subkey formula (A + 2B); only the
    // tests do, to check the cipher against the published vectors.
    bool FPublishedSchedule = false;
    // Set by a subclass to keep to the portable block loops; the tests use it to check
    // them on machines where vector instructions would take over.
    bool FScalarOnly = false;

private:
    void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const;
    void DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const;
};

// Creates a cipher of a given class.
using TCipherClass = std::unique_ptr<TCipher> (*)();

template <class T>
std::unique_ptr<TCipher> CipherClass() {
    return std::make_unique<T>();
}

}  // namespace reelwink
