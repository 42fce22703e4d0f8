// Throughput of the text helpers on page-sized input: pattern extraction and HTML-to-text
// over a 2 MiB page, and the decimal code form (encoding and strict decoding) of 1 MiB of
// random bytes. Each has a plain reference measured in the same run.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "foundation/KXHTTPHelper.h"
#include "foundation/StringUtils.h"

using namespace reelwink;

namespace {

constexpr std::size_t kPageSize = 2 << 20;
constexpr std::size_t kBinarySize = 1 << 20;

// An HTML page of mixed markup, text and entities, with the wanted value at its very end so
// that extraction scans the whole page.
const std::string& Page()
{
    static const std::string page = [] {
        const std::string chunk =
            "<div class=\"Item\"><a href=\"/watch?v=abc&amp;list=x\">Caf&eacute; &amp; "
            "more &lt;b&gt; &nbsp;title</a><span>12:34</span></div>\n";
        std::string s;
        while (s.size() + chunk.size() < kPageSize - 64)
            s += chunk;
        s += "<script>var videoId = \"XyZ123\";</script>";
        return s;
    }();
    return page;
}

const std::string& RandomBytes()
{
    static const std::string bytes = [] {
        std::mt19937 random(42);
        std::string s(kBinarySize, '\0');
        for (char& c : s)
            c = char(random());
        return s;
    }();
    return bytes;
}

void SetThroughput(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void BM_ParseFromString(benchmark::State& state)
{
    std::string value;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ParseFromString("VIDEOID = \"%PARAM%\"", Page(), value));
        benchmark::DoNotOptimize(value);
    }
    SetThroughput(state, Page().size());
}

// Reference: one exact-case search for the same prefix.
void BM_ParseFromString_Reference_Find(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Page().find("videoId = \""));
    SetThroughput(state, Page().size());
}

void BM_TextFromHTML(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(TextFromHTML(Page()));
    SetThroughput(state, Page().size());
}

// Reference: one byte-by-byte pass that copies the page (ASCII case folding).
void BM_TextFromHTML_Reference_CopyPass(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(LowerCaseASCII(Page()));
    SetThroughput(state, Page().size());
}

void BM_StrToASCII(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(StrToASCII(RandomBytes()));
    SetThroughput(state, RandomBytes().size());
}

// Throughput counted in decoded bytes (the code form is about 5.6 times longer).
void BM_DecodeDecimalForm(benchmark::State& state)
{
    const std::string code = StrToASCII(RandomBytes());
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeDecimalForm(code));
    SetThroughput(state, RandomBytes().size());
}

// Reference: the same bytes through snprintf-style formatting.
void BM_StrToASCII_Reference_ToString(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string s;
        s.reserve(RandomBytes().size() * 5);
        for (unsigned char b : RandomBytes())
            (s += '~') += std::to_string(b) += '~';
        benchmark::DoNotOptimize(s);
    }
    SetThroughput(state, RandomBytes().size());
}

}  // namespace

BENCHMARK(BM_ParseFromString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFromString_Reference_Find)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextFromHTML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextFromHTML_Reference_CopyPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrToASCII)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrToASCII_Reference_ToString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDecimalForm)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
