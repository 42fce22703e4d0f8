// Searches that find a match at nearly every position: "b*" over a text without a "b" (an
// empty match at every character) and the links of a page with a link every 48 bytes. Each
// runs through TRegEx::Matches and, as the reference in the same run, through a plain loop
// over pcre2_match with the pattern compiled for PCRE2_MATCH_INVALID_UTF, which checks the
// subject from the start offset to its end on every call. Reported: medians of the rounds.
//
//   bench_regex [rounds, default 3] [largest reference size in KiB, default 128]

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/regex/RegularExpressions.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every match, an empty one followed by a non-empty try at the same place, as TRegEx does
// (the subjects here are ASCII, so one byte is one character).
std::size_t CountWithInvalidUtfMatching(const char* Pattern, const std::string& Subject)
{
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(Pattern), PCRE2_ZERO_TERMINATED,
                                     PCRE2_UTF | PCRE2_DOTALL | PCRE2_MATCH_INVALID_UTF, &err, &errOffset, nullptr);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(Subject.data());
    std::size_t count = 0, offset = 0;
    uint32_t options = 0;
    while (offset <= Subject.size()) {
        const int rc = pcre2_match(code, subject, Subject.size(), offset, options, data, nullptr);
        if (rc < 0) {
            if (options == 0 || offset >= Subject.size()) break;
            options = 0;
            ++offset;
            continue;
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        ++count;
        options = ov[0] == ov[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
        offset = ov[1];
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    return count;
}

double MedianMillis(int Rounds, const std::function<std::size_t()>& Run, std::size_t& Count)
{
    std::vector<double> times;
    for (int i = 0; i < Rounds; ++i) {
        const auto start = Clock::now();
        Count = Run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::size_t referenceKiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 128;
    struct Search
    {
        const char* name;
        const char* pattern;
        std::string unit;  // the text repeated to the size
    } searches[] = {
        {"empty match everywhere", "b*", "a"},
        {"a link every 48 bytes", "href=\"([^\"]+)\"", "<li><a href=\"/v/123456\">Title</a></li>\n    "},
    };
    std::printf("medians of %d rounds, milliseconds\n", rounds);
    std::printf("%-24s %8s %10s %12s %14s\n", "search", "KiB", "matches", "TRegEx", "per-call check");
    for (const Search& s : searches) {
        const reelwink::TRegEx re(s.pattern);
        for (std::size_t kib : {32, 64, 128, 256, 1024}) {
            std::string subject;
            while (subject.size() < kib * 1024) subject += s.unit;
            subject.resize(kib * 1024);
            std::size_t count = 0, refCount = 0;
            const double ours = MedianMillis(rounds, [&] { return re.Matches(subject).size(); }, count);
            std::printf("%-24s %8zu %10zu %12.1f", s.name, kib, count, ours);
            if (kib <= referenceKiB) {
                const double ref =
                    MedianMillis(rounds, [&] { return CountWithInvalidUtfMatching(s.pattern, subject); }, refCount);
                std::printf(" %14.1f%s\n", ref, refCount == count ? "" : " (count differs)");
            } else
                std::printf(" %14s\n", "-");
        }
    }
}
