/*
 * TCipher keeps the chaining that the concrete ciphers share. Init builds a key schedule in FUser
 * and sets the vector and feedback; EncodeBuffer and DecodeBuffer send whole blocks through the
 * cipher's own block loops and code a short tail with CodeTailCTS; Done or CodeInit returns the
 * feedback to the vector for the next pass. TCipher_Twofish computes its subkeys and key-dependent
 * tables once at Init, so coding a block needs only look-ups, additions and rotations. Decoding
 * groups independent blocks, sixteen at once with AVX2 gathers on x86-64 when the CPU has them,
 * then applies the chain in order. Protect wipes all state and clears the initialised flag.
 */
#include "foundation/enc/Cipher.h"

#include <bit>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>

namespace reelwink {

// Load32 and Store32 copy words in host order, so byte 0 of a block is the low byte of word 0 only
// on a little-endian host; the schedule and the block coding rely on that order.
static_assert(std::endian::native == std::endian::little,
              "the block coding reads words in host order");

// ---------------------------------------------------------------- TCipher

TCipher::TCipher(int bufSize, int keySize, int userSize)
    : FKeySize(keySize),
      FBufSize(bufSize),
      FUserSize(userSize),
      FBuffer(static_cast<std::size_t>(bufSize)),
      FVector(static_cast<std::size_t>(bufSize)),
      FFeedback(static_cast<std::size_t>(bufSize)),
      FUser(static_cast<std::size_t>(userSize) / sizeof(std::uint32_t)) {
    // Protect runs here, so a new cipher starts as after a wipe: vector and feedback all 0xFF,
    // scratch block and schedule zero, and not initialised.
    Protect();
}

TCipher::~TCipher() { Protect(); }

void TCipher::Protect() {
    auto fillAll = [this](unsigned char v) {
        SecureFill(FVector.data(), v, FVector.size());
        SecureFill(FFeedback.data(), v, FFeedback.size());
        SecureFill(FBuffer.data(), v, FBuffer.size());
        SecureFill(FUser.data(), v, FUser.size() * sizeof(std::uint32_t));
    };
    fillAll(0xAA);
    fillAll(0x55);
    // These final values matter: without an initial vector, InitEnd encrypts the 0xFF bytes left
    // in FVector.
    SecureFill(FVector.data(), 0xFF, FVector.size());
    SecureFill(FFeedback.data(), 0xFF, FFeedback.size());
    SecureFill(FBuffer.data(), 0, FBuffer.size());
    SecureFill(FUser.data(), 0, FUser.size() * sizeof(std::uint32_t));
    FFlags &= ~(kFlagHashKey | kFlagInitialized);
}

int TCipher::InitBegin(int size) {
    FFlags &= ~kFlagInitialized;
    Protect();
    // Example with FKeySize 32: a size of 40 becomes 32, -5 becomes 0, and 20 stays 20.
    return size < 0 ? 0 : (size > FKeySize ? FKeySize : size);
}

void TCipher::InitEnd(const void* iVector) {
    // iVector must hold at least BufSize bytes. Without one, Encode uses the schedule Init has
    // just built, so InitEnd must come after the schedule is complete.
    if (iVector)
        std::memcpy(FVector.data(), iVector, FVector.size());
    else
        Encode(FVector.data());  // Protect left 0xFF bytes there
    // The feedback starts equal to the vector; Done and CodeInit restore it to this value later.
    FFeedback = FVector;
    FFlags |= kFlagInitialized;
}

void TCipher::Done() {
    // The last feedback stays in the scratch block; the next pass starts from the vector.
    std::memcpy(FBuffer.data(), FFeedback.data(), FBuffer.size());
    FFeedback = FVector;
}

void TCipher::CheckInitialized() const {
    if (!Initialized())
        throw ECipherException(errNotInitialized,
                               std::string(ClassName()) +
                                   " is not initialized call Init() or InitKey() before.");
}

void TCipher::CodeInit(TPAction action) {
    CheckInitialized();
    // Resetting here makes each encode or decode pass start from the vector, whatever an earlier
    // pass left in the feedback. Other actions leave the feedback as it is.
    if (action == TPAction::paEncode || action == TPAction::paDecode) FFeedback = FVector;
    TProtection::CodeInit(action);
}

void TCipher::CodeDone(TPAction action) {
    TProtection::CodeDone(action);
    // The base class finishes first; then Done resets the feedback for the next pass.
    if (action == TPAction::paEncode || action == TPAction::paDecode) Done();
}

void TCipher::CodeBuf(void* buffer, std::int64_t bufferSize, TPAction action) {
    // An action not in FActions leaves the buffer unchanged. Any other action in FActions besides
    // paDecode takes the encode path.
    if (!FActions.Contains(action)) return;
    if (action == TPAction::paDecode)
        DecodeBuffer(buffer, buffer, bufferSize);
    else
        EncodeBuffer(buffer, buffer, bufferSize);
}

void TCipher::CodeTailCTS(const std::uint8_t* source, std::uint8_t* dest, int size) {
    // Key stream T = E[F]; F becomes T xor F. The same both ways.
    std::uint8_t* t = FBuffer.data();
    // The tail uses FBuffer as scratch, so the key stream stays there until Done overwrites it
    // with the feedback.
    std::memcpy(t, FFeedback.data(), FBuffer.size());
    Encode(t);
    for (int i = 0; i < size; ++i) dest[i] = source[i] ^ t[i];
    // F changes by the whole key-stream block, not by the ciphertext. Encoder and decoder
    // therefore keep the same F even though only size bytes were coded.
    for (std::size_t i = 0; i < FBuffer.size(); ++i) FFeedback[i] ^= t[i];
}

void TCipher::EncodeBuffer(const void* source, void* dest, std::int64_t size) {
    CheckInitialized();
    if (size <= 0) return;
    const auto* s = static_cast<const std::uint8_t*>(source);
    auto* d = static_cast<std::uint8_t*>(dest);
    // Example with 16-byte blocks and 37 bytes: two blocks (32 bytes) go through the block loop
    // and the last 5 bytes through CodeTailCTS. The tail is always shorter than BufSize, so the
    // int cast holds.
    const std::int64_t blocks = size / FBufSize;
    EncodeBlocksCTS(s, d, blocks);
    const std::int64_t done = blocks * FBufSize;
    if (done < size) CodeTailCTS(s + done, d + done, static_cast<int>(size - done));
}

void TCipher::DecodeBuffer(const void* source, void* dest, std::int64_t size) {
    CheckInitialized();
    if (size <= 0) return;
    const auto* s = static_cast<const std::uint8_t*>(source);
    auto* d = static_cast<std::uint8_t*>(dest);
    const std::int64_t blocks = size / FBufSize;
    // Same split as EncodeBuffer. The tail uses the same key stream as in encoding, so the tail
    // code is shared.
    DecodeBlocksCTS(s, d, blocks);
    const std::int64_t done = blocks * FBufSize;
    if (done < size) CodeTailCTS(s + done, d + done, static_cast<int>(size - done));
}

// ---------------------------------------------------------------- Twofish

namespace {

// Encrypt and Decrypt do two rounds per loop pass, so the loop runs eight times.
constexpr int kRounds = 16;
// Words 0-3 whiten the input, 4-7 the output, and 8-39 are round keys, four for each pass of two
// rounds.
constexpr int kSubkeys = 40;
// One table of 256 words for each byte position of the g function.
constexpr int kSBoxWords = 4 * 256;

// The fixed permutations q0 and q1, built from their 4-bit tables.
struct QTables {
    std::uint8_t q[2][256];
};

constexpr std::uint8_t kQt[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};

constexpr std::uint8_t Ror4(std::uint8_t x) { return static_cast<std::uint8_t>(((x >> 1) | (x << 3)) & 0xF); }

// Runs at compile time to fill kQ. Each byte is split into two nibbles, which pass through two
// layers of the 4-bit tables with a mixing step between; the final nibbles are joined with b high
// and a low.
constexpr QTables MakeQ() {
    QTables t{};
    for (int which = 0; which < 2; ++which) {
        const auto& tt = kQt[which];
        for (int x = 0; x < 256; ++x) {
            std::uint8_t a = static_cast<std::uint8_t>(x >> 4), b = static_cast<std::uint8_t>(x & 0xF);
            std::uint8_t a1 = a ^ b;
            std::uint8_t b1 = static_cast<std::uint8_t>((a ^ Ror4(b) ^ (a << 3)) & 0xF);
            a = tt[0][a1];
            b = tt[1][b1];
            a1 = a ^ b;
            b1 = static_cast<std::uint8_t>((a ^ Ror4(b) ^ (a << 3)) & 0xF);
            a = tt[2][a1];
            b = tt[3][b1];
            t.q[which][x] = static_cast<std::uint8_t>(b << 4 | a);
        }
    }
    return t;
}

constexpr QTables kQ = MakeQ();
constexpr const std::uint8_t* q0 = kQ.q[0];
constexpr const std::uint8_t* q1 = kQ.q[1];

// Multiplication in GF(2^8) modulo the given polynomial.
constexpr std::uint8_t GfMul(std::uint8_t a, std::uint8_t b, unsigned poly) {
    // Shift-and-add: for each set bit of b the current multiple of a is XORed in, and a doubling
    // that reaches bit 8 is reduced by poly. Example: GfMul(0x80, 2, 0x169) doubles 0x80 to 0x100,
    // which reduces to 0x069, and that is the result.
    unsigned r = 0, x = a;
    for (; b; b >>= 1) {
        if (b & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= poly;
    }
    return static_cast<std::uint8_t>(r);
}

constexpr unsigned kMdsPoly = 0x169;
constexpr unsigned kRsPoly = 0x14D;

constexpr std::uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};

constexpr std::uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                                    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                                    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                                    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Column j of the MDS matrix times the byte y, as a little-endian word.
constexpr std::uint32_t MdsColumn(int j, std::uint8_t y) {
    std::uint32_t z = 0;
    // Byte i of the word is kMds[i][j] times y, so H can combine the four columns with XOR.
    for (int i = 0; i < 4; ++i) z |= std::uint32_t{GfMul(kMds[i][j], y, kMdsPoly)} << (8 * i);
    return z;
}

constexpr std::uint8_t Byte(std::uint32_t w, int i) { return static_cast<std::uint8_t>(w >> (8 * i)); }

// The q layers of h for byte position j, with the key words l[0..k-1].
std::uint8_t HByte(int j, std::uint8_t y, const std::uint32_t* l, int k) {
    // q chosen per layer and position: layer 4 (k = 4), layer 3 (k >= 3), then layers 2, 1, 0.
    static constexpr int kQ4[4] = {1, 0, 0, 1};
    static constexpr int kQ3[4] = {1, 1, 0, 0};
    static constexpr int kQ2[4] = {0, 1, 0, 1};
    static constexpr int kQ1[4] = {0, 0, 1, 1};
    static constexpr int kQ0[4] = {1, 0, 1, 0};
    const std::uint8_t* q[2] = {q0, q1};
    // The key length sets the number of layers: k 2 makes three q look-ups with two key words, k 4
    // makes five with four. l[0] is XORed in last.
    if (k == 4) y = q[kQ4[j]][y] ^ Byte(l[3], j);
    if (k >= 3) y = q[kQ3[j]][y] ^ Byte(l[2], j);
    y = q[kQ2[j]][y] ^ Byte(l[1], j);
    y = q[kQ1[j]][y] ^ Byte(l[0], j);
    return q[kQ0[j]][y];
}

std::uint32_t H(std::uint32_t x, const std::uint32_t* l, int k) {
    std::uint32_t z = 0;
    for (int j = 0; j < 4; ++j) z ^= MdsColumn(j, HByte(j, Byte(x, j), l, k));
    return z;
}

// Reed-Solomon code of eight key bytes: one word of the S-box key.
std::uint32_t RsWord(const std::uint8_t* m) {
    // Row r of the code matrix times the eight bytes m[0..7] gives byte r of the word.
    std::uint32_t s = 0;
    for (int r = 0; r < 4; ++r) {
        std::uint8_t v = 0;
        for (int c = 0; c < 8; ++c) v ^= GfMul(kRs[r][c], m[c], kRsPoly);
        s |= std::uint32_t{v} << (8 * r);
    }
    return s;
}

inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    // memcpy allows block pointers with any alignment.
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

struct Schedule {
    const std::uint32_t* k;  // 40 round subkeys
    const std::uint32_t* s;  // four tables of 256 words

    // Each table already holds the MDS column for its byte position, so g is four look-ups and
    // three XORs.
    std::uint32_t G0(std::uint32_t x) const {
        return s[Byte(x, 0)] ^ s[256 + Byte(x, 1)] ^ s[512 + Byte(x, 2)] ^ s[768 + Byte(x, 3)];
    }
    // g of x rotated left by 8 bits.
    std::uint32_t G1(std::uint32_t x) const {
        // Rotating left by 8 moves byte 3 to position 0, so the tables are read with bytes 3, 0,
        // 1, 2.
        return s[Byte(x, 3)] ^ s[256 + Byte(x, 0)] ^ s[512 + Byte(x, 1)] ^ s[768 + Byte(x, 2)];
    }

    void Encrypt(const std::uint8_t* in, std::uint8_t* out) const {
        std::uint32_t x0 = Load32(in) ^ k[0], x1 = Load32(in + 4) ^ k[1];
        std::uint32_t x2 = Load32(in + 8) ^ k[2], x3 = Load32(in + 12) ^ k[3];
        const std::uint32_t* rk = k + 8;
        for (int r = 0; r < kRounds / 2; ++r, rk += 4) {
            std::uint32_t t0 = G0(x0), t1 = G1(x1);
            // The sums t0 + t1 and t0 + 2*t1 wrap modulo 2^32.
            x2 = std::rotr(x2 ^ (t0 + t1 + rk[0]), 1);
            x3 = std::rotl(x3, 1) ^ (t0 + 2 * t1 + rk[1]);
            t0 = G0(x2);
            t1 = G1(x3);
            x0 = std::rotr(x0 ^ (t0 + t1 + rk[2]), 1);
            x1 = std::rotl(x1, 1) ^ (t0 + 2 * t1 + rk[3]);
        }
        // The halves are stored swapped (x2, x3 first), which undoes the last exchange of the
        // Feistel structure, along with output whitening k[4..7]. All words are read before any
        // store, so in and out may be the same block.
        Store32(out, x2 ^ k[4]);
        Store32(out + 4, x3 ^ k[5]);
        Store32(out + 8, x0 ^ k[6]);
        Store32(out + 12, x1 ^ k[7]);
    }

    void Decrypt(const std::uint8_t* in, std::uint8_t* out) const {
        // Reads the halves in the order Encrypt stored them and removes k[4..7].
        std::uint32_t x2 = Load32(in) ^ k[4], x3 = Load32(in + 4) ^ k[5];
        std::uint32_t x0 = Load32(in + 8) ^ k[6], x1 = Load32(in + 12) ^ k[7];
        // Starts at the last group of four round keys, k[36..39], and walks back. Each rotation is
        // the reverse of the one in Encrypt.
        const std::uint32_t* rk = k + 8 + 4 * (kRounds / 2 - 1);
        for (int r = 0; r < kRounds / 2; ++r, rk -= 4) {
            std::uint32_t t0 = G0(x2), t1 = G1(x3);
            x0 = std::rotl(x0, 1) ^ (t0 + t1 + rk[2]);
            x1 = std::rotr(x1 ^ (t0 + 2 * t1 + rk[3]), 1);
            t0 = G0(x0);
            t1 = G1(x1);
            x2 = std::rotl(x2, 1) ^ (t0 + t1 + rk[0]);
            x3 = std::rotr(x3 ^ (t0 + 2 * t1 + rk[1]), 1);
        }
        Store32(out, x0 ^ k[0]);
        Store32(out + 4, x1 ^ k[1]);
        Store32(out + 8, x2 ^ k[2]);
        Store32(out + 12, x3 ^ k[3]);
    }

    // Decrypts N independent blocks together, so that their rounds overlap in the pipeline.
    template <int N>
    void DecryptN(const std::uint8_t* in, std::uint8_t* out) const {
        // Lane b holds the four words of block b. The math is the same as Decrypt's; only the
        // loops are interleaved.
        std::uint32_t x0[N], x1[N], x2[N], x3[N];
#pragma GCC unroll 8
        for (int b = 0; b < N; ++b) {
            x2[b] = Load32(in + 16 * b) ^ k[4];
            x3[b] = Load32(in + 16 * b + 4) ^ k[5];
            x0[b] = Load32(in + 16 * b + 8) ^ k[6];
            x1[b] = Load32(in + 16 * b + 12) ^ k[7];
        }
        const std::uint32_t* rk = k + 8 + 4 * (kRounds / 2 - 1);
        for (int r = 0; r < kRounds / 2; ++r, rk -= 4) {
#pragma GCC unroll 8
            for (int b = 0; b < N; ++b) {
                const std::uint32_t t0 = G0(x2[b]), t1 = G1(x3[b]);
                x0[b] = std::rotl(x0[b], 1) ^ (t0 + t1 + rk[2]);
                x1[b] = std::rotr(x1[b] ^ (t0 + 2 * t1 + rk[3]), 1);
            }
#pragma GCC unroll 8
            for (int b = 0; b < N; ++b) {
                const std::uint32_t t0 = G0(x0[b]), t1 = G1(x1[b]);
                x2[b] = std::rotl(x2[b], 1) ^ (t0 + t1 + rk[0]);
                x3[b] = std::rotr(x3[b] ^ (t0 + 2 * t1 + rk[1]), 1);
            }
        }
#pragma GCC unroll 8
        for (int b = 0; b < N; ++b) {
            Store32(out + 16 * b, x0[b] ^ k[0]);
            Store32(out + 16 * b + 4, x1[b] ^ k[1]);
            Store32(out + 16 * b + 8, x2[b] ^ k[2]);
            Store32(out + 16 * b + 12, x3[b] ^ k[3]);
        }
    }
};

#if defined(__x86_64__)
#if defined(__clang__)  // the fuzzing build
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
// Eight blocks at once with AVX2: lane b of each vector holds word j of block b, and the
// table look-ups become gathers.
inline __m256i Splat(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
// AVX2 has no 32-bit rotate, so each rotation by one is two shifts and an OR.
inline __m256i Rotl1(__m256i x) { return _mm256_or_si256(_mm256_slli_epi32(x, 1), _mm256_srli_epi32(x, 31)); }
inline __m256i Rotr1(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 1), _mm256_slli_epi32(x, 31)); }
inline __m256i ByteOf(__m256i x, int i) {
    // The mask keeps each lane's index within 0..255 of its table.
    return _mm256_and_si256(_mm256_srli_epi32(x, 8 * i), _mm256_set1_epi32(0xFF));
}
// g of the words in x, their bytes taken from position `first` on (0 for G0, 3 for G1).
inline __m256i G8(const int* s, __m256i x, int first) {
    // Gather scale 4 turns each byte index into a word offset. With first 3 the bytes are taken in
    // the order 3, 0, 1, 2, as in G1.
    const __m256i a = _mm256_i32gather_epi32(s, ByteOf(x, first), 4);
    const __m256i b = _mm256_i32gather_epi32(s + 256, ByteOf(x, (first + 1) & 3), 4);
    const __m256i c = _mm256_i32gather_epi32(s + 512, ByteOf(x, (first + 2) & 3), 4);
    const __m256i d = _mm256_i32gather_epi32(s + 768, ByteOf(x, (first + 3) & 3), 4);
    return _mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
}
// One half round of decryption: a and b feed the function, c and d take its result.
inline void HalfRound8(const int* s, __m256i a, __m256i b, __m256i& c, __m256i& d, std::uint32_t kc,
                       std::uint32_t kd) {
    const __m256i t0 = G8(s, a, 0), t1 = G8(s, b, 3);
    c = _mm256_xor_si256(Rotl1(c), _mm256_add_epi32(_mm256_add_epi32(t0, t1), Splat(kc)));
    // Shifting t1 left by one is the 2*t1 of the scalar round.
    d = Rotr1(_mm256_xor_si256(d, _mm256_add_epi32(_mm256_add_epi32(t0, _mm256_slli_epi32(t1, 1)), Splat(kd))));
}

// Sixteen blocks as two sets of eight, so the gathers of one set overlap the other's.
void DecryptSixteenAVX2(const Schedule& sch, const std::uint8_t* in, std::uint8_t* out) {
    constexpr int kSets = 2;
    // w[v][j][b] is word j of block b in set v. The transpose puts one block in each lane, and
    // alignas(32) is needed for the aligned vector loads and stores.
    alignas(32) std::uint32_t w[kSets][4][8];
    for (int v = 0; v < kSets; ++v)
        for (int b = 0; b < 8; ++b)
            for (int j = 0; j < 4; ++j) w[v][j][b] = Load32(in + 128 * v + 16 * b + 4 * j);
    const auto* s = reinterpret_cast<const int*>(sch.s);
    const std::uint32_t* k = sch.k;
    // x[v][0..3] are x2, x3, x0, x1 of the round structure for set v.
    __m256i x[kSets][4];
    for (int v = 0; v < kSets; ++v)
        for (int j = 0; j < 4; ++j)
            x[v][j] = _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(w[v][j])), Splat(k[4 + j]));
    const std::uint32_t* rk = k + 8 + 4 * (kRounds / 2 - 1);
    for (int r = 0; r < kRounds / 2; ++r, rk -= 4) {
        // In each pass the first half round updates x0, x1 from x2, x3 with rk[2], rk[3]. The
        // second updates x2, x3 from the new x0, x1 with rk[0], rk[1], the same order as Decrypt.
        for (int v = 0; v < kSets; ++v) HalfRound8(s, x[v][0], x[v][1], x[v][2], x[v][3], rk[2], rk[3]);
        for (int v = 0; v < kSets; ++v) HalfRound8(s, x[v][2], x[v][3], x[v][0], x[v][1], rk[0], rk[1]);
    }
    for (int v = 0; v < kSets; ++v) {
        // Output words 0..3 are x0, x1, x2, x3.
        const __m256i o[4] = {x[v][2], x[v][3], x[v][0], x[v][1]};
        for (int j = 0; j < 4; ++j)
            _mm256_store_si256(reinterpret_cast<__m256i*>(w[v][j]), _mm256_xor_si256(o[j], Splat(k[j])));
    }
    for (int v = 0; v < kSets; ++v)
        for (int b = 0; b < 8; ++b)
            for (int j = 0; j < 4; ++j) Store32(out + 128 * v + 16 * b + 4 * j, w[v][j][b]);
}
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool HaveAVX2() {
    // The CPU is queried once, on the first call; the language makes the initialisation of a
    // static local thread-safe.
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

}  // namespace

TCipher_Twofish::TCipher_Twofish()
    : TCipher(16, 32, (kSubkeys + kSBoxWords) * static_cast<int>(sizeof(std::uint32_t))) {}

void TCipher_Twofish::Init(const void* key, int size, const void* iVector) {
    size = InitBegin(size);

    std::uint8_t padded[32] = {};
    if (size > 0) std::memcpy(padded, key, static_cast<std::size_t>(size));
    // Short keys are padded with zeros. Example: 20 bytes give k 3, and bytes 20 to 23 of the
    // third 8-byte group are zero.
    const int k = size <= 16 ? 2 : (size <= 24 ? 3 : 4);

    std::uint32_t me[4] = {}, mo[4] = {}, sKey[4] = {};
    for (int i = 0; i < k; ++i) {
        // The even words of each 8-byte group go to me, the odd ones to mo.
        me[i] = Load32(padded + 8 * i);
        mo[i] = Load32(padded + 8 * i + 4);
        sKey[k - 1 - i] = RsWord(padded + 8 * i);  // the S-box key is used S(k-1) first
    }

    std::uint32_t* sub = FUser.data();
    constexpr std::uint32_t rho = 0x01010101;
    for (std::uint32_t i = 0; i < kSubkeys / 2; ++i) {
        // i * rho repeats one byte in all four positions. Example for i 1: a comes from 0x02020202
        // and b from 0x03030303. Both subkey sums wrap modulo 2^32.
        const std::uint32_t a = H(2 * i * rho, me, k);
        const std::uint32_t b = std::rotl(H((2 * i + 1) * rho, mo, k), 8);
        sub[2 * i] = a + b;
        sub[2 * i + 1] = std::rotl(FPublishedSchedule ? a + 2 * b : a + (b >> 1), 9);
    }

    // Key-dependent S-boxes with the MDS multiplication folded in.
    std::uint32_t* s = sub + kSubkeys;
    // The S-box key fixes every layer of h, so all 4 x 256 outputs are computed here, and G0 and
    // G1 need only look-ups.
    for (int j = 0; j < 4; ++j)
        for (int x = 0; x < 256; ++x)
            s[256 * j + x] = MdsColumn(j, HByte(j, static_cast<std::uint8_t>(x), sKey, k));

    // The key material on the stack is wiped once the schedule is built.
    SecureFill(padded, 0, sizeof padded);
    SecureFill(me, 0, sizeof me);
    SecureFill(mo, 0, sizeof mo);
    SecureFill(sKey, 0, sizeof sKey);
    // This comes last because, without an initial vector, InitEnd encrypts with the schedule just
    // built.
    InitEnd(iVector);
}

void TCipher_Twofish::EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const {
    // The Schedule only points into FUser; nothing is copied.
    Schedule{FUser.data(), FUser.data() + kSubkeys}.Encrypt(in, out);
}

void TCipher_Twofish::DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const {
    Schedule{FUser.data(), FUser.data() + kSubkeys}.Decrypt(in, out);
}

void TCipher_Twofish::Encode(void* data) {
    auto* p = static_cast<std::uint8_t*>(data);
    EncryptBlock(p, p);
}

void TCipher_Twofish::Decode(void* data) {
    auto* p = static_cast<std::uint8_t*>(data);
    DecryptBlock(p, p);
}

void TCipher_Twofish::EncodeBlocksCTS(const std::uint8_t* source, std::uint8_t* dest,
                                      std::int64_t blocks) {
    const Schedule sch{FUser.data(), FUser.data() + kSubkeys};
    std::uint64_t f0, f1;
    // The feedback is held in two 64-bit halves for the whole loop and written back after it.
    std::memcpy(&f0, FFeedback.data(), 8);
    std::memcpy(&f1, FFeedback.data() + 8, 8);
    for (std::int64_t b = 0; b < blocks; ++b, source += 16, dest += 16) {
        std::uint64_t p0, p1;
        std::memcpy(&p0, source, 8);
        std::memcpy(&p1, source + 8, 8);
        p0 ^= f0;
        p1 ^= f1;
        // P xor F goes to a local block, so source is never written. When source is dest, the
        // plaintext is read before dest is overwritten.
        std::uint8_t block[16];
        std::memcpy(block, &p0, 8);
        std::memcpy(block + 8, &p1, 8);
        sch.Encrypt(block, dest);
        std::uint64_t c0, c1;
        // F is updated from the ciphertext just written. Each block needs the previous F, so
        // encoding stays one block at a time.
        std::memcpy(&c0, dest, 8);
        std::memcpy(&c1, dest + 8, 8);
        f0 ^= c0;
        f1 ^= c1;
    }
    std::memcpy(FFeedback.data(), &f0, 8);
    std::memcpy(FFeedback.data() + 8, &f1, 8);
}

void TCipher_Twofish::DecodeBlocksCTS(const std::uint8_t* source, std::uint8_t* dest,
                                      std::int64_t blocks) {
    // Decryption does not depend on the chain (F follows the ciphertext alone), so groups of
    // blocks are decrypted together and chained afterwards.
    constexpr int kMaxGroup = 16;
#if defined(__x86_64__)
    const bool avx2 = HaveAVX2() && !FScalarOnly;
#else
    const bool avx2 = false;
#endif
    // Example: 21 blocks with AVX2 make one group of 16 and then five single blocks; without AVX2
    // they make five groups of 4 and one single. A remainder smaller than a group is decoded one
    // block at a time.
    const int group = avx2 ? 16 : 4;
    const Schedule sch{FUser.data(), FUser.data() + kSubkeys};
    std::uint64_t f0, f1;
    std::memcpy(&f0, FFeedback.data(), 8);
    std::memcpy(&f1, FFeedback.data() + 8, 8);
    std::uint8_t cipher[16 * kMaxGroup], plain[16 * kMaxGroup];
    while (blocks > 0) {
        const int n = blocks >= group ? group : 1;
        // The ciphertext is kept because the chaining below still needs it after dest, which may
        // be the same memory, has been written.
        std::memcpy(cipher, source, static_cast<std::size_t>(16 * n));  // dest may be source
        if (n == 1)
            sch.DecryptN<1>(cipher, plain);
#if defined(__x86_64__)
        else if (avx2)
            DecryptSixteenAVX2(sch, cipher, plain);
#endif
        else
            sch.DecryptN<4>(cipher, plain);
        for (int b = 0; b < n; ++b) {
            std::uint64_t p0, p1, c0, c1;
            std::memcpy(&p0, plain + 16 * b, 8);
            std::memcpy(&p1, plain + 16 * b + 8, 8);
            std::memcpy(&c0, cipher + 16 * b, 8);
            std::memcpy(&c1, cipher + 16 * b + 8, 8);
            p0 ^= f0;
            p1 ^= f1;
            std::memcpy(dest + 16 * b, &p0, 8);
            std::memcpy(dest + 16 * b + 8, &p1, 8);
            // F takes the ciphertext, in block order, just as the encoder's F did.
            f0 ^= c0;
            f1 ^= c1;
        }
        source += 16 * n;
        dest += 16 * n;
        blocks -= n;
    }
    std::memcpy(FFeedback.data(), &f0, 8);
    std::memcpy(FFeedback.data() + 8, &f1, 8);
}

}  // namespace reelwink
