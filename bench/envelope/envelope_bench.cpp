// Data-file decoding and Twofish throughput, with libgcrypt's Twofish on the same buffers as
// the reference. After the runs, each of our cases is printed as a ratio to its reference.

#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/enc/Cipher.h"
#include "foundation/enc/Encryption.h"

using namespace reelwink;

namespace {

// 1 MiB is a whole number of 16-byte blocks, so the block loops below cover the buffer exactly.
constexpr std::size_t kBufferSize = 1 << 20;
// The same 32 key bytes are given to our cipher and to libgcrypt, so both run the same key
// schedule on the same data.
const std::uint8_t kKey[32] = {0x4B, 0x81, 0x26, 0x58, 0x78, 0x4F, 0x0D, 0x0F, 0x75, 0x83, 0xC1,
                               0xCA, 0x8B, 0x49, 0x6A, 0x17, 0x65, 0x94, 0x41, 0x03, 0xA2, 0x6C,
                               0xE6, 0x3F, 0xDE, 0xC3, 0xE1, 0x28, 0xA4, 0x31, 0x76, 0x00};

std::vector<std::uint8_t> Buffer() {
    std::vector<std::uint8_t> b(kBufferSize);
    // Fixed seed 1, so every case and every run starts from the same buffer contents.
    std::mt19937 gen(1);
    for (auto& c : b) c = static_cast<std::uint8_t>(gen());
    return b;
}

TCipher_Twofish& OurCipher() {
    // Built and keyed once, on first use, and never freed; key setup stays out of every timed
    // loop.
    static TCipher_Twofish* c = [] {
        auto* t = new TCipher_Twofish;
        t->Init(kKey, 32, nullptr);
        return t;
    }();
    return *c;
}

gcry_cipher_hd_t GcryCipher(int mode) {
    gcry_cipher_hd_t h;
    // Any failure to open or key the handle aborts the whole program; CBC then gets an IV, while
    // ECB takes none.
    if (gcry_cipher_open(&h, GCRY_CIPHER_TWOFISH, mode, 0) || gcry_cipher_setkey(h, kKey, 32)) std::abort();
    static const std::uint8_t iv[16] = {};
    if (mode == GCRY_CIPHER_MODE_CBC) gcry_cipher_setiv(h, iv, 16);
    return h;
}

// Runs code over the same 1 MiB buffer in every iteration.
template <class F>
void OverBuffer(benchmark::State& state, F code) {
    // The buffer is made outside the timed loop; each iteration codes the previous iteration's
    // output in place, so the size stays the same while the contents change.
    auto buf = Buffer();
    for (auto _ : state) {
        code(buf.data(), buf.size());
        // Keeps the compiler from dropping the writes into the buffer.
        benchmark::ClobberMemory();
    }
    // Sets the bytes_per_second counter that RatioReporter reads; e.g. 1000 iterations count 1000
    // MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}

// libgcrypt in the given mode, encrypting or decrypting.
void Gcrypt(benchmark::State& state, int mode, bool decrypt) {
    gcry_cipher_hd_t h = GcryCipher(mode);
    // The handle is captured by value and closed only after OverBuffer returns; a null input with
    // length 0 makes libgcrypt work in place.
    OverBuffer(state, [h, decrypt](std::uint8_t* p, std::size_t n) {
        if (decrypt)
            gcry_cipher_decrypt(h, p, n, nullptr, 0);
        else
            gcry_cipher_encrypt(h, p, n, nullptr, 0);
    });
    gcry_cipher_close(h);
}

// ---- single blocks, no chaining

void Blocks_Reelwink(benchmark::State& state) {
    TCipher& c = OurCipher();
    OverBuffer(state, [&c](std::uint8_t* p, std::size_t n) {
        // Steps one 16-byte Twofish block at a time: 65,536 blocks per MiB.
        for (std::size_t i = 0; i < n; i += 16) c.Encode(p + i);
    });
}

void Blocks_Gcrypt(benchmark::State& state) { Gcrypt(state, GCRY_CIPHER_MODE_ECB, false); }

// ---- chained coding: our cmCTS against CBC, the same amount of block work

void ChainedEncode_Reelwink(benchmark::State& state) {
    TCipher& c = OurCipher();
    // Input and output are the same pointer, so the buffer is coded in place, as in the libgcrypt
    // case.
    OverBuffer(state, [&c](std::uint8_t* p, std::size_t n) { c.EncodeBuffer(p, p, static_cast<std::int64_t>(n)); });
}

void ChainedEncode_Gcrypt(benchmark::State& state) { Gcrypt(state, GCRY_CIPHER_MODE_CBC, false); }

void ChainedDecode_Reelwink(benchmark::State& state) {
    TCipher& c = OurCipher();
    OverBuffer(state, [&c](std::uint8_t* p, std::size_t n) { c.DecodeBuffer(p, p, static_cast<std::int64_t>(n)); });
}

void ChainedDecode_Gcrypt(benchmark::State& state) { Gcrypt(state, GCRY_CIPHER_MODE_CBC, true); }

// ---- a 64 MiB data file: decrypt, inflate, and the inflation attempt of DecryptEx

void DecodeEnvelope64MiB(benchmark::State& state) {
    // 64 << 20 is 67,108,864 bytes.
    constexpr std::size_t kSize = 64u << 20;
    std::string xml;
    xml.reserve(kSize + 200);
    std::mt19937 gen(2);
    // Whole lines are appended until the size is reached, then resize cuts the last one, so the
    // text may end inside an element; only its length is checked.
    while (xml.size() < kSize)
        xml += "<webservice name=\"site" + std::to_string(gen() % 100000) + "\" url=\"https://example.org/v/" +
               std::to_string(gen()) + "\" enabled=\"true\"/>\n";
    xml.resize(kSize);
    TMemoryStream plain, file;
    plain.WriteBuffer(xml.data(), static_cast<std::int64_t>(xml.size()));
    // Encrypted once, outside the timing; each iteration decodes the same envelope.
    Encrypt(plain, file);
    for (auto _ : state) {
        // Rewinds so that each iteration reads the envelope from its first byte.
        file.SetPosition(0);
        TMemoryStream out;
        DecryptEx(file, out, true);
        if (out.Size() != static_cast<std::int64_t>(kSize)) state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
    state.counters["envelope_bytes"] = static_cast<double>(file.Size());
}

BENCHMARK(Blocks_Reelwink);
BENCHMARK(Blocks_Gcrypt);
BENCHMARK(ChainedEncode_Reelwink);
BENCHMARK(ChainedEncode_Gcrypt);
BENCHMARK(ChainedDecode_Reelwink);
BENCHMARK(ChainedDecode_Gcrypt);
// MinTime(2.0) adds the suffix "/min_time:2.000" to this case's name, which is the key main looks
// up after the runs.
BENCHMARK(DecodeEnvelope64MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Remembers bytes per second per case for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Prints as the console reporter does, then records each run's rate by name; a later run under
    // the same name overwrites the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    // The version check also initialises libgcrypt, which must happen before any other call into
    // it.
    if (!gcry_check_version(GCRYPT_VERSION)) return 1;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nTwofish, ours against libgcrypt %s (MB/s, ratio):\n", gcry_check_version(nullptr));
    // A ratio above 1 means ours is faster; a case missing from the rates, e.g. one left out by a
    // filter, is skipped.
    for (const char* name : {"Blocks", "ChainedEncode", "ChainedDecode"}) {
        const auto ours = reporter.rates.find(std::string(name) + "_Reelwink");
        const auto ref = reporter.rates.find(std::string(name) + "_Gcrypt");
        if (ours == reporter.rates.end() || ref == reporter.rates.end()) continue;
        std::printf("  %-14s %8.1f  %8.1f  %.2f\n", name, ours->second / 1e6, ref->second / 1e6,
                    ours->second / ref->second);
    }
    const auto env = reporter.rates.find("DecodeEnvelope64MiB/min_time:2.000");
    if (env != reporter.rates.end()) std::printf("  64 MiB envelope decode: %.1f MB/s\n", env->second / 1e6);
    benchmark::Shutdown();
    return 0;
}
